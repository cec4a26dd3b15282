// Excited states of the product form (c0 + s + D)(1 + T1 + T2) on the CISD
// ground state (T1, T2 fixed), spin-orbital family:
// - hx_cisdsd_s: the lowest solutions of the generalised eigenproblem
//   (E^T H E) b = e (E^T E) b over b = (c0, s, D), E the product map, by a
//   subspace iteration with Jacobi-preconditioned residuals; the subspace
//   problem is solved by canonical orthogonalisation;
// - hx_cisdsd_p_s: per state, from a CIS vector, the singles-doubles
//   projection of (H - E) X(1 + T1 + T2) with X = (X1, X2), by Jacobi steps.
// With flag 0 the quadruples part of the product (and every block reaching
// quadruples) is dropped.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// Sizes, arrays and the fixed CISD amplitudes. A parameter vector holds c0,
// singles and doubles (L values); a full vector c0, singles, doubles,
// triples and quadruples (q = 0 without quadruples).
struct ProductSpace {
  int No = 0, Nv = 0;
  bool quads = false;
  int64_t m = 0, d = 0, t = 0, q = 0, L = 0, full = 0;
  const double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  double *T1 = nullptr, *T2 = nullptr;
  // Offsets of the parts of a full vector.
  int64_t o1() const { return 1; }
  int64_t o2() const { return 1 + m; }
  int64_t o3() const { return 1 + m + d; }
  int64_t o4() const { return 1 + m + d + t; }
};

double param_dot(const ProductSpace& p, const double* x, const double* y) {
  return x[0] * y[0] + ion_dot(x + 1, y + 1, p.m) + 0.25 * ion_dot(x + 1 + p.m, y + 1 + p.m, p.d);
}

double full_dot(const ProductSpace& p, const double* x, const double* y) {
  double s = x[0] * y[0] + ion_dot(x + p.o1(), y + p.o1(), p.m) + 0.25 * ion_dot(x + p.o2(), y + p.o2(), p.d) +
             ion_dot(x + p.o3(), y + p.o3(), p.t) / 36.0;
  if (p.quads) s += ion_dot(x + p.o4(), y + p.o4(), p.q) / 576.0;
  return s;
}

// Psi = E(b): Psi0 = c0, Psi1 = s + c0 T1, Psi2 = D + c0 T2 + A(T1, s),
// Psi3 = P(T1, D) + P(s, T2), Psi4 = Q(T2, D).
void expand(const ProductSpace& p, const double* b, double* Psi) {
  const int No = p.No, Nv = p.Nv;
  const double c0 = b[0];
  const double *s = b + 1, *D = b + 1 + p.m;
  Psi[0] = c0;
  double* P1 = Psi + p.o1();
  for (int64_t k = 0; k < p.m; ++k) P1[k] = s[k] + c0 * p.T1[k];
  double* P2 = Psi + p.o2();
  for (int64_t k = 0; k < p.d; ++k) P2[k] = D[k] + c0 * p.T2[k];
  sdk_t2_add_t1t1_s(P2, p.T1, s, No, Nv, 1.0);
  double* P3 = Psi + p.o3();
  hx_zero(P3, p.t);
  tk_t3_t2t1_s(P3, p.T1, D, No, Nv, 1.0);
  tk_t3_t2t1_s(P3, s, p.T2, No, Nv, 1.0);
  if (p.quads) {
    double* P4 = Psi + p.o4();
    hx_zero(P4, p.q);
    tk_t4_t2t2_s(P4, p.T2, D, No, Nv, 1.0);
  }
}

// b = E^T(u), the adjoint of expand in the two metrics.
void adjoint(const ProductSpace& p, const double* u, double* b) {
  const int No = p.No, Nv = p.Nv;
  const double *u1 = u + p.o1(), *u2 = u + p.o2(), *u3 = u + p.o3();
  b[0] = u[0] + ion_dot(p.T1, u1, p.m) + 0.25 * ion_dot(p.T2, u2, p.d);
  double *s = b + 1, *D = b + 1 + p.m;
  hx_copy(s, u1, p.m);
  sdk_r1_x2t1_s(s, p.T1, u2, No, Nv, 1.0);
  tk_proj_t3_b_s(s, p.T2, u3, No, Nv, 1.0);
  hx_copy(D, u2, p.d);
  tk_proj_t3_a_s(D, p.T1, u3, No, Nv, 1.0);
  if (p.quads) tk_proj_t4_s(D, p.T2, u + p.o4(), No, Nv, 1.0);
}

// sigma = H Psi over the full vector (levels up to triples, or quadruples).
void hamiltonian(const ProductSpace& p, const double* Psi, double* sigma) {
  const int No = p.No, Nv = p.Nv;
  const double *P1 = Psi + p.o1(), *P2 = Psi + p.o2(), *P3 = Psi + p.o3(), *P4 = Psi + p.o4();
  double *s1 = sigma + p.o1(), *s2 = sigma + p.o2(), *s3 = sigma + p.o3(), *s4 = sigma + p.o4();
  sigma[0] = ion_dot(p.Fvo, P1, p.m) + 0.25 * ion_dot(p.Rvvoo, P2, p.d);
  for (int64_t k = 0; k < p.m; ++k) s1[k] = Psi[0] * p.Fvo[k];
  for (int64_t k = 0; k < p.d; ++k) s2[k] = Psi[0] * p.Rvvoo[k];
  hx_zero(s3, p.t);
  hx_rows_s(s1, s2, s3, P1, P2, P3, hx_arrays_of(p), No, Nv);
  if (p.quads) {
    tk_h24_s(s2, P4, p.Rvvoo, No, Nv);
    tk_h34_s(s3, P4, p.Fvo, p.Rvooo, p.Rvvvo, No, Nv);
    hx_zero(s4, p.q);
    tk_h42_s(s4, P2, p.Rvvoo, No, Nv);
    tk_h43_s(s4, P3, p.Fvo, p.Rvooo, p.Rvvvo, No, Nv);
    tk_h44_s(s4, P4, p.Foo, p.Fvv, p.Roooo, p.Rvovo, p.Rvvvv, No, Nv);
  }
}

// Header, size line, arrays, and the CISD ground state into T1, T2 (G1, G2:
// work of m and d). Returns the block and the ground-state energy.
void* cisdsd_start(ProductSpace& p, const char* method, const char* const names[9], int No, int Nv, int flag,
                   int NE, int64_t extra, double* E) {
  p.No = No;
  p.Nv = Nv;
  p.quads = flag != 0;
  p.m = static_cast<int64_t>(No) * Nv;
  p.d = p.m * p.m;
  p.t = p.d * p.m;
  p.q = p.quads ? p.t * p.m : 0;
  p.L = 1 + p.m + p.d;
  p.full = p.L + p.t + p.q;
  hx_check_states(method, NE, p.m);
  hx_check_section(method, p.t, 3);
  if (p.quads) hx_check_section(method, p.q, 4);
  HxArrays a;
  hx_arrays_s(a, names, No, Nv);
  ion_check_arena(method, 8 * (a.total() + 2 * p.m + 2 * p.d + 3 * p.L + 2 * p.full + extra) + 64 * 64);
  std::puts("\n CISDSD:");
  std::printf(" N1=%2lld, N2=%4lld, N3=%6lld, N4=%8lld\n", static_cast<long long>(p.m), static_cast<long long>(p.d),
              static_cast<long long>(p.t), static_cast<long long>(p.q));
  std::fflush(stdout);
  void* block = hx_load(a);
  p.Foo = a.A[0], p.Fvo = a.A[1], p.Fvv = a.A[2], p.Roooo = a.A[3], p.Rvooo = a.A[4], p.Rvvoo = a.A[5];
  p.Rvovo = a.A[6], p.Rvvvo = a.A[7], p.Rvvvv = a.A[8];
  p.T1 = mem_alloc_n<double>(p.m);
  p.T2 = mem_alloc_n<double>(p.d);
  double* G1 = mem_alloc_n<double>(p.m);
  double* G2 = mem_alloc_n<double>(p.d);
  hx_zero(p.T1, p.m);
  hx_zero(p.T2, p.d);
  sdk_t1_update_s(p.T1, p.Fvo, p.Foo, p.Fvv, No, Nv, 0.0);
  sdk_t2_update_s(p.T2, p.Rvvoo, p.Foo, p.Fvv, No, Nv, 0.0);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", ion_dot(p.Fvo, p.T1, p.m) + 0.25 * ion_dot(p.Rvvoo, p.T2, p.d),
              std::sqrt(ion_dot(p.T1, p.T1, p.m) + 0.25 * ion_dot(p.T2, p.T2, p.d)));
  std::fflush(stdout);
  double g_last = 0.0;
  for (int it = 0; it < 128; ++it) {
    hx_copy(G1, p.Fvo, p.m);
    hx_copy(G2, p.Rvvoo, p.d);
    sdk_h11_s(G1, p.T1, p.Foo, p.Fvv, p.Rvovo, No, Nv);
    sdk_h12_s(G1, p.T2, p.Fvo, p.Rvooo, p.Rvvvo, No, Nv);
    sdk_h21_s(G2, p.T1, p.Fvo, p.Rvooo, p.Rvvvo, No, Nv);
    sdk_h22_s(G2, p.T2, p.Foo, p.Fvv, p.Roooo, p.Rvovo, p.Rvvvv, No, Nv);
    const double an = ion_dot(p.T1, p.T1, p.m) + 0.25 * ion_dot(p.T2, p.T2, p.d);
    const double bn = ion_dot(p.Fvo, p.T1, p.m) + 0.25 * ion_dot(p.Rvvoo, p.T2, p.d);
    const double cn = ion_dot(G1, p.T1, p.m) + 0.25 * ion_dot(G2, p.T2, p.d);
    *E = (cn + bn) / (an + 1.0);
    hx_axpy(G1, p.T1, p.m, -*E);
    hx_axpy(G2, p.T2, p.d, -*E);
    const double g = ion_dot(G1, G1, p.m) + 0.25 * ion_dot(G2, G2, p.d);
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", *E, std::sqrt(an), std::sqrt(g));
    std::fflush(stdout);
    g_last = std::sqrt(g);
    if (std::sqrt(g) <= 1e-8) break;
    sdk_t1_update_s(p.T1, G1, p.Foo, p.Fvv, No, Nv, 0.0);
    sdk_t2_update_s(p.T2, G2, p.Foo, p.Fvv, No, Nv, 0.0);
  }
  msg_require_converged_in(g_last <= 1e-8 ? 1 : 0, "CISD ground state", 128, "residual norm", g_last, 1e-8,
                           "no energy");
  mem_free(G1);
  return block;
}

// Prints the norms of the parts of a full vector ("n=" and the total on the
// line of key); with_ref includes the reference coefficient.
void print_parts(const ProductSpace& p, const double* Psi, int n, bool with_ref, const char* key) {
  const double x0 = std::fabs(Psi[0]), x1 = std::sqrt(ion_dot(Psi + p.o1(), Psi + p.o1(), p.m));
  const double x2 = std::sqrt(0.25 * ion_dot(Psi + p.o2(), Psi + p.o2(), p.d));
  const double x3 = std::sqrt(ion_dot(Psi + p.o3(), Psi + p.o3(), p.t) / 36.0);
  const double x4 = p.quads ? std::sqrt(ion_dot(Psi + p.o4(), Psi + p.o4(), p.q) / 576.0) : 0.0;
  if (with_ref)
    std::printf("n=%2d: X0=%8.6lf,X1=%8.6lf,X2=%8.6lf,X3=%8.6lf,X4=%8.6lf\n", n, x0, x1, x2, x3, x4);
  else
    std::printf("n=%2d: X1=%8.6lf,X2=%8.6lf,X3=%8.6lf,X4=%8.6lf\n", n, x1, x2, x3, x4);
  const double s = (with_ref ? x0 * x0 : 0.0) + x1 * x1 + x2 * x2 + x3 * x3 + x4 * x4;
  std::printf("%s%10.8lf\n", key, std::sqrt(s));
}

// After the subspace iteration (at most 32 passes): a state whose residual
// norm g stayed at or above 1e-6 ends the run; else the closing line of
// each of the NE states (coefficients of state k at B + k L).
void close_states(const ProductSpace& p, const char* method, const double* B, const double* e, const double* g, int NE,
                  int64_t L) {
  double gmax = 0.0;
  for (int k = 0; k < NE; ++k) gmax = std::max(gmax, g[k]);
  msg_require_converged_in(gmax < 1e-6 ? 1 : 0, method, 32, "largest residual norm", gmax, 1e-6, "no states");
  const int64_t m = p.m;
  for (int k = 0; k < NE; ++k) {
    const double* x = B + k * L;
    std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf\n", k, e[k], std::fabs(x[0]),
                std::sqrt(ion_dot(x + 1, x + 1, m)), std::sqrt(0.25 * ion_dot(x + 1 + m, x + 1 + m, p.d)));
  }
  std::fflush(stdout);
}

}  // namespace

namespace {

// The product space, the work vectors and the Davidson subspace of
// hx_cisdsd_s (ns vectors at most), and the steps of one iteration.
struct CisdsdRun {
  const char* method;
  ProductSpace& p;
  int No, Nv, NE;
  int64_t ns, m1;
  int64_t L = 0, m = 0;
  double *b = nullptr, *Sb = nullptr, *Hb = nullptr, *Psi = nullptr, *sigma = nullptr;
  double *B = nullptr, *SB = nullptr, *HB = nullptr, *Z = nullptr, *Hs = nullptr, *Ss = nullptr, *W = nullptr,
         *U = nullptr, *C = nullptr, *P = nullptr, *e = nullptr, *g = nullptr;
  int64_t nb = 0, first = 0;  // vectors in the subspace; the first without products

  void take_arrays();
  void start_vectors();
  void products();
  void subspace_matrices();
  int orthogonal_directions();
  void ritz_states(int nk);
  void collapse();
  bool add_corrections(int iter);
};

// Work vectors, then the subspace block.
void CisdsdRun::take_arrays() {
  L = p.L;
  m = p.m;
  b = mem_alloc_n<double>(L);
  Sb = mem_alloc_n<double>(L);
  Hb = mem_alloc_n<double>(L);
  Psi = mem_alloc_n<double>(p.full);
  sigma = mem_alloc_n<double>(p.full);
  // Subspace block.
  B = mem_alloc_n<double>(ns * L);
  SB = mem_alloc_n<double>(ns * L);
  HB = mem_alloc_n<double>(ns * L);
  Z = mem_alloc_n<double>(ns * L);
  Hs = mem_alloc_n<double>(ns * ns);
  Ss = mem_alloc_n<double>(ns * ns);
  W = mem_alloc_n<double>(ns * ns);
  U = mem_alloc_n<double>(ns * ns);
  C = mem_alloc_n<double>(ns * ns);
  P = mem_alloc_n<double>(ns * (ns + 1) / 2);
  e = mem_alloc_n<double>(ns);
  g = mem_alloc_n<double>(ns);
}

// Start vectors: the CIS matrix bordered by a zero reference row.
void CisdsdRun::start_vectors() {
  double* A = mem_alloc_n<double>(m1 * (m1 + 1) / 2);
  double* V = mem_alloc_n<double>(m1 * m1);
  double* e1 = mem_alloc_n<double>(m1);
  double* cis = mem_alloc_n<double>(m * (m + 1) / 2);
  sdk_cis_matrix_s(cis, p.Foo, p.Fvv, p.Rvovo, No, Nv);
  hx_zero(A, m1 * (m1 + 1) / 2);
  for (int64_t i = 1; i < m1; ++i)
    for (int64_t j = 1; j <= i; ++j) A[i * (i + 1) / 2 + j] = cis[(i - 1) * i / 2 + (j - 1)];
  hx_cis_start_vectors(A, V, e1, m1, NE);
  hx_zero(B, NE * L);
  for (int k = 0; k < NE; ++k) hx_copy(B + k * L, V + k * m1, m1);
  mem_free(A);
  nb = NE;
}

// S b and H b of the vectors added since the last step, printed.
void CisdsdRun::products() {
  for (int64_t v = first; v < nb; ++v) {
    hx_copy(b, B + v * L, L);
    expand(p, b, Psi);
    print_parts(p, Psi, static_cast<int>(v), true, "xx=");
    adjoint(p, Psi, Sb);
    std::printf("TA=%10.8lf\n", std::sqrt(param_dot(p, b, Sb)));
    hamiltonian(p, Psi, sigma);
    std::printf("XY=%11.8lf\n", full_dot(p, Psi, sigma));
    adjoint(p, sigma, Hb);
    std::printf("TG=%11.8lf\n", param_dot(p, b, Hb));
    hx_copy(SB + v * L, Sb, L);
    hx_copy(HB + v * L, Hb, L);
  }
}

// The subspace overlap and Hamiltonian, printed.
void CisdsdRun::subspace_matrices() {
  const int n = static_cast<int>(nb);
  for (int64_t i = 0; i < nb; ++i)
    for (int64_t j = 0; j < nb; ++j) {
      Ss[i * nb + j] = param_dot(p, B + j * L, SB + i * L);
      Hs[i * nb + j] = param_dot(p, B + j * L, HB + i * L);
    }
  std::puts("S:");
  mat_print(Ss, n, n);
  std::puts("H:");
  mat_print(Hs, n, n);
  std::fflush(stdout);
}

// Canonical orthogonalisation: overlap directions with eigenvalues at or
// below 1e-10 of the largest are dropped; returns the number kept.
int CisdsdRun::orthogonal_directions() {
  const int n = static_cast<int>(nb);
  for (int64_t i = 0; i < nb; ++i)
    for (int64_t j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = 0.5 * (Ss[i * nb + j] + Ss[j * nb + i]);
  eig_jacobi(P, W, g, n, 0);
  std::puts(" s:");
  mat_print(g, 1, n);
  double smax = 0.0;
  for (int k = 0; k < n; ++k) smax = g[k] > smax ? g[k] : smax;
  int nk = 0;
  for (int k = 0; k < n; ++k) {
    if (!(g[k] > 1e-10 * smax)) continue;
    const double f = 1.0 / std::sqrt(g[k]);
    for (int64_t i = 0; i < nb; ++i) W[nk * nb + i] = f * W[k * nb + i];
    ++nk;
  }
  std::printf(" dropped=%d\n", n - nk);
  if (nk < NE) {
    std::printf("\n %s: the product vectors span %d independent directions; %d states requested\n", method, nk,
                NE);
    std::fflush(stdout);
    msg_abort();
  }
  return nk;
}

// The states of the subspace over the nk kept directions, printed.
void CisdsdRun::ritz_states(int nk) {
  const int n = static_cast<int>(nb);
  // Transformed Hamiltonian X^T (H + H^T)/2 X over the kept directions.
  for (int k = 0; k < nk; ++k)
    for (int l = 0; l <= k; ++l) {
      double s = 0.0;
      for (int64_t i = 0; i < nb; ++i)
        for (int64_t j = 0; j < nb; ++j)
          s += W[k * nb + i] * 0.5 * (Hs[i * nb + j] + Hs[j * nb + i]) * W[l * nb + j];
      P[k * (k + 1) / 2 + l] = s;
    }
  eig_jacobi(P, U, e, nk, 0);
  for (int j = 0; j < nk; ++j)
    for (int64_t i = 0; i < nb; ++i) {
      double s = 0.0;
      for (int k = 0; k < nk; ++k) s += W[k * nb + i] * U[j * nk + k];
      C[j * nb + i] = s;
    }
  std::puts(" E:");
  mat_print(e, 1, nk);
  std::puts(" V:");
  mat_print(C, n, nk);
}

// Ritz vectors of the NE lowest states take slots 0 .. NE-1 of B, SB, HB.
void CisdsdRun::collapse() {
  for (double* X : {B, SB, HB}) {
    for (int k = 0; k < NE; ++k) {
      double* z = Z + k * L;
      hx_zero(z, L);
      for (int64_t i = 0; i < nb; ++i) hx_axpy(z, X + i * L, L, C[k * nb + i]);
    }
    hx_copy(X, Z, NE * L);
  }
}

// Residual norms of the NE states and their preconditioned corrections
// appended; false when none was added.
bool CisdsdRun::add_corrections(int iter) {
  bool added = false;
  for (int k = 0; k < NE; ++k) {
    double* r = Z;
    hx_copy(r, HB + k * L, L);
    hx_axpy(r, SB + k * L, L, -e[k]);
    g[k] = std::sqrt(param_dot(p, r, r));
    if (g[k] < 1e-6 || iter == 31) continue;
    double* x = B + nb * L;
    hx_zero(x, L);
    sdk_t1_update_s(x + 1, r + 1, p.Foo, p.Fvv, No, Nv, 0.0);
    sdk_t2_update_s(x + 1 + m, r + 1 + m, p.Foo, p.Fvv, No, Nv, 0.0);
    const double xx = param_dot(p, x, x);
    if (!(xx > 0.0)) continue;
    for (int64_t i = 0; i < L; ++i) x[i] /= std::sqrt(xx);
    ++nb;
    added = true;
  }
  std::puts(" E:");
  mat_print(e, 1, NE);
  std::puts(" g:");
  mat_print(g, 1, NE);
  std::fflush(stdout);
  return added;
}

}  // namespace

void hx_cisdsd_s(const char* Foo_, const char* Fvo_, const char* Fvv_, const char* Roooo_, const char* Rvooo_,
                 const char* Rvvoo_, const char* Rvovo_, const char* Rvvvo_, const char* Rvvvv_, int No, int Nv,
                 int flag, int NE, int /*IE*/) {
  const char* method = "CISDSD";
  const char* names[9] = {Foo_, Fvo_, Fvv_, Roooo_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_, Rvvvv_};
  ProductSpace p;
  const int64_t ns = 32 * static_cast<int64_t>(NE > 0 ? NE : 1);
  const int64_t m1 = static_cast<int64_t>(No) * Nv + 1;
  const int64_t Lp = m1 + static_cast<int64_t>(No) * Nv * No * Nv;
  const int64_t sub = 4 * ns * Lp + 5 * ns * ns + ns * (ns + 1) / 2 + 2 * ns;
  const int64_t start = m1 * (m1 + 1) / 2 + m1 * m1 + m1 + (m1 - 1) * (m1 - 1) + m1 * m1;
  double E0 = 0.0;
  void* block = cisdsd_start(p, method, names, No, Nv, flag, NE, sub + start, &E0);
  CisdsdRun r{method, p, No, Nv, NE, ns, m1};
  r.take_arrays();
  r.start_vectors();
  for (int iter = 0; iter < 32; ++iter) {
    r.products();
    r.subspace_matrices();
    const int nk = r.orthogonal_directions();
    r.ritz_states(nk);
    r.collapse();
    r.first = r.nb;
    if (!r.add_corrections(iter)) break;
  }
  close_states(p, method, r.B, r.e, r.g, NE, r.L);
  ion_keep_energies(r.e, NE, 0);
  mem_free(block);
}

void hx_cisdsd_p_s(const char* Foo_, const char* Fvo_, const char* Fvv_, const char* Roooo_, const char* Rvooo_,
                   const char* Rvvoo_, const char* Rvovo_, const char* Rvvvo_, const char* Rvvvv_, int No, int Nv,
                   int flag, int NE, int /*IE*/) {
  const char* method = "CISDSD_P";
  const char* names[9] = {Foo_, Fvo_, Fvv_, Roooo_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_, Rvvvv_};
  ProductSpace p;
  const int64_t mm = static_cast<int64_t>(No) * Nv;
  double E0 = 0.0;
  void* block = cisdsd_start(p, method, names, No, Nv, flag, NE, mm * mm + mm + mm * (mm + 1) / 2 + NE, &E0);
  const int64_t L = p.L, m = p.m, d = p.d;
  double* X = mem_alloc_n<double>(L);
  double* sigma1 = mem_alloc_n<double>(m);
  double* sigma2 = mem_alloc_n<double>(d);
  double* Psi = mem_alloc_n<double>(p.full);
  double* V = mem_alloc_n<double>(m * m);
  double* w = mem_alloc_n<double>(m);
  double* A = mem_alloc_n<double>(m * (m + 1) / 2);
  double* Es = mem_alloc_n<double>(NE);
  Es[0] = E0;
  sdk_cis_matrix_s(A, p.Foo, p.Fvv, p.Rvovo, No, Nv);
  hx_cis_start_vectors(A, V, w, m, NE - 1);
  const double *Psi1 = Psi + p.o1(), *Psi2 = Psi + p.o2(), *Psi3 = Psi + p.o3(), *Psi4 = Psi + p.o4();
  for (int k = 1; k < NE; ++k) {
    std::printf(" State %2d:\n", k);
    hx_zero(X, L);
    hx_copy(X + 1, V + (k - 1) * m, m);
    double E = 0.0;
    double g_last = 0.0;
    for (int it = 0; it < 32; ++it) {
      expand(p, X, Psi);
      print_parts(p, Psi, k, false, "x=");
      hx_zero(sigma1, m);
      hx_zero(sigma2, d);
      hx_rows_s(sigma1, sigma2, nullptr, Psi1, Psi2, Psi3, hx_arrays_of(p), No, Nv);
      if (p.quads) tk_h24_s(sigma2, Psi4, p.Rvvoo, No, Nv);
      E = (ion_dot(Psi1, sigma1, m) + 0.25 * ion_dot(Psi2, sigma2, d)) /
          (ion_dot(Psi1, Psi1, m) + 0.25 * ion_dot(Psi2, Psi2, d));
      hx_axpy(sigma1, Psi1, m, -E);
      hx_axpy(sigma2, Psi2, d, -E);
      const double G = std::sqrt(ion_dot(sigma1, sigma1, m) + 0.25 * ion_dot(sigma2, sigma2, d));
      std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, E, G);
      std::fflush(stdout);
      g_last = G;
      if (G <= 1e-6) break;
      sdk_t1_update_s(X + 1, sigma1, p.Foo, p.Fvv, No, Nv, 0.0);
      sdk_t2_update_s(X + 1 + m, sigma2, p.Foo, p.Fvv, No, Nv, 0.0);
    }
    msg_require_converged_in(g_last <= 1e-6 ? 1 : 0, method, 32, "residual norm", g_last, 1e-6,
                             "no energy of the state");
    Es[k] = E;
    std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, std::sqrt(ion_dot(X + 1, X + 1, m)),
                std::sqrt(0.25 * ion_dot(X + 1 + m, X + 1 + m, d)));
    std::fflush(stdout);
  }
  ion_keep_energies(Es, NE, 0);
  mem_free(block);
}
