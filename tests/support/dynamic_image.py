"""An empty dynamic image made by qemu-img, for the checks and benchmarks
that then write its blocks by hand, and the places in its file they need.

    footer, end, table, entries = dynamic_image.create(PATH, "256G")
"""
import struct
import subprocess


def create(path, size):
    """Makes an empty dynamic image at path of size (as qemu-img takes it)
    and answers its footer's 512 bytes, the file byte where that footer
    starts (where blocks appended go), the file byte of its Block Allocation
    Table and the table's number of entries."""
    subprocess.run(["qemu-img", "create", "-q", "-f", "vpc", "-o",
                    "subformat=dynamic,force_size=on", path, size], check=True)
    with open(path, "rb") as image:
        end = image.seek(-512, 2)
        footer = image.read(512)
        # The footer's data offset is the dynamic header's place; the
        # header's table offset, version and entry count lie 16 bytes in.
        image.seek(struct.unpack(">Q", footer[16:24])[0] + 16)
        table, _, entries = struct.unpack(">QII", image.read(16))
    return footer, end, table, entries
