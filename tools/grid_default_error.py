#!/usr/bin/env python3
"""Quadrature error of the default grid on small molecules (S22 monomers and
the water dimer, geometries of Jurecka et al. 2006), PBE in def2-SVP and
def2-TZVP of the shipped library, on both sides:

  vendrel: the default grid against a reference grid (adaptive accuracy
           1e-10 and 200 radial shells for every element), both with the
           default SCF (fitted exchange-correlation potential) converged to
           1e-8; energies and, with --gradient, nuclear gradients;
  psi4:    its default grid (75 radial x 302 angular points) against
           (200 x 974), density-fitted Coulomb, same functional and basis.

Each row gives E(default) - E(reference) in hartree and the largest
gradient component difference in hartree/bohr, and the point count and
wall time of vendrel's default-grid run (from the last " Grid:" line).

Run from the source tree after building (build/vendrel), with Debian's psi4:
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/grid_default_error.py \\
      [--molecules water,nh3] [--bases def2-svp] [--gradient] [--no-psi4] [--jobs 3]
VENDREL=path chooses another build of the program;
REFERENCE_CACHE=folder keeps the reference-grid results between runs.
With --fixture MOLECULE:BASIS[,...] it prints instead the reference-grid
energies of the default-grid test (vendrel's default SCF):
  tools/grid_default_error.py --fixture nh3:def2-svp,formamide:def2-tzvp \\
      > tests/scf/grid_default_ref.inc
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
ELEMENTS = {"H": 1, "C": 6, "N": 7, "O": 8}

# Angstrom; monomers are the first fragments of the S22 dimers.
MOLECULES = {
    "water": """O -1.551007 -0.114520 0.000000
H -1.934259 0.762503 0.000000
H -0.599677 0.040712 0.000000""",
    "nh3": """N -1.578718 -0.046611 0.000000
H -2.158621 0.136396 -0.809565
H -2.158621 0.136396 0.809565
H -0.849471 0.658193 0.000000""",
    "ch4": """C 0.000000 -0.000140 1.859161
H -0.888551 0.513060 1.494685
H 0.888551 0.513060 1.494685
H 0.000000 -1.026339 1.494868
H 0.000000 0.000089 2.948284""",
    "formamide": """C -2.018649 0.052883 0.000000
O -1.452200 1.143634 0.000000
N -1.407770 -1.142484 0.000000
H -1.964596 -1.977036 0.000000
H -0.387244 -1.207782 0.000000
H -3.117061 -0.013701 0.000000""",
    "benzene": """C -1.0478252 -1.4216736 0.0000000
C -1.4545034 -0.8554459 1.2062048
C -1.4545034 -0.8554459 -1.2062048
C -2.2667970 0.2771610 1.2069539
C -2.6714781 0.8450211 0.0000000
C -2.2667970 0.2771610 -1.2069539
H -1.1338534 -1.2920593 -2.1423150
H -2.5824943 0.7163066 -2.1437977
H -3.3030422 1.7232700 0.0000000
H -2.5824943 0.7163066 2.1437977
H -1.1338534 -1.2920593 2.1423150
H -0.4060253 -2.2919049 0.0000000""",
    "water_dimer": """O -1.551007 -0.114520 0.000000
H -1.934259 0.762503 0.000000
H -0.599677 0.040712 0.000000
O 1.350625 0.111469 0.000000
H 1.680398 -0.373741 -0.758561
H 1.680398 -0.373741 0.758561""",
}

REFERENCE_GRID = "accuracy=1e-10 nradial(1)=200 nradial(6)=200 nradial(7)=200 nradial(8)=200"


def vendrel_input(atoms, basis, grid, gradient):
    task = "gradient" if gradient else "energy"
    lines = [f" $control task={task} theory=dft basis=basis.lib $end",
             " $dft functional=pbe $end",
             " $scf convergence=1e-8 $end"]
    if grid:
        lines.append(f" $grid {grid} $end")
    lines += [" $molecule cartesian", f"  set={basis}"]
    for line in atoms.strip().splitlines():
        sym, x, y, z = line.split()
        lines.append(f"  {ELEMENTS[sym]} {x} {y} {z}")
    lines.append(" $end")
    return "\n".join(lines) + "\n"


def run_vendrel(name, basis, grid, gradient, work):
    # The reference-grid runs gives every $grid key explicitly, so a change of
    # the defaults leaves them alone: REFERENCE_CACHE=folder keeps them.
    cache = os.environ.get("REFERENCE_CACHE")
    if cache and grid == REFERENCE_GRID:
        path = os.path.join(cache, f"{name}-{basis}-{int(gradient)}.json")
        for known in (path, os.path.join(cache, f"{name}-{basis}-1.json")):
            if os.path.exists(known):
                return json.load(open(known))
        result = run_vendrel_once(name, basis, grid, gradient, work)
        if result:
            os.makedirs(cache, exist_ok=True)
            json.dump(result, open(path, "w"))
        return result
    return run_vendrel_once(name, basis, grid, gradient, work)


def run_vendrel_once(name, basis, grid, gradient, work):
    tag = f"{name}-{basis}-{'ref' if grid == REFERENCE_GRID else 'def'}"
    path = os.path.join(work, tag + ".inp")
    with open(path, "w") as f:
        f.write(vendrel_input(MOLECULES[name], basis, grid, gradient))
    env = dict(os.environ, basis=os.path.join(ROOT, "data"))
    start = time.time()
    binary = os.environ.get("VENDREL", os.path.join(ROOT, "build", "vendrel"))
    out = subprocess.run([binary, path], env=env, capture_output=True, text=True,
                         cwd=work)
    wall = time.time() - start
    energy = re.findall(r"eng> E=(\S+)", out.stdout)
    points = re.findall(r" Grid: +(\d+) points", out.stdout)
    grad = []
    m = re.search(r"eng> G=(.*?)eng>\$end", out.stdout, re.S)
    if m:
        grad = [float(x) for x in m.group(1).replace("eng>", " ").split()]
    if out.returncode != 0 or not energy or "converged!" not in out.stdout:
        sys.stderr.write(f"{tag} failed\n" + out.stdout[-1500:] + out.stderr[-1500:])
        return None
    return {"E": float(energy[-1]), "G": grad, "points": int(points[-1]), "wall": wall}


PSI4_SCRIPT = r"""
import json, sys, psi4
atoms, basis, radial, angular, gradient = json.loads(sys.argv[1])
psi4.core.be_quiet()
psi4.set_memory("3 GB")
psi4.set_num_threads(1)
psi4.geometry("0 1\n" + atoms + "\nsymmetry c1\nno_reorient\nno_com\n")
psi4.set_options({"basis": basis, "scf_type": "df", "puream": True, "dft_radial_points": radial,
                  "dft_spherical_points": angular, "e_convergence": 1e-10, "d_convergence": 1e-8})
if gradient:
    g, wfn = psi4.gradient("pbe", return_wfn=True)
    print(json.dumps({"E": wfn.energy(), "G": list(g.np.flatten())}))
else:
    print(json.dumps({"E": psi4.energy("pbe"), "G": []}))
"""


def run_psi4(name, basis, grid, gradient, work):
    args = json.dumps([MOLECULES[name], basis, grid[0], grid[1], gradient])
    env = dict(os.environ, PYTHONPATH="/usr/lib/x86_64-linux-gnu")
    out = subprocess.run(["/usr/bin/python3", "-c", PSI4_SCRIPT, args], env=env, capture_output=True, text=True,
                         cwd=tempfile.mkdtemp(dir=work))
    if out.returncode != 0:
        sys.stderr.write(f"psi4 {name} {basis} {grid} failed\n" + out.stderr[-1500:])
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def gmax(a, b):
    if not a or not b or not a["G"] or not b["G"]:
        return float("nan")
    return max(abs(x - y) for x, y in zip(a["G"], b["G"]))


def fixture(specs):
    work = tempfile.mkdtemp()
    print("// Generated by tools/grid_default_error.py --fixture " + specs + ": PBE energies")
    print("// (hartree) of S22 monomers with the program's default SCF converged to 1e-8 on")
    print(f"// the reference grid ({REFERENCE_GRID}).")
    for spec in specs.split(","):
        name, basis = spec.split(":")
        ref = run_vendrel(name, basis, REFERENCE_GRID, False, work)
        ident = "".join(w.capitalize() for w in name.split("_")) + basis.replace("def2-", "").capitalize()
        print(f"constexpr double kGridReference{ident} = {ref['E']:.10f};")
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--molecules", default=",".join(MOLECULES))
    parser.add_argument("--bases", default="def2-svp,def2-tzvp")
    parser.add_argument("--gradient", action="store_true")
    parser.add_argument("--no-psi4", action="store_true")
    parser.add_argument("--no-vendrel", action="store_true")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--fixture")
    parser.add_argument("--trial", default="", help="$grid keywords in place of the default grid")
    args = parser.parse_args()
    if args.fixture:
        fixture(args.fixture)
        return
    work = tempfile.mkdtemp()
    cases = [(m, b) for b in args.bases.split(",") for m in args.molecules.split(",")]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {}
        for m, b in cases:
            if not args.no_vendrel:
                jobs[(m, b, "v", "def")] = pool.submit(run_vendrel, m, b, args.trial, args.gradient, work)
                jobs[(m, b, "v", "ref")] = pool.submit(run_vendrel, m, b, REFERENCE_GRID, args.gradient, work)
            if not args.no_psi4:
                jobs[(m, b, "p", "def")] = pool.submit(run_psi4, m, b, (75, 302), args.gradient, work)
                jobs[(m, b, "p", "ref")] = pool.submit(run_psi4, m, b, (200, 974), args.gradient, work)
        print(f"{'molecule':12s} {'basis':10s} {'dE vendrel':>11s} {'dG vendrel':>11s} {'dE psi4':>11s} "
              f"{'dG psi4':>11s} {'points':>8s} {'wall':>7s}", flush=True)
        for m, b in cases:
            r = {k[2:]: jobs[k].result() for k in jobs if k[:2] == (m, b)}
            v_def, v_ref = r.get(("v", "def")), r.get(("v", "ref"))
            p_def, p_ref = r.get(("p", "def")), r.get(("p", "ref"))
            dv = v_def["E"] - v_ref["E"] if v_def and v_ref else float("nan")
            dp = p_def["E"] - p_ref["E"] if p_def and p_ref else float("nan")
            pts = v_def["points"] if v_def else 0
            wall = v_def["wall"] if v_def else float("nan")
            print(f"{m:12s} {b:10s} {dv:11.2e} {gmax(v_def, v_ref):11.2e} {dp:11.2e} {gmax(p_def, p_ref):11.2e} "
                  f"{pts:8d} {wall:7.1f}", flush=True)


if __name__ == "__main__":
    main()
