#!/usr/bin/env python3
"""A small HTTPS file server on 127.0.0.1 for the web-bundle integration tests.

Usage: https_server.py <root> <cert.pem> <key.pem>
Prints the chosen port on one line, then serves until killed.
  /r<n>/<path>   redirects to /r<n-1>/<path>; /r0/<path> serves <path>
  /stall/<path>  sends the headers of a long body, then waits 30 s without sending it
  *.json         gzip-encoded when the client accepts gzip
Every request line and its Cache-Control header go to <root>/../requests.log.
"""
import gzip
import http.server
import os
import re
import ssl
import sys
import time

ROOT, CERT, KEY = (os.path.realpath(a) for a in sys.argv[1:4])
LOG = os.path.join(os.path.dirname(ROOT), "requests.log")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(LOG, "a") as log:
            log.write("%s cache-control=%s\n" % (self.path, self.headers.get("Cache-Control", "")))
        path = self.path.split("?", 1)[0]
        m = re.match(r"^/r(\d+)(/.*)$", path)
        if m and int(m.group(1)) > 0:
            self.send_response(302)
            self.send_header("Location", "/r%d%s" % (int(m.group(1)) - 1, m.group(2)))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if m:
            path = m.group(2)
        if path.startswith("/stall/"):
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(30)
            return
        full = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        if not full.startswith(ROOT + os.sep) or not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(full, "rb") as f:
            body = f.read()
        self.send_response(200)
        if full.endswith(".json") and "gzip" in self.headers.get("Accept-Encoding", ""):
            body = gzip.compress(body)
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
