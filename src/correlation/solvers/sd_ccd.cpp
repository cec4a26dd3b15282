// CCD solvers of the three families: the unlinked doubles equations
// sigma = W + H22(T) + Q(T, T; W), G = sigma - E T, the left-hand equations
// (1 - <Z, T>) W + H22(Z) + Q(W, Z; T) + Q(Z, W; T) - E Z = 0 and the
// densities of the CCD energy functional; the closed-shell linearised CCD.
#include <cmath>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"
#include "runtime/linalg/print.hpp"
#include "scf/diis.hpp"

using namespace sd_detail;

// Solves for T, then for Z with the resulting T and E, and builds the densities from both. The
// density blocks are printed to standard output.
void sd_ccd_s(const char* nFoo, const char* nFvv, const char* nRoooo, const char* nRvvoo, const char* nRvovo,
              const char* nRvvvv, const char*, const char*, const char*, const char*, const char*, const char*,
              double* energy, int No, int Nv) {
  const DoublesSolver s("\n CCD:", 3, nFoo, nFvv, nRoooo, nRvvoo, nRvovo, nRvvvv, No, Nv);
  const int64_t len = s.len;
  const auto [Doo, Dvv, Poooo, Pvvoo, Pvovo, Pvvvv] = s.D;
  double *T = s.work[0], *Z = s.work[1], *G = s.work[2];
  const auto [Foo, Fvv, Roooo, W, Rvovo, Rvvvv] = s.op;

  doubles_start<false>(T, W, Foo, Fvv, No, Nv);
  double tt = 0.0;
  auto terms = [&](double* S, const double* X) {
    sdk_h22_s(S, X, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
    sdk_r2_quad_s(S, X, X, W, No, Nv, 1.0);
  };
  const double E = doubles_loop<false>("CCD", 32, 1e-6, T, G, W, Foo, Fvv, No, Nv, &tt, terms);
  *energy = E;

  // sdk_t2_update_s adds to its target, so starting from zero gives Z = W / D as the first guess.
  zero(Z, len);
  sdk_t2_update_s(Z, W, Foo, Fvv, No, Nv, 0.0);
  const double zt = ccd_left_s(Z, G, T, s.op, E, No, Nv);

  zero_doubles_density(s.D, No, Nv);
  // Pvvoo ends as a quarter of (1 - <Z, T>) T + Z + Q(T, T; Z). The three parts are accumulated at
  // full weight, so the scaling has to come after the last of them.
  axpy(Pvvoo, T, len, 1.0 - zt);
  axpy(Pvvoo, Z, len, 1.0);
  sdk_dens_t2_s(Z, T, Doo, Dvv, Poooo, Pvovo, Pvvvv, No, Nv);
  sdk_r2_quad_s(Pvvoo, T, T, Z, No, Nv, 1.0);
  scale(Pvvoo, len, 0.25);
  std::puts("Doo:");
  mat_print(Doo, No, No);
  std::puts("Dvv:");
  mat_print(Dvv, Nv, Nv);
  std::puts("Pvvoo:");
  mat_print(Pvvoo, Nv * Nv, No * No);
  std::puts("Poooo:");
  mat_print(Poooo, No * No, No * No);
  std::puts("Pvovo:");
  mat_print(Pvovo, No * Nv, No * Nv);
  std::puts("Pvvvv:");
  mat_print(Pvvvv, Nv * Nv, Nv * Nv);
  std::fflush(stdout);
}

namespace {

// Three doubles blocks aa, bb, ab of one unrestricted array.
struct U3 {
  double *aa, *bb, *ab;
};

}  // namespace

// Runs the T iteration, the Z iteration and the density build in turn; names[17] to names[33] are
// the targets of the density blocks.
void sd_ccd_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb) {
  UDoublesSolver u("\n CCD:", 3, names, Noa, Nob, Nva, Nvb);
  const int64_t laa = u.laa, lbb = u.lbb, lab = u.lab;
  const int64_t* n = u.n;
  double** B = u.B;
  Carver& c = u.c;
  U3 T{c.take(laa), c.take(lbb), c.take(lab)};
  U3 G{c.take(laa), c.take(lbb), c.take(lab)};
  U3 Z{c.take(laa), c.take(lbb), c.take(lab)};
  const U3 W{B[kRvvooaa], B[kRvvoobb], B[kRvvooab]};
  // A distinct same-spin element is stored four times with alternating sign, a mixed one once,
  // hence the weights. One distinct aa amplitude of 0.2 contributes 0.25 * 4 * 0.04 = 0.04.
  auto prod = [=](const U3& x, const U3& y) {
    return 0.25 * dot(x.aa, y.aa, laa) + 0.25 * dot(x.bb, y.bb, lbb) + dot(x.ab, y.ab, lab);
  };
  auto set = [=](const U3& y, const U3& x, double f) {
    copy(y.aa, x.aa, laa);
    copy(y.bb, x.bb, lbb);
    copy(y.ab, x.ab, lab);
    scale(y.aa, laa, f);
    scale(y.bb, lbb, f);
    scale(y.ab, lab, f);
  };
  auto add = [=](const U3& y, const U3& x, double f) {
    axpy(y.aa, x.aa, laa, f);
    axpy(y.bb, x.bb, lbb, f);
    axpy(y.ab, x.ab, lab, f);
  };
  auto h22 = [&](const U3& S, const U3& X) {
    sdk_h22_u(S.aa, S.bb, S.ab, X.aa, X.bb, X.ab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], B[kR4aa], B[kR4bb],
              B[kR4ab], B[kRvovoaa], B[kRvovobb], B[kRvovoab], B[kRvovoba], B[kRvvooab], B[kRvvvvaa], B[kRvvvvbb],
              B[kRvvvvab], Noa, Nob, Nva, Nvb);
  };
  auto quad = [&](const U3& S, const U3& X, const U3& Y, const U3& V) {
    sdk_r2_quad_u(S.aa, S.bb, S.ab, X.aa, X.bb, X.ab, Y.aa, Y.bb, Y.ab, V.aa, V.bb, V.ab, Noa, Nob, Nva, Nvb, 1.0);
  };
  auto step = [&](const U3& X, const U3& R) {
    sdk_t2_update_u(X.aa, X.bb, X.ab, R.aa, R.bb, R.ab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], Noa, Nob, Nva, Nvb,
                    0.0);
  };

  set(T, T, 0.0);
  step(T, W);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", prod(W, T), std::sqrt(prod(T, T)));
  std::fflush(stdout);

  double E = 0.0, tt = 0.0;
  for (int it = 1;; ++it) {
    set(G, W, 1.0);
    h22(G, T);
    quad(G, T, T, W);
    tt = prod(T, T);
    // G still holds sigma here, so this must precede the subtraction of E T. At the solution sigma
    // = E T and the quotient reduces to <W, T>: with tt = 0.25, <W, T> = -0.1 and <G, T> = -0.025
    // it is -0.125 / 1.25 = -0.1.
    E = (prod(G, T) + prod(W, T)) / (1.0 + tt);
    *energy = E;
    add(G, T, -E);
    const double g = std::sqrt(prod(G, G));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(tt), g);
    std::fflush(stdout);
    // Leaving before the step keeps E and tt consistent with the T that the left-hand iteration
    // and the densities use.
    if (finished("CCD", it, 32, E, g, 1e-8)) break;
    step(T, G);
  }

  set(Z, T, 1.0 / (1.0 + tt));
  double zt = 0.0;
  for (int it = 1;; ++it) {
    zt = prod(Z, T);
    set(G, W, 1.0 - zt);
    h22(G, Z);
    quad(G, W, Z, T);
    quad(G, Z, W, T);
    add(G, Z, -E);
    const double g = std::sqrt(prod(G, G));
    std::printf(" G =%12.8lf\n", g);
    std::fflush(stdout);
    if (finished("CCD left-hand", it, 32, E, g, 1e-8)) break;
    step(Z, G);
  }

  // The input blocks become the density blocks of the same letters.
  for (int k = 0; k < 17; ++k) zero(B[k], n[k]);
  // P names the same arrays as W. Since they have been zeroed, W no longer holds the input, and
  // nothing below may use it as such.
  const U3 P{B[kRvvooaa], B[kRvvoobb], B[kRvvooab]};
  add(P, Z, 0.25);
  add(P, T, 0.25 * (1.0 - zt));
  sdk_dens_t2_u(Z.aa, Z.bb, Z.ab, T.aa, T.bb, T.ab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], B[kR4aa], B[kR4bb],
                B[kR4ab], B[kRvovoaa], B[kRvovobb], B[kRvovoab], B[kRvovoba], B[kRvvooab], B[kRvvvvaa], B[kRvvvvbb],
                B[kRvvvvab], Noa, Nob, Nva, Nvb);
  set(G, G, 0.0);
  // Q(T, T; Z) is formed in G first, since quad adds with weight 1 and the term enters P with a
  // quarter like the other two.
  quad(G, T, T, Z);
  add(P, G, 0.25);
  for (int k = 0; k < 17; ++k) write(names[17 + k], B[k], n[k]);
}

namespace {

// DIIS of depth 6 over closed-shell doubles: a ring of vector and residual
// slots; the new pair (V, G) is stored, then both are replaced by the
// combination whose residual is shortest.
class Diis {
 public:
  // The slots are carved out of c, whose memory must outlive this object: twelve arrays of len, 21
  // elements for the packed lower triangle of a 6 by 6 matrix (6 * 7 / 2) and six weights.
  Diis(Carver& c, int64_t len, int No, int Nv) : len_(len), No_(No), Nv_(Nv) {
    for (int m = 0; m < 6; ++m) v_[m] = c.take(len);
    for (int m = 0; m < 6; ++m) r_[m] = c.take(len);
    B_ = c.take(21);
    w_ = c.take(6);
  }
  // Forgets the stored pairs without clearing them. It is needed between two different equations,
  // whose residuals must not be combined.
  void reset() { k_ = n_ = 0; }
  // V and G must belong together, G being the residual computed from V. Both are copied into the
  // ring before the combination overwrites them.
  void step(double* V, double* G) {
    copy(v_[k_], V, len_);
    copy(r_[k_], G, len_);
    // n_ stops at 6 while k_ wraps, so the seventh pair overwrites slot 0, the oldest one.
    if (n_ <= 5) ++n_;
    if (++k_ == 6) k_ = 0;
    // The overlaps are all recomputed on each call, so none is stale after a slot is overwritten.
    // Element (i, j) sits at i (i + 1) / 2 + j; (3, 1) is at 7.
    for (int i = 0; i < n_; ++i)
      for (int j = 0; j <= i; ++j) B_[i * (i + 1) / 2 + j] = e2r(r_[j], r_[i], No_, Nv_);
    scf_diis_weights(B_, w_, n_);
    zero(V, len_);
    zero(G, len_);
    for (int m = 0; m < n_; ++m) {
      axpy(V, v_[m], len_, w_[m]);
      axpy(G, r_[m], len_, w_[m]);
    }
  }

 private:
  int64_t len_;
  int No_, Nv_;
  double* v_[6];
  double* r_[6];
  double* B_;
  double* w_;
  int k_ = 0, n_ = 0;
};

}  // namespace

// selector == 0 uses the plain H22 and quadratic kernels in both iterations, other values their mm
// variants; the quadratic density term uses the plain kernel in either case.
void sd_ccd_r(const char* nFoo, const char* nFvv, const char* nRoooo, const char* nRvvoo, const char* nRvovo,
              const char* nRvvvv, const char* nTvvoo, const char* nDoo, const char* nDvv, const char* nPoooo,
              const char* nPvvoo, const char* nPvovo, const char* nPvvvv, double* energy, int No, int Nv,
              int selector) {
  const DoublesSolver s("\n CCD:", 3, nFoo, nFvv, nRoooo, nRvvoo, nRvovo, nRvvvv, No, Nv);
  const int64_t len = s.len;
  const auto [Doo, Dvv, Poooo, Pvvoo, Pvovo, Pvvvv] = s.D;
  double *T = s.work[0], *G = s.work[1], *Z = s.work[2];
  const auto [Foo, Fvv, Roooo, W, Rvovo, Rvvvv] = s.op;
  Carver hc(12 * len + 42);
  Diis diis(hc, len, No, Nv);
  auto h22 = [&](double* S, const double* X) {
    if (selector == 0)
      sdk_h22_r(S, X, Foo, Fvv, Roooo, Rvovo, W, Rvvvv, No, Nv);
    else
      sdk_h22_mm_r(S, X, Foo, Fvv, Roooo, Rvovo, W, Rvvvv, No, Nv);
  };
  auto quad = [&](double* S, const double* X, const double* Y, const double* V) {
    if (selector == 0)
      sdk_r2_quad_r(S, X, Y, V, No, Nv, 1.0);
    else
      sdk_r2_quad_mm_r(S, X, Y, V, No, Nv, 1.0);
  };

  zero(T, len);
  sdk_t2_update_r(T, W, Foo, Fvv, No, Nv, 0.0);
  std::printf(" E2=%16.12lf, T2=%16.12lf\n", e2r(W, T, No, Nv), std::sqrt(e2r(T, T, No, Nv)));
  std::fflush(stdout);

  double E = 0.0, tt = 0.0;
  for (int it = 1;; ++it) {
    copy(G, W, len);
    h22(G, T);
    quad(G, T, T, W);
    // The norm, the DIIS overlaps and the step all work on the pair-symmetric residual, so the
    // average comes first.
    sdk_t2_symmetrize_r(G, No, Nv);
    E = e2r(W, T, No, Nv);
    axpy(G, T, len, -E);
    tt = e2r(T, T, No, Nv);
    const double g = std::sqrt(e2r(G, G, No, Nv));
    std::printf(" E =%16.12lf, T =%16.12lf, G =%16.12lf\n", E, std::sqrt(tt), g);
    std::fflush(stdout);
    if (finished("CCD", it, 48, E, g, 1e-10)) break;
    // T and G are first replaced by their combinations, and the update then adds the combined
    // residual over D to the combined vector. Reversing the two calls would store a T that does
    // not match its residual.
    diis.step(T, G);
    sdk_t2_update_r(T, G, Foo, Fvv, No, Nv, 0.0);
    sdk_t2_symmetrize_r(T, No, Nv);
  }
  *energy = E;
  write(nTvvoo, T, len);

  copy(Z, T, len);
  // This start makes 1 - <Z, T> equal to the scale factor: tt = 0.25 gives Z = 0.8 T and <Z, T> =
  // 0.2.
  scale(Z, len, 1.0 / (1.0 + tt));
  diis.reset();
  double zt = 0.0;
  for (int it = 1;; ++it) {
    zt = e2r(Z, T, No, Nv);
    copy(G, W, len);
    scale(G, len, 1.0 - zt);
    h22(G, Z);
    quad(G, W, Z, T);
    quad(G, Z, W, T);
    sdk_t2_symmetrize_r(G, No, Nv);
    axpy(G, Z, len, -E);
    const double g = std::sqrt(e2r(G, G, No, Nv));
    std::printf("                    , ZT=%16.12lf, G =%16.12lf\n", zt, g);
    std::fflush(stdout);
    if (finished("CCD left-hand", it, 48, E, g, 1e-10)) break;
    diis.step(Z, G);
    sdk_t2_update_r(Z, G, Foo, Fvv, No, Nv, 0.0);
    sdk_t2_symmetrize_r(Z, No, Nv);
  }

  zero_doubles_density(s.D, No, Nv);
  sdk_t2_contra_r(Z, Pvvoo, No, Nv, 1.0);
  sdk_t2_contra_r(T, Pvvoo, No, Nv, 1.0 - zt);
  sdk_dens_t2_r(Z, T, Doo, Dvv, Poooo, Pvovo, Pvvoo, Pvvvv, No, Nv);
  zero(G, len);
  sdk_r2_quad_r(G, T, T, Z, No, Nv, 1.0);
  sdk_t2_contra_r(G, Pvvoo, No, Nv, 1.0);
  write_doubles_density(s.D, No, Nv, nDoo, nDvv, nPoooo, nPvvoo, nPvovo, nPvvvv);
}

// The equations are linear in T and there is no left-hand iteration: T also takes the place of Z
// in the densities. The steps are plain Jacobi updates without DIIS.
void sd_ccd1_r(const char* nFoo, const char* nFvv, const char* nRoooo, const char* nRvvoo, const char* nRvovo,
               const char* nRvvvv, const char* nDoo, const char* nDvv, const char* nPoooo, const char* nPvvoo,
               const char* nPvovo, const char* nPvvvv, double* energy, int No, int Nv, int selector) {
  const DoublesSolver s("\n CCD1:", 2, nFoo, nFvv, nRoooo, nRvvoo, nRvovo, nRvvvv, No, Nv);
  const int64_t len = s.len;
  const auto [Doo, Dvv, Poooo, Pvvoo, Pvovo, Pvvvv] = s.D;
  double *T = s.work[0], *G = s.work[1];
  const auto [Foo, Fvv, Roooo, W, Rvovo, Rvvvv] = s.op;

  doubles_start<true>(T, W, Foo, Fvv, No, Nv);
  // Residual W + H22(T) (no quadratic and no energy term); the functional
  // 2 <W, T> + <T, H22 T> equals <W, T> at the solution.
  double E = 0.0;
  for (int it = 1;; ++it) {
    copy(G, W, len);
    if (selector == 0)
      sdk_h22_r(G, T, Foo, Fvv, Roooo, Rvovo, W, Rvvvv, No, Nv);
    else
      sdk_h22_mm_r(G, T, Foo, Fvv, Roooo, Rvovo, W, Rvvvv, No, Nv);
    const double tt = e2r(T, T, No, Nv);
    // G already contains W, so the first product supplies one <W, T> and <T, H22 T>, the second
    // product the other <W, T>. At G = 0 the first vanishes.
    E = e2r(G, T, No, Nv) + e2r(W, T, No, Nv);
    const double g = std::sqrt(e2r(G, G, No, Nv));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(tt), g);
    std::fflush(stdout);
    if (finished("CCD1", it, 128, E, g, 1e-10)) break;
    sdk_t2_update_r(T, G, Foo, Fvv, No, Nv, 0.0);
  }
  *energy = E;

  zero_doubles_density(s.D, No, Nv);
  // With T in place of Z and no <Z, T> term, the weights 1 and 1 of the two arrays add up to 2.
  sdk_t2_contra_r(T, Pvvoo, No, Nv, 2.0);
  sdk_dens_t2_r(T, T, Doo, Dvv, Poooo, Pvovo, Pvvoo, Pvvvv, No, Nv);
  write_doubles_density(s.D, No, Nv, nDoo, nDvv, nPoooo, nPvvoo, nPvovo, nPvvvv);
}
