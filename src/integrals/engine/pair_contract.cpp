// Pair contractions: the transposes of the pair expansions. For each record
// the same product vectors as in the expansion are dotted with the record's
// potential vectors, taken from Cartesians to harmonics and scattered into the
// block with the primitives' contraction coefficients.
#include "integrals/engine/pair_contract.hpp"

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

enum class Coef { plain, rel, spinor };

// Cartesian result q += scale (product set k . potential vector v).
struct Term {
  int q, k, v;
};

struct ContractPlan {
  const char* name;
  PairSets kind;
  int Q;         // real result blocks per component
  double scale;  // factor of every dot product
  Coef coef;
  int nq;        // rel: block q uses c1 when q % nq == 0, else c2
  std::vector<Term> terms;
};

[[noreturn]] void contract_fail(const char* name, const char* what, int value) {
  std::printf("\n %s: %s (%d)\n", name, what, value);
  msg_abort();
}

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

void scatter_real(const ContractPlan& plan, double* const* ang, int i, int j, int la_max, int lb_max,
                  const AtomBasis* ba, const AtomBasis* bb, double* out, int G) {
  const int SA = ba->S, SB = bb->S;
  const int64_t nA = ba->nfunc, nB = bb->nfunc;
  const double* ca1 = ba->c1 + static_cast<int64_t>(i) * SA;
  const double* ca2 = ba->c2 + static_cast<int64_t>(i) * SA;
  const double* cb1 = bb->c1 + static_cast<int64_t>(j) * SB;
  const double* cb2 = bb->c2 + static_cast<int64_t>(j) * SB;
  const bool rel = plan.coef == Coef::rel;
  for (int jb = 0; jb < SB; ++jb) {
    const int lb = bb->con_l[jb];
    if (lb > lb_max) continue;
    if (cb1[jb] == 0.0 && (!rel || cb2[jb] == 0.0)) continue;
    const int fb = bb->con_first[jb], nhb = 2 * lb + 1;
    for (int ja = 0; ja < SA; ++ja) {
      const int la = ba->con_l[ja];
      if (la > la_max) continue;
      if (ca1[ja] == 0.0 && (!rel || ca2[ja] == 0.0)) continue;
      const int fa = ba->con_first[ja], nha = 2 * la + 1;
      const double* blk = ang[10 * lb + la];
      for (int q = 0; q < G; ++q) {
        const bool first = !rel || q % plan.nq == 0;
        const double w = first ? ca1[ja] * cb1[jb] : ca2[ja] * cb2[jb];
        if (w == 0.0) continue;
        const double* src = blk + static_cast<int64_t>(q) * nha * nhb;
        double* dst = out + q * nA * nB + fa + nA * fb;
        for (int y = 0; y < nhb; ++y)
          for (int x = 0; x < nha; ++x) dst[x + nA * y] += w * src[x + nha * y];
      }
    }
  }
}

void scatter_spinor(double* const* ang, cplx* zstore, int i, int j, int la_max, int lb_max, const AtomBasis* ba,
                    const AtomBasis* bb, cplx* out, int ncomp) {
  // Real sets 5c .. 5c + 4 to spinor j-blocks: set 0 into the first matrix,
  // set 1 and the spin-dependent sets 2..4 into the second.
  cplx* zang[kLblockSlots];
  int64_t used = 0;
  for (int lb = 0; lb <= lb_max; ++lb)
    for (int la = 0; la <= la_max; ++la) {
      zang[10 * lb + la] = zstore + used;
      const int64_t nh = static_cast<int64_t>(2 * la + 1) * (2 * lb + 1);
      for (int c = 0; c < ncomp; ++c) {
        double* R = ang[10 * lb + la] + 5 * c * nh;
        const JBlocks w0 = jblocks(zstore + used + 2 * c * zblock_size(la, lb), la, lb);
        const JBlocks w1 = jblocks(zstore + used + (2 * c + 1) * zblock_size(la, lb), la, lb);
        spinor_block_transform(w0.mm, w0.pm, w0.mp, w0.pp, R, la, lb, 1);
        spinor_block_transform(w1.mm, w1.pm, w1.mp, w1.pp, R + nh, la, lb, 1);
        spinor_block_transform_so(w1.mm, w1.pm, w1.mp, w1.pp, R + 2 * nh, R + 3 * nh, R + 4 * nh, la, lb, 1);
      }
      used += 2 * ncomp * zblock_size(la, lb);
    }
  const int SA = ba->S, SB = bb->S;
  const int nsA = 2 * ba->nfunc, nsB = 2 * bb->nfunc;
  const int64_t mat = static_cast<int64_t>(nsA) * nsB;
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
          cplx* Om = out + (2 * c + m) * mat;
          const JBlocks w = jblocks(zang[10 * lb + la] + (2 * c + m) * zblock_size(la, lb), la, lb);
          const double am = cA[2 * m][ja], ap = cA[2 * m + 1][ja];
          const double bm = cB[2 * m][jb], bp = cB[2 * m + 1][jb];
          if (am * bm != 0.0) mat_zadd_block(Om, w.mm, nsA, sa, sb, 2 * la, 2 * lb, am * bm);
          if (ap * bm != 0.0) mat_zadd_block(Om, w.pm, nsA, sa + 2 * la, sb, 2 * la + 2, 2 * lb, ap * bm);
          if (am * bp != 0.0) mat_zadd_block(Om, w.mp, nsA, sa, sb + 2 * lb, 2 * la, 2 * lb + 2, am * bp);
          if (ap * bp != 0.0)
            mat_zadd_block(Om, w.pp, nsA, sa + 2 * la, sb + 2 * lb, 2 * la + 2, 2 * lb + 2, ap * bp);
        }
    }
  }
}

void contract_frame(const ContractPlan& plan, PrimitiveRecord* list, int n, const double* charge, const double* A,
                    const double* B, const AtomBasis* ba, const AtomBasis* bb, double* out, cplx* zout, int ncomp) {
  if (n < 0) contract_fail(plan.name, "negative record count", n);
  if (ncomp < 0) contract_fail(plan.name, "negative component count", ncomp);
  const bool spin = plan.coef == Coef::spinor;
  const int G = ncomp * plan.Q;
  if (spin)
    vec_zset(zout, 2 * ncomp * (2 * ba->nfunc) * (2 * bb->nfunc), 0.0, 0.0);
  else
    vec_set(out, G * ba->nfunc * bb->nfunc, 0.0);
  if (n == 0 || ncomp == 0) return;
  const int LA = ba->lmax, LB = bb->lmax;
  if (LA > kLblockMaxL || LB > kLblockMaxL) contract_fail(plan.name, "angular momentum above 9", LA > LB ? LA : LB);
  const PairSetInfo info = pair_set_info(plan.kind);
  const int* index = nullptr;
  cart_exponent_tables(nullptr, nullptr, nullptr, &index, nullptr);

  const int64_t n_tab = static_cast<int64_t>(pair_table_count(plan.kind)) * kEtabSize;
  const int64_t n_ang = int_lblock_size(LA, LB, G);
  const int64_t n_cart = static_cast<int64_t>(G) * cart_count(LA) * cart_count(LB);
  const int nmax = herm_count(LA + LB + info.reach);
  const int64_t n_prod = static_cast<int64_t>(info.nsets) * nmax;
  const int64_t n_z = spin ? 2 * int_lblock_size(LA, LB, 8 * ncomp) : 0;
  double* scratch = mem_alloc_n<double>(n_tab + n_ang + n_cart + n_prod + n_z);
  PairTables tab;
  pair_tables_layout(&tab, plan.kind, scratch);
  double* ang_store = scratch + n_tab;
  double* cart = ang_store + n_ang;
  double* prod = cart + n_cart;
  cplx* zstore = reinterpret_cast<cplx*>(prod + n_prod);
  double* ang[kLblockSlots];

  for (int r = 0; r < n; ++r) {
    PrimitiveRecord& rec = list[r];
    const int i = rec.prim_a, j = rec.prim_b;
    const double a = ba->exps[i], b = bb->exps[j], p = a + b;
    const int la_max = ba->l_high[i], lb_max = bb->l_high[j];
    const int L = rec.degree;
    if (L > kCartMaxDegree) contract_fail(plan.name, "record degree above 22", L);
    if (la_max + lb_max + info.reach > L) contract_fail(plan.name, "record degree too low for its products", L);
    const int N = herm_count(L);
    double* pot = rec.buffer2;
    if (charge) {
      const double f = rec.prefactor * kPrimInv2Pi;
      for (int c = 0; c < ncomp; ++c) pot[static_cast<int64_t>(c) * N] += f * charge[c];
    }
    int_setup_lblock_buffers(ang, ang_store, la_max, lb_max, G);
    pair_tables_build(&tab, plan.kind, la_max, lb_max, A, B, rec.centre, a, b, p);
    for (int lb = 0; lb <= lb_max; ++lb)
      for (int la = 0; la <= la_max; ++la) {
        const int nca = cart_count(la), ncb = cart_count(lb);
        const int64_t nc = static_cast<int64_t>(nca) * ncb;
        const int64_t nh = static_cast<int64_t>(2 * la + 1) * (2 * lb + 1);
        vec_set(cart, static_cast<int>(G * nc), 0.0);
        const int nab = herm_count(la + lb + info.reach);
        const CartTriple* ta = kCartRunningOrder.data() + cart_start(la);
        const CartTriple* tb = kCartRunningOrder.data() + cart_start(lb);
        for (int kb = 0; kb < ncb; ++kb)
          for (int ka = 0; ka < nca; ++ka) {
            const int64_t at = ka + static_cast<int64_t>(nca) * kb;
            pair_assemble(prod, plan.kind, tab, ta[ka], tb[kb], index, nab, A, B);
            for (const Term& t : plan.terms)
              cart[t.q * nc + at] +=
                  plan.scale * vec_dot(prod + static_cast<int64_t>(t.k) * nab, pot + static_cast<int64_t>(t.v) * N, nab);
          }
        for (int g = 0; g < G; ++g) sph_cart_transform_pair(cart + g * nc, ang[10 * lb + la] + g * nh, la, lb, 0);
      }
    if (spin)
      scatter_spinor(ang, zstore, i, j, la_max, lb_max, ba, bb, zout, ncomp);
    else
      scatter_real(plan, ang, i, j, la_max, lb_max, ba, bb, out, G);
  }
  mem_free(scratch);
}

}  // namespace

void prim_pair_contract(PrimitiveRecord* list, int32_t n, const double* charge, const double* A, const double* B,
                        const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  ContractPlan plan{"prim_pair_contract", PairSets::plain, 1, 1.0, Coef::plain, 1, {}};
  for (int c = 0; c < ncomp; ++c) plan.terms.push_back({c, 0, c});
  contract_frame(plan, list, n, charge, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_d1(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                           const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  ContractPlan plan{"prim_pair_contract_d1", PairSets::d1, 6, 1.0, Coef::plain, 1, {}};
  for (int c = 0; c < ncomp; ++c)
    for (int d = 0; d < 6; ++d) plan.terms.push_back({6 * c + d, d, c});
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_rel(PrimitiveRecord* list, int32_t n, const double* charge, const double* A,
                            const double* B, const AtomBasis* basis_a, const AtomBasis* basis_b, double* out,
                            int32_t nsets, int32_t ncomp) {
  if (nsets < 1 || nsets > 5) contract_fail("prim_pair_contract_rel", "set count outside 1..5", nsets);
  ContractPlan plan{"prim_pair_contract_rel", PairSets::rel5, nsets, 1.0, Coef::rel, nsets, {}};
  for (int c = 0; c < ncomp; ++c)
    for (int k = 0; k < nsets; ++k) plan.terms.push_back({c * nsets + k, k, c});
  contract_frame(plan, list, n, charge, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_rel_d1(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                               const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  ContractPlan plan{"prim_pair_contract_rel_d1", PairSets::rel_d1, 12, 1.0, Coef::rel, 2, {}};
  for (int c = 0; c < ncomp; ++c)
    for (int d = 0; d < 6; ++d)
      for (int k = 0; k < 2; ++k) plan.terms.push_back({12 * c + 2 * d + k, 6 * k + d, c});
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_spinor(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                               const AtomBasis* basis_a, const AtomBasis* basis_b, std::complex<double>* out,
                               int32_t ncomp) {
  ContractPlan plan{"prim_pair_contract_spinor", PairSets::rel5, 5, 1.0, Coef::spinor, 1, {}};
  for (int c = 0; c < ncomp; ++c)
    for (int k = 0; k < 5; ++k) plan.terms.push_back({5 * c + k, k, c});
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, nullptr, out, ncomp);
}

void prim_pair_contract_antisym(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  ContractPlan plan{"prim_pair_contract_antisym", PairSets::magnetic, 3, 0.5, Coef::plain, 1, {}};
  for (int c = 0; c < ncomp; ++c)
    for (int k = 0; k < 3; ++k) plan.terms.push_back({3 * c + k, k, c});
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_antisym_b(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                  const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  ContractPlan plan{"prim_pair_contract_antisym_b", PairSets::curl, 3, 1.0, Coef::plain, 1, {}};
  for (int c = 0; c < ncomp; ++c)
    for (int k = 0; k < 3; ++k) plan.terms.push_back({3 * c + k, k, c});
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_antisym_c(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                  const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  ContractPlan plan{"prim_pair_contract_antisym_c", PairSets::tensor, 9, 1.0, Coef::plain, 1, {}};
  for (int c = 0; c < ncomp; ++c)
    for (int s = 0; s < 9; ++s) plan.terms.push_back({9 * c + s, s, c});
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, out, nullptr, ncomp);
}
