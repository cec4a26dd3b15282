#!/usr/bin/env python3
"""The orbital Hessian of psi4's RASSCF point, for tests/correlation/mcscf/mcscf_driver_mpi_test.cpp.

Water 6-31G as in tools/mcscf_psi4_ref.py (three inactive orbitals, two
alpha and two beta electrons in four active orbitals, at most two electrons
in the upper two): psi4's RASSCF from the RHF orbitals, then, independently
of psi4, the energy of the level-2 determinant CI (built here from psi4's AO
integrals) as a function of the orbital rotations exp(K) of every pair that
changes it (inactive-active, inactive-virtual, active-virtual, and the four
pairs between the lower and the upper active orbitals), its gradient and
Hessian by central differences of the energy (step 1e-3). The energy
equals psi4's, the gradient vanishes, and the Hessian has negative
eigenvalues: psi4's point is a saddle point.
Writes mcscf_ras_saddle_ref.inc to standard output.
Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/mcscf_ras_saddle.py > \\
     tests/correlation/mcscf/mcscf_ras_saddle_ref.inc
"""
import itertools

import numpy as np
import psi4

psi4.core.be_quiet()
psi4.set_memory('500 MB')
geometry = """
units bohr
symmetry c1
no_reorient
no_com
O 0.0 0.0 0.0
H 0.0 1.43 -1.1
H 0.0 -1.43 -1.1
"""
base = {'basis': '6-31g', 'scf_type': 'pk', 'e_convergence': 1e-12, 'd_convergence': 1e-10,
        'mcscf_e_convergence': 1e-12, 'mcscf_r_convergence': 1e-8, 'mcscf_maxiter': 100, 'puream': False,
        'mcscf_algorithm': 'ah'}
mol = psi4.geometry(geometry)
psi4.set_options(base)
escf, wfn = psi4.energy('scf', return_wfn=True)
psi4.set_options({'restricted_docc': [3], 'ras1': [2], 'ras2': [0], 'ras3': [2], 'ex_level': 2})
eras, mcwfn = psi4.energy('rasscf', ref_wfn=wfn, return_wfn=True)
mints = psi4.core.MintsHelper(wfn.basisset())
H = np.asarray(mints.ao_kinetic()) + np.asarray(mints.ao_potential())
G = np.asarray(mints.ao_eri())
Enn = mol.nuclear_repulsion_energy()
Cras = np.asarray(mcwfn.Ca()).copy()
n = H.shape[0]
Nc, No, na, nb, L = 3, 4, 2, 2, 2

# Determinants (alpha bits, beta bits) with at most L electrons in the upper
# active orbitals; E_pq and e_pqrs = E_pq E_rs - delta_qr E_ps between them.
dets = []
for a in itertools.combinations(range(No), na):
    for b in itertools.combinations(range(No), nb):
        ab, bb = sum(1 << x for x in a), sum(1 << x for x in b)
        if bin(ab >> na).count('1') + bin(bb >> nb).count('1') <= L:
            dets.append((ab, bb))
index = {d: i for i, d in enumerate(dets)}
nd = len(dets)


def excite(d, spin, p, q):
    s = d[spin]
    if not (s >> q) & 1:
        return None, 0
    sign = (-1) ** bin(s & ((1 << q) - 1)).count('1')
    s &= ~(1 << q)
    if (s >> p) & 1:
        return None, 0
    sign *= (-1) ** bin(s & ((1 << p) - 1)).count('1')
    s |= 1 << p
    return ((s, d[1]) if spin == 0 else (d[0], s)), sign


def apply_E(vec, p, q):
    out = {}
    for d, c in vec.items():
        for spin in (0, 1):
            d2, sign = excite(d, spin, p, q)
            if d2 is not None:
                out[d2] = out.get(d2, 0) + sign * c
    return out


E1 = np.zeros((nd, nd, No, No))
E2 = np.zeros((nd, nd, No, No, No, No))
for J, dJ in enumerate(dets):
    for r in range(No):
        for s in range(No):
            v1 = apply_E({dJ: 1.0}, r, s)
            for d, c in v1.items():
                if d in index:
                    E1[index[d], J, r, s] += c
            for p in range(No):
                for q in range(No):
                    for d, c in apply_E(v1, p, q).items():
                        if d in index:
                            E2[index[d], J, p, q, r, s] += c
for q in range(No):
    E2[:, :, :, q, q, :] -= E1


def energy(C):
    Cc, Co = C[:, :Nc], C[:, Nc:Nc + No]
    Dc = Cc @ Cc.T
    Fc = H + 2 * np.einsum('pqrs,rs->pq', G, Dc) - np.einsum('prqs,rs->pq', G, Dc)
    ecore = Enn + np.sum(Dc * (H + Fc))
    h = Co.T @ Fc @ Co
    g = np.einsum('pqrs,pt,qu,rv,sw->tuvw', G, Co, Co, Co, Co, optimize=True)
    Hm = ecore * np.eye(nd) + np.einsum('IJpq,pq->IJ', E1, h) + 0.5 * np.einsum('IJpqrs,pqrs->IJ', E2, g)
    return np.linalg.eigvalsh(Hm)[0]


act = list(range(Nc, Nc + No))
pairs = [(x, y) for y in range(Nc) for x in range(Nc, n)] + [(x, y) for y in act for x in range(Nc + No, n)] + \
        [(x, y) for y in act[:2] for x in act[2:]]


def rotate(C, kappa):
    K = np.zeros((n, n))
    for k, (x, y) in enumerate(pairs):
        K[x, y], K[y, x] = kappa[k], -kappa[k]
    w, V = np.linalg.eigh(1j * K)
    return C @ (V @ np.diag(np.exp(-1j * w)) @ V.conj().T).real


m, h = len(pairs), 1e-3
e = np.eye(m)
E0 = energy(Cras)
grad = np.zeros(m)
hess = np.zeros((m, m))
for i in range(m):
    ep, em = energy(rotate(Cras, h * e[i])), energy(rotate(Cras, -h * e[i]))
    grad[i] = (ep - em) / (2 * h)
    hess[i, i] = (ep - 2 * E0 + em) / h**2
    for j in range(i):
        hess[i, j] = hess[j, i] = (energy(rotate(Cras, h * (e[i] + e[j]))) - energy(rotate(Cras, h * (e[i] - e[j])))
                                   - energy(rotate(Cras, h * (e[j] - e[i]))) + energy(rotate(Cras, -h * (e[i] + e[j])))) / (4 * h * h)
w = np.linalg.eigvalsh(hess)
print("// Generated by tools/mcscf_ras_saddle.py (psi4 1.3.2 and numpy); do not edit.")
print("// psi4's RASSCF point of water 6-31G: energy of the level-2 CI there %.12f (psi4 %.12f)," % (E0, eras))
print("// largest energy derivative by a rotation angle %.1e; the Hessian's negative eigenvalues" % np.abs(grad).max())
print("// %s (hartree per square radian)." % ", ".join("%.5f" % x for x in w[w < 0]))
print("const double kMcRasSaddleCurvature = %.17g;" % w[0])
