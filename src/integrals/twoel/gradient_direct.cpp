#include <algorithm>
#include <cmath>

#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/gradient.hpp"
#include "integrals/twoel/pair_cache.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/quartet.hpp"
#include "integrals/twoel/stream.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

constexpr double kHalfSqrt2 = 0.7071067811865476;

// Element (i, j) of slot t of block X (row shell size, column size ny).
#define EL(X, i, j, ny, t) (X)[((i) * (ny) + (j)) * S + (t)]

}  // namespace

void resp_gradient_kernel_a(double* buf, const double* const* B, int nd, int nc, int nb, int na) {
  constexpr int S = 1;
  const double *cd = B[0], *ab = B[1], *bd = B[2], *bc = B[3], *ad = B[4], *ac = B[5];
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const double Dab = EL(ab, ia, ib, nb, 0);
      for (int ic = 0; ic < nc; ++ic) {
        const double Dac = EL(ac, ia, ic, nc, 0), Dbc = EL(bc, ib, ic, nc, 0);
        for (int id = 0; id < nd; ++id, ++buf)
          *buf += 16 * Dab * EL(cd, ic, id, nd, 0) - 4 * Dac * EL(bd, ib, id, nd, 0) - 4 * EL(ad, ia, id, nd, 0) * Dbc;
      }
    }
}

void resp_gradient_kernel_b(double* buf, const double* const* B, int nd, int nc, int nb, int na) {
  constexpr int S = 2;
  const double *cd = B[0], *ab = B[1], *bd = B[2], *bc = B[3], *ad = B[4], *ac = B[5];
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const double Pab = EL(ab, ia, ib, nb, 0) + EL(ab, ia, ib, nb, 1);
      for (int ic = 0; ic < nc; ++ic)
        for (int id = 0; id < nd; ++id, ++buf) {
          const double Pcd = EL(cd, ic, id, nd, 0) + EL(cd, ic, id, nd, 1);
          double x = 0.0;
          for (int t = 0; t < 2; ++t)
            x += EL(ac, ia, ic, nc, t) * EL(bd, ib, id, nd, t) + EL(ad, ia, id, nd, t) * EL(bc, ib, ic, nc, t);
          *buf += 4 * Pab * Pcd - 2 * x;
        }
    }
}

void resp_gradient_kernel_c(double* buf, const double* const* B, int nd, int nc, int nb, int na) {
  constexpr int S = 3;
  const double *cd = B[0], *dc = B[1], *ab = B[2], *ba = B[3], *bd = B[4], *db = B[5], *bc = B[6], *cb = B[7],
               *ad = B[8], *da = B[9], *ac = B[10], *ca = B[11];
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const double Dab = EL(ab, ia, ib, nb, 0), Eab = EL(ab, ia, ib, nb, 1);
      const double Tab = EL(ab, ia, ib, nb, 2) + EL(ba, ib, ia, na, 2);
      for (int ic = 0; ic < nc; ++ic)
        for (int id = 0; id < nd; ++id, ++buf) {
          const double Dcd = EL(cd, ic, id, nd, 0), Ecd = EL(cd, ic, id, nd, 1);
          const double Tcd = EL(cd, ic, id, nd, 2) + EL(dc, id, ic, nc, 2);
          const double Dac = EL(ac, ia, ic, nc, 0), Eac = EL(ac, ia, ic, nc, 1);
          const double Dbd = EL(bd, ib, id, nd, 0), Ebd = EL(bd, ib, id, nd, 1);
          const double Dad = EL(ad, ia, id, nd, 0), Ead = EL(ad, ia, id, nd, 1);
          const double Dbc = EL(bc, ib, ic, nc, 0), Ebc = EL(bc, ib, ic, nc, 1);
          const double Tx =
              EL(ac, ia, ic, nc, 2) * EL(bd, ib, id, nd, 2) + EL(ca, ic, ia, na, 2) * EL(db, id, ib, nb, 2);
          const double Ty =
              EL(ad, ia, id, nd, 2) * EL(bc, ib, ic, nc, 2) + EL(da, id, ia, na, 2) * EL(cb, ic, ib, nb, 2);
          *buf += 16 * Dab * Dcd + 16 * (Dab * Ecd + Eab * Dcd) + 8 * Tab * Tcd -
                  4 * (Dac * Dbd + Dac * Ebd + Eac * Dbd) - 4 * (Dad * Dbc + Dad * Ebc + Ead * Dbc) - 4 * Tx - 4 * Ty;
        }
    }
}

void resp_gradient_kernel_d(double* buf, const double* const* B, int nd, int nc, int nb, int na) {
  constexpr int S = 6;
  const double *cd = B[0], *dc = B[1], *ab = B[2], *ba = B[3], *bd = B[4], *db = B[5], *bc = B[6], *cb = B[7],
               *ad = B[8], *da = B[9], *ac = B[10], *ca = B[11];
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const double Pab = EL(ab, ia, ib, nb, 0) + EL(ab, ia, ib, nb, 1);
      const double Fab = EL(ab, ia, ib, nb, 2) + EL(ab, ia, ib, nb, 3);
      const double Uab = EL(ab, ia, ib, nb, 4) + EL(ab, ia, ib, nb, 5) + EL(ba, ib, ia, na, 4) + EL(ba, ib, ia, na, 5);
      for (int ic = 0; ic < nc; ++ic)
        for (int id = 0; id < nd; ++id, ++buf) {
          const double Pcd = EL(cd, ic, id, nd, 0) + EL(cd, ic, id, nd, 1);
          const double Fcd = EL(cd, ic, id, nd, 2) + EL(cd, ic, id, nd, 3);
          const double Ucd =
              EL(cd, ic, id, nd, 4) + EL(cd, ic, id, nd, 5) + EL(dc, id, ic, nc, 4) + EL(dc, id, ic, nc, 5);
          double x = 0.0;
          for (int s = 0; s < 2; ++s) {
            const int D = s, E = 2 + s, T = 4 + s;
            x += EL(ac, ia, ic, nc, D) * EL(bd, ib, id, nd, D) + EL(ac, ia, ic, nc, D) * EL(bd, ib, id, nd, E) +
                 EL(ac, ia, ic, nc, E) * EL(bd, ib, id, nd, D) + EL(ac, ia, ic, nc, T) * EL(bd, ib, id, nd, T) +
                 EL(ca, ic, ia, na, T) * EL(db, id, ib, nb, T);
            x += EL(ad, ia, id, nd, D) * EL(bc, ib, ic, nc, D) + EL(ad, ia, id, nd, D) * EL(bc, ib, ic, nc, E) +
                 EL(ad, ia, id, nd, E) * EL(bc, ib, ic, nc, D) + EL(ad, ia, id, nd, T) * EL(bc, ib, ic, nc, T) +
                 EL(da, id, ia, na, T) * EL(cb, ic, ib, nb, T);
          }
          *buf += 4 * (Pab * Pcd + Pab * Fcd + Fab * Pcd) + 2 * Uab * Ucd - 2 * x;
        }
    }
}

#undef EL

double int2e_gradient_plan_threshold(double thr, double nmax) {
  // The computed sum of three products is at most 3 nmax^2 (1 + 5 eps):
  // the margin 1e-10 covers its rounding and that of the products.
  return nmax > 0 ? thr / (3.0 * (1.0 + 1e-10) * nmax * nmax) : 0.0;
}

void int2e_gradient_direct(AtomBasis* const* atoms, const double* xyz, double* grad, const double* D,
                           const double* est, const double* Pn, double thr, const int32_t* sizes, const int64_t* offs,
                           const int32_t* fs, const int32_t* owner, int64_t*, int64_t*, int N, int S, int closed,
                           int excited, int s) {
  const int64_t npair = int2e_pair_index(S, 0);
  const double emax = int2e_max_abs(est, npair), nmax = int2e_max_abs(Pn, npair);
  // Zero densities (or estimates): nothing passes the screening.
  if (!(emax > 0) || !(nmax > 0)) return;
  int m = 0;
  for (int x = 0; x < S; ++x) m = std::max(m, sizes[x]);
  const int64_t m4 = static_cast<int64_t>(m) * m * m * m;
  double* work = mem_alloc_n<double>(13 * m4);
  double* buf = work;
  double* deriv = work + m4;
  const double tlist = thr / (8 * emax * nmax);
  // Atom-pair maxima bound every quartet test of a pair of atom pairs with
  // the same expression in the same order, so a pair of atom pairs whose
  // bound fails holds no quartet to compute.
  double* eat = int2e_atom_pair_maxima(est, fs, N);
  double* nat = int2e_atom_pair_maxima(Pn, fs, N);
  auto blk = [&](int X, int Y) { return D + offs[static_cast<int64_t>(X) * S + Y] * s; };
  const AtomPairListCache cache(atoms, xyz, N, 1, tlist);
  for (int I = 0; I < N; ++I)
    for (int J = 0; J <= I; ++J) {
      if (owner[int2e_pair_index(I, J)] != msg_rank) continue;
      const AtomPairLists ab = cache.get(I, J);
      if (!ab.lists) continue;
      for (int K = 0; K <= I; ++K)
        for (int L = 0; L <= (K == I ? J : K); ++L) {
          // Every atom pair is a partner, whatever its owner.
          const double bound =
              eat[int2e_pair_index(I, J)] * eat[int2e_pair_index(K, L)] *
              (nat[int2e_pair_index(I, J)] * nat[int2e_pair_index(K, L)] +
               nat[int2e_pair_index(I, K)] * nat[int2e_pair_index(J, L)] +
               nat[int2e_pair_index(I, L)] * nat[int2e_pair_index(J, K)]);
          if (!(thr < bound)) continue;
          const bool same = K == I && L == J;
          const AtomPairLists cd = same ? ab : cache.get(K, L);
          if (!cd.lists) continue;
          for (int i = 0; i < atoms[I]->S; ++i)
            for (int j = 0; j < atoms[J]->S; ++j) {
              const int a = fs[I] + i, b = fs[J] + j;
              if (b > a) break;
              const int kab = j + ab.nY * i;
              const int32_t nab_rec = ab.counts[kab];
              if (nab_rec == 0) continue;
              const int64_t pab = int2e_pair_index(a, b);
              for (int k = 0; k < atoms[K]->S; ++k)
                for (int l = 0; l < atoms[L]->S; ++l) {
                  const int c = fs[K] + k, d = fs[L] + l;
                  if (d > c) break;
                  const int kcd = l + cd.nY * k;
                  const int32_t ncd_rec = cd.counts[kcd];
                  if (ncd_rec == 0) continue;
                  const int64_t pcd = int2e_pair_index(c, d);
                  const double q = est[pab] * est[pcd] *
                                   (Pn[pab] * Pn[pcd] + Pn[int2e_pair_index(a, c)] * Pn[int2e_pair_index(b, d)] +
                                    Pn[int2e_pair_index(a, d)] * Pn[int2e_pair_index(b, c)]);
                  if (!(thr < q)) continue;
                  if (same && pcd > pab) continue;
                  const int na = sizes[a], nb = sizes[b], nc = sizes[c], nd = sizes[d];
                  const int64_t nq = static_cast<int64_t>(na) * nb * nc * nd;
                  int2e_clear(buf, nq);
                  if (excited == 0) {
                    const double* B6[6] = {blk(c, d), blk(a, b), blk(b, d), blk(b, c), blk(a, d), blk(a, c)};
                    if (closed)
                      resp_gradient_kernel_a(buf, B6, nd, nc, nb, na);
                    else
                      resp_gradient_kernel_b(buf, B6, nd, nc, nb, na);
                  } else {
                    const double* B12[12] = {blk(c, d), blk(d, c), blk(a, b), blk(b, a), blk(b, d), blk(d, b),
                                             blk(b, c), blk(c, b), blk(a, d), blk(d, a), blk(a, c), blk(c, a)};
                    if (closed)
                      resp_gradient_kernel_c(buf, B12, nd, nc, nb, na);
                    else
                      resp_gradient_kernel_d(buf, B12, nd, nc, nb, na);
                  }
                  const double w = int2e_quartet_weight(a, b, c, d);
                  if (w != 1.0)
                    for (int64_t e = 0; e < nq; ++e) buf[e] *= w;
                  int2e_coulomb_block_grad(deriv, cd.lists[kcd], ab.lists[kab], ncd_rec, nab_rec, nc * nd,
                                           na * nb, thr);
                  const int rows[4] = {L, K, J, I};
                  int2e_add_quartet_gradient(grad, deriv, buf, nq, rows);
                }
            }
          if (!same) cache.put(K, L, cd);
        }
      cache.put(I, J, ab);
    }
  mem_free(work);
}

void resp_gradient_two_electron(const char* molecule, const char* basis_name, const char* gradient, const char* Da,
                                const char* Db, const char* DaN, const char* DbN, const char* DaT, const char* DbT,
                                const char* est_name, int64_t* records, int64_t* values, int state, int closed,
                                int excited, double thr) {
  timer_op(int2e_detail::kGradientSection, '-');
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int N = basis->N, S = basis->S, n = basis->nfunc;
  const int64_t npair = int2e_pair_index(S, 0), n2 = static_cast<int64_t>(n) * n,
                packed = static_cast<int64_t>(n) * (n + 1) / 2;
  int32_t* owner = mem_alloc_n<int32_t>(int2e_pair_index(N, 0));
  double* est = mem_alloc_n<double>(2 * npair);
  double* Pn = est + npair;
  int32_t* sizes = mem_alloc_n<int32_t>(S + 1);
  int64_t* offs = mem_alloc_n<int64_t>(static_cast<int64_t>(S) * S + 1);
  int2e_block_pair_offsets(offs, sizes, basis->shell_first, S);
  const int s = excited ? (closed ? 3 : 6) : (closed ? 1 : 2);
  double* grad = mem_alloc_n<double>(3 * static_cast<int64_t>(N) + s * n2);
  double* slots = grad + 3 * static_cast<int64_t>(N);
  if (msg_master)
    store_read(gradient, 0, grad, 24 * static_cast<int64_t>(N));
  else
    int2e_clear(grad, 3 * static_cast<int64_t>(N));
  int2e_clear(Pn, npair);
  double* scratch = mem_alloc_n<double>(n2);
  // Slot order: the ground-state spins, then the state's densities, then its
  // transition matrices (square, not symmetrised).
  struct Slot {
    const char* name;
    int square;
  };
  Slot order[6];
  int k = 0;
  order[k++] = {Da, 0};
  if (!closed) order[k++] = {Db, 0};
  if (excited) {
    order[k++] = {DaN, 0};
    if (!closed) order[k++] = {DbN, 0};
    order[k++] = {DaT, 1};
    if (!closed) order[k++] = {DbT, 1};
  }
  for (int t = 0; t < s; ++t) {
    const int64_t size = order[t].square ? n2 : packed;
    const int64_t offset = excited && t >= (closed ? 1 : 2) ? 8 * size * state : 0;
    if (msg_master) {
      store_read(order[t].name, offset, scratch, 8 * size);
      if (closed && order[t].square)
        for (int64_t e = 0; e < size; ++e) scratch[e] *= kHalfSqrt2;
    }
    int2e_broadcast(scratch, size, MSG_DOUBLE);
    int2e_block_gather_scatter(scratch, slots, basis->shell_first, offs, t, S, s, order[t].square ? 1 : 0, 1);
    int2e_block_norms(scratch, Pn, basis->shell_first, S, order[t].square);
  }
  mem_free(scratch);
  if (msg_master) store_read(est_name, 0, est, 8 * npair);
  int2e_broadcast(est, npair, MSG_DOUBLE);
  // The plan's threshold bounds every quartet test from below, so every
  // atom pair with a quartet to compute has an owner.
  const double nmax = int2e_max_abs(Pn, npair);
  if (nmax > 0) {
    int2e_plan_blocks(est, basis->shell_first, basis->atom_first_shell, owner, records, values, S, N, 1,
                      int2e_gradient_plan_threshold(thr, nmax));
  } else {
    std::fill(owner, owner + int2e_pair_index(N, 0), -1);
  }
  int2e_gradient_direct(basis->atoms, basis->xyz, grad, slots, est, Pn, thr, sizes, offs, basis->atom_first_shell,
                        owner, records, values, N, S, closed, excited, s);
  int2e_sum_to_master(grad, 3 * static_cast<int64_t>(N), MSG_DOUBLE);
  if (msg_master) store_write(gradient, 0, grad, 24 * static_cast<int64_t>(N));
  mem_free(owner);
  mem_free(mol);
  timer_op(int2e_detail::kGradientSection, '+');
}
