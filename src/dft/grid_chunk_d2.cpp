/*
 * Multiplies the functional's second-derivative blocks at every point of a chunk into perturbed
 * densities and scales the products by the point weights. The entry point picks the 512-bit or the
 * baseline wrapper, and both inline the same bodies through contract_any, which chooses the
 * gradient or the local form and whether beta products are formed. A body walks the chunk eight
 * points at a time and runs over the sets inside that loop, so the matrices of eight points are
 * loaded once and serve all sets.
 */
#include "dft/grid_chunk_d2.hpp"

#include <cstring>

#include "dft/grid_chunk.hpp"
#include "dft/grid_chunk_lanes.hpp"
#include "dft/xc.hpp"

namespace {

constexpr int kP = GRID_CHUNK_POINTS;
// Set 2, component 3, point 8 thus lies at 2 * 512 + 3 * 128 + 8 = 1416.
constexpr int kSet = 4 * kP;  // doubles per set: four components

using namespace chunk_lanes;

// No vector crosses a call (the kernels are always inlined), so the
// compiler's note on the vector ABI does not apply to this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The 4 x 4 matrices of xc_contract_d2_batch at eight points: within a spin
// K[0][0] = d[0], K[0][c] = K[c][0] = d[c], K[1+i][1+j] = d[4 + pair(i, j)];
// across the spins Kab[0][1+j] = d2ab[1+j], Kab[1+i][0] = d2ab[4+i],
// Kab[1+i][1+j] = d2ab[7 + i + 3j].
[[gnu::always_inline]] inline void same_spin8(const double* d, int p, V8 (&K)[4][4]) {
  K[0][0] = load8(d + p);
  // The matrix is symmetric and only ten rows of it are stored, so each off-diagonal row fills
  // both of its places.
  for (int c = 1; c < 4; ++c) K[0][c] = K[c][0] = load8(d + c * kP + p);
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) K[1 + i][1 + j] = K[1 + j][1 + i] = load8(d + (4 + xc_pair_index(i, j)) * kP + p);
}

template <bool Beta>
[[gnu::always_inline]] inline void contract_gga_body(int n, const double* w, const double* d2aa, const double* d2ab,
                                                     const double* d2bb, int nset, const double* PA,
                                                     const double* PB, double* QA, double* QB) {
  // Whole vectors are read and written: n = 13 gives n8 = 16, so inputs and outputs must reach
  // column 15, and columns 13 to 15 of QA and QB hold no results.
  const int n8 = lanes_of(n);
  for (int p = 0; p < n8; p += kL) {
    V8 Kaa[4][4], Kbb[4][4], Kab[4][4];
    same_spin8(d2aa, p, Kaa);
    if constexpr (Beta) same_spin8(d2bb, p, Kbb);
    Kab[0][0] = load8(d2ab + p);
    for (int j = 0; j < 3; ++j) Kab[0][1 + j] = load8(d2ab + (1 + j) * kP + p);
    for (int i = 0; i < 3; ++i) Kab[1 + i][0] = load8(d2ab + (4 + i) * kP + p);
    // The alpha index i runs fastest: i = 1, j = 2 reads row 7 + 1 + 6 = 14, and i = j = 2 reads
    // row 15, the last of the sixteen.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) Kab[1 + i][1 + j] = load8(d2ab + (7 + i + 3 * j) * kP + p);
    const V8 wp = load8(w + p);
    for (int s = 0; s < nset; ++s) {
      V8 pa[4], pb[4];
      // PB is read even when Beta is false, because the alpha product needs Kab times the beta
      // density; a null QB does not permit a null PB.
      for (int e = 0; e < 4; ++e) {
        pa[e] = load8(PA + s * kSet + e * kP + p);
        pb[e] = load8(PB + s * kSet + e * kP + p);
      }
      for (int c = 0; c < 4; ++c) {
        V8 qa = V8{} + 0.0, qb = V8{} + 0.0;
        for (int e = 0; e < 4; ++e) {
          qa += Kaa[c][e] * pa[e] + Kab[c][e] * pb[e];
          // Kab is not symmetric, so the beta product takes it transposed, [e][c] where the alpha
          // product takes [c][e].
          if constexpr (Beta) qb += Kbb[c][e] * pb[e] + Kab[e][c] * pa[e];
        }
        store8(QA + s * kSet + c * kP + p, wp * qa);
        if constexpr (Beta) store8(QB + s * kSet + c * kP + p, wp * qb);
      }
    }
  }
}

template <bool Beta>
[[gnu::always_inline]] inline void contract_local_body(int n, const double* w, const double* d2aa,
                                                       const double* d2ab, const double* d2bb, int nset,
                                                       const double* PA, const double* PB, double* QA, double* QB) {
  // Only component 0 of each set is written; components 1 to 3 of QA and QB keep what they held.
  const int n8 = lanes_of(n);
  for (int p = 0; p < n8; p += kL) {
    const V8 kaa = load8(d2aa + p), kab = load8(d2ab + p), wp = load8(w + p);
    for (int s = 0; s < nset; ++s) {
      const V8 pa = load8(PA + s * kSet + p), pb = load8(PB + s * kSet + p);
      store8(QA + s * kSet + p, wp * (kaa * pa + kab * pb));
      if constexpr (Beta) store8(QB + s * kSet + p, wp * (load8(d2bb + p) * pb + kab * pa));
    }
  }
}

[[gnu::always_inline]] inline void contract_any(int n, const double* w, const double* d2aa, const double* d2ab,
                                                const double* d2bb, int nset, const double* PA, const double* PB,
                                                double* QA, double* QB, int gga) {
  if (gga && QB)
    contract_gga_body<true>(n, w, d2aa, d2ab, d2bb, nset, PA, PB, QA, QB);
  else if (gga)
    contract_gga_body<false>(n, w, d2aa, d2ab, d2bb, nset, PA, PB, QA, QB);
  else if (QB)
    contract_local_body<true>(n, w, d2aa, d2ab, d2bb, nset, PA, PB, QA, QB);
  else
    contract_local_body<false>(n, w, d2aa, d2ab, d2bb, nset, PA, PB, QA, QB);
}

// The kernels on the baseline vectors and on 512-bit vectors; the lanes hold
// points, so both give the same bits.
void contract_plain(int n, const double* w, const double* d2aa, const double* d2ab, const double* d2bb, int nset,
                    const double* PA, const double* PB, double* QA, double* QB, int gga) {
  contract_any(n, w, d2aa, d2ab, d2bb, nset, PA, PB, QA, QB, gga);
}

#if defined(__x86_64__)
// The bodies are inlined here so that they are compiled for this function's target; it may run
// only where use_avx512() holds.
__attribute__((target("avx512f"))) void contract_avx512(int n, const double* w, const double* d2aa,
                                                        const double* d2ab, const double* d2bb, int nset,
                                                        const double* PA, const double* PB, double* QA, double* QB,
                                                        int gga) {
  contract_any(n, w, d2aa, d2ab, d2bb, nset, PA, PB, QA, QB, gga);
}
#endif


}  // namespace

void grid_chunk_contract_d2(int n, const double* w, const double* d2aa, const double* d2ab, const double* d2bb,
                            int nset, const double* PA, const double* PB, double* QA, double* QB, int gga) {
#if defined(__x86_64__)
  if (use_avx512()) return contract_avx512(n, w, d2aa, d2ab, d2bb, nset, PA, PB, QA, QB, gga);
#endif
  contract_plain(n, w, d2aa, d2ab, d2bb, nset, PA, PB, QA, QB, gga);
}

#pragma GCC diagnostic pop
