// Amplitude products, compound-index packing and the closed-shell singles
// solver with non-diagonal Fock blocks.
#include <cmath>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/converge.hpp"
#include "runtime/mem.hpp"

// An extent of zero or less gives 0; testing each one separately keeps two negative extents from
// multiplying to a positive count.
void sdk_e1_r(const double* x, const double* y, double* out, int No, int Nv) {
  double s = 0.0;
  const int64_t n = No > 0 && Nv > 0 ? static_cast<int64_t>(No) * Nv : 0;
  for (int64_t k = 0; k < n; ++k) {
    const double p = x[k] * y[k];
    s += p + p;
  }
  *out = s;
}

void sdk_dot(const double* x, const double* y, double* out, int n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += x[k] * y[k];
  *out = s;
}

void sdk_e2_r(const double* T, const double* V, double* out, int No, int Nv) {
  double s = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a) {
        // Direct elements are contiguous in b from this offset, while the exchange element
        // T[i][j][b][a] strides and needs its own index.
        const int64_t o = at4(i, j, a, 0, No, Nv, Nv);
        for (int b = 0; b < Nv; ++b) s += (2.0 * T[o + b] - T[at4(i, j, b, a, No, Nv, Nv)]) * V[o + b];
      }
  *out = s;
}

void sdk_e_ija_r(const double* X, const double* Y, double* out, int No, int Nv) {
  double s = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      // The exchange row swaps i and j but keeps a: No = 3, Nv = 4, i = 1, j = 2 gives offsets 20
      // and 28.
      const int64_t ij = (static_cast<int64_t>(i) * No + j) * Nv, ji = (static_cast<int64_t>(j) * No + i) * Nv;
      for (int a = 0; a < Nv; ++a) s += (2.0 * X[ij + a] - X[ji + a]) * Y[ij + a];
    }
  *out = s;
}

// Elements with jb > ia are not read, so the packing loses nothing only if X[i][j][a][b] =
// X[j][i][b][a].
void sdk_iajb_pack(double* P, const double* X, int No, int Nv) {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const int64_t ia = static_cast<int64_t>(i) * Nv + a;
      // Rows before ia hold 1 + 2 + ... + ia values: Nv = 3, i = 1, a = 2 gives ia = 5 and offset
      // 15.
      double* row = P + ia * (ia + 1) / 2;
      for (int j = 0; j <= i; ++j)
        for (int b = 0; b < Nv; ++b) {
          const int64_t jb = static_cast<int64_t>(j) * Nv + b;
          // This cuts the row only when j == i, since a smaller j keeps jb below ia for every b.
          if (jb > ia) break;
          row[jb] = X[at4(i, j, a, b, No, Nv, Nv)];
        }
    }
}

void sdk_iajb_unpack(double* X, const double* P, int No, int Nv) {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const int64_t ia = static_cast<int64_t>(i) * Nv + a;
      const double* row = P + ia * (ia + 1) / 2;
      for (int j = 0; j <= i; ++j)
        for (int b = 0; b < Nv; ++b) {
          const int64_t jb = static_cast<int64_t>(j) * Nv + b;
          if (jb > ia) break;
          X[at4(i, j, a, b, No, Nv, Nv)] = row[jb];
          // The mirrored write fills the half that the packed triangle does not hold; on the
          // diagonal both writes hit one element.
          X[at4(j, i, b, a, No, Nv, Nv)] = row[jb];
        }
    }
}

// Solves b + A x = 0, A being the Fock operator, by line searches along the update z built from
// the residual r = b + A x. The starting content of x is discarded; with an empty extent x is left
// untouched.
void sdk_t1_solve_r(double* x, const double* b, const double* Foo, const double* Fvv, int No, int Nv) {
  if (No <= 0 || Nv <= 0) return;
  const int64_t n = static_cast<int64_t>(No) * Nv;
  // One allocation holds z, w and r, so freeing z releases all three.
  double* z = mem_alloc_n<double>(3 * n);
  double* w = z + n;
  double* r = w + n;
  double bb = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    x[k] = 0.0;
    r[k] = b[k];
    bb += b[k] * b[k];
  }
  bool converged = false, indefinite = false;
  for (int step = 0; step < 64; ++step) {
    for (int64_t k = 0; k < n; ++k) z[k] = 0.0;
    sdk_t1_update_r(z, r, Foo, Fvv, No, Nv, 0.0);
    for (int64_t k = 0; k < n; ++k) w[k] = 0.0;
    sdk_t1_fock_op_r(w, z, Foo, Fvv, No, Nv);
    double zw = 0.0, zr = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      zw += z[k] * w[k];
      zr += z[k] * r[k];
    }
    // This test comes before the curvature test, so a zero b ends as converged with x = 0 rather
    // than as indefinite.
    if (std::fabs(zr) <= 1e-24) {
      converged = true;
      break;
    }
    // A line search needs a positive curvature along z: with Fock blocks whose
    // occupied and virtual eigenvalues overlap the step would not be finite.
    if (zw <= 0.0) {
      indefinite = true;
      break;
    }
    // This step makes the new residual orthogonal to z, because z.(r + alpha w) = 0.
    const double alpha = -zr / zw;
    for (int64_t k = 0; k < n; ++k) {
      x[k] += alpha * z[k];
      r[k] += alpha * w[k];
    }
  }
  // The loop does not retest after its last step, so the residual norm relative to b decides here.
  // A NaN fails that comparison, and an indefinite operator fails whatever the residual.
  if (!converged) {
    double rr = 0.0;
    for (int64_t k = 0; k < n; ++k) rr += r[k] * r[k];
    if (indefinite)
      std::printf("\n sdk_t1_solve_r: the singles operator is not definite; stopped at residual %.3e\n",
                  std::sqrt(rr));
    msg_require_converged_in(!indefinite && std::sqrt(rr) <= 1e-8 * std::sqrt(bb) ? 1 : 0,
                             "The singles equations (sdk_t1_solve_r)", 64, "residual norm", std::sqrt(rr),
                             1e-8 * std::sqrt(bb), "no energy");
  }
  mem_free(z);
}
