# Reference numbers of tests/geometry/optimize/opt_real_test.sh: psi4's
# RHF/STO-3G geometry optimisations (optking, its default convergence) of
# five small molecules from the distorted starting structures below (bohr),
# with the number of gradients optking took and the optimised energy.
# Writes tests/geometry/optimize/fixtures/hf_sto3g_opt.txt.
# Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/psi4_hf_sto3g_opt.py
import os
import sys

MOLECULES = {
    "water": [(8, 0.0, 0.0, 0.25), (1, 0.0, 1.55, -0.95), (1, 0.0, -1.40, -0.85)],
    "ammonia": [(7, 0.0, 0.0, 0.2), (1, 0.0, 1.85, -0.45), (1, 1.65, -0.95, -0.5), (1, -1.6, -0.9, -0.35)],
    "formaldehyde": [(6, 0.0, 0.0, 0.0), (8, 0.0, 0.0, 2.35), (1, 0.0, 1.85, -1.0), (1, 0.0, -1.7, -1.15)],
    "methanol": [(6, 0.0, 0.0, 0.0), (8, 2.75, 0.0, 0.1), (1, 3.3, 1.7, 0.0), (1, -0.7, 1.9, 0.1),
                 (1, -0.75, -1.0, 1.6), (1, -0.6, -0.95, -1.75)],
    "ethylene": [(6, 0.0, 0.0, 0.0), (6, 2.6, 0.0, 0.0), (1, -1.05, 1.75, 0.1), (1, -1.0, -1.8, 0.0),
                 (1, 3.6, 1.7, -0.1), (1, 3.7, -1.75, 0.05)],
}
SYMBOL = {1: "H", 6: "C", 7: "N", 8: "O"}

if __name__ == "__main__":
    import psi4

    psi4.core.set_output_file(os.devnull, False)
    psi4.set_memory("500 MB")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "geometry", "optimize",
                       "fixtures", "hf_sto3g_opt.txt")
    lines = ["# psi4 1.3.2 RHF/STO-3G optimisations (tools/psi4_hf_sto3g_opt.py): name, gradients, energy"]
    for name, atoms in MOLECULES.items():
        psi4.core.clean()
        psi4.core.clean_options()
        geom = "units bohr\nsymmetry c1\nnoreorient\nnocom\n" + "\n".join(
            "%s %.10f %.10f %.10f" % (SYMBOL[z], x, y, zz) for z, x, y, zz in atoms)
        psi4.geometry(geom)
        psi4.set_options({"basis": "sto-3g", "scf_type": "pk", "e_convergence": 1e-10, "d_convergence": 1e-10,
                          "puream": False})
        e, hist = psi4.optimize("scf", return_history=True)
        lines.append("%s %d %.10f" % (name, len(hist["energy"]), e))
        print(lines[-1], file=sys.stderr)
    open(out, "w").write("\n".join(lines) + "\n")
