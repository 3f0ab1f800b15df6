#!/usr/bin/python3
"""Conditions anywhere against the same problems split by hand into a
system of their pieces, whole runs of the binary side by side: each pair
run in turns, the median wall time of each, and their ratio.

    /usr/bin/python3 bench/conditions_split.py BUILD/bvp [--points N] [--runs R]

The split forms are what a user writes without --cond and --break: each
piece of [lb, rb] stretched onto [0, 1] (every other one turned round, so
that the pieces meet at one end), an integral as one more unknown, linked
ends through an unknown constant, an unknown end as a scale of x.
"""
import argparse
import statistics
import subprocess
import time

ours_and_split = [
    ("two layers, -(k u')' = 1",
     ["--eq", "u'' = -1/(1+step(x-0.5))", "--lb", "0", "--rb", "1", "--left", "u = 0", "--right", "u = 0",
      "--break", "0.5", "--cond", "u'(0.5-) = 2*u'(0.5+)"],
     ["--eq", "a'' = -0.25", "--eq", "b'' = -0.125", "--lb", "0", "--rb", "1", "--left", "a = 0", "--left",
      "b = 0", "--right", "a = b", "--right", "a' + 2*b' = 0"]),
    ("u''' = -cos x, a value inside",
     ["--eq", "u''' = -cos(x)", "--lb", "0", "--rb", "1", "--left", "u = 0", "--right", "u = sin(1)", "--cond",
      "u(0.5) = sin(0.5)"],
     ["--eq", "a''' = -cos(0.5*x)/8", "--eq", "b''' = cos(1-0.5*x)/8", "--lb", "0", "--rb", "1", "--left", "a = 0",
      "--left", "b = sin(1)", "--right", "a = sin(0.5)", "--right", "b = sin(0.5)", "--right", "a' + b' = 0",
      "--right", "a'' - b'' = 0"]),
    ("u'' = -l u, int u^2 = 1",
     ["--eq", "u'' = -l*u", "--unknown", "l=9", "--lb", "0", "--rb", "1", "--left", "u = 0", "--right", "u = 0",
      "--cond", "int(u^2) = 1", "--guess", "u = 1.4*sin(pi*x)"],
     ["--eq", "u'' = -l*u", "--eq", "w' = u^2", "--unknown", "l=9", "--lb", "0", "--rb", "1", "--left", "u = 0",
      "--left", "w = 0", "--right", "u = 0", "--right", "w = 1", "--guess", "u = 1.4*sin(pi*x)"]),
    ("van der Pol's period, mu = 1",
     ["--eq", "u'' = (1-u^2)*u' - u", "--lb", "0", "--rb", "period", "--unknown", "period=6.6", "--cond",
      "u(lb) = u(rb)", "--cond", "u'(lb) = u'(rb)", "--left", "u' = 0", "--guess", "u = 2*cos(2*pi*x/6.6)"],
     ["--eq", "u'' = p*(1-u^2)*u' - p^2*u", "--unknown", "p=6.6", "--unknown", "a=2", "--lb", "0", "--rb", "1",
      "--left", "u = a", "--left", "u' = 0", "--right", "u = a", "--right", "u' = 0", "--guess",
      "u = 2*cos(2*pi*x)"]),
    ("y'' = 1 - y, y(0) = y(pi/2) + 1",
     ["-f", "-y + 1", "--lb", "0", "--rb", "pi/2", "--lslope", "0", "--cond", "y(lb) = y(rb) + 1"],
     ["--eq", "y'' = -y + 1", "--unknown", "c=0", "--lb", "0", "--rb", "pi/2", "--left", "y' = 0", "--left",
      "y = c", "--right", "y = c - 1"]),
    ("free boundary, u(T) = 0, u'(T) = -1",
     ["--eq", "u'' = -1", "--lb", "0", "--rb", "len", "--unknown", "len=1.5", "--left", "u = 0", "--right", "u = 0",
      "--right", "u' = -1"],
     ["--eq", "u'' = -len^2", "--unknown", "len=1.5", "--lb", "0", "--rb", "1", "--left", "u = 0", "--right",
      "u = 0", "--right", "u' = -len"]),
]


def wall(bvp, args):
    start = time.perf_counter()
    p = subprocess.run([bvp] + args + ["--output", "/dev/null"], capture_output=True, text=True)
    took = time.perf_counter() - start
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(args)}: exit {p.returncode}: {p.stderr}")
    return took


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bvp")
    ap.add_argument("--points", type=int, default=99999, help="interior points of the grid in s (default 99999)")
    ap.add_argument("--order", default="4")
    ap.add_argument("--runs", type=int, default=5)
    o = ap.parse_args()
    settings = ["--points", str(o.points), "--order", o.order]
    print(f"--points {o.points} --order {o.order}; medians of {o.runs} runs each, taken in turns")
    print(f"{'problem':40} {'ours s':>8} {'split s':>8} {'ratio':>6}")
    for name, ours, split in ours_and_split:
        a, b = [], []
        for _ in range(o.runs):
            a.append(wall(o.bvp, ours + settings))
            b.append(wall(o.bvp, split + settings))
        ta, tb = statistics.median(a), statistics.median(b)
        print(f"{name:40} {ta:8.3f} {tb:8.3f} {ta / tb:6.2f}")


if __name__ == "__main__":
    main()
