#!/usr/bin/env python3
"""Ctrl-C stops bvp.solve (scalar and system) and bvp.eig within half a
second with KeyboardInterrupt: a SIGINT sent to the process while each runs
a solve that takes seconds. Run as a program, so that the signal reaches
the main thread's handler as a user's Ctrl-C does."""
import os
import signal
import sys
import threading
import time

sys.path.insert(0, sys.argv[1])
import bvp  # noqa: E402

runs = {
    # Order 2 on a uniform grid towards a layer of width 1e-6: minutes.
    "solve": lambda: bvp.solve(a="1e-6", b="1", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(1.0),
                               tol=1e-12, order=2, mesh="uniform"),
    # A system's grids up to a million points: some 3 s.
    "system": lambda: bvp.solve(eqs=["u'' = -400*u"], left=["u = 0"], right=["u = 1"], lb=0.0, rb=1.0,
                                tol=1e-13, order=2, mesh="uniform", max_points=4000000),
    # The first 2000 eigenvalues: some 8 s on one core.
    "eig": lambda: bvp.eig(k=2000, lb=0.0, rb=1.0),
}
failed = []
for name, run in runs.items():
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    start = time.monotonic()
    try:
        run()
        failed.append(f"{name}: finished without being stopped")
    except KeyboardInterrupt:
        late = time.monotonic() - start - 0.3
        if late > 0.5:
            failed.append(f"{name}: stopped {late:.2f} s after the signal")
    timer.join()
for f in failed:
    print(f)
sys.exit(1 if failed else 0)
