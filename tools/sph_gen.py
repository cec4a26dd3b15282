#!/usr/bin/env python3
"""Writes src/integrals/engine/sph_coef.hpp, the constant coefficients of the
real solid harmonics R_lm = sqrt(4 pi) r^l Y_lm, l = 0..9, over the Cartesian
monomials of degree l in the standard Cartesian order.

Usage: tools/sph_gen.py [OUTPUT]        (without OUTPUT: standard output)

Every coefficient is computed exactly: R_lm = N_lm Q_lmu(z, r^2) P_m(x, y)
with mu = |m|,
  N_lm^2 = (2 - delta_m0) (2l + 1) (l - mu)! / (l + mu)!,
  Q_lmu  = 2^-l sum_k (-1)^k C(l,k) C(2l-2k,l) (l-2k)!/(l-2k-mu)! r^2k z^(l-2k-mu),
  P_m    = Re (x + iy)^mu (m >= 0), Im (x + iy)^mu (m < 0),
(no Condon-Shortley sign), multiplied out with rational arithmetic. Each
coefficient is N_lm q with q rational, i.e. sign(q) sqrt(N_lm^2 q^2); the
square root of that rational is rounded to the nearest double (ties to even)
with integer arithmetic only, and written with repr(), which the C++
compiler reads back as the same double. Coefficients that cancel to exactly
zero get no entry. Python 3, standard library only.
"""

import sys
from fractions import Fraction
from math import comb, factorial, isqrt, ldexp

LMAX = 9
# Nonzero coefficients per degree, a property of the functions.
EXPECTED_COUNTS = [1, 3, 8, 16, 28, 46, 70, 102, 141, 187]


def cart_order(l):
    """The standard Cartesian order of degree l (largest part first, then the
    six permutations (p,m,c) (p,c,m) (m,p,c) (c,p,m) (m,c,p) (c,m,p) without
    repeats)."""
    out = []
    p = l
    while 3 * p >= l:
        s = l - p
        m = min(p, s)
        while 2 * m >= s:
            c = s - m
            out.append((p, m, c))
            if m != c:
                out.append((p, c, m))
            if p != m:
                out.append((m, p, c))
            if m != c:
                out.append((c, p, m))
            if p != m:
                out.append((m, c, p))
            if p != m and m != c:
                out.append((c, m, p))
            m -= 1
        p -= 1
    assert len(out) == (l + 1) * (l + 2) // 2
    return out


def poly_mul(a, b):
    """Product of polynomials held as {(i, j, k): Fraction}."""
    out = {}
    for ea, ca in a.items():
        for eb, cb in b.items():
            e = (ea[0] + eb[0], ea[1] + eb[1], ea[2] + eb[2])
            out[e] = out.get(e, 0) + ca * cb
    return out


def poly_add(a, b, scale=1):
    out = dict(a)
    for e, c in b.items():
        out[e] = out.get(e, 0) + scale * c
    return out


def r2_power(k):
    """(x^2 + y^2 + z^2)^k by the multinomial theorem."""
    out = {}
    for i in range(k + 1):
        for j in range(k + 1 - i):
            n = k - i - j
            out[(2 * i, 2 * j, 2 * n)] = Fraction(factorial(k), factorial(i) * factorial(j) * factorial(n))
    return out


def p_part(m):
    """Re (x+iy)^mu for m >= 0, Im (x+iy)^mu for m < 0."""
    mu = abs(m)
    out = {}
    for s in range(mu + 1):
        # term C(mu,s) x^(mu-s) (iy)^s; i^s real for even s, imaginary for odd s
        if (m >= 0) != (s % 2 == 0):
            continue
        sign = -1 if (s // 2) % 2 else 1
        out[(mu - s, s, 0)] = Fraction(sign * comb(mu, s))
    return out


def q_part(l, mu):
    out = {}
    for k in range((l - mu) // 2 + 1):
        c = Fraction((-1) ** k * comb(l, k) * comb(2 * l - 2 * k, l) * factorial(l - 2 * k),
                     factorial(l - 2 * k - mu) * 2 ** l)
        term = {(e[0], e[1], e[2] + l - 2 * k - mu): v * c for e, v in r2_power(k).items()}
        out = poly_add(out, term)
    return out


def norm2(l, m):
    mu = abs(m)
    return Fraction((1 if m == 0 else 2) * (2 * l + 1) * factorial(l - mu), factorial(l + mu))


def sqrt_nearest(r):
    """The double nearest to sqrt(r) for a positive Fraction r, ties to even."""
    p, q = r.numerator, r.denominator
    k = 53 - (p.bit_length() - q.bit_length()) // 2
    while True:
        num, den = (p << (2 * k), q) if k >= 0 else (p, q << (-2 * k))
        s = isqrt(num // den)  # floor(sqrt(r) 2^k)
        if s < (1 << 53):
            k += 1
        elif s >= (1 << 54):
            k -= 1
        else:
            break
    exact = s * s * den == num
    mant, half = s >> 1, s & 1
    if half and (not exact or (mant & 1)):
        mant += 1
    return ldexp(mant, 1 - k)


def rows(l):
    """Harmonic order m = 0, +1, -1, +2, -2, ..."""
    out = [0]
    for mu in range(1, l + 1):
        out += [mu, -mu]
    return out


def coefficients(l):
    """[(row, column, double)] of degree l, rows ascending, columns ascending."""
    order = cart_order(l)
    col = {e: c for c, e in enumerate(order)}
    entries = []
    for row, m in enumerate(rows(l)):
        poly = poly_mul(q_part(l, abs(m)), p_part(m))
        n2 = norm2(l, m)
        for e in sorted((e for e, v in poly.items() if v != 0), key=lambda e: col[e]):
            q = poly[e]
            v = sqrt_nearest(n2 * q * q)
            entries.append((row, col[e], v if q > 0 else -v))
    return entries


def main():
    out = open(sys.argv[1], "w", encoding="ascii") if len(sys.argv) > 1 else sys.stdout
    tables = [coefficients(l) for l in range(LMAX + 1)]
    counts = [len(t) for t in tables]
    if counts != EXPECTED_COUNTS:
        sys.stderr.write("sph_gen: unexpected coefficient counts %s\n" % counts)
        sys.exit(1)
    starts = [sum(counts[:l]) for l in range(LMAX + 2)]
    w = out.write
    w("// Generated by tools/sph_gen.py; do not edit.\n")
    w("// Regenerate: python3 tools/sph_gen.py src/integrals/engine/sph_coef.hpp\n")
    w("//\n")
    w("// Nonzero coefficients C_l[m][c] of the real solid harmonics R_lm = sqrt(4 pi) r^l Y_lm,\n")
    w("// l = 0..9, over the monomials of degree l in the standard Cartesian order, each\n")
    w("// the exact value rounded to the nearest double. Entries of one degree run by\n")
    w("// harmonic row (m = 0, +1, -1, +2, -2, ...), columns ascending within a row.\n")
    w("#pragma once\n\n")
    w("// One nonzero coefficient: harmonic row, Cartesian column, value.\n")
    w("struct SphCoef {\n  int row;\n  int col;\n  double value;\n};\n\n")
    w("inline constexpr int kSphMaxL = %d;\n" % LMAX)
    w("inline constexpr int kSphCoefTotal = %d;\n" % starts[-1])
    w("// Entries of degree l: kSphCoef[kSphCoefStart[l] .. kSphCoefStart[l + 1] - 1].\n")
    w("inline constexpr int kSphCoefStart[%d] = {%s};\n\n" % (LMAX + 2, ", ".join(str(s) for s in starts)))
    w("inline constexpr SphCoef kSphCoef[kSphCoefTotal] = {\n")
    for l, t in enumerate(tables):
        w("    // l = %d\n" % l)
        for row, c, v in t:
            w("    {%d, %d, %r},\n" % (row, c, v))
    w("};\n")
    if out is not sys.stdout:
        out.close()


if __name__ == "__main__":
    main()
