#!/usr/bin/env python3
"""Writes the seed inputs of iscl_packet_fuzz: a state byte (an index into
the target's state list) and sound packets of the secure link that state
expects. Run from this folder:
    /usr/bin/python3 make_iscl_seeds.py
"""
import os
import struct

VERSION = b"MEDIS-ISCL V1.00"


def packet(kind, status=0, data=b""):
    return struct.pack("<IIII", 0, kind, len(data), status) + bytes(16) + data


# Indexes into kStates of iscl_packet_fuzz.cpp.
STATE = {1: 1, 3: 3, 5: 4, 7: 5, 11: 6, 24: 9, 50: 12, 52: 13, 54: 14, 57: 16}

seeds = {
    "check_request": (1, packet(0x110001, 0, VERSION + struct.pack("<I", 8160))),
    "auth_request": (3, packet(0x120001, 0, struct.pack("<II", 0, 1) + b"PEER")),
    "pass1": (5, packet(0x130002, 0, struct.pack("<Q", 0x1122334455667788))),
    "pass3": (7, packet(0x150002, 0, struct.pack("<Q", 42))),
    "transmit_response": (11, packet(0x200003, 0, struct.pack("<I", 24))),
    "chunk": (24, packet(0x200002, 0, bytes(range(24)))),
    "check_response": (50, packet(0x110003, 0, VERSION + struct.pack("<I", 4096))),
    "auth_response": (52, packet(0x120003, 0, b"PEER")),
    "pass2": (54, packet(0x140002, 0, struct.pack("<QQ", 1, 2))),
    "transmit_then_chunks": (57, packet(0x200001, 0, struct.pack("<IIII", 0x1212, 1, 0x1441, 16))
                             + packet(0x200002, 0, bytes(16)) + packet(0x230002, 0, bytes(24))),
    "through": (57, packet(0x260002, 0, b"plain data")),
    "disconnect": (57, packet(0xFF0001)),
}

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "iscl_packet_fuzz")
os.makedirs(out, exist_ok=True)
for name, (state, body) in seeds.items():
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(bytes([STATE[state]]) + body)
