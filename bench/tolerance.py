#!/usr/bin/python3
"""Time to a tolerance: --tol T alone against the best of --order 2/4/6/8 x
--mesh uniform/adaptive, whole runs of the binary (the least of several
wall-clock times, taken in turns, process start included), with the true error of each.

    bench/tolerance.py [BVP] [--reps N] [--timeout S] [--problems a,b] [--tols 1e-4,1e-8] [--systems]

A method counts as best only where it exits 0 and its true error is at most T
(for Troesch's problems, which have no closed form, against order 8 at 1e-12
at nine points). The last column is the no-flag time over the best one."""
import argparse
import json
import math
import subprocess
import time

E = "(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24"
_theta = 1.0
for _ in range(200):
    _theta = math.sqrt(2.0) * math.cosh(_theta / 4)
EPS = 0.0011
AT = ",".join(str(k / 10) for k in range(1, 10))


def layer(eps):
    return ["-a", repr(eps), "-b", "1", "-d", "1", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0",
            "--exact", "x-(1-exp(-x/%r))/(1-exp(-1/%r))" % (eps, eps)]


PROBLEMS = {
    "sin x": ["-d", "-sin(x)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", repr(math.sin(1)),
              "--exact", "sin(x)"],
    "built-in": ["--exact", E],
    "exp+cubic": ["-b", "x", "-c", "-2", "-d", "(x-1)*exp(x)+x^3+6*x", "--lb", "0", "--rb", "2", "--lvalue", "1",
                  "--rvalue", repr(math.exp(2) + 8), "--exact", "exp(x)+x^3"],
    "fin (slope)": ["-c", "-4", "-d", "-80", "--lb", "0", "--rb", "1", "--lvalue", "100", "--rslope", "0",
                    "--exact", "20+80*cosh(2*(1-x))/cosh(2)"],
    "Bratu": ["-f", "-exp(y)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0",
              "--exact", "-2*ln(cosh((x-0.5)*%.17g/2)/cosh(%.17g/4))" % (_theta, _theta)],
    "Troesch 5": ["-f", "5*sinh(5*y)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1"],
    "Troesch 10": ["-f", "10*sinh(10*y)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1"],
    "layer 1e-3": layer(1e-3),
    "layer 1e-4": layer(1e-4),
    "oscillation": ["-a", repr(EPS * EPS), "-c", repr(math.pi ** 2 / 4), "--lb", "0", "--rb", "1", "--lvalue", "0",
                    "--rvalue", repr(math.sin(math.pi / (2 * EPS))), "--exact", "sin(pi*x/(2*%r))" % EPS],
}
# Systems posed with --eq, the README's: their true error from --exact, or
# else from a value known to more digits than any T here (from order 8 at
# 1e-13 on both meshes): Blasius's f''(0), Mathieu's eigenvalue, Troesch's
# y'(0).
BEAM = ["--eq", "w'''' = 1", "--left", "w = 0", "--left", "w' = 0", "--right", "w = 0", "--right", "w' = 0",
        "--lb", "0", "--rb", "1"]
SYSTEMS = {
    "beam": BEAM + ["--exact", "w = x^2*(1-x)^2/24"],
    "Blasius": ["--eq", "f''' = -f*f''/2", "--left", "f = 0", "--left", "f' = 0", "--right", "f' = 1",
                "--lb", "0", "--rb", "15", "--digits", "17"],
    "Mathieu": ["--eq", "y'' = -(lambda - 10*cos(2*x))*y", "--unknown", "lambda=15", "--left", "y' = 0",
                "--left", "y = 1", "--right", "y' = 0", "--guess", "y = cos(4*x)", "--lb", "0", "--rb", "pi",
                "--format", "json"],
    "Bratu --eq": ["--eq", "u'' = -exp(u)", "--left", "u = 0", "--right", "u = 0", "--lb", "0", "--rb", "1",
                   "--exact", "u = -2*ln(cosh((x-0.5)*%.17g/2)/cosh(%.17g/4))" % (_theta, _theta)],
    "Troesch 5 --eq": ["--eq", "y'' = 5*sinh(5*y)", "--left", "y = 0", "--right", "y = 1", "--lb", "0", "--rb", "1",
                       "--digits", "17"],
    "coupled pair": ["--eq", "u'' = v", "--eq", "v'' = u", "--left", "u = 0", "--left", "v = 0",
                     "--right", "u = sinh(1)+sin(1)", "--right", "v = sinh(1)-sin(1)", "--lb", "0", "--rb", "1",
                     "--exact", "u = sinh(x)+sin(x)", "--exact", "v = sinh(x)-sin(x)"],
    "layer --eq": ["--eq", "u'' = 1e6*u", "--left", "u = 1", "--right", "u = 0", "--lb", "0", "--rb", "1",
                   "--exact", "u = exp(-1000*x)"],
}


def first_row(column, value):
    def error(r):
        rows = [l for l in r["stdout"].splitlines() if not l.startswith("#")]
        return abs(float(rows[0].split()[column]) - value)
    return error


def constant(name, value):
    def error(r):
        return abs(json.loads(r["stdout"])["constants"][name]["value"] - value)
    return error


PROBES = {
    "Blasius": first_row(3, 0.332057336215196),
    "Mathieu": constant("lambda", 17.09658168436605),
    "Troesch 5 --eq": first_row(2, 0.045750461406319),
}

COMBOS = [("--order", str(o), "--mesh", m) for m in ("uniform", "adaptive") for o in (2, 4, 6, 8)]


def once(bvp, args, timeout):
    t0 = time.perf_counter()
    try:
        p = subprocess.run([bvp] + args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"status": None, "time": math.inf, "stdout": "", "stderr": ""}
    return {"status": p.returncode, "time": time.perf_counter() - t0, "stdout": p.stdout, "stderr": p.stderr}


def race(bvp, variants, reps, timeout):
    """The least time of each variant over `reps` rounds that run every one
    in turn, so that a busy moment of the machine falls on all alike; a run
    over half a second is not repeated."""
    best = [once(bvp, v, timeout) for v in variants]
    for _ in range(reps - 1):
        for k, v in enumerate(variants):
            if best[k]["time"] > 0.5:
                continue
            r = once(bvp, v, timeout)
            if r["time"] < best[k]["time"]:
                best[k] = r
    return best


def true_error(r, ref):
    if callable(ref):
        try:
            return ref(r)
        except (ValueError, KeyError, IndexError):
            return math.nan
    if ref is not None:
        try:
            return max(abs(float(a) - b) for a, b in zip(r["stdout"].split(","), ref))
        except ValueError:
            return math.nan
    for line in r["stderr"].splitlines():
        if line.startswith("bvp: true error at most "):
            return float(line.split()[5])
    return math.nan


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bvp", nargs="?", default="build/bvp")
    ap.add_argument("--reps", type=int, default=20)
    ap.add_argument("--timeout", type=float, default=20)
    ap.add_argument("--problems", default=None)
    ap.add_argument("--tols", default=None)
    ap.add_argument("--systems", action="store_true", help="the systems posed with --eq instead, at 1e-6 to 1e-10")
    a = ap.parse_args()
    problems = SYSTEMS if a.systems else PROBLEMS
    if a.problems is None:
        a.problems = ",".join(problems)
    if a.tols is None:
        a.tols = "1e-6,1e-8,1e-10" if a.systems else "1e-4,1e-6,1e-8,1e-10,1e-12"
    print("| problem | T | --tol T alone: ms, status, true error | best flags: ms, true error | ratio |")
    print("|---|---|---|---|---|")
    for name in a.problems.split(","):
        base = problems[name]
        ref, extra = (PROBES.get(name) if a.systems else None), []
        if "--exact" not in base and not a.systems:
            r = once(a.bvp, base + ["--order", "8", "--mesh", "uniform", "--tol", "1e-12", "--at", AT, "--digits", "17"],
                     a.timeout)
            ref = [float(v) for v in r["stdout"].split(",")]
            extra = ["--at", AT, "--digits", "17"]
        for T in a.tols.split(","):
            tol = float(T)
            runs = race(a.bvp, [base + ["--tol", T] + extra] + [base + ["--tol", T] + list(c) + extra for c in COMBOS],
                        a.reps, a.timeout)
            auto = runs[0]
            ae = true_error(auto, ref)
            best = None
            for c, r in zip(COMBOS, runs[1:]):
                e = true_error(r, ref)
                if r["status"] == 0 and e <= tol and (best is None or r["time"] < best[1]["time"]):
                    best = (c, r, e)
            cell = "%.2f, %s, %.1e" % (auto["time"] * 1e3, auto["status"], ae)
            if best:
                print("| %s | %s | %s | %.2f (%s %s), %.1e | %.2f |" % (
                    name, T, cell, best[1]["time"] * 1e3, best[0][1], best[0][3], best[2],
                    auto["time"] / best[1]["time"]), flush=True)
            else:
                print("| %s | %s | %s | none meets T in truth | |" % (name, T, cell), flush=True)


if __name__ == "__main__":
    main()
