// Test helpers of the orbital-response tests: a molecule with the library
// basis 6-31g*, its stored integral stream, the full tensor of reference
// integrals (integral engine, nothing screened), psi4's SCF orbitals
// (resp_psi4_ref.inc) and the plain dense algebra the checks need.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/twoel_fixture.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/store.hpp"

#include "resp_psi4_ref.inc"

namespace rt {

using Vec = std::vector<double>;

inline int64_t tri(int64_t n) { return n * (n + 1) / 2; }

// The geometries of tools/resp_psi4_ref.py (bohr).
inline std::string water_input() {
  return "$molecule units=bohr\n cartesian\n set=6-31g*\n 8 0.0 0.0 0.0\n 1 0.0 1.43 -1.1\n 1 0.1 -1.43 -1.0\n$end\n";
}
inline std::string hydroxyl_input() {
  return "$molecule units=bohr multiplicity=2\n cartesian\n set=6-31g*\n 8 0.0 0.0 0.0\n 1 0.2 0.1 1.83\n$end\n";
}

class Response : public ::testing::Test {
 protected:
  // Molecule, basis, stream "VNNNN" and the reference tensor.
  void load(const std::string& input) {
    s_ = test_system(input);
    N_ = s_.basis->nfunc;
    if (msg_master) ::testing::internal::CaptureStdout();
    int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
    if (msg_master) ::testing::internal::GetCapturedStdout();
    const Vec X = test_reference_supermatrix(s_.basis);
    const int n = N_;
    eri_.resize(static_cast<size_t>(n) * n * n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l) eri_[((i * n + j) * n + k) * n + l] = X[test_super_index(i, j, k, l)];
    S_.assign(tri(N_), 0.0);
    dip_.assign(3 * tri(N_), 0.0);
    // Collective (their timers); the master's results are used.
    int1e_overlap(s_.basis, S_.data(), 1e-15);
    int1e_dipole(s_.basis, dip_.data(), 1e-15);
  }
  void TearDown() override {
    for (auto it = names_.rbegin(); it != names_.rend(); ++it)
      if (store_exists(it->c_str())) store_free(it->c_str());
    test_free_entries({"VNNNN", "QNN"});
  }

  double eri(int i, int j, int k, int l) const {
    return eri_[((static_cast<size_t>(i) * N_ + j) * N_ + k) * N_ + l];
  }
  // (pq|rs) over the columns of four coefficient matrices (N x N by
  // columns), all N^4 elements, index ((p N + q) N + r) N + s.
  Vec mo_eri(const Vec& Cp, const Vec& Cq, const Vec& Cr, const Vec& Cs) const {
    const size_t n = N_;
    Vec A = eri_, B(A.size());
    // Transform the index at position pos (0 slowest) with C.
    auto quarter = [&](const Vec& C, int pos) {
      const size_t stride = pos == 0 ? n * n * n : pos == 1 ? n * n : pos == 2 ? n : 1;
      std::fill(B.begin(), B.end(), 0.0);
      for (size_t x = 0; x < A.size(); ++x) {
        const size_t mu = (x / stride) % n;
        const size_t base = x - mu * stride;
        const double a = A[x];
        if (a == 0.0) continue;
        for (size_t p = 0; p < n; ++p) B[base + p * stride] += C[mu + p * n] * a;
      }
      std::swap(A, B);
    };
    quarter(Cp, 0);
    quarter(Cq, 1);
    quarter(Cr, 2);
    quarter(Cs, 3);
    return A;
  }
  // Half-transformed block of correlated occupied orbital i: for lambda, the
  // packed (mu nu|lambda i) with i the column Nc + i of C.
  Vec half_block(const Vec& C, int col) const {
    const int n = N_;
    Vec B(tri(n) * n, 0.0);
    for (int l = 0; l < n; ++l)
      for (int m = 0; m < n; ++m)
        for (int v = 0; v <= m; ++v) {
          double s = 0.0;
          for (int t = 0; t < n; ++t) s += eri(m, v, l, t) * C[t + static_cast<size_t>(col) * n];
          B[l * tri(n) + tri(m) + v] = s;
        }
    return B;
  }
  // Every process: its own blocks (i mod P) of the list under name, at
  // local slot i div P.
  void put_blocks(const char* name, const std::vector<Vec>& blocks) {
    const int nb = static_cast<int>(blocks.size());
    const int64_t bsize = blocks.empty() ? 1 : static_cast<int64_t>(blocks[0].size());
    const int nlocal = nb > msg_rank ? (nb - msg_rank + msg_nproc - 1) / msg_nproc : 0;
    store_alloc(name, 8 * bsize * (nlocal > 0 ? nlocal : 1));
    names_.push_back(name);
    for (int i = msg_rank; i < nb; i += msg_nproc)
      store_write(name, 8 * (i / msg_nproc) * bsize, blocks[i].data(), 8 * bsize);
  }
  std::vector<Vec> blocks_of(const Vec& C, int Nc, int n) const {
    std::vector<Vec> out;
    for (int i = 0; i < n; ++i) out.push_back(half_block(C, Nc + i));
    return out;
  }
  // Master: an entry holding v (made here), or room for n doubles.
  void put(const char* name, const Vec& v) {
    if (!msg_master) return;
    store_alloc(name, 8 * static_cast<int64_t>(v.size()));
    store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
    names_.push_back(name);
  }
  void room(const char* name, int64_t n) { put(name, Vec(n, 0.0)); }
  Vec get(const char* name, int64_t n) const {
    Vec v(n, 0.0);
    if (msg_master) store_read(name, 0, v.data(), 8 * n);
    return v;
  }

  // Packed helpers.
  static double at(const Vec& P, int r, int c) { return r >= c ? P[tri(r) + c] : P[tri(c) + r]; }
  // tr(D M) of two packed symmetric matrices (M at offset off).
  static double trace(const Vec& D, const double* M, int n) {
    double s = 0.0;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c) s += (r == c ? 1.0 : 2.0) * D[tri(r) + c] * M[tri(r) + c];
    return s;
  }
  // Electronic plus nuclear dipole of the packed AO density D (the AO
  // dipole integrals are +r).
  Vec dipole(const Vec& D) const {
    Vec mu(3, 0.0);
    for (int k = 0; k < 3; ++k) {
      mu[k] = -trace(D, dip_.data() + k * tri(N_), N_);
      for (int A = 0; A < s_.mol->N; ++A) mu[k] += s_.mol->charge[A] * s_.mol->xyz[3 * A + k];
    }
    return mu;
  }
  // C^T S M S C of a packed AO matrix M (MO basis, full, by columns).
  Vec to_mo(const Vec& M, const Vec& C) const {
    const int n = N_;
    Vec SC(n * n, 0.0), T(n * n, 0.0), out(n * n, 0.0);
    for (int m = 0; m < n; ++m)
      for (int p = 0; p < n; ++p)
        for (int v = 0; v < n; ++v) SC[m + p * n] += at(S_, m, v) * C[v + p * n];
    for (int m = 0; m < n; ++m)
      for (int q = 0; q < n; ++q)
        for (int v = 0; v < n; ++v) T[m + q * n] += at(M, m, v) * SC[v + q * n];
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        for (int m = 0; m < n; ++m) out[p + q * n] += SC[m + p * n] * T[m + q * n];
    return out;
  }
  // Eigenvalues of the packed symmetric m x m block of P at [s, s + m).
  static Vec block_eigenvalues(const Vec& P, int s, int m) {
    Vec A(tri(m)), V(static_cast<size_t>(m) * m), e(m);
    for (int r = 0; r < m; ++r)
      for (int c = 0; c <= r; ++c) A[tri(r) + c] = P[tri(s + r) + s + c];
    eig_sym(A.data(), V.data(), e.data(), m);
    return e;
  }

  TestSystem s_;
  int N_ = 0;
  Vec eri_, S_, dip_;
  std::vector<std::string> names_;
};

inline Vec from(const double* x, size_t n) { return Vec(x, x + n); }

inline double max_diff(const Vec& a, const Vec& b) {
  double m = 0.0;
  for (size_t k = 0; k < a.size() && k < b.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return a.size() == b.size() ? m : 1e300;
}

}  // namespace rt
