// Packed Hessian accumulation of translation-invariant two- and three-centre terms.
#include "integrals/engine/hessian.hpp"

namespace {

inline double& at(double* H, int64_t r, int64_t s) { return H[r * (r + 1) / 2 + s]; }

// Packed lower-triangle index of (i, j) in a 3 x 3 block.
inline int packed3(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Diagonal block X X: (x+i, x+j) += G(i, j) for j <= i.
void add_diagonal(double* H, int x, const double G[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) at(H, x + i, x + j) += G[i][j];
}

// Block between centres X and Y, G(i, j) = d2E/dX_i dY_j, put where it lies
// in the lower triangle; on one atom both orders fall onto its diagonal block.
void add_cross(double* H, int x, int y, const double G[3][3]) {
  if (x > y) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) at(H, x + i, y + j) += G[i][j];
  } else if (x < y) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) at(H, y + j, x + i) += G[i][j];
  } else {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) at(H, x + i, x + j) += G[i][j] + G[j][i];
  }
}

}  // namespace

void herm_hessian_add_2c(double* H, const double* h, int32_t a, int32_t b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      at(H, a + i, a + j) += h[packed3(i, j)];
      at(H, b + i, b + j) += h[packed3(i, j)];
    }
  for (int q = 0; q < 3; ++q)
    for (int p = 0; p < 3; ++p) at(H, b + q, a + p) -= h[packed3(q, p)];
}

void herm_hessian_add_3c(double* H, const double* g, int32_t a, int32_t b, int32_t c) {
  double AA[3][3], BB[3][3], BA[3][3], AC[3][3], BC[3][3], CC[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      AA[i][j] = g[packed3(i, j)];
      BB[i][j] = g[6 + packed3(i, j)];
      BA[i][j] = g[12 + 3 * i + j];  // d2E/dB_i dA_j
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      AC[i][j] = -(AA[i][j] + BA[j][i]);                                 // d2E/dA_i dC_j
      BC[i][j] = -(BB[i][j] + BA[i][j]);                                 // d2E/dB_i dC_j
      CC[i][j] = AA[i][j] + BB[i][j] + BA[i][j] + BA[j][i];             // d2E/dC_i dC_j
    }
  add_diagonal(H, a, AA);
  add_diagonal(H, b, BB);
  add_diagonal(H, c, CC);
  add_cross(H, b, a, BA);
  add_cross(H, a, c, AC);
  add_cross(H, b, c, BC);
}
