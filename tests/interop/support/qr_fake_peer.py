#!/usr/bin/python3
"""A provider that misbehaves, for the fault tests of the query/retrieve
users. Listens on 127.0.0.1 (a free port, written to PORT_FILE), serves
one connection in the given way, and exits.

    qr_fake_peer.py MODE PORT_FILE

MODE:
  silent   reads whatever comes and never answers
  close    closes the connection once the A-ASSOCIATE-RQ arrived
  reject   answers A-ASSOCIATE-RJ (permanent, service user, no reason)
  abort    accepts the first presentation context (explicit VR little
           endian), then answers the first P-DATA-TF with an A-ABORT
"""
import os
import socket
import struct
import sys
import time

APPLICATION_CONTEXT = b"1.2.840.10008.3.1.1.1"
EXPLICIT_LITTLE = b"1.2.840.10008.1.2.1"


def read_pdu(conn):
    head = b""
    while len(head) < 6:
        chunk = conn.recv(6 - len(head))
        if not chunk:
            return None, None
        head += chunk
    kind, length = head[0], struct.unpack(">I", head[2:6])[0]
    body = b""
    while len(body) < length:
        chunk = conn.recv(min(65536, length - len(body)))
        if not chunk:
            return None, None
        body += chunk
    return kind, body


def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def accept_for(request):
    # PS3.8 9.3.3: the titles as requested, the first context accepted.
    titles = request[4:36]
    at, context = 68, None
    while at + 4 <= len(request):
        kind, length = request[at], struct.unpack(">H", request[at + 2:at + 4])[0]
        if kind == 0x20 and context is None:
            context = request[at + 4]
        at += 4 + length
    body = struct.pack(">HH", 1, 0) + titles + bytes(32)
    body += item(0x10, APPLICATION_CONTEXT)
    body += item(0x21, bytes([context or 1, 0, 0, 0]) + item(0x40, EXPLICIT_LITTLE))
    body += item(0x50, item(0x51, struct.pack(">I", 16384)))
    return struct.pack(">BBI", 2, 0, len(body)) + body


def main():
    mode, port_file = sys.argv[1], sys.argv[2]
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(30)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    conn, _ = server.accept()
    conn.settimeout(30)
    kind, body = read_pdu(conn)
    if kind != 1:
        return 1
    if mode == "silent":
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                if not conn.recv(65536):
                    break
            except socket.timeout:
                break
    elif mode == "close":
        conn.close()
    elif mode == "reject":
        conn.sendall(struct.pack(">BBIBBBB", 3, 0, 4, 0, 1, 1, 1))
        time.sleep(0.5)
    elif mode == "abort":
        conn.sendall(accept_for(body))
        kind, _ = read_pdu(conn)
        if kind == 4:
            conn.sendall(struct.pack(">BBIBBBB", 7, 0, 4, 0, 0, 2, 0))
        time.sleep(0.5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
