#!/usr/bin/env python3
"""Whole-process start-up of bvp against /bin/true: the median wall time of
many runs from a script, as a user's script pays it (Google Benchmark sees
only what runs inside a process).

    bench/startup.py [BVP] [RUNS]
"""
import statistics
import subprocess
import sys
import time

bvp = sys.argv[1] if len(sys.argv) > 1 else "build/bvp"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1000


def median_ms(cmd):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1e3


true = median_ms(["/bin/true"])
for label, cmd in [("bvp --version", [bvp, "--version"]), ("bvp (the built-in problem)", [bvp])]:
    t = median_ms(cmd)
    print(f"{label:28s} {t:.3f} ms   /bin/true {true:.3f} ms   ratio {t / true:.2f}")
