#!/usr/bin/env python3
"""Reads bvp's CSV and JSON with Python's standard library, as a user's
tools would: the csv module, json.loads and `python3 -m json.tool`, and
checks that the numbers read back as the doubles bvp printed."""
import csv
import io
import json
import subprocess
import sys

bvp = sys.argv[1]
exact = "(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24"


def run(*args):
    r = subprocess.run([bvp, *args], capture_output=True, check=False)
    if r.returncode != 0:
        sys.exit(f"bvp {' '.join(args)} exited with {r.returncode}: {r.stderr.decode()}")
    return r.stdout.decode()


table = run("--table", "--points", "9", "--digits", "17")
rows = [line.split() for line in table.splitlines() if not line.startswith("#")]

text = run("--format", "csv", "--points", "9", "--digits", "17", "--estimate", "--exact", exact)
records = list(csv.DictReader(io.StringIO(text, newline="")))
assert [r for r in csv.reader(io.StringIO(text, newline=""))][0] == ["x", "y", "estimate", "error"]
assert len(records) == 11, records
for record, row in zip(records, rows):
    assert float(record["x"]) == float(row[0]), (record, row)
    assert float(record["y"]) == float(row[1]), (record, row)
    assert float(record["estimate"]) >= 0 and float(record["error"]) >= 0

# Without --digits, CSV and JSON give y in full: the shortest text that reads
# back as the same double (Python's repr is that text), the double that 17
# decimals of a value above 1 also pin down.
text = run("--format", "csv", "--points", "9")
full = [line.split() for line in run("--table", "--points", "9", "--digits", "17").splitlines()
        if not line.startswith("#")]
ys = [r["y"] for r in csv.DictReader(io.StringIO(text, newline=""))]
assert [float(y) for y in ys] == [float(row[1]) for row in full], (ys, full)
assert all(y == repr(float(y)) or float(y).is_integer() for y in ys), ys
doc = json.loads(run("--format", "json", "--points", "9"))
assert doc["y"] == [float(y) for y in ys], (doc["y"], ys)
# A solution of size 1e-5, y = 1e-5 x^2, which the scheme gets to rounding:
# a fixed number of decimals would print it as 0.000.
small = ("-b", "0", "-c", "0", "-d", "0.00002", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0.00001",
         "--points", "9")
for r in csv.DictReader(io.StringIO(run("--format", "csv", *small), newline="")):
    x, y = float(r["x"]), float(r["y"])
    assert abs(y - 1e-5 * x * x) <= 1e-20, r
assert json.loads(run("--format", "json", "--digits", "2", "--points", "1"))["y"] == [4.0, 4.04, 8.0]

doc = json.loads(run("--format", "json", "--points", "9", "--estimate", "--exact", exact, "--lslope", "-1"))
assert doc["problem"]["left"] == {"slope": -1} and doc["problem"]["right"] == {"value": 8}, doc["problem"]
assert doc["problem"]["points"] == 9 and doc["problem"]["order"] == 2
full = run("--table", "--points", "9", "--digits", "17", "--lslope", "-1")
ys = [float(line.split()[1]) for line in full.splitlines() if not line.startswith("#")]
assert len(doc["x"]) == len(doc["y"]) == len(doc["estimate"]) == len(doc["error"]) == 11
# Shortest round-trip numbers: the same doubles as 17 significant digits give.
assert all(abs(a - b) <= 1e-15 * max(1, abs(b)) for a, b in zip(doc["y"], ys)), (doc["y"], ys)
assert doc["figures"]["observed_order"] > 1.5 and doc["figures"]["estimated_error"] > 0

# A formula with every kind of byte still makes a valid document.
odd = json.loads(run("--format", "json", "--points", "0", "-b", "0 +\tx\n", "-c", "0", "--lb", "2", "--rb", "6",
                     "--lvalue", "4", "--rvalue", "8"))
assert odd["problem"]["b"] == "0 +\tx\n", odd["problem"]

tool = subprocess.run([sys.executable, "-m", "json.tool"], input=run("--format", "json").encode(),
                      capture_output=True, check=False)
assert tool.returncode == 0, tool.stderr
print("formats read back: csv, json, json.tool")
