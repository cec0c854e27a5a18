#!/usr/bin/env python3
"""Builds the generated BMP corpus and records ImageMagick's pixels for it and for bmpsuite/good.

Writes, beside this script:
  generated.pack   the generated BMP files, one after the other
  references.txt   one line per image: where it is, its size, and an FNV-1a 64 hash of the
                   pixels that ImageMagick's convert decodes from it (R, G, B bytes, top row first)

The corpus is written here byte by byte, independently of the decoder and writer under test.
Run it again after changing the variants; the tests read only the two output files.
    tests/picture/data/make_references.py            rebuild both files
    tests/picture/data/make_references.py --unpack D  also write every generated file into D
"""

import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERT = "/usr/bin/convert"
WIDTHS = range(1, 34)


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def imagemagick_rgb(path):
    size = subprocess.run([CONVERT, path, "-format", "%w %h", "info:"], check=True,
                          capture_output=True, text=True).stdout.split()
    rgb = subprocess.run([CONVERT, path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    width, height = int(size[0]), int(size[1])
    assert len(rgb) == width * height * 3, path
    return width, height, rgb


def row_length(bits, width):
    return (bits * width + 31) // 32 * 4


def pack_row(bits, values, width):
    """Packs pixel values (indices or raw pixel integers) into one padded row."""
    out = bytearray()
    if bits in (1, 4):
        per_byte = 8 // bits
        for i in range(0, width, per_byte):
            byte = 0
            for k in range(per_byte):
                v = values[i + k] if i + k < width else 0
                byte |= v << (8 - bits * (k + 1))
            out.append(byte)
    else:
        size = bits // 8
        for v in values:
            out += v.to_bytes(size, "little")
    out += bytes(row_length(bits, width) - len(out))
    return bytes(out)


def file_header(total, offset):
    return b"BM" + struct.pack("<IHHI", total, 0, 0, offset)


def info_header(width, height, bits, compression, image_size, colours, length=40, masks=None, alpha=0):
    header = struct.pack("<IiiHHIIiiII", length, width, height, 1, bits, compression, image_size,
                         2835, 2835, colours, 0)
    if length >= 52:
        header += struct.pack("<III", *(masks or (0, 0, 0)))
    if length >= 56:
        header += struct.pack("<I", alpha)
    if length >= 108:
        header += struct.pack("<I", 0x73524742) + bytes(36) + bytes(12)  # sRGB, endpoints, gamma
    if length >= 124:
        header += struct.pack("<IIII", 4, 0, 0, 0)  # intent, no profile
    assert len(header) == length
    return header


def palette_bytes(colours, entry=4):
    out = bytearray()
    for (r, g, b) in colours:
        out += bytes((b, g, r)) + (b"\0" if entry == 4 else b"")
    return bytes(out)


def random_palette(rng, count):
    return [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(count)]


def rows_bottom_up(rows, top_down):
    return rows if top_down else list(reversed(rows))


def uncompressed(rng, width, height, bits, *, top_down=False, colours=None, table_count_field=None,
                 masks=None, header_length=40, core=False, extra_byte=False, pixel_max=None):
    """A bitmap without compression (or with bit-fields when masks are given)."""
    table = []
    if bits <= 8:
        count = colours if colours is not None else 1 << bits
        table = random_palette(rng, count)
    limit = pixel_max if pixel_max is not None else (len(table) if bits <= 8 else 1 << bits)
    rows = []
    for _ in range(height):
        if bits == 32 and not extra_byte and masks is None:
            rows.append([rng.randrange(1 << 24) for _ in range(width)])
        else:
            rows.append([rng.randrange(limit) for _ in range(width)])
    data = b"".join(pack_row(bits, r, width) for r in rows_bottom_up(rows, top_down))
    if core:
        header = struct.pack("<IHHHH", 12, width, height, 1, bits)
        tail = palette_bytes(table, 3)
        middle = b""
    else:
        compression = 3 if masks is not None else 0
        field = table_count_field if table_count_field is not None else (len(table) if bits <= 8 else 0)
        header = info_header(width, -height if top_down else height, bits, compression, len(data), field,
                             header_length, masks)
        middle = struct.pack("<III", *masks) if masks is not None and header_length == 40 else b""
        tail = palette_bytes(table)
    offset = 14 + len(header) + len(middle) + len(tail)
    return file_header(offset + len(data), offset) + header + middle + tail + data


def rle_encode_row(values, four_bit):
    """Runs of equal pixels as encoded runs, the rest as absolute runs (or short encoded runs)."""
    out = bytearray()
    i = 0
    n = len(values)

    def literal(segment):
        while segment:
            part = segment[:255]
            segment = segment[255:]
            if len(part) < 3:
                for v in part:
                    out.extend((1, (v << 4) | v if four_bit else v))
                continue
            out.extend((0, len(part)))
            if four_bit:
                packed = bytearray()
                for k in range(0, len(part), 2):
                    hi = part[k]
                    lo = part[k + 1] if k + 1 < len(part) else 0
                    packed.append((hi << 4) | lo)
            else:
                packed = bytearray(part)
            if len(packed) % 2:
                packed.append(0)
            out.extend(packed)

    pending = []
    while i < n:
        j = i
        while j < n and values[j] == values[i] and j - i < 255:
            j += 1
        if j - i >= 3:
            literal(pending)
            pending = []
            v = values[i]
            out.extend((j - i, (v << 4) | v if four_bit else v))
            i = j
        else:
            pending.append(values[i])
            i += 1
    literal(pending)
    return bytes(out)


def run_length(rng, width, height, four_bit):
    """RLE4 or RLE8 with runs, absolute runs, an alternating RLE4 run, deltas over zero pixels and
    a delta over whole zero rows."""
    count = 16 if four_bit else 40
    table = random_palette(rng, count)
    rows = []
    for _ in range(height):
        row = []
        while len(row) < width:
            if rng.random() < 0.5:
                row += [rng.randrange(1, count)] * rng.randrange(1, 9)
            else:
                row += [rng.randrange(1, count) for _ in range(rng.randrange(1, 7))]
        rows.append(row[:width])
    stream = bytearray()
    stored = list(reversed(rows))  # bottom-up
    skip_row = 1 if height >= 3 else None
    if skip_row is not None:
        stored[skip_row] = [0] * width
    y = 0
    while y < height:
        row = stored[y]
        if skip_row is not None and y + 1 == skip_row and y + 2 < height:
            # This row, then over the all-zero row: end of line, and a delta one row down.
            stream += rle_encode_row(row, four_bit)
            stream += bytes((0, 0, 0, 2, 0, 1))
            y += 2
            continue
        if width >= 6 and y % 2 == 0:
            # Leave a gap of zero pixels by a delta within the row.
            start, gap = width // 3, 2
            for k in range(start, start + gap):
                row[k] = 0
            stream += rle_encode_row(row[:start], four_bit)
            stream += bytes((0, 2, gap, 0))
            stream += rle_encode_row(row[start + gap:], four_bit)
        elif four_bit and width >= 4 and y % 3 == 1:
            # An alternating two-colour run.
            a, b = rng.randrange(1, 16), rng.randrange(1, 16)
            for k in range(width):
                row[k] = a if k % 2 == 0 else b
            stream += bytes((width, (a << 4) | b))
        else:
            stream += rle_encode_row(row, four_bit)
        if y + 1 < height:
            stream += bytes((0, 0))
        y += 1
    stream += bytes((0, 1))
    bits = 4 if four_bit else 8
    header = info_header(width, height, bits, 2 if four_bit else 1, len(stream), count)
    tail = palette_bytes(table)
    offset = 14 + len(header) + len(tail)
    return file_header(offset + len(stream), offset) + header + tail + bytes(stream)


VARIANTS = {
    "info1": lambda r, w, h: uncompressed(r, w, h, 1),
    "info4": lambda r, w, h: uncompressed(r, w, h, 4),
    "info4-11colours": lambda r, w, h: uncompressed(r, w, h, 4, colours=11),
    "info8-40colours": lambda r, w, h: uncompressed(r, w, h, 8, colours=40),
    "info16": lambda r, w, h: uncompressed(r, w, h, 16),
    "info24": lambda r, w, h: uncompressed(r, w, h, 24),
    "info32": lambda r, w, h: uncompressed(r, w, h, 32, extra_byte=True),
    "bitfields555": lambda r, w, h: uncompressed(r, w, h, 16, masks=(0x7C00, 0x03E0, 0x001F)),
    "bitfields565": lambda r, w, h: uncompressed(r, w, h, 16, masks=(0xF800, 0x07E0, 0x001F)),
    "bitfields888": lambda r, w, h: uncompressed(r, w, h, 32, masks=(0xFF0000, 0x00FF00, 0x0000FF)),
    "bitfields888-bgr": lambda r, w, h: uncompressed(r, w, h, 32, masks=(0x0000FF, 0x00FF00, 0xFF0000)),
    "rle4": lambda r, w, h: run_length(r, w, h, True),
    "rle8": lambda r, w, h: run_length(r, w, h, False),
    "core1": lambda r, w, h: uncompressed(r, w, h, 1, core=True),
    "core4": lambda r, w, h: uncompressed(r, w, h, 4, core=True),
    "core24": lambda r, w, h: uncompressed(r, w, h, 24, core=True),
    "topdown1": lambda r, w, h: uncompressed(r, w, h, 1, top_down=True),
    "topdown4": lambda r, w, h: uncompressed(r, w, h, 4, top_down=True),
    "topdown8": lambda r, w, h: uncompressed(r, w, h, 8, top_down=True, colours=40),
    "topdown16": lambda r, w, h: uncompressed(r, w, h, 16, top_down=True),
    "topdown24": lambda r, w, h: uncompressed(r, w, h, 24, top_down=True),
    "topdown32": lambda r, w, h: uncompressed(r, w, h, 32, top_down=True),
    "topdown-bitfields565": lambda r, w, h: uncompressed(r, w, h, 16, top_down=True, masks=(0xF800, 0x07E0, 0x001F)),
    "v4-bitfields565": lambda r, w, h: uncompressed(r, w, h, 16, masks=(0xF800, 0x07E0, 0x001F), header_length=108),
    "v5-bitfields888": lambda r, w, h: uncompressed(r, w, h, 32, masks=(0xFF0000, 0x00FF00, 0x0000FF), header_length=124),
}

# Variants whose colour table is full size, made at a few widths only to keep the pack small.
FEW_WIDTHS = (1, 2, 7, 8, 9, 31, 32, 33)
FULL_TABLE_VARIANTS = {
    "info8": lambda r, w, h: uncompressed(r, w, h, 8, table_count_field=0),
    "core8": lambda r, w, h: uncompressed(r, w, h, 8, core=True),
}


def height_for(width):
    return 2 + width % 3


def main():
    unpack = None
    if len(sys.argv) == 3 and sys.argv[1] == "--unpack":
        unpack = sys.argv[2]
        os.makedirs(unpack, exist_ok=True)
    scratch = os.path.join(tempfile.mkdtemp(), "image.bmp")
    lines = []
    pack = bytearray()
    jobs = [(name, make, w) for name, make in VARIANTS.items() for w in WIDTHS]
    jobs += [(name, make, w) for name, make in FULL_TABLE_VARIANTS.items() for w in FEW_WIDTHS]
    try:
        for name, make, width in jobs:
            rng = random.Random(f"{name}/{width}")
            data = make(rng, width, height_for(width))
            file_name = f"{name}-w{width}.bmp"
            with open(scratch, "wb") as f:
                f.write(data)
            if unpack:
                with open(os.path.join(unpack, file_name), "wb") as f:
                    f.write(data)
            w, h, rgb = imagemagick_rgb(scratch)
            lines.append(f"generated {file_name} {len(pack)} {len(data)} {w} {h} {fnv1a64(rgb):016x}")
            pack += data
        good = os.path.join(HERE, "bmpsuite", "good")
        for file_name in sorted(os.listdir(good)):
            w, h, rgb = imagemagick_rgb(os.path.join(good, file_name))
            lines.append(f"bmpsuite good/{file_name} {w} {h} {fnv1a64(rgb):016x}")
    finally:
        if os.path.exists(scratch):
            os.remove(scratch)
        os.rmdir(os.path.dirname(scratch))
    with open(os.path.join(HERE, "generated.pack"), "wb") as f:
        f.write(pack)
    with open(os.path.join(HERE, "references.txt"), "w") as f:
        f.write("# made by make_references.py with " +
                subprocess.run([CONVERT, "-version"], capture_output=True, text=True).stdout.splitlines()[0] + "\n")
        f.write("\n".join(lines) + "\n")
    print(f"{len(jobs)} generated images, {len(pack)} bytes")


if __name__ == "__main__":
    main()
