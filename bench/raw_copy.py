#!/usr/bin/python3
"""The limit of the storage benchmark: the same files over one loopback TCP
connection, each as an 8-byte length and its bytes, written by the receiver
to a file of its own, without any DICOM in between.

    raw_copy.py serve PORT OUTDIR     receive connections until killed
    raw_copy.py send PORT DIR         send every file of DIR, wait for the ack
"""
import os, socket, struct, sys

CHUNK = 1 << 20

def serve(port, out):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(4)
    while True:
        conn, _ = srv.accept()
        with conn, conn.makefile("rb") as f:
            n = 0
            while True:
                head = f.read(8)
                if len(head) < 8:
                    break
                (size,) = struct.unpack(">Q", head)
                if size == 0:
                    conn.sendall(b"k")
                    break
                with open(os.path.join(out, f"{n:06d}.raw"), "wb") as o:
                    left = size
                    while left:
                        b = f.read(min(CHUNK, left))
                        if not b:
                            return
                        o.write(b)
                        left -= len(b)
                n += 1

def send(port, folder):
    s = socket.create_connection(("127.0.0.1", port))
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.startswith(".") or not os.path.isfile(path):
            continue
        size = os.path.getsize(path)
        s.sendall(struct.pack(">Q", size))
        with open(path, "rb") as f:
            s.sendfile(f)
    s.sendall(struct.pack(">Q", 0))
    s.recv(1)

if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(int(sys.argv[2]), sys.argv[3])
    else:
        send(int(sys.argv[2]), sys.argv[3])
