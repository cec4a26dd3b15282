// Spinor matrices, the five sparse complex products and the shell-pair
// transforms (conventions in spinor.hpp).
#include "integrals/engine/spinor.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <type_traits>

#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// SpinorMatrixTable: block l holds U^a (n x N) and then U^b; the rest of the
// block (l < 9) stays zero.
cplx spinor_table[kSpinorMaxL + 1][kSpinorBlock];
int spinor_first_use = 1;

constexpr double kInvSqrt2 = 0.7071067811865476;  // the double nearest 1/sqrt2

// Writes the term coef * Y_m (m > 0) or coef * Y_{-|m|} (m < 0) or coef * Y_0
// into column col of the n-row matrix U:
//   Y_0 = R_0;  Y_{+-m} = (R_{+m} +- i R_{-m}) / sqrt2 at rows 2m-1 and 2m.
void put_harmonic(cplx* U, int n, int col, double coef, int m) {
  cplx* c = U + static_cast<int64_t>(n) * col;
  if (m == 0) {
    c[0] = cplx(coef, 0.0);
    return;
  }
  const int am = m > 0 ? m : -m;
  const double v = coef * kInvSqrt2;
  c[2 * am - 1] = cplx(v, 0.0);
  c[2 * am] = cplx(0.0, m > 0 ? v : -v);
}

void build_spinor_table() {
  for (int l = 0; l <= kSpinorMaxL; ++l) {
    const int n = 2 * l + 1;
    cplx* ua = spinor_table[l];
    cplx* ub = ua + 2 * n * n;
    vec_zscale(ua, 4 * n * n, 0.0, 0.0);
    const double c = 0.5 / std::sqrt(l + 0.5);
    auto a = [&](int m) { return c * std::sqrt(static_cast<double>(2 * l + 2 * m + 2)); };
    auto b = [&](int m) { return c * std::sqrt(static_cast<double>(2 * l - 2 * m)); };
    // j = l - 1/2: columns 2m (+m_j) and 2m + 1 (-m_j), m_j = m + 1/2.
    for (int m = 0; m < l; ++m) {
      put_harmonic(ua, n, 2 * m, -b(m), m);
      put_harmonic(ub, n, 2 * m, a(m), m + 1);
      put_harmonic(ua, n, 2 * m + 1, a(m), -(m + 1));
      put_harmonic(ub, n, 2 * m + 1, b(m), -m);
    }
    // j = l + 1/2: columns 2l + 2m and 2l + 2m + 1; no Y beyond |m| = l.
    for (int m = 0; m <= l; ++m) {
      put_harmonic(ua, n, 2 * l + 2 * m, a(m), m);
      if (m < l) put_harmonic(ub, n, 2 * l + 2 * m, b(m), m + 1);
      if (m < l) put_harmonic(ua, n, 2 * l + 2 * m + 1, -b(m), -(m + 1));
      put_harmonic(ub, n, 2 * l + 2 * m + 1, a(m), -m);
    }
  }
}

inline bool exact_zero(cplx e) { return e.real() == 0.0 && e.imag() == 0.0; }

// (x + iy)(u + iv) = (xu - yv) + i(xv + yu)
inline cplx cmul(cplx p, cplx q) {
  return {p.real() * q.real() - p.imag() * q.imag(), p.real() * q.imag() + p.imag() * q.real()};
}

// The first stage of every product: C <- d C, d == 0 clearing without reading.
void scale_block(double* C, int64_t count, double d) {
  if (d == 0.0) {
    for (int64_t i = 0; i < count; ++i) C[i] = 0.0;
  } else if (d != 1.0) {
    for (int64_t i = 0; i < count; ++i) C[i] *= d;
  }
}

double* as_doubles(cplx* z) { return reinterpret_cast<double*>(z); }

// The table covers l = 0..9 only; anything else would read or size blocks
// beyond it.
void check_spinor_l(int l) {
  if (l < 0 || l > kSpinorMaxL) {
    std::printf("\n spinor transform: angular momentum %d outside 0..%d\n", l, kSpinorMaxL);
    msg_abort();
  }
}

}  // namespace

void spinor_matrices(const cplx** alpha_out, const cplx** beta_out, int l) {
  check_spinor_l(l);
  if (spinor_first_use != 0) {
    spinor_first_use = 0;
    build_spinor_table();
  }
  const int n = 2 * l + 1;
  *alpha_out = spinor_table[l];
  *beta_out = spinor_table[l] + 2 * n * n;
}

void spinor_zmul_dn(const double* A, const cplx* B, cplx* C, int nr, int nk, int nc, double z_re, double z_im,
                    double d) {
  if (nr <= 0 || nc <= 0) return;
  scale_block(as_doubles(C), 2 * static_cast<int64_t>(nr) * nc, d);
  const cplx z(z_re, z_im);
  for (int j = 0; j < nc; ++j) {
    cplx* cj = C + static_cast<int64_t>(nr) * j;
    for (int k = 0; k < nk; ++k) {
      const cplx e = B[k + static_cast<int64_t>(nk) * j];
      if (exact_zero(e)) continue;
      const cplx w = cmul(z, e);
      const double* ak = A + static_cast<int64_t>(nr) * k;
      for (int i = 0; i < nr; ++i) cj[i] += cplx(ak[i] * w.real(), ak[i] * w.imag());
    }
  }
}

namespace {

// C = d C + z op(A) B with op(A) = A^H (adjoint) or A: per element of op(A),
// in the order A is stored, one pass over the columns of B and C.
template <bool adjoint>
void zmul_xn(const cplx* A, const cplx* B, cplx* C, int nr, int nk, int nc, double z_re, double z_im, double d) {
  if (nr <= 0 || nc <= 0) return;
  scale_block(as_doubles(C), 2 * static_cast<int64_t>(nr) * nc, d);
  const cplx z(z_re, z_im);
  const int n_outer = adjoint ? nr : nk, n_inner = adjoint ? nk : nr;
  for (int o = 0; o < n_outer; ++o) {
    for (int t = 0; t < n_inner; ++t) {
      const int i = adjoint ? o : t, k = adjoint ? t : o;
      const cplx e = adjoint ? A[k + static_cast<int64_t>(nk) * i] : A[i + static_cast<int64_t>(nr) * k];
      if (exact_zero(e)) continue;
      const cplx w = cmul(z, adjoint ? std::conj(e) : e);
      for (int j = 0; j < nc; ++j) C[i + static_cast<int64_t>(nr) * j] += cmul(B[k + static_cast<int64_t>(nk) * j], w);
    }
  }
}

}  // namespace

void spinor_zmul_cn(const cplx* A, const cplx* B, cplx* C, int nr, int nk, int nc, double z_re, double z_im, double d) {
  zmul_xn<true>(A, B, C, nr, nk, nc, z_re, z_im, d);
}

void spinor_zmul_nn(const cplx* A, const cplx* B, cplx* C, int nr, int nk, int nc, double z_re, double z_im, double d) {
  zmul_xn<false>(A, B, C, nr, nk, nc, z_re, z_im, d);
}

namespace {

// C = d C + z A B^H into a real C (real part only) or a complex C.
template <class T>
void zmul_nc_into(const cplx* A, const cplx* B, T* C, int nr, int nk, int nc, double z_re, double z_im, double d) {
  if (nr <= 0 || nc <= 0) return;
  if constexpr (std::is_same_v<T, double>)
    scale_block(C, static_cast<int64_t>(nr) * nc, d);
  else
    scale_block(as_doubles(C), 2 * static_cast<int64_t>(nr) * nc, d);
  const cplx z(z_re, z_im);
  for (int k = 0; k < nk; ++k) {
    const cplx* ak = A + static_cast<int64_t>(nr) * k;
    for (int j = 0; j < nc; ++j) {
      const cplx e = B[j + static_cast<int64_t>(nc) * k];
      if (exact_zero(e)) continue;
      const cplx w = cmul(z, std::conj(e));
      T* cj = C + static_cast<int64_t>(nr) * j;
      if constexpr (std::is_same_v<T, double>)
        for (int i = 0; i < nr; ++i) cj[i] += ak[i].real() * w.real() - ak[i].imag() * w.imag();
      else
        for (int i = 0; i < nr; ++i) cj[i] += cmul(ak[i], w);
    }
  }
}

}  // namespace

void spinor_zmul_nc_re(const cplx* A, const cplx* B, double* C, int nr, int nk, int nc, double z_re, double z_im,
                       double d) {
  zmul_nc_into(A, B, C, nr, nk, nc, z_re, z_im, d);
}

void spinor_zmul_nc(const cplx* A, const cplx* B, cplx* C, int nr, int nk, int nc, double z_re, double z_im, double d) {
  zmul_nc_into(A, B, C, nr, nk, nc, z_re, z_im, d);
}

// ---- common steps of every transform --------------------------------------

namespace {

// One shell: l, n = 2l+1 harmonics, N = 2n spinors, u[0] = U^a, u[1] = U^b.
struct SpinorShell {
  int l, n, N;
  const cplx* u[2];
};

SpinorShell spinor_shell(int l) {
  SpinorShell s{};
  spinor_matrices(&s.u[0], &s.u[1], l);  // aborts for l outside 0..9
  s.l = l;
  s.n = 2 * l + 1;
  s.N = 2 * s.n;
  return s;
}

// One non-zero factor c_k(ss') of the component rule: bra spin sa, ket spin
// sb (0 alpha, 1 beta), factor re + i im.
struct SpinTerm {
  int sa, sb;
  double re, im;
};

// The two terms of each set, in the order they are applied (aa then bb,
// ab then ba): H = R_0 + i (R_1 sigma_z - R_2 sigma_x - R_3 sigma_y).
constexpr SpinTerm kSetTerms[4][2] = {{{0, 0, 1.0, 0.0}, {1, 1, 1.0, 0.0}},    // R_0: 1, 1
                                      {{0, 0, 0.0, 1.0}, {1, 1, 0.0, -1.0}},   // R_1: i, -i
                                      {{0, 1, 0.0, -1.0}, {1, 0, 0.0, -1.0}},  // R_2: -i, -i
                                      {{0, 1, -1.0, 0.0}, {1, 0, 1.0, 0.0}}};  // R_3: -1, +1

// The first product of a forward term: real data (bra pass) or complex data
// (ket pass) times U^sb.
inline void zmul_data(const double* R, const cplx* U, cplx* C, int nr, int nk, int nc, double z_re, double z_im) {
  spinor_zmul_dn(R, U, C, nr, nk, nc, z_re, z_im, 0.0);
}
inline void zmul_data(const cplx* T, const cplx* U, cplx* C, int nr, int nk, int nc, double z_re, double z_im) {
  spinor_zmul_nn(T, U, C, nr, nk, nc, z_re, z_im, 0.0);
}

// Forward terms of a set R (n_a x n_b, real in the bra pass, complex in the
// ket pass) into W (N_a x N_b):
//   work = f R U^sb_b,  W = d W + (U^sa_a)^H work,
// d = 0 for the first term when overwrite is set, else 1. work: n_a x N_b.
template <class T>
void forward_set(cplx* W, const T* R, const SpinTerm* terms, const SpinorShell& a, const SpinorShell& b, cplx* work,
                 bool overwrite) {
  for (int t = 0; t < 2; ++t) {
    const SpinTerm& f = terms[t];
    zmul_data(R, b.u[f.sb], work, a.n, b.n, b.N, f.re, f.im);
    spinor_zmul_cn(a.u[f.sa], work, W, a.N, a.n, b.N, 1.0, 0.0, overwrite && t == 0 ? 0.0 : 1.0);
  }
}

// Back terms of one set: work = U^sa_a W,
// R = d R + conj(f) work (U^sb_b)^H, d = 0 for the first term; a real R
// keeps the real part (bra pass), a complex one the whole value (ket pass).
template <class T>
void back_set(T* R, const cplx* W, const SpinTerm* terms, const SpinorShell& a, const SpinorShell& b, cplx* work) {
  for (int t = 0; t < 2; ++t) {
    const SpinTerm& f = terms[t];
    spinor_zmul_nn(a.u[f.sa], W, work, a.n, a.N, b.N, 1.0, 0.0, 0.0);
    zmul_nc_into(work, b.u[f.sb], R, a.n, b.N, b.n, f.re, -f.im, t == 0 ? 0.0 : 1.0);
  }
}

// Moves the four j-blocks between W (N_a x N_b) and their own arrays.
// dir 0 puts the blocks into W, 1 gets them out; empty blocks are skipped.
void move_jblocks(cplx* W, cplx* w_mm, cplx* w_pm, cplx* w_mp, cplx* w_pp, const SpinorShell& a, const SpinorShell& b,
                  int dir) {
  const int ra = 2 * a.l, rb = 2 * b.l;  // rows / columns of j = l - 1/2
  if (ra > 0 && rb > 0) mat_zblock_copy(W, w_mm, a.N, b.N, 1, 0, 0, ra, rb, dir);
  if (rb > 0) mat_zblock_copy(W, w_pm, a.N, b.N, 1, ra, 0, ra + 2, rb, dir);
  if (ra > 0) mat_zblock_copy(W, w_mp, a.N, b.N, 1, 0, rb, ra, rb + 2, dir);
  mat_zblock_copy(W, w_pp, a.N, b.N, 1, ra, rb, ra + 2, rb + 2, dir);
}

}  // namespace

void spinor_block_transform(cplx* w_mm, cplx* w_pm, cplx* w_mp, cplx* w_pp, double* R, int la, int lb, int dir) {
  const SpinorShell a = spinor_shell(la);
  const SpinorShell b = spinor_shell(lb);
  cplx* W = mem_alloc_n<cplx>(3 * static_cast<int64_t>(a.n) * b.N);
  cplx* work = W + static_cast<int64_t>(a.N) * b.N;
  if (dir >= 1) {
    forward_set(W, R, kSetTerms[0], a, b, work, true);
    move_jblocks(W, w_mm, w_pm, w_mp, w_pp, a, b, 1);
  } else {
    move_jblocks(W, w_mm, w_pm, w_mp, w_pp, a, b, 0);
    back_set(R, W, kSetTerms[0], a, b, work);
  }
  mem_free(W);
}

void spinor_block_transform_so(cplx* w_mm, cplx* w_pm, cplx* w_mp, cplx* w_pp, double* R1, double* R2, double* R3,
                               int la, int lb, int dir) {
  const SpinorShell a = spinor_shell(la);
  const SpinorShell b = spinor_shell(lb);
  cplx* W = mem_alloc_n<cplx>(3 * static_cast<int64_t>(a.n) * b.N);
  cplx* work = W + static_cast<int64_t>(a.N) * b.N;
  move_jblocks(W, w_mm, w_pm, w_mp, w_pp, a, b, 0);
  // The spin-orbit sets in the order R_1, R_3, R_2 in both directions.
  if (dir >= 1) {
    forward_set(W, R1, kSetTerms[1], a, b, work, false);
    forward_set(W, R3, kSetTerms[3], a, b, work, false);
    forward_set(W, R2, kSetTerms[2], a, b, work, false);
    move_jblocks(W, w_mm, w_pm, w_mp, w_pp, a, b, 1);
  } else {
    back_set(R1, W, kSetTerms[1], a, b, work);
    back_set(R3, W, kSetTerms[3], a, b, work);
    back_set(R2, W, kSetTerms[2], a, b, work);
  }
  mem_free(W);
}

// ---- bra lists, ket rows, quartets, three-centre rows ------------------------

namespace {

// The loop both bra-list transforms share: shells a and b, work of n_a N_b
// values, step(a, b, real offset, spinor offset, work) per record.
template <class Step>
void each_bra_record(int la, int lb, int count, Step step) {
  const SpinorShell a = spinor_shell(la);
  const SpinorShell b = spinor_shell(lb);
  const int64_t real_size = static_cast<int64_t>(a.n) * b.n;
  const int64_t spin_size = static_cast<int64_t>(a.N) * b.N;
  cplx* work = mem_alloc_n<cplx>(static_cast<int64_t>(a.n) * b.N);
  for (int j = 0; j < count; ++j) step(a, b, real_size * j, spin_size * j, work);
  mem_free(work);
}

}  // namespace

void spinor_bra_transform(cplx* S, const double* R0, const double* R1, const double* R2, const double* R3, int la,
                          int lb, int count) {
  if (S == nullptr || count <= 0) return;
  each_bra_record(la, lb, count, [&](const SpinorShell& a, const SpinorShell& b, int64_t r, int64_t z, cplx* work) {
    cplx* W = S + z;
    forward_set(W, R0 + r, kSetTerms[0], a, b, work, true);
    if (R1 != nullptr) {
      forward_set(W, R1 + r, kSetTerms[1], a, b, work, false);
      forward_set(W, R2 + r, kSetTerms[2], a, b, work, false);
      forward_set(W, R3 + r, kSetTerms[3], a, b, work, false);
    }
  });
}

void spinor_bra_back_transform(const cplx* S, double* R0, double* R1, double* R2, double* R3, int la, int lb,
                               int count) {
  if (S == nullptr || count <= 0) return;
  each_bra_record(la, lb, count, [&](const SpinorShell& a, const SpinorShell& b, int64_t r, int64_t z, cplx* work) {
    const cplx* W = S + z;
    back_set(R0 + r, W, kSetTerms[0], a, b, work);
    if (R1 != nullptr) {
      back_set(R1 + r, W, kSetTerms[1], a, b, work);
      back_set(R2 + r, W, kSetTerms[2], a, b, work);
      back_set(R3 + r, W, kSetTerms[3], a, b, work);
    }
  });
}

void spinor_ket_transform(cplx* X, const cplx* S0, const cplx* S1, const cplx* S2, const cplx* S3, int lc, int ld,
                          int count) {
  if (count <= 0) return;
  const SpinorShell c = spinor_shell(lc);
  const SpinorShell d = spinor_shell(ld);
  const int real_cols = c.n * d.n;  // columns of a set row
  const int spin_cols = c.N * d.N;  // columns of X
  cplx* K1 = mem_alloc_n<cplx>(2 * static_cast<int64_t>(spin_cols) + real_cols + c.n * d.N);
  cplx* K2 = K1 + spin_cols;
  cplx* T = K2 + spin_cols;
  cplx* work = T + real_cols;
  const cplx* sets[4] = {S0, S1, S2, S3};
  const int nsets = S1 != nullptr ? 4 : 1;
  for (int p = 0; p < count; ++p) {
    for (int k = 0; k < nsets; ++k) {
      // The copy routine reads the set (direction 1) and never writes it.
      mat_zblock_copy(const_cast<cplx*>(sets[k]), T, count, real_cols, 1, p, 0, 1, real_cols, 1);
      forward_set(K1, T, kSetTerms[k], c, d, work, k == 0);
      // Row 2p + 1: the same terms, factors unchanged, on the conjugated data.
      vec_zconj(T, real_cols);
      forward_set(K2, T, kSetTerms[k], c, d, work, k == 0);
    }
    mat_zblock_copy(X, K1, 2 * count, spin_cols, 1, 2 * p, 0, 1, spin_cols, 0);
    mat_zblock_copy(X, K2, 2 * count, spin_cols, 1, 2 * p + 1, 0, 1, spin_cols, 0);
  }
  mem_free(K1);
}

void spinor_ket_back_transform(const cplx* X, cplx* S0, cplx* S1, cplx* S2, cplx* S3, int lc, int ld, int count) {
  if (count <= 0) return;
  const SpinorShell c = spinor_shell(lc);
  const SpinorShell d = spinor_shell(ld);
  const int real_cols = c.n * d.n;
  const int spin_cols = c.N * d.N;
  cplx* K1 = mem_alloc_n<cplx>(2 * static_cast<int64_t>(spin_cols) + 2 * real_cols + c.n * d.N);
  cplx* K2 = K1 + spin_cols;
  cplx* T = K2 + spin_cols;
  cplx* T2 = T + real_cols;
  cplx* work = T2 + real_cols;
  cplx* sets[4] = {S0, S1, S2, S3};
  const int nsets = S1 != nullptr ? 4 : 1;
  cplx* Xw = const_cast<cplx*>(X);  // read only: direction 1 of the copy
  for (int p = 0; p < count; ++p) {
    mat_zblock_copy(Xw, K1, 2 * count, spin_cols, 1, 2 * p, 0, 1, spin_cols, 1);
    mat_zblock_copy(Xw, K2, 2 * count, spin_cols, 1, 2 * p + 1, 0, 1, spin_cols, 1);
    for (int k = 0; k < nsets; ++k) {
      // Adjoint of (row 2p, row 2p+1) = (F(T), F(conj T)): F^H K1 + conj(F^H K2).
      back_set(T, K1, kSetTerms[k], c, d, work);
      back_set(T2, K2, kSetTerms[k], c, d, work);
      vec_zconj(T2, real_cols);
      vec_zaxpy(T, T2, real_cols, 1.0, 0.0);
      mat_zblock_copy(sets[k], T, count, real_cols, 1, p, 0, 1, real_cols, 0);
    }
  }
  mem_free(K1);
}

void spinor_quartet_transform(cplx* X, const double* R00, const double* R01, const double* R02, const double* R03,
                              const double* R10, const double* R11, const double* R12, const double* R13,
                              const double* R20, const double* R21, const double* R22, const double* R23,
                              const double* R30, const double* R31, const double* R32, const double* R33, int la,
                              int lb, int lc, int ld) {
  for (int l : {la, lb, lc, ld}) check_spinor_l(l);  // before sizing the intermediate sets
  const double* R[4][4] = {{R00, R01, R02, R03}, {R10, R11, R12, R13}, {R20, R21, R22, R23}, {R30, R31, R32, R33}};
  const int spin_ab = 2 * (2 * la + 1) * 2 * (2 * lb + 1);  // N_a N_b
  const int real_cd = (2 * lc + 1) * (2 * ld + 1);          // n_c n_d
  const int64_t set_size = static_cast<int64_t>(spin_ab) * real_cd;
  // Four intermediate sets: bra spinor pairs by ket real pairs, one per ket set.
  cplx* S = mem_alloc_n<cplx>(4 * set_size);
  const int nsets = R10 != nullptr ? 4 : 1;
  for (int k = 0; k < nsets; ++k)
    spinor_bra_transform(S + k * set_size, R[k][0], R[k][1], R[k][2], R[k][3], la, lb, real_cd);
  if (nsets == 4)
    spinor_ket_transform(X, S, S + set_size, S + 2 * set_size, S + 3 * set_size, lc, ld, spin_ab);
  else
    spinor_ket_transform(X, S, nullptr, nullptr, nullptr, lc, ld, spin_ab);
  mem_free(S);
}

void spinor_quartet_back_transform(const cplx* X, double* R00, double* R01, double* R02, double* R03, double* R10,
                                   double* R11, double* R12, double* R13, double* R20, double* R21, double* R22,
                                   double* R23, double* R30, double* R31, double* R32, double* R33, int la, int lb,
                                   int lc, int ld) {
  for (int l : {la, lb, lc, ld}) check_spinor_l(l);  // before sizing the intermediate sets
  double* R[4][4] = {{R00, R01, R02, R03}, {R10, R11, R12, R13}, {R20, R21, R22, R23}, {R30, R31, R32, R33}};
  const int spin_ab = 2 * (2 * la + 1) * 2 * (2 * lb + 1);
  const int real_cd = (2 * lc + 1) * (2 * ld + 1);
  const int64_t set_size = static_cast<int64_t>(spin_ab) * real_cd;
  cplx* S = mem_alloc_n<cplx>(4 * set_size);
  const int nsets = R10 != nullptr ? 4 : 1;
  if (nsets == 4)
    spinor_ket_back_transform(X, S, S + set_size, S + 2 * set_size, S + 3 * set_size, lc, ld, spin_ab);
  else
    spinor_ket_back_transform(X, S, nullptr, nullptr, nullptr, lc, ld, spin_ab);
  for (int k = 0; k < nsets; ++k)
    spinor_bra_back_transform(S + k * set_size, R[k][0], R[k][1], R[k][2], R[k][3], la, lb, real_cd);
  mem_free(S);
}

void spinor_row_transform(cplx* X, const double* R0, const double* R1, const double* R2, const double* R3, int la,
                          int lb, int count) {
  if (count <= 0) return;
  const SpinorShell a = spinor_shell(la);
  const SpinorShell b = spinor_shell(lb);
  const int real_cols = a.n * b.n;
  const int spin_cols = a.N * b.N;
  cplx* W = mem_alloc_n<cplx>(3 * static_cast<int64_t>(a.n) * b.N);
  cplx* work = W + spin_cols;
  double* row = mem_alloc_n<double>(real_cols);
  const double* sets[4] = {R0, R1, R2, R3};
  const int nsets = R1 != nullptr ? 4 : 1;
  for (int r = 0; r < count; ++r) {
    for (int k = 0; k < nsets; ++k) {
      // Read only: direction 1 of the copy never writes the big matrix.
      mat_block_copy(const_cast<double*>(sets[k]), row, count, real_cols, 1, r, 0, 1, real_cols, 1);
      forward_set(W, row, kSetTerms[k], a, b, work, k == 0);
    }
    mat_zblock_copy(X, W, count, spin_cols, 1, r, 0, 1, spin_cols, 0);
  }
  mem_free(row);
  mem_free(W);
}
