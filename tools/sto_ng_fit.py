#!/usr/bin/python3
"""Least-squares expansions of Slater functions in Gaussians (STO-nG).

For a normalised Slater function of exponent 1, radial part
N r^(n-1) exp(-r), and ng Gaussians of the same angular momentum l,
r^l exp(-a_i r^2), the exponents a_i maximise the overlap of the normalised
Gaussian sum with the Slater function (the same optimum as the least-squares
fit). The least-squares sum is scaled to norm 1; the table
holds d_i, the coefficients of the unnormalised primitives
sqrt(4 pi) Y_lm r^l exp(-a_i r^2) of the program's convention (for l = 0,
d_i = (2 a_i / pi)^(3/4) times the coefficient of the normalised Gaussian),
exponents descending.

Needs python3-numpy, python3-scipy and python3-mpmath (Debian packages).
Writes the C++ table to standard output:
  tools/sto_ng_fit.py > src/moldata/sto_ng_table.inc
"""
import multiprocessing
import sys

import mpmath as mp
import numpy as np
from scipy.optimize import minimize

mp.mp.dps = 40

# Published rows the fit must reproduce (n, l, ng): [(alpha, d), ...]
CHECK = {
    (1, 0, 2): [(0.8518186635030761, 0.2718120297041123), (0.15162329268057764, 0.1175706715989733)],
    (1, 0, 3): [(2.2276605842799406, 0.20055999392061052), (0.4057711561990637, 0.19397289450619823),
                (0.10981751038705118, 0.0604528786797137)],
    (1, 0, 4): [(5.216844533827552, 0.13962089076912654), (0.9546182760119236, 0.1790572040496491),
                (0.26520341021660837, 0.1403447669090513), (0.08801862774395279, 0.033586631173230144)],
    (2, 1, 3): [(0.9192379002045223, 0.120291967911662), (0.23591945029558017, 0.07660933248549492),
                (0.08009805745636814, 0.014809329651499658)],
}


def slater_norm(n):
    return mp.sqrt(mp.mpf(2) ** (2 * n + 1) / mp.factorial(2 * n))


def sg_integral(k, a):
    """int_0^inf r^k exp(-r - a r^2) dr."""
    a = mp.mpf(a)
    return mp.gamma(k + 1) * (2 * a) ** (-(k + 1) / mp.mpf(2)) * mp.exp(1 / (8 * a)) * \
        mp.pcfd(-(k + 1), 1 / mp.sqrt(2 * a))


def gg_integral(k, a):
    """int_0^inf r^k exp(-a r^2) dr."""
    return mp.gamma((k + 1) / mp.mpf(2)) / (2 * mp.mpf(a) ** ((k + 1) / mp.mpf(2)))


def overlap_parts(n, l, alphas):
    ns = slater_norm(n)
    b = mp.matrix([ns * sg_integral(n + l + 1, a) for a in alphas])
    G = mp.matrix(len(alphas), len(alphas))
    for i, ai in enumerate(alphas):
        for j, aj in enumerate(alphas):
            G[i, j] = gg_integral(2 * l + 2, ai + aj)
    return b, G


def overlap(n, l, alphas):
    b, G = overlap_parts(n, l, alphas)
    c = mp.lu_solve(G, b)
    return (b.T * c)[0], c


def stationarity(n, l, logs):
    """Zero at an extremum of the overlap: B2_k = sum_j M_kj c_j."""
    alphas = [mp.exp(x) for x in logs]
    _, c = overlap(n, l, alphas)
    ns = slater_norm(n)
    res = []
    for k, ak in enumerate(alphas):
        b2 = ns * sg_integral(n + l + 3, ak)
        m = sum(gg_integral(2 * l + 4, ak + aj) * c[j] for j, aj in enumerate(alphas))
        res.append(b2 - m)
    return res


def fit(n, l, ng):
    def neg(logs):
        # Coalescing exponents make the Gaussian overlap matrix singular and
        # the objective meaningless: keep the search away from them.
        if ng > 1 and np.min(np.abs(np.diff(np.sort(logs)))) < 0.05:
            return 0.0
        with mp.workdps(20):
            return -float(overlap(n, l, [mp.exp(x) for x in logs])[0])
    best = None
    # Even-tempered starts around the Slater function's extent.
    centre = np.log(0.27 * (l + 1.5) / n**1.6)
    for ratio in (2.5, 4.0):
        for shift in (-0.5, 0.5):
            x0 = centre + shift + np.log(ratio) * (np.arange(ng) - (ng - 1) / 2)
            r = minimize(neg, x0[::-1], method="Nelder-Mead",
                         options={"xatol": 1e-7, "fatol": 1e-14, "maxiter": 4000})
            if best is None or r.fun < best.fun:
                best = r
    # Newton on the stationarity conditions at 40 digits.
    logs = [mp.mpf(v) for v in best.x]
    for attempt in range(6):
        logs = mp.findroot(lambda *x: stationarity(n, l, x), logs, tol=1e-40, verify=False,
                           maxsteps=200)
        logs = [logs[i] for i in range(ng)] if ng > 1 else [logs]
        residual = max(abs(v) for v in stationarity(n, l, logs))
        if residual < 1e-30:
            break
    if residual > 1e-25:
        raise SystemExit(f"n={n} l={l} ng={ng}: no stationary point ({residual})")
    alphas = sorted((mp.exp(x) for x in logs), reverse=True)
    s, c = overlap(n, l, alphas)
    # The Slater orbital R(r) Y_lm ~ sum c_i r^l exp(-a_i r^2) Y_lm, the sum
    # scaled to norm 1 (its norm^2 is s = b.c); the program's functions are
    # sqrt(4 pi) Y_lm r^l exp(-a r^2), so d_i = c_i / sqrt(4 pi s).
    d = [c[i] / mp.sqrt(4 * mp.pi * s) for i in range(ng)]
    return alphas, d, s


def fit_task(key):
    n, l, ng = key
    alphas, d, s = fit(n, l, ng)
    print(f"// n={n} l={l} ng={ng} overlap={mp.nstr(s, 12)}", file=sys.stderr, flush=True)
    return key, (alphas, d)


def main():
    keys = [(n, l, ng) for ng in (2, 3, 4) for n in range(1, 8) for l in range(n)]
    with multiprocessing.Pool() as pool:
        rows = dict(pool.map(fit_task, keys))
    bad = 0
    for key, ref in CHECK.items():
        alphas, d = rows[key]
        for (a_ref, d_ref), a, dv in zip(ref, alphas, d):
            if abs(a - a_ref) > 1e-8 or abs(dv - d_ref) > 1e-8:
                print(f"MISMATCH {key}: ({mp.nstr(a, 17)}, {mp.nstr(dv, 17)}) vs ({a_ref}, {d_ref})",
                      file=sys.stderr)
                bad += 1
    if bad:
        sys.exit(1)
    out = sys.stdout
    out.write("// Generated by tools/sto_ng_fit.py: least-squares STO-nG expansions of\n"
              "// Slater functions of exponent 1, rows n (n - 1) / 2 + l, pairs\n"
              "// (exponent, coefficient of the unnormalised primitive). Do not edit.\n")
    for ng in (2, 3, 4):
        out.write(f"constexpr double kStoNg{ng}[28][{ng}][2] = {{\n")
        for n in range(1, 8):
            for l in range(n):
                alphas, d = rows[(n, l, ng)]
                pairs = ", ".join(f"{{{mp.nstr(a, 17, min_fixed=-1, max_fixed=1)}, "
                                  f"{mp.nstr(dv, 17, min_fixed=-1, max_fixed=1)}}}"
                                  for a, dv in zip(alphas, d))
                out.write(f"    {{{pairs}}},  // n={n} l={l}\n")
        out.write("};\n")


if __name__ == "__main__":
    main()
