#!/usr/bin/env python3
"""Reference data of the closed-shell full-space (RN_) tests.

Water in STO-3G (a distorted geometry without symmetry, in bohr; conventional integrals), from psi4 1.3.2: packed
overlap and core Hamiltonian, the packed supermatrix of distinct
two-electron integrals ((ij|kl) at ij(ij+1)/2 + kl, pair index
i(i+1)/2 + j), converged RHF orbitals as rows, nuclear repulsion, RHF
energy and MP2 correlation energies (all electrons and oxygen 1s frozen).

The converged energies of the Brueckner-type MP2 with rotating core come
from a separate numpy implementation below, written over the full
molecular-orbital integral tensor with einsum: in every macro-iteration the
first-order doubles equation in the current (non-canonical) orbitals is
solved exactly in the eigenbases of the occupied and virtual Fock blocks,
the core-occupied and core-virtual Fock couplings and the Brueckner singles
residual are formed, and the orbitals are rotated by the exponential of
the antisymmetric matrix of the diagonal Newton steps, until every
gradient is below 1e-13. Only the stationary point is shared with the
program's solver (which steps amplitudes and orbitals together and
rotates by plane rotations).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \
       tools/rn_bmp2c_ref.py > tests/correlation/fullspace/rn_bmp2c_ref.inc
"""
import numpy as np
import psi4
from scipy.linalg import expm

psi4.core.be_quiet()
psi4.set_memory("500 MB")


def emit(name, arr):
    a = np.asarray(arr, dtype=float).ravel()
    print("const double %s[%d] = {" % (name, a.size))
    for k in range(0, a.size, 4):
        print("  " + ", ".join(repr(float(x)) for x in a[k:k + 4]) + ",")
    print("};")


def packed(M):
    n = M.shape[0]
    return [M[i, j] for i in range(n) for j in range(i + 1)]


def supermatrix(I):
    n = I.shape[0]
    pairs = [(i, j) for i in range(n) for j in range(i + 1)]
    out = []
    for ij, (i, j) in enumerate(pairs):
        for kl in range(ij + 1):
            k, l = pairs[kl]
            out.append(I[i, j, k, l])
    return out


def bmp2c(H, I, C, nc, nocc, enuc):
    """Converged BMP2C energy; C rows are orbitals (changed in place)."""
    n = C.shape[0]
    no, nv = nocc - nc, n - nocc
    c, o, v = slice(0, nc), slice(nc, nocc), slice(nocc, n)
    for it in range(500):
        h = C @ H @ C.T
        g = np.einsum("pa,qb,rc,sd,abcd->pqrs", C, C, C, C, I, optimize=True)
        d = slice(0, nocc)
        F = h + 2 * np.einsum("pqkk->pq", g[:, :, d, d]) - np.einsum("pkkq->pq", g[:, d, d, :])
        # <ij|ab> = (ia|jb), stored [i][j][a][b]
        vvoo = np.einsum("iajb->ijab", g[o, v, o, v])
        eo, Wo = np.linalg.eigh(F[o, o])
        ev, Wv = np.linalg.eigh(F[v, v])
        vt = np.einsum("ijab,ik,jl,ac,bd->klcd", vvoo, Wo, Wo, Wv, Wv)
        Tt = vt / (eo[:, None, None, None] + eo[None, :, None, None] - ev[None, None, :, None] - ev[None, None, None, :])
        T = np.einsum("klcd,ik,jl,ac,bd->ijab", Tt, Wo, Wo, Wv, Wv)
        E0 = enuc + 2 * np.trace(h[d, d]) + 2 * np.einsum("kkll->", g[d, d, d, d]) - np.einsum("klkl->", g[d, d, d, d])
        E2 = np.sum(T * (2 * vvoo - vvoo.transpose(0, 1, 3, 2)))
        # Brueckner singles residual:
        # F(i,a) + sum (2 T[j][i][b][a] - T[j][i][a][b]) F(j,b)
        # + sum T[j][i][b][c] (2 <ja|bc> - <ja|cb>) - sum (2 T[j][k][a][b] - T[j][k][b][a]) <jk|ib>
        Fov = F[o, v]
        t_jab = 2 * T.transpose(0, 1, 3, 2) - T  # [j][i][a][b] -> 2T[j][i][b][a] - T[j][i][a][b]
        ja_bc = np.einsum("jbac->jabc", g[o, v, v, v])  # <ja|bc> = (jb|ac)
        jk_ib = np.einsum("jikb->jkib", g[o, o, o, v])  # <jk|ib> = (ji|kb)
        Gov = (Fov + np.einsum("jiab,jb->ia", t_jab, Fov)
               + np.einsum("jibc,jabc->ia", T, 2 * ja_bc - ja_bc.transpose(0, 1, 3, 2))
               - np.einsum("jkab,jkib->ia", 2 * T - T.transpose(0, 1, 3, 2), jk_ib))
        Gco, Gcv = F[c, o], F[c, v]
        gmax = max(np.abs(Gov).max(initial=0), np.abs(Gco).max(initial=0), np.abs(Gcv).max(initial=0))
        if gmax < 1e-13:
            return E0 + E2, it
        dg = np.diag(F)
        K = np.zeros((n, n))
        K[c, o] = Gco / (dg[c, None] - dg[None, o])
        K[c, v] = Gcv / (dg[c, None] - dg[None, v])
        K[o, v] = Gov / (dg[o, None] - dg[None, v])
        K = K - K.T
        C[:] = expm(K) @ C
    raise RuntimeError("no convergence")


def ccd(H, I, C, nc, nocc):
    """Spin-orbital CCD energy over the non-core orbitals (canonical RHF)."""
    n = C.shape[0]
    h = C @ H @ C.T
    g = np.einsum("pa,qb,rc,sd,abcd->pqrs", C, C, C, C, I, optimize=True)
    d = slice(0, nocc)
    f = np.diag(h + 2 * np.einsum("pqkk->pq", g[:, :, d, d]) - np.einsum("pkkq->pq", g[:, d, d, :]))
    # spin orbitals: spatial p with spin s at 2p + s
    ns = 2 * n
    gs = np.zeros((ns, ns, ns, ns))
    for s1 in range(2):
        for s2 in range(2):
            gs[s1::2, s1::2, s2::2, s2::2] = g
    A = gs.transpose(0, 2, 1, 3) - gs.transpose(0, 2, 3, 1)  # <pq||rs>
    fs = np.repeat(f, 2)
    o = slice(2 * nc, 2 * nocc)
    v = slice(2 * nocc, ns)
    eo, ev = fs[o], fs[v]
    Dn = eo[:, None, None, None] + eo[None, :, None, None] - ev[None, None, :, None] - ev[None, None, None, :]
    oovv, vvvv, oooo, ovvo = A[o, o, v, v], A[v, v, v, v], A[o, o, o, o], A[o, v, v, o]
    t = oovv / Dn
    for it in range(200):
        r = (oovv + 0.5 * np.einsum("abef,ijef->ijab", vvvv, t) + 0.5 * np.einsum("mnij,mnab->ijab", oooo, t)
             + 0.25 * np.einsum("mnef,ijef,mnab->ijab", oovv, t, t, optimize=True))
        x = np.einsum("mbej,imae->ijab", ovvo, t) + 0.5 * np.einsum("mnef,imae,jnbf->ijab", oovv, t, t, optimize=True)
        r += x - x.transpose(1, 0, 2, 3) - x.transpose(0, 1, 3, 2) + x.transpose(1, 0, 3, 2)
        y = -0.5 * np.einsum("mnef,ijae,mnbf->ijab", oovv, t, t, optimize=True)
        r += y - y.transpose(0, 1, 3, 2)
        z = -0.5 * np.einsum("mnef,imab,jnef->ijab", oovv, t, t, optimize=True)
        r += z - z.transpose(1, 0, 2, 3)
        tn = r / Dn
        if np.abs(tn - t).max() < 1e-13:
            t = tn
            break
        t = tn
    return 0.25 * np.sum(oovv * t)


def main():
    mol = psi4.geometry("""
0 1
O 0.0 0.0 0.2217
H 0.1 1.4309 -0.8867
H 0.0 -1.3509 -0.9667
units bohr
symmetry c1
""")
    psi4.set_options({"basis": "sto-3g", "reference": "rhf", "scf_type": "pk", "mp2_type": "conv",
                      "e_convergence": 1e-12, "d_convergence": 1e-10, "freeze_core": False})
    e_scf, wfn = psi4.energy("scf", return_wfn=True, molecule=mol)
    emp2 = {}
    for fc in (False, True):
        psi4.core.clean()
        psi4.set_options({"freeze_core": fc})
        psi4.energy("mp2", molecule=mol)
        emp2[fc] = psi4.variable("MP2 CORRELATION ENERGY")
    mints = psi4.core.MintsHelper(wfn.basisset())
    S = np.asarray(mints.ao_overlap())
    H = np.asarray(mints.ao_kinetic()) + np.asarray(mints.ao_potential())
    I = np.asarray(mints.ao_eri())
    C = np.asarray(wfn.Ca()).T.copy()  # rows are orbitals
    n, nocc, enuc = H.shape[0], wfn.nalpha(), mol.nuclear_repulsion_energy()
    eb = [bmp2c(H, I, C.copy(), nc, nocc, enuc) for nc in (0, 1)]
    ecc = ccd(H, I, C, 1, nocc)
    psi4.core.clean()
    psi4.set_options({"freeze_core": True, "r_convergence": 1e-10})
    psi4.energy("ccsd", molecule=mol)
    eccsd = psi4.variable("CCSD CORRELATION ENERGY")
    print("// Generated by tools/rn_bmp2c_ref.py (psi4 1.3.2, STO-3G, C1; BMP2C energies from the numpy")
    print("// implementation in that script). Do not edit.")
    print("const int kRnN = %d, kRnNocc = %d;" % (n, nocc))
    print("const double kRnEnn = %r, kRnEscf = %r;" % (enuc, e_scf))
    print("const double kRnEmp2 = %r, kRnEmp2Fc = %r;" % (emp2[False], emp2[True]))
    print("// converged BMP2C total energies, Nc = 0 and Nc = 1 (%d and %d macro-iterations)" % (eb[0][1], eb[1][1]))
    print("const double kRnEbmp2c[2] = {%r, %r};" % (eb[0][0], eb[1][0]))
    print("// O 1s frozen: CCD correlation energy (numpy, spin orbitals, in this script) and psi4's CCSD")
    print("const double kRnEccdFc = %r, kRnEccsdFc = %r;" % (ecc, eccsd))
    emit("kRnS", packed(S))
    emit("kRnH", packed(H))
    emit("kRnEri", supermatrix(I))
    emit("kRnCa", C)


main()
