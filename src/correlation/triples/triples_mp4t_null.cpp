// The redundant directions of the factorised triples. For any g(l,d) the
// pair
//   Avooo(j,k,l,c) = Σ_d T2(j,k,c,d) g(l,d),
//   Avvvo(k,d,c,b) = -Σ_l T2(k,l,c,b) g(l,d)
// builds no triples at all: its Avooo part and its Avvvo part make the same
// products T2·T2·g with opposite signs. The effective-integral operator is
// therefore singular on these No·Nv directions. Conjugate gradients still
// converge on the rest, but a preconditioned step has a component along
// them that moves the effective integrals without changing any energy;
// projecting it out keeps every iterate in the complement, where the
// solution is unique. Writing N for the map g -> (Avooo, Avvvo) above,
// N^T N g = Kv g + Ko g with the Gram matrices
//   Kv(d,d') = Σ_jkc T2(j,k,c,d) T2(j,k,c,d'),
//   Ko(l,l') = Σ_kcb T2(k,l,c,b) T2(k,l',c,b)
// acting on the virtual and the occupied index of g; with Ko = Uo κ Uo^T
// and Kv = Uv μ Uv^T, (N^T N)^-1 divides the components of Uo^T g Uv by
// κ + μ.
#include <algorithm>

#include "correlation/triples/triples.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"

namespace {

// Eigenvectors U (vector j at U + j n) and eigenvalues e of the symmetric
// n x n row-major K.
void gram_eigen(double* U, double* e, double* K, int n) {
  double* P = mem_alloc_n<double>(tri(n));
  mat_block_copy(P, K, n, n, 0, 0, 0, n, n, 0);
  eig_sym(P, U, e, n);
  mem_free(P);
}

}  // namespace

int64_t tk_mp4t_null_count(int No, int Nv) {
  const int64_t o = No, v = Nv;
  return o * o + o + v * v + v;
}

void tk_mp4t_null_setup_s(double* Pn, const double* T2, int No, int Nv) {
  const int64_t o = No, v = Nv;
  if (No < 1 || Nv < 1) return;
  double* K = mem_alloc_n<double>(o * o + v * v);
  double* Ko = K;
  double* Kv = K + o * o;
  std::fill(K, K + o * o + v * v, 0.0);
  for (int64_t k = 0; k < o; ++k)
    for (int64_t l = 0; l < o; ++l)
      for (int64_t lp = 0; lp < o; ++lp) {
        const double* x = T2 + (k * o + l) * v * v;
        const double* y = T2 + (k * o + lp) * v * v;
        double s = 0.0;
        for (int64_t cb = 0; cb < v * v; ++cb) s += x[cb] * y[cb];
        Ko[l * o + lp] += s;
      }
  for (int64_t jkc = 0; jkc < o * o * v; ++jkc) {
    const double* x = T2 + jkc * v;
    for (int64_t d = 0; d < v; ++d)
      for (int64_t dp = 0; dp < v; ++dp) Kv[d * v + dp] += x[d] * x[dp];
  }
  gram_eigen(Pn, Pn + o * o, Ko, No);
  gram_eigen(Pn + o * o + o, Pn + o * o + o + v * v, Kv, Nv);
  mem_free(K);
}

void tk_mp4t_null_project_s(double* U1, double* U2, const double* Pn, const double* T2, int No, int Nv) {
  const int64_t o = No, v = Nv;
  if (No < 1 || Nv < 1) return;
  const double* Uo = Pn;
  const double* kappa = Uo + o * o;
  const double* Uv = kappa + o;
  const double* mu = Uv + v * v;
  double* g = mem_alloc_n<double>(2 * o * v);
  double* h = g + o * v;
  std::fill(g, g + 2 * o * v, 0.0);
  // g = N^T U.
  for (int64_t j = 0; j < o; ++j)
    for (int64_t k = 0; k < o; ++k)
      for (int64_t l = 0; l < o; ++l)
        for (int64_t c = 0; c < v; ++c) {
          const double u = U1[((j * o + k) * o + l) * v + c];
          const double* t = T2 + ((j * o + k) * v + c) * v;
          for (int64_t d = 0; d < v; ++d) g[l * v + d] += t[d] * u;
        }
  for (int64_t k = 0; k < o; ++k)
    for (int64_t l = 0; l < o; ++l) {
      const double* t = T2 + (k * o + l) * v * v;
      for (int64_t d = 0; d < v; ++d) {
        const double* u = U2 + (k * v + d) * v * v;
        double s = 0.0;
        for (int64_t cb = 0; cb < v * v; ++cb) s += t[cb] * u[cb];
        g[l * v + d] -= s;
      }
    }
  // h = Uo^T g Uv, divided by kappa + mu; g = Uo h Uv^T.
  double top = 0.0;
  for (int64_t a = 0; a < o; ++a)
    for (int64_t b = 0; b < v; ++b) top = std::max(top, kappa[a] + mu[b]);
  for (int64_t a = 0; a < o; ++a)
    for (int64_t b = 0; b < v; ++b) {
      double s = 0.0;
      for (int64_t l = 0; l < o; ++l)
        for (int64_t d = 0; d < v; ++d) s += Uo[a * o + l] * g[l * v + d] * Uv[b * v + d];
      const double den = kappa[a] + mu[b];
      h[a * v + b] = den > 1e-14 * top ? s / den : 0.0;
    }
  for (int64_t l = 0; l < o; ++l)
    for (int64_t d = 0; d < v; ++d) {
      double s = 0.0;
      for (int64_t a = 0; a < o; ++a)
        for (int64_t b = 0; b < v; ++b) s += Uo[a * o + l] * h[a * v + b] * Uv[b * v + d];
      g[l * v + d] = s;
    }
  // U -= N g.
  for (int64_t j = 0; j < o; ++j)
    for (int64_t k = 0; k < o; ++k)
      for (int64_t l = 0; l < o; ++l)
        for (int64_t c = 0; c < v; ++c) {
          const double* t = T2 + ((j * o + k) * v + c) * v;
          double s = 0.0;
          for (int64_t d = 0; d < v; ++d) s += t[d] * g[l * v + d];
          U1[((j * o + k) * o + l) * v + c] -= s;
        }
  for (int64_t k = 0; k < o; ++k)
    for (int64_t d = 0; d < v; ++d) {
      double* u = U2 + (k * v + d) * v * v;
      for (int64_t l = 0; l < o; ++l) {
        const double* t = T2 + (k * o + l) * v * v;
        const double w = g[l * v + d];
        for (int64_t cb = 0; cb < v * v; ++cb) u[cb] += t[cb] * w;
      }
    }
  mem_free(g);
}
