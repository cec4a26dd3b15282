// CCSDSD, unrestricted family: the CCSD ground state on alpha and beta spin
// blocks, then per state the singles-doubles projection of
// (H - E) X exp(T)|0> with a per-state DIIS iteration (as the spin-orbital
// form; no reference row, so not the equation-of-motion method).
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/converge.hpp"
#include "runtime/mem.hpp"

namespace {

// These positions index A, the caller's names and the size table asz alike, so all three have to
// keep one order; kArrays comes out as 27, the length of names.
enum {
  Fooa, Foob, Fvoa, Fvob, Fvva, Fvvb, Rooooaa, Roooobb, Rooooab, Rvoooaa, Rvooobb, Rvoooab, Rvoooba, Rvvooaa,
  Rvvoobb, Rvvooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba, Rvvvoaa, Rvvvobb, Rvvvoab, Rvvvoba, Rvvvvaa, Rvvvvbb,
  Rvvvvab, kArrays
};

// A vector is the blocks 1a, 1b, 2aa, 2bb, 2ab one after the other.
struct UVec {
  // off[k] is where block k starts and off[k + 1] where it ends; off[2] is therefore the number of
  // singles and off[5] the whole length.
  int64_t off[6] = {};
  int64_t len() const { return off[5]; }
};

// T and C are full vectors, while W and V hold doubles alone and start at the aa block. Helpers
// differ in which of the two frames they expect, so check the pointer before passing one.
struct CcsdsdU {
  int a = 0, b = 0, va = 0, vb = 0;
  UVec v;
  const double* A[kArrays] = {};
  double *T, *C, *W, *V;  // W, V: doubles blocks (aa, bb, ab)
};

// A same-spin double is stored four times, with i, j and a, b each in both orders, so aa and bb
// weigh 0.25; an ab double is stored once and weighs 1.
double u_dot(void* ctx, const double* x, const double* y) {
  const CcsdsdU& w = *static_cast<CcsdsdU*>(ctx);
  const double f[5] = {1.0, 1.0, 0.25, 0.25, 1.0};
  double s = 0.0;
  for (int k = 0; k < 5; ++k) s += f[k] * ion_dot(x + w.v.off[k], y + w.v.off[k], w.v.off[k + 1] - w.v.off[k]);
  return s;
}

// Steps all five blocks of X in place by S over the orbital-energy differences; the ground state
// uses it on T, the DIIS driver on X.
void u_pre(void* ctx, double* X, const double* S) {
  const CcsdsdU& w = *static_cast<CcsdsdU*>(ctx);
  const int64_t* o = w.v.off;
  sdk_t1_update_u(X + o[0], X + o[1], S + o[0], S + o[1], w.A[Fooa], w.A[Foob], w.A[Fvva], w.A[Fvvb], w.a, w.b,
                  w.va, w.vb, 0.0);
  sdk_t2_update_u(X + o[2], X + o[3], X + o[4], S + o[2], S + o[3], S + o[4], w.A[Fooa], w.A[Foob], w.A[Fvva],
                  w.A[Fvvb], w.a, w.b, w.va, w.vb, 0.0);
}

// C is filled by u_sigma, so the quotient belongs to the X of the latest sigma call.
const double* u_quotient(void* ctx, const double* /*X*/) { return static_cast<CcsdsdU*>(ctx)->C; }

// The linear blocks H11, H12, H21, H22 on the vector x into S.
void u_linear(const CcsdsdU& w, double* S, const double* x) {
  // The kernels add into S. u_sigma starts from a cleared S, the ground state from one that
  // already holds the source integrals, so clearing must stay with the callers.
  const double* const* A = w.A;
  const int64_t* o = w.v.off;
  const int a = w.a, b = w.b, va = w.va, vb = w.vb;
  sdk_h11_u(S + o[0], S + o[1], x + o[0], x + o[1], A[Fooa], A[Foob], A[Fvva], A[Fvvb], A[Rvovoaa], A[Rvovobb],
            A[Rvvooab], a, b, va, vb);
  sdk_h12_u(S + o[0], S + o[1], x + o[2], x + o[3], x + o[4], A[Fvoa], A[Fvob], A[Rvoooaa], A[Rvooobb], A[Rvoooab],
            A[Rvoooba], A[Rvvvoaa], A[Rvvvobb], A[Rvvvoab], A[Rvvvoba], a, b, va, vb);
  sdk_h21_u(S + o[2], S + o[3], S + o[4], x + o[0], x + o[1], A[Fvoa], A[Fvob], A[Rvoooaa], A[Rvooobb], A[Rvoooab],
            A[Rvoooba], A[Rvvvoaa], A[Rvvvobb], A[Rvvvoab], A[Rvvvoba], a, b, va, vb);
  sdk_h22_u(S + o[2], S + o[3], S + o[4], x + o[2], x + o[3], x + o[4], A[Fooa], A[Foob], A[Fvva], A[Fvvb],
            A[Rooooaa], A[Roooobb], A[Rooooab], A[Rvovoaa], A[Rvovobb], A[Rvovoab], A[Rvovoba], A[Rvvooab],
            A[Rvvvvaa], A[Rvvvvbb], A[Rvvvvab], a, b, va, vb);
}

// S1 += f r1_nl(P1, Q2); S2 += f r2_nl(P1, Q2) (P singles, Q doubles).
void u_nl(const CcsdsdU& w, double* S, const double* P, const double* Q, double f) {
  // P and Q are both full vectors; the singles of one and the doubles of the other are picked by
  // offset, so T may stand for both.
  const double* const* A = w.A;
  const int64_t* o = w.v.off;
  const int a = w.a, b = w.b, va = w.va, vb = w.vb;
  sdk_r1_nl_u(S + o[0], S + o[1], P + o[0], P + o[1], Q + o[2], Q + o[3], Q + o[4], A[Rvvooaa], A[Rvvoobb],
              A[Rvvooab], a, b, va, vb, f);
  sdk_r2_nl_u(S + o[2], S + o[3], S + o[4], P + o[0], P + o[1], Q + o[2], Q + o[3], Q + o[4], A[Fvoa], A[Fvob],
              A[Rvoooaa], A[Rvooobb], A[Rvoooab], A[Rvoooba], A[Rvvvoaa], A[Rvvvobb], A[Rvvvoab], A[Rvvvoba], a, b,
              va, vb, f);
}

// Doubles blocks at P2 (aa, bb, ab contiguous) in the full-vector frame.
void u_quad(const CcsdsdU& w, double* S, const double* P2, const double* Q2, double f) {
  const double* const* A = w.A;
  const int64_t* o = w.v.off;
  // P2 and Q2 point at the aa block, unlike S, which is a full vector; the block lengths locate bb
  // and ab behind it.
  const int64_t naa = o[3] - o[2], nbb = o[4] - o[3];
  sdk_r2_quad_u(S + o[2], S + o[3], S + o[4], P2, P2 + naa, P2 + naa + nbb, Q2, Q2 + naa, Q2 + naa + nbb,
                A[Rvvooaa], A[Rvvoobb], A[Rvvooab], w.a, w.b, w.va, w.vb, f);
}

// X^Y of two singles vectors into the doubles blocks D (aa, bb, ab).
void u_t1t1(const CcsdsdU& w, double* D, const double* X, const double* Y, double f) {
  // Here D is the doubles-only pointer and X, Y are full vectors. The product is added, so a fresh
  // result needs D cleared first.
  const int64_t* o = w.v.off;
  const int64_t naa = o[3] - o[2], nbb = o[4] - o[3];
  sdk_t2_add_t1t1_u(D, D + naa, D + naa + nbb, X + o[0], X + o[1], Y + o[0], Y + o[1], w.a, w.b, w.va, w.vb, f);
}

// Linear in X: the linear blocks act on C, the singles-doubles part of X exp(T), and the nonlinear
// terms put X in each amplitude place in turn. T2 is the whole doubles coefficient, while X2
// leaves out T1^X1.
void u_sigma(void* ctx, double* S, const double* X) {
  CcsdsdU& w = *static_cast<CcsdsdU*>(ctx);
  const int64_t* o = w.v.off;
  const int64_t n2 = o[5] - o[2];
  for (int64_t k = 0; k < o[5]; ++k) S[k] = 0.0;
  for (int64_t k = 0; k < o[5]; ++k) w.C[k] = X[k];
  // Completes the doubles of C to X2 + T1^X1; it must precede u_linear and the quadratic terms,
  // which read them.
  u_t1t1(w, w.C + o[2], w.T, X, 1.0);
  u_linear(w, S, w.C);
  u_nl(w, S, w.T, X, 1.0);
  u_nl(w, S, X, w.T, 1.0);
  u_quad(w, S, w.T + o[2], w.C + o[2], 1.0);
  u_quad(w, S, w.C + o[2], w.T + o[2], 1.0);
  for (int64_t k = 0; k < n2; ++k) w.W[k] = w.V[k] = 0.0;
  u_t1t1(w, w.W, w.T, w.T, 1.0);
  u_t1t1(w, w.V, w.T, X, 1.0);
  // T2 times C2 gives T1^3 X1 the weight 1/2, where the exponential has 1/6; 1/6 - 1/2 = -1/3.
  // Both argument orders are needed, as for T2 and C2 above.
  u_quad(w, S, w.W, w.V, -1.0 / 3.0);
  u_quad(w, S, w.V, w.W, -1.0 / 3.0);
}

}  // namespace

// Converges the ground state first, since every sigma uses its amplitudes, then treats the states
// one by one from CIS starts. NE counts the ground state, so NE - 1 excited states are computed.
void hx_ccsdsd_u(const char* const names[27], double* E_out, int Noa, int Nob, int Nva, int Nvb, int NE, int IE) {
  const char* method = "CCSDSD";
  CcsdsdU w;
  w.a = Noa, w.b = Nob, w.va = Nva, w.vb = Nvb;
  // Widened before multiplying, because the squares and fourth powers formed from these sizes soon
  // pass the range of int.
  const int64_t na = static_cast<int64_t>(Noa) * Nva, nb = static_cast<int64_t>(Nob) * Nvb;
  const int64_t sizes[5] = {na, nb, na * na, nb * nb, na * nb};
  // For Noa = 2, Nva = 3, Nob = 1, Nvb = 4 the sizes are 6, 4, 36, 16, 24 and the offsets 0, 6,
  // 10, 46, 62, 86.
  for (int k = 0; k < 5; ++k) w.v.off[k + 1] = w.v.off[k] + sizes[k];
  const int64_t len = w.v.len(), m = na + nb, n2 = len - m;
  hx_check_states(method, NE, m);
  StateDiisLoop F{.method = method, .len = len, .m = 5, .max_iterations = 32, .threshold = 1e-6, .renormalise = true,
                  .ctx = &w, .sigma = u_sigma, .quotient = u_quotient, .dot = u_dot, .precondition = u_pre};
  const int64_t oa = Noa, ob = Nob, a_ = Nva, b_ = Nvb;
  // Element counts in the order of the enum; a wrong entry would misplace the reads and the arena
  // total.
  const int64_t asz[kArrays] = {
      oa * oa, ob * ob, oa * a_, ob * b_, a_ * a_, b_ * b_,
      oa * oa * oa * oa, ob * ob * ob * ob, ob * oa * ob * oa,
      oa * oa * oa * a_, ob * ob * ob * b_, ob * oa * ob * a_, oa * ob * oa * b_,
      oa * oa * a_ * a_, ob * ob * b_ * b_, ob * oa * b_ * a_,
      oa * a_ * oa * a_, ob * b_ * ob * b_, ob * a_ * ob * a_, oa * b_ * oa * b_,
      oa * a_ * a_ * a_, ob * b_ * b_ * b_, ob * a_ * b_ * a_, oa * b_ * a_ * b_,
      a_ * a_ * a_ * a_, b_ * b_ * b_ * b_, b_ * a_ * b_ * a_};
  int64_t total = 0;
  for (int64_t s : asz) total += s;
  // Counts the arrays, the full vectors T, X, C, S, the doubles scratch, the CIS work, the
  // energies and the ring; further allocations must be added.
  ion_check_arena(method, 8 * (total + 4 * len + 3 * n2 + m * m + m + m * (m + 1) / 2 + NE + ion_diis_ring_size(F)) +
                              64 * 48);
  std::puts("\n CCSDSD:");
  std::fflush(stdout);
  double* first = ion_read_all(w.A, names, asz, kArrays);
  w.T = mem_alloc_n<double>(len);
  double* X = mem_alloc_n<double>(len);
  w.C = mem_alloc_n<double>(len);
  double* S = mem_alloc_n<double>(len);
  w.W = mem_alloc_n<double>(n2);
  w.V = mem_alloc_n<double>(n2);
  const int64_t* o = w.v.off;
  double* T = w.T;
  const double* const* A = w.A;
  // The array that couples the reference to each vector block, in block order: the source term of
  // the residual and the partner of T in elin.
  const int src[5] = {Fvoa, Fvob, Rvvooaa, Rvvoobb, Rvvooab};
  // Ground state.
  for (int64_t k = 0; k < len; ++k) T[k] = 0.0;
  // T is zero before this, so stepping it by the source integrals gives the first-order
  // amplitudes.
  sdk_t1_update_u(T + o[0], T + o[1], A[Fvoa], A[Fvob], A[Fooa], A[Foob], A[Fvva], A[Fvvb], Noa, Nob, Nva, Nvb, 0.0);
  sdk_t2_update_u(T + o[2], T + o[3], T + o[4], A[Rvvooaa], A[Rvvoobb], A[Rvvooab], A[Fooa], A[Foob], A[Fvva],
                  A[Fvvb], Noa, Nob, Nva, Nvb, 0.0);
  // Same weights as u_dot, which cannot be used because the integral blocks lie in separate
  // arrays.
  auto elin = [&](const double* x) {
    const double f[5] = {1.0, 1.0, 0.25, 0.25, 1.0};
    double s = 0.0;
    for (int k = 0; k < 5; ++k) s += f[k] * ion_dot(A[src[k]], x + o[k], o[k + 1] - o[k]);
    return s;
  };
  std::printf(" E2=%12.8lf, T2=%10.8lf\n", elin(T), std::sqrt(u_dot(&w, T, T)));
  std::fflush(stdout);
  double E0 = 0.0;
  double g_last = 0.0;
  for (int it = 0; it < 128; ++it) {
    for (int k = 0; k < 5; ++k)
      for (int64_t p = 0; p < o[k + 1] - o[k]; ++p) S[o[k] + p] = A[src[k]][p];
    u_linear(w, S, T);
    for (int64_t k = 0; k < n2; ++k) w.W[k] = 0.0;
    u_t1t1(w, w.W, T, T, 1.0);
    // W in the doubles frame of a full vector for the nonlinear kernels.
    double* Wv = w.C;
    for (int64_t k = 0; k < m; ++k) Wv[k] = 0.0;
    for (int64_t k = 0; k < n2; ++k) Wv[m + k] = w.W[k];
    u_nl(w, S, T, T, 1.0);
    // T1 T2 with whole doubles carries T1^3/2 instead of T1^3/6, and 1/6 - 1/2 = -1/3.
    u_nl(w, S, T, Wv, -1.0 / 3.0);
    u_quad(w, S, T + o[2], T + o[2], 1.0);
    // The exponential has T1^4/24, but half the square of T1^2/2 is T1^4/8, an excess of 1/12.
    // u_quad of equal arguments stands for half their product, so the factor is -1/6.
    u_quad(w, S, w.W, w.W, -1.0 / 6.0);
    const double nT = u_dot(&w, T, T);
    // elin(T) is the reference row and the 1 below its norm. S still includes the source integrals
    // here, so the shift by E0 has to follow.
    E0 = (elin(T) + u_dot(&w, T, S)) / (1.0 + nT);
    for (int64_t k = 0; k < len; ++k) S[k] -= E0 * T[k];
    const double G = std::sqrt(u_dot(&w, S, S));
    std::printf(" E =%12.8lf, T =%10.8lf, G =%10.8lf\n", E0, std::sqrt(nT), G);
    std::fflush(stdout);
    g_last = G;
    // Stops before the update, so T stays the vector whose residual passed.
    if (G <= 1e-8) break;
    u_pre(&w, T, S);
  }
  msg_require_converged_in(g_last <= 1e-8 ? 1 : 0, "CCSD ground state", 128, "residual norm", g_last, 1e-8,
                           "no energy");
  // CIS start vectors (alpha excitations, then beta).
  double* V = mem_alloc_n<double>(m * m);
  double* e = mem_alloc_n<double>(m);
  double* Ac = mem_alloc_n<double>(m * (m + 1) / 2);
  // Alpha and beta excitations share one packed symmetric matrix; m = 10 gives 55 elements.
  sdk_cis_matrix_u(Ac, A[Fooa], A[Foob], A[Fvva], A[Fvvb], A[Rvovoaa], A[Rvovobb], A[Rvvooab], Noa, Nob, Nva, Nvb);
  hx_cis_start_vectors(Ac, V, e, m, NE - 1);
  double* ring = mem_alloc_n<double>(ion_diis_ring_size(F));
  double* energies = mem_alloc_n<double>(NE);
  energies[0] = E0;
  for (int k = 1; k < NE; ++k) {
    std::printf(" State %2d:\n", k);
    for (int64_t p = 0; p < len; ++p) X[p] = 0.0;
    // Row k-1 of V gives the singles of both spins; the doubles start at zero.
    for (int64_t p = 0; p < m; ++p) X[p] = V[(k - 1) * m + p];
    const double E = ion_diis_state(F, X, S, ring);
    energies[k] = E;
    // E_out is written when IE lies in 1 to NE - 1 and otherwise keeps the caller's value.
    if (k == IE) *E_out = E;
    const double t1 = ion_dot(X, X, m);
    const double t2 = 0.25 * ion_dot(X + o[2], X + o[2], sizes[2]) + 0.25 * ion_dot(X + o[3], X + o[3], sizes[3]) +
                      ion_dot(X + o[4], X + o[4], sizes[4]);
    std::printf(" St. %2d: E=%11.8lf,E-E0=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, E - E0, std::sqrt(t1),
                std::sqrt(t2));
    std::fflush(stdout);
  }
  // The energies live in the arena that the next line releases, so this call comes first.
  ion_keep_energies(energies, NE, 0);
  mem_free(first);
}
