#!/usr/bin/env python3
"""CAS-SCF and determinant CI beside psi4's detci, one process each:

- nh3: NH3 CASSCF with 8 electrons in 7 active orbitals (the N 1s doubly
  occupied and optimised), cc-pVDZ; vendrel theory=casscf with the default
  explicit CI (core=0 occupied=4 virtual=3), psi4 casscf with
  restricted_docc [1], active [7];
- h2co: H2CO CI with up to fourfold excitations (17255 determinants),
  STO-3G, frozen C and O 1s; vendrel theory=CI(4), psi4 detci ex_level 4.

Geometries in bohr (no unit conversion between the programs), C1 symmetry
in psi4, two-electron integrals kept to 1e-14 in vendrel. The runs are
interleaved and each time is the minimum over the rounds: vendrel's whole
run (CPU seconds it reports: start-up, integrals, SCF and the correlated
step) against the CPU seconds of psi4's energy() call (its SCF and the
correlated step, without the interpreter's start-up). The ratio is psi4
over vendrel (above 1: vendrel is faster). Also printed: the scratch bytes
vendrel read, and both energies with their difference.

Run from the source tree after building (build/vendrel):
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 bench/ci_bench.py \\
      [--rounds 3] [--job nh3,h2co]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

JOBS = {
    "nh3": {
        "title": "NH3 CASSCF(8,7)/cc-pVDZ",
        "atoms": [(7, 0.0, 0.0, 0.22), (1, 0.0, 1.776, -0.514), (1, 1.538061, -0.888, -0.514),
                  (1, -1.538061, -0.888, -0.514)],
        "set": "cc-pvdz",
        "control": "task=energy theory=casscf",
        "groups": [" $mcscf core=0 occupied=4 virtual=3 convergence=1e-7 $end"],
        "psi4_options": {"basis": "cc-pvdz", "restricted_docc": [1], "active": [7],
                         "mcscf_e_convergence": 1e-10, "mcscf_r_convergence": 1e-7},
        "psi4_method": "casscf",
    },
    "h2co": {
        "title": "H2CO CI(4)/STO-3G, frozen core",
        "atoms": [(6, 0.0, 0.0, -1.0), (8, 0.0, 0.0, 1.28), (1, 0.0, 1.77, -2.1), (1, 0.0, -1.77, -2.1)],
        "set": "sto-3g",
        "control": "task=energy theory=CI(4)",
        "groups": [],
        "psi4_options": {"basis": "sto-3g", "freeze_core": True, "ex_level": 4, "r_convergence": 1e-7},
        "psi4_method": "detci",
    },
}
SYMBOL = {1: "H", 6: "C", 7: "N", 8: "O"}

PSI4_SCRIPT = """
import json, os, sys, time
import psi4
psi4.core.be_quiet()
psi4.set_memory("2 GB")
psi4.set_num_threads(1)
os.chdir(sys.argv[1])
psi4.set_output_file(os.path.join(sys.argv[1], "psi4.out"))
psi4.geometry(open(sys.argv[2]).read())
options = {"scf_type": "pk", "e_convergence": 1e-10, "d_convergence": 1e-10}
options.update(json.loads(sys.argv[3]))
psi4.set_options(options)
c0 = time.process_time()
e = psi4.energy(sys.argv[4])
print("RESULT %.12f %.3f" % (e, time.process_time() - c0))
"""


def vendrel_input(job):
    lines = [f" $control {job['control']} basis=basis.lib $end",
             " $scf convergence=1e-10 $end",
             " $integral cutij=1e-14 $end"] + job["groups"]
    lines += [" $molecule units=bohr", "  cartesian", f"  set={job['set']}"]
    lines += [f"  {z} {x:.6f} {y:.6f} {w:.6f}" for z, x, y, w in job["atoms"]]
    lines.append(" $end")
    return "\n".join(lines) + "\n"


def run_vendrel(job, work):
    path = os.path.join(work, "ci.inp")
    with open(path, "w") as f:
        f.write(vendrel_input(job))
    env = dict(os.environ, basis=os.path.join(ROOT, "data"), OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([os.path.join(ROOT, "build", "vendrel"), path], env=env, capture_output=True, text=True,
                         cwd=work).stdout
    energy = re.findall(r"eng> E=(\S+)", out)
    cpu = re.findall(r"CPU  time = +([\d.]+) sec", out)
    read = re.findall(r"KB written, +(\d+) KB read", out)
    if not (energy and cpu):
        sys.stderr.write(out[-3000:])
        return None
    return {"t": float(cpu[-1]), "e": float(energy[-1]), "read": int(read[-1]) if read else -1}


def run_psi4(job, work):
    import json
    geo = os.path.join(work, "psi4.geo")
    with open(geo, "w") as f:
        f.write("0 1\nunits bohr\n" + "".join(f"{SYMBOL[z]} {x:.6f} {y:.6f} {w:.6f}\n"
                                             for z, x, y, w in job["atoms"]))
        f.write("symmetry c1\nno_reorient\nno_com\n")
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", PSI4_SCRIPT, work, geo, json.dumps(job["psi4_options"]),
                          job["psi4_method"]], env=env, capture_output=True, text=True)
    m = re.findall(r"RESULT (\S+) (\S+)", out.stdout)
    if not m:
        sys.stderr.write(out.stdout[-2000:] + out.stderr[-2000:])
        return None
    return {"e": float(m[-1][0]), "t": float(m[-1][1])}


def best(runs, key):
    vals = [r[key] for r in runs if r is not None]
    return max(min(vals), 0.01) if vals else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--job", default="nh3,h2co")
    args = parser.parse_args()
    names = args.job.split(",")
    work = tempfile.mkdtemp()
    ours = {n: [] for n in names}
    peer = {n: [] for n in names}
    for r in range(args.rounds):
        for n in names:
            print(f"round {r + 1}: {n} vendrel, load {os.getloadavg()[0]:.1f}", flush=True)
            ours[n].append(run_vendrel(JOBS[n], work))
            print(f"round {r + 1}: {n} psi4, load {os.getloadavg()[0]:.1f}", flush=True)
            peer[n].append(run_psi4(JOBS[n], work))
    print(f"\nminima over {args.rounds} interleaved rounds, one process each (CPU s)")
    print(f"{'':34s} {'vendrel':>9s} {'psi4':>9s} {'ratio':>7s} {'E vendrel':>18s} {'E psi4':>18s} {'dE':>9s}"
          f" {'read MB':>8s}")
    for n in names:
        t_o, t_p = best(ours[n], "t"), best(peer[n], "t")
        eo = next((x["e"] for x in ours[n] if x), float("nan"))
        ep = next((x["e"] for x in peer[n] if x), float("nan"))
        rd = next((x["read"] for x in ours[n] if x), -1) / 1024.0
        print(f"{JOBS[n]['title']:34s} {t_o:9.2f} {t_p:9.2f} {t_p / t_o:7.2f} {eo:18.10f} {ep:18.10f} "
              f"{eo - ep:9.1e} {rd:8.1f}")


if __name__ == "__main__":
    main()
