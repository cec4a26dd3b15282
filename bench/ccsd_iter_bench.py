#!/usr/bin/env python3
"""Closed-shell CCSD iterations, frozen core, one process/thread: vendrel's
theory CCSD with the energies alone ($ci density=0) beside psi4's fnocc
(qc_module fnocc), the runs interleaved and each figure the minimum over
the rounds.

Printed: vendrel's "CCSD Energy" timer (CPU seconds of the whole solve,
including the one-off expansion of the ladder integrals) and psi4's "Total
time for CCSD iterations" (user seconds), each divided by its own number of
iterations; the ratio of the per-iteration times (above 1: vendrel is
slower) and the difference of the CCSD energies.

Run from the source tree after building (build/vendrel):
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 bench/ccsd_iter_bench.py \\
      [--rounds 2] [--molecule benzene|water] [--binary build/vendrel,OTHER]
(several binaries, for instance before and after a change, run in each round
and get a line each).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from triples_bench import MOLECULES, SYMBOL  # noqa: E402

BASIS = {"benzene": "cc-pvdz", "water": "cc-pvtz"}

PSI4_SCRIPT = """
import os, sys
import psi4
psi4.core.be_quiet()
psi4.set_memory("4 GB")
psi4.set_num_threads(1)
os.chdir(sys.argv[1])
psi4.set_output_file(os.path.join(sys.argv[1], "psi4.out"))
psi4.geometry(open(sys.argv[2]).read())
psi4.set_options({"basis": sys.argv[3], "scf_type": "pk", "freeze_core": True, "qc_module": "fnocc",
                  "e_convergence": 1e-10, "d_convergence": 1e-10, "r_convergence": 1e-9})
print("RESULT", psi4.energy("ccsd"))
"""


def run_vendrel(binary, atoms, basis, work):
    path = os.path.join(work, "ccsd.inp")
    lines = [" $system memory=2000 disk=20 $end", " $control task=energy theory=CCSD basis=basis.lib $end",
             " $scf convergence=1e-9 $end", " $ci density=0 $end", " $molecule", "  cartesian", f"  set={basis}"]
    lines += [f"  {z} {x:.6f} {y:.6f} {w:.6f}" for z, x, y, w in atoms]
    with open(path, "w") as f:
        f.write("\n".join(lines + [" $end"]) + "\n")
    env = dict(os.environ, basis=os.path.join(ROOT, "data"), OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([binary, path], env=env, capture_output=True, text=True,
                         cwd=work).stdout
    timer = re.findall(r"time: CCSD Energy +: +([\d.]+)", out)
    total = re.findall(r"E\(CCSD\) = +(-?\d+\.\d+)", out)
    its = len(re.findall(r"^ it\. *\d+: E =", out, re.M))
    if not (timer and total and its):
        sys.stderr.write(out[-3000:])
        return None
    return {"t": float(timer[-1]), "n": its, "e": float(total[-1])}


def run_psi4(atoms, basis, work):
    geo = os.path.join(work, "psi4.xyz")
    with open(geo, "w") as f:
        f.write("0 1\n" + "".join(f"{SYMBOL[z]} {x:.6f} {y:.6f} {w:.6f}\n" for z, x, y, w in atoms))
        f.write("symmetry c1\nno_reorient\nno_com\n")
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", PSI4_SCRIPT, work, geo, basis], env=env, capture_output=True,
                         text=True)
    m = re.findall(r"RESULT (\S+)", out.stdout)
    with open(os.path.join(work, "psi4.out")) as f:
        text = f.read()
    t = re.findall(r"Total time for CCSD iterations:\s+([\d.]+) s", text)
    its = re.findall(r"^\s+(\d+)\s+\d+\s+\d+\s+-?\d+\.\d+\s+-?\d+\.\d+", text, re.M)
    if not (m and t and its):
        sys.stderr.write(out.stdout[-2000:] + out.stderr[-2000:])
        return None
    return {"t": float(t[-1]), "n": int(its[-1]) + 1, "e": float(m[-1])}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--molecule", default="benzene")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "vendrel"))
    args = parser.parse_args()
    binaries = [os.path.abspath(b) for b in args.binary.split(",")]
    atoms, basis = MOLECULES[args.molecule], BASIS[args.molecule]
    work = tempfile.mkdtemp()
    ours, peer = {b: [] for b in binaries}, []
    for r in range(args.rounds):
        for b in binaries:
            print(f"round {r + 1}: {b}, load {os.getloadavg()[0]:.1f}", flush=True)
            ours[b].append(run_vendrel(b, atoms, basis, work))
        print(f"round {r + 1}: psi4 fnocc, load {os.getloadavg()[0]:.1f}", flush=True)
        peer.append(run_psi4(atoms, basis, work))
    peer = [x for x in peer if x]
    if not peer:
        sys.exit(1)
    p = min(peer, key=lambda x: x["t"])
    pi = p["t"] / p["n"]
    print(f"\n{args.molecule} {basis} CCSD, frozen core, one thread; minima over {args.rounds} interleaved rounds")
    print(f"psi4 fnocc: {p['n']} iterations, {p['t']:.2f} s, {pi:.3f} s per iteration, E(CCSD) {p['e']:.10f}")
    print(f"{'vendrel binary':40s} {'its':>4s} {'solve s':>8s} {'s/it':>7s} {'ratio/it':>9s} {'E - E(psi4)':>12s}")
    for b in binaries:
        runs = [x for x in ours[b] if x]
        if not runs:
            continue
        o = min(runs, key=lambda x: x["t"])
        oi = o["t"] / o["n"]
        print(f"{b[-40:]:40s} {o['n']:4d} {o['t']:8.2f} {oi:7.3f} {oi / pi:9.2f} {o['e'] - p['e']:12.1e}")

if __name__ == "__main__":
    main()
