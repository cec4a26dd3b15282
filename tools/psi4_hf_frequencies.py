# Writes tests/geometry/optimize/fixtures/hf_frequencies.txt: psi4's
# HF/STO-3G analytic Hessians and harmonic frequencies of ammonia and
# formaldehyde at their psi4-optimised geometries (bohr, no reorientation),
# for the frequency test of the HESSIAN task (hf_frequencies_test.sh).
# Per molecule: "molecule NAME", "atom Z x y z" lines, "hessian" with the
# lower triangle row by row, and "freq" with the real frequencies (cm^-1)
# ascending; psi4's constants are written in a comment.
# Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/psi4_hf_frequencies.py
import os
import numpy as np
import psi4

psi4.core.set_output_file(os.devnull, False)
psi4.set_memory("500 MB")
molecules = {
    "ammonia": [("N", 7, (0.0, 0.0, 0.13)), ("H", 1, (0.0, 1.77, -0.58)), ("H", 1, (1.53, -0.88, -0.58)),
                ("H", 1, (-1.53, -0.88, -0.58))],
    "formaldehyde": [("C", 6, (0.0, 0.0, -1.0)), ("O", 8, (0.0, 0.0, 1.28)), ("H", 1, (0.0, 1.75, -2.1)),
                     ("H", 1, (0.0, -1.75, -2.1))],
}
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "geometry", "optimize", "fixtures",
                   "hf_frequencies.txt")
with open(out, "w") as f:
    f.write("# psi4 %s HF/STO-3G analytic Hessians, tools/psi4_hf_frequencies.py\n" % psi4.__version__)
    f.write("# constants of psi4: hartree2wavenumbers %.10f, amu2au %.10f\n" %
            (psi4.constants.hartree2wavenumbers, 1.0 / psi4.constants.au2amu))
    for name, atoms in molecules.items():
        psi4.core.clean()
        mol = psi4.geometry("units bohr\nsymmetry c1\nno_reorient\nno_com\n" +
                            "\n".join("%s %.10f %.10f %.10f" % (s, *p) for s, _, p in atoms))
        psi4.set_options({"basis": "sto-3g", "scf_type": "pk", "d_convergence": 1e-10, "e_convergence": 1e-12,
                          "g_convergence": "gau_verytight"})
        psi4.optimize("scf", molecule=mol)
        geom = np.array(mol.geometry())
        H, wfn = psi4.hessian("scf", molecule=mol, return_wfn=True)
        H = np.array(H)
        masses = np.array([mol.mass(i) for i in range(mol.natom())])
        vib, _ = psi4.driver.qcdb.vib.harmonic_analysis(H, geom, masses, wfn.basisset(), mol.irrep_labels())
        omega = sorted(w.real for w in vib["omega"].data if abs(w.imag) < 1e-8 and w.real > 100)
        n = 3 * mol.natom()
        f.write("molecule %s\n" % name)
        f.write("# masses %s\n" % " ".join("%.10f" % m for m in masses))
        for i, (s, Z, _) in enumerate(atoms):
            f.write("atom %d %.10f %.10f %.10f\n" % (Z, *geom[i]))
        f.write("hessian " + " ".join("%.12e" % H[r, c] for r in range(n) for c in range(r + 1)) + "\n")
        f.write("freq " + " ".join("%.6f" % w for w in omega) + "\n")
