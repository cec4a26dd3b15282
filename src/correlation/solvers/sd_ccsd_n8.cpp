// One step of the spin-orbital CCSD equations with the triples and
// quadruples coefficients of e^T|0> formed as explicit arrays
// (C3 = C1 C2 - C1^3/3, C4 = C2^2/2 - C1^4/12) and projected with the CI
// blocks H13, H23 and H24; one left-hand step; and the check of the density
// kernels of the nonlinear terms against derivatives of the residual
// kernels by unit integrals.
#include <cmath>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/linalg/print.hpp"

using namespace sd_detail;

namespace {

// The blocks H (Foo ... Rvvvv), the density blocks D (Doo ... Pvvvv), the
// amplitudes c, the left-hand coefficients z and the work arrays of one
// call, carved from one buffer in this order, and the steps of the call.
struct CcsdN8 {
  int No, Nv;
  int64_t o, v, o1, len;
  int64_t n[9];
  int64_t n3, n4;  // triples and quadruples counts
  double* H[9];
  double* D[9];
  double *c1, *c2, *z1, *z2, *G1, *G2, *Q, *W, *G2s, *T3, *T4;
  double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  double *Doo, *Dvo, *Dvv, *Poooo, *Pvooo, *Pvvoo, *Pvovo, *Pvvvo, *Pvvvv;
  double e1 = 0.0, e2 = 0.0;  // first-order energies of the singles and doubles
  double nrm = 0.0;           // the norm of c before the amplitude step
  double E = 0.0;             // the energy of the amplitude step

  CcsdN8(int no, int nv)
      : No(no),
        Nv(nv),
        o(no),
        v(nv),
        o1(o * v),
        len(o1 * o1),
        n{o * o, o1, v * v, o * o * o * o, o * o * o * v, len, len, o * v * v * v, v * v * v * v},
        n3(tk_t3_count(No, Nv)),
        n4(tk_t4_count(No, Nv)) {}

  int64_t total() const {
    int64_t t = 3 * o1 + 7 * len + n3 + n4;
    for (int k = 0; k < 9; ++k) t += 2 * n[k];
    return t;
  }
  void take_arrays(Carver& c, const char* const* names);
  void first_order();
  void amplitude_step();
  void left_hand_step();
  void densities();
  void numeric_p(double* X, int64_t nx, double* P);
  void check_numeric(const char* label, double* X, int64_t nx, double* P, int rows, int cols);
  void check_dvo();
  void check_pvooo();
  void check_pvvvo();
  void check_pvvoo();
};

// The blocks read from the store names, the rest of the arrays taken.
void CcsdN8::take_arrays(Carver& c, const char* const* names) {
  for (int k = 0; k < 9; ++k) {
    H[k] = c.take(n[k]);
    read(names[k], H[k], n[k]);
  }
  for (int k = 0; k < 9; ++k) D[k] = c.take(n[k]);
  c1 = c.take(o1);
  c2 = c.take(len);
  z1 = c.take(o1);
  z2 = c.take(len);
  G1 = c.take(o1);
  G2 = c.take(len);
  Q = c.take(len);
  W = c.take(len);
  G2s = c.take(len);
  T3 = c.take(n3);
  T4 = c.take(n4);
  double** const h[9] = {&Foo, &Fvo, &Fvv, &Roooo, &Rvooo, &Rvvoo, &Rvovo, &Rvvvo, &Rvvvv};
  double** const d[9] = {&Doo, &Dvo, &Dvv, &Poooo, &Pvooo, &Pvvoo, &Pvovo, &Pvvvo, &Pvvvv};
  for (int k = 0; k < 9; ++k) {
    *h[k] = H[k];
    *d[k] = D[k];
  }
}

// The first-order amplitudes and their energies.
void CcsdN8::first_order() {
  zero(c1, o1);
  zero(c2, len);
  sdk_t1_update_s(c1, Fvo, Foo, Fvv, No, Nv, 0.0);
  sdk_t2_update_s(c2, Rvvoo, Foo, Fvv, No, Nv, 0.0);
  e1 = dot(Fvo, c1, o1);
  e2 = 0.25 * dot(Rvvoo, c2, len);
  std::printf(" E1=%12.8lf, T1=%12.8lf\n", e1, std::sqrt(dot(c1, c1, o1)));
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", e2, std::sqrt(0.25 * dot(c2, c2, len)));
  std::printf(" E =%12.8lf, T =%12.8lf\n", e1 + e2, std::sqrt(dot(c1, c1, o1) + 0.25 * dot(c2, c2, len)));
  std::fflush(stdout);
}

// One amplitude step, with the triples and quadruples of e^T|0> as explicit arrays.
void CcsdN8::amplitude_step() {
  zero(Q, len);
  sdk_t2_add_t1t1_s(Q, c1, c1, No, Nv, 0.5);  // Y, the coefficients of C1^2/2
  zero(T3, n3);
  tk_t3_t2t1_s(T3, c1, c2, No, Nv, 1.0);
  tk_t3_t2t1_s(T3, c1, Q, No, Nv, -2.0 / 3.0);
  zero(T4, n4);
  tk_t4_t2t2_s(T4, c2, c2, No, Nv, 0.5);
  tk_t4_t2t2_s(T4, Q, Q, No, Nv, -1.0 / 3.0);
  copy(Q, c2, len);
  copy(G1, Fvo, o1);
  copy(G2, Rvvoo, len);
  sdk_h11_s(G1, c1, Foo, Fvv, Rvovo, No, Nv);
  sdk_h12_s(G1, Q, Fvo, Rvooo, Rvvvo, No, Nv);
  sdk_h21_s(G2, c1, Fvo, Rvooo, Rvvvo, No, Nv);
  sdk_h22_s(G2, Q, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
  tk_h13_s(G1, T3, Rvvoo, No, Nv);
  tk_h23_s(G2, T3, Fvo, Rvooo, Rvvvo, No, Nv);
  tk_h24_s(G2, T4, Rvvoo, No, Nv);
  nrm = dot(c1, c1, o1) + 0.25 * dot(c2, c2, len);
  E = (e1 + e2 + dot(G1, c1, o1) + 0.25 * dot(G2, c2, len)) / (1.0 + nrm);
  const double g = so_residual_line(G1, G2, c1, c2, E, o1, len);
  finished("CCSD_N8", 0, 1, E, g, 0.0);  // a non-finite step ends the run
  if (g > 1e-6) {
    sdk_t1_update_s(c1, G1, Foo, Fvv, No, Nv, 0.0);
    sdk_t2_update_s(c2, G2, Foo, Fvv, No, Nv, 0.0);
  }
  std::printf(" E(one step)=%12.8lf\n", E);
  std::fflush(stdout);
}

// One left-hand step from z = c / (1 + n).
void CcsdN8::left_hand_step() {
  copy(z1, c1, o1);
  copy(z2, c2, len);
  scale(z1, o1, 1.0 / (1.0 + nrm));
  scale(z2, len, 1.0 / (1.0 + nrm));
  const double s = dot(z1, c1, o1) + 0.25 * dot(z2, c2, len);
  copy(G1, Fvo, o1);
  copy(G2, Rvvoo, len);
  scale(G1, o1, 1.0 - s);
  scale(G2, len, 1.0 - s);
  sdk_h11_s(G1, z1, Foo, Fvv, Rvovo, No, Nv);
  sdk_h12_s(G1, z2, Fvo, Rvooo, Rvvvo, No, Nv);
  sdk_h21_s(G2, z1, Fvo, Rvooo, Rvvvo, No, Nv);
  sdk_h22_s(G2, z2, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
  copy(Q, c2, len);
  sdk_t2_add_t1t1_s(Q, c1, c1, No, Nv, -1.0 / 3.0);
  ccsd_left_terms<false>(G1, G2, W, c1, c2, Q, z1, z2, Rvvoo, Fvo, Rvooo, Rvvvo, No, Nv);
  axpy(G1, z1, o1, -E);
  axpy(G2, z2, len, -E);
  const double gz = std::sqrt(dot(G1, G1, o1) + 0.25 * dot(G2, G2, len));
  std::printf(" G =%12.8lf\n", gz);
  std::fflush(stdout);
  finished("CCSD_N8 left-hand", 0, 1, E, gz, 0.0);
  if (gz > 1e-6) {
    sdk_t1_update_s(z1, G1, Foo, Fvv, No, Nv, 0.0);
    sdk_t2_update_s(z2, G2, Foo, Fvv, No, Nv, 0.0);
  }
}

// The densities; the blocks Fvo, Rvooo, Rvvoo and Rvvvo cleared for the checks by unit
// integrals.
void CcsdN8::densities() {
  for (int k = 0; k < 9; ++k) zero(D[k], n[k]);
  sdk_dens_t1_s(z1, c1, Doo, Dvv, Pvovo, No, Nv);
  sdk_dens_t2_s(z2, c2, Doo, Dvv, Poooo, Pvovo, Pvvvv, No, Nv);
  std::puts("Doo:");
  mat_print(Doo, No, No);
  std::puts("Dvv:");
  mat_print(Dvv, Nv, Nv);
  sdk_dens_p_s(z2, c1, c2, Dvo, Pvooo, Pvvvo, No, Nv, 1.0);
  sdk_dens_vo_s(z1, c1, c2, Pvvoo, No, Nv, 1.0);
  zero(Fvo, o1);
  zero(Rvooo, n[4]);
  zero(Rvvoo, len);
  zero(Rvvvo, n[7]);
}

// d/dX_e of (1/4) z2 . r2_nl(c1, c2; X) for every element e of X into P.
void CcsdN8::numeric_p(double* X, int64_t nx, double* P) {
  for (int64_t e = 0; e < nx; ++e) {
    X[e] = 1.0;
    zero(G2s, len);
    sdk_r2_nl_s(G2s, c1, c2, Fvo, Rvooo, Rvvvo, No, Nv, 1.0);
    P[e] = 0.25 * dot(G2s, z2, len);
    X[e] = 0.0;
  }
}

// P printed under label before and after its numerical form from the unit
// elements of X.
void CcsdN8::check_numeric(const char* label, double* X, int64_t nx, double* P, int rows, int cols) {
  std::puts(label);
  mat_print(P, rows, cols);
  numeric_p(X, nx, P);
  std::puts(label);
  mat_print(P, rows, cols);
}

// P = (P - P~) / 2 with P~ the pair (p, q) swapped, of the element
// ((r n + p) n + q) inner + k (r < outer, p, q < n, k < inner).
void antisymmetrise_pair(double* P, int64_t outer, int64_t n, int64_t inner) {
  for (int64_t r = 0; r < outer; ++r)
    for (int64_t p = 0; p < n; ++p)
      for (int64_t q = 0; q <= p; ++q)
        for (int64_t k = 0; k < inner; ++k) {
          double& ppq = P[((r * n + p) * n + q) * inner + k];
          double& pqp = P[((r * n + q) * n + p) * inner + k];
          const double x = 0.5 * (ppq - pqp);
          ppq = x;
          pqp = -x;
        }
}

void CcsdN8::check_dvo() { check_numeric("Dvo:", Fvo, o1, Dvo, Nv, No); }

// Pvooo checked, then antisymmetrised in the occupied pair.
void CcsdN8::check_pvooo() {
  check_numeric("Pvooo:", Rvooo, n[4], Pvooo, No * Nv, No * No);
  antisymmetrise_pair(Pvooo, 1, No, o1);
  std::puts("Pvooo:");
  mat_print(Pvooo, No * Nv, No * No);
}

// Pvvvo likewise, antisymmetrised in the virtual pair.
void CcsdN8::check_pvvvo() {
  check_numeric("Pvvvo:", Rvvvo, n[7], Pvvvo, Nv * Nv, No * Nv);
  antisymmetrise_pair(Pvvvo, o1, Nv, 1);
  std::puts("Pvvvo:");
  mat_print(Pvvvo, Nv * Nv, No * Nv);
}

// Pvvoo from unit Rvvoo elements in the singles residual, antisymmetrised in both
// pairs.
void CcsdN8::check_pvvoo() {
  std::puts("Pvvoo:");
  mat_print(Pvvoo, Nv * Nv, No * No);
  for (int64_t e = 0; e < len; ++e) {
    Rvvoo[e] = 1.0;
    zero(G1, o1);
    sdk_r1_nl_s(G1, c1, c2, Rvvoo, No, Nv, 1.0);
    Pvvoo[e] = dot(G1, z1, o1);
    Rvvoo[e] = 0.0;
  }
  std::puts("Pvvoo:");
  mat_print(Pvvoo, Nv * Nv, No * No);
  auto at = [&](int i, int j, int a, int b) {
    return ((static_cast<int64_t>(i) * No + j) * Nv + a) * Nv + b;
  };
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b <= a; ++b) {
          const double x =
              0.25 * (Pvvoo[at(i, j, a, b)] - Pvvoo[at(i, j, b, a)] - Pvvoo[at(j, i, a, b)] + Pvvoo[at(j, i, b, a)]);
          Pvvoo[at(i, j, a, b)] = x;
          Pvvoo[at(j, i, b, a)] = x;
          Pvvoo[at(i, j, b, a)] = -x;
          Pvvoo[at(j, i, a, b)] = -x;
        }
  std::puts("Pvvoo:");
  mat_print(Pvvoo, Nv * Nv, No * No);
  std::fflush(stdout);
}

}  // namespace

void sd_ccsd_n8_s(const char* const* names, double* energy, int No, int Nv) {
  std::puts("\n CCSD:");
  std::fflush(stdout);
  CcsdN8 s(No, Nv);
  tk_array_bytes(s.n4, "CCSD_N8 quadruples");
  Carver c(s.total());
  s.take_arrays(c, names);
  s.first_order();
  s.amplitude_step();
  *energy = s.E;
  s.left_hand_step();
  s.densities();
  s.check_dvo();
  s.check_pvooo();
  s.check_pvvvo();
  s.check_pvvoo();
}
