#!/usr/bin/env python3
"""Serves a folder over HTTP on 127.0.0.1 for the tests.

Usage: serve.py ROOT PORT_FILE
Binds a free port, writes its number to PORT_FILE once it listens, and serves until killed.
"""
import functools
import http.server
import os
import sys


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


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
