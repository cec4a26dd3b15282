// Constraint basis from the weighted metric of a coordinate list.
#include "geometry/intcoord/ic_constraint.hpp"

#include <cmath>
#include <cstdio>

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_hessian.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

int64_t packed_index(int r, int c) { return r >= c ? int64_t(r) * (r + 1) / 2 + c : int64_t(c) * (c + 1) / 2 + r; }

// Orthonormal constraint directions U' (n x ncu, code 1) from the Cartesian
// constraint directions U (n x nc); returns ncu. Directions of U^T U with
// eigenvalue at most 1e-8 (dependent constraints) are reported and left out.
int constraint_directions(double* Up, const double* U, int n, int nc) {
  double* S = static_cast<double*>(mem_alloc(int64_t(nc * (nc + 1) / 2 + nc * nc + nc) * sizeof(double)));
  double* E = S + nc * (nc + 1) / 2;
  double* e = E + nc * nc;
  for (int a = 0, k = 0; a < nc; ++a)
    for (int b = 0; b <= a; ++b) S[k++] = vec_dot(U + int64_t(a) * n, U + int64_t(b) * n, n);
  eig_sym(S, E, e, nc);
  if (e[0] <= 1e-8) {
    std::printf("\n Constraints are not independent!\n");
    std::printf("s:\n");
    mat_print(e, 1, nc);
    std::printf("c:\n");
    mat_print(E, nc, nc);
  }
  int ncu = 0;
  for (int a = 0; a < nc; ++a) {
    if (!(e[a] > 1e-8)) continue;
    double* col = Up + int64_t(ncu) * n;
    vec_set(col, n, 0.0);
    for (int b = 0; b < nc; ++b) vec_axpy(col, U + int64_t(b) * n, n, E[a * nc + b]);
    vec_scale(col, n, 1.0 / std::sqrt(e[a]));
    ++ncu;
  }
  mem_free(S);
  return ncu;
}

// Packed G := (1 - Q) G (1 - Q) + Q G Q = G - Q G - G Q + 2 Q G Q for
// Q = U' U'^T: with M = U'^T G and K = M U',
// G - U' M - M^T U'^T + 2 U' K U'^T.
void decouple(double* G, const double* Up, int n, int ncu) {
  double* M = static_cast<double*>(mem_alloc(int64_t(ncu) * (n + ncu) * sizeof(double)));
  double* K = M + int64_t(ncu) * n;  // K[a ncu + b]
  for (int a = 0; a < ncu; ++a) {
    const double* ua = Up + int64_t(a) * n;
    for (int c = 0; c < n; ++c) {
      double s = 0.0;
      for (int r = 0; r < n; ++r) s += ua[r] * G[packed_index(r, c)];
      M[int64_t(a) * n + c] = s;  // (U'^T G)(a, c)
    }
  }
  for (int a = 0; a < ncu; ++a)
    for (int b = 0; b < ncu; ++b) K[a * ncu + b] = vec_dot(M + int64_t(a) * n, Up + int64_t(b) * n, n);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c) {
      double v = 0.0;
      for (int a = 0; a < ncu; ++a) {
        const double ura = Up[int64_t(a) * n + r], uca = Up[int64_t(a) * n + c];
        v -= ura * M[int64_t(a) * n + c] + M[int64_t(a) * n + r] * uca;
        for (int b = 0; b < ncu; ++b) v += 2.0 * ura * K[a * ncu + b] * Up[int64_t(b) * n + c];
      }
      G[packed_index(r, c)] += v;
    }
  }
  mem_free(M);
}

}  // namespace

void ic_constraint_basis(double* V, const double* B, const double* w, const double* C, const InternalCoordinate* list,
                         int* nvar, int n, int m, int nc) {
  const int64_t np = int64_t(n) * (n + 1) / 2;
  double* G = static_cast<double*>(mem_alloc((np + 2 * int64_t(nc) * n + 2 * int64_t(n)) * sizeof(double)));
  double* U = G + np;
  double* Up = U + int64_t(nc) * n;
  double* e = Up + int64_t(nc) * n;
  double* o = e + n;

  // 1. G = B^T W B.
  vec_set(G, int(np), 0.0);
  ic_hessian_to_cartesian(G, B, B, w, list, n, m, 0);

  // 2. Constraint directions, orthonormalised, and their decoupling.
  int ncu = 0;
  if (nc > 0) {
    vec_set(U, nc * n, 0.0);
    for (int c = 0; c < nc; ++c)
      ic_bmatrix_product(list, B, U + int64_t(c) * n, const_cast<double*>(C + int64_t(c) * m), 1);
    ncu = constraint_directions(Up, U, n, nc);
    decouple(G, Up, n, ncu);
  }

  // 3. Eigenvectors above 1e-8, scaled to v^T G v = 1, moved to the front.
  eig_sym(G, V, e, n);
  int skip = 0;
  while (skip < n && e[skip] <= 1e-8) ++skip;
  const int nv = n - skip;
  for (int i = 0; i < nv; ++i) {
    vec_copy(V + int64_t(i) * n, V + int64_t(i + skip) * n, n);
    vec_scale(V + int64_t(i) * n, n, 1.0 / std::sqrt(e[i + skip]));
  }

  // 4. Overlap of each column with the constraint directions.
  for (int i = 0; i < nv; ++i) {
    double s = 0.0;
    for (int a = 0; a < ncu; ++a) {
      const double d = vec_dot(Up + int64_t(a) * n, V + int64_t(i) * n, n);
      s += d * d;
    }
    o[i] = std::sqrt(s);
  }

  // 5. Selection sort by overlap, the first smallest first.
  for (int i = 0; i < nv; ++i) {
    const int j = i + vec_idx_min(o + i, nv - i);
    if (j == i) continue;
    vec_swap(V + int64_t(i) * n, V + int64_t(j) * n, n);
    const double t = o[i];
    o[i] = o[j];
    o[j] = t;
  }
  *nvar = nv;
  mem_free(G);
}
