#!/usr/bin/env python3
"""Renders bvp's SVG with rsvg-convert and checks the picture: not blank,
and the solution's curve where its values put it (the built-in solution's
least value is at x = 2.8). PNG is decoded with the standard library."""
import re
import struct
import subprocess
import sys
import tempfile
import zlib

bvp, rsvg = sys.argv[1], sys.argv[2]


def png_pixels(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks = 8, {}
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert depth == 8 and color in (2, 6), (depth, color)
    channels = 4 if color == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


with tempfile.TemporaryDirectory() as tmp:
    svg, png = f"{tmp}/p.svg", f"{tmp}/p.png"
    r = subprocess.run([bvp, "--plot", svg], capture_output=True, check=False)
    assert r.returncode == 0, r.stderr
    subprocess.run([rsvg, svg, "-o", png], check=True)
    text = open(svg).read()
    g = re.search(r'<g id="solution" data-x0="([^"]+)" data-x1="([^"]+)" data-px0="([^"]+)" data-px1="([^"]+)" '
                  r'data-y0="([^"]+)" data-y1="([^"]+)" data-py0="([^"]+)" data-py1="([^"]+)"', text)
    x0, x1, px0, px1, y0, y1, py0, py1 = map(float, g.groups())
    width, height, rows = png_pixels(png)

    colours = {c for row in rows for c in row}
    assert len(colours) > 10, "the picture is blank"

    # The curve's colour, #1f5fbf, give or take antialiasing.
    def curve(c):
        return abs(c[0] - 0x1f) < 40 and abs(c[1] - 0x5f) < 40 and abs(c[2] - 0xbf) < 40

    points = [(x, y) for y in range(int(py1), int(py0) + 1) for x in range(int(px0) + 6, int(px1) - 6)
              if curve(rows[y][x])]
    assert len(points) > 200, f"only {len(points)} pixels of the curve"
    lowest = max(points, key=lambda p: p[1])
    x_at = x0 + (lowest[0] - px0) / (px1 - px0) * (x1 - x0)
    y_at = y0 + (py0 - lowest[1]) / (py0 - py1) * (y1 - y0)
    assert abs(x_at - 2.8) < 0.1, f"the least value is drawn at x = {x_at}"
    assert abs(y_at - 3.470) < 0.05, f"and at y = {y_at}"
    # Every column of the panel between the ends has the curve in it.
    columns = {x for x, _ in points}
    assert len(columns) > 0.95 * (px1 - px0 - 12), len(columns)
print(f"plot renders: least value drawn at x = {x_at:.3f}, y = {y_at:.3f}")
