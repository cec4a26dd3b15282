#!/usr/bin/env python3
"""CCSD(T) of benzene (or water) in cc-pVDZ with frozen core: vendrel's
theory CCSD4T with the energies alone ($ci density=0) on 1 and more
processes beside psi4's fnocc (set qc_module fnocc, freeze_core true, one
thread), the runs interleaved and each time the minimum over the rounds.

Printed per molecule:
- the (T) step: vendrel's "vvvvooo terms" timer (CPU seconds of the master
  with one process, wall seconds with several) and psi4's (T) module time
  (user seconds of the section after "Computing (T) correction");
- the ratio psi4 time / vendrel time (above 1: vendrel is faster) and the
  speed-up of vendrel's (T) step over its one-process time;
- the (T) energies: vendrel's E(4)3 plus the singles-triples line against
  psi4's "(T) energy", and the CCSD(T) totals;
- the whole runs' CPU seconds (vendrel one process; psi4 the python process).

On a shared machine the CPU times are the steadier measure; the wall times
of several processes carry the machine's load (the script prints the load
average before each round).

With --baseline BINARY another vendrel build (for instance one of an
earlier commit) runs on one process in the same rounds, and its (T) step,
ratio to psi4 and energies are printed beside the current build's.

Run from the source tree after building (build/vendrel):
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 bench/triples_bench.py \\
      [--nproc 1,2,4,8] [--rounds 2] [--molecule benzene|water] [--baseline BINARY]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

MOLECULES = {
    "water": [(8, 0.0, 0.0, 0.1173), (1, 0.0, 0.7572, -0.4692), (1, 0.0, -0.7572, -0.4692)],
    "benzene": [(6, 1.39, 0.0, 0.0), (6, 0.695, 1.203775, 0.0), (6, -0.695, 1.203775, 0.0),
                (6, -1.39, 0.0, 0.0), (6, -0.695, -1.203775, 0.0), (6, 0.695, -1.203775, 0.0),
                (1, 2.48, 0.0, 0.0), (1, 1.24, 2.147743, 0.0), (1, -1.24, 2.147743, 0.0),
                (1, -2.48, 0.0, 0.0), (1, -1.24, -2.147743, 0.0), (1, 1.24, -2.147743, 0.0)],
}
SYMBOL = {1: "H", 6: "C", 8: "O"}

PSI4_SCRIPT = """
import os, sys, time
import psi4
psi4.core.be_quiet()
psi4.set_memory("4 GB")
psi4.set_num_threads(1)
os.chdir(sys.argv[1])
psi4.set_output_file(os.path.join(sys.argv[1], "psi4.out"))
psi4.geometry(open(sys.argv[2]).read())
psi4.set_options({"basis": "cc-pvdz", "scf_type": "pk", "freeze_core": True, "qc_module": "fnocc",
                  "e_convergence": 1e-10, "d_convergence": 1e-10, "r_convergence": 1e-9})
c0 = time.process_time()
e = psi4.energy("ccsd(t)")
print("RESULT", e, psi4.variable("(T) CORRECTION ENERGY"), time.process_time() - c0)
"""


def vendrel_input(atoms):
    lines = [" $system memory=2000 disk=20 $end",
             " $control task=energy theory=CCSD4T basis=basis.lib $end",
             " $scf convergence=1e-9 $end",
             " $ci density=0 $end",
             " $molecule",
             "  cartesian",
             "  set=cc-pvdz"]
    lines += [f"  {z} {x:.6f} {y:.6f} {w:.6f}" for z, x, y, w in atoms]
    lines.append(" $end")
    return "\n".join(lines) + "\n"


def run_vendrel(atoms, nproc, work, binary=os.path.join(ROOT, "build", "vendrel")):
    path = os.path.join(work, "ccsd_t.inp")
    with open(path, "w") as f:
        f.write(vendrel_input(atoms))
    cmd = [binary, path] if nproc == 1 else ["mpiexec.mpich", "-n", str(nproc), binary, path]
    env = dict(os.environ, basis=os.path.join(ROOT, "data"), OPENBLAS_NUM_THREADS="1")
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, cwd=work).stdout
    # "CPU [min max] percent wall", the brackets with several processes
    timer = re.findall(r"time: vvvvooo terms +: +([\d.]+) +(?:\[[^\]]*\] +)?[\d.]+% +([\d.]+)", out)
    e3 = re.findall(r"E\(4\)3 = +(-?\d+\.\d+)\n +\+ +(-?\d+\.\d+)", out)
    total = re.findall(r"eng> E=(\S+)", out)
    cpu = re.findall(r"CPU  time = +([\d.]+) sec", out)
    if not (timer and e3 and total and cpu):
        sys.stderr.write(out[-3000:])
        return None
    t_cpu, t_wall = float(timer[-1][0]), float(timer[-1][1])
    return {"t": t_cpu if nproc == 1 else t_wall, "e_t": float(e3[-1][0]) + float(e3[-1][1]),
            "e": float(total[-1]), "cpu": float(cpu[-1])}


def run_psi4(atoms, work):
    geo = os.path.join(work, "psi4.xyz")
    with open(geo, "w") as f:
        f.write("0 1\n" + "".join(f"{SYMBOL[z]} {x:.6f} {y:.6f} {w:.6f}\n" for z, x, y, w in atoms))
        f.write("symmetry c1\nno_reorient\nno_com\n")
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", PSI4_SCRIPT, work, geo], env=env, capture_output=True, text=True)
    m = re.findall(r"RESULT (\S+) (\S+) (\S+)", out.stdout)
    if not m:
        sys.stderr.write(out.stdout[-2000:] + out.stderr[-2000:])
        return None
    with open(os.path.join(work, "psi4.out")) as f:
        text = f.read()
    tail = text[text.rfind("Computing (T) correction"):]
    user = re.findall(r"Module time:\s+user time\s+=\s+([\d.]+) seconds", tail)
    return {"t": float(user[0]) if user else float("nan"), "e": float(m[-1][0]), "e_t": float(m[-1][1]),
            "cpu": float(m[-1][2])}


def show(run):
    """One run's (T) step time and energies, printed as it ends."""
    if run is not None:
        print(f"    (T) step {run['t']:.2f} s, (T) energy {run['e_t']:.10f}, total {run['e']:.8f}", flush=True)


def best(runs, key):
    vals = [r[key] for r in runs if r is not None]
    return max(min(vals), 0.01) if vals else float("nan")  # the timers print tenths


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nproc", default="1,2,4,8")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--molecule", default="benzene")
    parser.add_argument("--baseline", default=None, help="another vendrel binary, run on one process")
    args = parser.parse_args()
    nprocs = [int(p) for p in args.nproc.split(",")]
    atoms = MOLECULES[args.molecule]
    work = tempfile.mkdtemp()
    ours = {p: [] for p in nprocs}
    peer = []
    base = []
    for r in range(args.rounds):
        if args.baseline:
            print(f"round {r + 1}: baseline P=1, load {os.getloadavg()[0]:.1f}", flush=True)
            base.append(run_vendrel(atoms, 1, work, os.path.abspath(args.baseline)))
            show(base[-1])
        for p in nprocs:
            print(f"round {r + 1}: vendrel P={p}, load {os.getloadavg()[0]:.1f}", flush=True)
            ours[p].append(run_vendrel(atoms, p, work))
            show(ours[p][-1])
        print(f"round {r + 1}: psi4 fnocc, load {os.getloadavg()[0]:.1f}", flush=True)
        peer.append(run_psi4(atoms, work))
        show(peer[-1])
    o1 = ours[nprocs[0]]
    t1 = best(o1, "t")
    tp = best(peer, "t")
    e_ours = [x for x in o1 if x is not None]
    e_peer = [x for x in peer if x is not None]
    print(f"\n{args.molecule} cc-pVDZ CCSD(T), frozen core; minima over {args.rounds} interleaved rounds")
    print(f"{'':28s} {'vendrel':>14s} {'psi4 fnocc':>14s} {'ratio':>8s}")
    print(f"{'(T) step, P=1 (CPU s)':28s} {t1:14.2f} {tp:14.2f} {tp / t1:8.2f}")
    print(f"{'whole run (CPU s)':28s} {best(o1, 'cpu'):14.2f} {best(peer, 'cpu'):14.2f} "
          f"{best(peer, 'cpu') / best(o1, 'cpu'):8.2f}")
    e_base = [x for x in base if x is not None]
    if e_base:
        tb = best(base, "t")
        print(f"{'baseline (T) step, P=1':28s} {tb:14.2f} {tp:14.2f} {tp / tb:8.2f}")
    if e_ours and e_peer:
        print(f"{'(T) energy':28s} {e_ours[0]['e_t']:14.10f} {e_peer[0]['e_t']:14.10f} "
              f"{e_ours[0]['e_t'] - e_peer[0]['e_t']:8.1e}")
        print(f"{'CCSD(T) energy':28s} {e_ours[0]['e']:14.8f} {e_peer[0]['e']:14.8f} "
              f"{e_ours[0]['e'] - e_peer[0]['e']:8.1e}")
    if e_base and e_ours:
        print(f"{'(T) energy, baseline':28s} {e_base[0]['e_t']:14.10f} {'':14s} "
              f"{e_ours[0]['e_t'] - e_base[0]['e_t']:8.1e}  current - baseline")
    for p in nprocs[1:]:
        tp_ = best(ours[p], "t")
        print(f"{'(T) step, P=' + str(p) + ' (wall s)':28s} {tp_:14.2f} {'':14s} {t1 / tp_:8.2f}  speed-up over P=1 CPU")


if __name__ == "__main__":
    main()
