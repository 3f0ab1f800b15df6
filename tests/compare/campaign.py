#!/usr/bin/python3
"""A random campaign of manufactured problems: each has a known exact
solution, is posed with a random mix of options (tolerances, orders,
meshes, ends, --at points, --derivative; scalar, nonlinear and system
forms), and is run with the given bvp. Every run that ends with status 0
under a tolerance is checked against the exact solution: at the nodes
(bvp's own --exact line) and at the --at points (evaluated here). A run
whose true error exceeds what its tolerance promises is a false success.

    campaign.py BVP [--runs N] [--seed S] [--jobs J] [--timeout T] [-v]

Prints the runs, the statuses, the slowest and the largest in memory, and
every false success with its command line; exits 1 if there was one.
"""
import argparse
import concurrent.futures
import math
import random
import re
import shlex
import subprocess
import sys
import tempfile
import time


def families(rng):
    """An exact solution as (text, y, y', y'') with texts of bvp's formulas."""
    kind = rng.choice(["sin", "exp", "poly", "tanh", "mix"])
    if kind == "sin":
        k = rng.choice([1, 2, 3.5, 7, 15])
        p = round(rng.uniform(0, 3), 3)
        return (f"sin({k}*x+{p})", lambda x: math.sin(k * x + p), f"{k}*cos({k}*x+{p})",
                f"-{k * k}*sin({k}*x+{p})")
    if kind == "exp":
        s = rng.choice([-3, -1, 0.5, 2])
        return (f"exp({s}*x)", lambda x: math.exp(s * x), f"{s}*exp({s}*x)", f"{s * s}*exp({s}*x)")
    if kind == "poly":
        c = [round(rng.uniform(-2, 2), 2) for _ in range(4)]
        return (f"{c[0]}+{c[1]}*x+{c[2]}*x^2+{c[3]}*x^3",
                lambda x: c[0] + c[1] * x + c[2] * x * x + c[3] * x ** 3, f"{c[1]}+{2 * c[2]}*x+{3 * c[3]}*x^2",
                f"{2 * c[2]}+{6 * c[3]}*x")
    if kind == "tanh":
        w = rng.choice([5, 20, 60])
        m = round(rng.uniform(0.2, 0.8), 3)
        t = f"tanh({w}*(x-{m}))"
        return (t, lambda x: math.tanh(w * (x - m)), f"{w}*(1-{t}^2)", f"-{2 * w * w}*{t}*(1-{t}^2)")
    return ("x*exp(-x)+cos(2*x)", lambda x: x * math.exp(-x) + math.cos(2 * x), "(1-x)*exp(-x)-2*sin(2*x)",
            "(x-2)*exp(-x)-4*cos(2*x)")


def slope(text_dy, x):
    """y' at x from its text, through Python (the texts use ^ for powers)."""
    return eval(text_dy.replace("^", "**"), {"x": x, "sin": math.sin, "cos": math.cos, "exp": math.exp,
                                              "tanh": math.tanh})


def problem(rng):
    """A command line (list), the exact y, the interval, and what to check."""
    text, y, dy, d2y = families(rng)
    lb, rb = rng.choice([(0, 1), (-1, 1), (0, 2.5), (1, 3)])
    form = rng.choice(["linear", "linear", "nonlinear", "system"])
    args = []
    if form == "linear":
        a0 = rng.choice([1, 2, 0.5])
        b = rng.choice(["0", "1", "-2", "x"])
        c = rng.choice(["0", "-1", "-4", "-(1+x^2)"])
        args = ["-a", str(a0), "-b", b, "-c", c,
                "-d", f"{a0}*({d2y})+({b})*({dy})+({c})*({text})"]
    elif form == "nonlinear":
        args = ["-f", f"{d2y}+exp(y)-exp({text})+dy-({dy})"]
    else:
        args = ["--eq", f"u'' = {d2y} + (u - ({text}))"]
    ends = []
    for side, at in (("l", lb), ("r", rb)):
        kind = rng.choice(["value", "value", "value", "slope", "robin"])
        if form == "system":
            kind = "value" if kind != "slope" else "slope"
            cond = f"u = {y(at)!r}" if kind == "value" else f"u' = {slope(dy, at)!r}"
            ends += ["--left" if side == "l" else "--right", cond]
            continue
        if kind == "value":
            ends += [f"--{side}value", repr(y(at))]
        elif kind == "slope":
            ends += [f"--{side}slope", repr(slope(dy, at))]
        else:
            # p y + q y' with q <= 0 at lb and q >= 0 at rb: the sign that
            # keeps a monotone problem's solution unique (the other sign can
            # give a nonlinear one a second solution, which is no fault).
            p, q = 1.0, rng.choice([0.5, 1.0]) * (-1 if side == "l" else 1)
            ends += [f"--{side}robin", f"{p},{q},{p * y(at) + q * slope(dy, at)!r}"]
    # Two slope ends leave y's constant open where c = 0: a value at lb instead.
    if ends.count("--lslope") and ends.count("--rslope") or (form == "system" and ends[1].startswith("u'") and
                                                               ends[3].startswith("u'")):
        if form == "system":
            ends[1] = f"u = {y(lb)!r}"
        else:
            ends[0:2] = ["--lvalue", repr(y(lb))]
    if rng.random() < 0.3:
        ends = anywhere(rng, form, ends, text, y, lb, rb)
        # A nonlinear equation with its ends linked may have a second
        # solution, which is no fault: Newton starts at the one checked.
        if form == "nonlinear":
            ends += ["--guess", text]
    args += ["--lb", str(lb), "--rb", str(rb)] + ends
    tol = rng.choice([1e-4, 1e-6, 1e-8, 1e-10])
    which = rng.choice(["--tol", "--tol", "--rtol"])
    args += [which, f"{tol:g}"]
    order = rng.choice([None, None, 2, 4, 6, 8])
    if order and not (order == 2 and tol < 1e-8):
        args += ["--order", str(order)]
    mesh = rng.choice([None, None, "uniform", "adaptive"])
    if mesh:
        args += ["--mesh", mesh]
    at = []
    if rng.random() < 0.4:
        at = sorted(round(rng.uniform(lb, rb), 4) for _ in range(rng.randint(1, 4)))
        args += ["--at", ",".join(repr(v) for v in at), "--digits", "15", "--format", "table"]
    if form != "system" and rng.random() < 0.2:
        args += ["--derivative"]
    args += ["--exact", f"u = {text}" if form == "system" else text]
    # --rtol is against the largest value of all that is printed and
    # estimated: a system's components include u'.
    xs = [lb + (rb - lb) * k / 200 for k in range(201)]
    scale = max(abs(y(x)) for x in xs)
    if form == "system":
        scale = max(scale, max(abs(slope(dy, x)) for x in xs))
    bound = tol * (scale if which == "--rtol" else 1)
    return args, y, at, bound, form


def anywhere(rng, form, ends, text, y, lb, rb):
    """The ends' conditions with one of them a condition anywhere instead (a
    value inside, the ends linked, an integral), and maybe a break whose
    one-sided condition keeps the smooth solution: the same exact solution,
    posed through the pieces."""
    name = "u" if form == "system" else "y"
    x = round(rng.uniform(lb, rb) * 0.6 + 0.2 * (lb + rb), 3)
    kind = rng.choice(["inside", "linked", "integral"])
    if kind == "inside":
        cond = f"{name}({x!r}) = {y(x)!r}"
    elif kind == "linked":
        cond = f"{name}(lb) - 2*{name}(rb) = {y(lb) - 2 * y(rb)!r}"
    else:
        # Simpson's rule on 4000 intervals: exact to far below any tolerance here.
        n, h = 4000, (rb - lb) / 4000
        total = y(lb) + y(rb) + sum((4 if k % 2 else 2) * y(lb + k * h) for k in range(1, n))
        cond = f"int({name}) = {total * h / 3!r}"
    # The value at lb (or the condition there) gives way to it.
    out = ends[2:] + ["--cond", cond]
    if rng.random() < 0.5:
        b = round(rng.uniform(lb, rb) * 0.5 + 0.25 * (lb + rb), 3)
        if b != x:
            out += ["--break", repr(b), "--cond", f"{name}'({b!r}-) = {name}'({b!r}+)"]
    return out


def run(bvp, args, timeout):
    with tempfile.NamedTemporaryFile() as t:
        cmd = ["/usr/bin/time", "-f", "%e %M", "-o", t.name, bvp] + args
        start = time.time()
        try:
            p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, "", "", timeout, 0
        took = time.time() - start
        mem = 0
        try:
            fields = open(t.name).read().split()
            mem = int(fields[-1])
        except (ValueError, IndexError):
            pass
        return p.returncode, p.stdout, p.stderr, took, mem


def check(case, outcome):
    """Why a status-0 run is a false success, or None."""
    args, y, at, bound, form = case
    status, out, err, _, _ = outcome
    if status != 0:
        return None
    m = re.search(r"true error at most ([0-9.e+-]+|nan|inf)", err)
    if m and not at:
        e = float(m.group(1))
        if not e <= bound * 1.0000001:
            return f"true error {e:.3e} at the nodes, tolerance {bound:.3e}"
    if at:
        lines = [l for l in out.splitlines() if l and not l.startswith("#")]
        for line in lines:
            fields = line.replace(",", " ").split()
            try:
                x, v = float(fields[0]), float(fields[1])
            except (ValueError, IndexError):
                return f"unreadable --at line {line!r}"
            e = abs(v - y(x))
            if not e <= bound * 1.0000001:
                return f"true error {e:.3e} at x = {x}, tolerance {bound:.3e}"
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bvp")
    ap.add_argument("--runs", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("-v", "--verbose", action="store_true")
    o = ap.parse_args()
    rng = random.Random(o.seed)
    cases = [problem(rng) for _ in range(o.runs)]
    with concurrent.futures.ThreadPoolExecutor(o.jobs) as pool:
        outcomes = list(pool.map(lambda c: run(o.bvp, c[0], o.timeout), cases))
    statuses = {}
    false = []
    for case, outcome in zip(cases, outcomes):
        statuses[outcome[0]] = statuses.get(outcome[0], 0) + 1
        why = check(case, outcome)
        if why:
            false.append((why, case))
        if o.verbose:
            print(outcome[0], f"{outcome[3]:.2f} s", shlex.join(["bvp"] + case[0]))
    ok = statuses.get(0, 0)
    print(f"{len(cases)} runs; statuses: " +
          ", ".join(f"{'timeout' if s is None else s}: {n}" for s, n in sorted(statuses.items(), key=str)))
    slow = max(zip(outcomes, cases), key=lambda t: t[0][3])
    big = max(zip(outcomes, cases), key=lambda t: t[0][4])
    print(f"slowest {slow[0][3]:.2f} s: {shlex.join(['bvp'] + slow[1][0])}")
    print(f"largest {big[0][4] / 1024:.0f} MB: {shlex.join(['bvp'] + big[1][0])}")
    systems = [(out, case) for out, case in zip(outcomes, cases) if case[4] == "system"]
    if systems:
        big = max(systems, key=lambda t: t[0][4])
        slow = max(systems, key=lambda t: t[0][3])
        print(f"systems ({len(systems)}): slowest {slow[0][3]:.2f} s, largest {big[0][4] / 1024:.0f} MB: "
              f"{shlex.join(['bvp'] + big[1][0])}")
    print(f"{ok} status-0 runs checked against their exact solutions, {len(false)} false")
    for why, case in false:
        print(f"FALSE: {why}\n  {shlex.join(['bvp'] + case[0])}")
    return 1 if false else 0


if __name__ == "__main__":
    sys.exit(main())
