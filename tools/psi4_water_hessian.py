# Writes tests/geometry/optimize/fixtures/water_hf_hessian.txt: psi4's
# HF/STO-3G Hessian, gradient and dipole derivatives of water at its
# optimised geometry (bohr; at a stationary point the projection of the
# rigid motions in Cartesian or in mass-weighted coordinates agrees) as a
# provided-results group `energy` of this program, and psi4's
# harmonic frequencies (cm^-1) and IR intensities (km/mol) as "ref" lines.
# Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/psi4_water_hessian.py
import os
import numpy as np
import psi4

psi4.core.set_output_file(os.devnull, False)
psi4.set_memory("500 MB")
atoms = [("O", 8, (0.0, 0.0, 0.12)), ("H", 1, (0.0, 1.43, -0.95)), ("H", 1, (0.0, -1.43, -0.95))]
mol = psi4.geometry("units bohr\nsymmetry c1\nno_reorient\nno_com\n" +
                    "\n".join("%s %.10f %.10f %.10f" % (s, *p) for s, _, p in atoms))
psi4.set_options({"basis": "sto-3g", "scf_type": "pk", "d_convergence": 1e-10, "e_convergence": 1e-12})
psi4.set_options({"g_convergence": "gau_verytight"})
psi4.optimize("scf")
geom = np.array(mol.geometry())
atoms = [(s, Z, tuple(geom[i])) for i, (s, Z, _) in enumerate(atoms)]
H, wfn = psi4.hessian("scf", return_wfn=True)
H = np.array(H)
dipder = np.array(wfn.variable("SCF DIPOLE GRADIENT"))  # 3N x 3: d mu_b / d x_k
G = np.array(wfn.gradient()) if wfn.gradient() is not None else np.zeros((3, 3))
masses = np.array([mol.mass(i) for i in range(3)])
vib, _ = psi4.driver.qcdb.vib.harmonic_analysis(H, np.array(mol.geometry()), masses, wfn.basisset(),
                                                mol.irrep_labels(), dipder=dipder.T)
omega = [w.real for w in vib["omega"].data if abs(w.imag) < 1e-8 and w.real > 100]
ir = [v for v, w in zip(vib["IR_intensity"].data, vib["omega"].data) if abs(w.imag) < 1e-8 and w.real > 100]

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "geometry", "optimize", "fixtures",
                   "water_hf_hessian.txt")
n = 9
with open(out, "w") as f:
    f.write("# psi4 %s HF/STO-3G water, tools/psi4_water_hessian.py\n" % psi4.__version__)
    f.write("# constants of psi4: hartree2wavenumbers %.10f, amu2au %.10f\n" %
            (psi4.constants.hartree2wavenumbers, 1.0 / psi4.constants.au2amu))
    f.write("# masses %s\n" % " ".join("%.10f" % m for m in masses))
    for s, Z, p in atoms:
        f.write("atom %d %.10f %.10f %.10f\n" % (Z, *p))
    for w, i in zip(omega, ir):
        f.write("ref %.6f %.6f\n" % (w, i))
    f.write(" $energy\n  e=%.12f\n" % wfn.energy())
    f.write("  g=" + ", ".join("%.12e" % v for v in G.reshape(-1)) + "\n")
    f.write("  h=" + ", ".join("%.12e" % H[r, c] for r in range(n) for c in range(r + 1)) + "\n")
    f.write("  dx=" + ", ".join("%.12e" % v for v in dipder.reshape(-1)) + "\n")
    f.write(" $end\n")
