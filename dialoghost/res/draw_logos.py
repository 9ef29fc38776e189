#!/usr/bin/env python3
"""Draws the dialog host's logos into branded/ and unbranded/: logo.png (window icon, with
transparent corners), logo.bmp (the picture in the dialogs, on the dialogs' window colour) and
logo.ico (32 and 16 pixels). Run it again after changing a drawing; the files are kept in the
repository."""

import os
import struct
import zlib

WINDOW = (239, 239, 239)  # the dialogs' window colour


def inside_rounded(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def z_mark(x, y):
    """A white Z: two bars and the diagonal between them."""
    if 0.24 <= x <= 0.76 and (0.22 <= y <= 0.33 or 0.67 <= y <= 0.78):
        return True
    if 0.33 <= y <= 0.67:
        # the line from (0.76, 0.33) to (0.24, 0.67)
        t = (y - 0.33) / 0.34
        mid = 0.76 - t * 0.52
        return abs(x - mid) <= 0.08
    return False


def keyhole(x, y):
    """A white keyhole: a circle over a tapered foot."""
    if (x - 0.5) ** 2 + (y - 0.38) ** 2 <= 0.15 ** 2:
        return True
    if 0.42 <= y <= 0.78:
        half = 0.06 + (y - 0.42) * 0.18
        return abs(x - 0.5) <= half
    return False


def render(size, base, mark, background):
    """RGBA rows, 4x4 supersampled."""
    rows = []
    n = 4
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if not inside_rounded(x, y, 0.18):
                        continue
                    colour = (255, 255, 255) if mark(x, y) else base
                    for i in range(3):
                        acc[i] += colour[i]
                    acc[3] += 1
            cover = acc[3] / (n * n)
            if acc[3]:
                rgb = [acc[i] / acc[3] for i in range(3)]
            else:
                rgb = [0, 0, 0]
            if background is not None:
                rgb = [rgb[i] * cover + background[i] * (1 - cover) for i in range(3)]
                cover = 1.0
            row.append(tuple(int(round(v)) for v in rgb) + (int(round(cover * 255)),))
        rows.append(row)
    return rows


def png(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp(rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = b""
    for row in reversed(rows):
        line = b"".join(bytes((b, g, r)) for r, g, b, _ in row)
        pixels += line + b"\0" * (stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def ico_entry(rows):
    """One 32-bit DIB image of an icon: the colour rows and an all-clear AND mask."""
    size = len(rows)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_stride * size)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0,
                       0, 0)
    return info + pixels + mask


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for rows in images:
        blob = ico_entry(rows)
        size = len(rows)
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for folder, base, mark in (("branded", (29, 79, 145), z_mark),
                               ("unbranded", (91, 103, 112), keyhole)):
        out = os.path.join(here, folder)
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, "logo.png"), "wb") as f:
            f.write(png(render(64, base, mark, None)))
        with open(os.path.join(out, "logo.bmp"), "wb") as f:
            f.write(bmp(render(128, base, mark, WINDOW)))
        with open(os.path.join(out, "logo.ico"), "wb") as f:
            f.write(ico([render(32, base, mark, None), render(16, base, mark, None)]))


if __name__ == "__main__":
    main()
