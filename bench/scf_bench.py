#!/usr/bin/env python3
"""PBE/def2-SVP single points of water, benzene and the adenine-thymine pair
(S22 Watson-Crick geometry): wall time of vendrel on 1 and more processes
beside psi4's DF-J run of the same molecule and settings (one thread), when
psi4 can be imported.

Settings on both sides: fitted Coulomb with the library's def2-SVP fitting
set (vendrel fit=J, psi4 scf_type df with that set as DF_BASIS_SCF),
exchange-correlation of the orbital density (vendrel fitxc=0) on fine grids
(vendrel accuracy 1e-10 with 90 radial shells for H and 80 for C, N, O;
psi4 99 radial x 974 angular points), energies converged to 1e-8 hartree,
so that the two energies agree to 1e-6 hartree (measured: water 8e-8,
benzene -4.7e-7, adenine-thymine +3.3e-7; vendrel minus psi4; for
adenine-thymine this is partly luck of the angular orders, see below).

Orbital steps: each program's fastest procedure, psi4 its default (DIIS),
vendrel Newton steps (procedure=NR). vendrel's default for fitxc=0 is the
quasi-Newton step, which leaves the coarse grid with the fitted potential
and then needs 6 (benzene) to 10 (adenine-thymine) Fock builds on the fine
grid, against 3 with Newton steps, whose response builds cost a fraction of
a Fock build; the final energies are the same to 1e-10 hartree (with the
earlier 60 radial shells for H: benzene -231.7724620512, adenine-thymine
-919.7906521455 either way).

Why these grids (tools/scf_bench_grids.py runs such series):
- In the limit of fine grids the programs agree: formamide, vendrel with
  90/120 radial shells (H/C, N, O) and shells judged by PBE (use43=0)
  -169.57232957, psi4 200 x 2702 -169.5723296952; ammonia, vendrel 150/200
  -56.43274162, psi4 300 x 5810 -56.4327416333. So the fitted Coulomb term
  and the functional agree; the differences are quadrature.
- With 60 radial shells for H our energies lay too high in molecules with
  N-H bonds: adenine-thymine +1.5e-6 (-919.7906521500 against psi4's
  -919.7906536764), ammonia +6.8e-7, formamide +4.2e-7, while water, the
  water dimer and benzene agreed to 1.5e-7. Two parts of our grid add up:
  the hydrogen radial grid, and the angular orders, which the adaptive
  construction picks per shell by the Slater exchange energy to 1e-10
  hartree (the input's floor). With the angular orders converged
  (per-shell accuracy 1e-13, below the floor, in a scratch build) ammonia
  with 60, 90, 120 H shells lies +3.0e-7, +9e-8, +6e-8 above psi4's
  limit, and formamide with 60, 75, 90, 120 H shells is -169.57232929,
  ...48, ...49, ...50 (psi4's limit ...52), while 120 instead of 80 shells
  for C, N or O move formamide by at most 7e-8. So 90 H shells.
- The rest varies irregularly with the shells, as the adaptive angular
  orders do (the radial series above are smooth): adenine-thymine
  with 60, 75, 90, 120 H shells is +1.5e-6, +1.3e-6, +3.3e-7, +1.0e-6 from
  psi4 (-919.79065236, ...335, ...265 for 75, 90, 120). The agreement of the
  90-shell grid is thus within our angular error of about 1e-6 for this
  molecule, not a converged result; closing it needs finer angular orders
  than the 1e-10 floor of the per-shell accuracy allows.
- Each program's other grid errors are at the 1e-7 level: our benzene
  energy moves by up to 4e-7 between 80, 120 and 160 radial shells for C
  (not monotonically), psi4's adenine-thymine energy by -1.2e-7 from
  99 x 974 to 200 x 1454 points.
- psi4's angular grid: with its 590-point rule its benzene energy lay
  1.1e-6 below ours; its exchange-correlation energy of a fixed converged
  benzene density moved by -9e-9 from 99 to 150 radial points and by
  +1.15e-6 from 590 to 974 angular points, hence 974 points.
The psi4 basis sets are written from data/basis.lib (tools/fit_psi4_ref.py),
so both programs use the same numbers.

With --hf the script times Hartree-Fock instead (vendrel theory=hf on
stored four-centre integrals, the default; psi4 conventional PK and
density-fitted DF runs, the latter with def2-svp-jkfit), energies
converged to 1e-8 hartree. --direct (with --hf) compares the
integral-direct runs instead: vendrel direct=1, psi4 scf_type direct, both
with integral cut-offs of 1e-12. --basis names another set of the library
for both programs (e.g. cc-pvdz). psi4's direct SCF by default first
converges on fitted integrals and then takes only a few direct iterations;
--no-df-guess makes every psi4 iteration direct. A one-process direct run
also prints the number of four-centre Fock builds of each program and the
CPU seconds per build (the whole run's over the builds).

Run from the source tree after building (build/vendrel):
  python3 bench/scf_bench.py [--nproc 1,2,4,8] [--molecules water,benzene,at,c8,c16] [--hf [--direct [--no-df-guess]]] [--rounds N]
                             [--basis def2-svp]
psi4 (Debian's) is used when importable; with Debian's psi4 run the script
with PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3.
"""
import argparse
import math
import os
import re
import resource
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

WATER = """
O  0.000000  0.000000  0.117300
H  0.000000  0.757200 -0.469200
H  0.000000 -0.757200 -0.469200
"""

BENZENE = """
C  1.390000  0.000000 0.0
C  0.695000  1.203775 0.0
C -0.695000  1.203775 0.0
C -1.390000  0.000000 0.0
C -0.695000 -1.203775 0.0
C  0.695000 -1.203775 0.0
H  2.480000  0.000000 0.0
H  1.240000  2.147743 0.0
H -1.240000  2.147743 0.0
H -2.480000  0.000000 0.0
H -1.240000 -2.147743 0.0
H  1.240000 -2.147743 0.0
"""

# S22 system 7, adenine-thymine Watson-Crick pair (angstrom), as psi4's
# databases/S22.py gives it.
ADENINE_THYMINE = """
N     0.9350155   -0.0279801   -0.3788916
C     1.6739638   -0.0357766    0.7424316
C     3.0747955   -0.0094480    0.5994562
C     3.5646109    0.0195446   -0.7059872
N     2.8531510    0.0258031   -1.8409596
C     1.5490760    0.0012569   -1.5808009
N     4.0885824   -0.0054429    1.5289786
C     5.1829921    0.0253971    0.7872176
N     4.9294871    0.0412404   -0.5567274
N     1.0716177   -0.0765366    1.9391390
H     0.8794435    0.0050260   -2.4315709
H     6.1882591    0.0375542    1.1738824
H     5.6035368    0.0648755   -1.3036811
H     0.0586915   -0.0423765    2.0039181
H     1.6443796   -0.0347395    2.7619159
N    -3.9211729   -0.0009646   -1.5163659
C    -4.6136833    0.0169051   -0.3336520
C    -3.9917387    0.0219348    0.8663338
C    -2.5361367    0.0074651    0.8766724
N    -1.9256484   -0.0110593   -0.3638948
C    -2.5395897   -0.0149474   -1.5962357
C    -4.7106131    0.0413373    2.1738637
O    -1.8674730    0.0112093    1.9120833
O    -1.9416783   -0.0291878   -2.6573783
H    -4.4017172   -0.0036078   -2.4004924
H    -0.8838255   -0.0216168   -0.3784269
H    -5.6909220    0.0269347   -0.4227183
H    -4.4439282   -0.8302573    2.7695655
H    -4.4267056    0.9186178    2.7530256
H    -5.7883971    0.0505530    2.0247280
"""

# CPU seconds of the last run of each program (all processes of a vendrel
# run): on a loaded machine a fairer comparison than wall time.
CPU_SECONDS = {}
FOCK_BUILDS = {}



def alkane(n, cc=1.54, ch=1.09):
    """All-trans zig-zag CnH2n+2 (angstrom): tetrahedral angles, the carbon
    chain in the xy plane along x, two hydrogens per carbon out of the plane
    and one more at each end where the chain would go on."""
    half = math.acos(-1.0 / 3.0) / 2  # half the tetrahedral angle
    dx, dy = cc * math.sin(half), cc * math.cos(half)

    def carbon(i):
        return (i * dx, dy * (i % 2), 0.0)

    lines = []
    for i in range(n):
        x, y, z = carbon(i)
        lines.append(f"C {x:12.6f} {y:12.6f} {z:12.6f}")
        out = 1.0 if i % 2 else -1.0  # away from the chain's other carbons
        for side in (1.0, -1.0):
            lines.append(f"H {x:12.6f} {y + out * ch * math.cos(half):12.6f} {side * ch * math.sin(half):12.6f}")
        for j in (i - 1, i + 1):
            if 0 <= j < n:
                continue
            cx, cy, cz = carbon(j)
            lines.append(f"H {x + (cx - x) * ch / cc:12.6f} {y + (cy - y) * ch / cc:12.6f} {0.0:12.6f}")
    return "\n".join(lines) + "\n"


MOLECULES = {"water": WATER, "benzene": BENZENE, "at": ADENINE_THYMINE, "c8": alkane(8), "c16": alkane(16)}
ELEMENTS = {"H": 1, "C": 6, "N": 7, "O": 8}

# The $grid keywords of the DFT runs and psi4's (radial, angular) point counts.
GRID = "accuracy=1e-10 nradial(1)=90 nradial(6)=80 nradial(7)=80 nradial(8)=80"
PSI4_GRID = (99, 974)


def vendrel_input(atoms, hf=False, grid=GRID, direct=False, basis="def2-svp"):
    if hf:
        # Stored integrals of adenine-thymine take ~4.6 GB: more than the default store.
        lines = [" $control task=energy theory=hf basis=basis.lib $end",
                 " $system disk=16 $end",
                 " $scf convergence=1e-5 $end",
                 f" $integral cutij=1e-12{' direct=1' if direct else ''} $end",
                 f" $molecule cartesian set={basis}"]
    else:
        lines = [" $control task=energy theory=dft basis=basis.lib fit=J $end",
                 " $scf fitxc=0 convergence=1e-6 procedure=NR $end",
                 f" $grid {grid} $end",
                 f" $molecule cartesian set={basis}"]
    for line in atoms.strip().splitlines():
        sym, x, y, z = line.split()
        lines.append(f"  {ELEMENTS[sym]} {x} {y} {z}")
    lines.append(" $end")
    return "\n".join(lines) + "\n"


def run_vendrel(name, atoms, nproc, work, hf=False, grid=GRID, direct=False, basis="def2-svp"):
    path = os.path.join(work, f"{name}.inp")
    with open(path, "w") as f:
        f.write(vendrel_input(atoms, hf, grid, direct, basis))
    binary = os.path.join(ROOT, "build", "vendrel")
    cmd = [binary, path] if nproc == 1 else ["mpiexec.mpich", "-n", str(nproc), binary, path]
    env = dict(os.environ, basis=os.path.join(ROOT, "data"))
    start = time.time()
    cpu0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, cwd=work)
    wall = time.time() - start
    cpu1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    CPU_SECONDS["vendrel"] = cpu1.ru_utime + cpu1.ru_stime - cpu0.ru_utime - cpu0.ru_stime
    # Direct runs: one table line per four-centre Fock build.
    FOCK_BUILDS["vendrel"] = len(re.findall(r"^ +\d+ +-?\d+\.\d{10} .* +\d+$", out.stdout, re.M))
    # The results block's energy to 13 digits; the summary line's 8 decimals
    # where there is no results block.
    m = re.findall(r"^eng> E=(\S+)", out.stdout, re.M) or re.findall(r"\n  E  = +(-?\d+\.\d+)", out.stdout)
    if out.returncode != 0 or not m:
        sys.stderr.write(out.stdout[-2000:] + out.stderr[-2000:])
        return None, wall
    return float(m[-1]), wall


def run_psi4(name, atoms, work, method="pbe", scf_type="df", grid=PSI4_GRID, basis="def2-svp", df_guess=True):
    try:
        import psi4
    except ImportError:
        return None, None
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    from fit_psi4_ref import read_library, write_gbs
    psi4.core.be_quiet()
    psi4.set_memory("4 GB")
    psi4.set_num_threads(1)
    # Only the elements of the molecules (the library reaches past the symbol table).
    used = sorted(set(ELEMENTS.values()))
    for path, group in (("vdl-svp.gbs", "basis"), ("vdl-jfit.gbs", "basis2")):
        library = read_library(group, basis if group == "basis" else "def2-svp")
        write_gbs(os.path.join(work, path), {z: library[z] for z in used})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, f"psi4_{name}.out"))
    psi4.core.clean()
    psi4.geometry("0 1\n" + atoms + "symmetry c1\nno_reorient\nno_com\n")
    if method == "pbe":
        psi4.set_options({"basis": "vdl-svp", "df_basis_scf": "vdl-jfit", "scf_type": "df", "puream": True,
                          "dft_radial_points": grid[0], "dft_spherical_points": grid[1],
                          "e_convergence": 1e-8, "d_convergence": 1e-6})
    else:
        options = {"basis": "vdl-svp", "df_basis_scf": "def2-svp-jkfit", "scf_type": scf_type,
                   "puream": True, "e_convergence": 1e-8, "d_convergence": 1e-6}
        if scf_type == "direct":
            options["ints_tolerance"] = 1e-12
            # psi4's default converges on fitted integrals first and then
            # takes a few direct iterations; off, every iteration is direct.
            options["df_scf_guess"] = df_guess
        psi4.set_options(options)
    start, cpu0 = time.time(), time.process_time()
    energy = psi4.energy(method)
    CPU_SECONDS["psi4"] = time.process_time() - cpu0
    with open(os.path.join(work, f"psi4_{name}.out")) as f:
        # The fitted iterations print "@DF-RHF iter", the direct ones "@RHF iter".
        FOCK_BUILDS["psi4"] = len(re.findall(r"@[RU]HF iter", f.read()))
    return energy, time.time() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nproc", default="1,2,4,8")
    parser.add_argument("--molecules", default="water,benzene,at")
    parser.add_argument("--hf", action="store_true")
    parser.add_argument("--direct", action="store_true")
    parser.add_argument("--basis", default="def2-svp")
    parser.add_argument("--no-df-guess", action="store_true",
                        help="psi4 direct SCF without its fitted pre-iterations (every iteration direct)")
    parser.add_argument("--rounds", type=int, default=1,
                        help="interleaved rounds (vendrel, psi4, vendrel, ...); each time is the minimum over them")
    args = parser.parse_args()
    nprocs = [int(p) for p in args.nproc.split(",")]
    work = tempfile.mkdtemp()
    if args.hf:
        peers = [("hf", "direct")] if args.direct else [("hf", "pk"), ("hf", "df")]
    else:
        peers = [("pbe", "df")]
    header = f"{'molecule':10s} {'E vendrel':>18s}"
    for method, kind in peers:
        header += f" {'E psi4 ' + kind:>18s} {'dE':>9s} {kind + ' s':>8s}"
    header += "".join(f" {'P=' + str(p) + ' s':>8s}" for p in nprocs)
    header += "".join(f" {kind + '/P1':>8s}" for method, kind in peers)
    print(header)
    for name in args.molecules.split(","):
        atoms = MOLECULES[name]
        times = {}
        energy = None
        # Per peer its energy and least wall time; per program its least CPU time.
        peer_runs = {}
        cpu = {}
        for _ in range(args.rounds):
            for p in nprocs:
                e, t = run_vendrel(name, atoms, p, work, args.hf, direct=args.direct, basis=args.basis)
                times[p] = min(times.get(p, t), t)
                if p == nprocs[0]:
                    energy = e
            cpu["vendrel"] = min(cpu.get("vendrel", CPU_SECONDS["vendrel"]), CPU_SECONDS["vendrel"])
            for method, kind in peers:
                e_psi4, t_psi4 = run_psi4(name, atoms, work, method, kind, basis=args.basis,
                                          df_guess=not args.no_df_guess)
                if e_psi4 is not None:
                    best = peer_runs.get(kind, (e_psi4, t_psi4))[1]
                    peer_runs[kind] = (e_psi4, min(best, t_psi4))
                    cpu["psi4"] = min(cpu.get("psi4", CPU_SECONDS["psi4"]), CPU_SECONDS["psi4"])
        CPU_SECONDS.update(cpu)
        row = f"{name:10s} {energy if energy is not None else float('nan'):18.10f}"
        ratios = ""
        for method, kind in peers:
            if kind in peer_runs:
                e_psi4, t_psi4 = peer_runs[kind]
                de = energy - e_psi4 if energy is not None else float("nan")
                row += f" {e_psi4:18.10f} {de:9.1e} {t_psi4:8.2f}"
                ratios += f" {t_psi4 / times[1]:8.2f}" if 1 in times else f" {'-':>8s}"
            else:
                row += f" {'-':>18s} {'-':>9s} {'-':>8s}"
                ratios += f" {'-':>8s}"
        row += "".join(f" {times[p]:8.2f}" for p in nprocs) + ratios
        print(row, flush=True)
        if args.direct and len(nprocs) == 1 and "psi4" in CPU_SECONDS:
            ours, peer = CPU_SECONDS["vendrel"], CPU_SECONDS["psi4"]
            print(f"{'':10s} CPU seconds: vendrel {ours:.2f} psi4 {peer:.2f} psi4/vendrel {peer / ours:.2f}",
                  flush=True)
            nv, npsi = FOCK_BUILDS.get("vendrel", 0), FOCK_BUILDS.get("psi4", 0)
            if nv and npsi:
                print(f"{'':10s} four-centre Fock builds: vendrel {nv} psi4 {npsi}; CPU seconds per build "
                      f"(whole run / builds): vendrel {ours / nv:.2f} psi4 {peer / npsi:.2f} "
                      f"ratio {(peer / npsi) / (ours / nv):.2f}", flush=True)


if __name__ == "__main__":
    main()
