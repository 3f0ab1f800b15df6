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


def render(tmp, name, *args):
    svg, png = f"{tmp}/{name}.svg", f"{tmp}/{name}.png"
    r = subprocess.run([bvp, "--plot", svg, *args], capture_output=True, check=False)
    assert r.returncode == 0, r.stderr
    subprocess.run([rsvg, svg, "-o", png], check=True)
    text = open(svg).read()
    # The panels' frames: x, y, width, height.
    frames = [tuple(map(float, m)) for m in re.findall(
        r'<rect x="([^"]+)" y="([^"]+)" width="([^"]+)" height="([^"]+)" fill="none" stroke="#444"/>', text)]
    return text, frames, png_pixels(png)[2]


def dark_grey(c):
    # Text: black and greys; the curves, the grid (#ddd) and their blends are not.
    return max(c) < 120 and max(c) - min(c) < 20


def blue(c):
    return abs(c[0] - 0x1f) < 40 and abs(c[1] - 0x5f) < 40 and abs(c[2] - 0xbf) < 40


def red(c):
    return c[0] > 170 and c[1] < 110 and c[2] < 110


exact_builtin = "(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24"
layer = ["-a", "0.0001", "-b", "1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1"]
with tempfile.TemporaryDirectory() as tmp:
    # No legend, label or note on the data: nothing dark inside a panel,
    # away from its frame (and from the mesh's ticks along the lower edge).
    for name, args, entries in [("builtin", ["--estimate", "--exact", exact_builtin, "--points", "39"], 4),
                                ("mesh", [*layer, "--mesh", "adaptive", "--estimate"], 3),
                                ("slope", ["--lslope", "-3", "--rrobin", "2, 1, 3", "--estimate", "--points", "9"], 2)]:
        text, frames, rows = render(tmp, name, *args)
        assert len(frames) == 2, frames
        for x, y, w, h in frames:
            inside = [(i, j) for j in range(int(y) + 3, int(y + h) - 9) for i in range(int(x) + 3, int(x + w) - 3)
                      if dark_grey(rows[j][i])]
            assert not inside, f"{name}: text inside the panel at {inside[:5]}"
        # One legend entry a line, each with its own sample line.
        legend = re.findall(r'<line [^>]*/>\n<text [^>]*fill="#333">([^<]*)</text>', text)
        assert len(legend) == entries, (name, legend)

    # The exact curve is dashed on top of the solution: both show.
    text, frames, rows = render(tmp, "exact", "--exact", exact_builtin, "--points", "39")
    x, y, w, h = frames[0]
    panel = [rows[j][i] for j in range(int(y), int(y + h)) for i in range(int(x) + 5, int(x + w) - 5)]
    reds, blues = sum(map(red, panel)), sum(map(blue, panel))
    assert reds > 300 and blues > 300, (reds, blues)

    # The error axis spans the data's decades: the estimate's and the true
    # error's rounding-level values at the value ends (1e-16) do not
    # stretch it, and what lies below it is said to be on its lower edge.
    text, frames, rows = render(tmp, "errors", "--estimate", "--exact", exact_builtin, "--points", "39")
    decades = [int(e) for e in re.findall(r'>1e(-?\d+)</text>', text.split('<g id="error">')[1].split('</g>')[0])]
    assert max(decades) - min(decades) <= 4, decades
    assert "drawn on the lower edge" in text

    # An adaptive mesh's nodes as ticks along the lower edge of the
    # solution panel: crowded in the layer at 0, sparse elsewhere; none on
    # a uniform grid.
    def tick_columns(rows, frame):
        x, y, w, h = frame
        band = range(int(y + h) - 6, int(y + h) - 2)
        # Grey, antialiased where a tick falls between pixels; the grid's
        # #ddd is lighter.
        grey = lambda c: max(c) < 200 and max(c) - min(c) < 20
        return [i for i in range(int(x) + 2, int(x + w) - 2) if any(grey(rows[j][i]) for j in band)]
    _, frames, rows = render(tmp, "ticks", *layer, "--mesh", "adaptive")
    columns = tick_columns(rows, frames[0])
    assert len(columns) > 15, columns
    _, frames, rows = render(tmp, "logticks", *layer, "--mesh", "adaptive", "--plot-x", "log")
    columns = tick_columns(rows, frames[0])
    x, _, w, _ = frames[0]
    # On the log axis the layer's nodes spread over the left half.
    assert len([c for c in columns if c < x + w / 2]) > 100, len(columns)
    _, frames, rows = render(tmp, "uniform", "--points", "39")
    assert not tick_columns(rows, frames[0])

    # --plot-x log opens a layer up: the rise from y = 0.2 to 0.8 takes a
    # pixel column or two on the linear axis, dozens on the log one.
    def rise_columns(text, rows):
        g = re.search(r'data-px0="([^"]+)" data-px1="([^"]+)" data-y0="([^"]+)" data-y1="([^"]+)" '
                      r'data-py0="([^"]+)" data-py1="([^"]+)"', text)
        px0, px1, y0, y1, py0, py1 = map(float, g.groups())
        row = lambda v: int(py0 - (v - y0) / (y1 - y0) * (py0 - py1))
        return {i for j in range(row(0.8), row(0.2)) for i in range(int(px0) + 1, int(px1) - 1) if blue(rows[j][i])}
    text, _, rows = render(tmp, "linear", *layer, "--points", "20000")
    assert len(rise_columns(text, rows)) <= 3, sorted(rise_columns(text, rows))
    text, _, rows = render(tmp, "log", *layer, "--points", "20000", "--plot-x", "LOG")
    assert 'data-xscale="log"' in text
    assert len(rise_columns(text, rows)) > 50, len(rise_columns(text, rows))
print("plot renders: legends off the data, exact on top, error axis clipped, mesh ticks, log x")
