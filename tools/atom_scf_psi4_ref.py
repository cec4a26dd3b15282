#!/usr/bin/python3
"""Reference energies of closed-shell atoms for the spherical-atom SCF test
(Debian package psi4; run with
PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/atom_scf_psi4_ref.py).

RKS with Slater exchange alone (LDA_X, no correlation), def2-SVP, exact
Coulomb (scf_type pk), a 300 x 590 grid; prints the total energies that
tests/scf/atom_scf_test.cpp holds.
"""
import os
import tempfile

import psi4


def main():
    os.chdir(tempfile.mkdtemp())
    psi4.core.be_quiet()
    for sym in ("Ne", "Ar"):
        psi4.core.clean()
        psi4.set_options({"basis": "def2-svp", "puream": True, "scf_type": "pk", "reference": "rks",
                          "e_convergence": 1e-10, "d_convergence": 1e-8, "dft_radial_points": 300,
                          "dft_spherical_points": 590})
        psi4.geometry("units bohr\nsymmetry c1\n0 1\n%s 0 0 0\n" % sym)
        e = psi4.energy("scf", dft_functional={"name": "SlaterX", "x_functionals": {"LDA_X": {}},
                                               "c_functionals": {}})
        print(sym, "%.10f" % e)


if __name__ == "__main__":
    main()
