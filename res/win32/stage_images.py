#!/usr/bin/env python3
"""Puts the images Veltora.exe's resource script needs into one folder.

Each image is taken from the committed, generated images when there is one
named after its resource id (128.ico, help_140.bmp, cursor_141.cur, ...); otherwise a
simple stand-in is drawn here, so the program always builds. An icon gets the
sizes Windows asks for at 150 % and 200 % (24 and 64 pixels) from the
generated PNGs of its id (png/128/24.png, ...) when it lacks them, so that
no scale shows one stretched from another size.

usage: stage_images.py GENERATED_DIR OUTPUT_DIR
"""
import os
import shutil
import struct
import sys

ICONS = {
    128: ((40, 90, 160), "disc"),      # application
    131: ((30, 150, 60), "disc"),      # link ok
    132: ((90, 230, 110), "ring"),     # ok, pulse
    133: ((140, 140, 140), "cross"),   # no link
    134: ((220, 90, 30), "disc"),      # battery
    135: ((255, 150, 60), "ring"),     # battery, pulse
    150: (None, "flag_de"),
    151: (None, "flag_en"),
}


def find(generated, name):
    """A file called NAME or ending in _NAME (help_140.bmp)."""
    for root, _dirs, files in os.walk(generated):
        for f in sorted(files):
            if f == name or f.endswith("_" + name):
                return os.path.join(root, f)
    return None


def icon_pixels(size, colour, shape):
    """Rows top to bottom of (r, g, b, a)."""
    rows = []
    c = (size - 1) / 2.0
    r_out = size / 2.0 - 0.5
    for y in range(size):
        row = []
        for x in range(size):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            px = (0, 0, 0, 0)
            if shape == "flag_de":
                band = (y * 3) // size
                px = [(0, 0, 0, 255), (221, 0, 0, 255), (255, 206, 0, 255)][band]
            elif shape == "flag_en":
                px = (1, 33, 105, 255)
                w = max(1, size // 8)
                if abs(x - y) <= w // 2 + 1 or abs(x - (size - 1 - y)) <= w // 2 + 1:
                    px = (255, 255, 255, 255)
                if abs(x - c) <= w or abs(y - c) <= w:
                    px = (255, 255, 255, 255)
                if abs(x - c) <= w / 2 or abs(y - c) <= w / 2:
                    px = (200, 16, 46, 255)
            elif d <= r_out:
                if shape == "ring" and d < r_out * 0.55:
                    px = (255, 255, 255, 255)
                else:
                    px = colour + (255,)
                if shape == "cross":
                    t = max(1, size // 10)
                    if abs(x - y) <= t or abs(x - (size - 1 - y)) <= t:
                        px = (220, 0, 0, 255)
            row.append(px)
        rows.append(row)
    return rows


def dib_32(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_r, _g, _b, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + xor + mask


def write_ico(path, colour, shape):
    images = [dib_32(icon_pixels(s, colour, shape)) for s in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def write_help_bmp(path):
    """15 x 14, 16 colours: a white disc with a blue i on black."""
    w, h = 15, 14
    palette = [(0, 0, 0), (255, 255, 255), (0, 0, 200)] + [(0, 0, 0)] * 13
    c = (w - 1) / 2.0, (h - 1) / 2.0
    pix = []
    for y in range(h):
        row = []
        for x in range(w):
            v = 1 if ((x - c[0]) ** 2 + (y - c[1]) ** 2) ** 0.5 <= 6.5 else 0
            if x in (7, 8) and (y in (3, 4) or 6 <= y <= 11):
                v = 2
            row.append(v)
        pix.append(row)
    stride = ((w * 4 + 31) // 32) * 4
    data = b""
    for row in reversed(pix):
        b = bytearray(stride)
        for x, v in enumerate(row):
            b[x // 2] |= v << (4 if x % 2 == 0 else 0)
        data += bytes(b)
    pal = b"".join(bytes((bb, g, r, 0)) for (r, g, bb) in palette)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(data), 0, 0, 16, 0)
    off = 14 + len(info) + len(pal)
    head = struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off)
    with open(path, "wb") as f:
        f.write(head + info + pal + data)


def write_help_cur(path):
    """32 x 32 monochrome: an arrow with a question mark beside it."""
    size = 32
    arrow = set()
    for y in range(16):
        for x in range(y // 2 + 1 if y < 12 else 0):
            arrow.add((x, y))
    for y in range(12, 18):
        arrow.add((3 + (y - 12) // 2, y))
    q = ["0110", "1001", "0001", "0010", "0100", "0000", "0100"]
    mark = {(18 + x, 4 + y) for y, line in enumerate(q) for x, ch in enumerate(line) if ch == "1"}
    stride = 4
    xor = b""
    andm = b""
    for y in reversed(range(size)):
        xb = bytearray(stride)
        ab = bytearray(b"\xff" * stride)
        for x in range(size):
            if (x, y) in arrow or (x, y) in mark:
                ab[x // 8] &= ~(0x80 >> (x % 8)) & 0xFF
                # black outline, white inside: black where on the edge
                edge = any((x + dx, y + dy) not in arrow and (x + dx, y + dy) not in mark
                           for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                if not edge:
                    xb[x // 8] |= 0x80 >> (x % 8)
        xor += bytes(xb)
        andm += bytes(ab)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 1, 0, 0, 0, 0, 2, 0)
    pal = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    data = info + pal + xor + andm
    head = struct.pack("<HHH", 0, 2, 1) + struct.pack("<BBBBHHII", size, size, 2, 0, 0, 0,
                                                     len(data), 22)
    with open(path, "wb") as f:
        f.write(head + data)


# Sizes of the notification area and of dialog icons at 150 % and 200 %
# (16 and 32 at 100 % are in every icon already).
SCALED_SIZES = (24, 48, 64)


def add_png_sizes(path, png_dir):
    """Adds PNG images of SCALED_SIZES from png_dir to the icon at path."""
    with open(path, "rb") as f:
        data = f.read()
    _reserved, kind, count = struct.unpack("<HHH", data[:6])
    entries = []
    for i in range(count):
        w, h, colours, res, planes, bits, size, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        entries.append(((w or 256), (h or 256), colours, res, planes, bits,
                        data[offset:offset + size]))
    have = {e[0] for e in entries}
    for size in SCALED_SIZES:
        png = os.path.join(png_dir, f"{size}.png")
        if size in have or not os.path.isfile(png):
            continue
        with open(png, "rb") as f:
            image = f.read()
        entries.append((size, size, 0, 0, 1, 32, image))
    entries.sort(key=lambda e: e[0])
    out = struct.pack("<HHH", 0, kind, len(entries))
    offset = 6 + 16 * len(entries)
    for w, h, colours, res, planes, bits, image in entries:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, colours, res, planes, bits,
                           len(image), offset)
        offset += len(image)
    with open(path, "wb") as f:
        f.write(out + b"".join(e[6] for e in entries))


def main():
    generated, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    wanted = [f"{i}.ico" for i in ICONS] + ["140.bmp", "141.cur"]
    for name in wanted:
        target = os.path.join(out, name)
        source = find(generated, name) if os.path.isdir(generated) else None
        if source:
            shutil.copyfile(source, target)
            png_dir = os.path.join(generated, "png", name.split(".")[0])
            if name.endswith(".ico") and os.path.isdir(png_dir):
                add_png_sizes(target, png_dir)
        elif name == "140.bmp":
            write_help_bmp(target)
        elif name == "141.cur":
            write_help_cur(target)
        else:
            colour, shape = ICONS[int(name.split(".")[0])]
            write_ico(target, colour, shape)


if __name__ == "__main__":
    main()
