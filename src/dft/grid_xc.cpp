#include "dft/grid_xc.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dft/functional.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_chunk_d2.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_patch.hpp"
#include "dft/grid_shell.hpp"
#include "dft/xc.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Basis-function components per point for derivative order q: 1 or 4.
int stride_of(int q) { return (q + 1) * (q + 2) * (q + 3) / 6; }

void write_doubles(const char* name, const double* x, int64_t n) {
  if (msg_master) store_write(name, 0, x, 8 * n);
}

}  // namespace

void grid_point_density_fit(int order, int n, const int32_t* index, const double* ao, int stride,
                            const double* coef, double* out) {
  double r = 0.0, gx = 0.0, gy = 0.0, gz = 0.0;
  if (order != 0) {
    for (int k = 0; k < n; ++k) {
      const double c = coef[index[k]];
      const double* v = ao + static_cast<int64_t>(k) * stride;
      r += v[0] * c;
      gx += v[1] * c;
      gy += v[2] * c;
      gz += v[3] * c;
    }
  } else {
    for (int k = 0; k < n; ++k) r += ao[static_cast<int64_t>(k) * stride] * coef[index[k]];
  }
  out[0] = r;
  out[1] = gx;
  out[2] = gy;
  out[3] = gz;
}

void grid_point_potential_fit(int order, int n, const int32_t* index, const double* ao, int stride, double* vec,
                              const double* f, const double* w) {
  if (order != 0) {
    const double f0 = *w * f[0], f1 = *w * f[1], f2 = *w * f[2], f3 = *w * f[3];
    for (int k = 0; k < n; ++k) {
      const double* v = ao + static_cast<int64_t>(k) * stride;
      vec[index[k]] += v[0] * f0 + v[1] * f1 + v[2] * f2 + v[3] * f3;
    }
  } else {
    const double f0 = f[0] * *w;
    for (int k = 0; k < n; ++k) vec[index[k]] += ao[static_cast<int64_t>(k) * stride] * f0;
  }
}

void grid_integrate_xc() {
  static const char* kPass = "grid_integrate_xc";
  GridPass pass;
  const auto [f, closed, fine, grid] = grid_pass_open_xc(&pass, "Basis2", kPass);
  const int q = f.deriv_order;
  const int stride = stride_of(q);

  // da, db, then the sums fa, fb, Ex, Ec and the electron count, which one
  // reduction adds up.
  const int64_t nfit = pass.nfunc;
  const int64_t nsum = 2 * nfit + 3;
  double* da = mem_alloc_n<double>(2 * nfit + nsum);
  double* db = da + nfit;
  double* fa = db + nfit;
  double* fb = fa + nfit;
  double* sums = fb + nfit;  // Ex, Ec, electrons
  static const char* const kDensities[2] = {"da", "db"};
  grid_read_bcast_each(closed ? 1 : 2, kDensities, da, nfit);
  vec_set(fa, static_cast<int>(nsum), 0.0);
  constexpr int kRun = GRID_CHUNK_POINTS / 2;

  // The points of each shell in chunks: densities, functional and potential
  // over the whole chunk. A chunk is a run of the shell's compact order: a
  // patch of the sphere, which the tight fitting functions of the other
  // atoms mostly miss. The densities are summed as the chunk's values are
  // formed. Runs of kRun points (half of GRID_CHUNK_POINTS; the chunk is
  // allocated for that many, so its rows are short) keep the chunk's value
  // block in the second-level cache until the potential sweep. Whole chunks
  // are dealt to the processes in turn, counted over all shells.
  constexpr int P = GRID_CHUNK_POINTS;
  GridChunk chunk;
  grid_chunk_alloc(&chunk, &pass, stride, kRun);
  double* work = mem_alloc_n<double>(22 * P);
  double* ra = work;          // [4][P] alpha density and gradient
  double* rb = ra + 4 * P;    // [4][P] beta
  double* d1a = rb + 4 * P;   // [4][P] de/d(alpha density, gradient)
  double* d1b = d1a + 4 * P;  // [4][P] beta
  double* fw = d1b + 4 * P;   // [4][P] weighted potential of one spin
  double* ex = fw + 4 * P;    // [P]
  double* ec = ex + P;        // [P]
  vec_set(ra, 8 * P, 0.0);    // the gradient rows stay 0 for a local functional
  XcBatchOut out{};
  out.ex = ex;
  out.ec = ec;
  out.d1a = d1a;
  out.d1b = closed ? nullptr : d1b;
  const double cut = grid->small[0];
  // Each chunk adds into fa, fb, Ex, Ec and the electron count (to: the
  // pass's own or its unit's).
  const double* dens[2] = {da, db};
  const double* rbeta = closed ? ra : rb;
  const auto chunk_work = [&](int nb, const double* wts, double* to) {
    xc_functional_batch(&f, nb, P, ra, closed ? nullptr : rb, closed, cut, 1, &out);
    double* to_sums = to + 2 * nfit;
    for (int p = 0; p < nb; ++p) {
      to_sums[1] += wts[p] * ec[p];
      to_sums[0] += wts[p] * ex[p];
      to_sums[2] += wts[p] * (ra[p] + rbeta[p]);
    }
    for (int s = 0; s < (closed ? 1 : 2); ++s) {
      const double* d1 = s == 0 ? d1a : d1b;
      for (int c = 0; c < stride; ++c)
        for (int p = 0; p < nb; ++p) fw[c * P + p] = wts[p] * d1[c * P + p];
      grid_chunk_potential(&chunk, fw, to + s * nfit);
    }
  };
  grid_patch_for_own_chunks(&pass, &chunk, kRun, kPass, fa, nsum, closed ? 1 : 2, dens, ra, nullptr, chunk_work);
  grid_sum_doubles(fa, nsum);
  write_doubles("Ex", &sums[0], 1);
  write_doubles("Ec", &sums[1], 1);
  if (msg_master) {
    const double count[2] = {sums[2], grid_fitted_electrons(pass.basis, closed ? 1 : 2, dens)};
    store_write("grid_electrons", 0, count, 16);
  }
  write_doubles("fa", fa, nfit);
  write_doubles("fb", closed ? fa : fb, nfit);
  grid_pass_close(&pass);
  timer_op("Numerical Integration", '+');
}

void xc_contract_d2_batch(const double* d2aa, const double* d2ab, const double* d2bb, const double* PA,
                          const double* PB, double* QA, double* QB, int gga, int n) {
  if (!gga) {
    for (int b = 0; b < n; ++b) {
      QA[4 * b] = d2aa[0] * PA[4 * b] + d2ab[0] * PB[4 * b];
      QB[4 * b] = d2bb[0] * PB[4 * b] + d2ab[0] * PA[4 * b];
    }
    return;
  }
  // Symmetric 4 x 4 matrices of one spin: [0][0] rr, [0][c] r with gradient
  // component c, [i][j] the pair (i, j) of gradient components.
  double Kaa[4][4], Kbb[4][4], Kab[4][4];
  for (int x = 0; x < 2; ++x) {
    const double* d = x == 0 ? d2aa : d2bb;
    double(*K)[4] = x == 0 ? Kaa : Kbb;
    K[0][0] = d[0];
    for (int c = 1; c < 4; ++c) K[0][c] = K[c][0] = d[c];
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) K[1 + i][1 + j] = K[1 + j][1 + i] = d[4 + xc_pair_index(i, j)];
  }
  Kab[0][0] = d2ab[0];
  for (int j = 0; j < 3; ++j) Kab[0][1 + j] = d2ab[1 + j];
  for (int i = 0; i < 3; ++i) Kab[1 + i][0] = d2ab[4 + i];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Kab[1 + i][1 + j] = d2ab[7 + i + 3 * j];
  for (int b = 0; b < n; ++b) {
    const double* pa = PA + 4 * b;
    const double* pb = PB + 4 * b;
    for (int c = 0; c < 4; ++c) {
      double qa = 0.0, qb = 0.0;
      for (int e = 0; e < 4; ++e) {
        qa += Kaa[c][e] * pa[e] + Kab[c][e] * pb[e];
        qb += Kbb[c][e] * pb[e] + Kab[e][c] * pa[e];
      }
      QA[4 * b + c] = qa;
      QB[4 * b + c] = qb;
    }
  }
}

void grid_xc_response() {
  static const char* kPass = "grid_xc_response";
  timer_op("Ex. - Corr.  Response", '-');
  timer_op("Numerical Integration", '-');
  GridPass pass;
  grid_pass_open(&pass, "Grid", "Basis2", kPass);
  Functional f;
  static const char* const kSettings[4] = {"d2loc", "closed", "grid_fine", "ND1"};
  int32_t settings[4];
  grid_read_settings(&f, 4, kSettings, settings);
  const int d2loc = settings[0];
  const int closed = settings[1];
  const int fine = settings[2];
  const int nd = settings[3];
  if (d2loc) f = grid_functional_slater(f);
  xc_functional_require(&f, kPass);
  Grid* grid = pass.grid;
  if (!fine) grid->cutoff[0] = grid->cutoff[1];
  pass.g = fine ? 0 : 1;
  const int k = f.deriv_order;
  const int ncomp = stride_of(k);
  grid_pass_extents(&pass, grid->cutoff[0]);

  const int64_t nfit = pass.nfunc;
  if (nd < 0) {
    if (msg_master) std::printf("\n %s: ND1 = %d perturbed densities?\n", kPass, nd);
    msg_abort();
  }
  // da, db, da1, db1, fa1, fb1 end to end: one broadcast, one reduction.
  const int64_t len = static_cast<int64_t>(nd) * nfit;  // may pass 2^31
  double* da = mem_alloc_n<double>(std::max<int64_t>(2 * nfit + 4 * len, 1));
  double* db = da + nfit;
  double* da1 = db + nfit;
  double* db1 = da1 + len;
  double* fa1 = db1 + len;
  double* fb1 = fa1 + len;
  if (msg_master) {
    store_read("da", 0, da, 8 * nfit);
    store_read("db", 0, db, 8 * nfit);
    store_read("da1", 0, da1, 8 * len);
    store_read("db1", 0, db1, 8 * len);
  }
  grid_bcast_doubles(da, 2 * nfit + 2 * len);
  for (int64_t i = 0; i < 2 * len; ++i) fa1[i] = 0.0;
  constexpr int kRun = GRID_CHUNK_POINTS / 2;

  // The points of each shell in chunks. Sets of a chunk, four components of
  // GRID_CHUNK_POINTS each: the densities (alpha, then beta when open), then
  // the perturbed densities (alpha sets, then beta sets), then their weighted
  // kernel products in the same order.
  constexpr int P = GRID_CHUNK_POINTS;
  const int nspin = closed ? 1 : 2;
  const int nset = nspin * (1 + nd);
  GridChunk chunk;
  grid_chunk_alloc(&chunk, &pass, ncomp, kRun);
  const double** coef = mem_alloc_n<const double*>(nset);
  coef[0] = da;
  if (!closed) coef[1] = db;
  for (int p = 0; p < nd; ++p) {
    coef[nspin + p] = da1 + p * nfit;
    if (!closed) coef[nspin + nd + p] = db1 + p * nfit;
  }
  const int64_t nwork = (4 * static_cast<int64_t>(nset) + 4 * nspin * nd + 36 + 2) * P;
  double* work = mem_alloc_n<double>(nwork);
  vec_set(work, static_cast<int>(nwork), 0.0);  // gradient rows stay 0 for a local functional
  double* RA = work;                             // [nset][4][P] densities and perturbed densities
  double* RB = closed ? RA : RA + 4 * P;
  double* PA = RA + 4 * nspin * P;
  double* PB = closed ? PA : PA + 4 * nd * P;
  double* QA = RA + 4 * static_cast<int64_t>(nset) * P;  // [nspin nd][4][P] weighted kernel products
  double* QB = closed ? nullptr : QA + 4 * nd * P;
  double* d2aa = QA + 4 * nspin * nd * P;  // [10][P]
  double* d2ab = d2aa + 10 * P;             // [16][P]
  double* d2bb = d2ab + 16 * P;             // [10][P]
  double* ex = d2bb + 10 * P;               // [P]
  double* ec = ex + P;                      // [P]
  XcBatchOut out{};
  out.ex = ex;
  out.ec = ec;
  out.d2aa = d2aa;
  out.d2ab = d2ab;
  out.d2bb = closed ? nullptr : d2bb;

  // Chunks as in grid_integrate_xc.
  const double cut = grid->small[1];
  // Each chunk adds into fa1, fb1 (to: the pass's own or its unit's).
  const int64_t nsum = closed ? len : 2 * len;
  grid_patch_for_own_chunks(&pass, &chunk, kRun, kPass, fa1, nsum, nset, coef, RA, nullptr,
                            [&](int nb, const double* wts, double* to) {
    xc_functional_batch(&f, nb, P, RA, closed ? nullptr : RB, closed, cut, 2, &out);
    grid_chunk_contract_d2(nb, wts, d2aa, d2ab, d2bb, nd, PA, PB, QA, QB, k);
    for (int p = 0; p < nd; ++p) {
      grid_chunk_potential(&chunk, QA + 4 * p * P, to + p * nfit);
      if (!closed) grid_chunk_potential(&chunk, QB + 4 * p * P, to + len + p * nfit);
    }
  });
  grid_sum_doubles(fa1, closed ? len : 2 * len);
  write_doubles("fa1", fa1, len);
  write_doubles("fb1", closed ? fa1 : fb1, len);
  grid_pass_close(&pass);
  timer_op("Ex. - Corr.  Response", '+');
  timer_op("Numerical Integration", '+');
}

void grid_atomic_partition_sums(const char* part_name, const char* a_name, const char* b_name, int nset,
                                double* Qa, double* Qb) {
  GridPass pass;
  grid_pass_open(&pass, "Grid", "Basis2", "grid_atomic_partitions");
  const Grid* grid = pass.grid;
  grid_pass_extents(&pass, grid->cutoff[0]);
  const int natom = grid->natom;
  const int64_t nfit = pass.nfunc;
  const int64_t len = static_cast<int64_t>(nset) * nfit;
  double* part = mem_alloc_n<double>(std::max<int64_t>(nfit + 2 * len, 1));
  double* a = part + nfit;
  double* b = a + len;
  grid_read_bcast(part_name, part, nfit);
  grid_read_bcast(a_name, a, len);
  grid_read_bcast(b_name, b, len);
  vec_set(Qa, nset * natom, 0.0);
  vec_set(Qb, nset * natom, 0.0);
  pass.g = 0;
  grid_pass_run(&pass, [&](int64_t, int j) {
    const int n = grid_pass_ao(&pass, j, 0);
    double S = 0.0, own = 0.0;
    for (int l = 0; l < pass.nlist; ++l) {
      double rho0 = 0.0;
      for (int i = pass.start[l]; i < pass.start[l + 1]; ++i) rho0 += part[pass.index[i]] * pass.ao[i];
      S += rho0;
      if (l == pass.own) own = rho0;
    }
    if (S <= 0.0) return;
    const double fw = pass.wshell[j] * own / S;
    const int A = pass.atom;
    for (int s = 0; s < nset; ++s) {
      double ra, rb, g[4];
      grid_point_density_fit(0, n, pass.index, pass.ao, 1, a + s * nfit, g);
      ra = g[0];
      grid_point_density_fit(0, n, pass.index, pass.ao, 1, b + s * nfit, g);
      rb = g[0];
      Qa[s * natom + A] += fw * ra;
      Qb[s * natom + A] += fw * rb;
    }
  });
  grid_sum_doubles(Qa, static_cast<int64_t>(nset) * natom);
  grid_sum_doubles(Qb, static_cast<int64_t>(nset) * natom);
  grid_pass_close(&pass);
}

void grid_atomic_partitions(const char* part_name, const char* a_name, const char* b_name, int nset) {
  timer_op("Numerical Integration", '-');
  Molecule* mol = mol_record_read(1, "Molecule");
  const int N = mol->N;
  double* Qa = mem_alloc_n<double>(std::max(2 * N * nset, 1));
  double* Qb = Qa + N * nset;
  grid_atomic_partition_sums(part_name, a_name, b_name, nset, Qa, Qb);
  if (msg_master) {
    std::printf("\n Atomic partitions of the density:\n   atom    charge    spin\n");
    for (int A = 0; A < N; ++A) {
      std::printf(" %3d %2s", A + 1, elem_symbol(mol->Z[A]));
      for (int s = 0; s < nset; ++s) {
        double qa = Qa[s * N + A], qb = Qb[s * N + A];
        if (s > 0) {
          qa += Qa[A];
          qb += Qb[A];
        }
        std::printf("  %8.4lf  %8.4lf", mol->charge[A] - qa - qb, qa - qb);
      }
      std::printf("\n");
    }
    std::printf("  total");
    for (int s = 0; s < nset; ++s) {
      double ta = 0.0, tb = 0.0;
      for (int A = 0; A < N; ++A) {
        ta += Qa[s * N + A];
        tb += Qb[s * N + A];
      }
      std::printf("  %8.4lf  %8.4lf", ta + tb, ta - tb);
    }
    std::printf("\n");
  }
  mem_free(mol);
  timer_op("Numerical Integration", '+');
}

double grid_fitted_electrons(const Basis* basis, int nspin, const double* const* coef) {
  const int m = basis->nfunc;
  double* s = mem_alloc_n<double>(std::max(m, 1));
  int1e_function_integrals(basis, s);
  double n = 0.0;
  for (int k = 0; k < nspin; ++k) n += vec_dot(s, coef[k], m);
  mem_free(s);
  return nspin == 1 ? 2.0 * n : n;
}

bool grid_electron_count_missed(double integrated, double held) {
  if (!std::isfinite(integrated) || !std::isfinite(held)) return false;
  return std::fabs(integrated - held) > GRID_ELECTRON_TOLERANCE * std::max(1.0, std::fabs(held));
}

void grid_require_electron_count(double integrated, double held, int electrons) {
  int32_t missed = msg_master && grid_electron_count_missed(integrated, held) ? 1 : 0;
  msg_op(&missed, 1, MSG_INT, 0, 'b');
  if (!missed) return;
  if (msg_master)
    std::printf(
        "\n grid: the grid integrates the density to %.6f electrons, against the %.6f the density holds (the"
        " molecule has %d): a miss of %.1e of the count, more than the %.0e allowed; the grid's radial shells do"
        " not reach all of the density, and the energy would be wrong. In the grid group widen the radial scale"
        " size(Z) or add shells with nradial(Z) for the elements set there, or leave both out for the defaults"
        " (whose shell counts a smaller accuracy raises)\n",
        integrated, held, electrons, std::fabs(integrated - held) / std::max(1.0, std::fabs(held)),
        GRID_ELECTRON_TOLERANCE);
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}
