#!/usr/bin/env python3
"""A live HLS origin on 127.0.0.1 for the tests and the benchmark.

Usage: live_origin.py SEGMENT_DIR STATE_DIR [--period S] [--window N] [--start N]
                      [--end-after N] [--drop SEQ]...

SEGMENT_DIR holds index.m3u8 (a finished playlist, as ffmpeg's hls muxer writes it) and its
segments. The origin publishes them one by one as a live stream: --start of them at once, then
one more every --period seconds (their own duration when not given). /live.m3u8 is the sliding
window of the last --window published segments, with EXT-X-MEDIA-SEQUENCE the number of the
first; segment N is /seg/N.ts. After --end-after segments the playlist gains EXT-X-ENDLIST;
without it publishing stops when the segments run out. A segment named by --drop answers 404
the first time it is asked for.

Writes its port to STATE_DIR/port once it listens, and to STATE_DIR/log a line a event, with
the wall-clock time (seconds since the epoch): "published SEQ TIME", "served SEQ STATUS TIME",
"ended TIME".
"""
import argparse
import http.server
import math
import os
import threading
import time


def read_segments(folder):
    """(duration, file name) of each segment of folder/index.m3u8."""
    segments, duration = [], None
    with open(os.path.join(folder, "index.m3u8")) as f:
        for line in f:
            line = line.strip()
            if line.startswith("#EXTINF:"):
                duration = float(line[8:].split(",")[0])
            elif line and not line.startswith("#"):
                segments.append((duration, line))
    return segments


class Origin:
    def __init__(self, args):
        self.segments = read_segments(args.segments)
        self.folder = args.segments
        self.window = args.window
        self.period = args.period
        self.start = min(args.start, len(self.segments))
        self.end_after = args.end_after
        self.drops = set(args.drop)
        self.log_path = os.path.join(args.state, "log")
        self.lock = threading.Lock()
        self.published = 0
        self.ended = False

    def log(self, text):
        with self.lock, open(self.log_path, "a") as f:
            f.write("%s %.6f\n" % (text, time.time()))

    def publish(self):
        for seq in range(self.start):
            self.log("published %d" % seq)
        self.published = self.start
        due = time.monotonic()
        while self.published < len(self.segments):
            if self.end_after is not None and self.published >= self.end_after:
                break
            due += self.period or self.segments[self.published][0]
            time.sleep(max(0, due - time.monotonic()))
            self.published += 1
            self.log("published %d" % (self.published - 1))
        if self.end_after is not None:
            self.ended = True
            self.log("ended")

    def playlist(self):
        published, ended = self.published, self.ended
        first = max(0, published - self.window)
        shown = self.segments[first:published]
        target = max([math.ceil(d) for d, _ in shown] or [1])
        lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:%d" % target,
                 "#EXT-X-MEDIA-SEQUENCE:%d" % first]
        for i, (duration, _) in enumerate(shown):
            lines += ["#EXTINF:%.6f," % duration, "seg/%d.ts" % (first + i)]
        if ended:
            lines.append("#EXT-X-ENDLIST")
        return ("\n".join(lines) + "\n").encode()


def handler_for(origin):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            pass

        def send(self, status, body, kind):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = self.path.split("?")[0]
            if path == "/live.m3u8":
                origin.log("listed %d" % (origin.published - 1))
                return self.send(200, origin.playlist(), "application/vnd.apple.mpegurl")
            if path.startswith("/seg/") and path.endswith(".ts"):
                try:
                    seq = int(path[5:-3])
                except ValueError:
                    seq = -1
                if 0 <= seq < origin.published:
                    if seq in origin.drops:
                        origin.drops.discard(seq)
                        origin.log("served %d 404" % seq)
                        return self.send(404, b"dropped", "text/plain")
                    name = origin.segments[seq][1]
                    with open(os.path.join(origin.folder, name), "rb") as f:
                        body = f.read()
                    origin.log("served %d 200" % seq)
                    return self.send(200, body, "video/mp2t")
            self.send(404, b"not found", "text/plain")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("segments")
    parser.add_argument("state")
    parser.add_argument("--period", type=float, default=0)
    parser.add_argument("--window", type=int, default=5)
    parser.add_argument("--start", type=int, default=5)
    parser.add_argument("--end-after", type=int, default=None)
    parser.add_argument("--drop", type=int, action="append", default=[])
    args = parser.parse_args()
    origin = Origin(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for(origin))
    server.daemon_threads = True
    threading.Thread(target=origin.publish, daemon=True).start()
    port_file = os.path.join(args.state, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
