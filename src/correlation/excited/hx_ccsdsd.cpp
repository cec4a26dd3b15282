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
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"

namespace {

struct CcsdsdS : HxSdWork {
  double *C, *W;
};

// Metric and preconditioner of a singles-doubles state vector, for either
// work record (Work has the sizes m, d and the Fock blocks).
template <class Work>
double sd_dot(void* ctx, const double* x, const double* y) {
  const Work& w = *static_cast<Work*>(ctx);
  return ion_dot(x, y, w.m) + 0.25 * ion_dot(x + w.m, y + w.m, w.d);
}

template <class Work>
void sd_pre(void* ctx, double* X, const double* S) {
  const Work& w = *static_cast<Work*>(ctx);
  sdk_t1_update_s(X, S, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
  sdk_t2_update_s(X + w.m, S + w.m, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
}

// Reads the arrays and allocates the ground-state amplitudes after them
// (one record, singles then doubles); returns the block.
void* load_arrays(HxSdWork& w, HxArrays& a) {
  void* block = hx_load(a);
  w.bind(a.A);
  w.T1 = mem_alloc_n<double>(w.m + w.d);
  w.T2 = w.T1 + w.m;
  return block;
}

// The first-order ground-state amplitudes and their " E2=" line.
void first_order(HxSdWork& w) {
  const int64_t m = w.m, d = w.d;
  hx_zero(w.T1, m + d);
  sdk_t1_update_s(w.T1, w.Fvo, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
  sdk_t2_update_s(w.T2, w.Rvvoo, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", ion_dot(w.Fvo, w.T1, m) + 0.25 * ion_dot(w.Rvvoo, w.T2, d),
              std::sqrt(ion_dot(w.T1, w.T1, m) + 0.25 * ion_dot(w.T2, w.T2, d)));
  std::fflush(stdout);
}

// One ground-state step: R (singles then doubles) less E0 T, the line with
// the norms of T (squared in nT) and R; true when |R| <= 1e-8, else T
// steps by R over the orbital-energy differences.
bool ground_step(HxSdWork& w, double* R, double E0, double nT, double& g_last) {
  const int64_t m = w.m, d = w.d;
  double *R1 = R, *R2 = R + m;
  hx_axpy(R1, w.T1, m, -E0);
  hx_axpy(R2, w.T2, d, -E0);
  const double G = std::sqrt(ion_dot(R1, R1, m) + 0.25 * ion_dot(R2, R2, d));
  std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E0, std::sqrt(nT), G);
  std::fflush(stdout);
  g_last = G;
  if (G <= 1e-8) return true;
  sdk_t1_update_s(w.T1, R1, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
  sdk_t2_update_s(w.T2, R2, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
  return false;
}

// After the ground state (which must have converged): the CIS start
// vectors, the DIIS ring and the energies (E0 first), in this arena order.
struct StateArrays {
  double *V, *ring, *energies;
};
StateArrays state_arrays(const HxSdWork& w, const StateDiisLoop& F, int NE, double E0, double g_last) {
  msg_require_converged_in(g_last <= 1e-8 ? 1 : 0, "CCSD ground state", 128, "residual norm", g_last, 1e-8,
                           "no energy");
  StateArrays st;
  st.V = hx_cis_starts_s(w.Foo, w.Fvv, w.Rvovo, w.No, w.Nv, NE - 1);
  st.ring = mem_alloc_n<double>(ion_diis_ring_size(F));
  st.energies = mem_alloc_n<double>(NE);
  st.energies[0] = E0;
  return st;
}

const double* so_quotient(void* ctx, const double* /*X*/) { return static_cast<CcsdsdS*>(ctx)->C; }

// S = the singles-doubles projection of H X exp(T)|0>; C = its overlap
// part (X1, X2 + T1^X1).
void so_sigma(void* ctx, double* S, const double* X) {
  CcsdsdS& w = *static_cast<CcsdsdS*>(ctx);
  const int No = w.No, Nv = w.Nv;
  const double *X1 = X, *X2 = X + w.m;
  double *S1 = S, *S2 = S + w.m, *C1 = w.C, *C2 = w.C + w.m;
  hx_zero(S, w.m + w.d);
  hx_copy(C1, X1, w.m);
  hx_copy(C2, X2, w.d);
  sdk_t2_add_t1t1_s(C2, w.T1, X1, No, Nv, 1.0);
  hx_rows_s(S1, S2, nullptr, C1, C2, nullptr, hx_arrays_of(w), No, Nv);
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
  w.set_sizes(No, Nv);
  const int64_t m = w.m, d = w.d, len = m + d;
  hx_check_states(method, NE, m);
  StateDiisLoop F{.method = method, .len = len, .m = 5, .max_iterations = 32, .threshold = 1e-6, .renormalise = true,
                  .ctx = &w, .sigma = so_sigma, .quotient = so_quotient, .dot = sd_dot<CcsdsdS>,
                  .precondition = sd_pre<CcsdsdS>};
  HxArrays a;
  hx_arrays_s(a, names, No, Nv);
  ion_check_arena(method, 8 * (a.total() + 4 * len + 2 * d + m * m + m + m * (m + 1) / 2 + NE +
                               ion_diis_ring_size(F)) + 64 * 24);
  std::puts("\n CCSDSD:");
  std::printf(" N1=%2lld, N2=%4lld\n", static_cast<long long>(m), static_cast<long long>(d));
  std::fflush(stdout);
  void* block = load_arrays(w, a);
  double* X = mem_alloc_n<double>(len);
  w.C = mem_alloc_n<double>(len);
  double* S = mem_alloc_n<double>(len + d);  // with one spare doubles array
  w.W = mem_alloc_n<double>(d);
  double *S1 = S, *S2 = S + m, *T1 = w.T1, *T2 = w.T2, *W = w.W;
  // Ground state.
  first_order(w);
  double E0 = 0.0;
  double g_last = 0.0;
  for (int it = 0; it < 128; ++it) {
    hx_copy(S1, w.Fvo, m);
    hx_copy(S2, w.Rvvoo, d);
    hx_rows_s(S1, S2, nullptr, T1, T2, nullptr, hx_arrays_of(w), No, Nv);
    hx_zero(W, d);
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
    if (ground_step(w, S, E0, nT, g_last)) break;
  }
  const StateArrays st = state_arrays(w, F, NE, E0, g_last);
  double *V = st.V, *ring = st.ring, *energies = st.energies;
  for (int k = 1; k < NE; ++k) {
    std::printf(" State %2d:\n", k);
    hx_zero(X, len);
    hx_copy(X, V + (k - 1) * m, m);
    const double E = ion_diis_state(F, X, S, ring);
    energies[k] = E;
    std::printf(" St. %2d: E=%11.8lf,E-E0=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, E - E0,
                std::sqrt(ion_dot(X, X, m)), std::sqrt(0.25 * ion_dot(X + m, X + m, d)));
    // Diagnostic singles blocks.
    hx_zero(S, len);
    hx_zero(W, d);
    sdk_t2_add_t1t1_s(W, T1, T1, No, Nv, 1.0);
    sdk_r2_quad_s(S2, w.Rvvoo, X + m, W, No, Nv, 1.0);
    sdk_r2_quad_s(S2, X + m, w.Rvvoo, W, No, Nv, 1.0);
    sdk_r1_x2t1_s(S1, X, S2, No, Nv, 1.0);
    std::puts("G1:");
    mat_print(S1, Nv, No);
    hx_zero(S1, m);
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
struct CcsdsdN8 : HxSdWork {
  int64_t t = 0, q = 0;
  double *P, *Psi;
  int state = 0;
};

// R1 += the singles and R2 += the doubles rows of H on Psi (singles
// through quadruples).
void n8_rows(const CcsdsdN8& w, double* R1, double* R2) {
  const int No = w.No, Nv = w.Nv;
  const double *P1 = w.Psi, *P2 = w.Psi + w.m, *P3 = P2 + w.d, *P4 = P3 + w.t;
  hx_rows_s(R1, R2, nullptr, P1, P2, P3, hx_arrays_of(w), No, Nv);
  tk_h24_s(R2, P4, w.Rvvoo, No, Nv);
}

const double* n8_quotient(void* ctx, const double* /*X*/) { return static_cast<CcsdsdN8*>(ctx)->Psi; }

void n8_sigma(void* ctx, double* S, const double* X) {
  CcsdsdN8& w = *static_cast<CcsdsdN8*>(ctx);
  const int No = w.No, Nv = w.Nv;
  const double *X1 = X, *X2 = X + w.m;
  double *P1 = w.Psi, *P2 = P1 + w.m, *P3 = P2 + w.d, *P4 = P3 + w.t, *S1 = S, *S2 = S + w.m;
  hx_copy(P1, X1, w.m);
  hx_copy(P2, X2, w.d);
  sdk_t2_add_t1t1_s(P2, w.T1, X1, No, Nv, 1.0);
  hx_zero(P3, w.t);
  tk_t3_t2t1_s(P3, w.T1, X2, No, Nv, 1.0);
  tk_t3_t2t1_s(P3, X1, w.T2, No, Nv, 1.0);
  hx_zero(P4, w.q);
  tk_t4_t2t2_s(P4, w.T2, P2, No, Nv, 1.0);
  hx_zero(S2, w.d);  // T1^T1 until the rows are formed
  sdk_t2_add_t1t1_s(S2, w.T1, w.T1, No, Nv, 1.0);
  hx_zero(w.P, w.d);
  sdk_t2_add_t1t1_s(w.P, w.T1, X1, No, Nv, 1.0);
  tk_t4_t2t2_s(P4, S2, w.P, No, Nv, -1.0 / 3.0);
  const double x1 = ion_dot(P1, P1, w.m), x2 = 0.25 * ion_dot(P2, P2, w.d), x3 = ion_dot(P3, P3, w.t) / 36.0,
               x4 = ion_dot(P4, P4, w.q) / 576.0;
  std::printf("n=%2d: X1=%8.6lf,X2=%8.6lf,X3=%8.6lf,X4=%8.6lf\n", w.state, std::sqrt(x1), std::sqrt(x2),
              std::sqrt(x3), std::sqrt(x4));
  std::printf("x=%10.8lf\n", std::sqrt(x1 + x2 + x3 + x4));
  hx_zero(S, w.m + w.d);
  n8_rows(w, S1, S2);
}

}  // namespace

void hx_ccsdsd_n8_s(const char* Foo_, const char* Fvo_, const char* Fvv_, const char* Roooo_, const char* Rvooo_,
                    const char* Rvvoo_, const char* Rvovo_, const char* Rvvvo_, const char* Rvvvv_, int No, int Nv,
                    int NE, int /*IE*/) {
  const char* method = "CCSDSD_N8";
  const char* names[9] = {Foo_, Fvo_, Fvv_, Roooo_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_, Rvvvv_};
  CcsdsdN8 w;
  w.set_sizes(No, Nv);
  w.t = w.d * w.m;
  w.q = w.t * w.m;
  const int64_t m = w.m, d = w.d, len = m + d;
  hx_check_states(method, NE, m);
  hx_check_section(method, w.q, 4);
  StateDiisLoop F{.method = method, .len = len, .m = 5, .max_iterations = 32, .threshold = 1e-6, .renormalise = false,
                  .print_matrix = true, .ctx = &w, .sigma = n8_sigma, .quotient = n8_quotient, .dot = sd_dot<CcsdsdN8>,
                  .precondition = sd_pre<CcsdsdN8>};
  HxArrays a;
  hx_arrays_s(a, names, No, Nv);
  ion_check_arena(method, 8 * (a.total() + 5 * m + 6 * d + w.t + w.q + 4 + m * m + m + m * (m + 1) / 2 + NE +
                               ion_diis_ring_size(F)) + 64 * 24);
  std::puts("\n CCSDSD:");
  std::printf(" N1=%2lld, N2=%4lld, N3=%6lld, N4=%8lld\n", static_cast<long long>(m), static_cast<long long>(d),
              static_cast<long long>(w.t), static_cast<long long>(w.q));
  std::fflush(stdout);
  void* block = load_arrays(w, a);
  double* X = mem_alloc_n<double>(len);
  double* R = mem_alloc_n<double>(len);
  double* S = mem_alloc_n<double>(len + 1) + 1;  // sigma; a reference slot in front, not used
  w.P = mem_alloc_n<double>(d);
  w.Psi = mem_alloc_n<double>(len + w.t + w.q);
  double *T1 = w.T1, *T2 = w.T2, *R1 = R, *R2 = R + m;
  double *P1 = w.Psi, *P2 = P1 + m, *P3 = P2 + d, *P4 = P3 + w.t;
  first_order(w);
  double E0 = 0.0;
  double g_last = 0.0;
  for (int it = 0; it < 128; ++it) {
    hx_copy(P1, T1, m);
    hx_zero(P2, d);  // tau = T1^2/2 until Psi2 = T2
    sdk_t2_add_t1t1_s(P2, T1, T1, No, Nv, 0.5);
    hx_zero(P3, w.t);
    tk_t3_t2t1_s(P3, T1, T2, No, Nv, 1.0);
    tk_t3_t2t1_s(P3, T1, P2, No, Nv, -2.0 / 3.0);
    hx_zero(P4, w.q);
    tk_t4_t2t2_s(P4, T2, T2, No, Nv, 0.5);
    tk_t4_t2t2_s(P4, P2, P2, No, Nv, -1.0 / 3.0);
    hx_copy(P2, T2, d);
    hx_copy(R1, w.Fvo, m);
    hx_copy(R2, w.Rvvoo, d);
    n8_rows(w, R1, R2);
    const double an = ion_dot(T1, T1, m) + 0.25 * ion_dot(T2, T2, d);
    const double bn = ion_dot(w.Fvo, T1, m) + 0.25 * ion_dot(w.Rvvoo, T2, d);
    const double cn = ion_dot(R1, T1, m) + 0.25 * ion_dot(R2, T2, d);
    E0 = (cn + bn) / (an + 1.0);
    if (ground_step(w, R, E0, an, g_last)) break;
  }
  const StateArrays st = state_arrays(w, F, NE, E0, g_last);
  double *V = st.V, *ring = st.ring, *energies = st.energies;
  for (int k = 1; k < NE; ++k) {
    std::printf(" State %2d:\n", k);
    w.state = k;
    hx_zero(X, len);
    hx_copy(X, V + (k - 1) * m, m);
    energies[k] = ion_diis_state(F, X, S, ring);
    std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, energies[k], std::sqrt(ion_dot(X, X, m)),
                std::sqrt(0.25 * ion_dot(X + m, X + m, d)));
    std::fflush(stdout);
  }
  ion_keep_energies(energies, NE, 0);
  mem_free(block);
}
