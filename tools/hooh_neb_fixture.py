#!/usr/bin/python3
# Climbing-image nudged elastic band on the HOOH valence model of
# tests/geometry/optimize/model_energy.py: the reference chain of the
# chain-of-structures path tests (fixture
# tests/geometry/optimize/fixtures/hooh_neb.txt).
#
# Seven images in mass-weighted Cartesian coordinates (the program's masses)
# between the two minima (torsion +-acos(-0.375), every other term at
# rest), the ends fixed; the tangent of an image is the central difference
# of its neighbours; springs act on the images beside the climbing one
# (image 3, the highest), which climbs. After every step each image is
# centred and turned onto its predecessor (weighted least-squares fit), the
# frame in which the program's chain works. FIRE minimisation until every
# force component is below 1e-9.
#
# Usage: /usr/bin/python3 tools/hooh_neb_fixture.py > tests/geometry/optimize/fixtures/hooh_neb.txt
import math
import os
import sys

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "geometry", "optimize"))
import model_energy  # noqa: E402
import path_cases  # noqa: E402

P = 7
Z = [1, 8, 8, 1]
m = np.array([path_cases.MASS[z] for z in Z for _ in range(3)])
s = np.sqrt(m)


def grad(q):
    # Energy and mass-weighted gradient at the mass-weighted structure q.
    e, g = model_energy.evaluate("hooh", list(q / s), 4)
    return e, np.array(g) / s


def centre_and_fit(x, ref):
    # Mass-weighted centre at the origin, then the rotation that minimises
    # the weighted distance to ref (already centred), by Horn's method.
    X = x.reshape(4, 3)
    w = m[::3]
    X = X - (w[:, None] * X).sum(0) / w.sum()
    if ref is None:
        return X.ravel()
    Rf = ref.reshape(4, 3)
    S = (w[:, None, None] * X[:, :, None] * Rf[:, None, :]).sum(0)
    (xx, xy, xz), (yx, yy, yz), (zx, zy, zz) = S
    K = np.array([[xx + yy + zz, yz - zy, zx - xz, xy - yx], [yz - zy, xx - yy - zz, xy + yx, zx + xz],
                  [zx - xz, xy + yx, -xx + yy - zz, yz + zy], [xy - yx, zx + xz, yz + zy, -xx - yy + zz]])
    ev, V = np.linalg.eigh(K)
    q0, q1, q2, q3 = V[:, -1]
    R = np.array([[q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2)],
                  [2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1)],
                  [2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3]])
    return (X @ R.T).ravel()


def frame(Q):
    # Centred images, each turned onto its predecessor (Cartesian fit).
    prev = None
    for i in range(P):
        x = centre_and_fit(Q[i] / s, prev)
        Q[i] = x * s
        prev = x
    return Q


def main():
    tm = math.degrees(math.acos(-0.375))
    Q = np.array([np.array(path_cases.flat(path_cases.hooh(tm + k * (360 - 2 * tm) / (P - 1)))) * s
                  for k in range(P)])
    Q = frame(Q)
    v = np.zeros_like(Q)
    dt, a, nneg = 0.2, 0.1, 0
    for it in range(200000):
        F, E = spaced_forces(Q)
        fmax = np.abs(F).max()
        if fmax < 1e-9:
            break
        p = (F * v).sum()
        if p > 0:
            v = (1 - a) * v + a * F * np.linalg.norm(v) / np.linalg.norm(F)
            nneg += 1
            if nneg > 5:
                dt, a = min(dt * 1.1, 2.0), a * 0.99
        else:
            v[:] = 0
            dt, a, nneg = dt * 0.5, 0.1, 0
        v += dt * F
        Q += dt * v
        Q = frame(Q)
    print("# CI-NEB chain of the HOOH model (tools/hooh_neb_fixture.py): %d iterations, largest force %.1e" %
          (it, fmax))
    print("# image energy (hartree) then x y z (bohr) of H O O H")
    for i in range(P):
        x = Q[i] / s
        print("image %d %.12f" % (i, grad(Q[i])[0]), " ".join("%.10f" % c for c in x))


def spaced_forces(Q, k=0.05, climb=3):
    # Perpendicular gradient with the central tangent; springs even out the
    # segments 1..3 and 4..6 (the climbing image has no spring); the ends
    # are fixed.
    F = np.zeros_like(Q)
    E = np.zeros(P)
    L = [0.0] + [np.linalg.norm(Q[i] - Q[i - 1]) for i in range(1, P)]
    for i in range(1, P - 1):
        e, g = grad(Q[i])
        E[i] = e
        t = Q[i + 1] - Q[i - 1]
        t /= np.linalg.norm(t)
        if i == climb:
            F[i] = -g + 2 * (g @ t) * t
        else:
            F[i] = -(g - (g @ t) * t) + k * (L[i + 1] - L[i]) * t
    return F, E


if __name__ == "__main__":
    main()
