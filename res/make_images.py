#!/usr/bin/python3
"""Builds Veltora's images in res/generated/ and the Qt resource file.

The icons are drawn as SVG in res/svg/ and rendered with rsvg-convert; the
help image and the help cursor are pixel maps in this file. Every container
(PNG, ICO, BMP, CUR) is written here, so the output depends only on the
renderer and zlib, and the committed files can be checked with --check.

  make_images.py            write res/generated/ and res/veltora.qrc
  make_images.py --check    rebuild in memory and compare with what is committed
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import zlib

RES = os.path.dirname(os.path.abspath(__file__))
GENERATED = 'generated'

# Icon resource id -> SVG in res/svg/.
ICONS = {
    128: 'main',                 # IDI_MAIN
    131: 'state_ok',             # IDI_STATE_OK
    132: 'state_ok_pulse',       # IDI_STATE_OK_PULSE
    133: 'state_no_link',        # IDI_STATE_NO_LINK
    134: 'state_battery',        # IDI_STATE_BATTERY
    135: 'state_battery_pulse',  # IDI_STATE_BATTERY_PULSE
    150: 'flag_de',              # IDI_FLAG_DE
    151: 'flag_en',              # IDI_FLAG_EN
}
PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 32, 48)

IDB_HELP = 140
IDC_HELP_CURSOR = 141

# The 16 colours of the help bitmap's palette: the classic VGA set.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, SILVER, GREY, WHITE = 0, 4, 7, 8, 15

# IDB_HELP, 15 x 14: a white disc with a blue lower-case i, on black. Grey
# and silver smooth the disc's rim.
HELP_W, HELP_H = 15, 14
HELP_GLYPH = [  # the i, in disc coordinates; 'B' is blue
    '...............',
    '...............',
    '......BBB......',
    '......BBB......',
    '...............',
    '.....BBBB......',
    '......BBB......',
    '......BBB......',
    '......BBB......',
    '......BBB......',
    '......BBB......',
    '.....BBBBB.....',
    '...............',
    '...............',
]

# IDC_HELP_CURSOR, 32 x 32 monochrome: 'X' black, 'o' white, '.' transparent.
# The hotspot is the arrow's tip, the top-left pixel.
CURSOR_HOTSPOT = (0, 0)
CURSOR = [
    'X...............................',
    'XX..............................',
    'XoX.........oooooo..............',
    'XooX.......oXXXXXXo.............',
    'XoooX.....oXXXXXXXXo............',
    'XooooX....oXXoooXXXo............',
    'XoooooX....oo...oXXXo...........',
    'XooooooX.......oXXXo............',
    'XoooooooX.....oXXXo.............',
    'XooooooooX....oXXo..............',
    'XoooooooooX...oXXo..............',
    'XooooooooooX..oXXo..............',
    'XoooooooXXXXX..oo...............',
    'XoooXoooX.....oXXo..............',
    'XooXXoooX.....oXXo..............',
    'XoX..XoooX.....oo...............',
    'XX...XoooX......................',
    'X.....XoooX.....................',
    '......XoooX.....................',
    '.......XoooX....................',
    '.......XoooX....................',
    '........XXX.....................',
] + ['.' * 32] * 10


def render_svg(path, size):
    """RGBA rows of an SVG rendered at size x size."""
    png = subprocess.run(['rsvg-convert', '-f', 'png', '-w', str(size), '-h', str(size), path],
                         check=True, stdout=subprocess.PIPE).stdout
    width, height, rows = png_decode(png)
    if (width, height) != (size, size):
        sys.exit(f'make_images: {path} rendered as {width}x{height}, wanted {size}x{size}')
    return rows


def png_decode(data):
    """Width, height and RGBA rows (bytes) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f'unsupported PNG (depth {depth}, colour type {colour})')
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        prev = line
        if bpp == 3:
            line = bytearray(b''.join(bytes(line[i:i + 3]) + b'\xff' for i in range(0, stride, 3)))
        rows.append(bytes(line))
    return width, height, rows


def png_encode(width, height, rows, alpha=True):
    """A PNG of RGBA rows; alpha=False drops the alpha channel (opaque images)."""
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    raw = bytearray()
    for row in rows:
        raw.append(0)
        raw += row if alpha else b''.join(row[i:i + 3] for i in range(0, len(row), 4))
    header = struct.pack('>IIBBBBB', width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def dib32(size, rows):
    """An icon image as a 32-bit DIB: header, BGRA rows bottom-up, AND mask."""
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    mask = mask_rows(size, size, lambda x, y: rows[y][4 * x + 3] < 128)
    return header + bytes(pixels) + mask


def mask_rows(width, height, is_set):
    """A 1-bit bitmap, bottom-up, rows padded to 32 bits."""
    stride = (width + 31) // 32 * 4
    out = bytearray()
    for y in reversed(range(height)):
        line = bytearray(stride)
        for x in range(width):
            if is_set(x, y):
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return bytes(out)


def icon_container(kind, images):
    """An ICO (kind 1) or CUR (kind 2) file. images: (width, height, colours,
    field1, field2, data); field1/field2 are planes/bit count for icons and
    the hotspot for cursors."""
    out = struct.pack('<HHH', 0, kind, len(images))
    offset = 6 + 16 * len(images)
    for width, height, colours, field1, field2, data in images:
        out += struct.pack('<BBBBHHII', width % 256, height % 256, colours, 0, field1, field2,
                           len(data), offset)
        offset += len(data)
    return out + b''.join(image[5] for image in images)


def help_pixels():
    """Palette indices of IDB_HELP, top row first."""
    cx, cy, radius, grid = (HELP_W - 1) / 2, (HELP_H - 1) / 2, 6.7, 4
    pixels = []
    for y in range(HELP_H):
        line = []
        for x in range(HELP_W):
            if HELP_GLYPH[y][x] == 'B':
                line.append(NAVY)
                continue
            inside = sum(
                1 for sy in range(grid) for sx in range(grid)
                if (x - 0.5 + (sx + 0.5) / grid - cx) ** 2 +
                   (y - 0.5 + (sy + 0.5) / grid - cy) ** 2 <= radius ** 2)
            cover = inside / grid ** 2
            line.append(WHITE if cover > 0.75 else SILVER if cover > 0.4 else
                         GREY if cover > 0.12 else BLACK)
        pixels.append(line)
    return pixels


def bmp4(width, height, pixels):
    """A 16-colour BMP file of palette indices, top row first."""
    stride = ((width + 1) // 2 + 3) // 4 * 4
    data = bytearray()
    for line in reversed(pixels):
        packed = bytearray(stride)
        for x, index in enumerate(line):
            packed[x // 2] |= index << (4 if x % 2 == 0 else 0)
        data += packed
    palette = b''.join(bytes((b, g, r, 0)) for r, g, b in VGA16)
    offset = 14 + 40 + len(palette)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 4, 0, len(data), 2835, 2835, 16, 16)
    return struct.pack('<2sIHHI', b'BM', offset + len(data), 0, 0, offset) + info + palette + bytes(data)


def cursor_file():
    """The help cursor as a monochrome CUR: XOR then AND mask, 1 bit each."""
    size = len(CURSOR)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 1, 0, 2 * size * size // 8,
                         0, 0, 2, 2)
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    xor = mask_rows(size, size, lambda x, y: CURSOR[y][x] == 'o')
    and_mask = mask_rows(size, size, lambda x, y: CURSOR[y][x] == '.')
    data = header + palette + xor + and_mask
    return icon_container(2, [(size, size, 2, CURSOR_HOTSPOT[0], CURSOR_HOTSPOT[1], data)])


def cursor_png():
    colours = {'X': b'\x00\x00\x00\xff', 'o': b'\xff\xff\xff\xff', '.': b'\x00\x00\x00\x00'}
    rows = [b''.join(colours[c] for c in line) for line in CURSOR]
    return png_encode(len(CURSOR), len(CURSOR), rows)


def qrc(files):
    """The Qt resource file: icons/<id>/<size>.png, icons/<id>.png (the
    256 px image), images/140.png and cursors/141.png."""
    lines = ['<!DOCTYPE RCC>', '<!-- Generated by make_images.py -->', '<RCC version="1.0">',
             '<qresource prefix="/">']
    for alias, path in files:
        lines.append(f'  <file alias="{alias}">{path}</file>')
    lines += ['</qresource>', '</RCC>', '']
    return '\n'.join(lines).encode()


def build():
    """Every output file: path relative to res/ -> bytes."""
    for pattern in CURSOR:
        assert len(pattern) == len(CURSOR), 'the cursor map must be square'
    for line in HELP_GLYPH:
        assert len(line) == HELP_W
    assert len(HELP_GLYPH) == HELP_H

    out, aliases = {}, []
    for ident, name in ICONS.items():
        svg = os.path.join(RES, 'svg', name + '.svg')
        rendered = {size: render_svg(svg, size) for size in PNG_SIZES}
        for size in PNG_SIZES:
            path = f'{GENERATED}/png/{ident}/{size}.png'
            out[path] = png_encode(size, size, rendered[size])
            aliases.append((f'icons/{ident}/{size}.png', path))
        aliases.append((f'icons/{ident}.png', f'{GENERATED}/png/{ident}/{PNG_SIZES[-1]}.png'))
        out[f'{GENERATED}/ico/{ident}.ico'] = icon_container(
            1, [(size, size, 0, 1, 32, dib32(size, rendered[size])) for size in ICO_SIZES])

    pixels = help_pixels()
    out[f'{GENERATED}/help_{IDB_HELP}.bmp'] = bmp4(HELP_W, HELP_H, pixels)
    help_rows = [b''.join(bytes(VGA16[i]) + b'\xff' for i in line) for line in pixels]
    out[f'{GENERATED}/help_{IDB_HELP}.png'] = png_encode(HELP_W, HELP_H, help_rows, alpha=False)
    aliases.append((f'images/{IDB_HELP}.png', f'{GENERATED}/help_{IDB_HELP}.png'))

    out[f'{GENERATED}/cursor_{IDC_HELP_CURSOR}.cur'] = cursor_file()
    out[f'{GENERATED}/cursor_{IDC_HELP_CURSOR}.png'] = cursor_png()
    aliases.append((f'cursors/{IDC_HELP_CURSOR}.png', f'{GENERATED}/cursor_{IDC_HELP_CURSOR}.png'))

    out['veltora.qrc'] = qrc(aliases)
    return out


def committed_files():
    found = set()
    for top, _, names in os.walk(os.path.join(RES, GENERATED)):
        for name in names:
            found.add(os.path.relpath(os.path.join(top, name), RES).replace(os.sep, '/'))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--check', action='store_true',
                        help='compare a fresh build with the files in res/ and change nothing')
    args = parser.parse_args()
    if not shutil.which('rsvg-convert'):
        sys.exit('make_images: rsvg-convert not found (Debian package librsvg2-bin)')

    files = build()
    if args.check:
        bad = []
        for path, data in sorted(files.items()):
            try:
                with open(os.path.join(RES, path), 'rb') as f:
                    if f.read() != data:
                        bad.append(f'differs: {path}')
            except FileNotFoundError:
                bad.append(f'missing: {path}')
        bad += [f'not built by this script: {p}' for p in sorted(committed_files() - set(files))]
        for line in bad:
            print(f'make_images: {line}', file=sys.stderr)
        if bad:
            print('make_images: run res/make_images.py to regenerate', file=sys.stderr)
            return 1
        print(f'make_images: {len(files)} files up to date')
        return 0

    for path in committed_files() - set(files):
        os.remove(os.path.join(RES, path))
    for path, data in files.items():
        full = os.path.join(RES, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'wb') as f:
            f.write(data)
    print(f'make_images: wrote {len(files)} files')
    return 0


if __name__ == '__main__':
    sys.exit(main())
