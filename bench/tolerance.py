#!/usr/bin/python3
"""Time to a tolerance: --tol T alone against the best of --order 2/4/6/8 x
--mesh uniform/adaptive, whole runs of the binary (the least of several
wall-clock times, taken in turns, process start included), with the true error of each.

    bench/tolerance.py [BVP] [--reps N] [--timeout S] [--problems a,b] [--tols 1e-4,1e-8]

A method counts as best only where it exits 0 and its true error is at most T
(for Troesch's problems, which have no closed form, against order 8 at 1e-12
at nine points). The last column is the no-flag time over the best one."""
import argparse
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
    ap.add_argument("--problems", default=",".join(PROBLEMS))
    ap.add_argument("--tols", default="1e-4,1e-6,1e-8,1e-10,1e-12")
    a = ap.parse_args()
    print("| problem | T | --tol T alone: ms, status, true error | best flags: ms, true error | ratio |")
    print("|---|---|---|---|---|")
    for name in a.problems.split(","):
        base = PROBLEMS[name]
        ref, extra = None, []
        if "--exact" not in base:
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
