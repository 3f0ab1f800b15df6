#!/usr/bin/python3
"""Conditions anywhere, timed against the established Python peer's
collocation solver (scipy.integrate.solve_bvp) on the problems it can pose:
the ones it takes as they are (an integral as one more component, linked
ends, an unknown period as a parameter) and those it needs split by hand
into a system of their pieces (the two layers, the value inside).

Each solver is asked for 1e-8 (the peer with room for as many nodes as it
needs) and timed in this process (the median of several solves); the
table gives the time, the true error and the nodes.

    /usr/bin/python3 bench/peer_conditions.py BUILD/python

The peer comes from Debian's python3-scipy; without it, only bvp's column
is printed.
"""
import math
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, sys.argv[1] if len(sys.argv) > 1 else "build/python")
import bvp  # noqa: E402

try:
    from scipy.integrate import solve_bvp
except ImportError:
    solve_bvp = None

TOL = 1e-8
# The peer's default of 1000 nodes is not enough for it to meet 1e-8 on van
# der Pol's orbit (it stops short, at 2.5e-9 in the period): it is given
# room to meet the tolerance, as bvp's own limit gives bvp.
MAX_NODES = 100000


def timed(solve, repeats=7):
    times, out = [], None
    for _ in range(repeats):
        t = time.perf_counter()
        out = solve()
        times.append(time.perf_counter() - t)
    return statistics.median(times), out


def two_layers_exact(x):
    return np.where(x < 0.5, 5 / 12 * x - x**2 / 2, 5 / 24 * x + 1 / 24 - x**2 / 4)


VDP_PERIOD = 6.6632868593231

cases = []


def case(name):
    def add(f):
        cases.append((name, f))
        return f
    return add


@case("two layers, -(k u')' = 1")
def two_layers():
    ours = lambda: bvp.solve(eqs=["u'' = -1/(1+step(x-0.5))"], lb=0, rb=1, left=["u = 0"], right=["u = 0"],
                             breaks=[0.5], conds=["u'(0.5-) = 2*u'(0.5+)"], tol=TOL)

    def our_error(s):
        t = np.linspace(0, 1, 201)
        return float(np.max(np.abs(s.sol(t)[0] - two_layers_exact(t)))), len(s.x)

    def peer():
        # By hand: the left piece a(s) = u(s/2), the right one b(s) = u(1 - s/2).
        f = lambda s, y: np.vstack([y[1], -0.25 * np.ones_like(s), y[3], -0.125 * np.ones_like(s)])
        bc = lambda ya, yb: np.array([ya[0], ya[2], yb[0] - yb[2], yb[1] + 2 * yb[3]])
        s = np.linspace(0, 1, 11)
        return solve_bvp(f, bc, s, np.zeros((4, s.size)), tol=TOL, max_nodes=MAX_NODES)

    def peer_error(r):
        s = np.linspace(0, 1, 101)
        y = r.sol(s)
        e = max(np.max(np.abs(y[0] - two_layers_exact(s / 2))), np.max(np.abs(y[2] - two_layers_exact(1 - s / 2))))
        return float(e), len(r.x)

    return ours, our_error, peer, peer_error


@case("u''' = -cos x, a value inside")
def third():
    ours = lambda: bvp.solve(eqs=["u''' = -cos(x)"], lb=0, rb=1, left=["u = 0"], right=["u = sin(1)"],
                             conds=["u(0.5) = sin(0.5)"], tol=TOL)

    def our_error(s):
        t = np.linspace(0, 1, 201)
        return float(np.max(np.abs(s.sol(t)[0] - np.sin(t)))), len(s.x)

    def peer():
        f = lambda s, y: np.vstack([y[1], y[2], -np.cos(s / 2) / 8, y[4], y[5], np.cos(1 - s / 2) / 8])
        bc = lambda ya, yb: np.array([ya[0], ya[3] - math.sin(1), yb[0] - math.sin(0.5), yb[3] - math.sin(0.5),
                                      yb[1] + yb[4], yb[2] - yb[5]])
        s = np.linspace(0, 1, 11)
        return solve_bvp(f, bc, s, np.zeros((6, s.size)), tol=TOL, max_nodes=MAX_NODES)

    def peer_error(r):
        s = np.linspace(0, 1, 101)
        y = r.sol(s)
        e = max(np.max(np.abs(y[0] - np.sin(s / 2))), np.max(np.abs(y[3] - np.sin(1 - s / 2))))
        return float(e), len(r.x)

    return ours, our_error, peer, peer_error


@case("u'' = -l u, int u^2 = 1")
def mode():
    ours = lambda: bvp.solve(eqs=["u'' = -l*u"], unknowns={"l": 9}, lb=0, rb=1, left=["u = 0"], right=["u = 0"],
                             conds=["int(u^2) = 1"], guesses=["u = 1.4*sin(pi*x)"], tol=TOL)

    def our_error(s):
        t = np.linspace(0, 1, 201)
        return float(max(np.max(np.abs(s.sol(t)[0] - math.sqrt(2) * np.sin(math.pi * t))),
                         abs(s.p[0] - math.pi**2))), len(s.x)

    def peer():
        f = lambda x, y, p: np.vstack([y[1], -p[0] * y[0], y[0] ** 2])
        bc = lambda ya, yb, p: np.array([ya[0], yb[0], ya[2], yb[2] - 1])
        x = np.linspace(0, 1, 11)
        y0 = np.vstack([1.4 * np.sin(math.pi * x), 1.4 * math.pi * np.cos(math.pi * x), np.zeros_like(x)])
        return solve_bvp(f, bc, x, y0, p=[9.0], tol=TOL, max_nodes=MAX_NODES)

    def peer_error(r):
        x = np.linspace(0, 1, 201)
        return float(max(np.max(np.abs(r.sol(x)[0] - math.sqrt(2) * np.sin(math.pi * x))),
                         abs(r.p[0] - math.pi**2))), len(r.x)

    return ours, our_error, peer, peer_error


@case("van der Pol's period, mu = 1")
def orbit():
    ours = lambda: bvp.solve(eqs=["u'' = (1-u^2)*u' - u"], lb=0, rb="period", unknowns={"period": 6.6},
                             left=["u' = 0"], conds=["u(lb) = u(rb)", "u'(lb) = u'(rb)"],
                             guesses=["u = 2*cos(2*pi*x/6.6)"], tol=TOL)
    our_error = lambda s: (abs(s.p[0] - VDP_PERIOD), len(s.x))

    def peer():
        f = lambda t, y, p: np.vstack([p[0] * y[1], p[0] * ((1 - y[0] ** 2) * y[1] - y[0])])
        bc = lambda ya, yb, p: np.array([ya[0] - yb[0], ya[1] - yb[1], ya[1]])
        t = np.linspace(0, 1, 21)
        y0 = np.vstack([2 * np.cos(2 * math.pi * t), -2 * 2 * math.pi / 6.6 * np.sin(2 * math.pi * t)])
        return solve_bvp(f, bc, t, y0, p=[6.6], tol=TOL, max_nodes=MAX_NODES)

    peer_error = lambda r: (abs(r.p[0] - VDP_PERIOD), len(r.x))
    return ours, our_error, peer, peer_error


@case("y'' = 1 - y, y(0) = y(pi/2) + 1")
def linked():
    ours = lambda: bvp.solve(f="-y + 1", lb=0, rb=math.pi / 2, left=bvp.slope(0), conds=["y(lb) = y(rb) + 1"],
                             tol=TOL)

    def our_error(s):
        t = np.linspace(0, math.pi / 2, 201)
        return float(np.max(np.abs(np.array([s.sol(v) for v in t]) - (1 + np.cos(t))))), len(s.x)

    def peer():
        f = lambda x, y: np.vstack([y[1], 1 - y[0]])
        bc = lambda ya, yb: np.array([ya[0] - yb[0] - 1, ya[1]])
        x = np.linspace(0, math.pi / 2, 11)
        return solve_bvp(f, bc, x, np.zeros((2, x.size)), tol=TOL, max_nodes=MAX_NODES)

    def peer_error(r):
        x = np.linspace(0, math.pi / 2, 201)
        return float(np.max(np.abs(r.sol(x)[0] - (1 + np.cos(x))))), len(r.x)

    return ours, our_error, peer, peer_error


def main():
    print(f"tolerance {TOL:g}; times are medians of 7 solves in this process")
    print(f"{'problem':34} {'bvp ms':>8} {'error':>9} {'nodes':>6}   {'peer ms':>8} {'error':>9} {'nodes':>6} "
          f"{'peer/bvp':>8}")
    for name, make in cases:
        ours, our_error, peer, peer_error = make()
        t, s = timed(ours)
        assert s.success, (name, s.message)
        e, n = our_error(s)
        line = f"{name:34} {t * 1e3:8.2f} {e:9.1e} {n:6d}"
        if solve_bvp:
            tp, r = timed(peer)
            ep, npeer = peer_error(r)
            line += f"   {tp * 1e3:8.2f} {ep:9.1e} {npeer:6d} {tp / t:8.1f}" + ("" if r.success else " (failed)")
        print(line)


if __name__ == "__main__":
    main()
