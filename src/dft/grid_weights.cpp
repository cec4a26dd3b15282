#include "dft/grid_weights.hpp"

#include <algorithm>
#include <cmath>

#include "dft/grid_chunk.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_patch.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

constexpr double kFourThirds = 4.0 / 3.0;

// The occupation weights of the spherical-atom orbitals in the record.
const double* atom_occupations(const AtomBasis* r) { return r->atomic_occupations; }

// Spherical-atom density of list entry l and its position derivative
// q = -d rho/d r (when grad is given).
double orbital_density(const AtomBasis* rec, const double* ao, int i0, int i1, const int32_t* fidx, int first,
                       int stride, double* q) {
  const int nA = rec->nfunc;
  const double* occ = atom_occupations(rec);
  double rho = 0.0;
  if (q) q[0] = q[1] = q[2] = 0.0;
  for (int k = 0; k < nA; ++k) {
    if (occ[k] == 0.0) continue;
    const double* C = rec->atomic_orbitals + static_cast<int64_t>(k) * nA;
    double phi = 0.0, dphi[3] = {0.0, 0.0, 0.0};
    for (int i = i0; i < i1; ++i) {
      const double c = C[fidx[i] - first];
      phi += c * ao[static_cast<int64_t>(i) * stride];
      if (q)
        for (int x = 0; x < 3; ++x) dphi[x] += c * ao[static_cast<int64_t>(i) * stride + 1 + x];
    }
    rho += occ[k] * phi * phi;
    if (q)
      for (int x = 0; x < 3; ++x) q[x] -= 2.0 * occ[k] * phi * dphi[x];
  }
  return rho;
}

void orbital_weight(double* w, double* grad, AtomBasis* const* atoms, const double* ao, const int32_t* list,
                    const int32_t* ranges, const int32_t* fidx, const int32_t* first, int n, int own,
                    int stride) {
  double S = 0.0, p_own = 0.0;
  for (int l = 0; l < n; ++l) {
    const int A = list[l];
    double q[3];
    const double rho = orbital_density(atoms[A], ao, ranges[l], ranges[l + 1], fidx, first[A], stride,
                                       grad ? q : nullptr);
    const double r = std::max(rho, 1e-12);
    const double p = std::pow(r, kFourThirds);
    S += p;
    if (l == own) p_own = p;
    if (grad)
      for (int x = 0; x < 3; ++x) grad[3 * l + x] = kFourThirds * p / r * q[x];
  }
  if (S <= 0.0) {
    *w = 0.0;
    if (grad) vec_set(grad, 3 * n, 0.0);
    return;
  }
  *w = *w * p_own / S;
  if (grad) vec_scale(grad, 3 * n, -*w / S);
}

// Runs kernel(chunk, w) (w[p] the shell weights of the chunk's points, to be
// multiplied by their partition weights) over the patches of every shell of
// grid g that deal gives this process (dft/grid_patch.hpp) and stores W[k]
// for each point of global index k of them and, when xyz is given, its
// coordinates at xyz + 3k.
// values: the chunks get their block of function values (grid_patch_fill),
// else their points alone (grid_patch_points).
template <class Kernel>
void patch_sweep(GridPass* pass, int g, GridPatchDeal& deal, double* W, double* xyz, bool values, Kernel&& kernel) {
  pass->g = g;
  const Grid* grid = pass->grid;
  GridChunk chunk;
  grid_chunk_alloc(&chunk, pass, 1);
  double w[GRID_CHUNK_POINTS];
  int64_t k = 0;
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) {
      const int n = grid->order[a][i][g];
      const int nc = (n + GRID_CHUNK_POINTS - 1) / GRID_CHUNK_POINTS;  // grid_patch_count of the shell
      bool generated = false;
      for (int c = 0; c < nc; ++c) {
        if (!deal.mine()) continue;
        if (!generated) grid_pass_shell(pass, a, i, n);  // only shells with chunks of this process
        generated = true;
        if (values)
          grid_patch_fill(&chunk, pass, c);
        else
          grid_patch_points(&chunk, pass, c);
        for (int p = 0; p < chunk.nb; ++p) w[p] = pass->wshell[chunk.point[p]];
        kernel(&chunk, w);
        for (int p = 0; p < chunk.nb; ++p) {
          W[k + chunk.point[p]] = w[p];
          if (xyz)
            for (int x = 0; x < 3; ++x) xyz[3 * (k + chunk.point[p]) + x] = chunk.xyz[3 * p + x];
        }
      }
      k += n;
    }
  grid_chunk_free(&chunk);
}

// The fitted partition weights of the patches deal gives this process, as
// patch_sweep stores them (grid_weights and grid_xc_pass_b share it).
void fitted_sweep(GridPass* pass, int g, GridPatchDeal& deal, const double* coef, double* W, double* xyz) {
  patch_sweep(pass, g, deal, W, xyz, false, [&](GridChunk* chunk, double* w) {
    grid_partition_weight_points_density(chunk, pass, pass->own, pass->nlist, coef, w, 0, nullptr, nullptr);
  });
}

// Runs the weight kernel over every point of grid g and returns the array
// that holds the weights on the master. When the processes share memory
// they claim patches and write their points' weights in place into the
// node-shared array (msg_shared_doubles, sized by the caller), which is
// returned once all have written. Otherwise each process takes its dealt
// patches into W (zeroed over npoints[g] first) and W is summed onto the
// master. coef: the fitted atomic densities, or null for the orbital model.
const double* weight_sweep(GridPass* pass, int g, const double* coef, double* W) {
  const int64_t np = pass->grid->npoints[g];
  pass->g = g;
  GridPatchDeal deal;
  grid_patch_deal_start(&deal, grid_patch_total(pass, GRID_CHUNK_POINTS));
  const bool shared = deal.counter != nullptr;
  if (shared) {
    W = msg_shared_doubles(np);
  } else {
    vec_set(W, static_cast<int>(np), 0.0);
  }
  const Basis* basis = pass->basis;
  if (coef) {
    fitted_sweep(pass, g, deal, coef, W, nullptr);
  } else {
    patch_sweep(pass, g, deal, W, nullptr, true, [&](const GridChunk* chunk, double* w) {
      grid_partition_weight_orbital_chunk(chunk, basis->atoms, pass->list, basis->atom_first, pass->nlist,
                                          pass->own, w);
    });
  }
  if (shared) {
    msg_barrier();  // every point written: the master may read them all
  } else {
    grid_sum_doubles(W, np);
  }
  return W;
}

// The two stored arrays, coarse first, from the fitted (orbital 0) or the
// orbital (orbital 1) model.
void weights_both(int orbital) {
  timer_op("Grid Construction", '-');
  GridPass pass;
  grid_pass_open(&pass, "Grid", orbital ? "Basis" : "Basis2", orbital ? "grid_weights_orbital" : "grid_weights");
  double* coef = nullptr;
  if (!orbital) {
    coef = mem_alloc_n<double>(std::max(pass.nfunc, 1));
    grid_read_bcast("atomic_d", coef, pass.nfunc);
  }
  grid_pass_extents(&pass, pass.grid->cutoff[0]);
  const int64_t np = std::max<int64_t>(std::max(pass.grid->npoints[0], pass.grid->npoints[1]), 1);
  double* W = nullptr;
  if (msg_shared_claims()) {
    msg_shared_doubles(np);  // both grids' sweeps fit: no reallocation between them
  } else {
    W = mem_alloc_n<double>(np);
  }
  for (int g = 1; g >= 0; --g) {
    const double* Wg = weight_sweep(&pass, g, coef, W);
    if (msg_master) store_write(g == 0 ? "grid_W" : "grid_W1", 0, Wg, 8 * static_cast<int64_t>(pass.grid->npoints[g]));
  }
  grid_weights_valid(1);
  grid_pass_close(&pass);
  timer_op("Grid Construction", '+');
}

}  // namespace

void grid_weights() { weights_both(0); }

void grid_weights_fitted_points(GridPass* pass, int g, const double* coef, double* W, double* xyz) {
  GridPatchDeal deal;  // static: the caller sums W and xyz
  fitted_sweep(pass, g, deal, coef, W, xyz);
}

void grid_weights_orbital() { weights_both(1); }

void grid_weights_density(Molecule* mol, Basis* basis, Grid* grid, double* W, int fine) {
  timer_op("Grid Construction", '-');
  timer_op("Numerical Integration", '-');
  const int g = fine ? 0 : 1;
  GridPass pass;
  grid_pass_attach(&pass, mol, grid, basis, grid->cutoff[g], "Basis", "grid_weights_density");
  grid_pass_check(grid, "Grid", "grid_weights_density");
  double* scratch = nullptr;
  double* out = W;
  if (msg_shared_claims()) {
    msg_shared_doubles(grid->npoints[g]);
  } else if (!msg_master || W == nullptr) {
    W = scratch = mem_alloc_n<double>(std::max(grid->npoints[g], 1));
  }
  const double* Wg = weight_sweep(&pass, g, nullptr, W);
  if (msg_master && out != nullptr && Wg != out) std::copy(Wg, Wg + grid->npoints[g], out);
  if (scratch) mem_free(scratch);
  grid_pass_close(&pass);
  timer_op("Grid Construction", '+');
  timer_op("Numerical Integration", '+');
}

void grid_partition_weight(int own, int n, const int32_t* ranges, const int32_t* fidx, const double* ao,
                           int stride, const double* coef, double* w, double* grad, double* hess, int order) {
  // Per entry: p, dp/drho, d2p/drho2, q = d rho/dR (3), d2 rho/dR2 (6).
  constexpr int kPer = 12;
  double* scratch = order >= 1 ? mem_alloc_n<double>(static_cast<int64_t>(kPer) * std::max(n, 1)) : nullptr;
  double S = 0.0, p_own = 0.0;
  for (int l = 0; l < n; ++l) {
    double rho = 0.0;
    double q[3] = {0.0, 0.0, 0.0}, h[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int i = ranges[l]; i < ranges[l + 1]; ++i) {
      const double c = coef[fidx[i]];
      const double* v = ao + static_cast<int64_t>(i) * stride;
      rho += c * v[0];
      if (order >= 1)
        for (int x = 0; x < 3; ++x) q[x] -= c * v[1 + x];  // d/dR = -d/dr
      if (order >= 2)
        for (int x = 0; x < 6; ++x) h[x] += c * v[4 + x];  // d2/dR2 = d2/dr2
    }
    double gd[4];
    const double gr = xc_density_guard(rho, 1e-7, gd);
    const double p = std::pow(gr, kFourThirds);
    S += p;
    if (l == own) p_own = p;
    if (order >= 1) {
      double* e = scratch + static_cast<int64_t>(kPer) * l;
      e[0] = p;
      e[1] = gd[0] * kFourThirds * p / gr;
      e[2] = gd[0] * gd[0] * kFourThirds * (1.0 / 3.0) * p / (gr * gr) + gd[1] * kFourThirds * p / gr;
      for (int x = 0; x < 3; ++x) e[3 + x] = q[x];
      for (int x = 0; x < 6; ++x) e[6 + x] = h[x];
    }
  }
  if (S <= 0.0) {
    *w = 0.0;
    if (order >= 1) vec_set(grad, 3 * n, 0.0);
    if (order >= 2)
      for (int64_t i = 0; i < 9LL * n * n; ++i) hess[i] = 0.0;
    if (scratch) mem_free(scratch);
    return;
  }
  *w = *w * p_own / S;
  if (order >= 1) {
    const double f = -*w / S;
    for (int l = 0; l < n; ++l) {
      const double* e = scratch + static_cast<int64_t>(kPer) * l;
      for (int x = 0; x < 3; ++x) grad[3 * l + x] = f * e[1] * e[3 + x];
    }
  }
  if (order >= 2) {
    const double f1 = -*w / S, f2 = 2.0 * *w / (S * S);
    const int64_t N3 = 3LL * n;
    // Hessian component order of the functions: xx, yy, zz, xy, xz, yz.
    constexpr int kPair[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
    for (int l = 0; l < n; ++l) {
      const double* el = scratch + static_cast<int64_t>(kPer) * l;
      for (int m = 0; m <= l; ++m) {
        const double* em = scratch + static_cast<int64_t>(kPer) * m;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) {
            if (m == l && b > a) continue;
            double v = f2 * (el[1] * el[3 + a]) * (em[1] * em[3 + b]);
            if (m == l) v += f1 * (el[2] * el[3 + a] * el[3 + b] + el[1] * el[6 + kPair[a][b]]);
            hess[(3 * l + a) * N3 + 3 * m + b] = v;
          }
      }
    }
  }
  if (scratch) mem_free(scratch);
}

void grid_partition_weight_orbital(double* w, AtomBasis* const* atoms, const double* ao, const int32_t* list,
                                   const int32_t* ranges, const int32_t* fidx, const int32_t* first, int n,
                                   int own, int stride) {
  orbital_weight(w, nullptr, atoms, ao, list, ranges, fidx, first, n, own, stride);
}

void grid_partition_weight_orbital_d1(double* w, double* grad, AtomBasis* const* atoms, const double* ao,
                                      const int32_t* list, const int32_t* ranges, const int32_t* fidx,
                                      const int32_t* first, int n, int own, int stride) {
  orbital_weight(w, grad, atoms, ao, list, ranges, fidx, first, n, own, stride);
}
