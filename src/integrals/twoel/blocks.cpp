/*
 * Moves matrices between plain storage and the slot-interleaved shell blocks, and adds up absolute
 * values per shell pair. The offset table is built first from the shell boundaries; the copy
 * routine then needs that same table and those same boundaries to find each block. Packed matrices
 * are handled one shell pair I >= J at a time, touching both orientations of the block.
 */
#include "integrals/twoel/blocks.hpp"

void int2e_block_pair_offsets(int64_t* offs, int32_t* sizes, const int32_t* first, int ns) {
  for (int I = 0; I < ns; ++I) sizes[I] = first[I + 1] - first[I];
  // Set outside the loops, so ns = 0 still yields a valid table. With first = {0, 1, 4} the sizes
  // are 1 and 3 and offs becomes 0, 1, 4, 7, 16.
  offs[0] = 0;
  int64_t k = 0;
  for (int I = 0; I < ns; ++I)
    for (int J = 0; J < ns; ++J, ++k) offs[k + 1] = offs[k] + static_cast<int64_t>(sizes[I]) * sizes[J];
}

namespace {

// Needs j <= i, as nothing is swapped: (1, 2) would give 3, the place of (2, 0).
inline int64_t packed(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }

}  // namespace

void int2e_block_gather_scatter(double* A, double* B, const int32_t* first, const int64_t* offs, int t, int ns, int s,
                                 int mode, int dir) {
  if (mode < 0 || mode > 2) return;
  const int64_t N = ns > 0 ? first[ns] : 0;
  if (mode == 1) {
    for (int I = 0; I < ns; ++I)
      for (int J = 0; J < ns; ++J) {
        double* blk = B + offs[static_cast<int64_t>(I) * ns + J] * s + t;
        int64_t k = 0;
        for (int64_t i = first[I]; i < first[I + 1]; ++i)
          for (int64_t j = first[J]; j < first[J + 1]; ++j, ++k) {
            if (dir)
              blk[k * s] = A[i * N + j];
            else
              A[i * N + j] = blk[k * s];
          }
      }
    return;
  }
  const double sign = mode == 2 ? -1.0 : 1.0;
  for (int I = 0; I < ns; ++I)
    for (int J = 0; J <= I; ++J) {
      const int64_t nI = first[I + 1] - first[I], nJ = first[J + 1] - first[J];
      double* IJ = B + offs[static_cast<int64_t>(I) * ns + J] * s + t;
      // For I == J this is the same block as IJ. When gathering, the second pass then fills the
      // upper triangle and rewrites the diagonal, which gives mode 2 its negated diagonal.
      double* JI = B + offs[static_cast<int64_t>(J) * ns + I] * s + t;
      if (dir) {
        // Block (I, J): the lower-triangle elements (i, j), j <= i.
        for (int64_t x = 0; x < nI; ++x)
          for (int64_t y = 0; y < nJ; ++y) {
            const int64_t i = first[I] + x, j = first[J] + y;
            if (j <= i) IJ[(x * nJ + y) * s] = A[packed(i, j)];
          }
        // Block (J, I): element (j, i) with j <= i from A(i, j).
        for (int64_t y = 0; y < nJ; ++y)
          for (int64_t x = 0; x < nI; ++x) {
            const int64_t j = first[J] + y, i = first[I] + x;
            if (j <= i) JI[(y * nI + x) * s] = sign * A[packed(i, j)];
          }
      } else {
        // This pass must run first: it assigns, while the next one adds. Scattering a gathered
        // symmetric matrix therefore doubles it: 5 is stored as 5 and 5 and folds to 10.
        for (int64_t x = 0; x < nI; ++x)
          for (int64_t y = 0; y < nJ; ++y) {
            const int64_t i = first[I] + x, j = first[J] + y;
            if (j <= i) A[packed(i, j)] = IJ[(x * nJ + y) * s];
          }
        for (int64_t y = 0; y < nJ; ++y)
          for (int64_t x = 0; x < nI; ++x) {
            const int64_t j = first[J] + y, i = first[I] + x;
            if (j <= i) A[packed(i, j)] += sign * JI[(y * nI + x) * s];
          }
      }
    }
}

void int2e_block_norms(const double* A, double* out, const int32_t* first, int ns, int full) {
  const int64_t N = ns > 0 ? first[ns] : 0;
  int64_t o = 0;
  for (int I = 0; I < ns; ++I)
    for (int J = 0; J <= I; ++J, ++o) {
      double sum = 0.0;
      for (int64_t i = first[I]; i < first[I + 1]; ++i)
        for (int64_t j = first[J]; j < first[J + 1]; ++j) {
          if (full) {
            sum += (A[i * N + j] < 0 ? -A[i * N + j] : A[i * N + j]) + (A[j * N + i] < 0 ? -A[j * N + i] : A[j * N + i]);
          } else if (j <= i) {
            const double x = A[packed(i, j)];
            sum += x < 0 ? -x : x;
          }
        }
      // Accumulates, so out must hold valid numbers on entry.
      out[o] += sum;
    }
}
