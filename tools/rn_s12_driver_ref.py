#!/usr/bin/env python3
"""Reference energies of the integral-neglect experiments run through the
dispatcher (theory RN_S12), water STO-3G, from psi4 1.3.2 integrals and a
separate numpy implementation.

psi4 gives the overlap, kinetic energy, the attraction of each nucleus alone
(a point charge at the nucleus), the two-electron integrals, the nuclear
repulsion and the RHF energy (the start density below is a closed form).
numpy then, in the symmetrically
orthogonalised basis X = S^(-1/2): transforms every matrix and the integrals
with X; for neglect level k (0 to 4) keeps an integral (pq|rs) only when its
atom class (atoms of p, q, r, s) survives level k, and builds the attraction
matrix from the one-nucleus matrices, all nuclei for every block below
level 4, and at level 4 only the nuclei of the block's own atoms for a block
between two atoms (one-atom blocks keep all nuclei); and solves the closed-
shell Roothaan equations (plain diagonalisation with damping-free DIIS over
the commutator) to 1e-12. Classes: (AA|BB), and a one-atom with a two-atom
distribution that share an atom, survive every level; (AA|BC) without a
shared atom survives up to level 3; two two-atom distributions sharing both
atoms up to 2, one atom up to 1, none only at 0.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \
       tools/rn_s12_driver_ref.py > tests/correlation/fullspace/rn_s12_driver_ref.inc
"""
import numpy as np
import psi4

psi4.core.be_quiet()
mol = psi4.geometry("""
0 1
O 0.000000 0.000000 0.117300
H 0.000000 0.757200 -0.469200
H 0.000000 -0.757200 -0.469200
symmetry c1
""")
psi4.set_options({"basis": "sto-3g", "scf_type": "pk", "e_convergence": 1e-12, "d_convergence": 1e-10})
e_scf, wfn = psi4.energy("scf", return_wfn=True)
basis = wfn.basisset()
mints = psi4.core.MintsHelper(basis)
n = basis.nbf()
S = np.asarray(mints.ao_overlap())
T = np.asarray(mints.ao_kinetic())
H = T + np.asarray(mints.ao_potential())
I = np.asarray(mints.ao_eri())
b2a = psi4.constants.bohr2angstroms
Vq = []
for A in range(mol.natom()):
    ext = psi4.core.ExternalPotential()
    ext.addCharge(mol.Z(A), mol.x(A) * b2a, mol.y(A) * b2a, mol.z(A) * b2a)
    Vq.append(np.asarray(ext.computePotentialMatrix(basis)))
assert np.abs(sum(Vq) + T - H).max() < 1e-12
atom = np.array([basis.function_to_center(i) for i in range(n)])
nocc = wfn.nalpha()
enn = mol.nuclear_repulsion_energy()

w, U = np.linalg.eigh(S)
X = U @ np.diag(w ** -0.5) @ U.T
Tt = X @ T @ X
Vqt = [X @ V @ X for V in Vq]
It = np.einsum("pi,qj,rk,sl,pqrs->ijkl", X, X, X, X, I, optimize=True)


def kept_up_to(A, B, C, D):
    one1, one2 = A == B, C == D
    if one1 and one2:
        return 4
    if one1 != one2:
        x, y, z = (A, C, D) if one1 else (C, A, B)
        return 4 if x in (y, z) else 3
    shared = int(A in (C, D)) + int(B in (C, D))
    return {2: 2, 1: 1, 0: 0}[shared]


def scf(h, eri):
    C = np.linalg.eigh(h)[1]
    e_old = 0.0
    focks, errs = [], []
    for _ in range(200):
        D = C[:, :nocc] @ C[:, :nocc].T
        F = h + 2 * np.einsum("pqrs,rs->pq", eri, D) - np.einsum("prqs,rs->pq", eri, D)
        e = np.sum(D * (h + F)) + enn
        err = F @ D - D @ F
        focks.append(F)
        errs.append(err)
        focks, errs = focks[-8:], errs[-8:]
        m = len(focks)
        B = -np.ones((m + 1, m + 1))
        B[m, m] = 0
        for i in range(m):
            for j in range(m):
                B[i, j] = np.sum(errs[i] * errs[j])
        rhs = np.zeros(m + 1)
        rhs[m] = -1
        c = np.linalg.solve(B, rhs)
        Fd = sum(c[i] * focks[i] for i in range(m))
        C = np.linalg.eigh(Fd)[1]
        if abs(e - e_old) < 1e-13 and np.abs(err).max() < 1e-11:
            return e
        e_old = e
    raise RuntimeError("no convergence")


energies = []
for level in range(5):
    keep = np.zeros((n, n, n, n))
    for p in range(n):
        for q in range(n):
            for r in range(n):
                for s in range(n):
                    A, B = max(atom[p], atom[q]), min(atom[p], atom[q])
                    C, D = max(atom[r], atom[s]), min(atom[r], atom[s])
                    keep[p, q, r, s] = level <= kept_up_to(A, B, C, D)
    hat = np.zeros((n, n))
    for p in range(n):
        for q in range(n):
            for C in range(mol.natom()):
                if level < 4 or atom[p] == atom[q] or C in (atom[p], atom[q]):
                    hat[p, q] += Vqt[C][p, q]
    energies.append(scf(Tt + hat, It * keep))

assert abs(energies[0] - e_scf) < 1e-9

# The start density in this minimal basis needs no atomic SCF: a spherical
# atom fills the space of its s functions (oxygen: 1s and 2s, 2 electrons
# each; hydrogen: 1 electron) and spreads 4 electrons evenly over the three
# 2p functions, so each atom's block is n_l S_l^(-1) over the functions of
# angular momentum l. Its interaction energy 1/2 tr(G D0), with G = J[D0] -
# K[D0]/2, must be the same in any basis.
am = np.zeros(n, dtype=int)
for sh in range(basis.nshell()):
    f0 = basis.shell_to_basis_function(sh)
    am[f0:f0 + basis.shell(sh).nfunction] = basis.shell(sh).am
electrons = {(8, 0): 2.0, (8, 1): 4.0 / 3.0, (1, 0): 1.0}
D0 = np.zeros((n, n))
for A in range(mol.natom()):
    for l in (0, 1):
        f = [i for i in range(n) if atom[i] == A and am[i] == l]
        if f:
            D0[np.ix_(f, f)] = electrons[(int(mol.Z(A)), l)] * np.linalg.inv(S[np.ix_(f, f)])
assert abs(np.sum(D0 * S) - 10.0) < 1e-12
G0 = np.einsum("pqrs,rs->pq", I, D0) - 0.5 * np.einsum("prqs,rs->pq", I, D0)
ejk0 = 0.5 * np.sum(G0 * D0)
print("// Written by tools/rn_s12_driver_ref.py (psi4 1.3.2 integrals, numpy SCF); do not edit.")
print("// Water STO-3G (angstrom): RHF energy, then the energies of the neglect levels 0 to 4 ('a' to 'e').")
print("constexpr double kS12DriverEscf = %.12f;" % e_scf)
print("// Interaction energy of the spherical-atom start density.")
print("constexpr double kS12DriverEjk0 = %.12f;" % ejk0)
print("constexpr double kS12DriverLevel[5] = {%s};" % ", ".join("%.12f" % e for e in energies))
