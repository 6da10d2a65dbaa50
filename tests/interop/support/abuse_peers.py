"""Raw peers that try to hold or starve a provider, for provider_abuse.sh.

    abuse_peers.py limit PORT HELD      HELD associations, then one more that
                                        must be rejected (transient, local
                                        limit exceeded); prints "ok" or why
    abuse_peers.py flood PORT COUNT PID COUNT idle connections that never send;
                                        prints the CPU seconds PID used
                                        while they wait, and how many were
                                        answered or closed by the provider
                                        within the wait
    abuse_peers.py slow PORT SECONDS    an A-ASSOCIATE-RQ sent one byte a
                                        second for SECONDS seconds
"""

import os
import select
import socket
import struct
import sys
import time


def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


def request(called=b"ANY-SCP", calling=b"ABUSE"):
    ts = item(0x40, b"1.2.840.10008.1.2")
    context = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, b"1.2.840.10008.1.1") + ts)
    user = item(0x50, item(0x51, struct.pack(">I", 16384)))
    body = (struct.pack(">HH", 1, 0) + called.ljust(16) + calling.ljust(16) + bytes(32) +
            item(0x10, b"1.2.840.10008.3.1.1.1") + context + user)
    return struct.pack(">BBI", 1, 0, len(body)) + body


def read_pdu(s, timeout=5.0):
    s.settimeout(timeout)
    data = b""
    try:
        while len(data) < 6:
            chunk = s.recv(6 - len(data))
            if not chunk:
                return data
            data += chunk
        length = struct.unpack(">I", data[2:6])[0]
        while len(data) < 6 + length:
            chunk = s.recv(6 + length - len(data))
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=5)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def limit(port, held):
    peers = []
    for _ in range(held):
        s = connect(port)
        s.sendall(request())
        pdu = read_pdu(s)
        if not pdu or pdu[0] != 2:
            return f"association {len(peers) + 1} of {held} not accepted: {pdu[:10].hex()}"
        peers.append(s)
    extra = connect(port)
    extra.sendall(request())
    pdu = read_pdu(extra)
    if pdu[:10] != bytes([3, 0, 0, 0, 0, 4, 0, 2, 3, 2]):
        return f"association beyond the limit: {pdu[:10].hex() or 'no answer'} instead of a transient rejection"
    for s in peers + [extra]:
        s.close()
    return "ok"


def flood(port, count, pid, wait=1.5):
    peers = []
    for _ in range(count):
        try:
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            peers.append(s)
        except OSError:
            break
    time.sleep(0.3)
    start = cpu_seconds(pid)
    time.sleep(wait)
    used = cpu_seconds(pid) - start
    told = 0
    for s in peers:
        r, _, _ = select.select([s], [], [], 0)
        if r:
            told += 1
    print(f"{used:.2f} {told} {len(peers)}")
    sys.stdout.flush()
    # Held until the provider closes them (its association time-out, a
    # descriptor's worth at a time), or for at most 45 seconds: a loaded
    # machine running the sanitizer build needs more than a quiet one.
    end = time.time() + 45
    open_peers = list(peers)
    while open_peers and time.time() < end:
        r, _, _ = select.select(open_peers, [], [], 0.2)
        for s in r:
            try:
                if not s.recv(4096):
                    open_peers.remove(s)
            except OSError:
                open_peers.remove(s)
    print(f"closed {len(peers) - len(open_peers)}")
    for s in peers:
        s.close()


def slow(port, seconds):
    s = connect(port)
    data = request()
    for i in range(min(seconds, len(data))):
        try:
            s.send(data[i:i + 1])
        except OSError:
            break
        time.sleep(1)
    s.close()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "limit":
        print(limit(port, int(sys.argv[3])))
    elif mode == "flood":
        flood(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "slow":
        slow(port, int(sys.argv[3]))


if __name__ == "__main__":
    main()
