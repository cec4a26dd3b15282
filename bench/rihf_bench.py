#!/usr/bin/env python3
"""Density-fitted Hartree-Fock and RI-MP2 of benzene (or --molecule) in def2-SVP: wall time
of vendrel on 1 and more processes beside psi4's (one thread) with the same
fitting sets, when psi4 can be imported.

DF-HF: vendrel theory=rihf with basis-jk.lib (def2 universal JK fit),
psi4 scf_type df with that set as DF_BASIS_SCF. RI-MP2: vendrel
theory=rimp2 with basis-ri.lib (def2-SVP RI fit for the SCF and the MP2),
psi4 mp2_type df with the same set as DF_BASIS_SCF and DF_BASIS_MP2,
frozen core on both sides. RI-MP2 gradient: the same with task=gradient
(vendrel: CPHF, relaxed density, fitted gradient densities) beside psi4's
DF-MP2 gradient; the dE column then gives the largest gradient difference.
SCF converged to 1e-7 (vendrel orbital gradient; psi4 d_convergence 1e-7,
e_convergence 1e-9). The psi4 basis
sets are written from the libraries (tools/fit_psi4_ref.py).

Run from the source tree after building (build/vendrel), with Debian's
psi4:
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 bench/rihf_bench.py [--nproc 1,2,4]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

# psi4 runs in this process on one core: set_num_threads(1) does not reach its
# BLAS, which would otherwise start a thread per core (a wall time that is
# not one core's, and spinning threads in the CPU seconds).
for _threads in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_threads] = "1"

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scf_bench import ELEMENTS, MOLECULES  # noqa: E402

ATOMS = MOLECULES["benzene"]

CASES = [("DF-HF", "rihf", "basis-jk.lib", "scf", "energy"), ("RI-MP2", "rimp2", "basis-ri.lib", "mp2", "energy"),
         ("RI-MP2 g", "rimp2", "basis-ri.lib", "mp2", "gradient")]


def vendrel_input(theory, library, task):
    lines = [f" $control task={task} theory={theory} basis={library} $end",
             " $scf convergence=1e-7 $end",
             " $system disk=16 $end",
             " $molecule cartesian"]
    for line in ATOMS.strip().splitlines():
        sym, x, y, z = line.split()
        lines.append(f"  {ELEMENTS[sym]} {x} {y} {z}")
    lines.append(" $end")
    return "\n".join(lines) + "\n"


def gradient_block(text):
    """The numbers of the last "eng> G=" block of a report."""
    block = text[text.rfind("eng> G="):]
    block = block[:block.find("eng>$end")].replace("eng> G=", "").replace("eng>", "")
    return [float(x) for x in block.split()]


def run_vendrel(theory, library, nproc, work, task):
    path = os.path.join(work, f"{theory}_{task}.inp")
    with open(path, "w") as f:
        f.write(vendrel_input(theory, library, task))
    binary = os.path.join(ROOT, "build", "vendrel")
    cmd = [binary, path] if nproc == 1 else ["mpiexec.mpich", "-n", str(nproc), binary, path]
    env = dict(os.environ, basis=os.path.join(ROOT, "data"))
    start = time.time()
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, cwd=work)
    wall = time.time() - start
    m = re.findall(r"eng> E=(\S+)", out.stdout)
    if out.returncode != 0 or not m:
        sys.stderr.write(out.stdout[-2000:] + out.stderr[-2000:])
        return None, wall
    if task == "gradient":
        return gradient_block(out.stdout), wall
    return float(m[-1]), wall


def run_psi4(library, method, work, task):
    try:
        import psi4
    except ImportError:
        return None, None
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    from fit_psi4_ref import read_library, write_gbs
    psi4.core.be_quiet()
    psi4.set_memory("4 GB")
    psi4.set_num_threads(1)
    used = sorted(set(ELEMENTS.values()))
    orbital = read_library("basis", "def2-svp")
    fitting = read_library("basis2", "def2-svp", library)
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: orbital[z] for z in used})
    write_gbs(os.path.join(work, "vdl-fit.gbs"), {z: fitting[z] for z in used})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, f"psi4_{method}.out"))
    psi4.core.clean()
    psi4.geometry("0 1\n" + ATOMS + "symmetry c1\nno_reorient\nno_com\n")
    psi4.set_options({"basis": "vdl-svp", "df_basis_scf": "vdl-fit", "df_basis_mp2": "vdl-fit", "scf_type": "df",
                      "mp2_type": "df", "freeze_core": True, "puream": True, "e_convergence": 1e-9,
                      "d_convergence": 1e-7})
    start = time.time()
    if task == "gradient":
        grad = psi4.gradient(method)
        return list(grad.np.flatten()), time.time() - start
    energy = psi4.energy(method)
    return energy, time.time() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nproc", default="1,2,4")
    parser.add_argument("--molecule", default="benzene", help="a molecule of scf_bench.py (benzene, at, ...)")
    args = parser.parse_args()
    global ATOMS
    ATOMS = MOLECULES[args.molecule]
    nprocs = [int(p) for p in args.nproc.split(",")]
    work = tempfile.mkdtemp()
    header = f"{'method':8s} {'E vendrel':>18s} {'E psi4':>18s} {'dE':>9s} {'psi4 s':>8s}"
    header += "".join(f" {'P=' + str(p) + ' s':>8s}" for p in nprocs) + f" {'psi4/P1':>8s}"
    print(header)
    for name, theory, library, method, task in CASES:
        times, energy = {}, None
        for p in nprocs:
            e, t = run_vendrel(theory, library, p, work, task)
            times[p] = t
            if p == nprocs[0]:
                energy = e
        e_psi4, t_psi4 = run_psi4(library, method, work, task)
        if task == "gradient":
            # Largest element: the value columns show the largest component.
            de = max(abs(a - b) for a, b in zip(energy, e_psi4)) if energy and e_psi4 else float("nan")
            energy = max(energy, key=abs) if energy else None
            e_psi4 = max(e_psi4, key=abs) if e_psi4 else None
        elif e_psi4 is not None:
            de = energy - e_psi4 if energy is not None else float("nan")
        row = f"{name:8s} {energy if energy is not None else float('nan'):18.10f}"
        if e_psi4 is not None:
            row += f" {e_psi4:18.10f} {de:9.1e} {t_psi4:8.2f}"
        else:
            row += f" {'-':>18s} {'-':>9s} {'-':>8s}"
        row += "".join(f" {times[p]:8.2f}" for p in nprocs)
        row += f" {t_psi4 / times[1]:8.2f}" if e_psi4 is not None and 1 in times else f" {'-':>8s}"
        print(row, flush=True)


if __name__ == "__main__":
    main()
