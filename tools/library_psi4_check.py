#!/usr/bin/env python3
"""Checks the shipped basis libraries element by element against psi4
(Debian's psi4 1.3.2, which reads the same Basis Set Exchange files that
tools/gbs_to_lib.py converts).

For every element of every orbital set of data/basis.lib it runs an
all-electron MP2 energy (conventional integrals, no frozen core) in both
programs, and for every fitting set of basis.lib, basis-jk.lib and
basis-ri.lib an RI-MP2 energy whose SCF uses the same fitting set (psi4:
scf_type df and mp2_type df with that set as df_basis_scf and df_basis_mp2).
MP2 reaches every shell of the orbital and fitting sets, also those an
atom's SCF density leaves empty. The system is a closed-shell ion of the
element (H2 for hydrogen), so that both SCFs land on the one ground
configuration: the noble-gas, ns2, (n-1)d10 or (n-1)d10 ns2 shells that its
electrons (outside the def2 core potential) fill, with the 3d metals Sc to
Zn as argon-like ions (a Cu+ 3d10 start also converges on a 3d8 4s2
solution here, and Zn 3d10 4s2 in STO-3G on an excited one in both). Geometries in bohr, spherical functions.

It compares the total and SCF energies (within 2e-8 hartree) and the
numbers of orbital and fitting functions, and prints one line per
difference and a summary per set. The whole sweep (about 700 systems) takes
some tens of minutes on one core for each program.

Usage (from the top of the tree, after a build):
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/library_psi4_check.py [REGEX]
REGEX selects systems by their tag, e.g. 'orb:cc-pvtz:' or 'fit:basis-ri.lib:def2-tzvp:7[4-6]$'.
psi4 cannot read the strontium entry of its def2-svp-ri.gbs (a stray '*'
line, which tools/gbs_to_lib.py skips); a cleaned copy in the scratch
folder serves it.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe "
           "Co Ni Cu Zn Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn "
           "Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W "
           "Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn").split()
ORBITAL = ["sto-3g", "6-31g*", "cc-pvdz", "cc-pvtz", "def2-svp", "def2-tzvp"]
FITTING = [  # (library, orbital set, psi4's name of the same fitting set)
    ("basis.lib", "def2-svp", "def2-svp-jfit"), ("basis.lib", "cc-pvdz", "cc-pvdz-jkfit"),
    ("basis.lib", "cc-pvtz", "cc-pvtz-jkfit"),
    ("basis-jk.lib", "def2-svp", "def2-tzvp-jkfit"), ("basis-jk.lib", "cc-pvdz", "cc-pvdz-jkfit"),
    ("basis-jk.lib", "cc-pvtz", "cc-pvtz-jkfit"),
    ("basis-ri.lib", "def2-svp", "def2-svp-ri"), ("basis-ri.lib", "def2-tzvp", "def2-tzvp-ri"),
    ("basis-ri.lib", "cc-pvdz", "cc-pvdz-ri"), ("basis-ri.lib", "cc-pvtz", "cc-pvtz-ri")]


def library_lines(library):
    return open(os.path.join(ROOT, "data", library)).read().split("\n")


def elements(library, group, set_name):
    """Atomic numbers of the entries of one set of one group."""
    lines = library_lines(library)
    i = lines.index("$" + group) + 1
    found, current = set(), []
    while lines[i].strip() != "$end":
        words = lines[i].split()
        if len(words) >= 3 and words[0] == "set":
            current = words[2].split("|")
        elif len(words) == 2 and lines[i].startswith(" ") and not lines[i].startswith("  "):
            if set_name in current:
                found.add(int(words[0]))
        i += 1
    return sorted(found)


def ecp_cores():
    lines = library_lines("basis.lib")
    i = lines.index("$ecp") + 1
    cores = {}
    while lines[i].strip() != "$end":
        words = lines[i].split()
        if len(words) == 3 and lines[i].startswith(" ") and not lines[i].startswith("  "):
            cores[int(words[0])] = int(words[1])
        i += 1
    return cores


CORES = ecp_cores()


def species(z, with_ecp):
    """(atoms, charge) of the closed-shell system of element z."""
    if z == 1:
        return [(1, 0.0, 0.0, -0.7), (1, 0.0, 0.0, 0.7)], 0
    core = CORES.get(z, 0) if with_ecp else 0
    n = z - core
    if core:
        # outside the core: (n-1)s2 (n-1)p6 = 8, + (n-1)d10 = 18, + ns2 = 20, + np6 = 26
        t = 8
        if n == 10:
            t = 10  # Sr, Ba: neutral
        if n in (18, 19) and z != 78:
            t = 18  # Pd, Ag+, Au+ (not Pt, whose 5d10 competes with 5d8 6s2)
        if n >= 20:
            t = 26 if n >= 26 else 20
    elif 21 <= z <= 30:
        t = 18
    elif 31 <= z <= 35:
        t = 30
    else:
        t = max(c for c in (2, 4, 10, 12, 18, 20, 36) if c <= z)
        if 5 <= z <= 9:
            t = 4
        if 13 <= z <= 17:
            t = 12
    return [(z, 0.0, 0.0, 0.0)], n - t


def systems():
    out = []
    for b in ORBITAL:
        for z in elements("basis.lib", "basis", b):
            atoms, q = species(z, b.startswith("def2"))
            out.append((f"orb:{b}:{z}", "mp2", "basis.lib", b, None, atoms, q))
    for lib, b, fit in FITTING:
        covered = set(elements(lib, "basis2", b))
        for z in elements("basis.lib", "basis", b):
            if z in covered:
                atoms, q = species(z, b.startswith("def2"))
                out.append((f"fit:{lib}:{b}:{z}", "rimp2", lib, b, fit, atoms, q))
    return out


def run_vendrel(work, tag, theory, lib, b, atoms, q):
    name = os.path.join(work, re.sub(r"[^A-Za-z0-9.-]", "_", tag) + ".inp")
    text = (f" $control task=energy theory={theory} basis={lib} $end\n"
            " $scf core=0 convergence=1e-9 iterations=200 $end\n $integral cutij=1e-13 $end\n"
            f" $molecule units=bohr charge={q}\n  cartesian set={b}\n")
    text += "".join(f"  {z} {x} {y} {w}\n" for z, x, y, w in atoms) + " $end\n"
    open(name, "w").write(text)
    run = subprocess.run([os.path.join(ROOT, "build", "vendrel"), name], capture_output=True,
                         text=True, env=dict(os.environ, basis=os.path.join(ROOT, "data")))
    out = run.stdout + run.stderr
    energy = re.findall(r"eng> E=(\S+)", out)
    scf = re.findall(r"Total   Energy = +(\S+)", out)
    counts = [sum(int(c) for c in re.findall(r"^ +\d+ +\d+ +\w+ +: *(\d+)/", part, re.M))
              for part in out.split("Basis set input:")[1:]]
    if run.returncode or not energy:
        return None
    return (float(energy[-1]), float(scf[0]), counts[0], counts[1] if theory == "rimp2" else None)


def run_psi4(psi4, tag, b, fit, atoms, q):
    psi4.core.clean()
    psi4.core.clean_options()
    text = f"units bohr\nno_com\nno_reorient\nsymmetry c1\n{q} 1\n"
    text += "".join(f"{SYMBOLS[z - 1]} {x} {y} {w}\n" for z, x, y, w in atoms)
    psi4.geometry(text)
    options = {"basis": b, "puream": True, "freeze_core": False, "e_convergence": 1e-10,
               "d_convergence": 1e-9, "maxiter": 300, "reference": "rhf", "guess": "sad"}
    if fit:
        options.update({"scf_type": "df", "df_basis_scf": fit, "df_basis_mp2": fit, "mp2_type": "df"})
    else:
        options.update({"scf_type": "pk", "mp2_type": "conv"})
    psi4.set_options(options)
    try:
        energy, wfn = psi4.energy("mp2", return_wfn=True)
    except Exception:  # noqa: BLE001 -- an unconverged SCF is reported as no result
        return None
    nfit = wfn.get_basisset("DF_BASIS_MP2").nbf() if fit else None
    return (energy, psi4.variable("SCF TOTAL ENERGY"), wfn.basisset().nbf(), nfit)


def main():
    import psi4
    pattern = sys.argv[1] if len(sys.argv) > 1 else ""
    work = tempfile.mkdtemp()
    source = "/usr/share/psi4/basis/def2-svp-ri.gbs"
    with open(source) as f, open(os.path.join(work, "def2-svp-ri.gbs"), "w") as g:
        g.write("".join(line for line in f if line.strip() != "*"))
    os.chdir(work)
    psi4.core.be_quiet()
    psi4.set_memory("2 GB")
    psi4.core.set_num_threads(1)
    psi4.set_output_file(os.path.join(work, "psi4.out"), False)
    worst, count, problems = {}, {}, 0
    for tag, theory, lib, b, fit, atoms, q in systems():
        if not re.search(pattern, tag):
            continue
        mine = run_vendrel(work, tag, theory, lib, b, atoms, q)
        peer = run_psi4(psi4, tag, b, fit, atoms, q)
        group = tag.rsplit(":", 1)[0]
        if mine is None or peer is None:
            print(f"{tag}: no result from {'vendrel' if mine is None else 'psi4'}", flush=True)
            problems += 1
            continue
        notes = []
        if abs(mine[0] - peer[0]) > 2e-8:
            notes.append(f"E {mine[0]:.10f} psi4 {peer[0]:.10f}")
        if abs(mine[1] - peer[1]) > 2e-8:
            notes.append(f"SCF {mine[1]:.10f} psi4 {peer[1]:.10f}")
        if mine[2] != peer[2] or mine[3] != peer[3]:
            notes.append(f"functions {mine[2]}/{mine[3]} psi4 {peer[2]}/{peer[3]}")
        if notes:
            print(f"{tag}: " + "; ".join(notes), flush=True)
            problems += 1
        else:
            worst[group] = max(worst.get(group, 0.0), abs(mine[0] - peer[0]))
            count[group] = count.get(group, 0) + 1
    for group in worst:
        print(f"{group}: {count[group]} elements agree, largest difference {worst[group]:.1e}")
    print(f"{problems} systems differ or have no result")


if __name__ == "__main__":
    main()
