// Guess matrices and Jacobi steps of the 1h and 2h1p levels.
#include <cstdint>

#include "correlation/ionised/ionised.hpp"

// Builds the packed 1h guess matrices and applies the diagonal update steps to the 1h and 2h1p
// parts of a vector. The guess is the lower triangle of -Foo, stored row by row. Each update adds
// S divided by an orbital-energy difference plus shift, in place, so the caller must pass a shift
// that leaves no divisor zero. The closed-shell and unrestricted 1h forms reuse the spin-orbital
// code, while their 2h1p forms share x2_block.
void ion_guess_matrix_s(double* G, const double* Foo, int No) {
  for (int64_t i = 0; i < No; ++i)
    for (int64_t j = 0; j <= i; ++j) G[i * (i + 1) / 2 + j] = -Foo[i * No + j];
}

void ion_guess_matrix_r(double* G, const double* Foo, int No) { ion_guess_matrix_s(G, Foo, No); }

void ion_guess_matrix_u(double* G, const double* Fooa, const double* Foob, int Noa, int Nob) {
  for (int64_t i = 0; i < Noa; ++i)
    for (int64_t j = 0; j <= i; ++j) G[i * (i + 1) / 2 + j] = -Fooa[i * Noa + j];
  for (int64_t i = 0; i < Nob; ++i) {
    // Beta rows follow the Noa alpha rows in one packed triangle. With Noa = 2 and i = 1, I = 3
    // and row = 6: elements 6 and 7 are the zero alpha-beta coupling, 8 and 9 hold the beta part.
    const int64_t I = Noa + i, row = I * (I + 1) / 2;
    for (int64_t j = 0; j < Noa; ++j) G[row + j] = 0.0;
    for (int64_t j = 0; j <= i; ++j) G[row + Noa + j] = -Foob[i * Nob + j];
  }
}

// The divisor equals shift minus the diagonal element -Foo[i][i] of the guess matrix.
void ion_x1_update_s(double* X1, const double* S1, const double* Foo, int No, double shift) {
  for (int64_t i = 0; i < No; ++i) X1[i] += S1[i] / (Foo[i * No + i] + shift);
}

void ion_x1_update_r(double* X1, const double* S1, const double* Foo, int No, double shift) {
  ion_x1_update_s(X1, S1, Foo, No, shift);
}

void ion_x1_update_u(double* X1a, double* X1b, const double* S1a, const double* S1b, const double* Fooa,
                     const double* Foob, int Noa, int Nob, double shift) {
  ion_x1_update_s(X1a, S1a, Fooa, Noa, shift);
  ion_x1_update_s(X1b, S1b, Foob, Nob, shift);
}

// Only the half j <= i of X2 and S2 is read. The other half of X2 is overwritten with the negated
// result, which keeps the vector exactly antisymmetric whatever it held before.
void ion_x2_update_s(double* X2, const double* S2, const double* Foo, const double* Fvv, int No, int Nv,
                     double shift) {
  const int64_t o = No, v = Nv;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j <= i; ++j) {
      double* xij = X2 + (i * o + j) * v;
      double* xji = X2 + (j * o + i) * v;
      const double* sij = S2 + (i * o + j) * v;
      const double dij = Foo[i * o + i] + Foo[j * o + j] + shift;
      for (int64_t a = 0; a < v; ++a) {
        // For i == j, xij and xji are the same row, so the value must be zero. The division is not
        // evaluated there.
        const double value = i == j ? 0.0 : xij[a] + sij[a] / (dij - Fvv[a * v + a]);
        xij[a] = value;
        xji[a] = -value;
      }
    }
}

namespace {

// X[i][j][a] += S[i][j][a] / (Fi[i][i] + Fj[j][j] - Fv[a][a] + shift) over
// every element of a block of ni x nj x nv.
void x2_block(double* X, const double* S, const double* Fi, const double* Fj, const double* Fv, int ni, int nj,
              int nv, double shift) {
  for (int64_t i = 0; i < ni; ++i)
    for (int64_t j = 0; j < nj; ++j) {
      const double dij = Fi[i * ni + i] + Fj[j * nj + j] + shift;
      const int64_t o = (i * nj + j) * nv;
      // No symmetry is imposed here. A same-spin block stays antisymmetric only if X and S both
      // are, because the divisor is the same for (i, j) and (j, i).
      for (int64_t a = 0; a < nv; ++a) X[o + a] += S[o + a] / (dij - Fv[a * nv + a]);
    }
}

}  // namespace

void ion_x2_update_u(double* X2aaa, double* X2bbb, double* X2baa, double* X2abb, const double* S2aaa,
                     const double* S2bbb, const double* S2baa, const double* S2abb, const double* Fooa,
                     const double* Foob, const double* Fvva, const double* Fvvb, int Noa, int Nob, int Nva, int Nvb,
                     double shift) {
  x2_block(X2aaa, S2aaa, Fooa, Fooa, Fvva, Noa, Noa, Nva, shift);
  x2_block(X2bbb, S2bbb, Foob, Foob, Fvvb, Nob, Nob, Nvb, shift);
  // The order of the Fock arguments follows the block's index order: in baa the first hole is
  // beta, the second hole and the particle alpha.
  x2_block(X2baa, S2baa, Foob, Fooa, Fvva, Nob, Noa, Nva, shift);
  x2_block(X2abb, S2abb, Fooa, Foob, Fvvb, Noa, Nob, Nvb, shift);
}

void ion_x2_update_r(double* X2, const double* S2, const double* Foo, const double* Fvv, int No, int Nv,
                     double shift) {
  // The closed-shell holes have opposite spins, so every pair is updated, including i == j.
  x2_block(X2, S2, Foo, Foo, Fvv, No, No, Nv, shift);
}
