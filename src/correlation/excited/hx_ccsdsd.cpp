// Excited states of singles-doubles type on the coupled-cluster singles-
// doubles ground state (spin-orbital family): the ground-state amplitudes
// T, then for each CIS start vector the state X = (X1, X2) whose sigma is
// the singles-doubles projection of H X exp(T)|0> (the kernels of the
// ground-state residual with X in one amplitude argument), with the
// energy quotient over C, the singles-doubles part of X exp(T)|0>, and a
// per-state DIIS iteration. The equations carry no reference row, so this
// is not the equation-of-motion method: totally symmetric singlets differ
// from its values slightly.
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

namespace {

void zero(double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k) x[k] = 0.0;
}
void copy(double* y, const double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k) y[k] = x[k];
}
void axpy(double* y, const double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) y[k] += a * x[k];
}

struct CcsdsdS {
  int No = 0, Nv = 0;
  int64_t m = 0, d = 0;
  const double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  double *T1, *T2, *C, *W;
};

double so_dot(void* ctx, const double* x, const double* y) {
  const CcsdsdS& w = *static_cast<CcsdsdS*>(ctx);
  return ion_dot(x, y, w.m) + 0.25 * ion_dot(x + w.m, y + w.m, w.d);
}

void so_pre(void* ctx, double* X, const double* S) {
  const CcsdsdS& w = *static_cast<CcsdsdS*>(ctx);
  sdk_t1_update_s(X, S, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
  sdk_t2_update_s(X + w.m, S + w.m, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
}

const double* so_quotient(void* ctx, const double* /*X*/) { return static_cast<CcsdsdS*>(ctx)->C; }

// S = the singles-doubles projection of H X exp(T)|0>; C = its overlap
// part (X1, X2 + T1^X1).
void so_sigma(void* ctx, double* S, const double* X) {
  CcsdsdS& w = *static_cast<CcsdsdS*>(ctx);
  const int No = w.No, Nv = w.Nv;
  const double *X1 = X, *X2 = X + w.m;
  double *S1 = S, *S2 = S + w.m, *C1 = w.C, *C2 = w.C + w.m;
  zero(S, w.m + w.d);
  copy(C1, X1, w.m);
  copy(C2, X2, w.d);
  sdk_t2_add_t1t1_s(C2, w.T1, X1, No, Nv, 1.0);
  sdk_h11_s(S1, C1, w.Foo, w.Fvv, w.Rvovo, No, Nv);
  sdk_h12_s(S1, C2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
  sdk_h21_s(S2, C1, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
  sdk_h22_s(S2, C2, w.Foo, w.Fvv, w.Roooo, w.Rvovo, w.Rvvvv, No, Nv);
  sdk_r1_nl_s(S1, w.T1, X2, w.Rvvoo, No, Nv, 1.0);
  sdk_r1_nl_s(S1, X1, w.T2, w.Rvvoo, No, Nv, 1.0);
  sdk_r2_nl_s(S2, w.T1, X2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 1.0);
  sdk_r2_nl_s(S2, X1, w.T2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 1.0);
  sdk_r2_quad_s(S2, w.T2, C2, w.Rvvoo, No, Nv, 1.0);
  sdk_r2_quad_s(S2, C2, w.T2, w.Rvvoo, No, Nv, 1.0);
  sdk_r2_t1high_s(S2, w.T1, X1, w.Rvvoo, No, Nv, -1.0 / 3.0);
}

}  // namespace

void hx_ccsdsd_s(const char* Foo_, const char* Fvo_, const char* Fvv_, const char* Roooo_, const char* Rvooo_,
                 const char* Rvvoo_, const char* Rvovo_, const char* Rvvvo_, const char* Rvvvv_, int No, int Nv,
                 int NE) {
  const char* method = "CCSDSD";
  const char* names[9] = {Foo_, Fvo_, Fvv_, Roooo_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_, Rvvvv_};
  CcsdsdS w;
  w.No = No;
  w.Nv = Nv;
  w.m = static_cast<int64_t>(No) * Nv;
  w.d = w.m * w.m;
  const int64_t m = w.m, d = w.d, len = m + d;
  hx_check_states(method, NE, m);
  StateDiisLoop F;
  F.method = method;
  F.len = len;
  F.m = 5;
  F.max_iterations = 32;
  F.threshold = 1e-6;
  F.renormalise = true;
  HxArrays a;
  hx_arrays_s(a, names, No, Nv);
  ion_check_arena(method, 8 * (a.total() + 4 * len + 2 * d + m * m + m + m * (m + 1) / 2 + NE +
                               ion_diis_ring_size(F)) + 64 * 24);
  std::puts("\n CCSDSD:");
  std::printf(" N1=%2lld, N2=%4lld\n", static_cast<long long>(m), static_cast<long long>(d));
  std::fflush(stdout);
  void* block = hx_load(a);
  w.Foo = a.A[0], w.Fvo = a.A[1], w.Fvv = a.A[2], w.Roooo = a.A[3], w.Rvooo = a.A[4], w.Rvvoo = a.A[5];
  w.Rvovo = a.A[6], w.Rvvvo = a.A[7], w.Rvvvv = a.A[8];
  w.T1 = mem_alloc_n<double>(len);
  w.T2 = w.T1 + m;
  double* X = mem_alloc_n<double>(len);
  w.C = mem_alloc_n<double>(len);
  double* S = mem_alloc_n<double>(len + d);  // with one spare doubles array
  w.W = mem_alloc_n<double>(d);
  double *S1 = S, *S2 = S + m, *T1 = w.T1, *T2 = w.T2, *W = w.W;
  // Ground state.
  zero(T1, len);
  sdk_t1_update_s(T1, w.Fvo, w.Foo, w.Fvv, No, Nv, 0.0);
  sdk_t2_update_s(T2, w.Rvvoo, w.Foo, w.Fvv, No, Nv, 0.0);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", ion_dot(w.Fvo, T1, m) + 0.25 * ion_dot(w.Rvvoo, T2, d),
              std::sqrt(ion_dot(T1, T1, m) + 0.25 * ion_dot(T2, T2, d)));
  std::fflush(stdout);
  double E0 = 0.0;
  double g_last = 0.0;
  for (int it = 0; it < 128; ++it) {
    copy(S1, w.Fvo, m);
    copy(S2, w.Rvvoo, d);
    sdk_h11_s(S1, T1, w.Foo, w.Fvv, w.Rvovo, No, Nv);
    sdk_h12_s(S1, T2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
    sdk_h21_s(S2, T1, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
    sdk_h22_s(S2, T2, w.Foo, w.Fvv, w.Roooo, w.Rvovo, w.Rvvvv, No, Nv);
    zero(W, d);
    sdk_t2_add_t1t1_s(W, T1, T1, No, Nv, 1.0);
    sdk_r1_nl_s(S1, T1, T2, w.Rvvoo, No, Nv, 1.0);
    sdk_r1_nl_s(S1, T1, W, w.Rvvoo, No, Nv, -1.0 / 3.0);
    sdk_r2_nl_s(S2, T1, T2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 1.0);
    sdk_r2_nl_s(S2, T1, W, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, -1.0 / 3.0);
    sdk_r2_quad_s(S2, T2, T2, w.Rvvoo, No, Nv, 1.0);
    sdk_r2_quad_s(S2, W, W, w.Rvvoo, No, Nv, -1.0 / 6.0);
    const double nT = ion_dot(T1, T1, m) + 0.25 * ion_dot(T2, T2, d);
    const double Elin = ion_dot(w.Fvo, T1, m) + 0.25 * ion_dot(w.Rvvoo, T2, d);
    E0 = (Elin + ion_dot(T1, S1, m) + 0.25 * ion_dot(T2, S2, d)) / (1.0 + nT);
    axpy(S1, T1, m, -E0);
    axpy(S2, T2, d, -E0);
    const double G = std::sqrt(ion_dot(S1, S1, m) + 0.25 * ion_dot(S2, S2, d));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E0, std::sqrt(nT), G);
    std::fflush(stdout);
    g_last = G;
    if (G <= 1e-8) break;
    sdk_t1_update_s(T1, S1, w.Foo, w.Fvv, No, Nv, 0.0);
    sdk_t2_update_s(T2, S2, w.Foo, w.Fvv, No, Nv, 0.0);
  }
  msg_require_converged_in(g_last <= 1e-8 ? 1 : 0, "CCSD ground state", 128, "residual norm", g_last, 1e-8,
                           "no energy");
  // CIS start vectors.
  double* V = mem_alloc_n<double>(m * m);
  double* e = mem_alloc_n<double>(m);
  double* A = mem_alloc_n<double>(m * (m + 1) / 2);
  sdk_cis_matrix_s(A, w.Foo, w.Fvv, w.Rvovo, No, Nv);
  eig_jacobi(A, V, e, static_cast<int>(m), 0);
  std::puts(" E1:");
  mat_print(e, 1, NE - 1);
  std::puts(" T1:");
  mat_print(V, static_cast<int>(m), NE - 1);
  std::fflush(stdout);
  double* ring = mem_alloc_n<double>(ion_diis_ring_size(F));
  double* energies = mem_alloc_n<double>(NE);
  energies[0] = E0;
  F.ctx = &w;
  F.sigma = so_sigma;
  F.quotient = so_quotient;
  F.dot = so_dot;
  F.precondition = so_pre;
  for (int k = 1; k < NE; ++k) {
    std::printf(" State %2d:\n", k);
    zero(X, len);
    copy(X, V + (k - 1) * m, m);
    const double E = ion_diis_state(F, X, S, ring);
    energies[k] = E;
    std::printf(" St. %2d: E=%11.8lf,E-E0=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, E - E0,
                std::sqrt(ion_dot(X, X, m)), std::sqrt(0.25 * ion_dot(X + m, X + m, d)));
    // Diagnostic singles blocks.
    zero(S, len);
    zero(W, d);
    sdk_t2_add_t1t1_s(W, T1, T1, No, Nv, 1.0);
    sdk_r2_quad_s(S2, w.Rvvoo, X + m, W, No, Nv, 1.0);
    sdk_r2_quad_s(S2, X + m, w.Rvvoo, W, No, Nv, 1.0);
    sdk_r1_x2t1_s(S1, X, S2, No, Nv, 1.0);
    std::puts("G1:");
    mat_print(S1, Nv, No);
    zero(S1, m);
    sdk_r1_t1t1x2_s(S1, T1, X, X + m, w.Rvvoo, No, Nv, 1.0);
    sdk_r1_t1t1x2_s(S1, T1, X, w.Rvvoo, X + m, No, Nv, 1.0);
    std::puts("G1:");
    mat_print(S1, Nv, No);
    std::fflush(stdout);
  }
  ion_keep_energies(energies, NE, 0);
  mem_free(block);
}

namespace {

// Explicit-product form: the coefficient vector of X exp(T1 + T2 - T1^2/2)
// through quadruples (T2 the full doubles coefficient of the ground state).
struct CcsdsdN8 {
  int No = 0, Nv = 0;
  int64_t m = 0, d = 0, t = 0, q = 0;
  const double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  double *T1, *T2, *P, *Psi;
  int state = 0;
};

// R1 += the singles and R2 += the doubles rows of H on Psi (singles
// through quadruples).
void n8_rows(const CcsdsdN8& w, double* R1, double* R2) {
  const int No = w.No, Nv = w.Nv;
  const double *P1 = w.Psi, *P2 = w.Psi + w.m, *P3 = P2 + w.d, *P4 = P3 + w.t;
  sdk_h11_s(R1, P1, w.Foo, w.Fvv, w.Rvovo, No, Nv);
  sdk_h12_s(R1, P2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
  sdk_h21_s(R2, P1, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
  tk_h13_s(R1, P3, w.Rvvoo, No, Nv);
  sdk_h22_s(R2, P2, w.Foo, w.Fvv, w.Roooo, w.Rvovo, w.Rvvvv, No, Nv);
  tk_h23_s(R2, P3, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
  tk_h24_s(R2, P4, w.Rvvoo, No, Nv);
}

double n8_dot(void* ctx, const double* x, const double* y) {
  const CcsdsdN8& w = *static_cast<CcsdsdN8*>(ctx);
  return ion_dot(x, y, w.m) + 0.25 * ion_dot(x + w.m, y + w.m, w.d);
}

void n8_pre(void* ctx, double* X, const double* S) {
  const CcsdsdN8& w = *static_cast<CcsdsdN8*>(ctx);
  sdk_t1_update_s(X, S, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
  sdk_t2_update_s(X + w.m, S + w.m, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
}

const double* n8_quotient(void* ctx, const double* /*X*/) { return static_cast<CcsdsdN8*>(ctx)->Psi; }

void n8_sigma(void* ctx, double* S, const double* X) {
  CcsdsdN8& w = *static_cast<CcsdsdN8*>(ctx);
  const int No = w.No, Nv = w.Nv;
  const double *X1 = X, *X2 = X + w.m;
  double *P1 = w.Psi, *P2 = P1 + w.m, *P3 = P2 + w.d, *P4 = P3 + w.t, *S1 = S, *S2 = S + w.m;
  copy(P1, X1, w.m);
  copy(P2, X2, w.d);
  sdk_t2_add_t1t1_s(P2, w.T1, X1, No, Nv, 1.0);
  zero(P3, w.t);
  tk_t3_t2t1_s(P3, w.T1, X2, No, Nv, 1.0);
  tk_t3_t2t1_s(P3, X1, w.T2, No, Nv, 1.0);
  zero(P4, w.q);
  tk_t4_t2t2_s(P4, w.T2, P2, No, Nv, 1.0);
  zero(S2, w.d);  // T1^T1 until the rows are formed
  sdk_t2_add_t1t1_s(S2, w.T1, w.T1, No, Nv, 1.0);
  zero(w.P, w.d);
  sdk_t2_add_t1t1_s(w.P, w.T1, X1, No, Nv, 1.0);
  tk_t4_t2t2_s(P4, S2, w.P, No, Nv, -1.0 / 3.0);
  const double x1 = ion_dot(P1, P1, w.m), x2 = 0.25 * ion_dot(P2, P2, w.d), x3 = ion_dot(P3, P3, w.t) / 36.0,
               x4 = ion_dot(P4, P4, w.q) / 576.0;
  std::printf("n=%2d: X1=%8.6lf,X2=%8.6lf,X3=%8.6lf,X4=%8.6lf\n", w.state, std::sqrt(x1), std::sqrt(x2),
              std::sqrt(x3), std::sqrt(x4));
  std::printf("x=%10.8lf\n", std::sqrt(x1 + x2 + x3 + x4));
  zero(S, w.m + w.d);
  n8_rows(w, S1, S2);
}

}  // namespace

void hx_ccsdsd_n8_s(const char* Foo_, const char* Fvo_, const char* Fvv_, const char* Roooo_, const char* Rvooo_,
                    const char* Rvvoo_, const char* Rvovo_, const char* Rvvvo_, const char* Rvvvv_, int No, int Nv,
                    int NE, int /*IE*/) {
  const char* method = "CCSDSD_N8";
  const char* names[9] = {Foo_, Fvo_, Fvv_, Roooo_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_, Rvvvv_};
  CcsdsdN8 w;
  w.No = No;
  w.Nv = Nv;
  w.m = static_cast<int64_t>(No) * Nv;
  w.d = w.m * w.m;
  w.t = w.d * w.m;
  w.q = w.t * w.m;
  const int64_t m = w.m, d = w.d, len = m + d;
  hx_check_states(method, NE, m);
  hx_check_section(method, w.q, 4);
  StateDiisLoop F;
  F.method = method;
  F.len = len;
  F.m = 5;
  F.max_iterations = 32;
  F.threshold = 1e-6;
  F.renormalise = false;
  F.print_matrix = true;
  HxArrays a;
  hx_arrays_s(a, names, No, Nv);
  ion_check_arena(method, 8 * (a.total() + 5 * m + 6 * d + w.t + w.q + 4 + m * m + m + m * (m + 1) / 2 + NE +
                               ion_diis_ring_size(F)) + 64 * 24);
  std::puts("\n CCSDSD:");
  std::printf(" N1=%2lld, N2=%4lld, N3=%6lld, N4=%8lld\n", static_cast<long long>(m), static_cast<long long>(d),
              static_cast<long long>(w.t), static_cast<long long>(w.q));
  std::fflush(stdout);
  void* block = hx_load(a);
  w.Foo = a.A[0], w.Fvo = a.A[1], w.Fvv = a.A[2], w.Roooo = a.A[3], w.Rvooo = a.A[4], w.Rvvoo = a.A[5];
  w.Rvovo = a.A[6], w.Rvvvo = a.A[7], w.Rvvvv = a.A[8];
  w.T1 = mem_alloc_n<double>(len);
  w.T2 = w.T1 + m;
  double* X = mem_alloc_n<double>(len);
  double* R = mem_alloc_n<double>(len);
  double* S = mem_alloc_n<double>(len + 1) + 1;  // sigma; a reference slot in front, not used
  w.P = mem_alloc_n<double>(d);
  w.Psi = mem_alloc_n<double>(len + w.t + w.q);
  double *T1 = w.T1, *T2 = w.T2, *R1 = R, *R2 = R + m;
  double *P1 = w.Psi, *P2 = P1 + m, *P3 = P2 + d, *P4 = P3 + w.t;
  zero(T1, len);
  sdk_t1_update_s(T1, w.Fvo, w.Foo, w.Fvv, No, Nv, 0.0);
  sdk_t2_update_s(T2, w.Rvvoo, w.Foo, w.Fvv, No, Nv, 0.0);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", ion_dot(w.Fvo, T1, m) + 0.25 * ion_dot(w.Rvvoo, T2, d),
              std::sqrt(ion_dot(T1, T1, m) + 0.25 * ion_dot(T2, T2, d)));
  std::fflush(stdout);
  double E0 = 0.0;
  double g_last = 0.0;
  for (int it = 0; it < 128; ++it) {
    copy(P1, T1, m);
    zero(P2, d);  // tau = T1^2/2 until Psi2 = T2
    sdk_t2_add_t1t1_s(P2, T1, T1, No, Nv, 0.5);
    zero(P3, w.t);
    tk_t3_t2t1_s(P3, T1, T2, No, Nv, 1.0);
    tk_t3_t2t1_s(P3, T1, P2, No, Nv, -2.0 / 3.0);
    zero(P4, w.q);
    tk_t4_t2t2_s(P4, T2, T2, No, Nv, 0.5);
    tk_t4_t2t2_s(P4, P2, P2, No, Nv, -1.0 / 3.0);
    copy(P2, T2, d);
    copy(R1, w.Fvo, m);
    copy(R2, w.Rvvoo, d);
    n8_rows(w, R1, R2);
    const double an = ion_dot(T1, T1, m) + 0.25 * ion_dot(T2, T2, d);
    const double bn = ion_dot(w.Fvo, T1, m) + 0.25 * ion_dot(w.Rvvoo, T2, d);
    const double cn = ion_dot(R1, T1, m) + 0.25 * ion_dot(R2, T2, d);
    E0 = (cn + bn) / (an + 1.0);
    axpy(R1, T1, m, -E0);
    axpy(R2, T2, d, -E0);
    const double g = ion_dot(R1, R1, m) + 0.25 * ion_dot(R2, R2, d);
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E0, std::sqrt(an), std::sqrt(g));
    std::fflush(stdout);
    g_last = std::sqrt(g);
    if (std::sqrt(g) <= 1e-8) break;
    sdk_t1_update_s(T1, R1, w.Foo, w.Fvv, No, Nv, 0.0);
    sdk_t2_update_s(T2, R2, w.Foo, w.Fvv, No, Nv, 0.0);
  }
  msg_require_converged_in(g_last <= 1e-8 ? 1 : 0, "CCSD ground state", 128, "residual norm", g_last, 1e-8,
                           "no energy");
  double* V = mem_alloc_n<double>(m * m);
  double* e = mem_alloc_n<double>(m);
  double* A = mem_alloc_n<double>(m * (m + 1) / 2);
  sdk_cis_matrix_s(A, w.Foo, w.Fvv, w.Rvovo, No, Nv);
  eig_jacobi(A, V, e, static_cast<int>(m), 0);
  std::puts(" E1:");
  mat_print(e, 1, NE - 1);
  std::puts(" T1:");
  mat_print(V, static_cast<int>(m), NE - 1);
  std::fflush(stdout);
  double* ring = mem_alloc_n<double>(ion_diis_ring_size(F));
  double* energies = mem_alloc_n<double>(NE);
  energies[0] = E0;
  F.ctx = &w;
  F.sigma = n8_sigma;
  F.quotient = n8_quotient;
  F.dot = n8_dot;
  F.precondition = n8_pre;
  for (int k = 1; k < NE; ++k) {
    std::printf(" State %2d:\n", k);
    w.state = k;
    zero(X, len);
    copy(X, V + (k - 1) * m, m);
    energies[k] = ion_diis_state(F, X, S, ring);
    std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, energies[k], std::sqrt(ion_dot(X, X, m)),
                std::sqrt(0.25 * ion_dot(X + m, X + m, d)));
    std::fflush(stdout);
  }
  ion_keep_energies(energies, NE, 0);
  mem_free(block);
}
