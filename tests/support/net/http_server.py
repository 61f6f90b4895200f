#!/usr/bin/env python3
"""A local HTTP and HTTPS server for the network tests and benchmarks.

Prints "HTTP <port>" and "HTTPS <port>" (HTTPS when --cert and --key are given). Paths:
  /echo                      JSON of the request: method, path, headers, body
  /redirect?n=K&code=C       K redirects (status C, default 302) to itself, then /echo
  /to?url=U&code=C           one redirect to U
  /gzip, /br                 "compressed hello" with that content coding
  /coded?ce=E&kind=K         a body labelled Content-Encoding E: a small zstd frame of "hello"
                             (K=zstd) or the gzip of "compressed hello" (K=gzip)
  /headers                   Set-Cookie, a value with a byte beyond ASCII, repeated names
  /status?code=C             status C with a phrase of the server's own
  /sse?n=K&gap=MS            an event stream of K events, MS milliseconds apart, with empty
                             chunks between them (chunked coding)
  /sse-hold                  one event, then nothing until the client goes
  /sse-gate?key=K            one event, then waits (at most 60 s) for /release?key=K, then a
                             second event and the end
  /release?key=K             opens the gate K
  /stream?mb=N               an event stream of N MiB
  /numbered?n=K              an event stream of K events of 64 KiB, event i being "data: ",
                             8191 times "%07d " of i, and an empty line
  /big?kb=N&key=K            a plain body of N KiB (Content-Length); with a key, all but its
                             last byte, then a wait (at most 60 s) for /release?key=K
  /never                     reads the request and never answers
"""
import argparse
import ctypes
import gzip
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HELLO = b"compressed hello " * 20
# A zstd frame (one raw block) holding "hello".
ZSTD_HELLO = b"\x28\xb5\x2f\xfd\x20\x05\x29\x00\x00hello"
GATES = {}
GATES_LOCK = threading.Lock()


def gate(key):
    with GATES_LOCK:
        return GATES.setdefault(key, threading.Event())


def brotli(data):
    lib = ctypes.CDLL("libbrotlienc.so.1")
    out = ctypes.create_string_buffer(len(data) + 1024)
    size = ctypes.c_size_t(len(out))
    ok = lib.BrotliEncoderCompress(11, 22, 0, ctypes.c_size_t(len(data)), data,
                                   ctypes.byref(size), out)
    if not ok:
        raise RuntimeError("brotli failed")
    return out.raw[: size.value]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def query(self):
        return {k: v[0] for k, v in parse_qs(urlsplit(self.path).query).items()}

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, code, data, ctype="text/plain", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def handle_any(self):
        path = urlsplit(self.path).path
        q = self.query()
        if path == "/echo":
            info = {"method": self.command, "path": self.path,
                    "headers": [[k, v] for k, v in self.headers.items()],
                    "body": self.body().decode("utf-8", "replace")}
            self.send(200, json.dumps(info).encode(), "application/json")
        elif path == "/redirect":
            self.body()
            n = int(q.get("n", "1"))
            code = int(q.get("code", "302"))
            target = "/redirect?n=%d&code=%d" % (n - 1, code) if n > 1 else "/echo"
            self.send(code, b"moved", extra=[("Location", target)])
        elif path == "/to":
            self.body()
            self.send(int(q.get("code", "302")), b"moved", extra=[("Location", q["url"])])
        elif path == "/gzip":
            self.send(200, gzip.compress(HELLO), extra=[("Content-Encoding", "gzip")])
        elif path == "/coded":
            data = ZSTD_HELLO if q.get("kind", "zstd") == "zstd" else gzip.compress(HELLO)
            self.send(200, data, extra=[("Content-Encoding", q.get("ce", "zstd"))])
        elif path == "/br":
            self.send(200, brotli(HELLO), extra=[("Content-Encoding", "br")])
        elif path == "/headers":
            self.send_response(200)
            self.send_header("X-A", "1")
            self.send_header("Set-Cookie", "a=1")
            self.send_header("X-B", "2")
            self.send_header("SET-COOKIE", "b=2")
            self.send_header("X-A", "3")
            self.send_header("X-Utf8", "caf\u00e9")
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
        elif path == "/status":
            code = int(q.get("code", "299"))
            self.send_response(code, "Server Phrase")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/release":
            gate(q.get("key", "")).set()
            self.send(200, b"released")
        elif path in ("/sse", "/sse-hold", "/sse-gate", "/stream", "/numbered"):
            self.send_response(200)
            self.send_header("Content-Type", q.get("type", "text/event-stream; charset=utf-8"))
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                if path == "/sse":
                    for i in range(int(q.get("n", "3"))):
                        self.chunk(b"data: event %d\n\n" % i)
                        time.sleep(int(q.get("gap", "20")) / 1000.0)
                elif path == "/sse-hold":
                    self.chunk(b"data: first\n\n")
                    while True:
                        time.sleep(0.2)
                        self.wfile.write(b"")
                        self.wfile.flush()
                elif path == "/sse-gate":
                    self.chunk(b"data: before the gate\n\n")
                    if gate(q.get("key", "")).wait(60):
                        self.chunk(b"data: after the gate\n\n")
                elif path == "/numbered":
                    for i in range(int(q.get("n", "1"))):
                        self.chunk(b"data: " + (b"%07d " % i) * 8191 + b"\n\n")
                else:
                    piece = b"data: " + b"x" * 65528 + b"\n\n"
                    for _ in range(int(q.get("mb", "1")) * 16):
                        self.chunk(piece)
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
        elif path == "/big":
            size = int(q.get("kb", "1024")) * 1024
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                left = size - 1
                while left > 0:
                    n = min(left, 65536)
                    self.wfile.write(b"x" * n)
                    left -= n
                self.wfile.flush()
                if "key" in q:
                    gate(q["key"]).wait(60)
                self.wfile.write(b"x")
                self.wfile.flush()
            except OSError:
                self.close_connection = True
        elif path == "/never":
            time.sleep(3600)
        else:
            self.send(404, b"no such path")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any

    def do_get(self):
        self.handle_any()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    plain = Server(("127.0.0.1", 0), Handler)
    servers = [plain]
    print("HTTP %d" % plain.server_address[1], flush=True)
    if args.cert:
        secure = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        servers.append(secure)
        print("HTTPS %d" % secure.server_address[1], flush=True)
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    plain.serve_forever()


if __name__ == "__main__":
    main()
