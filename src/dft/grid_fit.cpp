#include "dft/grid_fit.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dft/grid.hpp"
#include "dft/grid_build.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_patch.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Basis-function components per point for derivative order q: 1 or 4.
int stride_of(int q) { return q == 0 ? 1 : 4; }

// The frame of the passes over handed-in records: the numerical-integration
// timer, the functional's check (require null: none), the basis extents of the
// selected grid and the loop's buffers, then body(pass). Every array the body
// takes lies above the buffers, so grid_pass_close releases it.
template <class Body>
void run_fit_pass(Molecule* mol, Basis* basis, Grid* grid, int fine, const char* name, const Functional* require,
                  Body body) {
  timer_op("Numerical Integration", '-');
  if (require) xc_functional_require(require, name);
  GridPass pass;
  grid_pass_open_on(&pass, mol, basis, grid, fine ? 0 : 1, "fitting basis", name);
  body(pass);
  grid_pass_close(&pass);
  timer_op("Numerical Integration", '+');
}

// An output array, zeroed on every process.
double* output_array(double* p, int64_t n) {
  double* x = grid_own_array(p, n);
  for (int64_t i = 0; i < n; ++i) x[i] = 0.0;
  return x;
}

// The alpha results summed onto the master, and the beta ones too or, for a
// closed shell, copied from alpha there.
void sum_spin_results(double* a, double* b, int64_t n, int closed) {
  grid_sum_doubles(a, n);
  if (closed) {
    if (msg_master) std::copy(a, a + n, b);
  } else {
    grid_sum_doubles(b, n);
  }
}

}  // namespace

void grid_xc_pass_b(Molecule* mol, Basis* basis, Grid* grid, double* W, double* xyz, const double* atomic, int fine) {
  static const char* kPass = "grid_xc_pass_b";
  run_fit_pass(mol, basis, grid, fine, kPass, nullptr, [&](GridPass& pass) {
    const int64_t M = pass.nfunc;
    const int64_t np = grid->npoints[pass.g];
    const double* coef = grid_input_array(atomic, M);
    int32_t want = msg_master && xyz != nullptr;
    msg_op(&want, 1, MSG_INT, 0, 'b');
    W = output_array(W, np);
    if (want) xyz = output_array(xyz, 3 * np);
    int64_t count = 0;
    grid_weights_fitted_points(&pass, pass.g, coef, W, want ? xyz : nullptr);
    for (int a = 0; a < grid->natom; ++a)
      for (int i = 0; i < grid->nradial[a]; ++i) count += grid->order[a][i][pass.g];
    grid_sum_doubles(W, count);
    if (want) grid_sum_doubles(xyz, 3 * count);
  });
}

void grid_integrate_pass(Molecule* mol, Basis* basis, Grid* grid, double* values, const double* coef, int fine) {
  static const char* kPass = "grid_integrate_pass";
  run_fit_pass(mol, basis, grid, fine, kPass, nullptr, [&](GridPass& pass) {
    const int64_t M = pass.nfunc;
    const int64_t np = grid->npoints[pass.g];
    const double* c = grid_input_array(coef, M);
    values = output_array(values, np);
    grid_pass_run(&pass, [&](int64_t g, int j) {
      const int n = grid_pass_ao(&pass, j, 0);
      double r[4];
      grid_point_density_fit(0, n, pass.index, pass.ao, 1, c, r);
      values[g] = r[0];
    });
    grid_sum_doubles(values, np);
  });
}

void grid_xc_pass_c(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* da, const double* db,
                    double* fa, double* fb, double* Ex, double* Ec, Functional functional, int nset, int closed,
                    int fine, double* Ne) {
  static const char* kPass = "grid_xc_pass_c";
  const Functional& f = functional;
  run_fit_pass(mol, basis, grid, fine, kPass, &f, [&](GridPass& pass) {
    const int q = f.deriv_order;
    const int ncomp = stride_of(q);
    const int64_t M = pass.nfunc;
    const int64_t len = static_cast<int64_t>(nset) * M;
    da = grid_input_array(da, len);
    if (!closed) db = grid_input_array(db, len);
    const double* Wg = grid_input_array(W, grid->npoints[pass.g]);
    // The sums of every process: fa, fb (nset x M each), then Ex, Ec and
    // the grid's electron count of each pair; one reduction adds them up.
    const int64_t nsum = 2 * len + 3 * static_cast<int64_t>(nset);
    double* sums = mem_alloc_n<double>(nsum);
    vec_set(sums, nsum, 0.0);
    double* sa = sums;
    double* sb = sa + len;
    double* se = sb + len;  // [nset][3]: Ex, Ec, electrons

    // The points of each shell in chunks, as grid_integrate_xc takes them
    // (the same sums, bit for bit, for the densities it reads): a chunk is a
    // run of half GRID_CHUNK_POINTS points of the shell's compact order, a
    // patch of the sphere that the tight fitting functions of the other
    // atoms mostly miss; its basis-function block is formed once for all
    // pairs, the densities of every vector come with it, the functional runs
    // on the whole chunk and the potential is one dot product per function.
    constexpr int P = GRID_CHUNK_POINTS;
    constexpr int kRun = P / 2;
    const int nspin = closed ? 1 : 2;
    const int nvec = nspin * nset;  // pair i: alpha at nspin i, beta after it
    GridChunk chunk;
    grid_chunk_alloc(&chunk, &pass, ncomp, kRun);
    const double** coef = mem_alloc_n<const double*>(nvec);
    for (int i = 0; i < nset; ++i) {
      coef[nspin * i] = da + i * M;
      if (!closed) coef[nspin * i + 1] = db + i * M;
    }
    const int64_t nwork = (4 * static_cast<int64_t>(nvec) + 14) * P;
    double* work = mem_alloc_n<double>(nwork);
    vec_set(work, static_cast<int>(nwork), 0.0);  // the gradient rows stay 0 for a local functional
    double* dens = work;                          // [nvec][4][P] densities and gradients
    double* d1a = dens + 4 * nvec * P;            // [4][P] de/d(alpha density, gradient)
    double* d1b = d1a + 4 * P;                    // [4][P] beta
    double* fw = d1b + 4 * P;                     // [4][P] weighted potential of one spin
    double* ex = fw + 4 * P;                      // [P]
    double* ec = ex + P;                          // [P]
    XcBatchOut out{};
    out.ex = ex;
    out.ec = ec;
    out.d1a = d1a;
    out.d1b = closed ? nullptr : d1b;
    const double cut = grid->small[0];
    const auto chunk_work = [&](int nb, const double* wts, double* to) {
      for (int i = 0; i < nset; ++i) {
        const double* ra = dens + 4 * nspin * i * P;
        const double* rb = closed ? ra : ra + 4 * P;
        xc_functional_batch(&f, nb, P, ra, closed ? nullptr : rb, closed, cut, 1, &out);
        double* to_sums = to + 2 * len + 3 * i;
        for (int p = 0; p < nb; ++p) {
          to_sums[1] += wts[p] * ec[p];
          to_sums[0] += wts[p] * ex[p];
          to_sums[2] += wts[p] * (ra[p] + rb[p]);
        }
        for (int s = 0; s < nspin; ++s) {
          const double* d1 = s == 0 ? d1a : d1b;
          for (int c = 0; c < ncomp; ++c)
            for (int p = 0; p < nb; ++p) fw[c * P + p] = wts[p] * d1[c * P + p];
          grid_chunk_potential(&chunk, fw, to + s * len + i * M);
        }
      }
    };
    grid_patch_for_own_chunks(&pass, &chunk, kRun, kPass, sums, nsum, nvec, coef, dens, Wg, chunk_work);
    grid_sum_doubles(sums, nsum);
    if (!msg_master) return;
    std::copy(sa, sa + len, fa);
    std::copy(closed ? sa : sb, (closed ? sa : sb) + len, fb);
    for (int i = 0; i < nset; ++i) {
      Ex[i] = se[3 * i];
      Ec[i] = se[3 * i + 1];
      if (!Ne) continue;
      const double* pair[2] = {da + i * M, db + i * M};
      Ne[2 * i] = se[3 * i + 2];
      Ne[2 * i + 1] = grid_fitted_electrons(pass.basis, closed ? 1 : 2, pair);
    }
  });
}

void xc_contract_d3_batch(const double* d3aaa, const double* d3aab, const double* d3abb, const double* d3bbb,
                          const double* PA, const double* PB, double* QA, double* QB, int gga, int n) {
  for (int b = 0; b < n; ++b) {
    double TA[10], TAB[16], TB[10];
    xc_contract_d3(TA, TAB, TB, d3aaa, d3aab, d3abb, d3bbb, PA + 4 * b, PB + 4 * b, gga);
    xc_contract_d2(QA + 4 * b, QB + 4 * b, TA, TAB, TB, PA + 4 * b, PB + 4 * b, gga);
  }
}

namespace {

// grid_xc_pass_d (third 0) and grid_xc_pass_e (third 1).
void kernel_pass(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* da, const double* db,
                 const double* pa, const double* pb, double* ra, double* rb, const Functional& f, int nset, int nvec,
                 int closed, int fine, int third, const char* name) {
  run_fit_pass(mol, basis, grid, fine, name, &f, [&](GridPass& pass) {
    const int q = f.deriv_order;
    const int ncomp = stride_of(q);
    const int64_t M = pass.nfunc;
    const int64_t lref = static_cast<int64_t>(nset) * M;
    const int64_t lvec = lref * nvec;  // may pass 2^31
    da = grid_input_array(da, lref);
    if (!closed) db = grid_input_array(db, lref);
    pa = grid_input_array(pa, lvec);
    if (!closed) pb = grid_input_array(pb, lvec);
    ra = output_array(ra, lvec);
    rb = output_array(rb, lvec);
    W = grid_input_array(W, grid->npoints[pass.g]);
    const int64_t nb = 4 * static_cast<int64_t>(std::max(nvec, 1));
    double* PA = mem_alloc_n<double>(4 * nb);  // the batches PA, PB, QA, QB of nvec blocks
    double* PB = PA + nb;
    double* QA = PB + nb;
    double* QB = QA + nb;
    vec_set(PA, static_cast<int>(4 * nb), 0.0);

    const double cut = grid->small[0];
    grid_pass_run(&pass, [&](int64_t g, int j) {
      const double w = W[g];
      const int n = grid_pass_ao(&pass, j, q);
      for (int i = 0; i < nset; ++i) {
        double RA[4], RB[4];
        grid_point_density_fit(q, n, pass.index, pass.ao, ncomp, da + i * M, RA);
        if (!closed) grid_point_density_fit(q, n, pass.index, pass.ao, ncomp, db + i * M, RB);
        for (int v = 0; v < nvec; ++v) {
          const int64_t off = (static_cast<int64_t>(i) * nvec + v) * M;
          grid_point_density_fit(q, n, pass.index, pass.ao, ncomp, pa + off, PA + 4 * v);
          if (!closed) grid_point_density_fit(q, n, pass.index, pass.ao, ncomp, pb + off, PB + 4 * v);
        }
        const double* rbeta = closed ? RA : RB;
        const double* pbeta = closed ? PA : PB;
        double ex, ec, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
        if (third) {
          double d3aaa[20], d3aab[40], d3abb[40], d3bbb[20];
          xc_functional(&f, RA, rbeta, &ex, &ec, d1a, cut, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, 3);
          xc_contract_d3_batch(d3aaa, d3aab, d3abb, d3bbb, PA, pbeta, QA, QB, q, nvec);
        } else {
          xc_functional(&f, RA, rbeta, &ex, &ec, d1a, cut, d1b, d2aa, d2ab, d2bb, nullptr, nullptr, nullptr, nullptr,
                        2);
          xc_contract_d2_batch(d2aa, d2ab, d2bb, PA, pbeta, QA, QB, q, nvec);
        }
        for (int v = 0; v < nvec; ++v) {
          const int64_t off = (static_cast<int64_t>(i) * nvec + v) * M;
          grid_point_potential_fit(q, n, pass.index, pass.ao, ncomp, ra + off, QA + 4 * v, &w);
          if (!closed) grid_point_potential_fit(q, n, pass.index, pass.ao, ncomp, rb + off, QB + 4 * v, &w);
        }
      }
    });
    sum_spin_results(ra, rb, lvec, closed);
  });
}

}  // namespace

void grid_xc_pass_d(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* da,
                    const double* db, const double* pa, const double* pb, double* ra, double* rb,
                    Functional functional, int nset, int nvec, int closed, int fine) {
  kernel_pass(mol, basis, grid, W, da, db, pa, pb, ra, rb, functional, nset, nvec, closed, fine, 0,
              "grid_xc_pass_d");
}

void grid_xc_pass_e(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* da,
                    const double* db, const double* pa, const double* pb, double* ra, double* rb,
                    Functional functional, int nset, int nvec, int closed, int fine) {
  kernel_pass(mol, basis, grid, W, da, db, pa, pb, ra, rb, functional, nset, nvec, closed, fine, 1,
              "grid_xc_pass_e");
}

void grid_xc_matrix_front(const char* mol_name, const char* basis_name, const char* grid_name,
                          const char* weights_name, const char* da_name, const char* db_name, const char* fa_name,
                          const char* fb_name, const char* atomic_name, const Functional* functional, double* Ex,
                          double* Ec, int closed, int rebuild, int reweight, double* Ne) {
  Molecule* mol = mol_record_read(1, mol_name);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Grid* grid = grid_read(1, grid_name);
  const int64_t M = basis->nfunc;
  // Master: alpha, beta, alpha potential, beta potential, atomic densities.
  double* block = nullptr;
  double *da = nullptr, *db = nullptr, *fa = nullptr, *fb = nullptr, *atomic = nullptr;
  if (msg_master) {
    block = mem_alloc_n<double>(std::max<int64_t>(5 * M, 1));
    da = block;
    db = da + M;
    fa = db + M;
    fb = fa + M;
    atomic = fb + M;
    store_read(atomic_name, 0, atomic, 8 * M);
    store_read(da_name, 0, da, 8 * M);
    if (closed)
      std::copy(da, da + M, db);
    else
      store_read(db_name, 0, db, 8 * M);
  }
  const int stored_grid = std::strcmp(grid_name, "Grid") == 0;
  if (rebuild) {
    grid_xc_pass_a(mol, basis, grid, da, db, atomic, *functional, closed, 1);
    if (msg_master) {
      std::printf(" grid: %8d\n", grid->npoints[0]);
      std::fflush(stdout);
      grid_write(grid_name, grid);
    }
  }
  const int64_t N = grid->npoints[0];
  double* W = msg_master ? mem_alloc_n<double>(std::max<int64_t>(N, 1)) : nullptr;
  if (rebuild || reweight) {
    grid_xc_pass_b(mol, basis, grid, W, nullptr, atomic, 1);
    if (msg_master) store_write(weights_name, 0, W, 8 * N);
    if (stored_grid && std::strcmp(weights_name, "grid_W") == 0) {
      // The coarse weights of the same record, so that no stale array
      // remains for the passes that read "grid_W1"; formed as grid_weights
      // forms them, with the fine basis cut-off.
      const int64_t N1 = grid->npoints[1];
      double* W1 = msg_master ? mem_alloc_n<double>(std::max<int64_t>(N1, 1)) : nullptr;
      const double cut1 = grid->cutoff[1];
      grid->cutoff[1] = grid->cutoff[0];
      grid_xc_pass_b(mol, basis, grid, W1, nullptr, atomic, 0);
      grid->cutoff[1] = cut1;
      if (msg_master) {
        store_write("grid_W1", 0, W1, 8 * N1);
        mem_free(W1);
      }
      grid_weights_valid(1);
    } else if (stored_grid && rebuild) {
      grid_weights_valid(0);
    }
  } else if (msg_master) {
    store_read(weights_name, 0, W, 8 * N);
  }
  double e[2] = {0.0, 0.0}, count[2] = {0.0, 0.0};
  grid_xc_pass_c(mol, basis, grid, W, da, db, fa, fb, &e[0], &e[1], *functional, 1, closed, 1, count);
  if (msg_master) {
    if (Ne) std::copy(count, count + 2, Ne);
    store_write(fa_name, 0, fa, 8 * M);
    store_write(fb_name, 0, fb, 8 * M);
    *Ex = e[0];
    *Ec = e[1];
    mem_free(W);
    mem_free(block);
  }
  mem_free(mol);
}
