// Test systems of the density-fitting tests: a molecule group read through
// the input readers with the shipped library (orbital set def2-svp, its
// fitting set), the records broadcast to every process, and small dense
// helpers for the references.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace ft {

// Water and ZnH at the geometries of tools/fit_psi4_ref.py (bohr).
inline const char* kWater =
    "$molecule units=bohr cartesian\n 8 0.0 0.0 0.0\n 1 0.0 1.43 -1.1\n 1 0.1 -1.43 -1.0\n$end\n";
inline const char* kZnH = "$molecule units=bohr multiplicity=2 cartesian\n 30 0.0 0.0 0.0\n 1 0.2 0.1 2.9\n$end\n";

struct System {
  Molecule* mol;
  Basis* orb;
  Basis* aux;
  int N() const { return orb->N; }
  int n() const { return orb->nfunc; }
  int naux() const { return aux->nfunc; }
  int64_t np() const { return static_cast<int64_t>(orb->nfunc) * (orb->nfunc + 1) / 2; }
};

// A fresh store on every process holding "Molecule", "Basis" and "Basis2" of
// the molecule group (the fitting set normalised in the Coulomb metric with
// coulomb_norm nonzero, else like the orbital set); the records read back
// and broadcast into the arena (release with mem_free(system.mol)).
inline System load(const char* molecule_group, int coulomb_norm = 0) {
  test_runtime_init(256, 64);
  store_close();
  store_open("", -64);
  if (msg_master) {
    const std::string path = test_temp_file(molecule_group);
    const int point = 1;
    store_write("point", 0, &point, 4);
    ::testing::internal::CaptureStdout();
    mol_read("Molecule", path.c_str(), "molecule", 1, 0);
    const std::string lib = test_source_path("data/basis.lib");
    bas_read_input(lib.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
    bas_read_input(lib.c_str(), "basis2", "Basis2", "Nfit", "n_fit", 0, 0, coulomb_norm);
    ::testing::internal::GetCapturedStdout();
    std::remove(path.c_str());
  }
  System s;
  s.mol = mol_record_read(1, "Molecule");
  s.orb = bas_record_read(1, "Basis", s.mol);
  s.aux = bas_record_read(1, "Basis2", s.mol);
  return s;
}

// The fingerprint patterns of tools/fit_psi4_ref.py.
inline std::vector<double> pattern_sin(int n) {
  std::vector<double> x(n);
  for (int k = 0; k < n; ++k) x[k] = std::sin(0.37 * k + 0.5);
  return x;
}
inline std::vector<double> pattern_cos(int n, double a, double b, double scale = 1.0) {
  std::vector<double> x(n);
  for (int k = 0; k < n; ++k) x[k] = scale * std::cos(a * k + b);
  return x;
}

// Element (i, j) of a packed symmetric matrix.
inline double packed_at(const double* P, int i, int j) {
  return i >= j ? P[static_cast<int64_t>(i) * (i + 1) / 2 + j] : P[static_cast<int64_t>(j) * (j + 1) / 2 + i];
}
// y = P x for the packed symmetric P of order n.
inline std::vector<double> packed_times(const double* P, const double* x, int n) {
  std::vector<double> y(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) y[i] += packed_at(P, i, j) * x[j];
  return y;
}
// sum over the full matrix of A(i, j) B(i, j), both packed.
inline double packed_dot_full(const double* A, const double* B, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s += packed_at(A, i, j) * packed_at(B, i, j);
  return s;
}
// Solves V x = b with the packed symmetric positive definite V (Cholesky).
inline std::vector<double> solve(const double* V, const double* b, int n) {
  std::vector<double> L(V, V + static_cast<int64_t>(n) * (n + 1) / 2), x(n);
  la_cholesky(L.data(), n);
  la_cholesky_solve(L.data(), x.data(), b, n, 1);
  return x;
}

// |a - b| within abs + rel |b|, every element.
inline void expect_close(const double* a, const double* b, int64_t n, double abs, double rel, const char* what) {
  for (int64_t k = 0; k < n; ++k)
    ASSERT_NEAR(a[k], b[k], abs + rel * std::fabs(b[k])) << what << " element " << k;
}

}  // namespace ft
