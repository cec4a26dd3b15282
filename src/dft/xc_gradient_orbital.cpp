// Exchange-correlation nuclear gradient of the orbital-basis density
// matrices, in chunks of a shell's points.
//
// The points of a shell are taken in runs of its compact order (patches of
// the sphere that reach few functions), as the energy pass takes them, and
// the chunks are dealt to the processes whole. Per chunk the functions of
// the listed atoms and their first and second derivatives form a block X
// (grid_ao_values_batch), the density matrix restricted to the m emitted
// functions a dense symmetric block Dc, and the point sums become matrix
// products over the block:
//   Y = X0 Dc                      rho = sum_u X0 Y, grad_d rho = 2 sum_u X_d Y
//   Z = sum_c a_c X_c,  H = Z Dc   a_0 = W de/drho, a_d = W de/d(grad_d rho)
//   F[3j + c] = -2 sum_p sum_{u of atom j} (X_c H + sum_d a_d X_cd Y)
// which is the point kernel's -2 sum (phi_c (P z) + ...) summed over the
// points with their weights. The partition weights and their derivatives
// (spherical-atom orbital densities) are formed for the whole chunk too.
// All points of a shell move with its owner, so the translational rule is
// applied once to the chunk's sum.

// Vectors cross no call (the lane helpers and the cube root are always
// inlined into the chunk terms): the compiler's note on the vector ABI does
// not apply to this file. The note points into the headers, so the setting
// comes before them.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>

#include "dft/grid_ao.hpp"
#include "dft/grid_chunk_lanes.hpp"
#include "dft/grid_nuc.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_patch.hpp"
#include "dft/grid_shell.hpp"
#include "dft/xc.hpp"
#include "dft/xc_gradient.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/linalg/vec_cbrt.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

using xc_gradient_detail::kCD;
using xc_gradient_detail::kSection;

// Points per chunk: the compact runs of the energy pass.
constexpr int kPoints = 64;
static_assert(kPoints % GRID_AO_LANES == 0, "the batched evaluator writes whole lanes");
// Row length of the blocks: the points and 8 more, so that successive rows
// do not fall into the same first-level cache sets.
constexpr int kRow = kPoints + 8;

struct GradBlock {
  int G;           // components per function: 4 (L = 0) or 10 (L = 1)
  int L;           // the functional's derivative order
  int nspin;       // 1 closed shell, 2 open
  int mh;          // functions of the held list (0: none)
  int32_t* func;   // [nfunc] functions of the chunk
  int32_t* held;   // [nfunc] functions whose densities Dc holds
  int32_t* start;  // [natom + 1] first row of each list entry
  double* xyz;     // [3 kPoints]
  double* X;       // [nfunc G kRow] X_c(p, u) at X[(u G + c) kRow + p]
  double* Dc;      // [nspin][nfunc nfunc] full symmetric block, (u, v) at u + v m
  double* Y;       // [nspin][nfunc kRow] X0 Dc, (p, u) at u kRow + p
  double* Z;       // [nfunc kRow] sum_c a_c X_c
  double* H;       // [nfunc kRow] Z Dc
  int64_t ly;      // doubles per spin block of Y
  double* W;       // [kPoints] full weights (0 past the chunk)
  double* e;       // [kPoints] ex + ec
  double* rho;     // [2][4 kPoints] per spin rho, gradient; points fastest
  double* d1;      // [2][4 kPoints] first derivatives of the functional
  double* ex;      // [2 kPoints] ex, ec
  double* part;    // [natom][4 kPoints] per entry: atomic density, -d rho/dR
  double* F;       // [3 natom] the chunk's gradient over the listed atoms
};

inline const double* packed_row(const double* D, int64_t i) { return D + i * (i + 1) / 2; }

// Dc = the density matrices on the chunk's functions when they are not
// already held.
void hold_density(GradBlock& b, int m, const double* const* D) {
  if (m == b.mh && std::equal(b.func, b.func + m, b.held)) return;
  std::copy(b.func, b.func + m, b.held);
  b.mh = m;
  for (int s = 0; s < b.nspin; ++s) {
    double* Dc = b.Dc + static_cast<int64_t>(s) * m * m;
    for (int v = 0; v < m; ++v) {
      const double* row = packed_row(D[s], b.func[v]);
      for (int u = 0; u <= v; ++u) {
        const double x = row[b.func[u]];
        Dc[u + static_cast<int64_t>(v) * m] = x;
        Dc[v + static_cast<int64_t>(u) * m] = x;
      }
    }
  }
}

// W[p] = wshell p_own / S and, per listed entry l, the atomic density and
// q = -d rho_l / dR_l at part[l]; then part[l][0] is replaced by the
// factor (4/3) p_l / rho_l / S (the derivative of W with respect to R_l is
// -W times it times q). Points past nb get W = 0.
[[gnu::always_inline]] inline void chunk_weights(GradBlock& b, const Basis* basis, const int32_t* list, int nl,
                                                 int own, int nb, const double* w) {
  constexpr int P = kPoints;
  const int64_t lu = static_cast<int64_t>(b.G) * kRow;
  double S[P], pown[P];
  std::fill(S, S + P, 0.0);
  for (int l = 0; l < nl; ++l) {
    const int A = list[l];
    const AtomBasis* rec = basis->atoms[A];
    const int nA = rec->nfunc, first = basis->atom_first[A];
    double* r = b.part + static_cast<int64_t>(l) * 4 * P;
    std::fill(r, r + 4 * P, 0.0);
    for (int k = 0; k < nA; ++k) {
      const double occ = rec->atomic_occupations[k];
      if (occ == 0.0) continue;
      const double* C = rec->atomic_orbitals + static_cast<int64_t>(k) * nA;
      double phi[4][P] = {};
      for (int u = b.start[l]; u < b.start[l + 1]; ++u) {
        // A spherical atom's orbital has zero coefficients on the functions
        // of other symmetries (most of them): skipped, the sums are the same
        // (from +0, adding a zero product changes no sum).
        const double c = C[b.func[u] - first];
        if (c == 0.0) continue;
        const double* x = b.X + u * lu;
        for (int q = 0; q < 4; ++q)
          for (int p = 0; p < P; ++p) phi[q][p] += c * x[q * kRow + p];
      }
      for (int p = 0; p < P; ++p) r[p] += occ * phi[0][p] * phi[0][p];
      for (int q = 1; q < 4; ++q)
        for (int p = 0; p < P; ++p) r[q * P + p] -= 2.0 * occ * phi[0][p] * phi[q][p];
    }
    // The 4/3 powers as the energy's partition weights form them, floor
    // first, eight points per vector.
    using chunk_lanes::V8;
    for (int p = 0; p < P; p += chunk_lanes::kL) {
      const V8 x = chunk_lanes::load8(r + p);
      const V8 rl = x < 1e-12 ? V8{} + 1e-12 : x;
      const V8 pl = rl * vec_cbrt_lanes(rl);
      chunk_lanes::store8(S + p, chunk_lanes::load8(S + p) + pl);
      if (l == own) chunk_lanes::store8(pown + p, pl);
      chunk_lanes::store8(r + p, 4.0 / 3.0 * pl / rl);
    }
  }
  for (int p = 0; p < P; ++p) {
    const bool in = p < nb && S[p] > 0.0;
    b.W[p] = in ? w[p] * pown[p] / S[p] : 0.0;
    const double inv = in ? 1.0 / S[p] : 0.0;
    for (int l = 0; l < nl; ++l) b.part[static_cast<int64_t>(l) * 4 * P + p] *= inv;
  }
}

// rho and its gradient of spin s at the chunk's points: Y = X0 Dc, then the
// per-point sums.
[[gnu::always_inline]] inline void chunk_density(GradBlock& b, int s, int m) {
  constexpr int P = kPoints;
  const int64_t lu = static_cast<int64_t>(b.G) * kRow;
  const double* Dc = b.Dc + static_cast<int64_t>(s) * m * m;
  double* Y = b.Y + s * b.ly;
  // Dc is symmetric and held whole, so it is passed as its own transpose:
  // the same values, whose rows the product packs by whole copies.
  mat_mult_ld(b.X, static_cast<int>(lu), Dc, m, Y, kRow, P, m, m, 1, -1, 1.0, 0.0);
  // The sums in a local array: the compiler then knows they do not overlap
  // the blocks and keeps them in vectors.
  double acc[4][P] = {};
  const int nc = b.L >= 1 ? 4 : 1;
  for (int u = 0; u < m; ++u) {
    const double* x = b.X + u * lu;
    const double* y = Y + static_cast<int64_t>(u) * kRow;
    for (int c = 0; c < nc; ++c)
      for (int p = 0; p < P; ++p) acc[c][p] += x[c * kRow + p] * y[p];
  }
  for (int c = 1; c < nc; ++c)
    for (int p = 0; p < P; ++p) acc[c][p] *= 2.0;
  std::copy(&acc[0][0], &acc[0][0] + 4 * P, b.rho + s * 4 * P);
}

// Adds to b.F the density term of spin s: a_c = scale W d1_c (0 past the
// chunk), Z = sum_c a_c X_c, H = Z Dc, then per listed entry l and direction
// c: F[3l + c] -= 2 sum_p sum_u (X_{1+c} H + sum_d a_{1+d} X_cd Y). Needs Y of
// the same spin (chunk_density).
[[gnu::always_inline]] inline void chunk_force(GradBlock& b, int s, int m, int nl, const double* d1, double scale) {
  constexpr int P = kPoints;
  const int64_t lu = static_cast<int64_t>(b.G) * kRow;
  const int nc = b.L >= 1 ? 4 : 1;
  double a[4][P];
  for (int c = 0; c < nc; ++c)
    for (int p = 0; p < P; ++p) a[c][p] = b.W[p] != 0.0 ? scale * b.W[p] * d1[c * P + p] : 0.0;
  for (int u = 0; u < m; ++u) {
    const double* x = b.X + u * lu;
    double z[P];  // local for the same reason as in chunk_density
    for (int p = 0; p < P; ++p) z[p] = a[0][p] * x[p];
    for (int c = 1; c < nc; ++c)
      for (int p = 0; p < P; ++p) z[p] += a[c][p] * x[c * kRow + p];
    std::copy(z, z + P, b.Z + static_cast<int64_t>(u) * kRow);
  }
  const double* Dc = b.Dc + static_cast<int64_t>(s) * m * m;
  mat_mult_ld(b.Z, kRow, Dc, m, b.H, kRow, P, m, m, 1, -1, 1.0, 0.0);  // Dc transposed, as in chunk_density
  for (int l = 0; l < nl; ++l) {
    double f[3][P] = {};
    for (int u = b.start[l]; u < b.start[l + 1]; ++u) {
      const double* x = b.X + u * lu;
      const double* h = b.H + static_cast<int64_t>(u) * kRow;
      const double* y = b.Y + s * b.ly + static_cast<int64_t>(u) * kRow;
      for (int c = 0; c < 3; ++c) {
        const double* xc = x + (1 + c) * kRow;
        for (int p = 0; p < P; ++p) f[c][p] += xc[p] * h[p];
        if (nc == 4)
          for (int d = 0; d < 3; ++d) {
            const double* xcd = x + kCD[c][d] * kRow;
            for (int p = 0; p < P; ++p) f[c][p] += a[1 + d][p] * xcd[p] * y[p];
          }
      }
    }
    for (int c = 0; c < 3; ++c) {
      double t = 0.0;
      for (int p = 0; p < P; ++p) t += f[c][p];
      b.F[3 * l + c] -= 2.0 * t;
    }
  }
}

// Adds to b.F the partition-weight term sum_p e dW/dR_l, dW/dR_l = -W
// part[l][0] q_l.
[[gnu::always_inline]] inline void chunk_weight_force(GradBlock& b, int nl) {
  constexpr int P = kPoints;
  double we[P];
  for (int p = 0; p < P; ++p) we[p] = b.W[p] != 0.0 ? -b.W[p] * b.e[p] : 0.0;
  for (int l = 0; l < nl; ++l) {
    const double* r = b.part + static_cast<int64_t>(l) * 4 * P;
    for (int c = 0; c < 3; ++c) {
      double t = 0.0;
      for (int p = 0; p < P; ++p) t += we[p] * r[p] * r[(1 + c) * P + p];
      b.F[3 * l + c] += t;
    }
  }
}

// The per-chunk terms after the function values: weights, densities,
// functional, forces into b.F.
struct ChunkArgs {
  const Basis* basis;
  const int32_t* list;
  int nl, own, nb, m, closed;
  const double* wq;
  const double* const* Ds;
  Functional* f;
  XcBatchOut* out;
  double cut;
};

[[gnu::always_inline]] inline void chunk_terms_body(GradBlock& b, const ChunkArgs& a) {
  constexpr int P = kPoints;
  chunk_weights(b, a.basis, a.list, a.nl, a.own, a.nb, a.wq);
  hold_density(b, a.m, a.Ds);
  std::fill(b.F, b.F + 3 * a.nl, 0.0);
  for (int s = 0; s < b.nspin; ++s) chunk_density(b, s, a.m);
  xc_functional_batch(a.f, a.nb, P, b.rho, a.closed ? nullptr : b.rho + 4 * P, a.closed, a.cut, 1, a.out);
  for (int p = 0; p < P; ++p) b.e[p] = p < a.nb ? b.ex[p] + b.ex[P + p] : 0.0;
  chunk_weight_force(b, a.nl);
  // Closed shell: both spins' first derivatives meet the alpha block.
  for (int s = 0; s < b.nspin; ++s) chunk_force(b, s, a.m, a.nl, b.d1 + s * 4 * P, a.closed ? 2.0 : 1.0);
}

__attribute__((noinline)) void chunk_terms_plain(GradBlock& b, const ChunkArgs& a) { chunk_terms_body(b, a); }

#if defined(__x86_64__)
// The same with 256-bit vectors where the processor has them (the same
// products and sums per element: no fused multiply-add).
__attribute__((noinline, target("avx2"))) void chunk_terms_avx2(GradBlock& b, const ChunkArgs& a) {
  chunk_terms_body(b, a);
}
// And with 512-bit vectors.
__attribute__((noinline, target("avx512f"))) void chunk_terms_avx512(GradBlock& b, const ChunkArgs& a) {
  chunk_terms_body(b, a);
}
#endif

using ChunkTermsFn = void (*)(GradBlock&, const ChunkArgs&);

// The instance for this processor, chosen once.
const ChunkTermsFn chunk_terms = [] {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return &chunk_terms_avx512;
  if (__builtin_cpu_supports("avx2")) return &chunk_terms_avx2;
#endif
  return &chunk_terms_plain;
}();

}  // namespace

void grid_xc_gradient_orbital() {
  static const char* kPass = "grid_xc_gradient_orbital";
  timer_op(kSection, '-');
  GridPass pass;
  grid_pass_open(&pass, "Grid", "Basis", kPass);
  Functional f;
  grid_read_functional(&f);
  const int closed = grid_read_int("closed");
  xc_functional_require(&f, kPass);
  Grid* grid = pass.grid;
  pass.g = 0;
  grid_pass_extents(&pass, grid->cutoff[0]);
  const Basis* basis = pass.basis;
  const int64_t M = pass.nfunc, NP = M * (M + 1) / 2;
  const int64_t N3 = 3LL * grid->natom;
  const int nspin = closed ? 1 : 2;
  double* Da = mem_alloc_n<double>(std::max<int64_t>(nspin * NP, 1));
  double* Db = closed ? Da : Da + NP;
  if (msg_master) {
    store_read("Da", 0, Da, 8 * NP);
    if (!closed) store_read("Db", 0, Db, 8 * NP);
  }
  grid_bcast_doubles(Da, nspin * NP);
  double* grad = mem_alloc_n<double>(std::max<int64_t>(N3, 1));
  std::fill(grad, grad + N3, 0.0);
  if (msg_master) store_read("Gradient", 0, grad, 8 * N3);

  constexpr int P = kPoints;
  GradBlock b;
  b.L = f.deriv_order;
  b.G = b.L ? 10 : 4;
  b.nspin = nspin;
  b.mh = 0;
  const int64_t Mx = std::max<int64_t>(M, 1);
  b.func = mem_alloc_n<int32_t>(Mx);
  b.held = mem_alloc_n<int32_t>(Mx);
  b.start = mem_alloc_n<int32_t>(grid->natom + 1);
  b.xyz = mem_alloc_n<double>(3 * P);
  b.X = mem_alloc_n<double>(Mx * b.G * kRow);
  vec_set(b.X, static_cast<int>(Mx * b.G * kRow), 0.0);  // rows past a chunk stay finite
  b.Dc = mem_alloc_n<double>(nspin * Mx * Mx);
  b.ly = Mx * kRow;
  b.Y = mem_alloc_n<double>((nspin + 2) * Mx * kRow);
  b.Z = b.Y + nspin * Mx * kRow;
  b.H = b.Z + Mx * kRow;
  b.W = mem_alloc_n<double>(2 * P + 8 * P + 8 * P + 2 * P + 4 * static_cast<int64_t>(grid->natom) * P + N3);
  b.e = b.W + P;
  b.rho = b.e + P;
  b.d1 = b.rho + 8 * P;
  b.ex = b.d1 + 8 * P;
  b.part = b.ex + 2 * P;
  b.F = b.part + 4 * static_cast<int64_t>(grid->natom) * P;
  std::fill(b.rho, b.rho + 8 * P, 0.0);  // the gradient rows stay 0 for L = 0
  const double* Ds[2] = {Da, Db};
  double wq[P];
  XcBatchOut out{};
  out.ex = b.ex;
  out.ec = b.ex + P;
  out.d1a = b.d1;
  out.d1b = closed ? nullptr : b.d1 + 4 * P;
  const double cut = grid->small[0];

  // The atoms' gradients sum over chunks through the rows of claimed units
  // (GridPatchRows): a faster process takes more, and the sums have the
  // same bits on every run.
  GridPatchRows rows;
  grid_patch_rows_start(&rows, &pass, P, N3);
  grid_patch_for_chunks(&pass, rows.deal, P, [&](const int32_t* order, int nb, int64_t) {
    double* g = rows.target(grad);
    const int nl = pass.nlist;
    for (int n = 0; n < P; ++n) {
      const int j = order[std::min(n, nb - 1)];
      for (int c = 0; c < 3; ++c) b.xyz[3 * n + c] = pass.xyz[3 * j + c];
      wq[n] = n < nb ? pass.wshell[j] : 0.0;
    }
    const int m = grid_ao_values_batch(b.L + 1, basis, b.xyz, nb, pass.list, b.X, kRow, b.func, b.start);
    chunk_terms(b, {basis, pass.list, nl, pass.own, nb, m, closed, wq, Ds, &f, &out, cut});
    grid_translation_rule(nl, pass.own, b.F, 1);
    for (int l = 0; l < nl; ++l)
      for (int c = 0; c < 3; ++c) g[3 * pass.list[l] + c] += b.F[3 * l + c];
  });
  grid_patch_rows_finish(&rows, grad);
  grid_sum_doubles(grad, N3);
  if (msg_master) store_write("Gradient", 0, grad, 8 * N3);
  grid_pass_close(&pass);
  timer_op(kSection, '+');
}
