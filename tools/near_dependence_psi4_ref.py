#!/usr/bin/env python3
"""Prints the psi4 numbers of README's paragraph on nearly linearly dependent
bases: H2 (bohr, z = 0 and z = R) in d-aug-cc-pVTZ, spherical functions,
conventional integrals, every function kept (s_tolerance far below the
smallest overlap eigenvalue), for R = 0.12, 0.3 and 0.6: the smallest
overlap eigenvalue, RHF, MP3, MP4(SDTQ) and CCSD.

psi4 refuses atoms closer than 0.1 bohr in its geometry string; the molecule
is built from arrays with a smaller limit.

The program's side: a library with the d-aug-cc-pVTZ hydrogen set (written
from /usr/share/psi4/basis/d-aug-cc-pvtz.gbs with the functions of
tools/gbs_to_lib.py) and, per R, theory=hf, mp3, mp4sdtq or ccsd with
$scf convergence=1e-8 (ccsd also with $ci v4=1), on one and two processes.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/near_dependence_psi4_ref.py
"""
import numpy as np
import psi4


def main():
    psi4.core.be_quiet()
    psi4.set_memory("2 GB")
    for r in (0.12, 0.3, 0.6):
        mol = psi4.core.Molecule.from_arrays(
            geom=np.array([0.0, 0.0, 0.0, 0.0, 0.0, r]), elez=[1, 1], units="Bohr",
            molecular_charge=0, molecular_multiplicity=1, fix_com=True,
            fix_orientation=True, fix_symmetry="c1", tooclose=1e-5)
        psi4.activate(mol)
        psi4.set_options({"basis": "d-aug-cc-pvtz", "puream": True, "scf_type": "pk",
                          "mp2_type": "conv", "mp_type": "conv", "cc_type": "conv",
                          "s_tolerance": 1e-14, "ints_tolerance": 1e-14,
                          "e_convergence": 1e-11, "d_convergence": 1e-10,
                          "r_convergence": 1e-10, "maxiter": 200})
        e_hf, wfn = psi4.energy("scf", return_wfn=True)
        s_min = np.linalg.eigvalsh(np.asarray(wfn.S())).min()
        print("R=%.2f s=%.2e HF %.10f" % (r, s_min, e_hf))
        for method in ("mp3", "mp4", "ccsd"):
            print("R=%.2f %s %.10f" % (r, method, psi4.energy(method)))
        psi4.core.clean()


if __name__ == "__main__":
    main()
