// Pair expansions of density blocks into Hermite vectors (McMurchie-Davidson):
// for each record, gather the block per angular pair (la, lb) weighted by the
// primitives' contraction coefficients, take it to Cartesians, and add the
// Cartesian pair products E_x E_y E_z (or their derivative and relativistic
// sets) weighted by the Cartesian values.
#include "integrals/engine/pair_expand.hpp"

#include <cstdio>
#include <vector>

#include "driver/moldata/basis.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/herm.hpp"
#include "integrals/engine/pair_common.hpp"
#include "integrals/engine/sph.hpp"
#include "integrals/engine/spinor.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

enum class Gather { plain, rel, spinor };

// Output vector o += Cartesian value of gathered block g times product set k.
struct Term {
  int g, k, o;
};

struct ExpandPlan {
  const char* name;
  PairSets kind;
  int S;         // output vectors per component
  int G;         // gathered real blocks over all components
  Gather gather;
  int nq;        // rel gathers: block q uses c1 when q % nq == 0, else c2
  bool relayout; // re-lay the list as one-buffer records of ncomp S N doubles
  std::vector<Term> terms;
};

[[noreturn]] void expand_fail(const char* name, const char* what, int value) {
  std::printf("\n %s: %s (%d)\n", name, what, value);
  msg_abort();
}

void gather_real(const ExpandPlan& plan, double* const* ang, int i, int j, int la_max, int lb_max,
                 const AtomBasis* ba, const AtomBasis* bb, const double* D) {
  const int SA = ba->S, SB = bb->S;
  const int64_t nA = ba->nfunc, nB = bb->nfunc;
  const double* ca1 = ba->c1 + static_cast<int64_t>(i) * SA;
  const double* ca2 = ba->c2 + static_cast<int64_t>(i) * SA;
  const double* cb1 = bb->c1 + static_cast<int64_t>(j) * SB;
  const double* cb2 = bb->c2 + static_cast<int64_t>(j) * SB;
  const bool rel = plan.gather == Gather::rel;
  for (int jb = 0; jb < SB; ++jb) {
    const int lb = bb->con_l[jb];
    if (lb > lb_max) continue;  // no primitive product of this record reaches it
    if (cb1[jb] == 0.0 && (!rel || cb2[jb] == 0.0)) continue;
    const int fb = bb->con_first[jb], nhb = 2 * lb + 1;
    for (int ja = 0; ja < SA; ++ja) {
      const int la = ba->con_l[ja];
      if (la > la_max) continue;
      if (ca1[ja] == 0.0 && (!rel || ca2[ja] == 0.0)) continue;
      const int fa = ba->con_first[ja], nha = 2 * la + 1;
      double* blk = ang[10 * lb + la];
      for (int q = 0; q < plan.G; ++q) {
        const bool first = !rel || q % plan.nq == 0;
        const double w = first ? ca1[ja] * cb1[jb] : ca2[ja] * cb2[jb];
        if (w == 0.0) continue;
        double* dst = blk + static_cast<int64_t>(q) * nha * nhb;
        const double* src = D + q * nA * nB + fa + nA * fb;
        for (int y = 0; y < nhb; ++y)
          for (int x = 0; x < nha; ++x) dst[x + nha * y] += w * src[x + nA * y];
      }
    }
  }
}

// Complex spin blocks of one angular pair: per component and matrix the four
// j-blocks (--, +-, -+, ++) one after another, (4la+2)(4lb+2) numbers.
int64_t zblock_size(int la, int lb) { return static_cast<int64_t>(4 * la + 2) * (4 * lb + 2); }

struct JBlocks {
  cplx *mm, *pm, *mp, *pp;
};
JBlocks jblocks(cplx* base, int la, int lb) {
  JBlocks w;
  w.mm = base;
  w.pm = w.mm + 4 * la * lb;
  w.mp = w.pm + (2 * la + 2) * 2 * lb;
  w.pp = w.mp + 2 * la * (2 * lb + 2);
  return w;
}

void gather_spinor(double* const* ang, cplx* const* zang, int i, int j, int la_max, int lb_max, const AtomBasis* ba,
                   const AtomBasis* bb, const cplx* D, int ncomp) {
  const int SA = ba->S, SB = bb->S;
  const int nsA = 2 * ba->nfunc, nsB = 2 * bb->nfunc;
  const int64_t mat = static_cast<int64_t>(nsA) * nsB;
  // c1/c3 weigh the j = l -+ 1/2 spinors of the first matrix, c2/c4 those of the second.
  const double* cA[4] = {ba->c1 + static_cast<int64_t>(i) * SA, ba->c3 + static_cast<int64_t>(i) * SA,
                         ba->c2 + static_cast<int64_t>(i) * SA, ba->c4 + static_cast<int64_t>(i) * SA};
  const double* cB[4] = {bb->c1 + static_cast<int64_t>(j) * SB, bb->c3 + static_cast<int64_t>(j) * SB,
                         bb->c2 + static_cast<int64_t>(j) * SB, bb->c4 + static_cast<int64_t>(j) * SB};
  for (int jb = 0; jb < SB; ++jb) {
    const int lb = bb->con_l[jb];
    if (lb > lb_max) continue;
    if (cB[0][jb] == 0.0 && cB[1][jb] == 0.0 && cB[2][jb] == 0.0 && cB[3][jb] == 0.0) continue;
    const int sb = 2 * bb->con_first[jb];
    for (int ja = 0; ja < SA; ++ja) {
      const int la = ba->con_l[ja];
      if (la > la_max) continue;
      if (cA[0][ja] == 0.0 && cA[1][ja] == 0.0 && cA[2][ja] == 0.0 && cA[3][ja] == 0.0) continue;
      const int sa = 2 * ba->con_first[ja];
      for (int c = 0; c < ncomp; ++c)
        for (int m = 0; m < 2; ++m) {
          const cplx* Dm = D + (2 * c + m) * mat;
          const JBlocks w = jblocks(zang[10 * lb + la] + (2 * c + m) * zblock_size(la, lb), la, lb);
          const double am = cA[2 * m][ja], ap = cA[2 * m + 1][ja];
          const double bm = cB[2 * m][jb], bp = cB[2 * m + 1][jb];
          if (am * bm != 0.0) mat_zget_block(Dm, w.mm, nsA, sa, sb, 2 * la, 2 * lb, am * bm);
          if (ap * bm != 0.0) mat_zget_block(Dm, w.pm, nsA, sa + 2 * la, sb, 2 * la + 2, 2 * lb, ap * bm);
          if (am * bp != 0.0) mat_zget_block(Dm, w.mp, nsA, sa, sb + 2 * lb, 2 * la, 2 * lb + 2, am * bp);
          if (ap * bp != 0.0)
            mat_zget_block(Dm, w.pp, nsA, sa + 2 * la, sb + 2 * lb, 2 * la + 2, 2 * lb + 2, ap * bp);
        }
    }
  }
  // Spin-free part of each matrix, then the three spin-dependent parts of the
  // second: the five relativistic real blocks 5c .. 5c + 4.
  for (int lb = 0; lb <= lb_max; ++lb)
    for (int la = 0; la <= la_max; ++la) {
      const int64_t nh = static_cast<int64_t>(2 * la + 1) * (2 * lb + 1);
      for (int c = 0; c < ncomp; ++c) {
        double* R = ang[10 * lb + la] + 5 * c * nh;
        const JBlocks w0 = jblocks(zang[10 * lb + la] + 2 * c * zblock_size(la, lb), la, lb);
        const JBlocks w1 = jblocks(zang[10 * lb + la] + (2 * c + 1) * zblock_size(la, lb), la, lb);
        spinor_block_transform(w0.mm, w0.pm, w0.mp, w0.pp, R, la, lb, -1);
        spinor_block_transform(w1.mm, w1.pm, w1.mp, w1.pp, R + nh, la, lb, -1);
        spinor_block_transform_so(w1.mm, w1.pm, w1.mp, w1.pp, R + 2 * nh, R + 3 * nh, R + 4 * nh, la, lb, -1);
      }
    }
}

void expand_frame(const ExpandPlan& plan, PrimitiveRecord* list, int n, double* charge, const double* A,
                  const double* B, const AtomBasis* ba, const AtomBasis* bb, const double* D, const cplx* Dz,
                  int ncomp) {
  if (n < 0) expand_fail(plan.name, "negative record count", n);
  if (ncomp < 0) expand_fail(plan.name, "negative component count", ncomp);
  if (n == 0 || ncomp == 0) return;
  const int LA = ba->lmax, LB = bb->lmax;
  if (LA > kLblockMaxL || LB > kLblockMaxL) expand_fail(plan.name, "angular momentum above 9", LA > LB ? LA : LB);
  const PairSetInfo info = pair_set_info(plan.kind);
  const int* index = nullptr;
  cart_exponent_tables(nullptr, nullptr, nullptr, &index, nullptr);

  const int64_t n_tab = static_cast<int64_t>(pair_table_count(plan.kind)) * kEtabSize;
  const int64_t n_ang = int_lblock_size(LA, LB, plan.G);
  const int64_t n_cart = static_cast<int64_t>(plan.G) * cart_count(LA) * cart_count(LB);
  const int nmax = herm_count(LA + LB + info.reach);
  const int64_t n_prod = static_cast<int64_t>(info.nsets) * nmax;
  const bool spin = plan.gather == Gather::spinor;
  const int64_t n_z = spin ? 2 * int_lblock_size(LA, LB, 8 * ncomp) : 0;  // complex numbers as doubles
  double* scratch = mem_alloc_n<double>(n_tab + n_ang + n_cart + n_prod + n_z);
  PairTables tab;
  pair_tables_layout(&tab, plan.kind, scratch);
  double* ang_store = scratch + n_tab;
  double* cart = ang_store + n_ang;
  double* prod = cart + n_cart;
  cplx* zstore = reinterpret_cast<cplx*>(prod + n_prod);
  double* ang[kLblockSlots];
  cplx* zang[kLblockSlots];

  for (int r = 0; r < n; ++r) {
    PrimitiveRecord& rec = list[r];
    const int i = rec.prim_a, j = rec.prim_b;
    const double a = ba->exps[i], b = bb->exps[j], p = a + b;
    for (int d = 0; d < 3; ++d) rec.centre[d] = (a * A[d] + b * B[d]) / p;
    const int la_max = ba->l_high[i], lb_max = bb->l_high[j];
    const int L = rec.degree;
    if (L > kCartMaxDegree) expand_fail(plan.name, "record degree above 22", L);
    if (la_max + lb_max + info.reach > L) expand_fail(plan.name, "record degree too low for its products", L);
    const int N = herm_count(L);
    double* out = rec.buffer1;
    const int64_t own = static_cast<int64_t>(ncomp) * plan.S * N;
    vec_set(out, static_cast<int>(own), 0.0);
    if (plan.relayout) {
      rec.buffer2 = out;
      list[r + 1].buffer1 = out + own;
    }
    if (plan.gather == Gather::rel && D == nullptr) continue;

    int_setup_lblock_buffers(ang, ang_store, la_max, lb_max, plan.G);
    if (spin) {
      int64_t used = 0;
      for (int lb = 0; lb <= lb_max; ++lb)
        for (int la = 0; la <= la_max; ++la) {
          zang[10 * lb + la] = zstore + used;
          used += 2 * ncomp * zblock_size(la, lb);
        }
      vec_zset(zstore, static_cast<int>(used), 0.0, 0.0);
      gather_spinor(ang, zang, i, j, la_max, lb_max, ba, bb, Dz, ncomp);
    } else {
      gather_real(plan, ang, i, j, la_max, lb_max, ba, bb, D);
    }
    pair_tables_build(&tab, plan.kind, la_max, lb_max, A, B, rec.centre, a, b, p);

    for (int lb = 0; lb <= lb_max; ++lb)
      for (int la = 0; la <= la_max; ++la) {
        const int nca = cart_count(la), ncb = cart_count(lb);
        const int64_t nc = static_cast<int64_t>(nca) * ncb;
        const int64_t nh = static_cast<int64_t>(2 * la + 1) * (2 * lb + 1);
        for (int g = 0; g < plan.G; ++g)
          sph_cart_transform_pair(cart + g * nc, ang[10 * lb + la] + g * nh, la, lb, 1);
        const int nab = herm_count(la + lb + info.reach);
        const CartTriple* ta = kCartRunningOrder.data() + cart_start(la);
        const CartTriple* tb = kCartRunningOrder.data() + cart_start(lb);
        for (int kb = 0; kb < ncb; ++kb)
          for (int ka = 0; ka < nca; ++ka) {
            const int64_t at = ka + static_cast<int64_t>(nca) * kb;
            bool any = false;
            for (int g = 0; g < plan.G && !any; ++g) any = cart[g * nc + at] != 0.0;
            if (!any) continue;
            pair_assemble(prod, plan.kind, tab, ta[ka], tb[kb], index, nab, A, B);
            for (const Term& t : plan.terms) {
              const double v = cart[t.g * nc + at];
              if (v == 0.0) continue;
              vec_axpy(out + static_cast<int64_t>(t.o) * N, prod + static_cast<int64_t>(t.k) * nab, nab, v);
            }
          }
      }
    if (charge) {
      const double f = rec.prefactor * kPrimInv2Pi;
      for (int64_t v = 0; v < static_cast<int64_t>(ncomp) * plan.S; ++v) charge[v] += f * out[v * N];
    }
  }
  mem_free(scratch);
}

ExpandPlan make_plan(const char* name, PairSets kind, int S, int G, Gather gather, int nq, bool relayout) {
  ExpandPlan plan{name, kind, S, G, gather, nq, relayout, {}};
  return plan;
}

}  // namespace

void prim_pair_expand_density(PrimitiveRecord* list, int32_t n, double* charge, const double* A, const double* B,
                              const AtomBasis* basis_a, const AtomBasis* basis_b, const double* D, int32_t ncomp) {
  ExpandPlan plan = make_plan("prim_pair_expand_density", PairSets::plain, 1, ncomp, Gather::plain, 1, false);
  for (int c = 0; c < ncomp; ++c) plan.terms.push_back({c, 0, c});
  expand_frame(plan, list, n, charge, A, B, basis_a, basis_b, D, nullptr, ncomp);
}

void prim_pair_expand_density_d1(PrimitiveRecord* list, int32_t n, double* charge, const double* A,
                                 const double* B, const AtomBasis* basis_a, const AtomBasis* basis_b,
                                 const double* D, int32_t ncomp) {
  ExpandPlan plan = make_plan("prim_pair_expand_density_d1", PairSets::d1, 6, ncomp, Gather::plain, 1, false);
  for (int c = 0; c < ncomp; ++c)
    for (int s = 0; s < 6; ++s) plan.terms.push_back({c, s, 6 * c + s});
  expand_frame(plan, list, n, charge, A, B, basis_a, basis_b, D, nullptr, ncomp);
}

void prim_pair_expand_density_d2(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                 const AtomBasis* basis_a, const AtomBasis* basis_b, const double* D,
                                 int32_t ncomp) {
  ExpandPlan plan = make_plan("prim_pair_expand_density_d2", PairSets::d2, 21, ncomp, Gather::plain, 1, false);
  for (int c = 0; c < ncomp; ++c)
    for (int s = 0; s < 21; ++s) plan.terms.push_back({c, s, 21 * c + s});
  expand_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, D, nullptr, ncomp);
}

void prim_pair_expand_rel(PrimitiveRecord* list, int32_t n, double* charge, const double* A, const double* B,
                          const AtomBasis* basis_a, const AtomBasis* basis_b, const double* D, int32_t nsets,
                          int32_t ncomp) {
  if (nsets < 1 || nsets > 5) expand_fail("prim_pair_expand_rel", "set count outside 1..5", nsets);
  ExpandPlan plan = make_plan("prim_pair_expand_rel", PairSets::rel5, 1, ncomp * nsets, Gather::rel, nsets, true);
  for (int c = 0; c < ncomp; ++c)
    for (int k = 0; k < nsets; ++k) plan.terms.push_back({c * nsets + k, k, c});
  expand_frame(plan, list, n, charge, A, B, basis_a, basis_b, D, nullptr, ncomp);
}

void prim_pair_expand_spinor(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                             const AtomBasis* basis_a, const AtomBasis* basis_b, const std::complex<double>* D,
                             int32_t ncomp) {
  ExpandPlan plan = make_plan("prim_pair_expand_spinor", PairSets::rel5, 1, 5 * ncomp, Gather::spinor, 1, true);
  for (int c = 0; c < ncomp; ++c)
    for (int k = 0; k < 5; ++k) plan.terms.push_back({5 * c + k, k, c});
  expand_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, nullptr, D, ncomp);
}

void prim_pair_expand_rel_grad(PrimitiveRecord* list, int32_t n, double* charge, const double* A, const double* B,
                               const AtomBasis* basis_a, const AtomBasis* basis_b, const double* D, int32_t ncomp) {
  ExpandPlan plan = make_plan("prim_pair_expand_rel_grad", PairSets::rel_d1, 6, 2 * ncomp, Gather::rel, 2, true);
  for (int c = 0; c < ncomp; ++c)
    for (int d = 0; d < 6; ++d) {
      plan.terms.push_back({2 * c, d, 6 * c + d});
      plan.terms.push_back({2 * c + 1, 6 + d, 6 * c + d});
    }
  expand_frame(plan, list, n, charge, A, B, basis_a, basis_b, D, nullptr, ncomp);
}

void prim_pair_expand_spinor_grad(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                  const AtomBasis* basis_a, const AtomBasis* basis_b,
                                  const std::complex<double>* D, int32_t ncomp) {
  ExpandPlan plan =
      make_plan("prim_pair_expand_spinor_grad", PairSets::rel30, 6, 5 * ncomp, Gather::spinor, 1, true);
  for (int c = 0; c < ncomp; ++c)
    for (int d = 0; d < 6; ++d)
      for (int k = 0; k < 5; ++k) plan.terms.push_back({5 * c + k, 6 * k + d, 6 * c + d});
  expand_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, nullptr, D, ncomp);
}

void prim_pair_expand_rel_deriv2(PrimitiveRecord* list, int32_t n, double* charge, const double* A,
                                 const double* B, const AtomBasis* basis_a, const AtomBasis* basis_b,
                                 const double* D, int32_t ncomp) {
  ExpandPlan plan =
      make_plan("prim_pair_expand_rel_deriv2", PairSets::rel42, 21, 2 * ncomp, Gather::rel, 2, true);
  for (int c = 0; c < ncomp; ++c)
    for (int s = 0; s < 21; ++s) {
      plan.terms.push_back({2 * c, s, 21 * c + s});
      plan.terms.push_back({2 * c + 1, 21 + s, 21 * c + s});
    }
  expand_frame(plan, list, n, charge, A, B, basis_a, basis_b, D, nullptr, ncomp);
}
