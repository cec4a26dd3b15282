// Transformations of all-orbital one- and two-electron arrays into orbital
// blocks, and the exchange of dense blocks with a packed integral list.
#include "correlation/fullspace/fullspace.hpp"

#include <algorithm>
#include <cstdint>

#include "runtime/mem.hpp"

void ook_tran2(double* out, const double* H, const double* A, const double* B, int N, int P, int Q) {
  const int64_t n = N;
  double* W = mem_alloc_n<double>(static_cast<int64_t>(Q) * n);
  // W[q][mu] = sum_nu B[q][nu] H[nu][mu]
  for (int q = 0; q < Q; ++q) {
    double* w = W + q * n;
    std::fill(w, w + n, 0.0);
    for (int nu = 0; nu < N; ++nu) {
      const double b = B[q * n + nu];
      const double* h = H + nu * n;
      for (int mu = 0; mu < N; ++mu) w[mu] += b * h[mu];
    }
  }
  // out[q P + p] = sum_mu A[p][mu] W[q][mu]
  for (int q = 0; q < Q; ++q)
    for (int p = 0; p < P; ++p) {
      const double* a = A + p * n;
      const double* w = W + q * n;
      double s = 0.0;
      for (int mu = 0; mu < N; ++mu) s += a[mu] * w[mu];
      out[static_cast<int64_t>(q) * P + p] = s;
    }
  mem_free(W);
}

void ook_tran4(double* out, const double* V, const double* A, const double* B, const double* C, const double* D,
               int N, int nA, int nB, int nC, int nD, int flags) {
  const int64_t n = N, n2 = n * n, n3 = n2 * n;
  double* X1 = mem_alloc_n<double>(n3 + n2 + n);
  double* X2 = X1 + n3;
  double* X3 = X2 + n2;
  // With bit 1 the second Mulliken index takes C and the third B: the loop
  // over the rows of the second-index matrix is then the r loop.
  const bool swap = (flags & 2) != 0;
  const double* M2 = swap ? C : B;  // acts on x
  const double* M3 = swap ? B : C;  // acts on y
  const int n2rows = swap ? nC : nB, n3rows = swap ? nB : nC;
  for (int s = 0; s < nD; ++s) {
    // X1[x][y][z] = sum_si D[s][si] V[si][x][y][z]
    std::fill(X1, X1 + n3, 0.0);
    for (int si = 0; si < N; ++si) {
      const double d = D[s * n + si];
      const double* v = V + si * n3;
      for (int64_t t = 0; t < n3; ++t) X1[t] += d * v[t];
    }
    if (flags & 1)  // W[x][y][z] - W[z][y][x]
      ook_antisym_xz(X1, N);
    for (int k2 = 0; k2 < n2rows; ++k2) {
      // X2[y][z] = sum_x M2[k2][x] X1[x][y][z]
      std::fill(X2, X2 + n2, 0.0);
      for (int x = 0; x < N; ++x) {
        const double m = M2[k2 * n + x];
        const double* x1 = X1 + x * n2;
        for (int64_t t = 0; t < n2; ++t) X2[t] += m * x1[t];
      }
      for (int k3 = 0; k3 < n3rows; ++k3) {
        // X3[z] = sum_y M3[k3][y] X2[y][z]
        std::fill(X3, X3 + n, 0.0);
        for (int y = 0; y < N; ++y) {
          const double m = M3[k3 * n + y];
          const double* x2 = X2 + y * n;
          for (int z = 0; z < N; ++z) X3[z] += m * x2[z];
        }
        const int r = swap ? k2 : k3, q = swap ? k3 : k2;
        double* o = out + ((static_cast<int64_t>(s) * nC + r) * nB + q) * nA;
        for (int p = 0; p < nA; ++p) {
          const double* a = A + p * n;
          double t = 0.0;
          for (int z = 0; z < N; ++z) t += a[z] * X3[z];
          o[p] = t;
        }
      }
    }
  }
  mem_free(X1);
}

namespace {
inline int64_t pair_index(int64_t p, int64_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}
}  // namespace

void ook_eri_block(double* list, double* block, int p0, int q0, int r0, int s0, int np, int nq, int nr, int ns,
                   int dir) {
  int64_t x = 0;
  for (int s = 0; s < ns; ++s)
    for (int r = 0; r < nr; ++r)
      for (int q = 0; q < nq; ++q)
        for (int p = 0; p < np; ++p, ++x) {
          const int64_t u = pair_index(p0 + p, q0 + q), v = pair_index(r0 + r, s0 + s);
          const int64_t at = pair_index(u, v);
          if (dir == 0)
            list[at] = block[x];
          else
            block[x] = list[at];
        }
}
