#!/usr/bin/env python3
"""A small HTTP proxy that only tunnels: CONNECT host:port, answered "200 Connection established"
with a header of its own, then bytes both ways until either side closes. Prints "PROXY <port>",
then "TUNNEL <host:port>" for each tunnel it opens. Any other request is answered 405.
"""
import socket
import sys
import threading


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (dst, src):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client):
    client.settimeout(30)
    head = b""
    try:
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data or len(head) > 65536:
                client.close()
                return
            head += data
        line = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
        if len(line) < 2 or line[0] != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            client.close()
            return
        host, port = line[1].rsplit(":", 1)
        upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=30)
    except (OSError, ValueError):
        client.close()
        return
    print("TUNNEL %s" % line[1], flush=True)
    client.sendall(b"HTTP/1.1 200 Connection established\r\nProxy-Agent: test-proxy\r\n\r\n")
    rest = head.split(b"\r\n\r\n", 1)[1]
    if rest:
        upstream.sendall(rest)
    client.settimeout(None)
    upstream.settimeout(None)
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
    pump(client, upstream)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    print("PROXY %d" % listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
