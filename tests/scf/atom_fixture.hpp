// Small AtomBasis records for the tests of the spherical-atom code, and a
// radial quadrature that serves as the slow reference of its integrals.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "moldata/basis.hpp"
#include "runtime/mem.hpp"

struct TestShell {
  int l;
  std::vector<double> exps;
  std::vector<double> c1, c2 = {}, c3 = {}, c4 = {};  // empty: zeros
};

// Element record of the shells (arena; the caller frees it). Coefficients
// are taken as given (no normalisation).
inline AtomBasis* test_atom_record(const std::vector<TestShell>& shells, int four = 0) {
  std::vector<ShellRecord> recs(shells.size());
  for (size_t s = 0; s < shells.size(); ++s) {
    ShellRecord& r = recs[s];
    std::memset(&r, 0, sizeof r);
    r.l = shells[s].l;
    r.nprim = static_cast<int>(shells[s].exps.size());
    for (int p = 0; p < r.nprim; ++p) {
      r.exps[p] = shells[s].exps[p];
      r.c1[p] = shells[s].c1[p];
      if (!shells[s].c2.empty()) r.c2[p] = shells[s].c2[p];
      if (!shells[s].c3.empty()) r.c3[p] = shells[s].c3[p];
      if (!shells[s].c4.empty()) r.c4[p] = shells[s].c4[p];
    }
  }
  return bas_build_element(recs.data(), static_cast<int>(recs.size()), four);
}

// 4 pi int_0^rmax f(r) r^2 dr by composite Simpson (f(0) r^2 taken as 0).
inline double test_radial_integral(const std::function<double(double)>& f, double rmax = 16.0, int n = 24000) {
  const double h = rmax / n;
  double s = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double r = i * h;
    const double w = i == n ? 1.0 : (i % 2 ? 4.0 : 2.0);
    s += w * f(r) * r * r;
  }
  return 4 * M_PI * s * h / 3.0;
}

// Contracted radial function t of l with the coefficient column M of the
// record (c1 .. c4): sum_p M_pt r^l exp(-a_p r^2), and its derivative.
inline double test_radial(const AtomBasis* b, const double* M, int l, int t, double r, double* deriv = nullptr) {
  double v = 0.0, d = 0.0;
  const int c = b->l_first[l] + t;
  for (int p = 0; p < b->E; ++p) {
    const double a = b->exps[p], e = std::exp(-a * r * r), k = M[p * b->S + c];
    v += k * std::pow(r, l) * e;
    d += k * (l * std::pow(r, l - 1) - 2 * a * std::pow(r, l + 1)) * e;
  }
  if (deriv) *deriv = d;
  return v;
}
