#!/usr/bin/env python3
"""Prints the reference of tests/scf/ghost_atom_start_test.sh: psi4 (Debian's
psi4 1.3.2) RHF energy of H2 (bohr, 0 and 1.4 on z) with the STO-3G hydrogen
s function also on a ghost atom at z = 3.0, conventional integrals.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ghost_atom_psi4_ref.py
"""
import psi4


def main():
    psi4.core.be_quiet()
    psi4.set_memory("500 MB")
    psi4.basis_helper("""
cartesian
****
H 0
S 3 1.00
 3.42525091 0.15432897
 0.62391373 0.53532814
 0.16885540 0.44463454
****
""", name="sto3g_h")
    mol = psi4.geometry("0 1\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
                        "H 0 0 0\nH 0 0 1.4\nGh(H) 0 0 3.0\n")
    psi4.set_options({"scf_type": "pk", "e_convergence": 1e-10, "d_convergence": 1e-10, "basis": "sto3g_h"})
    print("RHF energy %.10f" % psi4.energy("scf", molecule=mol))


if __name__ == "__main__":
    main()
