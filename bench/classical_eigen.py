#!/usr/bin/python3
"""The classical eigenproblems on infinite intervals and with singular
ends, in their natural forms, and the Coffey-Evans clusters: whole runs of
the binary, the median wall time of each, and each value's true error
against its known value, relative.

    /usr/bin/python3 bench/classical_eigen.py BUILD/bvp [--runs R]

Every run takes --tol 1e-10 alone (the hydrogen states, of size 1/400,
--rtol 1e-10). The Coffey-Evans references are computed here with --tol
1e-12; at beta = 20 the published set (0, 77.91619567714, 151.4627783465,
151.4632236577, 151.4636689884, 220.1542298353) is compared too.
"""
import argparse
import math
import statistics
import subprocess
import time

BESSEL = {
    0: [5.78318596294678, 30.4712623436621, 74.8870067906952, 139.04028442646, 222.932303617634,
        326.563352932328, 449.933528518036, 593.042869655955, 755.891394783933, 938.479113475694],
    1: [14.6819706421239, 49.2184563216946, 103.499453895137, 177.520766813805, 271.281654272873,
        384.781905102709, 518.021441011703, 671.00022762286, 843.71824793686, 1036.17549277099],
    2: [26.3746164271634, 70.8499989190959, 135.02070886597, 218.920189145663, 322.555116292545,
        445.927564537333, 589.038351713453, 751.887853810113, 934.4762634887, 1136.8036878158],
}


def coffey_evans(beta):
    return ["-Q", f"{beta * beta}*sin(2*x)^2-{2 * beta}*cos(2*x)", "--lb", "-pi/2", "--rb", "pi/2"]


PROBLEMS = [
    ("harmonic oscillator, (-inf, inf)", ["--eig", "20", "-Q", "x^2", "--lb", "-inf", "--rb", "inf", "--tol", "1e-10"],
     [2 * k + 1 for k in range(20)]),
    ("Legendre, [-1, 1]", ["--eig", "10", "-P", "1-x^2", "--lb", "-1", "--rb", "1", "--tol", "1e-10"],
     [k * (k + 1) for k in range(10)]),
    ("associated Legendre m = 1", ["--eig", "10", "-P", "1-x^2", "-Q", "1/(1-x^2)", "--lb", "-1", "--rb", "1",
                                   "--tol", "1e-10"], [(k + 1) * (k + 2) for k in range(10)]),
    ("Bessel nu = 0, [0, 1]", ["--eig", "10", "-P", "x", "-W", "x", "--lb", "0", "--rb", "1", "--tol", "1e-10"],
     BESSEL[0]),
    ("Bessel nu = 1", ["--eig", "10", "-P", "x", "-Q", "1/x", "-W", "x", "--lb", "0", "--rb", "1", "--tol", "1e-10"],
     BESSEL[1]),
    ("Bessel nu = 2", ["--eig", "10", "-P", "x", "-Q", "4/x", "-W", "x", "--lb", "0", "--rb", "1", "--tol", "1e-10"],
     BESSEL[2]),
    ("Laguerre, (0, inf)", ["--eig", "10", "-P", "x*exp(-x)", "-W", "exp(-x)", "--lb", "0", "--rb", "inf",
                            "--tol", "1e-10"], list(range(10))),
    ("hydrogen l = 0, (0, inf)", ["--eig", "10", "-Q", "-1/x", "--lb", "0", "--rb", "inf", "--rtol", "1e-10"],
     [-0.25 / (k + 1) ** 2 for k in range(10)]),
    ("hydrogen l = 1", ["--eig", "10", "-Q", "2/x^2-1/x", "--lb", "0", "--rb", "inf", "--rtol", "1e-10"],
     [-0.25 / (k + 2) ** 2 for k in range(10)]),
    ("Coffey-Evans beta = 20", ["--eig", "7"] + coffey_evans(20) + ["--tol", "1e-10"], None),
    ("Coffey-Evans beta = 30", ["--eig", "7"] + coffey_evans(30) + ["--tol", "1e-10"], None),
    # Its lambda0 = 0 has no relative tolerance: index 1 on, relative.
    ("Coffey-Evans beta = 50", ["--eig", "1:6"] + coffey_evans(50) + ["--rtol", "1e-10"], None),
]


def run(binary, args):
    start = time.perf_counter()
    p = subprocess.run([binary] + args + ["--digits", "16"], capture_output=True, text=True)
    return time.perf_counter() - start, p


def values(out):
    rows = [line.split() for line in out.splitlines() if line.strip()]
    return [float(r[1]) for r in rows], [float(r[2]) for r in rows]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    print("| problem | values | worst true error (relative; absolute at lambda = 0) | worst error/estimate | status | ms |")
    print("|---|---|---|---|---|---|")
    for name, args, exact in PROBLEMS:
        times, p = [], None
        for _ in range(a.runs):
            t, p = run(a.binary, args)
            times.append(t)
        got, est = values(p.stdout)
        if exact is None:
            # References at a finer tolerance.
            ref = [a for a in args if a not in ("--tol", "--rtol", "1e-10")]
            _, q = run(a.binary, ref + ["--tol", "1e-12"])
            exact, _ = values(q.stdout)
        if name.endswith("beta = 20"):
            published = [0, 77.91619567714, 151.4627783465, 151.4632236577, 151.4636689884, 220.1542298353]
            print(f"<!-- beta = 20 against the published set: {max(abs(g - e) for g, e in zip(got, published)):.1e} -->")
        # Relative, but absolute for a lambda that is 0 (Coffey-Evans's and
        # Laguerre's lambda0, whose references are 0 to rounding).
        rel = [abs(g - e) / abs(e) if abs(e) > 1e-9 else abs(g - e) for g, e in zip(got, exact)]
        ratio = max(abs(g - e) / s for g, e, s in zip(got, exact, est))
        print(f"| {name} | {len(got)} | {max(rel):.1e} | {ratio:.2f} | {p.returncode} | "
              f"{1000 * statistics.median(times):.0f} |")


if __name__ == "__main__":
    main()
