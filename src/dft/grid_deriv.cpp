/*
 * Integrates derivatives of the exchange-correlation energy for densities fitted over a basis: the
 * response matrix, the first nuclear derivatives of the potential vector, and the second nuclear
 * derivatives of the energy. All three passes start in open_fine, then at each point evaluate the
 * basis functions, turn the shell weight into a partition weight using the atomic coefficients,
 * form the densities and call the functional for its first and second derivatives. Results are
 * collected across the processes before grid_pass_close, which releases the work arrays taken
 * during the pass.
 */
#include "dft/grid_deriv.hpp"

#include <algorithm>

#include "dft/grid.hpp"
#include "dft/grid_nuc.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/timer.hpp"

namespace {

// The start of a pass over the fine grid of the caller's records with the
// fitting basis: starts the timer section, checks the functional, opens the
// pass and broadcasts the inputs (nset density vectors da, and db unless
// closed, and the atomic coefficients). Returns the number of fitting
// functions; every array taken afterwards is released by grid_pass_close.
int64_t open_fine(GridPass* pass, Molecule* mol, Basis* basis, Grid* grid, const Functional& f, const char* section,
                  const char* name, const double** da, const double** db, const double** atomic, int nset,
                  int closed) {
  timer_op(section, '-');
  xc_functional_require(&f, name);
  grid_pass_open_on(pass, mol, basis, grid, 0, "fitting basis", name);
  // nfunc is read after the pass is opened on the basis, and it sizes the input arrays below.
  const int64_t M = pass->nfunc;
  *da = grid_input_array(*da, nset * M);
  // For a closed shell db stays as the caller passed it; the passes then use the alpha density for
  // both spins and do not read db.
  if (!closed) *db = grid_input_array(*db, nset * M);
  *atomic = grid_input_array(*atomic, M);
  return M;
}

void zero(double* x, int64_t n) { std::fill(x, x + n, 0.0); }

}  // namespace

// Builds the matrix of the kernel between pairs of fitting functions. Every process visits every
// point but adds only to the rows it owns, so no two processes hold parts of the same row and the
// end is a gather, not a sum.
void grid_xc_response_pass(Molecule* mol, Basis* basis, Grid* grid, const double* da, const double* db,
                           const double* atomic, double* out, Functional f, int mode, int closed) {
  static const char* kPass = "grid_xc_response_pass";
  GridPass pass;
  const int64_t M =
      open_fine(&pass, mol, basis, grid, f, "Ex. - Corr.  Response", kPass, &da, &db, &atomic, 1, closed);
  const int k = f.deriv_order;
  const int ncomp = k ? 4 : 1;

  // Rows: packed (length mu + 1) or full (length M); the master holds every
  // row in out, the others their own rows mu (mu mod P = rank) in a buffer.
  const int packed = closed || mode != 0;
  // With M = 5 and three processes, rank 1 owns rows 1 and 4; packed, they need 2 + 5 = 7 doubles.
  auto row_length = [&](int64_t mu) { return packed ? mu + 1 : M; };
  double** rows = mem_alloc_n<double*>(std::max<int64_t>(M, 1));
  double* buf = out;
  if (msg_master) {
    zero(out, packed ? M * (M + 1) / 2 : M * M);
  } else {
    int64_t total = 0;
    for (int64_t mu = msg_rank; mu < M; mu += msg_nproc) total += row_length(mu);
    buf = mem_alloc_n<double>(std::max<int64_t>(total, 1));
    zero(buf, total);
  }
  // On the master every row points into out, also those it will only receive; elsewhere rows of
  // other owners stay null and must not be touched. Packed row 3 starts at 3 * 4 / 2 = 6 and holds
  // 4 entries.
  for (int64_t mu = 0, at = 0; mu < M; ++mu) {
    rows[mu] = nullptr;
    if (msg_master) {
      rows[mu] = out + (packed ? mu * (mu + 1) / 2 : mu * M);
    } else if (mu % msg_nproc == msg_rank) {
      rows[mu] = buf + at;
      at += row_length(mu);
    }
  }

  // The kernel of the block, as columns: the contraction of unit
  // perturbations on the side the mode selects.
  const int nunit = k ? 4 : 1;
  double unit[16] = {}, none[16] = {}, QA[16], QB[16];
  // Steps of 5 fill the diagonal of a 4 x 4 matrix, so perturbation c is a unit change of density
  // component c.
  for (int c = 0; c < nunit; ++c) unit[5 * c] = 1.0;
  // The pairs select the block: closed gives Kaa + Kab from QA; open, mode -1 gives Kaa from QA,
  // mode 0 gives Kab from QA, and mode 1 gives Kbb from QB. Kab is not symmetric, which is why
  // open mode 0 alone stores full rows.
  const double* PA = closed || mode == -1 ? unit : none;
  const double* PB = closed || mode != -1 ? unit : none;
  const double* Kcol = !closed && mode == 1 ? QB : QA;

  const double cut = grid->small[1];
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) {
      const int n = grid->order[a][i][0];
      grid_pass_shell(&pass, a, i, n);
      for (int j = 0; j < n; ++j) {
        const int nf = grid_pass_ao(&pass, j, k ? 1 : 0);
        double w = pass.wshell[j];
        // w enters as the shell's weight and is updated in place; no derivatives are requested
        // here, hence the null arrays and order 0.
        grid_partition_weight(pass.own, pass.nlist, pass.start, pass.index, pass.ao, ncomp, atomic, &w, nullptr,
                              nullptr, 0);
        double RA[4], RB[4], ex, ec, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
        grid_point_density_fit(k, nf, pass.index, pass.ao, ncomp, da, RA);
        if (!closed) grid_point_density_fit(k, nf, pass.index, pass.ao, ncomp, db, RB);
        xc_functional(&f, RA, closed ? RA : RB, &ex, &ec, d1a, cut, d1b, d2aa, d2ab, d2bb, nullptr, nullptr,
                      nullptr, nullptr, 2);
        xc_contract_d2_batch(d2aa, d2ab, d2bb, PA, PB, QA, QB, k, nunit);
        for (int e = 0; e < nf; ++e) {
          const int64_t mu = pass.index[e];
          // This test divides the work and also keeps the null rows from being used.
          if (mu % msg_nproc != msg_rank) continue;
          const double* chi = pass.ao + static_cast<int64_t>(e) * ncomp;
          double q[4] = {0.0, 0.0, 0.0, 0.0};
          // q is the kernel applied to function mu's value and gradient at this point; Kcol[4 * x
          // + c] is component c of the response to unit perturbation x.
          for (int c = 0; c < nunit; ++c)
            for (int x = 0; x < nunit; ++x) q[c] += Kcol[4 * x + c] * chi[x];
          // A packed row takes only the first e + 1 listed functions, which relies on pass.index
          // ascending: with indices 2, 5, 7 and e = 1, row 5 receives columns 2 and 5.
          grid_point_potential_fit(k, packed ? e + 1 : nf, pass.index, pass.ao, ncomp, rows[mu], q, &w);
        }
      }
    }

  // Owners send and the master receives in the same ascending order of mu, so the messages pair
  // up. This has to precede grid_pass_close, since the senders' rows lie in a buffer taken during
  // the pass.
  for (int64_t mu = 0; mu < M; ++mu) {
    const int owner = static_cast<int>(mu % msg_nproc);
    if (owner == 0) continue;
    const int len = static_cast<int>(row_length(mu));
    if (msg_rank == owner) msg_op(rows[mu], len, MSG_DOUBLE, 0, 's');
    if (msg_master) msg_op(rows[mu], len, MSG_DOUBLE, owner, 'r');
  }
  grid_pass_close(&pass);
  timer_op("Ex. - Corr.  Response", '+');
}

// For each density set, accumulates one vector of length M per nuclear coordinate, set s starting
// at s * N3 * M in outa and outb. The change of the weights, of the density and of the fitting
// functions all enter at each point.
void grid_xc_deriv1(Molecule* mol, Basis* basis, Grid* grid, const double* da, const double* db,
                    const double* atomic, double* outa, double* outb, Functional f, int nset, int closed) {
  static const char* kPass = "grid_xc_deriv1";
  GridPass pass;
  const int64_t M = open_fine(&pass, mol, basis, grid, f, "Ex. - Corr.  1st Derivatives", kPass, &da, &db, &atomic,
                              nset, closed);
  const int k = f.deriv_order;
  // Components per function: value and gradient make 4, six second derivatives make 10. A gradient
  // functional needs one order more, so G has to agree with the order k + 1 given to grid_pass_ao.
  const int G = k ? 10 : 4;
  const int64_t N3 = 3LL * grid->natom;
  const int64_t lout = nset * N3 * M;  // may pass 2^31
  outa = grid_own_array(outa, lout);
  zero(outa, lout);
  if (!closed) {
    outb = grid_own_array(outb, lout);
    zero(outb, lout);
  }
  // One N3 block for dw and four each for dRA, dRB, QA and QB make 17; three atoms give 17 * 9 =
  // 153 doubles.
  double* dw = mem_alloc_n<double>(17 * std::max<int64_t>(N3, 1));  // dw, dRA, dRB, QA, QB
  double* dRA = dw + N3;
  double* dRB = dRA + 4 * N3;
  double* QA = dRB + 4 * N3;
  double* QB = QA + 4 * N3;
  zero(dw, 17 * N3);

  const double cut = grid->small[0];
  grid_pass_run(&pass, [&](int64_t, int j) {
    const int nf = grid_pass_ao(&pass, j, k + 1);
    const int nl = pass.nlist, own = pass.own;
    double w = pass.wshell[j];
    // The weight depends on the atomic coefficients and not on the density sets, so it and its
    // derivatives are formed once per point, ahead of the loop over sets.
    grid_partition_weight(own, nl, pass.start, pass.index, pass.ao, G, atomic, &w, dw, nullptr, 1);
    grid_translation_rule(nl, own, dw, 1);
    for (int s = 0; s < nset; ++s) {
      double RA[4], RB[4], ex, ec, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
      grid_point_density_nuc_fit(k, nl, pass.start, pass.index, pass.ao, G, da + s * M, RA, dRA);
      if (!closed) grid_point_density_nuc_fit(k, nl, pass.start, pass.index, pass.ao, G, db + s * M, RB, dRB);
      xc_functional(&f, RA, closed ? RA : RB, &ex, &ec, d1a, cut, d1b, d2aa, d2ab, d2bb, nullptr, nullptr,
                    nullptr, nullptr, 2);
      // Only the nl listed atoms are perturbed, 3 * nl coordinates; pass.list leads back to the
      // global atoms. For a closed shell dRA stands in for both spins, so QA carries Kaa + Kab.
      xc_contract_d2_batch(d2aa, d2ab, d2bb, dRA, closed ? dRA : dRB, QA, QB, k, 3 * nl);
      // The contraction is linear in the perturbed densities, so the translation rule is applied
      // to its products instead of to dRA and dRB, one component at a time with a stride of 4.
      for (int c = 0; c < (k ? 4 : 1); ++c) {
        grid_translation_rule(nl, own, QA + c, 4);
        grid_translation_rule(nl, own, QB + c, 4);
      }
      grid_point_potential_nuc_fit(k, M, outa + s * N3 * M, nf, pass.index, pass.ao, own, nl, pass.list,
                                   pass.start, G, d1a, QA, w, dw);
      if (!closed)
        grid_point_potential_nuc_fit(k, M, outb + s * N3 * M, nf, pass.index, pass.ao, own, nl, pass.list,
                                     pass.start, G, d1b, QB, w, dw);
    }
  });
  grid_sum_doubles(outa, lout);
  if (!closed) grid_sum_doubles(outb, lout);
  grid_pass_close(&pass);
  timer_op("Ex. - Corr.  1st Derivatives", '+');
}

// Accumulates, per density set, the second derivatives of the energy over pairs of nuclear
// coordinates as a packed triangle.
void grid_xc_deriv2(Molecule* mol, Basis* basis, Grid* grid, const double* da, const double* db,
                    const double* atomic, double* hess, Functional f, int nset, int closed) {
  static const char* kPass = "grid_xc_deriv2";
  GridPass pass;
  const int64_t M = open_fine(&pass, mol, basis, grid, f, "Ex. - Corr.  2nd Derivatives", kPass, &da, &db, &atomic,
                              nset, closed);
  const int k = f.deriv_order;
  const int G = k ? 20 : 10;
  const int64_t m = std::max<int64_t>(3LL * grid->natom, 1);
  // Three atoms give m = 9 and 9 * 10 / 2 = 45 entries per set.
  const int64_t lhess = m * (m + 1) / 2;
  // The master adds onto what hess already holds, while the others start from zero, so earlier
  // contributions enter the final sum once.
  if (!msg_master) {
    hess = grid_own_array(hess, nset * lhess);
    zero(hess, nset * lhess);
  }
  // Per point, for m = 3N: dw, de (m); d2w, d2e (m x m); dRA, dRB (4m);
  // d2RA, d2RB (4 m x m).
  double* dw = mem_alloc_n<double>(10 * m + 10 * m * m);
  double* de = dw + m;
  double* dRA = de + m;
  double* dRB = dRA + 4 * m;
  double* d2w = dRB + 4 * m;
  double* d2e = d2w + m * m;
  double* d2RA = d2e + m * m;
  double* d2RB = d2RA + 4 * m * m;
  zero(dw, 10 * m + 10 * m * m);

  const double cut = grid->small[0];
  grid_pass_run(&pass, [&](int64_t, int j) {
    grid_pass_ao(&pass, j, k + 2);
    const int nl = pass.nlist, own = pass.own, ml = 3 * nl;
    double w = pass.wshell[j];
    grid_partition_weight(own, nl, pass.start, pass.index, pass.ao, G, atomic, &w, dw, d2w, 2);
    grid_translation_rule(nl, own, dw, 1);
    grid_translation_rule_d2(nl, own, d2w, 1);
    for (int s = 0; s < nset; ++s) {
      double RA[4], RB[4], ex, ec, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
      grid_point_density_nuc2_fit(k, nl, pass.start, pass.index, pass.ao, G, da + s * M, RA, dRA, d2RA);
      if (!closed)
        grid_point_density_nuc2_fit(k, nl, pass.start, pass.index, pass.ao, G, db + s * M, RB, dRB, d2RB);
      xc_functional(&f, RA, closed ? RA : RB, &ex, &ec, d1a, cut, d1b, d2aa, d2ab, d2bb, nullptr, nullptr,
                    nullptr, nullptr, 2);
      // By the chain rule, de needs the first functional derivatives with the density gradients,
      // and d2e joins the second functional derivatives between pairs of dR to the first ones with
      // d2R.
      grid_xc_nuc2_contract(k, d1a, d1b, d2aa, d2ab, d2bb, ml, dRA, closed ? dRA : dRB, d2RA,
                            closed ? d2RA : d2RB, de, d2e);
      grid_translation_rule(nl, own, de, 1);
      grid_translation_rule_d2(nl, own, d2e, 1);
      // The second derivative of weight times energy density has the terms d2w * e, dw * de in
      // both orders, and w * d2e, so all four arrays must be complete by now.
      grid_hessian_add(w, ex + ec, nl, pass.list, dw, de, d2w, d2e, hess + s * lhess);
    }
  });
  grid_sum_doubles(hess, nset * lhess);
  grid_pass_close(&pass);
  timer_op("Ex. - Corr.  2nd Derivatives", '+');
}
