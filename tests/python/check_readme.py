#!/usr/bin/env python3
"""Runs every `$ bvp ...` example of the README and compares what it shows
(standard output and standard error, in that order) with what bvp prints, so
that the front door cannot drift from the program. A line "..." stands for
rows left out; what follows it must end the output."""
import os
import pathlib
import subprocess
import sys
import tempfile

bvp = pathlib.Path(sys.argv[1]).resolve()
readme = pathlib.Path(sys.argv[2]).read_text().split("\n")

# The worked example's exact solution, set once in the README.
env_line = "E='(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24'"
bindir = tempfile.mkdtemp()
os.symlink(bvp, os.path.join(bindir, "bvp"))
env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))

failures, ran, i = [], 0, 0
while i < len(readme):
    line = readme[i]
    i += 1
    if not line.startswith("    $ "):
        continue
    cmd = line[6:]
    while cmd.endswith("\\"):
        cmd = cmd[:-1] + " " + readme[i].strip()
        i += 1
    shown = []
    while i < len(readme) and readme[i].startswith("    ") and not readme[i].startswith("    $ "):
        shown.append(readme[i][4:])
        i += 1
    if cmd.startswith("E="):
        continue
    cmd = cmd.replace("./build/bvp", "bvp")
    # Both streams in the order written, with the example's own redirections.
    r = subprocess.run(f"{env_line}; exec 3>&1; {{ {cmd} ; }} 2>&3", shell=True, capture_output=True,
                       text=True, cwd=bindir, env=env, check=False)
    got = r.stdout.rstrip("\n").split("\n") if r.stdout else []
    if "..." in shown:
        k = shown.index("...")
        tail = shown[k + 1:]
        ok = got[:k] == shown[:k] and (not tail or got[-len(tail):] == tail)
    else:
        ok = got == shown
    ran += 1
    if not ok:
        failures.append(f"$ {cmd}\n  README shows:\n    " + "\n    ".join(shown) + "\n  bvp prints:\n    " +
                        "\n    ".join(got))

if ran < 20:
    failures.append(f"only {ran} examples found: is the README's format still '    $ bvp ...'?")
if failures:
    sys.exit("\n".join(failures))
print(f"{ran} README examples print what the README shows")
