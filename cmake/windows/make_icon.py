#!/usr/bin/env python3
"""Wraps a square PNG of at most 256 x 256 pixels into a one-image .ico file.

Windows (Vista and later) reads PNG-compressed icon images, so the picture
is stored as it is: a 6-byte ICONDIR, one 16-byte ICONDIRENTRY, the PNG.
Usage: make_icon.py INPUT.png OUTPUT.ico
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data):
    # The IHDR chunk comes first: length, "IHDR", width, height (big-endian).
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    return struct.unpack(">II", data[16:24])


def main(source, target):
    with open(source, "rb") as f:
        png = f.read()
    width, height = png_size(png)
    if width > 256 or height > 256:
        raise ValueError(f"icon pictures are at most 256 x 256, not {width} x {height}")
    # A size of 256 is written as 0.
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
    with open(target, "wb") as f:
        f.write(header + entry + png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_icon.py INPUT.png OUTPUT.ico")
    try:
        main(sys.argv[1], sys.argv[2])
    except (OSError, ValueError) as error:
        sys.exit(f"make_icon.py: {sys.argv[1]}: {error}")
