#!/usr/bin/env python3
"""Reference energies of the closed-shell perturbative triples kernels.

Builds deterministic model inputs (an eight-fold symmetric set of spatial
two-electron integrals over no + nv orbitals, doubles amplitudes with the
pair symmetry T(a,b,i,j) = T(b,a,j,i), singles and orbital energies), turns
them into spin orbitals and evaluates the textbook spin-orbital triples
energies

  D t(c) = P(i/jk) P(a/bc) [sum_e t_jk^ae <ei||bc> - sum_m t_im^bc <ma||jk>]
  D t(d) = P(i/jk) P(a/bc) t_i^a <jk||bc>
  E[T]  = 1/36 sum t(c) D t(c),   E[ST] = 1/36 sum t(c) D t(d)

with P(i/jk) f(ijk) = f(ijk) - f(jik) - f(kji). The C++ test rebuilds the
same inputs with the same value() function.

Usage: /usr/bin/python3 tools/triples_ref.py > tests/correlation/contract/triples_ref.inc
"""
import math
import numpy as np


def value(seed, p):
    return math.sin(0.37 * seed + 1.618 * p + 0.1 * p * p / (p + 7.0))


def inputs(no, nv):
    n = no + nv
    raw = np.array([value(1, p) for p in range(n ** 4)]).reshape((n, n, n, n), order="F")
    g = np.zeros_like(raw)
    for perm in [(0, 1, 2, 3), (1, 0, 2, 3), (0, 1, 3, 2), (1, 0, 3, 2),
                 (2, 3, 0, 1), (3, 2, 0, 1), (2, 3, 1, 0), (3, 2, 1, 0)]:
        g += raw.transpose(perm)
    g *= 0.3 / 8.0  # (pq|rs), element [p,q,r,s]
    rt = np.array([value(2, p) for p in range(nv * nv * no * no)]).reshape((nv, nv, no, no), order="F")
    t2 = 0.1 * (rt + rt.transpose(1, 0, 3, 2))  # T(a,b,i,j)
    t1 = 0.1 * np.array([value(3, p) for p in range(nv * no)]).reshape((nv, no), order="F")
    eo = np.array([-1.0 - 0.3 * i + 0.05 * value(4, i) for i in range(no)])
    ev = np.array([0.4 + 0.25 * a + 0.05 * value(5, a) for a in range(nv)])
    return g, t2, t1, eo, ev


def spin_orbital_energies(no, nv):
    g, t2, t1, eo, ev = inputs(no, nv)
    n = no + nv
    ns = 2 * n
    spat = np.arange(ns) // 2
    spin = np.arange(ns) % 2
    # <PQ|RS> = (pr|qs) d(sP,sR) d(sQ,sS)
    phys = g[np.ix_(spat, spat, spat, spat)].transpose(0, 2, 1, 3)
    same = (spin[:, None] == spin[None, :]).astype(float)
    phys = phys * same[:, None, :, None] * same[None, :, None, :]
    anti = phys - phys.transpose(0, 1, 3, 2)
    occ = [p for p in range(ns) if spat[p] < no]
    vir = [p for p in range(ns) if spat[p] >= no]
    O, V = len(occ), len(vir)
    so = np.array([spat[p] for p in occ])
    sv = np.array([spat[p] - no for p in vir])
    spo = np.array([spin[p] for p in occ])
    spv = np.array([spin[p] for p in vir])
    # t_ij^ab = T(a,b,i,j)[sa=si][sb=sj] - T(b,a,i,j)[sb=si][sa=sj]
    T = np.zeros((O, O, V, V))
    for i in range(O):
        for j in range(O):
            for a in range(V):
                for b in range(V):
                    x = 0.0
                    if spv[a] == spo[i] and spv[b] == spo[j]:
                        x += t2[sv[a], sv[b], so[i], so[j]]
                    if spv[b] == spo[i] and spv[a] == spo[j]:
                        x -= t2[sv[b], sv[a], so[i], so[j]]
                    T[i, j, a, b] = x
    t1s = np.zeros((O, V))
    for i in range(O):
        for a in range(V):
            if spv[a] == spo[i]:
                t1s[i, a] = t1[sv[a], so[i]]
    vvvo = anti[np.ix_(vir, occ, vir, vir)]  # <ei||bc> as [e,i,b,c]
    ovoo = anti[np.ix_(occ, vir, occ, occ)]  # <ma||jk> as [m,a,j,k]
    oovv = anti[np.ix_(occ, occ, vir, vir)]  # <jk||bc>
    # X[i,j,k,a,b,c] = sum_e t_jk^ae <ei||bc> - sum_m t_im^bc <ma||jk>
    X = np.einsum("jkae,eibc->ijkabc", T, vvvo) - np.einsum("imbc,majk->ijkabc", T, ovoo)
    Y = np.einsum("ia,jkbc->ijkabc", t1s, oovv)

    def P(x):
        # P(i/jk) then P(a/bc)
        x = x - x.transpose(1, 0, 2, 3, 4, 5) - x.transpose(2, 1, 0, 3, 4, 5)
        return x - x.transpose(0, 1, 2, 4, 3, 5) - x.transpose(0, 1, 2, 5, 4, 3)

    W = P(X)
    Vd = P(Y)
    eos = eo[so]
    evs = ev[sv]
    D = (eos[:, None, None, None, None, None] + eos[None, :, None, None, None, None]
         + eos[None, None, :, None, None, None] - evs[None, None, None, :, None, None]
         - evs[None, None, None, None, :, None] - evs[None, None, None, None, None, :])
    et = (W * W / D).sum() / 36.0
    est = (W * Vd / D).sum() / 36.0
    return et, est


def main():
    print("// Spin-orbital triples energies of the model inputs of the triples test")
    print("// (tools/triples_ref.py): {no, nv, E[T], E[ST]}.")
    print("struct TriplesRef { int no, nv; double et, est; };")
    print("constexpr TriplesRef kTriplesRef[] = {")
    for no, nv in [(3, 4), (2, 3), (4, 2), (1, 3)]:
        et, est = spin_orbital_energies(no, nv)
        print("    {%d, %d, %.16e, %.16e}," % (no, nv, et, est))
    print("};")


if __name__ == "__main__":
    main()
