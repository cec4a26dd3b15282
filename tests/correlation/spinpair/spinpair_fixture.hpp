// Test support of the spin-pair kernels: whole arrays held on every process
// (Arr), their distribution into and collection from the store, a random
// 8-fold-symmetric integral model written as a stored integral stream, its
// orbitals, and the plain molecular-orbital integrals of that model.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/mcscf/stream_model.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace sp_test {

// A whole spin-pair array: nb blocks of ni sub-blocks of an r x c matrix,
// element (a, b) of sub-block i of block j at ((j ni + i) c + b) r + a; for
// an oooo array (block l, sub-block r, middle k, fastest c) at(l, r, c, k).
struct Arr {
  int nb = 0, ni = 0, r = 0, c = 0;
  std::vector<double> v;
  Arr() = default;
  Arr(int nb_, int ni_, int r_, int c_) : nb(nb_), ni(ni_), r(r_), c(c_), v(size_t(nb_) * ni_ * r_ * c_, 0.0) {}
  int64_t L() const { return int64_t{ni} * r * c; }
  int64_t sub() const { return int64_t{r} * c; }
  double& at(int j, int i, int a, int b) { return v[((size_t(j) * ni + i) * c + b) * r + a]; }
  double at(int j, int i, int a, int b) const { return v[((size_t(j) * ni + i) * c + b) * r + a]; }
  double* sb(int j, int i) { return v.data() + (size_t(j) * ni + i) * r * c; }
  const double* sb(int j, int i) const { return v.data() + (size_t(j) * ni + i) * r * c; }
};

inline Arr random_arr(int nb, int ni, int r, int c, unsigned seed) {
  Arr x(nb, ni, r, c);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& e : x.v) e = u(rng);
  return x;
}

inline int64_t own(int nb) { return (nb + msg_nproc - msg_rank - 1) / msg_nproc; }

// Creates name (own blocks, ncopies) and writes copy `copy` of x into it.
inline void put(const char* name, const Arr& x, int ncopies = 1, int copy = 0) {
  const int64_t L = x.L(), nown = own(x.nb);
  if (!store_exists(name)) store_alloc(name, 8 * nown * L * ncopies);
  for (int j = msg_rank; j < x.nb; j += msg_nproc)
    store_write(name, 8 * ((copy * nown + j / msg_nproc) * L), x.v.data() + size_t(j) * L, 8 * L);
}

// Collects copy `copy` of the distributed array into a whole Arr on every process.
inline Arr get(const char* name, int nb, int ni, int r, int c, int copy = 0) {
  Arr x(nb, ni, r, c);
  const int64_t L = x.L(), nown = own(nb);
  for (int j = msg_rank; j < nb; j += msg_nproc)
    store_read(name, 8 * ((copy * nown + j / msg_nproc) * L), x.v.data() + size_t(j) * L, 8 * L);
  la_msg_doubles(x.v.data(), static_cast<int64_t>(x.v.size()), 0, '+');
  la_msg_doubles(x.v.data(), static_cast<int64_t>(x.v.size()), 0, 'b');
  return x;
}

inline double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = a.size() == b.size() ? 0.0 : INFINITY;
  for (size_t k = 0; k < a.size() && k < b.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}
#define EXPECT_ARR_NEAR(x, y, tol) EXPECT_LT(sp_test::max_diff((x).v, (y).v), tol)

// Frees the store entries in reverse order of their registration; tc
// marks entries made by the distributed-array layer.
struct Scope {
  std::vector<std::pair<std::string, bool>> names;
  void add(const char* n, bool tc = false) { names.emplace_back(n, tc); }
  ~Scope() {
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!store_exists(it->first.c_str())) continue;
      if (it->second)
        tc_free_array(it->first.c_str());
      else
        store_free(it->first.c_str());
    }
  }
};

// Column-major matrix helpers for the references.
using Mat = std::vector<double>;
// C(m x n) = op(A) op(B), op(X) = X or X^T for ta / tb.
inline Mat mul(const double* A, const double* B, int m, int k, int n, bool ta = false, bool tb = false) {
  Mat C(size_t(m) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int l = 0; l < k; ++l) {
        const double a = ta ? A[l + size_t(i) * k] : A[i + size_t(l) * m];
        const double b = tb ? B[j + size_t(l) * n] : B[l + size_t(j) * k];
        s += a * b;
      }
      C[i + size_t(j) * m] = s;
    }
  return C;
}
inline Mat tr(const double* A, int r, int c) {
  Mat T(size_t(r) * c);
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < r; ++i) T[j + size_t(i) * c] = A[i + size_t(j) * r];
  return T;
}
inline void axpy(double* y, const Mat& x, double a) {
  for (size_t k = 0; k < x.size(); ++k) y[k] += a * x[k];
}
// y += a (M - M^T), M square of order n.
inline void add_asym(double* y, const Mat& M, int n, double a = 1.0) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) y[i + size_t(j) * n] += a * (M[i + size_t(j) * n] - M[j + size_t(i) * n]);
}

// Integral model: n functions in shells, a random supermatrix written as the
// stream "VNNNN", and random orthonormal orbitals for two spins stored as
// "Ca" and "Cb" (n orbitals each).
struct Model {
  mc_test::Model m;
  int n = 0;
  std::vector<double> Ca, Cb;
};

inline Model make_model(unsigned seed) {
  Model x;
  x.m = mc_test::make_model({1, 3, 1, 2, 3, 1}, seed);
  x.n = x.m.n;
  std::mt19937 rng(seed + 7);
  x.Ca = mc_test::orthonormal(x.n, x.n, rng);
  x.Cb = mc_test::orthonormal(x.n, x.n, rng);
  return x;
}
inline void write_model(const Model& x) {
  mc_test::write_stream(x.m);
  store_write("Ca", 0, x.Ca.data(), 8 * int64_t(x.Ca.size()));
  store_write("Cb", 0, x.Cb.data(), 8 * int64_t(x.Cb.size()));
}

// Integrals with some of the four indices transformed: (pq|rs) with index
// k in the orbitals of C[k] (n orbitals, orbital p at p n) or left in the
// basis functions (C[k] null); element at ((p n + q) n + r) n + s.
inline std::vector<double> transformed(const Model& x, const std::vector<double>* C0, const std::vector<double>* C1,
                                       const std::vector<double>* C2, const std::vector<double>* C3) {
  const int n = x.n;
  const size_t n2 = size_t(n) * n, n3 = n2 * n;
  std::vector<double> g(n3 * n), h(n3 * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) g[i * n3 + j * n2 + k * n + l] = x.m.eri(i, j, k, l);
  const std::vector<double>* Cs[4] = {C0, C1, C2, C3};
  // One index at a time, rotated to the back: after four steps the order
  // is (p q r s) again.
  for (int step = 0; step < 4; ++step) {
    const std::vector<double>* C = Cs[step];
    for (size_t rest = 0; rest < n3; ++rest)
      for (int p = 0; p < n; ++p) {
        double s = 0.0;
        if (C == nullptr)
          s = g[p * n3 + rest];
        else
          for (int mu = 0; mu < n; ++mu) s += (*C)[size_t(p) * n + mu] * g[mu * n3 + rest];
        h[rest * n + p] = s;
      }
    g.swap(h);
  }
  return g;
}
struct Mo {
  std::vector<double> g;
  int n;
  double operator()(int p, int q, int r, int s) const { return g[((size_t(p) * n + q) * n + r) * n + s]; }
};

}  // namespace sp_test
