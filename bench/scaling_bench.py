#!/usr/bin/env python3
"""Process scaling of the adenine-thymine pair (S22 Watson-Crick geometry):
wall time of vendrel at 1, 4 and 8 processes (or --nproc) for the runs the
process goal names, with the speed-up over one process and the largest
difference of the results from those of one process.

Runs (the inputs of the other bench scripts, so the one-process times there
and here are of the same work):
- hf: HF/def2-SVP on stored integrals (bench/scf_bench.py --hf);
- hf-direct: the same integral-direct (bench/scf_bench.py --hf --direct);
- pbe: PBE/def2-SVP energy, fitted Coulomb, orbital-density exchange-
  correlation on the fine grid, Newton steps (bench/scf_bench.py);
- pbe-gradient: PBE/def2-SVP gradient with theory=dft's defaults
  (bench/scf_gradient_bench.py);
- rihf: density-fitted HF/def2-SVP (bench/rihf_bench.py);
- rimp2, rimp2-gradient: RI-MP2 energy and gradient (bench/rihf_bench.py).

The speed of the vCPUs of a virtual machine changes with the host's load,
by up to a factor of two over minutes (a single-core loop took 2.5 s at one
time of a day and 3.4 s at another), so neither one run at a process count
nor the minimum of runs far apart in time says much: --rounds R runs every
case at every count R times, the counts of a case one after the other, and
the table gives per case and count the minimum wall time with the spread
beside it, and the speed-ups as the median over the rounds of each round's
own ratio (one-process time over P-process time, runs minutes apart at
most), with the load average at the start and the end. Beside it, the
system (kernel) CPU time the processes of each fastest run took, summed over
them: on a virtual machine that hands idle memory back to its host, first
touches of memory and first writes into the page cache (the integral
stores) can cost seconds of kernel time that a later run does not pay, and
that moves one-process times most.

Run from the source tree after building (build/vendrel):
  python3 bench/scaling_bench.py [--cases hf,pbe,...] [--nproc 1,4,8] [--rounds 3]
"""
import argparse
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, HERE)
import rihf_bench  # noqa: E402
import scf_bench  # noqa: E402
import scf_gradient_bench  # noqa: E402

ATOMS = scf_bench.MOLECULES["at"]
rihf_bench.ATOMS = ATOMS


# Share of the CPU time the processes wanted that the host took instead
# (steal time over busy time, all CPUs) during each run.
STEAL = []
# System CPU seconds of each run, summed over its processes, per (case, count).
SYSTEM = {}


def inputs():
    """Case name -> (input text, whether it prints a gradient)."""
    return {
        "hf": (scf_bench.vendrel_input(ATOMS, hf=True), False),
        "hf-direct": (scf_bench.vendrel_input(ATOMS, hf=True, direct=True), False),
        "pbe": (scf_bench.vendrel_input(ATOMS), False),
        "pbe-gradient": (scf_gradient_bench.vendrel_input(ATOMS, "gradient", False), True),
        "rihf": (rihf_bench.vendrel_input("rihf", "basis-jk.lib", "energy"), False),
        "rimp2": (rihf_bench.vendrel_input("rimp2", "basis-ri.lib", "energy"), False),
        "rimp2-gradient": (rihf_bench.vendrel_input("rimp2", "basis-ri.lib", "gradient"), True),
    }


def results(text):
    """The numbers of the last eng> block: energy, dipole and gradient."""
    block = text[text.rfind("eng>$Energy"):]
    block = block[:block.find("eng>$end")]
    values = []
    for line in block.splitlines()[1:]:
        line = line[len("eng>"):]
        line = re.sub(r"^\s*[A-Za-z]+=", " ", line)
        values += [float(v) for v in line.split()]
    return values


def cpu_ticks():
    """(steal, busy) ticks of all CPUs from /proc/stat (busy: every state but
    idle and iowait, steal included), or None where there is no such file."""
    try:
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:9]]
    except (OSError, ValueError):
        return None
    fields += [0] * (8 - len(fields))
    return fields[7], sum(fields) - fields[3] - fields[4]


def run(case, text, nproc, work):
    path = os.path.join(work, f"{case}.inp")
    with open(path, "w") as f:
        f.write(text)
    binary = os.path.join(ROOT, "build", "vendrel")
    cmd = [binary, path] if nproc == 1 else ["mpiexec.mpich", "-n", str(nproc), binary, path]
    env = dict(os.environ, basis=os.path.join(ROOT, "data"))
    start, ticks0 = time.time(), cpu_ticks()
    sys0 = resource.getrusage(resource.RUSAGE_CHILDREN).ru_stime
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, cwd=work)
    wall, ticks1 = time.time() - start, cpu_ticks()
    SYSTEM[(case, nproc)].append(resource.getrusage(resource.RUSAGE_CHILDREN).ru_stime - sys0)
    if ticks0 and ticks1 and ticks1[1] > ticks0[1]:
        STEAL.append((ticks1[0] - ticks0[0]) / (ticks1[1] - ticks0[1]))
    if out.returncode != 0 or "eng>$Energy" not in out.stdout:
        sys.stderr.write(f"{case} at {nproc} processes failed\n" + out.stdout[-2000:] + out.stderr[-2000:])
        return None, wall
    return results(out.stdout), wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", default="hf,hf-direct,pbe,pbe-gradient,rihf,rimp2,rimp2-gradient")
    parser.add_argument("--nproc", default="1,4,8")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    cases = args.cases.split(",")
    nprocs = [int(p) for p in args.nproc.split(",")]
    table = inputs()
    work = tempfile.mkdtemp()
    print(f"load average at the start: {' '.join(f'{x:.2f}' for x in os.getloadavg())}; "
          f"{os.cpu_count()} CPUs; minima of {args.rounds} rounds", flush=True)
    walls = {(c, p): [] for c in cases for p in nprocs}
    SYSTEM.update({(c, p): [] for c in cases for p in nprocs})
    values = {}
    for r in range(args.rounds):
        for c in cases:
            for p in nprocs:
                v, t = run(c, table[c][0], p, work)
                walls[(c, p)].append(t)
                if v is not None and (c, p) not in values:
                    values[(c, p)] = v
    header = f"{'case':15s}" + "".join(f" {'P=' + str(p) + ' s':>14s}" for p in nprocs)
    header += "".join(f" {'x P=' + str(p):>7s}" for p in nprocs[1:]) + f" {'max|d| vs P1':>12s}"
    print(header)
    for c in cases:
        row = f"{c:15s}"
        for p in nprocs:
            ts = walls[(c, p)]
            row += f" {min(ts):7.2f}{'+' + format(max(ts) - min(ts), '.1f'):>7s}"
        for p in nprocs[1:]:
            ratios = sorted(a / b for a, b in zip(walls[(c, nprocs[0])], walls[(c, p)]))
            row += f" {statistics.median(ratios):7.2f}"
        ref = values.get((c, nprocs[0]))
        diff = 0.0
        for p in nprocs[1:]:
            v = values.get((c, p))
            if ref is None or v is None or len(v) != len(ref):
                diff = float("nan")
                break
            diff = max(diff, max(abs(a - b) for a, b in zip(v, ref)))
        row += f" {diff:12.1e}"
        print(row, flush=True)
    print("each round's speed-ups:")
    for c in cases:
        row = f"{c:15s}"
        for r in range(args.rounds):
            row += " [" + " ".join(f"{walls[(c, nprocs[0])][r] / walls[(c, p)][r]:.2f}" for p in nprocs[1:]) + "]"
        print(row)
    print("system CPU time of the fastest run at each count, summed over its processes (s):")
    for c in cases:
        row = f"{c:15s}"
        for p in nprocs:
            ts = walls[(c, p)]
            row += f" {SYSTEM[(c, p)][ts.index(min(ts))]:7.2f}"
        print(row)
    if STEAL:
        print(f"steal time during the runs: median {100 * statistics.median(STEAL):.1f} %, "
              f"largest {100 * max(STEAL):.1f} % of the busy time")
    print(f"load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
