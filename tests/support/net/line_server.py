#!/usr/bin/env python3
"""A line server for the socket tests. Prints "PORT <n>" and serves each connection on a thread.

Lines (ended by LF) and what they do:
  STARTTLS     answers "OK", then runs TLS over whatever the connection is now (TLS included)
  BIG <n>      sends n bytes of "x"
  HOLD         stops reading for good (the client's writes pile up)
  BYE          answers "BYE" and ends the connection (TLS layers first send their alerts)
  other        answered with "ECHO " and the line
With --tls the connection starts with TLS.
"""
import argparse
import socket
import ssl
import sys
import threading
import time


class Plain:
    def __init__(self, sock):
        self.sock = sock

    def recv(self):
        return self.sock.recv(65536)

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Tls:
    """TLS over another transport through memory buffers, so that TLS can run inside TLS."""

    def __init__(self, inner, context):
        self.inner = inner
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.obj = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self._run(self.obj.do_handshake)

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.inner.send(data)

    def _run(self, op):
        while True:
            try:
                result = op()
                self._flush()
                return result
            except ssl.SSLWantReadError:
                self._flush()
                data = self.inner.recv()
                if not data:
                    self.incoming.write_eof()
                else:
                    self.incoming.write(data)

    def recv(self):
        try:
            return self._run(lambda: self.obj.read(65536))
        except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
            return b""

    def send(self, data):
        view = memoryview(data)
        while view:
            n = self._run(lambda: self.obj.write(view))
            view = view[n:]

    def close(self):
        try:
            self.obj.unwrap()
        except (ssl.SSLError, OSError):
            pass
        self._flush()
        self.inner.close()


def serve(sock, context, tls_first):
    transport = Plain(sock)
    try:
        if tls_first:
            transport = Tls(transport, context)
        pending = b""
        while True:
            data = transport.recv()
            if not data:
                transport.close()
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                line = line.rstrip(b"\r")
                if line == b"STARTTLS":
                    transport.send(b"OK\n")
                    transport = Tls(transport, context)
                elif line.startswith(b"BIG "):
                    transport.send(b"x" * int(line[4:]))
                elif line == b"HOLD":
                    time.sleep(3600)
                elif line == b"BYE":
                    transport.send(b"BYE\n")
                    transport.close()
                    return
                else:
                    transport.send(b"ECHO " + line + b"\n")
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, 0))
    listener.listen(64)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, context, args.tls), daemon=True).start()


if __name__ == "__main__":
    main()
