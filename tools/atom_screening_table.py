#!/usr/bin/python3
"""Generator of the screening-density table of the model-potential atom
(src/scf/atom_screening_table.inc).

For every element Z = 2 .. 102 the table holds m spherical Gaussians
(alpha_k, q_k), exponents decreasing, electron counts summing to Z - 1, whose
density sum_k q_k (alpha_k/pi)^(3/2) exp(-alpha_k r^2) screens the nucleus as
the other electrons of the neutral atom do. Term counts m by Z: 2-3: 1;
4-11: 2; 12-20: 3; 21-48: 4; 49-80: 5; 81-102: 6.

Method:
1. The neutral atom is solved as a spherical Kohn-Sham atom (local density
   approximation: Slater exchange and PW92 correlation, spin-restricted,
   non-relativistic) with the ground-state electrons per angular momentum of
   the program's element table (src/moldata/element.cpp, filled into the
   lowest radial orbitals of each l, fractional occupation of a partly filled
   shell spread over its m components), in an even-tempered Gaussian basis
   per l; Hartree and exchange-correlation potentials on a logarithmic grid.
2. Its density, scaled by (Z - 1)/Z, gives the screening potential V(r).
3. The m exponents are optimised (Nelder-Mead on their logarithms, several
   even-tempered starts) to minimise the
   least-squares error of the potential over the radius, int (V_fit - V)^2 dr;
   for fixed exponents the counts follow linearly under the constraint
   sum q_k = Z - 1 (a fit with a negative count is refused).
4. The last count is set to Z - 1 minus the others, so the counts add up to
   Z - 1 in double precision.

The entries Z = 2, 3, 4, 6, 10, 12, 21 and 102 are fixed data and are
written verbatim. The method reproduces only the one-term fixed entries
(He and Li: screening charge within 0.005 electrons, levels within 0.01
hartree), not the multi-term ones: their screening charge differs by 0.22
to 0.63 electrons, their tight exponents are 3 to 5 times smaller than the
fitted ones (Be 4.74 against 13.4, C 8.37 against 30.7), and the model atom
with the fixed entry has deeper valence levels (Ne 2p -0.712 against -0.497
hartree). The fixed multi-term entries screen the nucleus less near it
(potential at r = 0: Be 4.9 against 6.3, Ne 21.9 against 27.9 hartree for
the scaled Hartree-Fock density). No other rule tried comes closer than
0.12 electrons for Be: least-squares fits of the density (plain, in the
Coulomb metric, on the points of the spherical-atom grid) or of the
potential (weights r^p dr, p = -1 .. 3, the density or the valence density)
to Hartree-Fock or LDA densities; the self-consistent Fermi-Amaldi model
atom; Hartree-Slater and X-alpha potentials with the Latter tail; the
Slater and KLI exchange potentials; the Thomas-Fermi ion; exponents that
minimise the Hartree-Fock or Fermi-Amaldi energy of the model orbitals.
The generated entries of the other elements therefore follow a rule of
their own, which agrees with the fixed data only for one term.
`--calibrate` prints, for each fixed entry, the fitted entry beside it, the
largest difference of the screening charge Q(r) = r V(r) between the two,
the ratio of the tight exponents, and the largest difference of the
occupied levels of the model atom (s, p, d; Z <= 21), with a verdict
against 0.02 electrons and 0.01 hartree.

    /usr/bin/python3 tools/atom_screening_table.py > src/scf/atom_screening_table.inc
    /usr/bin/python3 tools/atom_screening_table.py --calibrate
    /usr/bin/python3 tools/atom_screening_table.py Z1 Z2   (entries Z1..Z2 only,
        no header; the full table is the header and the ranges 2..102 in order)

Needs numpy and scipy. Takes a few minutes.
"""
import os
import sys

# One thread per process: the matrices are small, and threads only contend.
for _v in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_v, "1")

import numpy as np  # noqa: E402
from scipy.linalg import eigh  # noqa: E402
from scipy.optimize import minimize  # noqa: E402
from scipy.special import erf, gamma  # noqa: E402

FIXED = {
    2: [(1.886534529693182, 1.0)],
    3: [(1.985487068536906, 2.0)],
    4: [(4.744616218174744, 1.675735025366465), (0.2792499261686829, 1.324264974633535)],
    6: [(8.368427951022884, 2.349058370696644), (0.3175815383077315, 2.650941629303356)],
    10: [(19.4477966956436, 3.048280159781771), (1.008118617759519, 5.951719840218229)],
    12: [(35.67346429849342, 2.547905421527577), (2.900883696776728, 4.931832010577903),
         (0.3917961339073119, 3.520262567894521)],
    21: [(101.1742986405557, 3.286004418927355), (6.441035731206933, 7.88338686247769),
         (0.7801936358613717, 4.856730292477292), (0.2201272306660934, 3.973878426117663)],
    102: [(7486.560780366191, 2.427946122556403), (474.7649260826067, 8.582205877886954),
          (58.77153526347715, 20.86563250984639), (10.62613412665506, 30.98304970362039),
          (1.694788661354694, 29.31971360183802), (0.2440546697533259, 8.821452184251852)],
}

# Ground-state electrons per l (s, p, d, f) by runs of Z, as in the element
# table of src/moldata/element.cpp: along a run the count of l = grow_l is
# Z - grow_offset.
RUNS = [(1, 2, 0, 0, [0, 0, 0, 0]), (3, 4, 0, 0, [0, 0, 0, 0]), (5, 10, 1, 4, [4, 0, 0, 0]),
        (11, 12, 0, 6, [0, 6, 0, 0]), (13, 18, 1, 6, [6, 0, 0, 0]), (19, 20, 0, 12, [0, 12, 0, 0]),
        (21, 30, 2, 20, [8, 12, 0, 0]), (31, 36, 1, 18, [8, 0, 10, 0]), (37, 38, 0, 28, [0, 18, 10, 0]),
        (39, 48, 2, 28, [10, 18, 0, 0]), (49, 54, 1, 30, [10, 0, 20, 0]), (55, 56, 0, 44, [0, 24, 20, 0]),
        (57, 57, -1, 0, [12, 24, 21, 0]), (58, 70, 3, 57, [12, 24, 21, 0]), (71, 71, -1, 0, [12, 24, 21, 14]),
        (72, 80, 2, 50, [12, 24, 0, 14]), (81, 86, 1, 56, [12, 0, 30, 14]), (87, 88, 0, 74, [0, 30, 30, 14]),
        (89, 89, -1, 0, [14, 30, 31, 14]), (90, 102, 3, 75, [14, 30, 31, 0])]


def n_terms(Z):
    return 1 if Z <= 3 else 2 if Z <= 11 else 3 if Z <= 20 else 4 if Z <= 48 else 5 if Z <= 80 else 6


def electrons(Z):
    for lo, hi, gl, go, e in RUNS:
        if lo <= Z <= hi:
            e = list(e)
            if gl >= 0:
                e[gl] = Z - go
            return e
    raise ValueError(Z)


def occupations(Z):
    """Electrons of each radial orbital per l, lowest orbital first."""
    occ = []
    for l, n in enumerate(electrons(Z)):
        o = []
        while n > 0:
            k = min(n, 2 * (2 * l + 1))
            o.append(k)
            n -= k
        occ.append(o)
    return occ


def moment(n, a):
    """4 pi int_0^inf r^n exp(-a r^2) dr."""
    return 2 * np.pi * gamma((n + 1) / 2) / a ** ((n + 1) / 2)


def lda_x(rho):
    """Slater exchange: energy density and potential (spin-restricted)."""
    return -0.75 * (3 / np.pi) ** (1 / 3) * rho ** (4 / 3), -(3 * rho / np.pi) ** (1 / 3)


def pw92_c(rho):
    """PW92 correlation of the unpolarised gas: energy per electron and potential."""
    rs = (3 / (4 * np.pi * rho)) ** (1 / 3)
    A, a1, b1, b2, b3, b4 = 0.031091, 0.21370, 7.5957, 3.5876, 1.6382, 0.49294
    s = np.sqrt(rs)
    q0 = -2 * A * (1 + a1 * rs)
    q1 = 2 * A * (b1 * s + b2 * rs + b3 * rs * s + b4 * rs * rs)
    q1p = A * (b1 / s + 2 * b2 + 3 * b3 * s + 4 * b4 * rs)
    ec = q0 * np.log(1 + 1 / q1)
    dec = -2 * A * a1 * np.log(1 + 1 / q1) - q0 * q1p / (q1 * q1 + q1)
    return ec, ec - rs / 3 * dec


class Grid:
    """Logarithmic radial grid, weights 4 pi r^2 dr of the trapezoid rule in ln r."""

    def __init__(self, Z, n=3000):
        x = np.linspace(np.log(1e-5 / Z), np.log(40.0), n)
        self.r = np.exp(x)
        self.w = 4 * np.pi * self.r ** 3 * (x[1] - x[0])

    def potential(self, rho):
        """Coulomb potential of the spherical density rho."""
        inner = np.cumsum(rho * self.w)
        outer = np.cumsum((rho * self.w / self.r)[::-1])[::-1]
        return inner / self.r + outer - 0.5 * rho * self.w / self.r


def lda_atom(Z, beta=1.7, tol=1e-8, maxit=3000):
    """Density of the neutral spherical LDA atom on its grid."""
    g = Grid(Z)
    occ = occupations(Z)
    amin, amax = 0.01, 2e4 * Z * Z
    a = amin * beta ** np.arange(int(np.ceil(np.log(amax / amin) / np.log(beta))) + 1)
    P = a[:, None] + a[None, :]
    blocks = []
    for l, o in enumerate(occ):
        if not o:
            continue
        nrm = 1 / np.sqrt(moment(2 * l + 2, 2 * a))
        N = nrm[:, None] * nrm[None, :]
        S = moment(2 * l + 2, P) * N
        H = (2 * a[:, None] * a[None, :] * moment(2 * l + 4, P) - Z * moment(2 * l + 1, P)) * N
        f = g.r[None, :] ** l * np.exp(-np.outer(a, g.r ** 2)) * nrm[:, None]
        blocks.append((o, S, H, f))
    rho = np.zeros_like(g.r)
    v_old = None
    e_old = 0.0
    for it in range(maxit):
        if it == 0:
            v = np.zeros_like(g.r)
        else:
            rr = np.maximum(rho, 1e-30)
            v = g.potential(rho) + lda_x(rr)[1] + pw92_c(rr)[1]
            v = 0.25 * v + 0.75 * v_old
        v_old = v
        rho = np.zeros_like(g.r)
        e_sum = 0.0
        for o, S, H, f in blocks:
            e, C = eigh(H + (f * (v * g.w)) @ f.T, S)
            for k, n in enumerate(o):
                phi = C[:, k] @ f
                rho += n * phi * phi
                e_sum += n * e[k]
        if it > 2 and abs(e_sum - e_old) < tol * Z:
            break
        e_old = e_sum
    else:
        raise RuntimeError("atom %d: no convergence" % Z)
    return g, rho


def fit(g, V, q, m, starts):
    """Exponents (decreasing) and counts minimising int (V_fit - V)^2 dr."""
    dr = g.w / (4 * np.pi * g.r ** 2)

    def counts(a):
        B = np.array([erf(np.sqrt(x) * g.r) / g.r for x in a])
        A = (B * dr) @ B.T
        b = (B * dr) @ V
        K = np.zeros((m + 1, m + 1))
        K[:m, :m] = A
        K[:m, m] = K[m, :m] = 1
        c = np.linalg.solve(K, np.append(b, q))[:m]
        return c, B

    def err(la):
        a = np.exp(la)
        if not np.all(np.isfinite(a)) or np.any(a > 1e8) or np.any(a < 1e-3):
            return 1e30
        try:
            c, B = counts(a)
        except np.linalg.LinAlgError:
            return 1e30
        if np.any(c <= 0):
            return 1e30
        return np.sum((c @ B - V) ** 2 * dr)

    best = None
    for x0 in starts:
        res = minimize(err, np.log(x0), method="Nelder-Mead",
                       options={"xatol": 1e-10, "fatol": 1e-16, "maxiter": 40000, "maxfev": 40000})
        if best is None or res.fun < best.fun:
            best = res
    a = np.exp(best.x)
    order = np.argsort(-a)
    c, _ = counts(a)
    return a[order], c[order], best.fun


def starts_for(Z, m):
    out = []
    for hi in (0.5 * Z * Z, 2.0 * Z * Z):
        for lo in (0.1, 0.4):
            out.append(np.exp(np.linspace(np.log(hi), np.log(lo), m)) if m > 1 else np.array([np.sqrt(hi * lo)]))
    return out


def generate(Z):
    g, rho = lda_atom(Z)
    q = Z - 1
    V = g.potential(rho * (q / Z))
    a, c, _ = fit(g, V, q, n_terms(Z), starts_for(Z, n_terms(Z)))
    # The counts, added in order as the program adds them, give Z - 1.
    c[-1] = q - sum(c[:-1])
    for _ in range(8):
        total = 0.0
        for x in c:
            total += float(x)
        if total == q:
            break
        c[-1] = np.nextafter(c[-1], np.inf if total < q else -np.inf)
    assert np.all(np.diff(a) < 0) and np.all(c > 0)
    return g, rho, list(zip(a, c))


def model_eigenvalues(Z, terms, l, n=2, beta=1.6):
    """Lowest eigenvalues of -1/2 nabla^2 - Z/r + V_screen in an even-tempered basis (l block)."""
    a = 0.02 * beta ** np.arange(int(np.log(2e4 * Z * Z / 0.02) / np.log(beta)) + 1)
    P = a[:, None] + a[None, :]
    nrm = 1 / np.sqrt(moment(2 * l + 2, 2 * a))
    N = nrm[:, None] * nrm[None, :]
    g = Grid(Z)
    f = g.r[None, :] ** l * np.exp(-np.outer(a, g.r ** 2)) * nrm[:, None]
    v = sum(qk * erf(np.sqrt(ak) * g.r) / g.r for ak, qk in terms)
    H = (2 * a[:, None] * a[None, :] * moment(2 * l + 4, P) - Z * moment(2 * l + 1, P)) * N + (f * (v * g.w)) @ f.T
    return eigh(H, moment(2 * l + 2, P) * N, eigvals_only=True)[:n]


def screening_charge(g, terms):
    return sum(qk * erf(np.sqrt(ak) * g.r) for ak, qk in terms)


def occupied_levels(Z, terms):
    """Occupied levels of the model atom with the given screening, per l."""
    out = []
    for l, o in enumerate(occupations(Z)[:3]):
        if o:
            out.append(model_eigenvalues(Z, terms, l, n=len(o)))
    return np.concatenate(out)


def calibrate():
    print("entry  fitted vs fixed: max|dQ| (e)  tight exponent ratio  max|d level| (Eh)  within 0.02 e / 0.01 Eh")
    for Z, fixed in FIXED.items():
        g, rho, gen = generate(Z)
        dq = np.max(np.abs(screening_charge(g, gen) - screening_charge(g, fixed)))
        ratio = gen[0][0] / fixed[0][0]
        dl = np.max(np.abs(occupied_levels(Z, gen) - occupied_levels(Z, fixed))) if Z <= 21 else float("nan")
        ok = dq <= 0.02 and (Z > 21 or dl <= 0.01)
        print("Z = %3d  %.3f  %.2f  %.3f  %s" % (Z, dq, ratio, dl, "yes" if ok else "no"))
        print("  fitted: " + ", ".join("(%.6g, %.4f)" % t for t in gen))
        print("  fixed:  " + ", ".join("(%.6g, %.4f)" % t for t in fixed))
        if Z <= 21:
            print("  levels fitted: " + np.array2string(occupied_levels(Z, gen), precision=4))
            print("  levels fixed:  " + np.array2string(occupied_levels(Z, fixed), precision=4))
        sys.stdout.flush()


def print_header():
    print("// Screening-density table of the model-potential atom: for Z = 2 .. 102 the")
    print("// number of terms and the pairs (exponent, electrons), exponents decreasing,")
    print("// electrons adding up to Z - 1. Generated by tools/atom_screening_table.py;")
    print("// the entries of Z = 2, 3, 4, 6, 10, 12, 21 and 102 are fixed data.")


def main():
    if "--calibrate" in sys.argv:
        calibrate()
        return
    first, last = 2, 102
    if len(sys.argv) == 3:
        first, last = int(sys.argv[1]), int(sys.argv[2])
    else:
        print_header()
    for Z in range(first, last + 1):
        terms = FIXED[Z] if Z in FIXED else generate(Z)[2]
        body = ", ".join("{%r, %r}" % (float(a), float(q)) for a, q in terms)
        print("{%d, {%s}},  // Z = %d" % (len(terms), body, Z))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
