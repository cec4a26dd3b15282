// Pair contractions: the transposes of the pair expansions. For each record
// the same product vectors as in the expansion are dotted with the record's
// potential vectors, taken from Cartesians to harmonics and scattered into the
// block with the primitives' contraction coefficients.
#include "integrals/engine/pair_contract.hpp"

#include <vector>

#include "moldata/basis.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/herm.hpp"
#include "integrals/engine/pair_common.hpp"
#include "integrals/engine/sph.hpp"
#include "integrals/engine/spinor.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

// Turns the potentials held by a list of primitive-pair records into matrix blocks over contracted
// functions. Each public function only writes a ContractPlan, which names the product family, the
// pairing of product sets with potential vectors, the scale and the coefficient rule;
// contract_frame then does the work for all of them. It clears the output, opens one scratch frame
// and, record by record, builds tables, forms dot products, goes to harmonics and scatters. The
// output gathers the sum over records, and the frame's buffers are reused from one record to the
// next.
enum class Coef { plain, rel, spinor };

// Cartesian result q += scale (product set k . potential vector v).
struct Term {
  // q counts result blocks over all components and stays below ncomp Q; k must be below the
  // family's nsets, and v below ncomp.
  int q, k, v;
};

// Filled by position, so the order of the fields matters to the initialisers below. nq has an
// effect only with Coef::rel.
struct ContractPlan {
  const char* name;
  PairSets kind;
  int Q;         // real result blocks per component
  double scale;  // factor of every dot product
  Coef coef;
  int nq;        // rel: block q uses c1 when q % nq == 0, else c2
  std::vector<Term> terms;
};

// The plan whose result block c Q + k is product set k against potential
// vector c, for every component c < ncomp.
ContractPlan diagonal_plan(const char* name, PairSets kind, int Q, double scale, Coef coef, int nq, int ncomp) {
  ContractPlan plan{name, kind, Q, scale, coef, nq, {}};
  // With Q = 3, component 1 and set 2 give the term {5, 2, 1}. Q may be smaller than the family's
  // nsets; the remaining sets are then assembled but not used.
  for (int c = 0; c < ncomp; ++c)
    for (int k = 0; k < Q; ++k) plan.terms.push_back({Q * c + k, k, c});
  return plan;
}

void scatter_real(const ContractPlan& plan, double* const* ang, int i, int j, int la_max, int lb_max,
                  const AtomBasis* ba, const AtomBasis* bb, double* out, int G) {
  pair_each_real_block(ang, i, j, la_max, lb_max, ba, bb, G, plan.coef == Coef::rel, plan.nq,
                       [&](const double* src, int64_t at, double w, int nha, int nhb, int64_t nA) {
                         double* dst = out + at;
                         // The source columns are nha apart and the target columns nA. Values are
                         // added, since many primitive pairs contribute to the same contracted
                         // block.
                         for (int y = 0; y < nhb; ++y)
                           for (int x = 0; x < nha; ++x) dst[x + nA * y] += w * src[x + nha * y];
                       });
}

// Real sets 5c .. 5c + 4 to spinor j-blocks, then the j-blocks into the
// spinor matrices.
void scatter_spinor(double* const* ang, cplx* zstore, int i, int j, int la_max, int lb_max, const AtomBasis* ba,
                    const AtomBasis* bb, cplx* out, int ncomp) {
  // Only slots within la_max and lb_max get an address; the scatter skips shells above these
  // limits and so never reads the others.
  cplx* zang[kLblockSlots];
  pair_zblocks_layout(zang, zstore, la_max, lb_max, ncomp);
  pair_spinor_transforms(ang, zang, la_max, lb_max, ncomp, 1);
  // A shell has 2l + (2l + 2) = 2 (2l + 1) spinors, twice its real functions, hence the doubled
  // dimensions.
  const int nsA = 2 * ba->nfunc, nsB = 2 * bb->nfunc;
  const int64_t mat = static_cast<int64_t>(nsA) * nsB;
  pair_each_spinor_block(zang, i, j, la_max, lb_max, ba, bb, ncomp,
                         [&](int k, const cplx* w, int r0, int c0, int nr, int nc, double f) {
                           mat_zadd_block(out + k * mat, w, nsA, r0, c0, nr, nc, f);
                         });
}

void contract_frame(const ContractPlan& plan, PrimitiveRecord* list, int n, const double* charge, const double* A,
                    const double* B, const AtomBasis* ba, const AtomBasis* bb, double* out, cplx* zout, int ncomp) {
  if (n < 0) pair_fail(plan.name, "negative record count", n);
  if (ncomp < 0) pair_fail(plan.name, "negative component count", ncomp);
  const bool spin = plan.coef == Coef::spinor;
  const int G = ncomp * plan.Q;
  // Cleared before the early return, so an empty list yields a zero block rather than leaving old
  // values.
  if (spin)
    vec_zset(zout, 2 * ncomp * (2 * ba->nfunc) * (2 * bb->nfunc), 0.0, 0.0);
  else
    vec_set(out, G * ba->nfunc * bb->nfunc, 0.0);
  if (n == 0 || ncomp == 0) return;
  PairFrame f = pair_frame_open(plan.name, plan.kind, ba, bb, G, spin, ncomp);
  double* ang[kLblockSlots];

  for (int r = 0; r < n; ++r) {
    PrimitiveRecord& rec = list[r];
    const int i = rec.prim_a, j = rec.prim_b;
    const double a = ba->exps[i], b = bb->exps[j], p = a + b;
    // These limits set which angular blocks the record forms. They must not exceed the lmax of the
    // bases, by which the frame was sized.
    const int la_max = ba->l_high[i], lb_max = bb->l_high[j];
    const int L = rec.degree;
    pair_frame_check_degree(plan.name, f, L, la_max, lb_max);
    const int N = herm_count(L);
    double* pot = rec.buffer2;
    // The charge term goes into the first element of each potential vector, in the record itself.
    // It remains there after the return, so a second call with the same charges on the same
    // records would add it again.
    if (charge) {
      const double fc = rec.prefactor * kPrimInv2Pi;
      for (int c = 0; c < ncomp; ++c) pot[static_cast<int64_t>(c) * N] += fc * charge[c];
    }
    // Repeated for each record because the limits, and with them the block offsets, can differ; it
    // also clears what the previous record left.
    int_setup_lblock_buffers(ang, f.ang_store, la_max, lb_max, G);
    pair_tables_build(&f.tab, plan.kind, la_max, lb_max, A, B, rec.centre, a, b, p);
    for (int lb = 0; lb <= lb_max; ++lb)
      for (int la = 0; la <= la_max; ++la) {
        const int nca = cart_count(la), ncb = cart_count(lb);
        const int64_t nc = static_cast<int64_t>(nca) * ncb;
        const int64_t nh = static_cast<int64_t>(2 * la + 1) * (2 * lb + 1);
        // The terms below add into this buffer, which the previous angular pair has used with
        // another block size.
        vec_set(f.cart, static_cast<int>(G * nc), 0.0);
        // Just the leading nab elements of a potential vector are needed for this angular pair;
        // the degree check ensures that nab does not exceed N.
        const int nab = herm_count(la + lb + f.info.reach);
        const CartTriple* ta = kCartRunningOrder.data() + cart_start(la);
        const CartTriple* tb = kCartRunningOrder.data() + cart_start(lb);
        for (int kb = 0; kb < ncb; ++kb)
          for (int ka = 0; ka < nca; ++ka) {
            const int64_t at = ka + static_cast<int64_t>(nca) * kb;
            pair_assemble(f.prod, plan.kind, f.tab, ta[ka], tb[kb], f.index, nab, A, B);
            // The two strides differ: product sets lie nab apart, potential vectors N apart.
            for (const Term& t : plan.terms)
              f.cart[t.q * nc + at] += plan.scale * vec_dot(f.prod + static_cast<int64_t>(t.k) * nab,
                                                            pot + static_cast<int64_t>(t.v) * N, nab);
          }
        for (int g = 0; g < G; ++g) sph_cart_transform_pair(f.cart + g * nc, ang[10 * lb + la] + g * nh, la, lb, 0);
      }
    // Scattering waits until all angular blocks of the record exist, because it runs over
    // contracted functions, which pick their block by la and lb.
    if (spin)
      scatter_spinor(ang, f.zstore, i, j, la_max, lb_max, ba, bb, zout, ncomp);
    else
      scatter_real(plan, ang, i, j, la_max, lb_max, ba, bb, out, G);
  }
  mem_free(f.scratch);
}

}  // namespace

void prim_pair_contract(PrimitiveRecord* list, int32_t n, const double* charge, const double* A, const double* B,
                        const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  const ContractPlan plan = diagonal_plan("prim_pair_contract", PairSets::plain, 1, 1.0, Coef::plain, 1, ncomp);
  contract_frame(plan, list, n, charge, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

// Block 6c + k holds derivative k of component c, with the A derivatives at k = 0 to 2 and the B
// derivatives at 3 to 5.
void prim_pair_contract_d1(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                           const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  const ContractPlan plan = diagonal_plan("prim_pair_contract_d1", PairSets::d1, 6, 1.0, Coef::plain, 1, ncomp);
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_rel(PrimitiveRecord* list, int32_t n, const double* charge, const double* A,
                            const double* B, const AtomBasis* basis_a, const AtomBasis* basis_b, double* out,
                            int32_t nsets, int32_t ncomp) {
  // More than 5 would read past the vectors that rel5 assembles.
  if (nsets < 1 || nsets > 5) pair_fail("prim_pair_contract_rel", "set count outside 1..5", nsets);
  // nsets serves as both Q and nq, so block 0 of each component is weighed with c1 c1 and its
  // other blocks with c2 c2.
  const ContractPlan plan =
      diagonal_plan("prim_pair_contract_rel", PairSets::rel5, nsets, 1.0, Coef::rel, nsets, ncomp);
  contract_frame(plan, list, n, charge, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_rel_d1(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                               const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  // The output alternates the two kinds: block 12c + 2d + k takes set 6k + d, so d = 3, k = 1 puts
  // set 9 into block 7. With nq = 2 the even blocks get c1 and the odd ones c2.
  ContractPlan plan{"prim_pair_contract_rel_d1", PairSets::rel_d1, 12, 1.0, Coef::rel, 2, {}};
  for (int c = 0; c < ncomp; ++c)
    for (int d = 0; d < 6; ++d)
      for (int k = 0; k < 2; ++k) plan.terms.push_back({12 * c + 2 * d + k, 6 * k + d, c});
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_spinor(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                               const AtomBasis* basis_a, const AtomBasis* basis_b, std::complex<double>* out,
                               int32_t ncomp) {
  // Q must be 5, since pair_spinor_transforms reads real blocks 5c to 5c + 4; they end up in two
  // complex matrices per component.
  const ContractPlan plan = diagonal_plan("prim_pair_contract_spinor", PairSets::rel5, 5, 1.0, Coef::spinor, 1, ncomp);
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, nullptr, out, ncomp);
}

void prim_pair_contract_antisym(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  // The factor 0.5 is applied to the dot products, not to the assembled vectors.
  const ContractPlan plan =
      diagonal_plan("prim_pair_contract_antisym", PairSets::magnetic, 3, 0.5, Coef::plain, 1, ncomp);
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_antisym_b(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                  const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  const ContractPlan plan =
      diagonal_plan("prim_pair_contract_antisym_b", PairSets::curl, 3, 1.0, Coef::plain, 1, ncomp);
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, out, nullptr, ncomp);
}

void prim_pair_contract_antisym_c(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                  const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp) {
  // Nine blocks per component, set k in block 9c + k; the family's reach of 3 means that s
  // functions on both sides already need records of degree 3.
  const ContractPlan plan =
      diagonal_plan("prim_pair_contract_antisym_c", PairSets::tensor, 9, 1.0, Coef::plain, 1, ncomp);
  contract_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, out, nullptr, ncomp);
}
