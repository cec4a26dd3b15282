// Helpers of the internal-coordinate tests: a uniform call of the five full
// primitives, the 78-double block layout as a full symmetric matrix,
// reference values from atan2 in long double, and small dense solvers
// written out plainly (Gaussian elimination with pivoting, cyclic Jacobi).
#pragma once

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/intcoord/ic_prim.hpp"

namespace ict {

constexpr double kPi = 3.141592653589793;

// Atoms of a type: 2, 3 or 4.
inline int atoms_of(int type) { return type == IC_STRETCH ? 2 : (type == IC_BEND ? 3 : 4); }

// The full primitive of a type with the positions x[0..3], gradients g[0..3]
// (g[0] null: value only) and the 78 doubles D (null: no blocks).
inline double call_full(int type, const double* const x[4], double* const g[4], double* D) {
  double* b[10];
  for (int e = 0; e < 10; ++e) b[e] = D ? D + ic_block_offset[e] : nullptr;
  switch (type) {
    case IC_STRETCH:
      return ic_stretch_full(x[0], x[1], g[0], g[1], b[0], b[1], b[2]);
    case IC_BEND:
      return ic_bend_full(x[0], x[1], x[2], g[0], g[1], g[2], b[0], b[1], b[2], b[3], b[4], b[5]);
    case IC_TORSION:
      return ic_torsion_full(x[0], x[1], x[2], x[3], g[0], g[1], g[2], g[3], b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                             b[7], b[8], b[9]);
    case IC_BEND1:
      return ic_bend1_full(x[0], x[1], x[2], x[3], g[0], g[1], g[2], g[3], b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                           b[7], b[8], b[9]);
    case IC_BEND2:
      return ic_bend2_full(x[0], x[1], x[2], x[3], g[0], g[1], g[2], g[3], b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                           b[7], b[8], b[9]);
  }
  return NAN;
}

// Element (3I + a, 3J + b) of the symmetric second-derivative matrix of na
// atoms from the block layout.
inline double block_element(const double* D, int I, int a, int J, int b) {
  if (I < J) return block_element(D, J, b, I, a);
  if (I == J) {
    const int hi = a > b ? a : b, lo = a > b ? b : a;
    return D[ic_block_offset[I * (I + 3) / 2] + hi * (hi + 1) / 2 + lo];
  }
  return D[ic_block_offset[I * (I + 1) / 2 + J] + 3 * a + b];
}

// ---- reference values in long double -----------------------------------
using LD = long double;

inline void ld_cross(LD* c, const LD* a, const LD* b) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
inline LD ld_dot(const LD* a, const LD* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline LD ld_norm(const LD* a) { return std::sqrt(ld_dot(a, a)); }
inline void ld_diff(LD* d, const double* a, const double* b) {
  for (int e = 0; e < 3; ++e) d[e] = LD(a[e]) - LD(b[e]);
}
// Angle between two vectors by atan2 of |a x b| and a . b.
inline LD ld_angle(const LD* a, const LD* b) {
  LD c[3];
  ld_cross(c, a, b);
  return std::atan2(ld_norm(c), ld_dot(a, b));
}

// Reference value of a coordinate at positions x; for the linear bends U
// (the reference direction, atom or fixed axis) is passed explicitly.
inline LD ref_value(int type, const double* const x[4], const double* axis = nullptr) {
  switch (type) {
    case IC_STRETCH: {
      LD d[3];
      ld_diff(d, x[0], x[1]);
      return ld_norm(d);
    }
    case IC_BEND: {
      LD a[3], b[3];
      ld_diff(a, x[0], x[1]);
      ld_diff(b, x[2], x[1]);
      return ld_angle(a, b);
    }
    case IC_TORSION: {
      LD r1[3], r2[3], r3[3], m[3], n[3];
      ld_diff(r1, x[0], x[1]);
      ld_diff(r2, x[1], x[2]);
      ld_diff(r3, x[2], x[3]);
      ld_cross(m, r1, r2);
      ld_cross(n, r2, r3);
      return std::atan2(ld_norm(r2) * ld_dot(r1, n), ld_dot(m, n));
    }
    default: {
      LD U[3], V[3], t[3], N[3];
      if (axis)
        for (int e = 0; e < 3; ++e) U[e] = axis[e];
      else
        ld_diff(U, x[0], x[1]);
      ld_diff(V, x[1], x[2]);
      ld_diff(t, x[3], x[2]);
      ld_cross(N, U, V);
      if (type == IC_BEND1) return ld_angle(N, t);
      LD q[3];
      ld_cross(q, V, N);  // v x n up to positive factors
      return ld_angle(q, t);
    }
  }
}

// ---- dense helpers (row-major n x n) -------------------------------------
// Solves A x = b by Gaussian elimination with partial pivoting.
inline std::vector<double> dense_solve(std::vector<double> A, std::vector<double> b, int n) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[r * n + c]) > std::fabs(A[p * n + c])) p = r;
    for (int k = 0; k < n; ++k) std::swap(A[c * n + k], A[p * n + k]);
    std::swap(b[c], b[p]);
    for (int r = c + 1; r < n; ++r) {
      const double f = A[r * n + c] / A[c * n + c];
      for (int k = c; k < n; ++k) A[r * n + k] -= f * A[c * n + k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    for (int k = r + 1; k < n; ++k) s -= A[r * n + k] * x[k];
    x[r] = s / A[r * n + r];
  }
  return x;
}

// Eigenvalues (unsorted) and eigenvectors (column k: V[r n + k]) of the
// symmetric A by cyclic Jacobi rotations.
inline void jacobi_eigen(std::vector<double> A, int n, std::vector<double>* e, std::vector<double>* V) {
  std::vector<double> Q(size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i) Q[i * n + i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += A[p * n + q] * A[p * n + q];
    if (off < 1e-30) break;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) {
        if (A[p * n + q] == 0.0) continue;
        const double theta = 0.5 * std::atan2(2.0 * A[p * n + q], A[q * n + q] - A[p * n + p]);
        const double c = std::cos(theta), s = std::sin(theta);
        for (int k = 0; k < n; ++k) {
          const double akp = A[k * n + p], akq = A[k * n + q];
          A[k * n + p] = c * akp - s * akq;
          A[k * n + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = A[p * n + k], aqk = A[q * n + k];
          A[p * n + k] = c * apk - s * aqk;
          A[q * n + k] = s * apk + c * aqk;
        }
        for (int k = 0; k < n; ++k) {
          const double qkp = Q[k * n + p], qkq = Q[k * n + q];
          Q[k * n + p] = c * qkp - s * qkq;
          Q[k * n + q] = s * qkp + c * qkq;
        }
      }
    }
  }
  e->resize(n);
  for (int i = 0; i < n; ++i) (*e)[i] = A[i * n + i];
  if (V) *V = Q;
}

// Moore-Penrose pseudo-inverse of the symmetric A, eigenvalues at most
// thr counted as zero.
inline std::vector<double> pseudo_inverse(const std::vector<double>& A, int n, double thr) {
  std::vector<double> e, V;
  jacobi_eigen(A, n, &e, &V);
  std::vector<double> P(size_t(n) * n, 0.0);
  for (int k = 0; k < n; ++k) {
    if (std::fabs(e[k]) <= thr) continue;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) P[r * n + c] += V[r * n + k] * V[c * n + k] / e[k];
  }
  return P;
}

// Number of eigenvalues of the symmetric A above thr times the largest.
inline int numerical_rank(const std::vector<double>& A, int n, double thr) {
  std::vector<double> e;
  jacobi_eigen(A, n, &e, nullptr);
  double big = 0.0;
  for (double v : e) big = std::fmax(big, std::fabs(v));
  int r = 0;
  for (double v : e) r += std::fabs(v) > thr * big;
  return r;
}

// Element (r, c) of a packed symmetric matrix.
inline double packed(const double* H, int r, int c) {
  return r >= c ? H[size_t(r) * (r + 1) / 2 + c] : H[size_t(c) * (c + 1) / 2 + r];
}

}  // namespace ict

namespace ict {

// Small molecules in bohr for the list-level tests.
struct Molecule {
  std::vector<int> Z;
  std::vector<double> xyz;
  int natoms() const { return int(Z.size()); }
  int n() const { return 3 * natoms(); }
  void add(int z, double x, double y, double w) {
    constexpr double b = 1.8897259885789233;  // bohr per angstrom
    Z.push_back(z);
    xyz.insert(xyz.end(), {x * b, y * b, w * b});
  }
};

inline Molecule water() {
  Molecule m;
  const double a = 104.5 * kPi / 360, r = 0.96;
  m.add(8, 0, 0, 0.03);
  m.add(1, r * std::sin(a), r * std::cos(a), 0);
  m.add(1, -r * std::sin(a) + 0.02, r * std::cos(a), -0.01);
  return m;
}

// H-O-O-H with the dihedral phi (radians; sign as ic_torsion_value), the
// O-O distance roo (angstrom) and the angle a (radians) of each O-H bond
// with the O-O axis.
inline Molecule hooh(double phi, double roo = 1.45, double a = 100.0 * kPi / 180) {
  Molecule m;
  const double roh = 0.97;
  m.add(1, roh * std::sin(a), 0, -roh * std::cos(a));
  m.add(8, 0, 0, 0);
  m.add(8, 0, 0, roo);
  // The second hydrogen turned about the O-O axis (z) by -phi.
  m.add(1, roh * std::sin(a) * std::cos(-phi), roh * std::sin(a) * std::sin(-phi), roo + roh * std::cos(a));
  return m;
}

// A pyramidal ammonia, slightly distorted: its generated list is redundant
// (out-of-plane torsions).
inline Molecule ammonia() {
  Molecule m;
  m.add(7, 0.01, -0.02, 0.0);
  m.add(1, 0.94, 0.0, 0.38);
  m.add(1, -0.47, 0.83, 0.36);
  m.add(1, -0.49, -0.80, 0.40);
  return m;
}

inline Molecule co2() {
  Molecule m;
  m.add(6, 0, 0, 0);
  m.add(8, 0, 0, 1.16);
  m.add(8, 0, 0, -1.17);
  return m;
}

inline Molecule acetylene() {
  Molecule m;
  m.add(6, 0, 0, 0.60);
  m.add(6, 0, 0, -0.60);
  m.add(1, 0, 0, 1.66);
  m.add(1, 0, 0, -1.67);
  return m;
}

}  // namespace ict
