// Test helpers: evaluate Hermite expansions as functions of the electron
// coordinate, so that expansions of differentiated products can be checked
// against finite differences of products rebuilt at displaced centres.
//
// Lambda_t(x) = (d/dP)^t exp(-p (x - P)^2) = p^(t/2) H_t(u) exp(-u^2),
// u = sqrt(p) (x - P), H_t the physicists' Hermite polynomials, hence
// Lambda_{t+1} = 2p (x - P) Lambda_t - 2tp Lambda_{t-1}.
#pragma once

#include <cmath>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/herm.hpp"

namespace herm_eval {

// The running Hermite index of the Cartesian tables (cart_exponent_tables).
inline const int* running_index() {
  const int* idx = nullptr;
  cart_exponent_tables(nullptr, nullptr, nullptr, &idx, nullptr);
  return idx;
}

// One direction of a primitive pair: exponents a, b at coordinates A, B.
struct Pair1 {
  double a, b, A, B;
  double p() const { return a + b; }
  double P() const { return (a * A + b * B) / (a + b); }
  double prefactor() const { return std::exp(-a * b / (a + b) * (A - B) * (A - B)); }
};

// Lambda_0 .. Lambda_tmax at x.
inline std::vector<double> lambdas(int tmax, double x, const Pair1& q) {
  std::vector<double> l(tmax + 1);
  const double p = q.p(), d = x - q.P();
  l[0] = std::exp(-p * d * d);
  if (tmax >= 1) l[1] = 2.0 * p * d * l[0];
  for (int t = 1; t < tmax; ++t) l[t + 1] = 2.0 * p * d * l[t] - 2.0 * t * p * l[t - 1];
  return l;
}

// Plain table of one direction for i <= la, j <= lb.
inline std::vector<double> etab(int la, int lb, const Pair1& q) {
  std::vector<double> e(kEtabSize, 0.0);
  herm_etab(e.data(), la, lb, q.A - q.P(), q.B - q.P(), q.p());
  return e;
}

// prefactor * sum_{t <= tmax} row[t] Lambda_t(x).
inline double eval_row(const double* row, int tmax, double x, const Pair1& q) {
  const std::vector<double> l = lambdas(tmax, x, q);
  double s = 0.0;
  for (int t = 0; t <= tmax; ++t) s += row[t] * l[t];
  return q.prefactor() * s;
}

// Three directions of a primitive pair.
struct Pair3 {
  double a, b;
  double A[3], B[3];
  Pair1 dir(int c) const { return {a, b, A[c], B[c]}; }
};

// Value at r of the Hermite vector h of degree <= L (running order):
// prod_c prefactor_c * sum h[n] Lambda_t(x) Lambda_u(y) Lambda_v(z).
inline double eval_vector(const double* h, int L, const double r[3], const Pair3& q) {
  const std::vector<double> lx = lambdas(L, r[0], q.dir(0)), ly = lambdas(L, r[1], q.dir(1)),
                            lz = lambdas(L, r[2], q.dir(2));
  double s = 0.0;
  for (int n = 0; n < herm_count(L); ++n) {
    const CartTriple e = kCartRunningOrder[n];
    s += h[n] * lx[e.lx] * ly[e.ly] * lz[e.lz];
  }
  return q.dir(0).prefactor() * q.dir(1).prefactor() * q.dir(2).prefactor() * s;
}

// The product (x-A)^i (y-A)^j ... exp(...) of two Cartesian Gaussians at r.
inline double gauss_product(const int ea[3], const int eb[3], const double r[3], const Pair3& q) {
  double v = 1.0;
  for (int c = 0; c < 3; ++c) {
    const double da = r[c] - q.A[c], db = r[c] - q.B[c];
    v *= std::pow(da, ea[c]) * std::pow(db, eb[c]) * std::exp(-q.a * da * da - q.b * db * db);
  }
  return v;
}

}  // namespace herm_eval
