#!/usr/bin/env python3
"""Fixed costs of a run: how long the phases around the work take, at 1 and
8 processes (or --nproc), read from the moments at which the report's lines
reach us (standard output line by line: stdbuf -oL on one process, the
program's own line buffer on several).

Phases, each from the end of the one before:
- start: from the command to the banner (process launch, MPI start-up);
- input: the input set-up (molecule, basis sets, options) up to the last
  line of its summary ("grid: accuracy=");
- guess: the initial guess, up to the line of its section timer;
- to-table: from the guess to the head of the SCF iteration table (one-
  electron integrals, fitting metric and its factor, orthonormalisation of
  the start orbitals; for stored integrals also the two-electron pass);
- end: from the last results line ("eng>$end") to the exit (scratch files
  closed, final report, MPI shut-down).

Cases are those of bench/scaling_bench.py (adenine-thymine). The host's speed
swings over minutes: every round runs each case at each count one after the
other, and the table gives per phase the minimum over the rounds with the
load average at the start of the first round and the end of the last.

Run from the source tree after building (build/vendrel):
  python3 bench/fixed_cost_bench.py [--cases pbe-gradient,hf] [--nproc 1,8] [--rounds 3]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, HERE)
import scaling_bench  # noqa: E402

PHASES = ["start", "input", "guess", "to-table", "end"]


def timed_lines(cmd, env, cwd):
    """(seconds since the start, line) for every line of standard output."""
    t0 = time.time()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, cwd=cwd, bufsize=0)
    lines = [(time.time() - t0, raw.decode(errors="replace")) for raw in iter(p.stdout.readline, b"")]
    rc = p.wait()
    return lines + [(time.time() - t0, "")], rc


def phases(lines):
    def first(text):
        return next(t for t, line in lines if text in line)

    def last(text):
        return [t for t, line in lines if text in line][-1]

    marks = [first("Vendrel 6"), first(" grid: accuracy="), first("time: Initial Guess"), first(" it.  "),
             last("eng>$end")]
    return {
        "start": marks[0],
        "input": marks[1] - marks[0],
        "guess": marks[2] - marks[1],
        "to-table": marks[3] - marks[2],
        "end": lines[-1][0] - marks[4],
        "total": lines[-1][0],
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cases", default="pbe-gradient,hf")
    ap.add_argument("--nproc", default="1,8")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    cases = args.cases.split(",")
    counts = [int(c) for c in args.nproc.split(",")]
    binary = os.path.join(ROOT, "build", "vendrel")
    env = dict(os.environ, basis=os.path.join(ROOT, "data"))
    inputs = scaling_bench.inputs()
    best = {}
    load0 = os.getloadavg()[0]
    with tempfile.TemporaryDirectory() as work:
        for case in cases:
            with open(os.path.join(work, f"{case}.inp"), "w") as f:
                f.write(inputs[case][0])
        for _ in range(args.rounds):
            for case in cases:
                for n in counts:
                    path = os.path.join(work, f"{case}.inp")
                    cmd = (["stdbuf", "-oL", binary, path] if n == 1
                           else ["mpiexec.mpich", "-n", str(n), binary, path])
                    lines, rc = timed_lines(cmd, env, work)
                    if rc != 0:
                        sys.exit(f"{case} at {n} processes ended with status {rc}")
                    for k, v in phases(lines).items():
                        key = (case, n, k)
                        best[key] = min(best.get(key, v), v)
    print(f"minimum over {args.rounds} rounds, seconds; load {load0:.1f} -> {os.getloadavg()[0]:.1f}, "
          f"{time.strftime('%H:%M UTC', time.gmtime())}")
    print(f"{'case':14s} {'P':>2s} " + " ".join(f"{p:>8s}" for p in PHASES + ["sum", "total"]))
    for case in cases:
        for n in counts:
            row = [best[(case, n, p)] for p in PHASES]
            print(f"{case:14s} {n:2d} " + " ".join(f"{v:8.3f}" for v in row)
                  + f" {sum(row):8.3f} {best[(case, n, 'total')]:8.2f}")


if __name__ == "__main__":
    main()
