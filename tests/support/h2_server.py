#!/usr/bin/env python3
"""The HTTP/2 test server: nghttpd over TLS on 127.0.0.1, with certificates made like the vendor
server's (vendor_server.py).

Usage: h2_server.py ROOT STATE

Makes STATE/ca.pem and a certificate for 127.0.0.1, starts nghttpd on a free port serving the
files under ROOT (HTTP/2 only, no byte ranges) with its frame log in STATE/frames.log, writes the
port to STATE/port once connections are accepted, and ends nghttpd when it is ended itself.
"""
import os
import signal
import socket
import subprocess
import sys
import time

from vendor_server import make_certificates

NGHTTPD = "/usr/sbin/nghttpd"


def main():
    root, state = sys.argv[1], sys.argv[2]
    make_certificates(state)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    with open(f"{state}/frames.log", "w") as log:
        child = subprocess.Popen([NGHTTPD, "-v", "-a", "127.0.0.1", "-d", root, str(port),
                                  f"{state}/server.key", f"{state}/server.pem"],
                                 stdout=log, stderr=subprocess.STDOUT)

    # Ending nghttpd ends the wait below, and with it this script.
    signal.signal(signal.SIGTERM, lambda *_: child.terminate())
    while child.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.02)
    with open(f"{state}/port.tmp", "w") as out:
        out.write(str(port))
    os.rename(f"{state}/port.tmp", f"{state}/port")
    child.wait()


if __name__ == "__main__":
    main()
