// Hermite Coulomb integrals R_tuv (McMurchie-Davidson) and the parity flip of
// Hermite vectors.
//
// RtuvCube: 41 x 41 x 41 doubles (kCubeSize, cart.hpp), element (t, u, v) at
// t + 41 u + 1681 v whatever degree it was computed for. With separation
// (X, Y, Z) = P - C and input B[n] = s (-2 mu)^n F_n(mu |P - C|^2) the element
// (t, u, v) is s d^t/dX^t d^u/dY^u d^v/dZ^v F_0(mu (X^2 + Y^2 + Z^2)); hence a
// cube of degree L + d read through a pointer moved by a derivative offset of
// order d gives the order-d derivatives (w.r.t. P) of the degree-L elements.
// Callers keep the 41 values B in front of the cube in one block of 68962 doubles.
#pragma once

#include <cstdint>

inline constexpr int kRtuvMaxDegree = 40;
inline constexpr int kRtuvBlockSize = 68962;  // 41 auxiliary values + 41^3 cube

// Cube offsets of the derivative directions of order 0, 1, 2 (row d holds the
// (d+1)(d+2)/2 offsets, rest 0); second order in packed lower-triangle order
// xx, xy, yy, xz, yz, zz (not the standard Cartesian order).
inline constexpr std::int32_t RtuvDerivOffsets[3][6] = {
    {0, 0, 0, 0, 0, 0},
    {1, 41, 1681, 0, 0, 0},
    {2, 42, 82, 1682, 1722, 3362},
};

// The same offsets of orders 0, 1, 2 one after another; the first
// (d+1)(d+2)(d+3)/6 entries cover every direction of order <= d.
inline constexpr std::int32_t RtuvDerivOffsetList[10] = {0, 1, 41, 1681, 2, 42, 82, 1682, 1722, 3362};

// Fills R_tuv for every t + u + v <= L into the cube R (pointer to element
// (0,0,0)) from the auxiliary values B[0..L] = R^(n)_000 at separation
// X[0..2] (bra centre minus ket centre, bohr); other cube elements keep their
// values. 0 <= L <= 40; B must not lie inside the written part of the cube.
// Recursion R^(n)_{t+1,u,v} = X R^(n+1)_tuv + t R^(n+1)_{t-1,u,v} (likewise
// u with Y, v with Z), along x whenever t >= 1, else y, else z.
void herm_rtuv(int L, const double* X, const double* B, double* R);

// Multiplies entry (t, u, v) of a HermiteVector by (-1)^(t+u+v) in place by
// inverting the sign bit of every entry of odd degree d <= min(L, 21); L <= 0
// changes nothing; a second call restores the vector bit for bit.
void herm_flip_odd(double* v, int L);
