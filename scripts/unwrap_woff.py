#!/usr/bin/env python3
"""Unwraps a WOFF 1.0 font into the TrueType/OpenType file it was packed from.

WOFF 1.0 only zlib-compresses each table of the original font; this rebuilds the sfnt header
and table directory and copies every table back byte for byte, so the font data is unchanged.
Usage: unwrap_woff.py input.woff output.ttf
"""
import struct
import sys
import zlib


def unwrap(data: bytes) -> bytes:
    signature, flavor, length, num_tables = struct.unpack(">4sIIH", data[:14])
    if signature != b"wOFF":
        raise ValueError("not a WOFF 1.0 file")
    entries = []
    for i in range(num_tables):
        tag, offset, comp_len, orig_len, checksum = struct.unpack(
            ">4sIIII", data[44 + i * 20:44 + (i + 1) * 20])
        table = data[offset:offset + comp_len]
        if comp_len < orig_len:
            table = zlib.decompress(table)
        if len(table) != orig_len:
            raise ValueError(f"table {tag!r} has the wrong length")
        entries.append((tag, checksum, table))
    entries.sort(key=lambda e: e[0])
    power = 1
    log2 = 0
    while power * 2 <= num_tables:
        power *= 2
        log2 += 1
    search_range = power * 16
    out = bytearray(struct.pack(">IHHHH", flavor, num_tables, search_range, log2,
                                num_tables * 16 - search_range))
    offset = 12 + 16 * num_tables
    body = bytearray()
    for tag, checksum, table in entries:
        out += struct.pack(">4sIII", tag, checksum, offset + len(body), len(table))
        body += table
        body += b"\0" * ((4 - len(table) % 4) % 4)
    return bytes(out + body)


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        result = unwrap(f.read())
    with open(sys.argv[2], "wb") as f:
        f.write(result)
