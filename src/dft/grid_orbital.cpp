#include "dft/grid_orbital.hpp"

#include <algorithm>

#include "dft/functional.hpp"
#include "dft/grid_ao.hpp"
#include "dft/grid_orbital_chunk.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_patch.hpp"
#include "dft/grid_shell.hpp"
#include "dft/xc.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

inline const double* packed_row(const double* D, int i) { return D + static_cast<int64_t>(i) * (i + 1) / 2; }
inline double* packed_row(double* D, int i) { return D + static_cast<int64_t>(i) * (i + 1) / 2; }

// y = D x restricted to the emitted functions, row by row over the lower
// triangle: y[i] = sum_{m<=i} D(i,m) x[m], then y[m] += x[i] D(i,m) for m < i.
// MODE 0 rho, 1 gradient, 2 tau, 3 laplacian.
template <int MODE>
void point_density(const double* D, double* out, const double* ao, const int32_t* idx, int G, int n) {
  constexpr int kGrad = MODE >= 1 ? 3 : 0;
  constexpr int kLap = MODE == 3 ? 1 : 0;
  constexpr int kRows = 1 + kGrad + kLap;                    // phi, dphi/dc, lap phi
  constexpr int kProducts = 1 + (MODE >= 2 ? 3 : 0) + kLap;  // D phi, D dphi/dc, D lap phi
  const int64_t nn = std::max(n, 1);
  double* scratch = mem_alloc_n<double>(nn * (kRows + kProducts + 1));
  double* x = scratch;               // component-major rows of the emitted values
  double* y = x + kRows * nn;        // the products
  double* z = y + kProducts * nn;    // one gathered row of D
  for (int i = 0; i < n; ++i) {
    const double* v = ao + static_cast<int64_t>(i) * G;
    x[i] = v[0];
    for (int c = 0; c < kGrad; ++c) x[(1 + c) * nn + i] = v[1 + c];
    if constexpr (kLap) x[4 * nn + i] = v[4] + v[5] + v[6];
  }
  for (int64_t i = 0; i < kProducts * nn; ++i) y[i] = 0.0;
  // Product t is D times row t: y (phi), then y_c (dphi/dc) and y_L (lap phi).
  for (int i = 0; i < n; ++i) {
    const double* row = packed_row(D, idx[i]);
    for (int m = 0; m <= i; ++m) z[m] = row[idx[m]];
    for (int t = 0; t < kProducts; ++t) {
      const double* xs = x + t * nn;
      double* yt = y + t * nn;
      double s = 0.0;
      for (int m = 0; m <= i; ++m) s += z[m] * xs[m];
      yt[i] += s;
      const double xi = xs[i];
      for (int m = 0; m < i; ++m) yt[m] += xi * z[m];
    }
  }
  out[0] = vec_dot(x, y, n);
  if constexpr (MODE >= 1)
    for (int c = 0; c < 3; ++c) out[1 + c] = 2.0 * vec_dot(x + (1 + c) * nn, y, n);
  if constexpr (MODE >= 2) {
    double t2 = 0.0;
    for (int c = 0; c < 3; ++c) t2 += vec_dot(x + (1 + c) * nn, y + (1 + c) * nn, n);
    out[4] = t2;
  }
  if constexpr (MODE == 3) {
    out[5] = vec_dot(x + 4 * nn, y, n);
    out[6] = vec_dot(x + 4 * nn, y + 4 * nn, n);
  }
  mem_free(scratch);
}

}  // namespace

void grid_point_density(const double* D, double* out, const double* ao, const int32_t* idx, int G, int n) {
  point_density<0>(D, out, ao, idx, G, n);
}
void grid_point_density_gradient(const double* D, double* out, const double* ao, const int32_t* idx, int G,
                                 int n) {
  point_density<1>(D, out, ao, idx, G, n);
}
void grid_point_density_tau(const double* D, double* out, const double* ao, const int32_t* idx, int G, int n) {
  point_density<2>(D, out, ao, idx, G, n);
}
void grid_point_density_laplacian(const double* D, double* out, const double* ao, const int32_t* idx, int G,
                                  int n) {
  point_density<3>(D, out, ao, idx, G, n);
}

void grid_scatter_axpy(const int32_t* idx, double* y, const double* x, int n, double a) {
  for (int i = 0; i < n; ++i) y[idx[i]] += a * x[i];
}

void grid_scatter_axpy2(const int32_t* idx, double* y, const double* x, const double* z, int n, double a,
                        double b) {
  for (int i = 0; i < n; ++i) y[idx[i]] += a * x[i] + b * z[i];
}

void grid_xc_matrix_add(double* F, const double* v, const double* ao, const int32_t* idx, int G, int n,
                        double w) {
  double* phi = mem_alloc_n<double>(std::max(n, 1));
  for (int i = 0; i < n; ++i) phi[i] = ao[static_cast<int64_t>(i) * G];
  const double f = w * v[0];
  for (int i = 0; i < n; ++i) grid_scatter_axpy(idx, packed_row(F, idx[i]), phi, i + 1, f * phi[i]);
  mem_free(phi);
}

void grid_xc_matrix_add_grad(double* F, const double* v, const double* ao, const int32_t* idx, int G, int n,
                             double w) {
  double* phi = mem_alloc_n<double>(2 * std::max(n, 1));
  double* t = phi + std::max(n, 1);
  for (int i = 0; i < n; ++i) {
    const double* a = ao + static_cast<int64_t>(i) * G;
    phi[i] = a[0];
    t[i] = w * (0.5 * v[0] * a[0] + v[1] * a[1] + v[2] * a[2] + v[3] * a[3]);
  }
  for (int i = 0; i < n; ++i) grid_scatter_axpy2(idx, packed_row(F, idx[i]), phi, t, i + 1, t[i], phi[i]);
  mem_free(phi);
}

void grid_point_expansion_d2(const Basis* basis, const double* c, const double* point, double* out) {
  const int N = basis->N;
  double* values = mem_alloc_n<double>(10 * static_cast<int64_t>(std::max(basis->nfunc, 1)));
  int32_t* ints = mem_alloc_n<int32_t>(basis->nfunc + 2 * N + 2);
  int32_t* index = ints;
  int32_t* start = index + basis->nfunc;
  int32_t* list = start + N + 1;
  int count = 0;
  for (int a = 0; a < N; ++a) {
    const double* A = basis->xyz + 3 * a;
    const double dx = point[0] - A[0], dy = point[1] - A[1], dz = point[2] - A[2];
    if (dx * dx + dy * dy + dz * dz <= basis->atom_ext[a]) list[count++] = a;
  }
  list[count] = -1;
  const int n = grid_ao_values_d2(basis, point, list, values, index, start);
  // Function components xx yy zz xy xz yz to the packed Hessian xx xy yy xz yz zz.
  constexpr int kFrom[10] = {0, 1, 2, 3, 4, 7, 5, 8, 9, 6};
  for (int q = 0; q < 10; ++q) out[q] = 0.0;
  for (int k = 0; k < n; ++k)
    for (int q = 0; q < 10; ++q) out[q] += c[index[k]] * values[10 * static_cast<int64_t>(k) + kFrom[q]];
  mem_free(values);
}

namespace {

// Points of one shell processed as a block: a run of 64 of the compact
// order reaches fewer functions than one of 128, and the density and
// potential products grow with the square of their number.
constexpr int kChunkPoints = 64;
static_assert(kChunkPoints % GRID_AO_LANES == 0, "the batched evaluator writes whole lanes");

// The functions of the shell's listed atoms: their count.
int shell_block_size(const Basis* basis, const int32_t* list) {
  int u = 0;
  for (int l = 0; list[l] >= 0; ++l) u += basis->atom_first[list[l] + 1] - basis->atom_first[list[l]];
  return u;
}

// The largest shell block of grid g: sizes the work arrays of the pass once.
int largest_shell_block(const GridPass* pass) {
  const Grid* grid = pass->grid;
  int32_t own = 0;
  int umax = 1;
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) {
      double r = 0.0, wr = 0.0;
      grid_radial_point(&r, &wr, grid->nradial[a], i, grid->size[a]);
      grid_neighbour_atoms(grid->natom, pass->mol->xyz, pass->basis->atom_ext, a, pass->list, &own, r);
      umax = std::max(umax, shell_block_size(pass->basis, pass->list));
    }
  return umax;
}

// Rows of the basis-function block: the chunk's points and 8 more, so that
// the rows of successive functions (4 KiB apart otherwise) do not all fall
// into the same sets of the first-level cache.
constexpr int kRowLength = kChunkPoints + 8;

// Work arrays of the blocked pass, in the layouts of the chunk kernels
// (dft/grid_orbital_chunk.hpp). The functions present in a chunk of points
// are those grid_ao_values_batch emits, at positions 0 .. m-1 in emission
// order; ld is the largest shell block. Consecutive chunks mostly hold the
// same functions: the gathered density and the summed potential blocks are
// kept while the function list stays the same ("held"), so that the packed
// matrices are read and written once per change of the list.
struct XcBlock {
  int ld;           // rows of Dc, rows of Fc
  int ldv;          // ld rounded up to 8: row length of Yt and Fc
  int G;            // components per function in X: 1 (values) or 4 (values and gradient)
  int nspin;        // spin blocks of Dc and Fc
  int mh;           // functions of the held list (0: none)
  int nrun;         // runs of consecutive global numbers in the held list
  bool fresh;       // no chunk added to Fc since the list was taken
  double* xyz;      // [3 kChunkPoints] the chunk's points
  int32_t* func;    // [ld] global function of each position
  int32_t* held;    // [ld] the held list
  int32_t* run;     // [ld + 1] first position of each run; run[nrun] = mh
  int32_t* start;   // [natom + 1] first position of each listed atom
  double* X;        // [ld G kRowLength] X_c(p, u) at X[(u G + c) kRowLength + p]
  double* Yt;       // [kChunkPoints ldv] weighted potential, point p and function v at Yt[p ldv + v]
  double* Dc;       // [nspin][ld ld] density over the held functions
  double* Fc;       // [nspin][ld ldv] sum over the chunks since the list was taken of Y^T X0, (u, v) at Fc[v + u ldv]
};

// The held list ascends (atoms in list order, functions in basis order), so
// for u <= v element (held[u], held[v]) lies in packed row held[v]; a run of
// consecutive global numbers is a contiguous stretch of that row.

// Dc(u, v) = D(held[u], held[v]) from the packed D for u <= v (the upper
// triangle, all the density kernel reads): the rows u <= v of each column by
// runs.
void gather_density(const XcBlock& b, const double* D, double* Dc) {
  const int m = b.mh;
  const int64_t ld = b.ld;
  for (int v = 0; v < m; ++v) {
    const double* row = packed_row(D, b.held[v]);
    double* col = Dc + v * ld;
    for (int r = 0; r < b.nrun && b.run[r] <= v; ++r) {
      const int u0 = b.run[r], u1 = std::min(b.run[r + 1], v + 1);
      std::copy(row + b.held[u0], row + b.held[u0] + (u1 - u0), col + u0);
    }
  }
}

// F(held[u], held[v]) += Fc[v + u ld] + Fc[u + v ld] over the pairs v <= u
// (the diagonal gets twice its element), packed F. The pair sums are formed
// in place in the rows of Fc (row u, positions v <= u), then added by runs.
void scatter_fock(const XcBlock& b, double* F, double* Fc) {
  const int m = b.mh;
  const int64_t ld = b.ldv;
  for (int u = 0; u < m; ++u) {
    double* fu = Fc + u * ld;
    for (int v = 0; v < u; ++v) fu[v] += Fc[u + v * ld];
    fu[u] += fu[u];
    double* row = packed_row(F, b.held[u]);
    for (int r = 0; r < b.nrun && b.run[r] <= u; ++r) {
      const int v0 = b.run[r], v1 = std::min(b.run[r + 1], u + 1);
      double* dst = row + b.held[v0] - v0;
      for (int v = v0; v < v1; ++v) dst[v] += fu[v];
    }
  }
}

// Adds the held potential blocks onto the packed matrices and drops the list.
void release_held(XcBlock& b, double* const* F) {
  const int64_t blk = static_cast<int64_t>(b.ld) * b.ldv;
  for (int s = 0; s < b.nspin && b.mh > 0 && !b.fresh; ++s) scatter_fock(b, F[s], b.Fc + s * blk);
  b.mh = 0;
}

// Makes the chunk's m functions the held list unless they already are:
// releases the old one, gathers the densities; the potential sums start
// afresh with the next chunk.
void hold_functions(XcBlock& b, int m, const double* const* D, double* const* F) {
  if (m == b.mh && std::equal(b.func, b.func + m, b.held)) return;
  release_held(b, F);
  std::copy(b.func, b.func + m, b.held);
  b.mh = m;
  b.nrun = 0;
  for (int u = 0; u < m; ++u)
    if (u == 0 || b.held[u] != b.held[u - 1] + 1) b.run[b.nrun++] = u;
  b.run[b.nrun] = m;
  b.fresh = true;
  const int64_t blk = static_cast<int64_t>(b.ld) * b.ld;
  for (int s = 0; s < b.nspin; ++s) gather_density(b, D[s], b.Dc + s * blk);
}

// Y(p, u) = w (0.5 v0 X0 + sum_c v_c X_c) per point (v[c kChunkPoints + p]),
// then Fc(s) += Y^T X0 over the held functions (F gets Fc + Fc^T on release).
void chunk_fock(XcBlock& b, int s, int m, int nb, const double* v, const double* w) {
  constexpr int P = kChunkPoints;
  if (m == 0) return;
  double a[4 * P];
  for (int p = 0; p < nb; ++p) {
    a[p] = 0.5 * w[p] * v[p];
    for (int c = 1; c < b.G; ++c) a[c * P + p] = w[p] * v[c * P + p];
  }
  for (int c = 0; c < b.G; ++c)
    for (int p = nb; p < round8(nb); ++p) a[c * P + p] = 0.0;  // the kernel's last vector
  grid_orbital_chunk_potential(b.X, kRowLength, b.G, a, P, m, nb, b.Yt, b.ldv);
  double* Fc = b.Fc + static_cast<int64_t>(s) * b.ld * b.ldv;
  grid_orbital_chunk_fock(b.X, kRowLength, b.G, b.Yt, b.ldv, Fc, b.ldv, m, nb, !b.fresh);
}

// Collective (the overlap's timer section): the electrons the densities Da
// (+ Db, or twice Da when Db is null) hold, tr(D S) with the overlap S of
// the basis, on the master (0 elsewhere).
double density_electrons(const Basis* basis, const double* Da, const double* Db) {
  if (!msg_master) {
    int1e_overlap(basis, nullptr, 0.0);
    return 0.0;
  }
  const int n = basis->nfunc;
  double* S = mem_alloc_n<double>(std::max<int64_t>(static_cast<int64_t>(n) * (n + 1) / 2, 1));
  int1e_overlap(basis, S, 0.0);
  const double na = mat_trace(Da, S, n, 0, 0);
  const double count = Db ? na + mat_trace(Db, S, n, 0, 0) : 2.0 * na;
  mem_free(S);
  return count;
}

}  // namespace

void grid_integrate_xc_orbital() {
  static const char* kPass = "grid_integrate_xc_orbital";
  GridPass pass;
  const auto [f, closed, fine, grid] = grid_pass_open_xc(&pass, "Basis", kPass);
  const int q = f.deriv_order;

  const int64_t N = pass.nfunc;
  const int64_t NP = N * (N + 1) / 2;
  const int nspin = closed ? 1 : 2;
  // Da (Db), then Fa (Fb) and the sums Ex, Ec and the electron count, which
  // one reduction adds up.
  const int64_t nsum = nspin * NP + 3;
  double* Da = mem_alloc_n<double>(nspin * NP + nsum);
  double* Db = closed ? Da : Da + NP;
  double* Fa = Da + nspin * NP;
  double* Fb = closed ? Fa : Fa + NP;
  double* sums = Fa + nspin * NP;  // Ex, Ec, electrons
  for (int s = 0; s < nspin; ++s) {
    double* D = s == 0 ? Da : Db;
    double* F = s == 0 ? Fa : Fb;
    if (msg_master) {
      store_read(s == 0 ? "Da" : "Db", 0, D, 8 * NP);
      store_read(s == 0 ? "Fa" : "Fb", 0, F, 8 * NP);
    } else {
      for (int64_t i = 0; i < NP; ++i) F[i] = 0.0;
    }
  }
  grid_bcast_doubles(Da, nspin * NP);
  sums[0] = sums[1] = sums[2] = 0.0;

  // Work arrays, sized once from the largest shell block.
  constexpr int P = kChunkPoints;
  XcBlock b;
  b.ld = largest_shell_block(&pass);
  b.ldv = round8(b.ld);
  b.G = q == 0 ? 1 : 4;
  b.nspin = nspin;
  b.mh = 0;
  b.nrun = 0;
  b.fresh = true;
  b.xyz = mem_alloc_n<double>(3 * P);
  b.func = mem_alloc_n<int32_t>(b.ld);
  b.held = mem_alloc_n<int32_t>(b.ld);
  b.run = mem_alloc_n<int32_t>(b.ld + 1);
  b.start = mem_alloc_n<int32_t>(grid->natom + 1);
  b.X = mem_alloc_n<double>(static_cast<int64_t>(b.G) * b.ld * kRowLength);
  b.Yt = mem_alloc_n<double>(static_cast<int64_t>(P) * b.ldv);
  b.Dc = mem_alloc_n<double>(nspin * static_cast<int64_t>(b.ld) * b.ld);
  b.Fc = mem_alloc_n<double>(nspin * static_cast<int64_t>(b.ld) * b.ldv);
  const double* Ds[2] = {Da, Db};
  double* rho = mem_alloc_n<double>(2 * 4 * P);  // per spin: rho, gx, gy, gz, points fastest
  vec_set(rho, 2 * 4 * P, 0.0);                   // the gradient stays 0 without gradient columns
  double* pot = mem_alloc_n<double>(2 * 4 * P);  // d1a, d1b likewise
  double* exc = mem_alloc_n<double>(2 * P);      // ex, ec per point
  double* wts = mem_alloc_n<double>(P);
  XcBatchOut out{};
  out.ex = exc;
  out.ec = exc + P;
  out.d1a = pot;
  out.d1b = closed ? nullptr : pot + 4 * P;

  // The matrices and energies sum over chunks, claimed in units where the
  // processes share memory (grid_patch_open_units): each unit's slot is laid
  // out as Fa, Fb, Ex, Ec and the electron count are here.
  GridPatchDeal deal;
  GridPatchWeights weights;
  GridPatchUnits units;
  grid_patch_open_units(&pass, P, kPass, nsum, &deal, &weights, &units);
  double* Fu[2] = {Fa, Fb};  // where the held blocks go: this process's matrices or the unit's slot
  double* acc = sums;         // Ex, Ec, electrons likewise
  // Chunks are runs of the shell's compact order, patches of the sphere that
  // reach fewer functions than points spread over it.
  grid_patch_for_chunks(&pass, deal, P, [&](const int32_t* order, int nb, int64_t k) {
    if (double* to = grid_patch_unit_slot(&units, deal)) {
      // A new unit starts from an empty held list.
      release_held(b, Fu);
      Fu[0] = to;
      Fu[1] = closed ? to : to + NP;
      acc = to + nspin * NP;
    }
    grid_patch_chunk_weights(&weights, k, order, nb, wts);
    for (int n = 0; n < nb; ++n) {
      const int j = order[n];
      for (int c = 0; c < 3; ++c) b.xyz[3 * n + c] = pass.xyz[3 * j + c];
    }
    const int m = grid_ao_values_batch(q, pass.basis, b.xyz, nb, pass.list, b.X, kRowLength, b.func, b.start);
    hold_functions(b, m, Ds, Fu);
    for (int s = 0; s < nspin; ++s)
      grid_orbital_chunk_density(b.X, kRowLength, b.G, b.Dc + s * static_cast<int64_t>(b.ld) * b.ld, b.ld, m, nb,
                                 rho + s * 4 * P, P);
    xc_functional_batch(&f, nb, P, rho, closed ? nullptr : rho + 4 * P, closed, 1e-9, 1, &out);
    const double* rbeta = closed ? rho : rho + 4 * P;
    for (int p = 0; p < nb; ++p) {
      acc[0] += wts[p] * exc[p];
      acc[1] += wts[p] * exc[P + p];
      acc[2] += wts[p] * (rho[p] + rbeta[p]);
    }
    for (int s = 0; s < nspin; ++s) chunk_fock(b, s, m, nb, pot + s * 4 * P, wts);
    b.fresh = false;
  });
  release_held(b, Fu);
  grid_patch_units_close(&units, Fa);
  grid_sum_doubles(Fa, nsum);
  const double count[2] = {sums[2], density_electrons(pass.basis, Da, closed ? nullptr : Db)};
  if (msg_master) {
    store_write("Ex", 0, &sums[0], 8);
    store_write("Ec", 0, &sums[1], 8);
    store_write("grid_electrons", 0, count, 16);
    for (int s = 0; s < nspin; ++s) store_write(s == 0 ? "Fa" : "Fb", 0, s == 0 ? Fa : Fb, 8 * NP);
  }
  grid_pass_close(&pass);
  timer_op("Numerical Integration", '+');
}
