// Adjoint (back-) transformations of orbital-class blocks into arrays over
// the basis, Coulomb- and exchange-type contractions with the four-index
// integrals, the semicanonical virtual space of a second basis, and the
// complex forms of the transformations and contractions.
#include <cmath>
#include <cstdint>

#include "correlation/fullspace/fullspace.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/mem.hpp"

void ook_back_tran2(const double* X, double* out, const double* A, const double* B, int N, int P, int Q) {
  const int64_t n = N;
  for (int m = 0; m < N; ++m) {
    double* o = out + m * n;
    for (int p = 0; p < P; ++p) {
      double t = 0.0;
      for (int q = 0; q < Q; ++q) t += B[q * n + m] * X[static_cast<int64_t>(q) * P + p];
      if (t == 0.0) continue;
      const double* a = A + p * n;
      for (int k = 0; k < N; ++k) o[k] += t * a[k];
    }
  }
}

void ook_back_tran4(const double* X, double* out, const double* A, const double* B, const double* C,
                    const double* D, int N, int P, int Q, int R, int S, int flags) {
  const int64_t n = N, n2 = n * n, n3 = n2 * n;
  double* X1 = mem_alloc_n<double>(n3 + n2 + n);
  double* X2 = X1 + n3;
  double* X3 = X2 + n2;
  // The adjoint of ook_tran4, quarter by quarter in reverse: X1[x][y][z]
  // holds the second to fourth Mulliken index; bit 1 exchanges the blocks
  // acting on x and y.
  const bool swap = (flags & 2) != 0;
  const double* M2 = swap ? C : B;
  const double* M3 = swap ? B : C;
  const int n2rows = swap ? R : Q, n3rows = swap ? Q : R;
  for (int s = 0; s < S; ++s) {
    for (int64_t t = 0; t < n3; ++t) X1[t] = 0.0;
    for (int k2 = 0; k2 < n2rows; ++k2) {
      for (int64_t t = 0; t < n2; ++t) X2[t] = 0.0;
      for (int k3 = 0; k3 < n3rows; ++k3) {
        const int r = swap ? k2 : k3, q = swap ? k3 : k2;
        const double* x = X + ((static_cast<int64_t>(s) * R + r) * Q + q) * P;
        for (int z = 0; z < N; ++z) X3[z] = 0.0;
        for (int p = 0; p < P; ++p) {
          const double* a = A + p * n;
          const double v = x[p];
          for (int z = 0; z < N; ++z) X3[z] += v * a[z];
        }
        const double* m3 = M3 + k3 * n;
        for (int y = 0; y < N; ++y) {
          const double m = m3[y];
          double* x2 = X2 + y * n;
          for (int z = 0; z < N; ++z) x2[z] += m * X3[z];
        }
      }
      const double* m2 = M2 + k2 * n;
      for (int x = 0; x < N; ++x) {
        const double m = m2[x];
        double* x1 = X1 + x * n2;
        for (int64_t t = 0; t < n2; ++t) x1[t] += m * X2[t];
      }
    }
    if (flags & 1)  // the adjoint of W[x][y][z] = V[x][y][z] - V[z][y][x]
      ook_antisym_xz(X1, N);
    const double* d = D + s * n;
    for (int si = 0; si < N; ++si) {
      const double f = d[si];
      if (f == 0.0) continue;
      double* o = out + si * n3;
      for (int64_t t = 0; t < n3; ++t) o[t] += f * X1[t];
    }
  }
  mem_free(X1);
}

void ook_contract_j(double* out, const double* M, const double* V, int N, double f) {
  const int64_t n = N, n2 = n * n;
  for (int64_t pq = 0; pq < n2; ++pq) {
    double s = 0.0;
    for (int64_t rs = 0; rs < n2; ++rs) s += M[rs] * V[rs * n2 + pq];
    out[pq] += f * s;
  }
}

void ook_contract_k(double* out, const double* M, const double* V, int N, double f) {
  const int64_t n = N, n2 = n * n, n3 = n2 * n;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) {
      // V[p][s][r][q] = V + p n3 + s n2 + r n + q
      double s = 0.0;
      for (int ss = 0; ss < N; ++ss)
        for (int r = 0; r < N; ++r) s += M[r * n + ss] * V[p * n3 + ss * n2 + r * n + q];
      out[p * n + q] -= f * s;
    }
}

void ook_semicanon(double* CvOut, double* eOut, const double* C, const double* F, const double* Snm,
                   const double* Smm, int N, int M, int nocc) {
  const int64_t n = N, m = M, nv = N - nocc;
  const int64_t mp = m * (m + 1) / 2, np = n * (n + 1) / 2;
  double* W = mem_alloc_n<double>((n + m) * n + np + mp + m * m + n);
  double* X = W;               // N x M, then Q or Fock blocks
  double* Y = X + n * m;       // M x N work
  double* Qp = Y + m * n;      // packed N x N (projector, then blocks)
  double* Sp = Qp + np;        // packed M x M
  double* U = Sp + mp;         // M x M eigenvectors
  double* e = U + m * m;       // eigenvalues
  // 1. Smm = U d U^T; W = U |d|^(-1/2), column j of the code-1 U.
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j <= i; ++j) Sp[i * (i + 1) / 2 + j] = Smm[i * m + j];
  eig_jacobi(Sp, U, e, M, 0);
  mat_scale_columns(U, e, M, M, 1);
  // 2. X[mu][j] = sum_a Snm[a][mu] U[j][a] (vector j at U + j m); the
  // projector Q = X X^T, packed.
  for (int64_t mu = 0; mu < n; ++mu)
    for (int64_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (int64_t a = 0; a < m; ++a) s += Snm[a * n + mu] * U[j * m + a];
      X[mu * m + j] = s;
    }
  // 3. G = -(Cv Q Cv^T) over the virtual rows; Y[k][j] = sum_mu Cv[k][mu] X[mu][j].
  const double* Cv = C + nocc * n;
  for (int64_t k = 0; k < nv; ++k)
    for (int64_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (int64_t mu = 0; mu < n; ++mu) s += Cv[k * n + mu] * X[mu * m + j];
      Y[k * m + j] = s;
    }
  for (int64_t k = 0; k < nv; ++k)
    for (int64_t l = 0; l <= k; ++l) {
      double s = 0.0;
      for (int64_t j = 0; j < m; ++j) s += Y[k * m + j] * Y[l * m + j];
      Qp[k * (k + 1) / 2 + l] = -s;
    }
  for (int64_t t = 0; t < nv * n; ++t) CvOut[t] = Cv[t];
  eig_jacobi(Qp, CvOut, e, static_cast<int>(nv), N);
  // 4./5. Each part made semicanonical: rows F rows^T, diagonalised with
  // the rows rotated along.
  const int64_t parts[2][2] = {{0, m - nocc}, {m - nocc, nv}};
  for (const auto& part : parts) {
    const int64_t k0 = part[0], nk = part[1] - part[0];
    if (nk <= 0) continue;
    double* rows = CvOut + k0 * n;
    for (int64_t k = 0; k < nk; ++k)
      for (int64_t mu = 0; mu < n; ++mu) {
        double s = 0.0;
        for (int64_t nu = 0; nu < n; ++nu) s += F[mu * n + nu] * rows[k * n + nu];
        X[k * n + mu] = s;  // (F rows^T)^T
      }
    for (int64_t k = 0; k < nk; ++k)
      for (int64_t l = 0; l <= k; ++l) {
        double s = 0.0;
        for (int64_t mu = 0; mu < n; ++mu) s += rows[k * n + mu] * X[l * n + mu];
        Qp[k * (k + 1) / 2 + l] = s;
      }
    eig_jacobi(Qp, rows, eOut + k0, static_cast<int>(nk), N);
  }
  mem_free(W);
}

// ------------------------------------------------------------ complex forms

void ook_contract_j_c(cplx* out, const cplx* M, const cplx* V, int N) {
  const int64_t n = N, n2 = n * n;
  for (int64_t pq = 0; pq < n2; ++pq) {
    cplx s = 0.0;
    for (int64_t rs = 0; rs < n2; ++rs) s += std::conj(M[rs]) * V[rs * n2 + pq];
    out[pq] += s;
  }
}

void ook_contract_k_c(cplx* out, const cplx* M, const cplx* V, int N) {
  const int64_t n = N, n2 = n * n, n3 = n2 * n;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) {
      cplx s = 0.0;
      for (int ss = 0; ss < N; ++ss)
        for (int r = 0; r < N; ++r) s += std::conj(M[r * n + ss]) * V[p * n3 + ss * n2 + r * n + q];
      out[p * n + q] -= s;
    }
}

void ook_tran2_c(cplx* out, const cplx* H, const cplx* A, const cplx* B, int N, int P, int Q) {
  const int64_t n = N;
  for (int q = 0; q < Q; ++q) {
    cplx* o = out + static_cast<int64_t>(q) * P;
    for (int p = 0; p < P; ++p) o[p] = 0.0;
    for (int m = 0; m < N; ++m) {
      cplx t = 0.0;
      for (int k = 0; k < N; ++k) t += B[q * n + k] * H[k * n + m];
      for (int p = 0; p < P; ++p) o[p] += std::conj(A[p * n + m]) * t;
    }
  }
}

void ook_back_tran2_c(const cplx* X, cplx* out, const cplx* A, const cplx* B, int N, int P, int Q) {
  const int64_t n = N;
  for (int m = 0; m < N; ++m)
    for (int p = 0; p < P; ++p) {
      cplx t = 0.0;
      for (int q = 0; q < Q; ++q) t += B[q * n + m] * X[static_cast<int64_t>(q) * P + p];
      for (int k = 0; k < N; ++k) out[m * n + k] += t * std::conj(A[p * n + k]);
    }
}

void ook_tran4_c(cplx* out, const cplx* in, const cplx* A, const cplx* B, const cplx* C, const cplx* D, int N,
                 int P, int Q, int R, int S) {
  const int64_t n = N, n2 = n * n, n3 = n2 * n;
  cplx* X1 = mem_alloc_n<cplx>(n3 + n2 + n);
  cplx* X2 = X1 + n3;
  cplx* X3 = X2 + n2;
  for (int s = 0; s < S; ++s) {
    // X1[x][y][z] = sum_si D[s][si] (in[si][x][y][z] - in[si][z][y][x])
    for (int64_t t = 0; t < n3; ++t) X1[t] = 0.0;
    for (int si = 0; si < N; ++si) {
      const cplx d = D[s * n + si];
      const cplx* v = in + si * n3;
      for (int x = 0; x < N; ++x)
        for (int y = 0; y < N; ++y)
          for (int z = 0; z < N; ++z) X1[(x * n + y) * n + z] += d * (v[(x * n + y) * n + z] - v[(z * n + y) * n + x]);
    }
    for (int r = 0; r < R; ++r) {
      // X2[x][z] = sum_y C[r][y] X1[x][y][z]
      for (int64_t t = 0; t < n2; ++t) X2[t] = 0.0;
      for (int x = 0; x < N; ++x)
        for (int y = 0; y < N; ++y) {
          const cplx c = C[r * n + y];
          for (int z = 0; z < N; ++z) X2[x * n + z] += c * X1[(x * n + y) * n + z];
        }
      for (int q = 0; q < Q; ++q) {
        for (int z = 0; z < N; ++z) X3[z] = 0.0;
        for (int x = 0; x < N; ++x) {
          const cplx b = std::conj(B[q * n + x]);
          for (int z = 0; z < N; ++z) X3[z] += b * X2[x * n + z];
        }
        cplx* o = out + ((static_cast<int64_t>(s) * R + r) * Q + q) * P;
        for (int p = 0; p < P; ++p) {
          cplx t = 0.0;
          for (int z = 0; z < N; ++z) t += std::conj(A[p * n + z]) * X3[z];
          o[p] = t;
        }
      }
    }
  }
  mem_free(X1);
}
