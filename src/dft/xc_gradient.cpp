// Exchange-correlation nuclear gradient over fitted densities: one sweep of
// the fine grid per call, the basis functions, partition weights and weight
// derivatives formed once per chunk of points for every density set.
// Vectors cross no call (the force terms' helpers are always inlined): the
// compiler's note on the vector ABI does not apply to this file; it comes
// at the end of the file, so the setting stays on from the start.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dft/xc_gradient.hpp"

#include <algorithm>
#include <cmath>

#include "dft/grid.hpp"
#include "dft/grid_ao.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_chunk_lanes.hpp"
#include "dft/grid_nuc.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_patch.hpp"
#include "dft/grid_weights.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

using xc_gradient_detail::kCD;
using xc_gradient_detail::kSection;
using chunk_lanes::kL;
using chunk_lanes::load8;
using chunk_lanes::storev;

// The sizes of a gradient pass: fitting functions M, Cartesian coordinates
// N3 and the length of nset coefficient sets.
struct GradientSizes {
  int64_t M, N3, lset;
};

// Starts the section's timer, checks the functional and opens the pass over
// the fine grid with the fitting basis.
GradientSizes open_gradient_pass(GridPass* pass, Molecule* molecule, Basis* basis, Grid* grid, const Functional& f,
                                 int nset, const char* name) {
  timer_op(kSection, '-');
  xc_functional_require(&f, name);
  grid_pass_open_on(pass, molecule, basis, grid, 0, "fitting basis", name);
  const int64_t M = pass->nfunc;
  return {M, 3LL * grid->natom, nset * M};
}

// Sums the gradient rows onto the master, adds them to its gradient and
// closes the pass.
void close_gradient_pass(GridPass* pass, double* grad, int64_t lg, double* gradient) {
  grid_sum_doubles(grad, lg);
  if (msg_master)
    for (int64_t i = 0; i < lg; ++i) gradient[i] += grad[i];
  grid_pass_close(pass);
  timer_op(kSection, '+');
}

// ---- Chunks of a shell's points -----------------------------------------
// The points of a shell in runs of its compact order, as the energy passes
// take them, the chunks handed whole to the processes. Per chunk the
// functions of the listed atoms and their derivatives to order L + 1 form a
// block X (grid_ao_values_batch); a coefficient vector c gives per list entry
// l the sums T_l[k][p] = sum over the rows u of entry l of c_u X[u][k][p],
// from which the point kernel's quantities follow at every point p:
//   rho = sum_l T_l[0], d rho/dd = sum_l T_l[1+d],
//   D[3l+c][0] = -T_l[1+c], D[3l+c][1+d] = -T_l[cd]   (grid_point_density_nuc_fit),
// and the partition densities of the weights likewise with the partition
// coefficients. All points of a shell move with its owner, so the
// translational rule is applied once to the chunk's sum over its points.

constexpr int kP = GRID_CHUNK_POINTS;
// Row length of the blocks: the points and 8 more (grid_chunk.hpp says why).
constexpr int kRow = kP + 8;

// The work arrays of a chunk, sized once for the pass (arena). The block X
// holds the functions of the whole list, or of one entry at a time when the
// sums are formed entry by entry (fit_chunk_fill_sums).
struct FitChunk {
  int L, G;        // the functional's derivative order; components per function (4 or 10)
  int64_t lt;      // doubles of one coefficient vector's sums T: natom G kP
  int32_t* func;   // [nfunc] functions of the chunk
  int32_t* start;  // [natom + 1] rows of list entry l: start[l] .. start[l+1] - 1
  double* xyz;     // [3 kP] the chunk's points
  double* wq;      // [kP] their shell weights
  double* X;       // [rows][G][kRow] component k of row u at point p: X[(u G + k) kRow + p]
  double* T;       // [nvec][natom][G][kP] per vector and entry l: T_l[k][p] at (l G + k) kP + p
  double* W;       // [kP] full weights
  double* dW;      // [natom][3][kP] dW/dR_l in direction x at (3 l + x) kP + p
  double* rho;     // [nvec][4 kP] per vector rho and its gradient, points fastest
  double* d1;      // [2][4 kP] first derivatives of the functional
  double* ex;      // [2 kP] ex, then ec
  double* e;       // [kP] the integrand at the points
};

// The arrays of a chunk for nvec coefficient vectors; the block for the
// whole list, or for the largest atom's functions when per_entry is set.
FitChunk fit_chunk_alloc(const GridPass& pass, int L, int nvec, bool per_entry) {
  FitChunk b;
  b.L = L;
  b.G = L ? 10 : 4;
  const int64_t nf = std::max(pass.nfunc, 1), na = pass.grid->natom;
  int64_t rows = per_entry ? 1 : nf;
  if (per_entry)
    for (int a = 0; a < pass.basis->N; ++a) rows = std::max<int64_t>(rows, pass.basis->atoms[a]->nfunc);
  b.lt = na * b.G * kP;
  b.func = mem_alloc_n<int32_t>(nf + na + 1);
  b.start = b.func + nf;
  b.X = mem_alloc_n<double>(rows * b.G * kRow);
  vec_set(b.X, static_cast<int>(rows * b.G * kRow), 0.0);  // rows past a chunk's points stay finite
  b.T = mem_alloc_n<double>(nvec * b.lt + 3 * na * kP + (16 + 4 * nvec) * kP);
  b.dW = b.T + nvec * b.lt;
  b.xyz = b.dW + 3 * na * kP;
  b.wq = b.xyz + 3 * kP;
  b.W = b.wq + kP;
  b.rho = b.W + kP;
  b.d1 = b.rho + 4 * nvec * kP;
  b.ex = b.d1 + 8 * kP;
  b.e = b.ex + 2 * kP;
  std::fill(b.rho, b.rho + 4 * nvec * kP, 0.0);  // the gradient rows stay 0 for L = 0
  return b;
}

// The points order[0 .. nb) of the current shell and their shell weights.
void fit_chunk_points(FitChunk& b, const GridPass& pass, const int32_t* order, int nb) {
  for (int n = 0; n < nb; ++n) {
    const int j = order[n];
    for (int c = 0; c < 3; ++c) b.xyz[3 * n + c] = pass.xyz[3 * j + c];
    b.wq[n] = pass.wshell[j];
  }
}

// A view of the chunk's block for grid_chunk_expand: G components per row
// (the kernel takes any count; its component stride is kP, as here).
GridChunk fit_chunk_view(const FitChunk& b, int nb) {
  GridChunk view{};
  view.ncomp = b.G;
  view.nb = nb;
  view.cap = kP;
  view.lx = kRow;
  view.func = b.func;
  view.X = b.X;
  return view;
}

// The chunk of the nb points order[0 .. nb) of the current shell: points,
// shell weights and the block.
void fit_chunk_fill(FitChunk& b, GridPass& pass, const int32_t* order, int nb) {
  fit_chunk_points(b, pass, order, nb);
  grid_ao_values_batch(b.L + 1, pass.basis, b.xyz, nb, pass.list, b.X, kRow, b.func, b.start);
}

// The chunk of the nb points order[0 .. nb) of the current shell, its
// points and shell weights, with the sums T of the nv coefficient vectors
// coef[v] into T[v]. Up to GRID_AO_ENTRY_SUMS_MAX vectors: formed as the
// evaluator forms the values, no block stored. More: entry by entry, the
// functions of one listed atom at a time (each atom's rows and values are
// those of a block of the whole list), summed while the atom's block is
// still in the core's cache. Both give the same bits.
void fit_chunk_fill_sums(FitChunk& b, GridPass& pass, const int32_t* order, int nb, int nv,
                         const double* const* coef, double* const* T) {
  fit_chunk_points(b, pass, order, nb);
  if (nv <= GRID_AO_ENTRY_SUMS_MAX) {
    grid_ao_entry_sums_batch(b.L + 1, pass.basis, b.xyz, nb, pass.list, nv, coef, T, kP, b.func, b.start);
    return;
  }
  GridChunk view = fit_chunk_view(b, nb);
  int32_t atom[2] = {-1, -1}, rows[2];
  for (int l = 0; l < pass.nlist; ++l) {
    atom[0] = pass.list[l];
    view.m = grid_ao_values_batch(b.L + 1, pass.basis, b.xyz, nb, atom, b.X, kRow, b.func, rows);
    for (int v = 0; v < nv; ++v) grid_chunk_expand(&view, coef[v], T[v] + static_cast<int64_t>(l) * b.G * kP);
  }
}

// T_l[k][p] for every component k of every listed entry l < nl at the points
// up to nb rounded up to whole vectors, sums in row order: grid_chunk_expand
// on the entry's rows (fit_chunk_view).
void fit_chunk_sums(const FitChunk& b, int nl, int nb, const double* coef, double* T) {
  GridChunk view = fit_chunk_view(b, nb);
  for (int l = 0; l < nl; ++l) {
    view.m = b.start[l + 1] - b.start[l];
    view.func = b.func + b.start[l];
    view.X = b.X + static_cast<int64_t>(b.start[l]) * b.G * kRow;
    grid_chunk_expand(&view, coef, T + static_cast<int64_t>(l) * b.G * kP);
  }
}

// W = wq p_own / S and dW/dR_l = -(W / S) dp_l/dR_l at the nb points from the
// partition sums T (components 0..3), as grid_partition_weight of order 1
// forms them: p_l = g(rho_l)^(4/3), g the density guard with cut 1e-7,
// dp_l/dR_l = (4/3) (p_l / g) g' q_l with q_l = -d rho_l/dr. A point whose
// sum S is not positive gets W = 0 and dW = 0. T are the partition
// coefficients' sums. The powers are formed by the kernel of the energy's
// weights (grid_partition_powers_d1).
void fit_chunk_partition(FitChunk& b, int nl, int own, int nb, const double* T) {
  const int n8 = chunk_lanes::lanes_of(nb);
  alignas(64) double S[kP], pown[kP], r[kP], dp[kP];
  std::fill(S, S + n8, 0.0);
  std::fill(pown, pown + n8, 0.0);
  for (int l = 0; l < nl; ++l) {
    const double* t = T + static_cast<int64_t>(l) * b.G * kP;
    double* dw = b.dW + static_cast<int64_t>(3 * l) * kP;
    std::copy(t, t + nb, r);
    std::fill(r + nb, r + n8, 1.0);  // lanes past the chunk: any positive normal value
    grid_partition_powers_d1(r, n8, l == own, S, pown, dp);
    for (int x = 0; x < 3; ++x)
      for (int p = 0; p < n8; p += kL) storev(dw + x * kP + p, -load8(dp + p) * load8(t + (1 + x) * kP + p));
  }
  alignas(64) double f[kP];
  for (int p = 0; p < nb; ++p) {
    const bool in = S[p] > 0.0;
    b.W[p] = in ? b.wq[p] * pown[p] / S[p] : 0.0;
    f[p] = in ? -b.W[p] / S[p] : 0.0;
  }
  std::fill(f + nb, f + n8, 0.0);
  for (int l = 0; l < nl; ++l)
    for (int x = 0; x < 3; ++x) {
      double* dw = b.dW + static_cast<int64_t>(3 * l + x) * kP;
      for (int p = 0; p < n8; p += kL) storev(dw + p, load8(dw + p) * load8(f + p));
    }
}

// rho[c][p] = sum_l T_l[c][p] for c = 0 and, when L >= 1, the gradient.
void fit_chunk_density(const FitChunk& b, int nl, const double* T, double* rho) {
  const int nc = b.L >= 1 ? 4 : 1;
  std::fill(rho, rho + nc * kP, 0.0);
  for (int l = 0; l < nl; ++l) {
    const double* t = T + static_cast<int64_t>(l) * b.G * kP;
    for (int k = 0; k < nc * kP; k += kL) storev(rho + k, load8(rho + k) + load8(t + k));
  }
}

// The terms of the force sums at the points of a chunk, for a listed entry
// l whose sums start at T[t] + lo and direction c, dw the weight derivative
// row dW[3l+c]:
//   x[p] = e dw[p] - W sum_t K_t . D_t[3l+c] at p,
// K_t . D_t = -(K_t[0] T_t[1+c] + sum_d K_t[1+d] T_t[cd]) (the last three
// terms for L >= 1), each point's products and sums in the order of the
// point kernels; Twice counts the sum over the terms twice (2 f rounds as
// f + f). Vectors of points, every operation rounded as in scalar code (no
// fused multiply-add): the same bits on every vector form. Whole vectors up
// to nb rounded up to 8: the lanes past nb are finite or not, never summed.
template <class V, int NT, bool Twice>
[[gnu::always_inline]] inline void force_terms_body(const FitChunk& b, const double* const* K,
                                                    const double* const* T, int64_t lo, const double* dw, int c,
                                                    int nb, double* x) {
  constexpr int W = chunk_lanes::kLanes<V>;
  const int n8 = chunk_lanes::lanes_of(nb);
  for (int p = 0; p < n8; p += W) {
    V f = V{} + 0.0;
    for (int t = 0; t < NT; ++t) {
      const double* k = K[t];
      const double* tl = T[t] + lo;
      V ft = chunk_lanes::loadv<V>(k + p) * chunk_lanes::loadv<V>(tl + (1 + c) * kP + p);
      if (b.L >= 1)
        for (int d = 0; d < 3; ++d)
          ft = ft + chunk_lanes::loadv<V>(k + (1 + d) * kP + p) * chunk_lanes::loadv<V>(tl + kCD[c][d] * kP + p);
      f = f + ft;
    }
    if constexpr (Twice) f = 2.0 * f;
    chunk_lanes::storev(x + p, chunk_lanes::loadv<V>(b.e + p) * chunk_lanes::loadv<V>(dw + p) -
                                   chunk_lanes::loadv<V>(b.W + p) * f);
  }
}

template <int NT, bool Twice>
void force_terms_plain(const FitChunk& b, const double* const* K, const double* const* T, int64_t lo,
                       const double* dw, int c, int nb, double* x) {
  force_terms_body<chunk_lanes::V8, NT, Twice>(b, K, T, lo, dw, c, nb, x);
}

#if defined(__x86_64__)
template <int NT, bool Twice>
__attribute__((target("avx512f"))) void force_terms_avx512(const FitChunk& b, const double* const* K,
                                                            const double* const* T, int64_t lo, const double* dw,
                                                            int c, int nb, double* x) {
  force_terms_body<chunk_lanes::V8, NT, Twice>(b, K, T, lo, dw, c, nb, x);
}
#endif

// F[3l + c] = sum_p e dW[3l+c] + W sum_t K_t . D_t[3l+c] over the nb points
// for the listed entries l other than own, with NT terms t: a coefficient
// block K_t (4 kP, points fastest) that meets the derivative rows D_t of the
// vector whose sums are T_t (D from the sums as above); then the owner's
// entries by the translational rule. Twice: the sum over the terms counted
// twice, for a closed shell's one spin standing for both (its two terms
// have the same bits, and 2 f rounds as f + f). Each sum runs over the
// points in order from +0; the three directions' sums side by side.
template <int NT, bool Twice = false>
void fit_chunk_force(const FitChunk& b, int nl, int own, int nb, const double* const* K, const double* const* T,
                     double* F) {
  alignas(64) double x[3][kP];
  for (int l = 0; l < nl; ++l) {
    if (l == own) continue;
    const int64_t lo = static_cast<int64_t>(l) * b.G * kP;
    for (int c = 0; c < 3; ++c) {
      const double* dw = b.dW + static_cast<int64_t>(3 * l + c) * kP;
#if defined(__x86_64__)
      if (chunk_lanes::use_avx512()) {
        force_terms_avx512<NT, Twice>(b, K, T, lo, dw, c, nb, x[c]);
        continue;
      }
#endif
      force_terms_plain<NT, Twice>(b, K, T, lo, dw, c, nb, x[c]);
    }
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    for (int p = 0; p < nb; ++p) {
      s0 += x[0][p];
      s1 += x[1][p];
      s2 += x[2][p];
    }
    F[3 * l] = s0;
    F[3 * l + 1] = s1;
    F[3 * l + 2] = s2;
  }
  grid_translation_rule(nl, own, F, 1);
}

// The chunk of the nb points order[0 .. nb) of the current shell with its
// full weights and their derivatives from the partition coefficients P.
void fit_chunk_weights(FitChunk& b, GridPass& pass, const int32_t* order, int nb, const double* P) {
  fit_chunk_fill(b, pass, order, nb);
  fit_chunk_sums(b, pass.nlist, nb, P, b.T);
  fit_chunk_partition(b, pass.nlist, pass.own, nb, b.T);
}

// gradient[3 list[l] + x] += F[3 l + x] for the nl listed entries.
void add_entry_forces(int nl, const int32_t* list, const double* F, double* gradient) {
  for (int l = 0; l < nl; ++l)
    for (int x = 0; x < 3; ++x) gradient[3 * list[l] + x] += F[3 * l + x];
}

// Every chunk of the pass: weights(order, nb) forms its weights, then for
// every set s, force(s, nl, nb) forms the listed entries' forces in F, which
// are added to the set's gradient slice (N3 doubles from grad). The atoms'
// gradients sum over chunks through the rows of claimed units
// (GridPatchRows): a faster process takes more, each process meets few
// shells, and the sums have the same bits at every process count.
template <class Weights, class Force>
void for_chunk_sets(GridPass& pass, int nset, const double* F, double* grad, int64_t N3, Weights&& weights,
                    Force&& force) {
  GridPatchRows rows;
  grid_patch_rows_start(&rows, &pass, kP, nset * N3);
  grid_patch_for_chunks(&pass, rows.deal, kP, [&](const int32_t* order, int nb, int64_t) {
    double* g = rows.target(grad);
    weights(order, nb);
    for (int s = 0; s < nset; ++s) {
      force(s, pass.nlist, nb);
      add_entry_forces(pass.nlist, pass.list, F, g + s * N3);
    }
  });
  grid_patch_rows_finish(&rows, grad);
}

// The coefficients that the derivative rows of the three pairs meet in the
// derivative of e* (grid_xc_nuc_contract_pert): the reference rows
// d1 + T1 + T2 / 4, the linear rows d1, the quadratic rows T3 / 2 (alpha,
// beta each), with T1 = d2 . x1, T2 = (d3 . x2) . x2, T3 = d2 . x2.
void pert_row_coefficients(double (*rows)[4], const double* d1a, const double* d1b, const double* d2aa,
                           const double* d2ab, const double* d2bb, const double* d3aaa, const double* d3aab,
                           const double* d3abb, const double* d3bbb, const double* x1a, const double* x1b,
                           const double* x2a, const double* x2b, int L) {
  const int grad = L >= 1 ? 1 : 0;
  double t1a[4] = {0, 0, 0, 0}, t1b[4] = {0, 0, 0, 0}, t2a[4] = {0, 0, 0, 0}, t2b[4] = {0, 0, 0, 0};
  double t3a[4] = {0, 0, 0, 0}, t3b[4] = {0, 0, 0, 0};
  double uaa[10] = {}, uab[16] = {}, ubb[10] = {};
  xc_contract_d2(t1a, t1b, d2aa, d2ab, d2bb, x1a, x1b, grad);
  xc_contract_d3(uaa, uab, ubb, d3aaa, d3aab, d3abb, d3bbb, x2a, x2b, grad);
  xc_contract_d2(t2a, t2b, uaa, uab, ubb, x2a, x2b, grad);
  xc_contract_d2(t3a, t3b, d2aa, d2ab, d2bb, x2a, x2b, grad);
  for (int q = 0; q < 4; ++q) {
    rows[0][q] = d1a[q] + t1a[q] + 0.25 * t2a[q];
    rows[1][q] = d1b[q] + t1b[q] + 0.25 * t2b[q];
    rows[2][q] = d1a[q];
    rows[3][q] = d1b[q];
    rows[4][q] = 0.5 * t3a[q];
    rows[5][q] = 0.5 * t3b[q];
  }
}

// Per point p < nb of a chunk of grid_xc_gradient_pass_b: the functional to
// third order at the reference pair of the density blocks rho[t] (pair t / 2,
// spin t % 2, 4 kP each), the integrand e* into b.e and the coefficients of
// the derivative rows of vector t into K[t] (4 kP each).
void pert_chunk_terms(FitChunk& b, const Functional& f, double cut, int nb, const double* const* rho,
                      double* const* K) {
  for (int p = 0; p < nb; ++p) {
    double u[6][4], ex = 0, ec = 0, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
    double d3aaa[20], d3aab[40], d3abb[40], d3bbb[20], rows[6][4];
    for (int t = 0; t < 6; ++t)
      for (int q = 0; q < 4; ++q) u[t][q] = rho[t][q * kP + p];
    xc_functional(&f, u[0], u[1], &ex, &ec, d1a, cut, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, 3);
    double e = ex + ec;
    grid_xc_energy_pert(&e, d1a, d1b, d2aa, d2ab, d2bb, u[2], u[3], u[4], u[5], b.L);
    b.e[p] = e;
    pert_row_coefficients(rows, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, u[2], u[3], u[4], u[5], b.L);
    for (int t = 0; t < 6; ++t)
      for (int q = 0; q < 4; ++q) K[t][q * kP + p] = rows[t][q];
  }
}

}  // namespace

void grid_xc_nuc_contract(int L, const double* d1a, const double* d1b, int m, const double* Da, const double* Db,
                          double* F) {
  const int nq = L >= 1 ? 4 : 1;
  for (int i = 0; i < m; ++i) {
    double s = 0.0;
    for (int q = 0; q < nq; ++q) s += Da[4 * i + q] * d1a[q] + Db[4 * i + q] * d1b[q];
    F[i] = s;
  }
}

void grid_gradient_add(int n, const int32_t* atoms, const double* dW, const double* F, double* gradient, double W,
                       double e) {
  for (int j = 0; j < n; ++j)
    for (int c = 0; c < 3; ++c) gradient[3 * atoms[j] + c] += W * F[3 * j + c] + e * dW[3 * j + c];
}

void grid_xc_energy_pert(double* e, const double* d1a, const double* d1b, const double* d2aa, const double* d2ab,
                         const double* d2bb, const double* x1a, const double* x1b, const double* x2a,
                         const double* x2b, int L) {
  const int grad = L >= 1 ? 1 : 0;
  double qa[4] = {0, 0, 0, 0}, qb[4] = {0, 0, 0, 0};
  xc_contract_d2(qa, qb, d2aa, d2ab, d2bb, x2a, x2b, grad);
  *e += xc_contract_d1(d1a, d1b, x1a, x1b, grad) + 0.25 * xc_contract_d1(qa, qb, x2a, x2b, grad);
}

void grid_xc_nuc_contract_pert(double* F, const double* d1a, const double* d1b, const double* d2aa,
                               const double* d2ab, const double* d2bb, const double* d3aaa, const double* d3aab,
                               const double* d3abb, const double* d3bbb, const double* x1a, const double* x1b,
                               const double* x2a, const double* x2b, const double* D0a, const double* D0b,
                               const double* X1a, const double* X1b, const double* X2a, const double* X2b, int L,
                               int m) {
  const int grad = L >= 1 ? 1 : 0;
  double rows[6][4];
  pert_row_coefficients(rows, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, x1a, x1b, x2a, x2b, L);
  for (int i = 0; i < m; ++i)
    F[i] = xc_contract_d1(rows[0], rows[1], D0a + 4 * i, D0b + 4 * i, grad) +
           xc_contract_d1(rows[2], rows[3], X1a + 4 * i, X1b + 4 * i, grad) +
           xc_contract_d1(rows[4], rows[5], X2a + 4 * i, X2b + 4 * i, grad);
}

void grid_xc_gradient_pass_b(Molecule* molecule, Basis* basis, Grid* grid, const double* a0, const double* b0,
                             const double* a1, const double* b1, const double* a2, const double* b2,
                             const double* partition, double* gradient, Functional f, int nset, int closed) {
  GridPass pass;
  const auto [M, N3, lset] = open_gradient_pass(&pass, molecule, basis, grid, f, nset, "grid_xc_gradient_pass_b");
  // The six coefficient arrays (alpha 0, beta 0, alpha 1, beta 1, alpha 2,
  // beta 2) and the partition coefficients: the master's copied, received
  // elsewhere.
  double* C = mem_alloc_n<double>(6 * lset + M + 1);
  double* P = C + 6 * lset;
  if (msg_master) {
    const double* in[6] = {a0, b0, a1, b1, a2, b2};
    for (int k = 0; k < 6; ++k) std::copy(in[k], in[k] + lset, C + k * lset);
    std::copy(partition, partition + M, P);
  }
  grid_bcast_doubles(C, 6 * lset + M);
  const int64_t lg = nset * N3;
  double* grad = mem_alloc_n<double>(std::max<int64_t>(lg, 1) + std::max<int64_t>(N3, 1) + 24 * kP);
  double* F = grad + std::max<int64_t>(lg, 1);
  double* Kall = F + std::max<int64_t>(N3, 1);
  std::fill(grad, grad + lg, 0.0);

  // Vector t = 2 k + spin of pair k: sums T[t], density block rho[t] and the
  // coefficients K[t] of its derivative rows; closed: beta = alpha.
  FitChunk c = fit_chunk_alloc(pass, f.deriv_order, 6, false);
  const double* T[6];
  const double* rho[6];
  double* K[6];
  for (int t = 0; t < 6; ++t) {
    const int v = closed ? t - t % 2 : t;
    T[t] = c.T + v * c.lt;
    rho[t] = c.rho + v * 4 * kP;
    K[t] = Kall + t * 4 * kP;
  }
  const double cut = grid->small[0];
  const auto weights = [&](const int32_t* order, int nb) { fit_chunk_weights(c, pass, order, nb, P); };
  for_chunk_sets(pass, nset, F, grad, N3, weights, [&](int s, int nl, int nb) {
    for (int t = 0; t < 6; t += closed ? 2 : 1) {
      fit_chunk_sums(c, nl, nb, C + t * lset + s * M, c.T + t * c.lt);
      fit_chunk_density(c, nl, c.T + t * c.lt, c.rho + t * 4 * kP);
    }
    pert_chunk_terms(c, f, cut, nb, rho, K);
    fit_chunk_force<6>(c, nl, pass.own, nb, K, T, F);
  });
  close_gradient_pass(&pass, grad, lg, gradient);
}

void grid_xc_gradient_pass(Molecule* molecule, Basis* basis, Grid* grid, const double* a, const double* b,
                           const double* partition, double* gradient, Functional f, int nset, int closed) {
  GridPass pass;
  const auto [M, N3, lset] = open_gradient_pass(&pass, molecule, basis, grid, f, nset, "grid_xc_gradient_pass");
  // Coefficients: the master's arrays copied, received elsewhere; the
  // gradient summed here from zero and added to the master's at the end.
  double* A = mem_alloc_n<double>(2 * lset + M + 1);
  double* B = A + lset;
  double* P = B + lset;
  if (msg_master) {
    std::copy(a, a + lset, A);
    std::copy(b, b + lset, B);
    std::copy(partition, partition + M, P);
  }
  grid_bcast_doubles(A, 2 * lset + M);
  const int64_t lg = nset * N3;
  double* grad = mem_alloc_n<double>(std::max<int64_t>(lg, 1) + std::max<int64_t>(N3, 1));
  double* F = grad + std::max<int64_t>(lg, 1);
  std::fill(grad, grad + lg, 0.0);

  // The sums of every chunk formed entry by entry and at once for the
  // partition coefficients (vector 0) and every set's alpha and beta
  // coefficients (vectors 1 + nspin s + spin; closed: the beta sums are the
  // alpha ones).
  const int nspin = closed ? 1 : 2, nv = 1 + nspin * nset;
  FitChunk c = fit_chunk_alloc(pass, f.deriv_order, nv, true);
  const double** coef = mem_alloc_n<const double*>(nv);
  double** Tv = mem_alloc_n<double*>(nv);
  coef[0] = P;
  for (int v = 0; v < nv; ++v) Tv[v] = c.T + v * c.lt;
  for (int s = 0; s < nset; ++s) {
    coef[1 + nspin * s] = A + s * M;
    if (!closed) coef[2 + nspin * s] = B + s * M;
  }
  // Closed: the beta derivatives equal the alpha ones (xc_functional_batch
  // copies them), so the alpha terms are contracted once and counted twice.
  const double* const K[2] = {c.d1, c.d1 + 4 * kP};
  XcBatchOut out{};
  out.ex = c.ex;
  out.ec = c.ex + kP;
  out.d1a = c.d1;
  out.d1b = closed ? nullptr : c.d1 + 4 * kP;
  const double cut = grid->small[0];
  const auto weights = [&](const int32_t* order, int nb) {
    fit_chunk_fill_sums(c, pass, order, nb, nv, coef, Tv);
    fit_chunk_partition(c, pass.nlist, pass.own, nb, Tv[0]);
  };
  for_chunk_sets(pass, nset, F, grad, N3, weights, [&](int s, int nl, int nb) {
    double* Ta = Tv[1 + nspin * s];
    double* Tb = Tv[nspin * (s + 1)];
    const double* const T[2] = {Ta, Tb};
    fit_chunk_density(c, nl, Ta, c.rho);
    if (!closed) fit_chunk_density(c, nl, Tb, c.rho + 4 * kP);
    xc_functional_batch(&f, nb, kP, c.rho, closed ? nullptr : c.rho + 4 * kP, closed, cut, 1, &out);
    for (int p = 0; p < nb; ++p) c.e[p] = c.ex[p] + c.ex[kP + p];
    if (closed)
      fit_chunk_force<1, true>(c, nl, pass.own, nb, K, T, F);
    else
      fit_chunk_force<2>(c, nl, pass.own, nb, K, T, F);
  });
  close_gradient_pass(&pass, grad, lg, gradient);
}

void grid_point_density_nuc_dm(const double* P, double* u, double* D, const double* values, const int32_t* index,
                               const int32_t* atom_start, int n, int G, int count, int L) {
  // y[c count + k] = (P phi_c)_k for c = 0 (values) and, for L >= 1, x, y, z.
  const int nc = L >= 1 ? 4 : 1;
  double* y = mem_alloc_n<double>(std::max(4 * count, 1));
  std::fill(y, y + nc * count, 0.0);
  for (int k = 0; k < count; ++k) {
    const int64_t gk = index[k];
    const double* Pk = P + gk * (gk + 1) / 2;
    for (int l = 0; l <= k; ++l) {
      const int64_t gl = index[l];
      const double pkl = gl <= gk ? Pk[gl] : P[gl * (gl + 1) / 2 + gk];
      for (int c = 0; c < nc; ++c) {
        y[c * count + k] += pkl * values[static_cast<int64_t>(l) * G + c];
        if (l < k) y[c * count + l] += pkl * values[static_cast<int64_t>(k) * G + c];
      }
    }
  }
  u[0] = u[1] = u[2] = u[3] = 0.0;
  for (int k = 0; k < count; ++k) {
    const double* v = values + static_cast<int64_t>(k) * G;
    u[0] += v[0] * y[k];
    if (L >= 1)
      for (int d = 0; d < 3; ++d) u[1 + d] += 2.0 * v[1 + d] * y[k];
  }
  for (int j = 0; j < n; ++j)
    for (int c = 0; c < 3; ++c) {
      double* row = D + 4 * (3 * j + c);
      row[0] = row[1] = row[2] = row[3] = 0.0;
      for (int k = atom_start[j]; k < atom_start[j + 1]; ++k) {
        const double* v = values + static_cast<int64_t>(k) * G;
        row[0] -= 2.0 * v[1 + c] * y[k];
        if (L >= 1)
          for (int d = 0; d < 3; ++d) row[1 + d] -= 2.0 * (v[kCD[c][d]] * y[k] + v[1 + c] * y[(1 + d) * count + k]);
      }
    }
  mem_free(y);
}

void grid_xc_gradient_front(const char* molecule, const char* basis2, const char* grid_name, const char* gradient,
                            const char* da, const char* db, const char* atomic_d, const Functional* functional,
                            int closed) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis2, mol);
  Grid* grid = grid_read(1, grid_name);
  timer_op(kSection, '0');
  const int64_t N3 = 3LL * mol->N, M = basis->nfunc;
  double* block = mem_alloc_n<double>(msg_master ? N3 + 3 * M : 1);
  if (msg_master) {
    store_read(gradient, 0, block, 8 * N3);
    store_read(da, 0, block + N3, 8 * M);
    store_read(db, 0, block + N3 + M, 8 * M);
    store_read(atomic_d, 0, block + N3 + 2 * M, 8 * M);
  }
  Functional f{};
  if (msg_master) f = *functional;
  msg_op(&f, static_cast<int>(sizeof f), MSG_BYTE, 0, 'b');
  grid_xc_gradient_pass(mol, basis, grid, block + N3, block + N3 + M, block + N3 + 2 * M, block, f, 1, closed);
  if (msg_master) store_write(gradient, 0, block, 8 * N3);
  timer_op(kSection, 'r');
  mem_free(mol);
}

void grid_xc_gradient_fit() {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis2", mol);
  Grid* grid = grid_read(1, "Grid");
  Functional f;
  grid_read_functional(&f);
  const int closed = grid_read_int("closed");
  const int64_t N3 = 3LL * mol->N, M = basis->nfunc;
  double* block = mem_alloc_n<double>(msg_master ? N3 + 3 * M : 1);
  if (msg_master) {
    store_read("Gradient", 0, block, 8 * N3);
    store_read("atomic_d", 0, block + N3 + 2 * M, 8 * M);
    store_read("da", 0, block + N3, 8 * M);
    store_read(closed ? "da" : "db", 0, block + N3 + M, 8 * M);
  }
  grid_xc_gradient_pass(mol, basis, grid, block + N3, block + N3 + M, block + N3 + 2 * M, block, f, 1, closed);
  if (msg_master) store_write("Gradient", 0, block, 8 * N3);
  mem_free(mol);
}
