#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/open_shell_psi4_ref.inc: the open-shell
correlated energies of the hydroxyl radical and the closed-shell energies of
water (atoms of tools/mp2_psi4_ref.py) in def2-svp of the shipped library,
from psi4 (Debian's psi4 1.3.2), conventional integrals:
- hydroxyl UHF (guess gwh, the UHF state of tools/amplitude_os_psi4_ref.py,
  whose energy is kHydroxylUhf of tools/amplitude_psi4_ref.py),
  all electrons and with the oxygen 1s frozen: UMP3 (occ), UCCSD and
  UCCSD(T) (ccenergy);
- water RHF, all electrons and frozen core: CCSD(T) (ccenergy), for the
  unrestricted run of a closed shell.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/open_shell_driver_psi4_ref.py \\
         > tests/correlation/dispatch/open_shell_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from amplitude_psi4_ref import setup  # noqa: E402
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import HYDROXYL, WATER  # noqa: E402


def run(method, frozen, atoms, mult, reference, extra=None):
    mol = setup(frozen, extra, atoms, mult, reference)
    psi4.energy(method, molecule=mol)
    return psi4.variable('SCF TOTAL ENERGY'), psi4.variable('CURRENT CORRELATION ENERGY')


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/open_shell_driver_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// def2-svp; correlation energies in hartree, all electrons (All) or with the oxygen 1s")
    print("// frozen (FrozenCore).")
    uhf = {"guess": "gwh"}
    for name, frozen in (("All", False), ("FrozenCore", True)):
        _, mp3 = run("mp3", frozen, HYDROXYL, 2, "uhf", dict(uhf, qc_module="occ"))
        print(f"constexpr double kHydroxylUmp3{name} = {mp3:.14f};  // occ")
        _, ccsd = run("ccsd", frozen, HYDROXYL, 2, "uhf", uhf)
        print(f"constexpr double kHydroxylUccsd{name} = {ccsd:.14f};  // ccenergy")
        _, ccsd_t = run("ccsd(t)", frozen, HYDROXYL, 2, "uhf", uhf)
        print(f"constexpr double kHydroxylUccsdT{name} = {ccsd_t:.14f};  // ccenergy")
    for name, frozen in (("All", False), ("FrozenCore", True)):
        _, ccsd_t = run("ccsd(t)", frozen, WATER, 1, "rhf")
        print(f"constexpr double kWaterCcsdT{name} = {ccsd_t:.14f};  // ccenergy")


if __name__ == "__main__":
    main()
