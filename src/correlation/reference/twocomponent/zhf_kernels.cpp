// Small kernels of the two-component SCF: density, canonical blocks,
// preconditioner, orbital gradient, BFGS step, plane rotations, traces and
// store combinations.
#include <algorithm>
#include <cmath>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Real inner product over real and imaginary parts.
double rdot(const cplx* a, const cplx* b, int64_t n) {
  double s = 0.0;
  // Equals the real part of a^H b, which treats n complex numbers as 2n real ones: 1 + 2i with 3 +
  // 4i gives 3 + 8 = 11.
  for (int64_t k = 0; k < n; ++k) s += a[k].real() * b[k].real() + a[k].imag() * b[k].imag();
  return s;
}

}  // namespace

// Replaces the n columns of C by a set orthonormal in the metric S, which is read as a packed
// triangle. Only the master works.
void ref_zhf_orthonormalize(const char* S, const char* C, int n) {
  if (!msg_master) return;
  const int64_t t = tri(n);
  cplx* s = mem_alloc_n<cplx>(t);
  cplx* c = mem_alloc_n<cplx>(static_cast<int64_t>(n) * n);
  store_read(S, 0, s, 16 * t);
  store_read(C, 0, c, 16 * static_cast<int64_t>(n) * n);
  vec_zorthonormalize_metric(s, c, n);
  store_write(C, 0, c, 16 * static_cast<int64_t>(n) * n);
  mem_free(s);
}

// Each occupied spinor enters with weight one, not two, so for orthonormal orbitals the trace of D
// S is nocc.
void ref_zhf_density(const char* D, const char* C, int n, int nocc) {
  if (!msg_master) return;
  const int64_t t = tri(n);
  cplx* d = mem_alloc_n<cplx>(t);
  cplx* c = mem_alloc_n<cplx>(static_cast<int64_t>(n) * std::max(nocc, 1));
  store_read(C, 0, c, 16 * static_cast<int64_t>(n) * nocc);
  // D(r, c) = sum_i C(r, i) conj(C(c, i)): C_o times its adjoint (code -1).
  if (nocc > 0)
    mat_zmult_kernel(c, c, d, n, nocc, n, 1, -1, 0, 1.0, 0.0, 0.0, 0.0);
  else
    std::fill(d, d + t, cplx(0.0, 0.0));
  store_write(D, 0, d, 16 * t);
  mem_free(d);
}

// Diagonalizes F within columns first to first + count - 1 of C and replaces them by the
// eigenvectors, with the eigenvalues written to the same positions of e. The columns have to be
// orthonormal in the overlap, since no metric enters the eigenproblem. Mixing only occupied
// columns leaves the density unchanged.
void ref_zhf_canonicalize(const char* F, const char* C, const char* e, int n, int first, int count) {
  if (!msg_master || count < 1) return;
  const int64_t t = tri(n), tc = tri(count), nc = static_cast<int64_t>(n) * count;
  cplx* f = mem_alloc_n<cplx>(t);
  cplx* cb = mem_alloc_n<cplx>(nc);
  cplx* x = mem_alloc_n<cplx>(nc);
  cplx* fb = mem_alloc_n<cplx>(tc);
  cplx* u = mem_alloc_n<cplx>(static_cast<int64_t>(count) * count);
  double* lam = mem_alloc_n<double>(count);
  store_read(F, 0, f, 16 * t);
  store_read(C, 16 * static_cast<int64_t>(n) * first, cb, 16 * nc);
  mat_zmult_kernel(f, cb, x, n, n, count, 0, 1, 1, 1.0, 0.0, 0.0, 0.0);       // F C_b
  mat_zmult_kernel(cb, x, fb, count, n, count, -1, 1, 0, 1.0, 0.0, 0.0, 0.0);  // C_b^H F C_b
  eig_herm(fb, u, lam, count);
  mat_zmult_kernel(cb, u, x, n, count, count, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);  // C_b U
  // An eigenvector is defined only up to a phase, so one is fixed before the orbitals are stored.
  eig_zphase_fix(x, lam, n, count, 1);
  store_write(C, 16 * static_cast<int64_t>(n) * first, x, 16 * nc);
  store_write(e, 8 * static_cast<int64_t>(first), lam, 8 * static_cast<int64_t>(count));
  mem_free(f);
}

// Stores the inverse orbital energy differences that serve as the starting diagonal of the BFGS
// inverse Hessian. The virtual index runs fastest, as in the orbital gradient.
void ref_zhf_denominators(const char* A, const char* e, int n, int nocc, double shift) {
  if (!msg_master) return;
  const int nv = n - nocc;
  const int64_t nvo = static_cast<int64_t>(nv) * nocc;
  double* ev = mem_alloc_n<double>(n);
  double* a = mem_alloc_n<double>(std::max<int64_t>(nvo, 1));
  store_read(e, 0, ev, 8 * static_cast<int64_t>(n));
  double low = HUGE_VAL;
  for (int i = 0; i < nocc; ++i)
    for (int b = 0; b < nv; ++b) low = std::min(low, ev[nocc + b] - ev[i]);
  // Raises all differences equally until the smallest reaches shift. With low = -0.1 and shift =
  // 0.3, sigma is 0.4; with low = 0.5 it is 0.
  const double sigma = nvo > 0 ? std::max(0.0, shift - low) : 0.0;
  for (int i = 0; i < nocc; ++i)
    for (int b = 0; b < nv; ++b) a[static_cast<int64_t>(i) * nv + b] = 1.0 / (ev[nocc + b] - ev[i] + sigma);
  store_write(A, 0, a, 8 * nvo);
  mem_free(ev);
}

// Computes the virtual-occupied block of the Fock matrix, which vanishes at convergence, and its
// norm. The occupied orbitals have to be the first nocc columns of C. Processes other than the
// master return early and leave norm_out untouched.
void ref_zhf_orbital_gradient(const char* G, const char* F, const char* C, double* norm_out, int n, int nocc) {
  if (!msg_master) return;
  const int nv = n - nocc;
  const int64_t t = tri(n), nvo = static_cast<int64_t>(nv) * nocc;
  cplx* f = mem_alloc_n<cplx>(t);
  cplx* c = mem_alloc_n<cplx>(static_cast<int64_t>(n) * n);
  cplx* x = mem_alloc_n<cplx>(static_cast<int64_t>(n) * std::max(nocc, 1));
  cplx* g = mem_alloc_n<cplx>(std::max<int64_t>(nvo, 1));
  store_read(F, 0, f, 16 * t);
  store_read(C, 0, c, 16 * static_cast<int64_t>(n) * n);
  if (nvo > 0) {
    mat_zmult_kernel(f, c, x, n, n, nocc, 0, 1, 1, 1.0, 0.0, 0.0, 0.0);                                  // F C_o
    mat_zmult_kernel(c + static_cast<int64_t>(n) * nocc, x, g, nv, n, nocc, -1, 1, 1, 1.0, 0.0, 0.0, 0.0);  // C_v^H F C_o
  }
  *norm_out = std::sqrt(rdot(g, g, nvo));
  store_write(G, 0, g, 16 * nvo);
  mem_free(f);
}

// Makes a quasi-Newton step -H g, with H held as a diagonal plus pairs of vectors in Z. G has
// three slots of nvo values: the new gradient, which the caller supplies, then the previous
// gradient and the previous H g. A has to stay the same while pairs are kept, because the update
// takes the difference of two products with the same H. Z needs room for one more pair than
// count_inout says.
void ref_zhf_bfgs_step(const char* X, const char* G, const char* A, const char* Z, double* length_inout,
                       int* count_inout, int nvo, int iteration) {
  if (!msg_master) return;
  const int64_t m = nvo;
  cplx* g = mem_alloc_n<cplx>(std::max<int64_t>(m, 1));
  cplx* h = mem_alloc_n<cplx>(std::max<int64_t>(m, 1));
  cplx* u = mem_alloc_n<cplx>(std::max<int64_t>(m, 1));
  cplx* w = mem_alloc_n<cplx>(std::max<int64_t>(m, 1));
  double* a = mem_alloc_n<double>(std::max<int64_t>(m, 1));
  store_read(G, 0, g, 16 * m);
  store_read(A, 0, a, 8 * m);
  int k = *count_inout;
  // h = H g with H = diag(A) + sum_j (u_j u_j^T + u_j w_j^T + w_j u_j^T).
  for (int64_t l = 0; l < m; ++l) h[l] = a[l] * g[l];
  auto apply_pair = [&](const cplx* uj, const cplx* wj) {
    // Both products use g, not the growing h, so the order in which the pairs are applied does not
    // matter.
    const double al = rdot(uj, g, m), be = rdot(wj, g, m);
    for (int64_t l = 0; l < m; ++l) h[l] += (al + be) * uj[l] + al * wj[l];
  };
  for (int j = 0; j < k; ++j) {
    // Pair j fills vectors 2j and 2j + 1 of Z, so u and w of pair 1 start at bytes 32 m and 48 m.
    store_read(Z, 16 * (2 * static_cast<int64_t>(j)) * m, u, 16 * m);
    store_read(Z, 16 * (2 * static_cast<int64_t>(j) + 1) * m, w, 16 * m);
    apply_pair(u, w);
  }
  if (iteration > 0) {
    // r = g_prev - g and t = h_prev - h; s the previous step.
    cplx* r = u;
    cplx* t = w;
    store_read(G, 16 * m, r, 16 * m);
    store_read(G, 32 * m, t, 16 * m);
    for (int64_t l = 0; l < m; ++l) {
      r[l] -= g[l];
      // h holds the product with the old H here, as did the saved one, so t is minus H times the
      // gradient change. Adding the new pair earlier would spoil this.
      t[l] -= h[l];
    }
    store_write(G, 16 * m, r, 16 * m);
    store_write(G, 32 * m, t, 16 * m);
    const double gamma = rdot(t, r, m);
    cplx* s = mem_alloc_n<cplx>(std::max<int64_t>(m, 1));
    store_read(X, 0, s, 16 * m);
    const double sigma = rdot(s, r, m);
    const double rho = -1.0 / sigma;
    // With y the gradient change, rho is 1 / (s.y) and gamma is y.Hy. For s.y = 0.5 and y.Hy =
    // 0.25, rho is 2 and av is (0.5 + 1) * 2 = 3.
    const double av = (rho * gamma + 1.0) * rho;
    // A tiny |s.r| (a zero previous step) or a non-finite factor adds no
    // pair: the update would divide by zero. Nor does a step along which the
    // gradient did not grow (s.y <= 0, rho <= 0): such a pair can pass the
    // test a > 0 and make the inverse Hessian indefinite, after which the
    // steps climb.
    if (std::isfinite(rho) && std::isfinite(av) && rho > 0.0 && av > 0.0 && std::fabs(sigma) > 1e-300) {
      const double sa = std::sqrt(av);
      for (int64_t l = 0; l < m; ++l) {
        s[l] *= sa;              // u = sqrt(a) s
        t[l] *= rho / sa;        // w = (rho / sqrt(a)) t
      }
      store_write(Z, 16 * (2 * static_cast<int64_t>(k)) * m, s, 16 * m);
      store_write(Z, 16 * (2 * static_cast<int64_t>(k) + 1) * m, t, 16 * m);
      ++k;
      // Brings h up to the new H by applying just the newest pair.
      apply_pair(s, t);
    }
    mem_free(s);
  }
  store_write(G, 16 * m, g, 16 * m);
  // Saved before the scaling below, since the next call needs the full H g and not the shortened
  // step.
  store_write(G, 32 * m, h, 16 * m);
  double L = std::sqrt(rdot(h, h, m));
  double scale = -1.0;
  // On entry length_inout is the longest step allowed, on return the length taken, so the caller
  // has to set it again before the next call. With a limit of 0.2 and L = 0.5, scale is -0.4.
  if (L > *length_inout) {
    scale = -*length_inout / L;
    L = *length_inout;
  }
  for (int64_t l = 0; l < m; ++l) h[l] *= scale;
  store_write(X, 0, h, 16 * m);
  *length_inout = L;
  *count_inout = k;
  mem_free(g);
}

// Applies the step as a sequence of plane rotations, one for each occupied-virtual pair, directly
// to the columns of C. Later rotations act on columns already turned, so the loop order affects
// the result beyond first order in X.
void ref_zhf_rotate(const char* C, const char* X, int n, int nocc) {
  if (!msg_master) return;
  const int nv = n - nocc;
  const int64_t nvo = static_cast<int64_t>(nv) * nocc;
  cplx* c = mem_alloc_n<cplx>(static_cast<int64_t>(n) * n);
  cplx* x = mem_alloc_n<cplx>(std::max<int64_t>(nvo, 1));
  store_read(C, 0, c, 16 * static_cast<int64_t>(n) * n);
  store_read(X, 0, x, 16 * nvo);
  for (int i = 0; i < nocc; ++i)
    for (int a = 0; a < nv; ++a) {
      const cplx xa = x[static_cast<int64_t>(i) * nv + a];
      const double theta = std::abs(xa);
      // Skips a rotation that would do nothing and whose sin(theta) / theta would be 0 / 0.
      if (theta == 0.0) continue;
      // Keeps the phase of x and gives s the modulus sin(theta): x = 0.3 + 0.4i has theta = 0.5
      // and s of about 0.288 + 0.384i.
      const cplx s = (std::sin(theta) / theta) * xa;
      vec_zrotate(c + static_cast<int64_t>(i) * n, c + static_cast<int64_t>(nocc + a) * n, n, s.real(), s.imag(),
                  std::cos(theta), 0.0);
    }
  store_write(C, 0, c, 16 * static_cast<int64_t>(n) * n);
  mem_free(c);
}

void ref_zhf_trace(const char* A, const char* B, double* out, int ia, int ib, int n) {
  if (!msg_master) return;
  const int64_t t = tri(n);
  cplx* a = mem_alloc_n<cplx>(t);
  cplx* b = mem_alloc_n<cplx>(t);
  // ia and ib select one of several packed matrices stored back to back: n = 4 and ia = 2 start at
  // byte 16 * 10 * 2 = 320.
  store_read(A, 16 * t * ia, a, 16 * t);
  store_read(B, 16 * t * ib, b, 16 * t);
  *out = mat_herm_trace_product(a, b, n);
  mem_free(a);
}

// Writes a A + b B to Y, with offsets and count in complex elements, not bytes. The sum is formed
// in memory first, so Y may be A or B. An operand with a zero coefficient is not read at all.
// There is no master test, so the caller decides which processes run it.
void ref_zhf_store_axpy(const char* Y, const char* A, const char* B, int64_t offY, int64_t offA, int64_t offB,
                        int64_t count, double a, double b) {
  cplx* y = mem_alloc_n<cplx>(std::max<int64_t>(count, 1));
  cplx* x = mem_alloc_n<cplx>(std::max<int64_t>(count, 1));
  std::fill(y, y + count, cplx(0.0, 0.0));
  if (a != 0.0) {
    store_read(A, 16 * offA, x, 16 * count);
    for (int64_t k = 0; k < count; ++k) y[k] += a * x[k];
  }
  if (b != 0.0) {
    store_read(B, 16 * offB, x, 16 * count);
    for (int64_t k = 0; k < count; ++k) y[k] += b * x[k];
  }
  store_write(Y, 16 * offY, y, 16 * count);
  mem_free(y);
}
