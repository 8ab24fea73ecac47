#!/usr/bin/env python3
"""Makes the 2040 GiB dynamic image of the map benchmarks: qemu-img's
largest, every other 2 MiB block written, each written block its bitmap and
512 bytes of data, the rest of the block a hole of the file (so that qemu-img
and vhdhost map it as data, and the file's holes are looked up under it).

    bench/half_written_image.py PATH
"""
import os
import struct
import sys

sys.dont_write_bytecode = True  # no compiled copy of the module in the tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import dynamic_image  # noqa: E402

path = sys.argv[1]
footer, end, table, entries = dynamic_image.create(path, "2040G")
with open(path, "r+b") as image:
    block = (2 << 20) + 512
    table_bytes = bytearray(b"\xff" * (4 * entries))
    at = end
    for number in range(0, entries, 2):
        struct.pack_into(">I", table_bytes, 4 * number, at // 512)
        image.seek(at)
        image.write(b"\xff" * 512 + b"\x01" * 512)
        at += block
    image.seek(at)
    image.write(footer)
    image.seek(table)
    image.write(table_bytes)
