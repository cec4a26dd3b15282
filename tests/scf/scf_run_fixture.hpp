// Whole SCF runs inside a test program: a fresh store, the input set-up of
// an input text (control group, molecule, basis sets from the shipped
// library, SCF and grid options), model spherical atoms for the grid
// weights, a core-Hamiltonian start and scf_run. Every helper runs on every
// process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dft/grid_fixture.hpp"
#include "driver/control.hpp"
#include "driver/setup.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_steps.hpp"
#include "support/test_support.hpp"

namespace sf {

// A fresh in-memory store on every process, then the input set-up of text
// (read by the master from standard input, as the program does). The
// library folder ($basis) is the shipped data/ unless library_dir is given.
inline void setup_input(const std::string& text, const std::string& library_dir = "") {
  test_runtime_init(256, 512);
  store_close();
  store_open("", -512);
  setenv("basis", library_dir.empty() ? test_source_path("data").c_str() : library_dir.c_str(), 1);
  static std::string path;
  if (msg_master) {
    if (!path.empty()) std::remove(path.c_str());
    path = test_temp_file(text);
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  }
  const bool quiet = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (quiet) testing::internal::CaptureStdout();
  inp_read_control(stdin);
  inp_setup();
  if (quiet) testing::internal::GetCapturedStdout();
}

// A pair of degenerate orbitals (j, j + 1) (n coefficients each) comes out
// of a diagonalisation as any rotation within the pair. It is rotated to
// one form fixed by the pair's span alone: the first orbital takes the
// whole weight of the function on which the pair has the most, the second
// none, each with its largest coefficient positive. A start that occupies
// one orbital of the pair (a pi hole of a linear radical) then occupies the
// same orbital whatever vectors the solver returned.
inline void fix_degenerate_pairs(double* C, const double* e, int n) {
  for (int j = 0; j + 1 < n; ++j) {
    if (std::fabs(e[j + 1] - e[j]) > 1e-10 * std::max(1.0, std::fabs(e[j]))) continue;
    double* a = C + int64_t{j} * n;
    double* b = a + n;
    int f = 0;
    for (int i = 1; i < n; ++i)
      if (a[i] * a[i] + b[i] * b[i] > a[f] * a[f] + b[f] * b[f]) f = i;
    const double r = std::hypot(a[f], b[f]), c = a[f] / r, s = b[f] / r;
    for (int i = 0; i < n; ++i) {
      const double x = a[i], y = b[i];
      a[i] = c * x + s * y;
      b[i] = c * y - s * x;
    }
    for (double* v : {a, b}) {
      int m = 0;
      for (int i = 1; i < n; ++i)
        if (std::fabs(v[i]) > std::fabs(v[m])) m = i;
      if (v[m] < 0)
        for (int i = 0; i < n; ++i) v[i] = -v[i];
    }
    ++j;
  }
}

// Start orbitals from the one-electron matrix: H0 C = S C e by the symmetric
// orthogonalisation, degenerate pairs in the form of fix_degenerate_pairs,
// "Ca" = "Cb", "ea" = "eb", "scf_Gmax" 1 (a start on the coarse grid, like
// the default start orbitals). swap lists pairs of orbitals (0-based) to
// exchange after the solution, swap_beta pairs to exchange in "Cb" alone.
inline void core_guess(const std::vector<std::pair<int, int>>& swap = {},
                       const std::vector<std::pair<int, int>>& swap_beta = {}) {
  scf_setup_integrals();
  if (!msg_master) return;
  const int n = store_read_int("Nbasis");
  const int64_t nn = int64_t{n} * (n + 1) / 2;
  std::vector<double> S(nn), H(nn), U(int64_t{n} * n), s(n), X(int64_t{n} * n), Hp(nn), C(int64_t{n} * n),
      Cp(int64_t{n} * n), e(n), T(int64_t{n} * n);
  store_read("S", 0, S.data(), 8 * nn);
  store_read("H0", 0, H.data(), 8 * nn);
  eig_sym(S.data(), U.data(), s.data(), n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) X[i + int64_t{j} * n] = U[i + int64_t{j} * n] / std::sqrt(s[j]);
  mat_mult_kernel(H.data(), X.data(), T.data(), n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(X.data(), T.data(), Hp.data(), n, n, n, -1, 1, 0, 1.0, 0.0);
  eig_sym(Hp.data(), Cp.data(), e.data(), n);
  mat_mult_kernel(X.data(), Cp.data(), C.data(), n, n, n, 1, 1, 1, 1.0, 0.0);
  fix_degenerate_pairs(C.data(), e.data(), n);
  for (auto [a, b] : swap) {
    vec_swap(C.data() + int64_t{a} * n, C.data() + int64_t{b} * n, n);
    std::swap(e[a], e[b]);
  }
  store_write("Ca", 0, C.data(), 8 * int64_t{n} * n);
  store_write("ea", 0, e.data(), 8 * int64_t{n});
  for (auto [a, b] : swap_beta) {
    vec_swap(C.data() + int64_t{a} * n, C.data() + int64_t{b} * n, n);
    std::swap(e[a], e[b]);
  }
  store_write("Cb", 0, C.data(), 8 * int64_t{n} * n);
  store_write("eb", 0, e.data(), 8 * int64_t{n});
  store_write_double("scf_Gmax", 1.0);
}

// The printed report of scf_run (master; empty elsewhere).
inline std::string run_scf() {
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf_run();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// Input set-up, model atoms, core start and SCF; returns the report.
inline std::string scf_energy_run(const std::string& input, const std::vector<std::pair<int, int>>& swap = {},
                                  const std::vector<std::pair<int, int>>& swap_beta = {}) {
  setup_input(input);
  gf::store_model_atoms();
  core_guess(swap, swap_beta);
  return run_scf();
}

// Input set-up, the program's default start (spherical-atom calculations and
// their start orbitals) and SCF; returns the report.
inline std::string scf_energy_run_default_start(const std::string& input) {
  setup_input(input);
  const bool quiet = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (quiet) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  if (quiet) testing::internal::GetCapturedStdout();
  return run_scf();
}

inline double stored_double(const char* name) { return gf::read_double(name); }

inline int stored_int(const char* name) {
  int32_t v = 0;
  if (msg_master) store_read(name, 0, &v, 4);
  msg_op(&v, 1, MSG_INT, 0, 'b');
  return v;
}

// The gradient column of the iteration table (lines " %3d" + energy +
// change + gradient + time), in order.
inline std::vector<double> table_gradients(const std::string& report) {
  std::vector<double> g;
  size_t pos = report.find(" it.       energy");
  if (pos == std::string::npos) return g;
  pos = report.find('\n', pos);
  while (pos != std::string::npos && pos + 1 < report.size()) {
    const size_t end = report.find('\n', pos + 1);
    const std::string line = report.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    int it;
    double e, de, gr, t;
    if (line.size() >= 55 && std::sscanf(line.c_str(), "%d %lf %lf %lf %lf", &it, &e, &de, &gr, &t) == 5)
      g.push_back(gr);
    if (line.find("converged") != std::string::npos || line.find("no convergence") != std::string::npos) break;
    pos = end;
  }
  return g;
}

}  // namespace sf
