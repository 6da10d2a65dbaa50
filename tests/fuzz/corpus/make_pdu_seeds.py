#!/usr/bin/env python3
"""Writes the seed inputs of pdu_decode_fuzz: one sound PDU of each type,
assembled field by field from the PS3.8 9.3 tables. Run from this folder:
    /usr/bin/python3 make_pdu_seeds.py
"""
import os
import struct


def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


def pdu(kind, body):
    return struct.pack(">BBI", kind, 0, len(body)) + body


def title(t):
    return t.ljust(16).encode()


def associate(kind, request):
    uid = b"1.2.840.10008.5.1.4.1.1.2"
    body = struct.pack(">HH", 1, 0) + title("CALLED") + title("CALLING") + bytes(32)
    body += item(0x10, b"1.2.840.10008.3.1.1.1")
    ctx = bytes([1, 0, 0, 0])
    if request:
        ctx += item(0x30, uid)
    ctx += item(0x40, b"1.2.840.10008.1.2") + item(0x40, b"1.2.840.10008.1.2.1")
    body += item(0x20 if request else 0x21, ctx)
    user = item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.3.4")
    user += item(0x53, struct.pack(">HH", 1, 1))
    user += item(0x54, struct.pack(">H", len(uid)) + uid + bytes([1, 1]))
    user += item(0x56, struct.pack(">H", len(uid)) + uid + bytes([2, 0, 0, 0, 0, 1]))
    user += item(0x55, b"VDICOM") + item(0x58, b"\x01\x00\x00\x03bob\x00\x00")
    body += item(0x50, user)
    return pdu(kind, body)


seeds = {
    "associate_rq": associate(0x01, True),
    "associate_ac": associate(0x02, False),
    "associate_rj": pdu(0x03, bytes([0, 1, 1, 7])),
    "p_data_tf": pdu(0x04, struct.pack(">IBB", 6, 1, 3) + b"\x08\x00\x00\x00"
                     + struct.pack(">IBB", 5, 1, 0) + b"abc"),
    "release_rq": pdu(0x05, bytes(4)),
    "abort": pdu(0x07, bytes([0, 0, 2, 6])),
}
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pdu_decode_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(data)
