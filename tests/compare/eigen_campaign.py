#!/usr/bin/python3
"""A random campaign of eigenproblems: regular ones with random smooth
p, q and w and value, slope or Robin ends, Coffey-Evans clusters, the
classical singular ends and infinite intervals, each asked for a random
range of indices at a random tolerance (or none). Each value printed is
checked against a reference from the same bvp at --tol 1e-12 --rtol 1e-13:
a value whose distance from it exceeds both estimates together (and a
part in 10^13) understates its error.

    eigen_campaign.py BVP RUNS SEED

Prints every understating value and run that failed, and their count.
"""
import concurrent.futures as cf
import random
import subprocess
import sys

B = sys.argv[1]
N = int(sys.argv[2])
seed = int(sys.argv[3])
rng = random.Random(seed)
def case():
    kind=rng.choice(["regular","regular","coffey","singular","infinite"])
    ends=[]
    if kind=="regular":
        a=rng.uniform(0,2); b=rng.uniform(0.5,4); c=rng.uniform(-20,20); d=rng.uniform(0.5,6); f=rng.uniform(0,1)
        lb=rng.uniform(-2,0); rb=lb+rng.uniform(0.5,4)
        args=["-P",f"1+{a:.3f}*sin({b:.3f}*x)^2","-Q",f"{c:.3f}*cos({d:.3f}*x)","-W",f"1+{f:.3f}*(x-{lb:.3f})","--lb",f"{lb:.3f}","--rb",f"{rb:.3f}"]
        for side in ("l","r"):
            e=rng.choice(["value","slope","robin"])
            if e=="slope": args+=[f"--{side}slope","0"]
            elif e=="robin": args+=[f"--{side}robin",f"{rng.uniform(0.2,3):.3f},1,0"]
    elif kind=="coffey":
        beta=rng.choice([10,15,20,25,30])
        args=["-Q",f"{beta*beta}*sin(2*x)^2-{2*beta}*cos(2*x)","--lb","-pi/2","--rb","pi/2"]
    elif kind=="singular":
        args=rng.choice([["-P","1-x^2","--lb","-1","--rb","1"],["-P","1-x^2","-Q","1/(1-x^2)","--lb","-1","--rb","1"],
            ["-P","x","-Q",f"{rng.choice([1,4,9,0.25])}/x","-W","x","--lb","0","--rb","1"],
            ["-P","x*(2-x)","-Q",f"{rng.uniform(-3,3):.3f}*x","--lb","0","--rb","1"],
            ["-P","x^2","-W","x^2","-Q",f"{rng.uniform(0,5):.3f}","--lb","0","--rb","1"],
            ["-P","sqrt(x)","-W","sqrt(x)","--lb","0","--rb","2"]])
    else:
        args=rng.choice([["-Q",f"x^2+{rng.uniform(-2,2):.3f}*x","--lb","-inf","--rb","inf"],["-Q","-1/x","--lb","0","--rb","inf"],
            ["-P","x*exp(-x)","-W","exp(-x)","--lb","0","--rb","inf"],["-Q",f"x+{rng.uniform(0,2):.3f}","--lb","0","--rb","inf"],
            ["-Q","abs(x)","--lb","-inf","--rb","inf"]])
    first=rng.randint(0,6); last=first+rng.randint(0,5)
    tol=rng.choice([[],["--tol","1e-6"],["--tol","1e-9"],["--rtol","1e-8"]])
    return [f"--eig",f"{first}:{last}"]+args, tol
def run(a):
    return subprocess.run([B] + a + ["--digits", "16"], capture_output=True, text=True, timeout=600)
def one(i):
    args,tol=case()
    try:
        p=run(args+tol); r=run(args+["--tol","1e-12","--rtol","1e-13"])
    except subprocess.TimeoutExpired:
        return f"TIMEOUT {args} {tol}"
    if p.returncode not in (0,4) : return None if p.returncode==2 else f"rc={p.returncode} {args} {tol}: {p.stderr[:200]}"
    vals=[l.split() for l in p.stdout.splitlines() if l.strip()]
    refs=[l.split() for l in r.stdout.splitlines() if l.strip()]
    bad=[]
    for v,rf in zip(vals,refs):
        val,est=float(v[1]),float(v[2]); ref,rest=float(rf[1]),float(rf[2])
        err=abs(val-ref)
        if err>est+rest and err>1e-13*max(1,abs(ref)): bad.append((v[0],val,ref,err,est,len(v)>3))
    return f"UNDERSTATE {args} {tol}: {bad}" if bad else None
with cf.ThreadPoolExecutor(8) as ex:
    res=list(ex.map(one,range(N)))
probs=[r for r in res if r]
for r in probs: print(r)
print(len(probs),"problems of",N)
