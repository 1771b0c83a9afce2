#!/usr/bin/env python3
"""Reference frames for the MIN link tests, built with zlib's CRC-32 only.

Prints one line per vector: a name and the frame's wire bytes in hex. The
C++ tests hold the same bytes; rerun this to check them.
"""
import zlib


def frame(id_control, seq, payload):
    body = bytes([id_control]) + (bytes([seq]) if id_control & 0x80 else b"") + bytes([len(payload)]) + bytes(payload)
    body += zlib.crc32(body).to_bytes(4, "big")
    out, run = bytearray(b"\xaa\xaa\xaa"), 0
    for b in body:
        out.append(b)
        run = run + 1 if b == 0xAA else 0
        if run == 2:
            out.append(0x55)
            run = 0
    out.append(0x55)
    return out.hex(" ").upper()


VECTORS = [
    ("keepalive_seq0", frame(0x82, 0, [])),
    ("ack_seq1", frame(0xFF, 1, [1])),
    ("ack_seq5", frame(0xFF, 5, [5])),
    ("state_0f_seq0", frame(0x83, 0, [0x0F])),
    ("payload_aaaaaa_seq1", frame(0x85, 1, [0xAA, 0xAA, 0xAA])),
    ("crc_holds_aaaa", frame(0x87, 0x5C, [0x5C])),
    ("len255_seq255", frame(0xBF, 255, list(range(255)))),
    ("unsequenced_id9", frame(0x09, 0, [0x07])),
]

if __name__ == "__main__":
    for name, hexbytes in VECTORS:
        print(name, hexbytes)
