#include "dft/grid_build.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dft/grid_chunk.hpp"
#include "dft/grid_orbital.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_patch.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

const int32_t grid_ladder[GRID_LADDER_STEPS] = {26,   50,   110,  194,  302,  434,  590,  770,
                                                974,  1202, 1454, 1730, 2030, 2354, 2702, 3074,
                                                3470, 3890, 4334, 4802, 5294, 5810};

namespace {

// Frames of every atom on the master, broadcast.
void make_frames(GridPass* pass) {
  Grid* grid = pass->grid;
  if (msg_master)
    for (int a = 0; a < grid->natom; ++a) grid_atom_frame(grid->frame + 9 * a, pass->mol->xyz, a, grid->natom);
  grid_bcast_doubles(grid->frame, 9LL * grid->natom);
}

// Climbs the ladder, all shells together one step at a time. At step k
// every shell still active is made with ladder[k] points (grid_pass_shell)
// and cut into pieces of `piece` points; energy(c) returns the weighted XC
// energy of piece c of the current shell (for piece GRID_MAX_ORDER, the
// whole shell). Every piece's energy is computed by one process and kept in
// its own slot; every process then adds each shell's pieces in order, so the
// shell energies, and with them every decision, are those of one process at
// any process count and however the pieces were shared out.
// When the processes share one node's memory (runtime/msg_shared.hpp) they
// claim the pieces of a step one at a time and write the energies into a
// node-shared array, so a process that runs faster takes more pieces and
// all of them reach the end of the step together; the claim round that
// starts the next step (one barrier) publishes the energies, which steps
// write into the two halves of the array in turn. Otherwise the pieces of
// a step, counted over its active shells in grid order and on from the
// steps before, are dealt to the processes in turn, and the slots are
// summed onto the master and broadcast (each holds one process's value, so
// the sums are exact).
// progress: print one line per step (master).
template <class PieceEnergy>
void climb(GridPass* pass, int fine, int progress, int piece, PieceEnergy&& energy) {
  Grid* grid = pass->grid;
  constexpr int K = GRID_LADDER_STEPS;
  const double t = fine ? grid->accuracy[0] : grid->accuracy[1];
  const int S = std::max(grid->nshell, 1);
  const int max_pieces = (GRID_MAX_ORDER + piece - 1) / piece;
  const int64_t slots = static_cast<int64_t>(S) * max_pieces;  // pieces of one step at most
  // The active shells in grid order (atom and radial index) with their
  // energies of the step before, compacted after every step.
  int32_t* shell = mem_alloc_n<int32_t>(2 * S);
  double* prev = mem_alloc_n<double>(S);
  const bool claimed = msg_shared_claims();
  double* half = claimed ? msg_shared_doubles(2 * slots) : mem_alloc_n<double>(slots);  // [shell][piece] of a step
  int64_t* counter = claimed ? msg_shared_claim_round() : nullptr;  // also: every earlier use of the array is over
  int n = 0;
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i, ++n) {
      grid->order[a][i][0] = grid->order[a][i][1] = grid_ladder[0];
      shell[2 * n] = a;
      shell[2 * n + 1] = i;
      prev[n] = 0.0;
    }
  int64_t dealt = 0;  // pieces of the steps before (static deal)
  for (int k = 0; k < K && n > 0; ++k) {
    const int np = (grid_ladder[k] + piece - 1) / piece;
    const int64_t total = static_cast<int64_t>(n) * np;
    const int nk = grid_ladder[k];
    double* E = claimed ? half + (k % 2) * slots : half;
    if (claimed) {
      // Piece u is piece u mod np of active shell u / np.
      for (int64_t u = msg_shared_claim(counter); u < total; u = msg_shared_claim(counter)) {
        const int j = static_cast<int>(u / np), c = static_cast<int>(u % np);
        const int a = shell[2 * j], i = shell[2 * j + 1];
        if (np == 1) {
          grid_pass_shell(pass, a, i, nk);
        } else {
          const int32_t* run = grid_shell_compact_order(nk, piece);
          grid_pass_shell_part(pass, a, i, nk, run + c * piece, std::min(piece, nk - c * piece));
        }
        E[u] = energy(c);
      }
      counter = msg_shared_claim_round();  // every piece written: the energies are published
    } else {
      std::fill(E, E + total, 0.0);
      for (int j = 0; j < n; ++j) {
        // This process's first piece of shell j: piece c goes to rank (dealt + j np + c) mod nproc.
        int c = static_cast<int>((msg_rank - (dealt + static_cast<int64_t>(j) * np) % msg_nproc + msg_nproc) % msg_nproc);
        if (c >= np) continue;
        const int a = shell[2 * j], i = shell[2 * j + 1];
        if (msg_nproc == 1 || np == 1) {
          grid_pass_shell(pass, a, i, nk);
          for (; c < np; c += msg_nproc) E[static_cast<int64_t>(j) * np + c] = energy(c);
          continue;
        }
        // Only the points of this process's pieces are made (the piece's run
        // of the compact order, as grid_patch_fill takes it).
        const int32_t* run = grid_shell_compact_order(nk, piece);
        for (; c < np; c += msg_nproc) {
          grid_pass_shell_part(pass, a, i, nk, run + c * piece, std::min(piece, nk - c * piece));
          E[static_cast<int64_t>(j) * np + c] = energy(c);
        }
      }
      dealt += total;
      grid_sum_doubles(E, total);
      grid_bcast_doubles(E, total);
    }
    int kept = 0, frozen = 0;
    double dmax = 0.0;
    for (int j = 0; j < n; ++j) {
      double cur = 0.0;
      for (int c = 0; c < np; ++c) cur += E[static_cast<int64_t>(j) * np + c];
      const double d = std::fabs(cur - prev[j]);
      GridOrderPair& o = grid->order[shell[2 * j]][shell[2 * j + 1]];
      dmax = std::max(dmax, d);
      if (d > grid->accuracy[1]) o[1] = grid_ladder[k];
      if (d <= t) {
        o[0] = k > 0 ? grid_ladder[k - 1] : grid_ladder[0];
        ++frozen;
        continue;
      }
      o[0] = grid_ladder[k];
      shell[2 * kept] = shell[2 * j];
      shell[2 * kept + 1] = shell[2 * j + 1];
      prev[kept++] = cur;
    }
    if (progress && msg_master && k > 0) {
      std::printf(" ns = %4d: nr =%6d, e = %12.10lf\n", grid_ladder[k - 1], frozen, dmax);
      if (k == K - 1 && kept > 0) std::printf(" ns = %4d: nr =%6d, e =  ?      \n", grid_ladder[k], kept);
      std::fflush(stdout);
    }
    n = kept;
  }
  grid->npoints[0] = grid->npoints[1] = 0;
  for (int a = 0; a < grid->natom; ++a) {
    int32_t sum[2] = {0, 0};
    for (int i = 0; i < grid->nradial[a]; ++i)
      for (int g = 0; g < 2; ++g) sum[g] += grid->order[a][i][g];
    for (int g = 0; g < 2; ++g) {
      grid->npoints_atom[2 * a + g] = sum[g];
      grid->npoints[g] += sum[g];
    }
  }
  mem_free(shell);  // and the static deal's slots
}

// The fitted-density shell energy of the constructions: the points of the
// current shell in chunks, each point weighted by its shell weight times its
// partition weight from the atomic densities coef, the functional at order 0
// on the densities da, db (db unread when closed).
struct FittedShell {
  GridPass* pass;
  const Functional* f;
  const double* coef;
  const double* da;
  const double* db;
  int closed;
  double cut;
  GridChunk chunk;
  double* rho;  // [8][GRID_CHUNK_POINTS] alpha, beta density and gradient
  double* ex;   // [GRID_CHUNK_POINTS]
  double* ec;   // [GRID_CHUNK_POINTS]
  double* w;    // [GRID_CHUNK_POINTS]
};

// Arena arrays after the pass's buffers (released with them).
void fitted_shell_open(FittedShell* s, GridPass* pass, const Functional* f, const double* coef, const double* da,
                       const double* db, int closed, double cut) {
  constexpr int P = GRID_CHUNK_POINTS;
  *s = FittedShell{pass, f, coef, da, db, closed, cut, {}, nullptr, nullptr, nullptr, nullptr};
  grid_chunk_alloc(&s->chunk, pass, f->deriv_order == 0 ? 1 : 4);
  s->rho = mem_alloc_n<double>(11 * P);
  s->ex = s->rho + 8 * P;
  s->ec = s->ex + P;
  s->w = s->ec + P;
  for (int i = 0; i < 8 * P; ++i) s->rho[i] = 0.0;  // gradient rows stay 0 for a local functional
}

// The energy of chunk c of the current shell (grid_patch_fill).
double fitted_piece_energy(FittedShell* s, int c) {
  constexpr int P = GRID_CHUNK_POINTS;
  GridPass* pass = s->pass;
  GridChunk* chunk = &s->chunk;
  double* ra = s->rho;
  double* rb = s->rho + 4 * P;
  XcBatchOut out{};
  out.ex = s->ex;
  out.ec = s->ec;
  // A local functional needs the values alone, which the weights' kernel
  // sums as it forms them; a gradient-corrected one needs the block.
  const bool values_only = chunk->ncomp == 1;
  if (values_only)
    grid_patch_points(chunk, pass, c);
  else
    grid_patch_fill(chunk, pass, c);
  const int nb = chunk->nb;
  for (int p = 0; p < nb; ++p) s->w[p] = pass->wshell[chunk->point[p]];
  const double* dens[2] = {s->da, s->db};
  const int nset = s->closed ? 1 : 2;
  if (values_only) {
    grid_partition_weight_points_density(chunk, pass, pass->own, pass->nlist, s->coef, s->w, nset, dens, ra);
  } else {
    grid_partition_weight_chunk(chunk, pass->own, pass->nlist, s->coef, s->w);
    grid_chunk_expand_sets(chunk, nset, dens, ra);
  }
  xc_functional_batch(s->f, nb, P, ra, s->closed ? nullptr : rb, s->closed, s->cut, 0, &out);
  double e = 0.0;
  for (int p = 0; p < nb; ++p) e += (s->ec[p] + s->ex[p]) * s->w[p];
  return e;
}

}  // namespace

void grid_build_adaptive() {
  static const char* kPass = "grid_build_adaptive";
  timer_op("Grid Construction", '-');
  GridPass pass;
  grid_pass_open(&pass, "Grid", "Basis2", kPass);
  Functional stored;
  grid_read_functional(&stored);
  const int closed = grid_read_int("closed");
  const int fine = grid_read_int("grid_fine");
  Grid* grid = pass.grid;
  const Functional f = grid->use43 ? grid_functional_slater(stored) : stored;
  xc_functional_require(&f, kPass);
  grid_pass_extents(&pass, fine ? grid->cutoff[0] : grid->cutoff[1]);
  const int64_t nfit = pass.nfunc;
  double* coef = mem_alloc_n<double>(3 * std::max<int64_t>(nfit, 1));
  double* da = coef + nfit;
  double* db = da + nfit;
  grid_read_bcast("atomic_d", coef, nfit);
  grid_read_bcast("da", da, nfit);
  if (!closed) grid_read_bcast("db", db, nfit);
  make_frames(&pass);
  FittedShell shell;
  fitted_shell_open(&shell, &pass, &f, coef, da, db, closed, grid->small[0]);
  climb(&pass, fine, 0, GRID_CHUNK_POINTS, [&](int c) { return fitted_piece_energy(&shell, c); });
  if (msg_master) {
    std::printf(" Grid: %8d points\n", grid->npoints[0]);
    std::fflush(stdout);
    store_write("Ngrid", 0, grid->npoints, 8);
    grid_write("Grid", grid);
  }
  grid_weights_valid(0);
  grid_pass_close(&pass);
  timer_op("Grid Construction", '+');
}

void grid_build_density(Molecule* mol, Basis* basis, Grid* grid, const double* Da, const double* Db, int closed,
                        Functional functional, int fine) {
  static const char* kPass = "grid_build_density";
  timer_op("Grid Construction", '-');
  timer_op("Numerical Integration", '-');
  const Functional f = grid->use43 ? grid_functional_slater(functional) : functional;
  xc_functional_require(&f, kPass);
  const int q = f.deriv_order;
  const int G = (q + 1) * (q + 2) * (q + 3) / 6;
  const int64_t N = basis->nfunc;
  const int64_t NP = N * (N + 1) / 2;
  // The workers receive the density matrices into arrays of their own.
  double* copies = nullptr;
  if (!msg_master) {
    copies = mem_alloc_n<double>(std::max<int64_t>(closed ? NP : 2 * NP, 1));
    Da = copies;
    Db = closed ? nullptr : copies + NP;
  }
  grid_bcast_doubles(const_cast<double*>(Da), NP);
  if (!closed) grid_bcast_doubles(const_cast<double*>(Db), NP);
  GridPass pass;
  grid_pass_attach(&pass, mol, grid, basis, fine ? grid->cutoff[0] : grid->cutoff[1], "Basis", kPass);
  make_frames(&pass);
  climb(&pass, fine, 1, GRID_MAX_ORDER, [&](int) {
    double e = 0.0;
    for (int j = 0; j < pass.npts; ++j) {
      const int n = grid_pass_ao(&pass, j, q);
      double w = pass.wshell[j];
      grid_partition_weight_orbital(&w, basis->atoms, pass.ao, pass.list, pass.start, pass.index,
                                    basis->atom_first, pass.nlist, pass.own, G);
      double ra[4] = {0.0, 0.0, 0.0, 0.0}, rb[4] = {0.0, 0.0, 0.0, 0.0}, ex, ec;
      if (q == 0) {
        grid_point_density(Da, ra, pass.ao, pass.index, G, n);
        if (!closed) grid_point_density(Db, rb, pass.ao, pass.index, G, n);
      } else {
        grid_point_density_gradient(Da, ra, pass.ao, pass.index, G, n);
        if (!closed) grid_point_density_gradient(Db, rb, pass.ao, pass.index, G, n);
      }
      xc_functional(&f, ra, closed ? ra : rb, &ex, &ec, nullptr, grid->small[0], nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      e += (ec + ex) * w;
    }
    return e;
  });
  grid_pass_close(&pass);
  if (copies) mem_free(copies);
  timer_op("Grid Construction", '+');
  timer_op("Numerical Integration", '+');
}

void grid_xc_pass_a(Molecule* mol, Basis* basis, Grid* grid, const double* da, const double* db,
                    const double* atomic, Functional functional, int closed, int fine) {
  static const char* kPass = "grid_xc_pass_a";
  timer_op("Grid Construction", '-');
  timer_op("Numerical Integration", '-');
  const Functional f = grid->use43 ? grid_functional_slater(functional) : functional;
  xc_functional_require(&f, kPass);
  GridPass pass;
  grid_pass_attach(&pass, mol, grid, basis, fine ? grid->cutoff[0] : grid->cutoff[1], "fitting basis", kPass);
  const int64_t nfit = pass.nfunc;
  // The workers receive the vectors into arrays of their own.
  const int nvec = closed ? 2 : 3;
  double* copies = msg_master ? nullptr : mem_alloc_n<double>(std::max<int64_t>(nvec * nfit, 1));
  const double* in[3] = {atomic, da, db};
  for (int v = 0; v < nvec; ++v) {
    double* x = msg_master ? const_cast<double*>(in[v]) : copies + v * nfit;
    grid_bcast_doubles(x, nfit);
    in[v] = x;
  }
  const double* coef = in[0];
  da = in[1];
  db = closed ? da : in[2];
  make_frames(&pass);
  FittedShell shell;
  fitted_shell_open(&shell, &pass, &f, coef, da, db, closed, grid->small[0]);
  climb(&pass, fine, 0, GRID_CHUNK_POINTS, [&](int c) { return fitted_piece_energy(&shell, c); });
  grid_pass_close(&pass);
  timer_op("Grid Construction", '+');
  timer_op("Numerical Integration", '+');
}

