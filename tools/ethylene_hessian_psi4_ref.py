#!/usr/bin/env python3
"""Harmonic frequencies of ethylene PBE/def2-SVP from psi4 (Debian's psi4
1.3.2), quoted in README.md beside the analytic second derivatives of theory
DFT: psi4 integrates the exchange-correlation energy of the orbital density
and fits the Coulomb potential in the def2 universal JK-fitting set (psi4's
def2-tzvp-jkfit, the set of basis-jk.lib), a (75, 302) grid; its Hessian is
formed by differences of analytic gradients.

The frequencies come from the Cartesian Hessian with translations and
rotations projected out (the geometry is not a stationary point), so that
the same projection applied to the Hessians of vendrel (the "eng> H=" block
of task=hessian theory=dft, with and without derivative=numeric and fitxc=0)
gives comparable numbers: pass their output files as arguments.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \\
         tools/ethylene_hessian_psi4_ref.py [vendrel outputs ...]
"""
import re
import sys

import numpy as np
import psi4

# bohr
ATOMS = [("C", 0.0, 0.0, -1.2620), ("C", 0.0, 0.0, 1.2620), ("H", 0.0, 1.7440, -2.3340),
         ("H", 0.0, -1.7440, -2.3340), ("H", 0.0, 1.7440, 2.3340), ("H", 0.0, -1.7440, 2.3340)]
MASSES = [12.0, 12.0, 1.007825, 1.007825, 1.007825, 1.007825]


def frequencies(H):
    n = len(MASSES)
    m = np.sqrt(np.repeat(MASSES, 3))
    Hm = H / np.outer(m, m)
    xyz = np.array([a[1:] for a in ATOMS])
    r = xyz - (xyz * np.array(MASSES)[:, None]).sum(0) / sum(MASSES)
    rigid = []
    for k in range(3):
        e = np.zeros(3)
        e[k] = 1.0
        for v in (np.tile(e, (n, 1)), np.cross(e, r)):
            rigid.append((v * np.sqrt(np.array(MASSES))[:, None]).ravel())
    Q, _ = np.linalg.qr(np.array(rigid).T)
    P = np.eye(3 * n) - Q @ Q.T
    w = np.linalg.eigvalsh(P @ Hm @ P)[6:]
    return np.sign(w) * np.sqrt(np.abs(w)) * 219474.63 / np.sqrt(1822.888486)


def vendrel_hessian(path):
    text = open(path).read()
    block = text.split("eng> H=")[-1].split("eng>$end")[0]
    v = [float(x) for x in block.replace("eng>", " ").split()]
    n = 3 * len(MASSES)
    H = np.zeros((n, n))
    k = 0
    for i in range(n):
        for j in range(i + 1):
            H[i, j] = H[j, i] = v[k]
            k += 1
    return H


def main():
    psi4.set_memory("2 GB")
    psi4.core.set_output_file("ethylene_hessian_psi4.out", False)
    psi4.geometry("units bohr\nno_reorient\nno_com\n" + "".join("%s %.6f %.6f %.6f\n" % a for a in ATOMS))
    psi4.set_options({"basis": "def2-svp", "scf_type": "df", "df_basis_scf": "def2-tzvp-jkfit",
                      "e_convergence": 1e-10, "d_convergence": 1e-10, "dft_radial_points": 75,
                      "dft_spherical_points": 302, "puream": True})
    H = psi4.hessian("pbe").np
    print("psi4", " ".join("%.1f" % f for f in frequencies(H)))
    for path in sys.argv[1:]:
        print(path, " ".join("%.1f" % f for f in frequencies(vendrel_hessian(path))))


if __name__ == "__main__":
    main()
