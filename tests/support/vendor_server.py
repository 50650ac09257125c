#!/usr/bin/env python3
"""The test vendor server: HTTPS on 127.0.0.1 with a certificate from a CA made at start.

Usage: vendor_server.py ROOT STATE [TLS]

Makes STATE/ca.pem (the authority the client is to trust) and a certificate for 127.0.0.1
signed by it with openssl, binds a free port, writes the port to STATE/port once it listens,
and serves the files under ROOT until killed. TLS ("1.2" or "1.3"), when given, is the only
version the server speaks; "plain" makes it a plain HTTP server without certificates.
Files are served whole or, for a request with one "Range: bytes=A-B", in part (206).

Every request is appended to STATE/requests.jsonl as {"method", "path", "query",
"content_type", "accept", "accept_encoding", "range", "client_port", "body", "headers" (every
header, by its lower-case name), "in_flight" (the requests being answered when it arrived, itself
included)}. STATE/rules.json, read at every request, maps a path to a reply that
replaces the plain one; the rule of "*" applies to every path, under the path's own:
{"status", "body", "content_type", "delay_ms" (before the status line), "stall_after" (bytes of
the body sent before the server falls silent), "cut_after" (bytes sent before it closes the
connection), "alter" (flip one bit in the middle of the body), "location" (answer with this
redirect; status 302 unless given), "repeat" (the body repeated to this many bytes; -1: without
end, the body then has no length and the server never finishes it), "rate" (body bytes per
second on the connection), "ranges"
(false: Range headers are ignored), "times" (the rule holds for this many requests of the path
since the server started; the later ones are served plainly), "content_encoding" (sent as the
Content-Encoding header; "gzip" also compresses the body), "close_delimited" (no Content-Length:
the body ends when the server closes the connection), "require" (a map of header names to texts
their values must hold; a request without one of them is answered 403 Forbidden), "busy_over"
(answer 503 at once while more than this many requests are being answered, as a server's
connection limit does), "wait_for" (a file: the answer waits until it exists, at most two
minutes, so that a test can hold it until something it waits for has happened)}.
"""
import gzip
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

OPENSSL = "/usr/bin/openssl"
CHUNK = 1 << 20
PACED_CHUNK = 1 << 14


def make_certificates(state):
    def run(*args):
        subprocess.run([OPENSSL, *args], check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", f"{state}/ca.key", "-out", f"{state}/ca.pem",
        "-days", "2", "-subj", "/CN=Velmora Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", f"{state}/server.key", "-out", f"{state}/server.csr",
        "-subj", "/CN=127.0.0.1")
    with open(f"{state}/server.ext", "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", f"{state}/server.csr", "-CA", f"{state}/ca.pem",
        "-CAkey", f"{state}/ca.key", "-CAcreateserial", "-days", "2",
        "-out", f"{state}/server.pem", "-extfile", f"{state}/server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        self.answer(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

    def record(self, path, body, in_flight):
        entry = {"method": self.command, "path": path,
                 "query": urllib.parse.urlsplit(self.path).query,
                 "client_port": self.client_address[1],
                 "content_type": self.headers.get("Content-Type", ""),
                 "accept": self.headers.get("Accept", ""),
                 "accept_encoding": self.headers.get("Accept-Encoding", ""),
                 "range": self.headers.get("Range", ""),
                 "body": body.decode("utf-8", "replace"),
                 "headers": {name.lower(): value for name, value in self.headers.items()},
                 "in_flight": in_flight}
        with self.log_lock, open(os.path.join(self.server.state, "requests.jsonl"), "a") as log:
            log.write(json.dumps(entry) + "\n")

    def rule(self, path):
        with self.server.count_lock:
            earlier = self.server.counts.get(path, 0)
            self.server.counts[path] = earlier + 1
        try:
            with open(os.path.join(self.server.state, "rules.json")) as rules:
                rules = json.load(rules)
        except FileNotFoundError:
            return {}
        own = rules.get(path, {})
        if earlier >= own.get("times", earlier + 1):
            own = {}
        return {**rules.get("*", {}), **own}

    def byte_range(self, size):
        """The (start, end) of a "bytes=A-B" or "bytes=A-" request within size bytes."""
        spec = self.headers.get("Range", "")
        if not spec.startswith("bytes=") or "," in spec:
            return None
        first, _, last = spec[6:].partition("-")
        if not first.isdigit() or (last and not last.isdigit()):
            return None
        start, end = int(first), min(int(last) if last else size - 1, size - 1)
        return (start, end) if start <= end else (size, size)

    def answer(self, request_body):
        with self.server.count_lock:
            self.server.in_flight += 1
            in_flight = self.server.in_flight
        try:
            self.answer_counted(request_body, in_flight)
        finally:
            with self.server.count_lock:
                self.server.in_flight -= 1

    def answer_counted(self, request_body, in_flight):
        path = urllib.parse.urlsplit(self.path).path
        self.record(path, request_body, in_flight)
        rule = self.rule(path)
        if in_flight > rule.get("busy_over", in_flight):
            rule = {**rule, "status": 503, "body": "busy", "delay_ms": 0}
        file = os.path.realpath(os.path.join(self.server.root, urllib.parse.unquote(path).lstrip("/")))
        offset, extra = 0, []
        if any(text not in self.headers.get(name, "") for name, text in
               rule.get("require", {}).items()):
            rule = {"status": 403, "body": "forbidden", "content_type": "text/plain"}
        if "location" in rule:
            data, file = b"moved", None
            length = len(data)
            rule.setdefault("status", 302)
            extra.append(("Location", rule["location"]))
        elif "body" in rule:
            data, file = rule["body"].encode("utf-8"), None
            length = rule.get("repeat", len(data))
            if length < 0:
                length = None
                self.close_connection = True
                extra.append(("Connection", "close"))
        elif file.startswith(self.server.root + os.sep) and os.path.isfile(file):
            data, length = None, os.path.getsize(file)
            span = self.byte_range(length) if rule.get("ranges", True) else None
            if span and span[0] >= length:
                extra.append(("Content-Range", f"bytes */{length}"))
                data, file, length = b"", None, 0
                rule.setdefault("status", 416)
            elif span:
                extra.append(("Content-Range", f"bytes {span[0]}-{span[1]}/{length}"))
                offset, length = span[0], span[1] - span[0] + 1
                rule.setdefault("status", 206)
        else:
            data, file = b"not found", None
            length = len(data)
            rule.setdefault("status", 404)
        if "content_encoding" in rule:
            extra.append(("Content-Encoding", rule["content_encoding"]))
            if rule["content_encoding"] == "gzip":
                if file:
                    with open(file, "rb") as source:
                        source.seek(offset)
                        data = source.read(length)
                data, file, offset = gzip.compress(data), None, 0
                length = len(data)
        if rule.get("close_delimited") and length is not None:
            self.close_connection = True
            extra.append(("Connection", "close"))
        time.sleep(rule.get("delay_ms", 0) / 1000)
        waited = 0
        while "wait_for" in rule and not os.path.exists(rule["wait_for"]) and waited < 120:
            time.sleep(0.02)
            waited += 0.02
        self.send_response(rule.get("status", 200))
        self.send_header("Content-Type", rule.get("content_type", "application/octet-stream"))
        if length is not None and not rule.get("close_delimited"):
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.send_body(data, file, offset, length, rule)

    def send_body(self, data, file, offset, length, rule):
        if "repeat" in rule:
            self.send_repeated(data, length, rule.get("rate", 0))
            return
        stall_after = rule.get("stall_after", -1)
        cut_after = rule.get("cut_after", -1)
        flip_at = length // 2 if rule.get("alter") else -1
        rate = rule.get("rate", 0)
        chunk_size = PACED_CHUNK if rate else CHUNK
        started = time.monotonic()
        source = open(file, "rb") if file else None
        try:
            if source:
                source.seek(offset)
            sent = 0
            while sent < length:
                want = min(chunk_size, length - sent)
                chunk = source.read(want) if source else data[sent:sent + want]
                if not chunk:
                    break
                if sent <= flip_at < sent + len(chunk):
                    i = flip_at - sent
                    chunk = chunk[:i] + bytes([chunk[i] ^ 1]) + chunk[i + 1:]
                for limit, action in ((stall_after, "stall"), (cut_after, "cut")):
                    if 0 <= limit < sent + len(chunk):
                        self.wfile.write(chunk[:limit - sent])
                        self.wfile.flush()
                        if action == "stall":
                            time.sleep(3600)
                        self.close_connection = True
                        self.connection.shutdown(socket.SHUT_RDWR)
                        return
                self.wfile.write(chunk)
                sent += len(chunk)
                if rate:
                    time.sleep(max(0.0, started + sent / rate - time.monotonic()))
        finally:
            if source:
                source.close()


    def send_repeated(self, unit, length, rate):
        """Sends `unit` over and over: `length` bytes in all, or until the client goes away when
        length is None. With a rate, small pieces are paced to it."""
        piece = max(1, rate // 10) if rate else CHUNK
        block = unit * (piece // len(unit) + 1)
        sent = 0
        started = time.monotonic()
        try:
            while length is None or sent < length:
                chunk = block[:piece if length is None else min(piece, length - sent)]
                self.wfile.write(chunk)
                sent += len(chunk)
                if rate:
                    self.wfile.flush()
                    time.sleep(max(0.0, started + sent / rate - time.monotonic()))
        except OSError:
            self.close_connection = True  # the client stopped reading


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are part of the tests


def main():
    root, state = os.path.realpath(sys.argv[1]), sys.argv[2]
    tls = sys.argv[3] if len(sys.argv) > 3 else ""
    server = Server(("127.0.0.1", 0), Handler)
    server.root, server.state = root, state
    server.counts, server.count_lock, server.in_flight = {}, threading.Lock(), 0
    if tls != "plain":
        make_certificates(state)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(f"{state}/server.pem", f"{state}/server.key")
        if tls:
            version = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}[tls]
            context.minimum_version = context.maximum_version = version
        # The handshake runs in the request's thread, so a client that stalls in it holds no
        # one up.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    with open(f"{state}/port.tmp", "w") as port:
        port.write(str(server.server_address[1]))
    os.rename(f"{state}/port.tmp", f"{state}/port")
    server.serve_forever()


if __name__ == "__main__":
    main()
