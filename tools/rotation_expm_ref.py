#!/usr/bin/env python3
"""Writes tests/correlation/amplitude/rotation_expm_ref.inc: exp(K) from
scipy.linalg.expm for the antisymmetric 5 x 5 generator of one core, one
occupied and three virtual orbitals (orbital order core, occupied, virtual)
with the parameters below: K(o,c) = toc, K(a,c) = tvc[a], K(a,i) = tvo[a],
K(q,p) = -K(p,q).

Run: /usr/bin/python3 tools/rotation_expm_ref.py > tests/correlation/amplitude/rotation_expm_ref.inc
"""
import numpy as np
import scipy.linalg

TOC = 0.21
TVC = [0.05, -0.13, 0.3]
TVO = [-0.4, 0.17, 0.08]


def main():
    K = np.zeros((5, 5))
    K[1, 0] = TOC
    for a in range(3):
        K[2 + a, 0] = TVC[a]
        K[2 + a, 1] = TVO[a]
    K = K - K.T
    U = scipy.linalg.expm(K)
    print("// Written by tools/rotation_expm_ref.py (scipy.linalg.expm); do not edit.")
    print("// exp(K) of the generator of the script, element (p, q) at p + 5 q.")
    vals = ", ".join(f"{U[p, q]:.17g}" for q in range(5) for p in range(5))
    print(f"constexpr double kToc = {TOC}, kTvc[3] = {{{', '.join(str(x) for x in TVC)}}}, "
          f"kTvo[3] = {{{', '.join(str(x) for x in TVO)}}};")
    print(f"constexpr double kExpK[25] = {{{vals}}};")


if __name__ == "__main__":
    main()
