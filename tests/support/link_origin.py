#!/usr/bin/env python3
"""An origin behind an emulated network link, for the benchmarks and tests of the mirror's
transfers.

Usage: link_origin.py ROOT STATE DELAY_MS LOSS RATE [shared]

Serves the files under ROOT with nginx over TLS, speaking HTTP/2 and HTTP/1.1 (ALPN), with a
certificate from a CA made at start (STATE/ca.pem), and puts a user-space link in front of it on
127.0.0.1, whose port it writes to STATE/port. ROOT may instead be the port of an origin already
listening on 127.0.0.1 (the test vendor server), which the link then fronts as it is. The link
stands in for netem, which not every kernel has: every piece of data waits DELAY_MS in each
direction; each 1448-byte packet is lost with probability LOSS, and a lost one holds back its
piece and every piece behind it on that connection for a retransmission time-out (200 ms plus the
round trip), as TCP's in-order delivery does; RATE (bytes a second, 0: none) paces what each
connection carries to the client, or with "shared" what all of them carry together: their packets
then take turns on the one link, as a slow line's queue shares it. It does not model congestion
windows: a figure of it is a comparison, not a prediction.
"""
import asyncio
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import time

from vendor_server import make_certificates

PACKET = 1448
PIECE = 16384

NGINX_CONF = """
daemon off;
worker_processes 1;
pid {state}/nginx.pid;
error_log {state}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    types {{ application/vnd.apple.mpegurl m3u8; video/mp2t ts; }}
    client_body_temp_path {state}/body;
    proxy_temp_path {state}/proxy;
    fastcgi_temp_path {state}/fastcgi;
    uwsgi_temp_path {state}/uwsgi;
    scgi_temp_path {state}/scgi;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        ssl_certificate {state}/server.pem;
        ssl_certificate_key {state}/server.key;
        http2_max_concurrent_streams 128;
        keepalive_requests 100000;
        root {root};
    }}
}}
"""


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SharedLine:
    """RATE bytes a second to the client for every connection together, packet by packet, the
    connections with a packet due taking turns."""

    def __init__(self, rate):
        self.rate = rate
        self.queues = collections.OrderedDict()  # writer: deque of (due, packet or None: close)
        self.gone = set()  # writers whose client has gone: what is queued for them is dropped
        self.added = asyncio.Event()
        self.turn = 0

    def drop(self, writer):
        self.gone.add(writer)
        self.queues.pop(writer, None)
        writer.close()

    def put(self, writer, due, data):
        if writer in self.gone:
            return
        queue = self.queues.setdefault(writer, collections.deque())
        if data is None:
            queue.append((due, None))
        for start in range(0, len(data or b""), PACKET):
            queue.append((due, data[start:start + PACKET]))
        self.added.set()

    async def wait_for_due(self):
        """The writers with a packet due, waiting until there is one."""
        while True:
            now = time.monotonic()
            due = [w for w, q in self.queues.items() if q and q[0][0] <= now]
            if due:
                return due
            soonest = min((q[0][0] for q in self.queues.values() if q), default=None)
            self.added.clear()
            try:
                await asyncio.wait_for(self.added.wait(),
                                       None if soonest is None else soonest - now)
            except asyncio.TimeoutError:
                pass

    async def run(self):
        free = time.monotonic()  # when the line can take the next packet
        while True:
            due = await self.wait_for_due()
            writer = due[self.turn % len(due)]
            self.turn += 1
            _, packet = self.queues[writer].popleft()
            if packet is None or writer.is_closing():
                del self.queues[writer]
                writer.close()
                continue
            # An idle line does not save up for a burst.
            free = max(free, time.monotonic()) + len(packet) / self.rate
            writer.write(packet)
            await asyncio.sleep(max(0.0, free - time.monotonic()))


class Link:
    def __init__(self, delay, loss, rate, shared):
        self.delay, self.loss, self.rate = delay, loss, rate
        self.line = SharedLine(rate) if shared and rate else None

    def held_back(self, size):
        packets = (size + PACKET - 1) // PACKET
        return 1 - (1 - self.loss) ** packets > random.random()

    async def pump_shared(self, reader, writer):
        last = 0.0
        try:
            while True:
                data = await reader.read(PIECE)
                if not data:
                    break
                due = max(time.monotonic() + self.delay, last)
                if self.held_back(len(data)):
                    due += 0.2 + 2 * self.delay
                last = due
                self.line.put(writer, due, data)
        except ConnectionError:
            pass
        self.line.put(writer, last, None)

    async def pump(self, reader, writer, paced):
        if paced and self.line:
            return await self.pump_shared(reader, writer)
        queue = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await queue.get()
                if data is None:
                    break
                await asyncio.sleep(max(0.0, due - time.monotonic()))
                writer.write(data)
                await writer.drain()
            writer.close()

        sender = asyncio.ensure_future(deliver())
        last, sent, started = 0.0, 0, time.monotonic()
        try:
            while True:
                data = await reader.read(PIECE)
                if not data:
                    break
                due = max(time.monotonic() + self.delay, last)
                if self.held_back(len(data)):
                    due += 0.2 + 2 * self.delay
                sent += len(data)
                if paced and self.rate:
                    due = max(due, started + sent / self.rate)
                last = due
                queue.put_nowait((due, data))
        except ConnectionError:
            pass
        queue.put_nowait((0, None))
        await sender

    async def connect(self, client_reader, client_writer, port):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            client_writer.close()
            return
        async def upstream():
            await self.pump(client_reader, server_writer, False)
            if self.line:
                self.line.drop(client_writer)

        await asyncio.gather(upstream(), self.pump(server_reader, client_writer, True),
                             return_exceptions=True)


async def serve(link, origin_port, state):
    if link.line:
        asyncio.ensure_future(link.line.run())
    server = await asyncio.start_server(lambda r, w: link.connect(r, w, origin_port), "127.0.0.1",
                                        0)
    with open(f"{state}/port.tmp", "w") as port:
        port.write(str(server.sockets[0].getsockname()[1]))
    os.rename(f"{state}/port.tmp", f"{state}/port")
    async with server:
        await server.serve_forever()


def main():
    state = os.path.realpath(sys.argv[2])
    delay, loss, rate = float(sys.argv[3]) / 1000, float(sys.argv[4]), float(sys.argv[5])
    link = Link(delay, loss, rate, sys.argv[6:7] == ["shared"])
    if sys.argv[1].isdigit():
        asyncio.run(serve(link, int(sys.argv[1]), state))
        return
    if not shutil.which("nginx"):
        sys.exit("link_origin.py: nginx is not installed (apt install nginx-light)")
    root = os.path.realpath(sys.argv[1])
    make_certificates(state)
    nginx_port = free_port()
    with open(f"{state}/nginx.conf", "w") as conf:
        conf.write(NGINX_CONF.format(state=state, port=nginx_port, root=root))
    nginx = subprocess.Popen(["nginx", "-c", f"{state}/nginx.conf", "-p", state])
    time.sleep(0.3)
    # Stopped with SIGTERM, it takes nginx along.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        asyncio.run(serve(link, nginx_port, state))
    finally:
        nginx.terminate()


if __name__ == "__main__":
    main()
