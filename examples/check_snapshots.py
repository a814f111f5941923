#!/usr/bin/env python3
"""Checks the demo host's snapshots against the test pattern it drew.

    check_snapshots.py [--tolerance N] SNAPSHOT_DIR REFERENCE_DIR

For each stream (capture, preview, recv) SNAPSHOT_DIR holds NAME.png, one
delivered frame decoded to RGB and written by the platform's imaging component
(demo_host --snapshot), and REFERENCE_DIR holds NAME.ppm, the same frame as the
source's pattern generator drew it (demo_host --dump-reference).

Each PNG is decoded here (zlib and the five PNG row filters) and must have the
reference's size and differ from it by at most N (default 6) in every colour
channel of every pixel: the rounding of the YUV conversions, nothing more.
Both pictures must also show the pattern the right way up and unmirrored: the
grey bar at the left and the blue bar at the right of the bars' band, the ramp
dark at the left and white at the right below it.

Exit code 0 when every stream passes, 1 when one does not, 2 for bad arguments.
"""

import os
import struct
import sys
import zlib

STREAMS = ("capture", "preview", "recv")
LANDMARK_TOLERANCE = 12


class Picture:
    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb  # bytes r, g, b; top row first

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, header, idat = 8, None, []
    while pos < len(data):
        if pos + 12 > len(data):
            raise ValueError("truncated chunk at byte %d" % pos)
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise ValueError("bad CRC in chunk %r" % kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None or not idat:
        raise ValueError("no IHDR or no IDAT")
    width, height, depth, colour, compression, filtering, interlace = header
    if (depth, colour, compression, filtering, interlace) != (8, 2, 0, 0, 0):
        raise ValueError("not an 8-bit RGB picture without interlace (IHDR %r)" % (header,))
    raw = zlib.decompress(b"".join(idat))
    stride = width * 3
    if len(raw) != height * (stride + 1):
        raise ValueError("%d bytes of pixel data, expected %d" % (len(raw), height * (stride + 1)))
    out = bytearray(height * stride)
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            elif kind == 4:
                e = a + b - c
                pa, pb, pc = abs(e - a), abs(e - b), abs(e - c)
                p = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                raise ValueError("unknown filter %d in row %d" % (kind, y))
            line[i] = (line[i] + p) & 0xFF
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return Picture(width, height, bytes(out))


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1  # the single white space before the pixels
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not a binary 8-bit PPM")
    width, height = int(fields[1]), int(fields[2])
    rgb = data[pos:pos + width * height * 3]
    if len(rgb) != width * height * 3:
        raise ValueError("truncated PPM")
    return Picture(width, height, rgb)


def landmarks(pic):
    """The failures of the orientation landmarks of the test pattern."""
    w, h = pic.width, pic.height
    bars_y = h // 3
    ramp_y = (2 * h // 3 + 3 * h // 4) // 2
    expected = [
        ("grey bar at the left", w // 14, bars_y, (191, 191, 191)),
        ("blue bar at the right", w - 1 - w // 14, bars_y, (0, 0, 191)),
        ("ramp black at the left", w // 32, ramp_y, (0, 0, 0)),
        ("ramp white at the right", w - 1 - w // 32, ramp_y, (255, 255, 255)),
    ]
    failures = []
    for what, x, y, want in expected:
        got = pic.pixel(x, y)
        if max(abs(g - e) for g, e in zip(got, want)) > LANDMARK_TOLERANCE:
            failures.append("%s: pixel %d,%d is %r, expected about %r" % (what, x, y, got, want))
    return failures


def compare(got, want):
    worst, worst_at, total = 0, (0, 0), 0
    for i, (g, e) in enumerate(zip(got.rgb, want.rgb)):
        d = abs(g - e)
        total += d
        if d > worst:
            worst, worst_at = d, ((i // 3) % want.width, (i // 3) // want.width)
    return worst, worst_at, total / max(1, len(want.rgb))


def check(name, snapshots, references, tolerance):
    png = os.path.join(snapshots, name + ".png")
    ppm = os.path.join(references, name + ".ppm")
    try:
        got = read_png(png)
        want = read_ppm(ppm)
    except (OSError, ValueError) as e:
        print("FAIL %s: %s" % (name, e))
        return False
    ok = True
    for label, pic in (("reference", want), ("snapshot", got)):
        for failure in landmarks(pic):
            print("FAIL %s %s: %s" % (name, label, failure))
            ok = False
    if (got.width, got.height) != (want.width, want.height):
        print("FAIL %s: snapshot %dx%d, reference %dx%d" % (name, got.width, got.height, want.width, want.height))
        return False
    worst, at, mean = compare(got, want)
    verdict = "ok" if worst <= tolerance else "FAIL"
    print("%s %s.png %dx%d: largest difference %d at %d,%d (tolerance %d), mean %.2f"
          % (verdict, name, got.width, got.height, worst, at[0], at[1], tolerance, mean))
    return ok and worst <= tolerance


def main(argv):
    args, tolerance = argv[1:], 6
    if len(args) >= 2 and args[0] == "--tolerance":
        tolerance = int(args[1])
        args = args[2:]
    if len(args) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    results = [check(name, args[0], args[1], tolerance) for name in STREAMS]
    print("%d of %d snapshots match the test pattern" % (sum(results), len(results)))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
