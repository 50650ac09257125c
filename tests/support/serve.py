#!/usr/bin/env python3
"""Serves a folder over HTTP on 127.0.0.1 for the tests.

Usage: serve.py ROOT PORT_FILE
Binds a free port, writes its number to PORT_FILE once it listens, and serves until killed.
A PUT stores its body in ROOT under the last part of its path: the pages that headless
Chromium runs in the playback tests report their result so.
"""
import functools
import http.server
import os
import sys


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def do_PUT(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        name = os.path.join(self.directory, os.path.basename(self.path))
        with open(name + ".tmp", "wb") as f:
            f.write(body)
        os.rename(name + ".tmp", name)
        self.send_response(204)
        self.end_headers()


def main():
    root, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(QuietHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
