#!/usr/bin/env python3
"""Makes the 2040 GiB dynamic image of the map benchmarks: qemu-img's
largest, every other 2 MiB block written, each written block its bitmap and
512 bytes of data, the rest of the block a hole of the file (so that qemu-img
and vhdhost map it as data, and the file's holes are looked up under it).

    bench/half_written_image.py PATH
"""
import struct
import subprocess
import sys

path = sys.argv[1]
subprocess.run(["qemu-img", "create", "-q", "-f", "vpc", "-o",
                "subformat=dynamic,force_size=on", path, "2040G"], check=True)
with open(path, "r+b") as image:
    image.seek(-512, 2)
    footer = image.read(512)
    end = image.seek(-512, 2)
    image.seek(struct.unpack(">Q", footer[16:24])[0] + 16)
    table, _, entries = struct.unpack(">QII", image.read(16))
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
