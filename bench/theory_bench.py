#!/usr/bin/env python3
"""One-core timings of the correlated, excited-state, second-derivative,
open-shell and core-potential theories beside psi4 (one thread), with the
energies compared: for each case the CPU seconds of vendrel (one process,
no mpiexec) and of psi4 (a fresh python process per run), the ratio
ours/psi4 (above 1: vendrel is slower), the two energies with their
difference and, for the gradients, the largest difference of a component. The runs are interleaved (vendrel, psi4, vendrel, psi4, ...)
and each time is the minimum over the rounds.

Settings on both sides: conventional four-centre integrals (psi4 scf_type
pk, mp2_type/mp_type conv) screened at 1e-12 (psi4's default; our default
cut-off puts the SCF energies of ethanol and benzene 1-2e-8 above psi4's),
the same nuclear positions (given to both in bohr by our conversion
factor), frozen cores as each program's default for the correlated
energies (psi4 freeze_core true: one core orbital per first-row atom in
both), all electrons correlated for the gradients (vendrel $scf core=0,
psi4 freeze_core false), SCF converged to 1e-9 (vendrel) and 1e-10
(psi4), no symmetry (psi4 symmetry c1). Our coupled-cluster energies run
with $ci density=0 (no left-hand equations); MP4SDTQ always forms its
relaxed density and so the derivatives of its triples. The basis sets are
psi4's own files, which the library's cc-pVDZ, cc-pVTZ and def2-SVP were
taken from. CAS-SCF: CAS(2,2) of ethylene (pi, pi*); ours starts from the
initial guess, psi4 from its RHF orbitals. psi4 1.3.2 has no CIS/TDDFT
(tdscf came later) and no analytic DFT second derivatives: the CIS and
TDDFT cases are timed on our side alone, the DFT Hessian against psi4's
differences of analytic gradients. The DFT cases run on the fitted
density (B3LYP: theory RIDFT, the def2 universal JK fit; PBE Hessian:
theory DFT with the cc-pVTZ JK fit), psi4 with scf_type df in the same
fitting sets; their energies differ by that fit's known error (1e-5 to
1e-3), so those rows compare times only. The PBE optimisation runs on the
standard DFT path with fitxc=0, which builds the exact Coulomb matrix and
the exchange-correlation term of the orbital density: psi4 with scf_type
pk is the same theory (its DF-J lies 1.2e-4 below, the fit's error; the
start energies agree to 1e-6, the two default grids), Newton steps on our
side (procedure=NR: the default quasi-Newton steps take 1.5x the time) and
each program's own optimiser and its default convergence criteria, so the
number of gradients differs. B3LYP has no case on that path: theory DFT
refuses a functional with exact exchange (RIDFT is the b3lyp_grad row).
ROHF: restrict=1 against psi4's reference rohf; the open-shell CCSD(T):
restrict=0 against psi4's UHF-CCSD(T) of ccenergy (fnocc has no open
shells); ccsd_cc is the ccsd row against ccenergy instead of fnocc.
mp3_tz and hf_hess_eth are larger instances (both programs 5-120 s).

Run from the source tree after building (build/vendrel):
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 bench/theory_bench.py \\
      [--cases mp2,mp2_grad,...] [--rounds 2] [--binary build/vendrel]
--list prints the cases. Each case's vendrel input and psi4 script are left
in the work folder the script prints.
"""
import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scf_bench  # noqa: E402

# One core: set_num_threads(1) does not reach psi4's BLAS, which would
# otherwise start a thread per core.
for _threads in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_threads] = "1"

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PSI4_PYTHON = ["/usr/bin/python3"]
PSI4_PATH = "/usr/lib/x86_64-linux-gnu"

# Angstrom. Water and benzene: the geometries of bench/scf_bench.py; water dimer: S22
# system 2; ethanol (staggered, Cs), pyridine (planar) and the ethyl radical
# and ethylene from standard bond lengths; SnH4 tetrahedral, Sn-H 1.711 A.
MOLECULES = {
    "water": scf_bench.WATER,
    "water_dimer": """
O -1.551007 -0.114520  0.000000
H -1.934259  0.762503  0.000000
H -0.599677  0.040712  0.000000
O  1.350625  0.111469  0.000000
H  1.680398 -0.373741 -0.758561
H  1.680398 -0.373741  0.758561
""",
    "ethanol": """
C  1.168500 -0.400200  0.000000
C  0.000000  0.565200  0.000000
O -1.190600 -0.204700  0.000000
H -1.946300  0.387300  0.000000
H  0.047800  1.212000  0.883800
H  0.047800  1.212000 -0.883800
H  2.115900  0.145000  0.000000
H  1.132100 -1.039500  0.883300
H  1.132100 -1.039500 -0.883300
""",
    "benzene": scf_bench.BENZENE,
    "pyridine": """
N  0.000000  1.403000 0.0
C  1.139000  0.714000 0.0
C  1.195000 -0.679000 0.0
C  0.000000 -1.396000 0.0
C -1.195000 -0.679000 0.0
C -1.139000  0.714000 0.0
H  2.061000  1.292000 0.0
H  2.156000 -1.182000 0.0
H  0.000000 -2.480000 0.0
H -2.156000 -1.182000 0.0
H -2.061000  1.292000 0.0
""",
    "ethyl": """
C  0.000000  0.000000  0.000000
C  1.490000  0.000000  0.000000
H -0.390000  1.020000  0.000000
H -0.390000 -0.510000  0.883000
H -0.390000 -0.510000 -0.883000
H  2.030000  0.935000  0.000000
H  2.030000 -0.935000  0.000000
""",
    "ethylene": """
C  0.000000  0.000000  0.667500
C  0.000000  0.000000 -0.667500
H  0.000000  0.923000  1.238500
H  0.000000 -0.923000  1.238500
H  0.000000  0.923000 -1.238500
H  0.000000 -0.923000 -1.238500
""",
    "snh4": """
Sn  0.000000  0.000000  0.000000
H   0.987850  0.987850  0.987850
H  -0.987850 -0.987850  0.987850
H  -0.987850  0.987850 -0.987850
H   0.987850 -0.987850 -0.987850
""",
}
# The last gradient of each program (hartree/bohr), for the max|dG| column.
GRADIENTS = {}
ANGSTROM_PER_BOHR = 0.529177249  # src/moldata/units.hpp
ELEMENTS = {"H": 1, "C": 6, "N": 7, "O": 8, "Sn": 50}
MULT = {"ethyl": 2}

# Each case: molecule, basis, vendrel control words and extra groups, psi4
# options and the psi4 call (energy, gradient or hessian of a method).
CASES = {
    "mp2": ("benzene", "cc-pvdz", "task=energy theory=mp2", "",
            {"mp2_type": "conv", "freeze_core": True}, "energy", "mp2"),
    "mp2_grad": ("ethanol", "cc-pvdz", "task=gradient theory=mp2", " $scf core=0 $end\n",
                 {"mp2_type": "conv", "freeze_core": False}, "gradient", "mp2"),
    "mp3": ("ethanol", "cc-pvdz", "task=energy theory=mp3", " $ci density=0 $end\n",
            {"qc_module": "fnocc", "freeze_core": True}, "energy", "mp3"),
    "mp4": ("ethanol", "cc-pvdz", "task=energy theory=mp4sdtq", "",
            {"qc_module": "fnocc", "freeze_core": True}, "energy", "mp4"),
    "ccsd": ("ethanol", "cc-pvdz", "task=energy theory=ccsd", " $ci density=0 $end\n",
             {"qc_module": "fnocc", "freeze_core": True}, "energy", "ccsd"),
    "ccsd_t": ("ethanol", "cc-pvdz", "task=energy theory=ccsd4t", " $ci density=0 $end\n",
               {"qc_module": "fnocc", "freeze_core": True}, "energy", "ccsd(t)"),
    "ccsd_grad": ("water", "cc-pvtz", "task=gradient theory=ccsd", " $scf core=0 $end\n",
                  {"freeze_core": False}, "gradient", "ccsd"),
    "cisd": ("water", "cc-pvtz", "task=energy theory=cisd", "",
             {"qc_module": "detci", "freeze_core": True}, "energy", "cisd"),
    "casscf": ("ethylene", "cc-pvtz", "task=energy theory=casscf", " $mcscf occupied=1 virtual=1 convergence=1e-8 $end\n",
               {"restricted_docc": [7], "active": [2], "mcscf_type": "conv", "mcscf_e_convergence": 1e-10,
                "mcscf_r_convergence": 1e-7, "mcscf_maxiter": 200}, "energy", "casscf"),
    "tddft": ("benzene", "def2-svp", "task=energy theory=tddft state=1,6", " $dft functional=pbe $end\n",
              None, None, None),
    "cis": ("benzene", "def2-svp", "task=energy theory=cis state=1,6", "", None, None, None),
    "b3lyp_grad": ("benzene", "def2-svp", "task=gradient theory=ridft", " $dft functional=b3lyp $end\n",
                   {"scf_type": "df", "df_basis_scf": "def2-tzvp-jkfit"}, "gradient", "b3lyp"),
    "hf_hess": ("water", "cc-pvtz", "task=hessian theory=hf", "", {}, "hessian", "scf"),
    "pbe_hess": ("water", "cc-pvtz", "task=hessian theory=dft", " $dft functional=pbe $end\n",
                 {"scf_type": "df", "df_basis_scf": "cc-pvtz-jkfit"}, "hessian", "pbe"),
    "uhf": ("ethyl", "cc-pvtz", "task=energy theory=hf", "", {"reference": "uhf"}, "energy", "scf"),
    "ump2": ("ethyl", "cc-pvtz", "task=energy theory=mp2", "",
             {"reference": "uhf", "mp2_type": "conv", "freeze_core": True}, "energy", "mp2"),
    "ecp_hf": ("snh4", "def2-svp", "task=energy theory=hf", "", {}, "energy", "scf"),
    "rohf": ("ethyl", "cc-pvtz", "task=energy theory=hf", " $scf restrict=1 convergence=1e-9 $end\n",
             {"reference": "rohf"}, "energy", "scf"),
    "uccsd_t": ("ethyl", "cc-pvdz", "task=energy theory=ccsd4t", " $scf restrict=0 convergence=1e-9 $end\n $ci density=0 $end\n",
                {"reference": "uhf", "qc_module": "ccenergy", "freeze_core": True}, "energy", "ccsd(t)"),
    "ccsd_cc": ("ethanol", "cc-pvdz", "task=energy theory=ccsd", " $ci density=0 $end\n",
                {"qc_module": "ccenergy", "freeze_core": True}, "energy", "ccsd"),
    "mp3_tz": ("ethanol", "cc-pvtz", "task=energy theory=mp3", " $ci density=0 $end\n",
               {"qc_module": "fnocc", "freeze_core": True}, "energy", "mp3"),
    "hf_hess_eth": ("ethanol", "cc-pvdz", "task=hessian theory=hf", "", {}, "hessian", "scf"),
    "pbe_opt": ("ethanol", "cc-pvdz", "task=optimize theory=dft",
                " $scf fitxc=0 procedure=NR convergence=1e-9 $end\n $dft functional=pbe $end\n",
                {}, "optimize", "pbe"),
}

PSI4_SCRIPT = """
import os, sys, time
import psi4
psi4.core.be_quiet()
psi4.set_memory("8 GB")
psi4.set_num_threads(1)
os.chdir(sys.argv[1])
psi4.set_output_file(os.path.join(sys.argv[1], "psi4_{name}.out"))
psi4.geometry('''{geometry}''')
psi4.set_options({options!r})
result = psi4.{call}("{method}")
print("RESULT", psi4.variable("CURRENT ENERGY"))
if hasattr(result, "rows"):
    print("VALUES", " ".join("%.10f" % result.get(i, j) for i in range(result.rows()) for j in range(result.cols())))
"""


def bohr(mol):
    """The atoms of a molecule in bohr, by our conversion factor: both
    programs then read the same nuclear positions (psi4's own factor
    differs in the eighth digit, which moves these energies by up to 1e-8)."""
    atoms = []
    for line in MOLECULES[mol].strip().splitlines():
        sym, *xyz = line.split()
        atoms.append((sym, [float(c) / ANGSTROM_PER_BOHR for c in xyz]))
    return atoms


def vendrel_input(case):
    mol, basis, control, groups = CASES[case][:4]
    # The basis-jk library holds the def2 sets with their JK fitting sets.
    library = "basis-jk.lib" if "ridft" in control or "tddft" in control or "theory=dft" in control else "basis.lib"
    # Integral screening at psi4's default (ints_tolerance 1e-12): with our
    # default cut-off the SCF energies of ethanol and benzene lie 1-2e-8
    # above psi4's.
    lines = [" $system memory=4000 disk=40 $end", f" $control {control} basis={library} $end",
             " $scf convergence=1e-9 $end" if "$scf" not in groups else "", " $integral cutij=1e-12 $end",
             groups.rstrip("\n")]
    lines += [" $molecule units=bohr" + (f" mult={MULT[mol]}" if mol in MULT else ""), "  cartesian", f"  set={basis}"]
    for sym, xyz in bohr(mol):
        lines.append(f"  {ELEMENTS[sym]} " + " ".join(f"{c:.12f}" for c in xyz))
    lines.append(" $end")
    text = "\n".join(l for l in lines if l) + "\n"
    if "$scf core=0" in text:
        text = text.replace("$scf core=0", "$scf core=0 convergence=1e-9")
    return text


def cpu_of(cmd, env, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, cwd=cwd)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return out, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime


def run_vendrel(case, binary, work):
    path = os.path.join(work, f"{case}.inp")
    with open(path, "w") as f:
        f.write(vendrel_input(case))
    env = dict(os.environ, basis=os.path.join(ROOT, "data"))
    out, cpu = cpu_of([binary, path], env, work)
    with open(os.path.join(work, f"{case}.out"), "w") as f:
        f.write(out.stdout)
    m = re.findall(r"^eng> E=(\S+)", out.stdout, re.M)
    if out.returncode != 0 or not m:
        sys.stderr.write(f"{case}: vendrel status {out.returncode}\n" + out.stdout[-1500:] + out.stderr[-500:])
        return None, cpu
    # The gradient: "eng> G=" and one line of three components per further atom.
    lines = out.stdout.splitlines()
    natom = len(MOLECULES[CASES[case][0]].strip().splitlines())
    for k, line in enumerate(lines):
        if line.startswith("eng> G="):
            rows = [line[len("eng> G="):]] + [l[len("eng>"):] for l in lines[k + 1:k + natom]]
            GRADIENTS["vendrel"] = [float(x) for row in rows for x in row.split()]
    return float(m[-1]), cpu


def run_psi4(case, work):
    mol, basis, _, _, options, call, method = CASES[case]
    if call is None:
        return None, None
    geometry = f"0 {MULT.get(mol, 1)}\nunits bohr\n" + "".join(
        f"{sym} " + " ".join(f"{c:.12f}" for c in xyz) + "\n" for sym, xyz in bohr(mol)) + "symmetry c1\nno_reorient\nno_com\n"
    opts = {"basis": basis, "scf_type": "pk", "puream": True, "e_convergence": 1e-10, "d_convergence": 1e-10,
            "r_convergence": 1e-9}
    opts.update(options)
    path = os.path.join(work, f"psi4_{case}.py")
    with open(path, "w") as f:
        f.write(PSI4_SCRIPT.format(name=case, geometry=geometry, options=opts, call=call, method=method))
    env = dict(os.environ, PYTHONPATH=PSI4_PATH)
    out, cpu = cpu_of(PSI4_PYTHON + [path, work], env, work)
    m = re.findall(r"^RESULT (\S+)", out.stdout, re.M)
    values = re.findall(r"^VALUES (.*)", out.stdout, re.M)
    if call == "gradient" and values:
        GRADIENTS["psi4"] = [float(x) for x in values[-1].split()]
    if out.returncode != 0 or not m:
        sys.stderr.write(f"{case}: psi4 status {out.returncode}\n" + out.stdout[-800:] + out.stderr[-1500:])
        return None, cpu
    return float(m[-1]), cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "vendrel"))
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if args.list:
        for name, (mol, basis, control, *_rest) in CASES.items():
            print(f"{name:12s} {mol:12s} {basis:9s} {control}")
        return
    work = tempfile.mkdtemp()
    print(f"work folder {work}")
    print(f"{'case':12s} {'molecule':12s} {'basis':9s} {'ours s':>8s} {'psi4 s':>8s} {'ours/psi4':>9s}"
          f" {'E vendrel':>18s} {'E psi4':>18s} {'dE':>9s} {'max|dG|':>9s}", flush=True)
    for case in args.cases.split(","):
        ours, peer, e_ours, e_peer = [], [], None, None
        GRADIENTS.clear()
        for _ in range(args.rounds):
            e, t = run_vendrel(case, os.path.abspath(args.binary), work)
            ours.append(t)
            e_ours = e if e is not None else e_ours
            e, t = run_psi4(case, work)
            if t is not None:
                peer.append(t)
            e_peer = e if e is not None else e_peer
        t_ours = min(ours)
        t_peer = min(peer) if peer else None
        mol, basis = CASES[case][:2]
        row = f"{case:12s} {mol:12s} {basis:9s} {t_ours:8.2f}"
        row += f" {t_peer:8.2f} {t_ours / t_peer:9.2f}" if t_peer else f" {'-':>8s} {'-':>9s}"
        row += f" {e_ours:18.10f}" if e_ours is not None else f" {'-':>18s}"
        row += f" {e_peer:18.10f}" if e_peer is not None else f" {'-':>18s}"
        row += f" {e_ours - e_peer:9.1e}" if e_ours is not None and e_peer is not None else f" {'-':>9s}"
        g, h = GRADIENTS.get("vendrel"), GRADIENTS.get("psi4")
        row += f" {max(abs(a - b) for a, b in zip(g, h)):9.1e}" if g and h and len(g) == len(h) else f" {'-':>9s}"
        print(row, flush=True)


if __name__ == "__main__":
    main()
