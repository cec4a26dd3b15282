#!/usr/bin/python3 -S
# Model potentials for the geometry tasks, run as the outside energy program
# of theory SCRIPT (standard library only). Reads the request on standard
# input (derivative order; charge and multiplicity; atom count; Z x y z per
# atom, bohr) and writes energy, 3N gradient components and, for order 2,
# the packed lower triangle of the Hessian (central differences of the
# exact gradient, step 1e-5 bohr).
#
# MODEL selects the potential (hartree, bohr, radian):
#   morse    sum over pairs of De (1 - exp(-a (r - re)))^2 - De,
#            De = 0.1745, a = 1.0282, re = 1.4011
#   lj       sum over pairs of 4 eps ((s/r)^12 - (s/r)^6), eps = 0.01,
#            s = 3.0 (energies in units of eps are E / 0.01)
#   harmonic sum over pairs of 1/2 k (r - r0)^2, k = 0.5, r0 = 2.0
#   charges  point charges -0.8, 0.45, 0.35, -0.2 on the atoms before the
#            last, which is a unit probe: E = -1 + sum q_a / |r - x_a|
#   hooh     H-O-O-H valence model, atoms H O O H: bonds 1/2 kr (r - r0)^2
#            (O-H: kr 0.5, r0 1.8; O-O: kr 0.4, r0 2.8), bends
#            1/2 kb (theta - t0)^2 (kb 0.15, t0 100 deg), torsion
#            c1 cos(phi) + c2 cos(2 phi), c1 = 0.0075, c2 = 0.005:
#            minimum at cos(phi) = -c1/(4 c2) with E = c1 cos + c2 cos 2phi,
#            saddles at 0 and 180 degrees.
import math
import os
import sys


class D:
    """Value with its first derivatives along the 3N coordinates."""
    __slots__ = ("v", "d")

    def __init__(self, v, d):
        self.v = v
        self.d = d

    def __add__(self, o):
        if isinstance(o, D):
            return D(self.v + o.v, [a + b for a, b in zip(self.d, o.d)])
        return D(self.v + o, self.d)
    __radd__ = __add__

    def __neg__(self):
        return D(-self.v, [-a for a in self.d])

    def __sub__(self, o):
        return self + (-o)

    def __rsub__(self, o):
        return (-self) + o

    def __mul__(self, o):
        if isinstance(o, D):
            return D(self.v * o.v, [self.v * b + o.v * a for a, b in zip(self.d, o.d)])
        return D(self.v * o, [a * o for a in self.d])
    __rmul__ = __mul__

    def __truediv__(self, o):
        if isinstance(o, D):
            return self * o.inv()
        return self * (1.0 / o)

    def __rtruediv__(self, o):
        return self.inv() * o

    def inv(self):
        return self.chain(1.0 / self.v, -1.0 / (self.v * self.v))

    def chain(self, f, df):
        return D(f, [df * a for a in self.d])

    def __pow__(self, p):
        return self.chain(self.v ** p, p * self.v ** (p - 1))


def dsqrt(x):
    s = math.sqrt(x.v)
    return x.chain(s, 0.5 / s)


def dexp(x):
    e = math.exp(x.v)
    return x.chain(e, e)


def dcos(x):
    return x.chain(math.cos(x.v), -math.sin(x.v))


def datan2(y, x):
    r2 = x.v * x.v + y.v * y.v
    return D(math.atan2(y.v, x.v), [(x.v * b - y.v * a) / r2 for a, b in zip(x.d, y.d)])


def vec(X, i):
    return [X[3 * i], X[3 * i + 1], X[3 * i + 2]]


def sub(a, b):
    return [p - q for p, q in zip(a, b)]


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dist(X, i, j):
    u = sub(vec(X, i), vec(X, j))
    return dsqrt(dot(u, u))


def angle(X, i, j, k):
    u = sub(vec(X, i), vec(X, j))
    v = sub(vec(X, k), vec(X, j))
    c = cross(u, v)
    return datan2(dsqrt(dot(c, c)), dot(u, v))


def torsion(X, i, j, k, l):
    b1 = sub(vec(X, j), vec(X, i))
    b2 = sub(vec(X, k), vec(X, j))
    b3 = sub(vec(X, l), vec(X, k))
    n1 = cross(b1, b2)
    n2 = cross(b2, b3)
    m = cross(n1, b2)
    nb2 = dsqrt(dot(b2, b2))
    return datan2(dot(m, n2) / nb2, dot(n1, n2))


def pairs(X, n, f):
    e = 0.0
    for i in range(n):
        for j in range(i + 1, n):
            e = f(dist(X, i, j)) + e
    return e


CHARGES = [-0.8, 0.45, 0.35, -0.2]


def energy(model, X, n):
    if model == "charges":
        # The last atom is a unit probe charge; atom a carries CHARGES[a];
        # the fixed atoms do not interact with each other.
        e = -1.0
        for a in range(n - 1):
            e = CHARGES[a] / dist(X, a, n - 1) + e
        return e
    if model == "morse":
        De, a, re = 0.1745, 1.0282, 1.4011
        return pairs(X, n, lambda r: De * (1 - dexp(-a * (r - re))) ** 2 - De)
    if model == "lj":
        eps, s = 0.01, 3.0
        return pairs(X, n, lambda r: 4 * eps * ((s / r) ** 12 - (s / r) ** 6))
    if model == "harmonic":
        return pairs(X, n, lambda r: 0.25 * (r - 2.0) ** 2)
    if model == "hooh":
        t0 = math.radians(100.0)
        e = 0.25 * (dist(X, 0, 1) - 1.8) ** 2 + 0.25 * (dist(X, 2, 3) - 1.8) ** 2
        e = e + 0.2 * (dist(X, 1, 2) - 2.8) ** 2
        e = e + 0.075 * (angle(X, 0, 1, 2) - t0) ** 2 + 0.075 * (angle(X, 1, 2, 3) - t0) ** 2
        phi = torsion(X, 0, 1, 2, 3)
        return e + 0.0075 * dcos(phi) + 0.005 * dcos(2 * phi)
    raise SystemExit("unknown MODEL " + model)


def evaluate(model, x, n):
    m = 3 * n
    X = [D(x[p], [1.0 if q == p else 0.0 for q in range(m)]) for p in range(m)]
    e = energy(model, X, n)
    return e.v, e.d


def main():
    words = sys.stdin.read().split()
    order = int(words[0])
    n = int(words[3])
    x = []
    for a in range(n):
        x += [float(w) for w in words[5 + 4 * a:8 + 4 * a]]
    model = os.environ.get("MODEL", "harmonic")
    e, g = evaluate(model, x, n)
    out = ["%.15e" % e] + ["%.15e" % v for v in g]
    if order >= 2:
        m, h = 3 * n, 1e-5
        cols = []
        for p in range(m):
            xp = list(x)
            xp[p] += h
            xm = list(x)
            xm[p] -= h
            gp = evaluate(model, xp, n)[1]
            gm = evaluate(model, xm, n)[1]
            cols.append([(a - b) / (2 * h) for a, b in zip(gp, gm)])
        for r in range(m):
            for c in range(r + 1):
                out.append("%.15e" % (0.5 * (cols[r][c] + cols[c][r])))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
