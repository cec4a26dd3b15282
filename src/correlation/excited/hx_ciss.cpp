// Product corrections to CIS states (spin-orbital family): for a fixed CIS
// vector X the trial vector
//   CISS:  Psi = X + A(X, S1),
//   CISSD: Psi = X + A(X, S1) + P(X, S2),
// A the doubles product of two singles arrays and P the triples product of
// singles and doubles; the amplitudes S1 (and S2) follow the gradient of
// the energy quotient <Psi|H|Psi> / <Psi|Psi> by Jacobi steps until it
// vanishes. Nothing is written back: the results are the printed lines.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"

namespace {

// If the gradient is still above kStop after this many steps, the loops simply end and the last
// energy is kept.
constexpr int kMaxIter = 32;
constexpr double kStop = 1e-6;

// Header, arrays, CIS eigenpairs (w ascending, vector k at V + k m) and
// the " E(CIS):" lines. Returns the block (null when n <= 0: nothing read).
void* ciss_start(const char* method, const char* const names[9], int No, int Nv, int n, int64_t work, HxArrays& a,
                 double** w, double** V) {
  // The header is printed even when no states are requested; in that case w and V stay unset and
  // the null return tells the caller to stop.
  std::printf("\n %s:\n", method);
  std::fflush(stdout);
  if (n <= 0) return nullptr;
  const int64_t m = static_cast<int64_t>(No) * Nv;
  hx_arrays_s(a, names, No, Nv);
  // work is the caller's count of doubles for w, V and its own arrays. In hx_ciss_s, 5m covers w,
  // S1, g1, p1 and Es, and 4d covers V, D, sigma2 and Y2. An array added there must be added to
  // the count too.
  ion_check_arena(method, 8 * (a.total() + work + m * (m + 1) / 2) + 64 * 24);
  // Allocated before everything else; the callers end with a single mem_free of this block.
  void* block = hx_load(a);
  *w = mem_alloc_n<double>(m);
  *V = mem_alloc_n<double>(m * m);
  double* A = mem_alloc_n<double>(m * (m + 1) / 2);
  sdk_cis_matrix_s(A, a.A[0], a.A[2], a.A[6], No, Nv);
  eig_jacobi(A, *V, *w, static_cast<int>(m), 0);
  mem_free(A);
  std::puts(" E(CIS):");
  // Needs n <= m, as w holds m values; both callers clamp n first.
  mat_print(*w, n, 1);
  std::fflush(stdout);
  return block;
}

}  // namespace

// Treats the n lowest CIS states one after another, each with its own S1. X stays fixed, so its
// coupling to the doubles, Y2, is computed once per state and only S1 is optimised.
void hx_ciss_s(const char* Foo_, const char* Fvo_, const char* Fvv_, const char* Roooo_, const char* Rvooo_,
               const char* Rvvoo_, const char* Rvovo_, const char* Rvvvo_, const char* Rvvvv_, int No, int Nv, int n) {
  const char* names[9] = {Foo_, Fvo_, Fvv_, Roooo_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_, Rvvvv_};
  const int64_t m = static_cast<int64_t>(No) * Nv, d = m * m;
  HxArrays a;
  double *w = nullptr, *V = nullptr;
  if (n > m) n = static_cast<int>(m);  // no more states than CIS vectors
  void* block = ciss_start("CISS", names, No, Nv, n, 5 * m + 4 * d, a, &w, &V);
  if (block == nullptr) return;
  const double *Foo = a.A[0], *Fvo = a.A[1], *Fvv = a.A[2], *Roooo = a.A[3], *Rvooo = a.A[4], *Rvovo = a.A[6],
               *Rvvvo = a.A[7], *Rvvvv = a.A[8];
  double* S1 = mem_alloc_n<double>(m);
  double* g1 = mem_alloc_n<double>(m);
  double* p1 = mem_alloc_n<double>(m);
  double* D = mem_alloc_n<double>(d);
  double* sigma2 = mem_alloc_n<double>(d);
  double* Y2 = mem_alloc_n<double>(d);
  double* Es = mem_alloc_n<double>(n);
  for (int k = 0; k < n; ++k) {
    std::printf(" State %2d:\n", k + 1);
    const double* X = V + k * m;
    // The kernels add to their target, hence the zeroing before each call here and in the loop.
    hx_zero(Y2, d);
    sdk_h21_s(Y2, X, Fvo, Rvooo, Rvvvo, No, Nv);
    hx_zero(D, d);
    sdk_t2_update_s(D, Y2, Foo, Fvv, No, Nv, 0.0);
    // Second-order estimate from the first-order doubles. It is only printed: D is rebuilt from S1
    // in the loop.
    const double e2 = 0.25 * ion_dot(Y2, D, d);
    std::printf(" E2=%12.8lf, E=%12.8lf\n", e2, w[k] + e2);
    hx_zero(g1, m);
    // This is the gradient at S1 = 0, where D vanishes and the sigma vector is just Y2. One Jacobi
    // step from zero then gives the starting S1.
    sdk_r1_x2t1_s(g1, X, Y2, No, Nv, 1.0);
    hx_zero(S1, m);
    sdk_t1_update_s(S1, g1, Foo, Fvv, No, Nv, 0.0);
    for (int r = 0; r < kMaxIter; ++r) {
      hx_zero(D, d);
      sdk_t2_add_t1t1_s(D, X, S1, No, Nv, 1.0);
      hx_zero(p1, m);
      sdk_r1_x2t1_s(p1, X, D, No, Nv, 1.0);
      std::printf(" TT=%11.8lf\n", ion_dot(p1, S1, m));
      // Starting from a copy of Y2 makes sigma2 = Y2 + H22 D, the whole doubles part of H Psi, and
      // keeps Y2 for the next step.
      hx_copy(sigma2, Y2, d);
      sdk_h22_s(sigma2, D, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
      hx_zero(g1, m);
      sdk_r1_x2t1_s(g1, X, sigma2, No, Nv, 1.0);
      std::printf(" GT=%11.8lf\n", ion_dot(g1, S1, m));
      const double an = 0.25 * ion_dot(D, D, d), yt = 0.25 * ion_dot(Y2, D, d), gt = 0.25 * ion_dot(sigma2, D, d);
      // gt already contains yt once, so yt + gt is twice the X-D coupling plus <D|H|D>. X has unit
      // norm, hence w[k] and the 1. With yt=-0.02, gt=-0.01, w=0.30 and an=0.02, E = 0.27/1.02 =
      // 0.2647.
      const double E = (yt + w[k] + gt) / (an + 1.0);
      // g1 becomes the projection of (H - E) Psi, the gradient of the quotient up to a positive
      // factor, so it vanishes at a stationary point.
      hx_axpy(g1, p1, m, -E);
      const double G = std::sqrt(ion_dot(g1, g1, m));
      std::printf(" YT=%11.8lf, GT=%11.8lf, T=%10.8lf, E=%11.8lf, G=%10.8lf\n", yt, gt, std::sqrt(an), E, G);
      std::fflush(stdout);
      // Stored before the test, so Es[k] is set whether the loop converges or runs out.
      Es[k] = E;
      if (G < kStop) break;
      sdk_t1_update_s(S1, g1, Foo, Fvv, No, Nv, 0.0);
    }
  }
  std::fflush(stdout);
  ion_keep_energies(Es, n, 0);
  mem_free(block);
}

// As hx_ciss_s, but for the single state sel, counted from 0, and with triples T = P(X, S2). S1
// and S2 are optimised together, because the doubles and triples couple through H.
void hx_cissd_s(const char* Foo_, const char* Fvo_, const char* Fvv_, const char* Roooo_, const char* Rvooo_,
                const char* Rvvoo_, const char* Rvovo_, const char* Rvvvo_, const char* Rvvvv_, int No, int Nv, int n,
                int sel) {
  const char* names[9] = {Foo_, Fvo_, Fvv_, Roooo_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_, Rvvvv_};
  const int64_t m = static_cast<int64_t>(No) * Nv, d = m * m, t = d * m;
  // Checked before anything is loaded.
  hx_check_section("CISSD", t, 3);
  HxArrays a;
  double *w = nullptr, *V = nullptr;
  if (n > m) n = static_cast<int>(m);
  void* block = ciss_start("CISSD", names, No, Nv, n, 5 * m + 7 * d + 3 * t, a, &w, &V);
  if (block == nullptr) return;
  // An index outside the range ends the call after the CIS energies are printed; no energy is
  // kept.
  if (sel < 0 || sel >= n) {
    mem_free(block);
    return;
  }
  const double *Foo = a.A[0], *Fvo = a.A[1], *Fvv = a.A[2], *Roooo = a.A[3], *Rvooo = a.A[4], *Rvvoo = a.A[5],
               *Rvovo = a.A[6], *Rvvvo = a.A[7], *Rvvvv = a.A[8];
  double* S1 = mem_alloc_n<double>(m);
  double* g1 = mem_alloc_n<double>(m);
  double* p1 = mem_alloc_n<double>(m);
  double* S2 = mem_alloc_n<double>(d);
  double* g2 = mem_alloc_n<double>(d);
  double* p2 = mem_alloc_n<double>(d);
  double* D = mem_alloc_n<double>(d);
  double* sigma2 = mem_alloc_n<double>(d);
  double* Y2 = mem_alloc_n<double>(d);
  double* T = mem_alloc_n<double>(t);
  double* sigma3 = mem_alloc_n<double>(t);
  double* Y3 = mem_alloc_n<double>(t);
  const int k = sel;
  double E = 0.0;
  std::printf(" State %2d:\n", k + 1);
  const double* X = V + k * m;
  hx_zero(Y2, d);
  sdk_h21_s(Y2, X, Fvo, Rvooo, Rvvvo, No, Nv);
  hx_zero(Y3, t);
  tk_h31_s(Y3, X, Rvvoo, No, Nv);
  hx_zero(D, d);
  // Here the first-order step gets the CIS energy w[k] as its last argument, while the amplitude
  // updates below pass 0.0.
  sdk_t2_update_s(D, Y2, Foo, Fvv, No, Nv, w[k]);
  hx_zero(T, t);
  tk_t3_update_s(T, Y3, Foo, Fvv, No, Nv, w[k]);
  // 1/4 and 1/36 undo the repeated counting in full antisymmetric arrays: 2!*2! copies of a
  // double, 3!*3! of a triple.
  const double e2 = 0.25 * ion_dot(Y2, D, d), e3 = ion_dot(Y3, T, t) / 36.0;
  std::printf(" E2=%12.8lf+%12.8lf, E=%12.8lf\n", e2, e3, w[k] + e2 + e3);
  hx_zero(g1, m);
  sdk_r1_x2t1_s(g1, X, Y2, No, Nv, 1.0);
  hx_zero(g2, d);
  // Projecting Y3 with X gives the S2 gradient at zero amplitudes, the counterpart of g1 from Y2.
  tk_proj_t3_a_s(g2, X, Y3, No, Nv, 1.0);
  hx_zero(S1, m);
  sdk_t1_update_s(S1, g1, Foo, Fvv, No, Nv, 0.0);
  hx_zero(S2, d);
  sdk_t2_update_s(S2, g2, Foo, Fvv, No, Nv, 0.0);
  for (int r = 0; r < kMaxIter; ++r) {
    hx_zero(D, d);
    sdk_t2_add_t1t1_s(D, X, S1, No, Nv, 1.0);
    hx_zero(T, t);
    tk_t3_t2t1_s(T, X, S2, No, Nv, 1.0);
    hx_zero(p1, m);
    sdk_r1_x2t1_s(p1, X, D, No, Nv, 1.0);
    hx_zero(p2, d);
    tk_proj_t3_a_s(p2, X, T, No, Nv, 1.0);
    std::printf(" TT=%11.8lf,%11.8lf\n", ion_dot(p1, S1, m), 0.25 * ion_dot(p2, S2, d));
    hx_copy(sigma2, Y2, d);
    hx_copy(sigma3, Y3, t);
    // All four blocks are needed: h22 and h33 act within a level, h23 brings triples into sigma2
    // and h32 brings doubles into sigma3. D and T must both be current before this point.
    sdk_h22_s(sigma2, D, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
    tk_h23_s(sigma2, T, Fvo, Rvooo, Rvvvo, No, Nv);
    tk_h32_s(sigma3, D, Fvo, Rvooo, Rvvvo, No, Nv);
    tk_h33_s(sigma3, T, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
    hx_zero(g1, m);
    sdk_r1_x2t1_s(g1, X, sigma2, No, Nv, 1.0);
    hx_zero(g2, d);
    tk_proj_t3_a_s(g2, X, sigma3, No, Nv, 1.0);
    std::printf(" YX=%11.8lf,%11.8lf\n", ion_dot(g1, S1, m), 0.25 * ion_dot(g2, S2, d));
    const double nD = 0.25 * ion_dot(D, D, d), nT = ion_dot(T, T, t) / 36.0;
    const double q2 = 0.25 * ion_dot(Y2, D, d), q3 = ion_dot(Y3, T, t) / 36.0;
    const double x2 = 0.25 * ion_dot(sigma2, D, d), x3 = ion_dot(sigma3, T, t) / 36.0;
    // x2 and x3 include q2 and q3 through the copied Y2 and Y3, so adding q2 and q3 again gives
    // both orders of the coupling to X.
    E = (q2 + w[k] + q3 + x2 + x3) / (nD + 1.0 + nT);
    hx_axpy(g1, p1, m, -E);
    hx_axpy(g2, p2, d, -E);
    const double G1 = std::sqrt(ion_dot(g1, g1, m)), G2 = std::sqrt(0.25 * ion_dot(g2, g2, d));
    std::printf(" QT=%11.8lf,%11.8lf, YX=%11.8lf,%11.8lf, T=%10.8lf,%10.8lf, E=%11.8lf, G=%10.8lf,%10.8lf\n", q2, q3,
                x2, x3, std::sqrt(nD), std::sqrt(nT), E, G1, G2);
    std::fflush(stdout);
    // The joint norm decides: G1 = G2 = 8e-7 gives 1.13e-6, so the loop goes on although each part
    // is below kStop.
    if (std::sqrt(G1 * G1 + G2 * G2) < kStop) break;
    sdk_t1_update_s(S1, g1, Foo, Fvv, No, Nv, 0.0);
    sdk_t2_update_s(S2, g2, Foo, Fvv, No, Nv, 0.0);
  }
  std::fflush(stdout);
  ion_keep_energies(&E, 1, 0);
  mem_free(block);
}
