# Inputs and checks of the second-derivative and vibrational tests
# (hess_script_test.sh): "make" writes the inputs, "check NAME" tests
# NAME.out and prints what is wrong (nothing when all is right); "split"
# writes the completing input of a split run from the outputs of its parts.
# Standard library only. References: closed forms (Morse diatomic
# frequency, ideal-gas rigid-rotor harmonic-oscillator functions with the
# program's constants) and a GF-matrix analysis of the HOOH valence model,
# whose force constants are known exactly at its minimum.
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_energy as me  # noqa: E402

MH, MO = 1.007825, 15.99491        # element-table masses (amu)
F = 1822.888486209                 # amu -> electron masses (CODATA 2018)
CM = 219474.6313632                # cm^-1 per hartree (CODATA 2018)
PHI0 = math.acos(-0.375)           # HOOH model minimum: cos(phi) = -c1/(4 c2)


def hooh(phi):
    th = math.radians(100.0)
    return [(1, (1.8 * math.cos(th), 1.8 * math.sin(th), 0.0)), (8, (0.0, 0.0, 0.0)), (8, (2.8, 0.0, 0.0)),
            (1, (2.8 - 1.8 * math.cos(th), 1.8 * math.sin(th) * math.cos(phi), 1.8 * math.sin(th) * math.sin(phi)))]


def write(name, atoms, control="", groups=""):
    with open(name + ".inp", "w") as f:
        f.write(" $system memory=32 disk=-16 $end\n $control task=hessian theory=script %s $end\n" % control)
        f.write(groups)
        f.write(" $molecule units=bohr\n  cartesian\n")
        for Z, p in atoms:
            f.write("  %d %.14f %.14f %.14f\n" % (Z, p[0], p[1], p[2]))
        f.write(" $end\n")


def make():
    write("h2", [(1, (0, 0, 0)), (1, (0, 0, 1.4011))])
    # 2 K: the O-H stretches have w/kT near 2600, where e^(w/kT) overflows.
    write("hooh", hooh(PHI0), groups=" $thermo temperature=100,300,2 sigma=2 $end\n")
    write("hoohnum", hooh(PHI0), control="derivative=numeric", groups=" $d2edr2 length=0.0002 $end\n")
    write("hoohts", hooh(math.pi), control="print=molden")
    write("splitA", hooh(PHI0), control="derivative=numeric", groups=" $d2edr2 steps=0,12 $end\n")
    write("splitB", hooh(PHI0), control="derivative=numeric", groups=" $d2edr2 steps=13,24 $end\n")
    write("splitall", hooh(PHI0), control="derivative=numeric")


def split():
    # The completing run: first step -1 and every printed point group.
    text = open("splitall.inp").read().replace(" $molecule", " $d2edr2 steps=-1 $end\n $molecule", 1)
    for part in ("splitA", "splitB"):
        for line in open(part + ".out"):
            if line.startswith("num>"):
                text += line[4:]
    open("splitC.inp", "w").write(text)


def freqs(out):
    # Signed frequencies of the summary table.
    rows = []
    for line in open(out + ".out"):
        w = line.split("|")
        if len(w) == 10 and w[1].strip().isdigit():
            f = w[2].strip()
            rows.append(-float(f[:-1]) if f.endswith("i") else float(f))
    return rows


def hessian(out):
    # The last printed Hessian (eng> H= ...).
    vals, on = [], False
    for line in open(out + ".out"):
        if line.startswith("eng> H="):
            vals, on = [], True
            line = line.replace("H=", "")
        elif line.startswith("eng>") and on and "=" in line or line.startswith("eng>$end"):
            on = False
        if on:
            vals += [float(v) for v in line[4:].split()]
    return vals


def thermo_rows(out):
    # {T: {row name: (lnQ, S, U, H, G)}}
    tabs, T = {}, None
    for line in open(out + ".out"):
        if line.startswith(" T = "):
            T = float(line.split()[2])
            tabs[T] = {}
        w = line.split()
        if T is not None and len(w) == 6 and w[0] in ("translational", "rotational", "vibrational", "total"):
            tabs[T][w[0]] = [float(v) for v in w[1:]]
    return tabs


def jacobi(A):
    n = len(A)
    A = [row[:] for row in A]
    for _ in range(100):
        off = sum(A[i][j] ** 2 for i in range(n) for j in range(n) if i != j)
        if off < 1e-30:
            break
        for p in range(n):
            for q in range(p + 1, n):
                if A[p][q] == 0:
                    continue
                t = 0.5 * math.atan2(2 * A[p][q], A[q][q] - A[p][p])
                c, s = math.cos(t), math.sin(t)
                for k in range(n):
                    A[k][p], A[k][q] = c * A[k][p] - s * A[k][q], s * A[k][p] + c * A[k][q]
                for k in range(n):
                    A[p][k], A[q][k] = c * A[p][k] - s * A[q][k], s * A[p][k] + c * A[q][k]
    return sorted(A[i][i] for i in range(n))


def gf_hooh():
    # Internal coordinates r(HO), r(OO), r(OH), two bends, torsion; diagonal
    # force constants of the model; G = B M^-1 B^T with the program's masses.
    atoms = hooh(PHI0)
    x = [c for _, p in atoms for c in p]
    X = [me.D(x[p], [1.0 if q == p else 0.0 for q in range(12)]) for p in range(12)]
    qs = [me.dist(X, 0, 1), me.dist(X, 1, 2), me.dist(X, 2, 3), me.angle(X, 0, 1, 2), me.angle(X, 1, 2, 3),
          me.torsion(X, 0, 1, 2, 3)]
    k = [0.5, 0.4, 0.5, 0.15, 0.15, -0.0075 * math.cos(PHI0) - 0.02 * math.cos(2 * PHI0)]
    minv = [1.0 / (F * (MH if i in (0, 3) else MO)) for i in range(4) for _ in range(3)]
    G = [[sum(qs[a].d[p] * minv[p] * qs[b].d[p] for p in range(12)) for b in range(6)] for a in range(6)]
    A = [[math.sqrt(k[a]) * G[a][b] * math.sqrt(k[b]) for b in range(6)] for a in range(6)]
    return [math.sqrt(e) * CM for e in jacobi(A)]


def thermo_ref(w, linear, sigma, T, moments, M, E):
    # The program's thermochemistry written out: w in hartree.
    R, kcal = 0.0019872042586408316, 627.5094740630558  # CODATA 2018
    zpve = 0.5 * sum(v for v in w if v > 0)
    kT = T * 1.380649e-23 / 4.3597447222071e-18  # CODATA 2018 k_B and hartree
    V = T * 1.380649e-23 / 101325.0 / 0.529177210903e-10 ** 3
    lqt = math.log(V * (M * kT / 6.283185307179586) ** 1.5)
    if linear:
        lqr = math.log(2 * kT * moments[2] / sigma)
        Sr, Ur = R * (lqr + 1), kT
    else:
        lqr = math.log(math.sqrt(25.132741228718345 * kT ** 3 * moments[0] * moments[1] * moments[2]) / sigma)
        Sr, Ur = R * (lqr + 1.5), 1.5 * kT
    lqv, Eth = 0.0, 0.0
    for v in w:
        x = v / kT
        if x >= 1e-7:
            # ln(e^x / (e^x - 1)) and v / (e^x - 1), written without e^x.
            lqv -= math.log(-math.expm1(-x))
            Eth += v * math.exp(-x) / -math.expm1(-x)
    St = R * (lqt + 2.5)
    Sv = R * (lqv + Eth / kT)
    rows = {"translational": (lqt, St, 1.5 * kT * kcal, 2.5 * kT * kcal),
            "rotational": (lqr, Sr, Ur * kcal, Ur * kcal),
            "vibrational": (lqv, Sv, (zpve + Eth) * kcal, (zpve + Eth) * kcal)}
    tot = [sum(r[i] for r in rows.values()) for i in range(4)]
    rows["total"] = tuple(tot)
    return {k: (v[0], 1000 * v[1], v[2], v[3], v[3] - T * v[1]) for k, v in rows.items()}


def moments_of(atoms, masses):
    M = sum(masses)
    c = [sum(m * p[t] for m, (_, p) in zip(masses, atoms)) / M for t in range(3)]
    I = [[0.0] * 3 for _ in range(3)]
    for m, (_, p) in zip(masses, atoms):
        d = [p[t] - c[t] for t in range(3)]
        r2 = sum(v * v for v in d)
        for i in range(3):
            for j in range(3):
                I[i][j] += m * ((r2 if i == j else 0) - d[i] * d[j])
    return [v * F for v in jacobi(I)], M * F


def compare_thermo(out, ws, atoms, masses, linear, sigma, E, temps):
    bad = []
    tabs = thermo_rows(out)
    mom, M = moments_of(atoms, masses)
    if sorted(tabs) != sorted(temps):
        return ["temperatures %s" % sorted(tabs)]
    for T in temps:
        ref = thermo_ref([v / CM for v in ws], linear, sigma, T, mom, M, E)
        for name, vals in ref.items():
            for a, b in zip(tabs[T][name], vals):
                if abs(a - b) > 2e-4:
                    bad.append("T=%g %s: %s vs %s" % (T, name, tabs[T][name], ["%.5f" % v for v in vals]))
                    break
    return bad


def check(name):
    bad = []
    if name == "h2":
        # Morse: k = 2 De a^2, mu = m(H)/2 in electron masses.
        w = math.sqrt(2 * 0.1745 * 1.0282 ** 2 / (F * MH / 2)) * CM
        got = freqs(name)
        if len(got) != 1 or abs(got[0] - w) > 0.006:
            bad.append("frequencies %s, expected [%.3f]" % (got, w))
        else:
            bad += compare_thermo(name, [w], [(1, (0, 0, 0)), (1, (0, 0, 1.4011))], [MH, MH], True, 1.0, -0.1745,
                                  [298.15])
    elif name == "hooh":
        ref = gf_hooh()
        got = freqs(name)
        if len(got) != 6 or any(abs(a - b) > 0.006 for a, b in zip(got, ref)):
            bad.append("frequencies %s, GF %s" % (got, ["%.3f" % v for v in ref]))
        else:
            bad += compare_thermo(name, ref, hooh(PHI0), [MH, MO, MO, MH], False, 2.0, None, [100.0, 300.0, 2.0])
    elif name == "hoohnum" or name == "splitC":
        a, b = hessian("hooh" if name == "hoohnum" else "splitall"), hessian(name)
        tol = 1e-6 if name == "hoohnum" else 2e-6
        if len(a) != 78 or len(b) != 78:
            bad.append("Hessian sizes %d %d" % (len(a), len(b)))
        else:
            d = max(abs(p - q) for p, q in zip(a, b))
            if d > tol:
                bad.append("Hessians differ by %.3g" % d)
    elif name == "hoohts":
        got = freqs(name)
        if len(got) != 6 or not got[0] < 0 or any(v <= 0 for v in got[1:]):
            bad.append("frequencies %s: one imaginary mode expected first" % got)
        block = [l for l in open(name + ".out") if l.startswith("freq>")]
        if len(block) < 9 or not float(block[2][5:]) < 0:
            bad.append("frequency block: %s" % block[:4])
    print("; ".join(bad))


if __name__ == "__main__":
    {"make": make, "split": split, "check": lambda: check(sys.argv[2])}[sys.argv[1]]()
