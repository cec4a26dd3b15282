#!/usr/bin/env python3
"""One PBE/def2-SVP nuclear gradient of benzene (or the molecules named)
timed beside the energy: wall time of vendrel's task=energy and
task=gradient runs, the gradient's own timer sections, and the ratio
gradient/energy; psi4's energy and gradient of the same molecule (DF-J,
one thread) beside it when psi4 can be imported.

vendrel runs with its defaults for theory=dft (fitted Coulomb and fitted
exchange-correlation potential, adaptive grid) and, with --orbital, with the
exchange-correlation term of the orbital densities (fitxc=0) and the
Coulomb term fitted in the same auxiliary basis as psi4's (fit=J), the model
psi4 runs; --exact-coulomb takes the four-centre Coulomb term instead.
With --newton vendrel takes Newton orbital steps (procedure=NR), as
bench/scf_bench.py times its energies (each program's fastest procedure;
psi4 its default, DIIS): with the orbital densities its default
quasi-Newton step needs 6 Fock builds on benzene's fine grid, the Newton
step 3 and a response pass (the gradients of the two agree to 1.2e-7
hartree/bohr, both from an SCF converged to 1e-6 in the orbital gradient).
psi4 runs PBE with scf_type df on its default grid. The columns dE and
max|dG| give our gradient run's energy and gradient minus psi4's (hartree,
hartree/bohr). With --fine both take
the fine grids of bench/scf_bench.py (vendrel its $grid keywords GRID, psi4
99 radial x 974 angular points).

With --nproc 1,2,4,8 each molecule is timed on each of those process
counts, one row per count (psi4 on its one thread beside the first row
only).

Run from the source tree after building (build/vendrel):
  python3 bench/scf_gradient_bench.py [--molecules benzene,water] [--nproc 1[,2,4,8]] [--orbital [--exact-coulomb]]
                                      [--fine]
with Debian's psi4: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 bench/scf_gradient_bench.py
"""
import argparse
import resource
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scf_bench import ELEMENTS, GRID, MOLECULES, PSI4_GRID, ROOT  # noqa: E402

SECTIONS = ["One-Electron Gradient", "Coulomb-type Gradient", "Overlap-type Gradient", "Ex. - Corr.  Gradient"]


def vendrel_input(atoms, task, orbital, fine=False, exact_coulomb=False, newton=False):
    fit = " fit=J" if orbital and not exact_coulomb else ""
    lines = [f" $control task={task} theory=dft basis=basis.lib{fit} $end",
             " $dft functional=pbe $end",
             " $scf convergence=1e-6" + (" fitxc=0" if orbital else "") + (" procedure=NR" if newton else "")
             + " $end"]
    if fine:
        lines.append(f" $grid {GRID} $end")
    lines.append(" $molecule cartesian")
    for line in atoms.strip().splitlines():
        sym, x, y, z = line.split()
        lines.append(f"  {ELEMENTS[sym]} {x} {y} {z}")
    lines.append(" $end")
    return "\n".join(lines) + "\n"


def run_vendrel(name, atoms, task, nproc, work, orbital, binary, fine=False, exact_coulomb=False, newton=False):
    path = os.path.join(work, f"{name}_{task}.inp")
    with open(path, "w") as f:
        f.write(vendrel_input(atoms, task, orbital, fine, exact_coulomb, newton))
    cmd = [binary, path] if nproc == 1 else ["mpiexec.mpich", "-n", str(nproc), binary, path]
    env = dict(os.environ, basis=os.path.join(ROOT, "data"))
    start, cpu0 = time.time(), resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, cwd=work)
    wall = time.time() - start
    cpu1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (cpu1.ru_utime - cpu0.ru_utime) + (cpu1.ru_stime - cpu0.ru_stime)
    if out.returncode != 0:
        sys.stderr.write(out.stdout[-2000:] + out.stderr[-2000:])
        return None, wall, cpu, None, None
    sections = {}
    for s in SECTIONS:
        m = re.findall(r"time: " + re.escape(s) + r" *: *(\d+\.\d+)", out.stdout)
        if m:
            sections[s] = float(m[-1])
    # The energy line "eng> E=..." and, after "eng> G=", one line of three
    # components per atom.
    m = re.findall(r"^eng> E=(\S+)", out.stdout, re.M)
    energy = float(m[-1]) if m else None
    grad = []
    lines = out.stdout.splitlines()
    for k, line in enumerate(lines):
        if line.startswith("eng> G="):
            rows = [line[len("eng> G="):]] + [l[len("eng>"):] for l in lines[k + 1:k + len(atoms.strip().splitlines())]]
            grad = [float(v) for row in rows for v in row.split()]
    return sections, wall, cpu, energy, grad


def run_psi4(name, atoms, work, fine=False):
    try:
        import psi4
    except ImportError:
        return None, None, None, None
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    from fit_psi4_ref import read_library, write_gbs
    psi4.core.be_quiet()
    psi4.set_memory("4 GB")
    psi4.set_num_threads(1)
    # Only the elements of the molecules (the library reaches past the symbol table).
    used = sorted(set(ELEMENTS.values()))
    for path, group in (("vdl-svp.gbs", "basis"), ("vdl-jfit.gbs", "basis2")):
        library = read_library(group, "def2-svp")
        write_gbs(os.path.join(work, path), {z: library[z] for z in used})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, f"psi4_{name}.out"))
    psi4.set_options({"basis": "vdl-svp", "df_basis_scf": "vdl-jfit", "scf_type": "df", "puream": True,
                      "e_convergence": 1e-8, "d_convergence": 1e-6})
    if fine:
        psi4.set_options({"dft_radial_points": PSI4_GRID[0], "dft_spherical_points": PSI4_GRID[1]})
    times = []
    for run in (psi4.energy, psi4.gradient):
        psi4.core.clean()
        psi4.geometry("0 1\n" + atoms + "symmetry c1\nno_reorient\nno_com\n")
        start, cpu = time.time(), time.process_time()
        result = run("pbe")
        times.append((time.time() - start, time.process_time() - cpu))
    energy = psi4.variable("CURRENT ENERGY")
    grad = [result.get(i, j) for i in range(result.rows()) for j in range(3)]
    return times[0], times[1], energy, grad


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--molecules", default="benzene")
    parser.add_argument("--nproc", default="1", help="process counts, comma-separated")
    parser.add_argument("--orbital", action="store_true")
    parser.add_argument("--exact-coulomb", action="store_true", help="with --orbital: four-centre Coulomb, not fitted")
    parser.add_argument("--fine", action="store_true", help="the fine grids of bench/scf_bench.py on both sides")
    parser.add_argument("--newton", action="store_true", help="vendrel with Newton orbital steps (procedure=NR)")
    parser.add_argument("--vendrel", default=os.path.join(ROOT, "build", "vendrel"), help="the program to time")
    args = parser.parse_args()
    work = tempfile.mkdtemp()
    # Wall seconds, and CPU seconds (the processes' own time, which a loaded
    # machine disturbs less) for the gradient runs; the last column is
    # psi4's gradient CPU time over ours.
    nprocs = [int(p) for p in args.nproc.split(",")]
    print(f"{'molecule':10s} {'P':>3s} {'energy s':>9s} {'gradient s':>10s} {'grad cpu s':>10s} {'grad part s':>11s}"
          f" {'ratio':>6s} {'psi4 E s':>9s} {'psi4 G s':>9s} {'psi4 G cpu':>10s} {'psi4 ratio':>10s}"
          f" {'psi4/ours':>9s} {'dE':>9s} {'max|dG|':>9s}   gradient sections (s)")
    for name in args.molecules.split(","):
        atoms = MOLECULES[name]
        for i, nproc in enumerate(nprocs):
            _, t_energy, _, _, _ = run_vendrel(name, atoms, "energy", nproc, work, args.orbital, args.vendrel,
                                               args.fine, args.exact_coulomb, args.newton)
            sections, t_gradient, c_gradient, energy, grad = run_vendrel(
                name, atoms, "gradient", nproc, work, args.orbital, args.vendrel, args.fine, args.exact_coulomb,
                args.newton)
            part = sum(sections.values()) if sections else float("nan")
            e4, g4, energy4, grad4 = run_psi4(name, atoms, work, args.fine) if i == 0 else (None,) * 4
            if e4 is not None:
                de = energy - energy4 if energy is not None else float("nan")
                dg = (max(abs(a - b) for a, b in zip(grad, grad4))
                      if grad and len(grad) == len(grad4) else float("nan"))
                psi4_cols = (f" {e4[0]:9.2f} {g4[0]:9.2f} {g4[1]:10.2f} {(g4[0] - e4[0]) / e4[0]:10.2f}"
                             f" {g4[1] / c_gradient:9.2f} {de:9.1e} {dg:9.1e}")
            else:
                psi4_cols = f" {'-':>9s} {'-':>9s} {'-':>10s} {'-':>10s} {'-':>9s} {'-':>9s} {'-':>9s}"
            detail = ", ".join(f"{k.strip()} {v:.2f}" for k, v in (sections or {}).items())
            print(f"{name:10s} {nproc:3d} {t_energy:9.2f} {t_gradient:10.2f} {c_gradient:10.2f} {part:11.2f}"
                  f" {part / t_energy:6.2f}" + psi4_cols + "   " + detail, flush=True)


if __name__ == "__main__":
    main()
