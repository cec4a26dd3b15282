// Pair expansions of density blocks into Hermite vectors (McMurchie-Davidson):
// for each record, gather the block per angular pair (la, lb) weighted by the
// primitives' contraction coefficients, take it to Cartesians, and add the
// Cartesian pair products E_x E_y E_z (or their derivative and relativistic
// sets) weighted by the Cartesian values.
#include "integrals/engine/pair_expand.hpp"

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

// Turns density blocks into Hermite vectors in buffer 1 of the records. A public routine describes
// its work in an ExpandPlan: which product sets to build, how to gather the density, and a list of
// terms saying which block times which set goes to which output vector. expand_frame then runs the
// one loop over the records that these routines share. Scratch, tables and block pointers belong
// to one PairFrame, reused from record to record, so each record finishes before the next begins.
// Plans that re-lay the list also need the records in order, since a record sets the start of the
// next one's buffer.
enum class Gather { plain, rel, spinor };

// Output vector o += Cartesian value of gathered block g times product set k.
struct Term {
  // g counts gathered blocks over all components, k counts sets within one assembled product, and
  // o counts output vectors over all components. For prim_pair_expand_rel with nsets = 2,
  // component 1 and set 1 give g = 3, k = 1, o = 1.
  int g, k, o;
};

// The terms are where the routines differ most: several terms with the same o sum into one vector,
// and one g may feed several vectors. S and G must match the largest o and g in the terms, because
// they size the output and the gathered storage.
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

// Copies the weighted sub-blocks of D that belong to primitives i and j into the small
// per-angular-pair blocks. It adds, so contracted functions that share a primitive and an l end up
// in one block.
void gather_real(const ExpandPlan& plan, double* const* ang, int i, int j, int la_max, int lb_max,
                 const AtomBasis* ba, const AtomBasis* bb, const double* D) {
  pair_each_real_block(ang, i, j, la_max, lb_max, ba, bb, plan.G, plan.gather == Gather::rel, plan.nq,
                       [&](double* dst, int64_t at, double w, int nha, int nhb, int64_t nA) {
                         // The callback gets no component index, so the offset already includes
                         // the component as well as the row and column.
                         const double* src = D + at;
                         // The target is packed with nha rows, while the source keeps the full
                         // column length nA; the two strides must not be swapped.
                         for (int y = 0; y < nhb; ++y)
                           for (int x = 0; x < nha; ++x) dst[x + nha * y] += w * src[x + nA * y];
                       });
}

// The spinor matrices' j-blocks gathered, then the spin-free part of each
// matrix and the three spin-dependent parts of the second: the five
// relativistic real blocks 5c .. 5c + 4.
void gather_spinor(double* const* ang, cplx* const* zang, int i, int j, int la_max, int lb_max, const AtomBasis* ba,
                   const AtomBasis* bb, const cplx* D, int ncomp) {
  // A function of angular momentum l gives 2l + (2l + 2) spinors, twice its 2l + 1 harmonics; for
  // l = 1 that is 2 + 4 = 6 against 3.
  const int nsA = 2 * ba->nfunc, nsB = 2 * bb->nfunc;
  const int64_t mat = static_cast<int64_t>(nsA) * nsB;
  // k counts complex matrices over all components, two to a component, so k * mat steps through
  // both matrices of a pair.
  pair_each_spinor_block(zang, i, j, la_max, lb_max, ba, bb, ncomp,
                         [&](int k, cplx* w, int r0, int c0, int nr, int nc, double f) {
                           mat_zget_block(D + k * mat, w, nsA, r0, c0, nr, nc, f);
                         });
  // Needs the complete complex blocks, so it comes after all gathering; its real blocks in ang are
  // what expand_frame reads.
  pair_spinor_transforms(ang, zang, la_max, lb_max, ncomp, -1);
}

// Runs a plan over the list. Of D and Dz only the one that matches plan.gather is read. With no
// records or no components it returns before opening the frame and leaves list and charge
// unchanged.
void expand_frame(const ExpandPlan& plan, PrimitiveRecord* list, int n, double* charge, const double* A,
                  const double* B, const AtomBasis* ba, const AtomBasis* bb, const double* D, const cplx* Dz,
                  int ncomp) {
  if (n < 0) pair_fail(plan.name, "negative record count", n);
  if (ncomp < 0) pair_fail(plan.name, "negative component count", ncomp);
  if (n == 0 || ncomp == 0) return;
  const bool spin = plan.gather == Gather::spinor;
  PairFrame f = pair_frame_open(plan.name, plan.kind, ba, bb, plan.G, spin, ncomp);
  double* ang[kLblockSlots];
  cplx* zang[kLblockSlots];

  for (int r = 0; r < n; ++r) {
    PrimitiveRecord& rec = list[r];
    const int i = rec.prim_a, j = rec.prim_b;
    const double a = ba->exps[i], b = bb->exps[j], p = a + b;
    // The product of two Gaussians is centred at the exponent-weighted mean: a = 1 at 0 and b = 3
    // at 4 give 3. It must be stored before the tables are built, since they read it.
    for (int d = 0; d < 3; ++d) rec.centre[d] = (a * A[d] + b * B[d]) / p;
    const int la_max = ba->l_high[i], lb_max = bb->l_high[j];
    const int L = rec.degree;
    // Checked before anything is written to the record, because the products added below must fit
    // into vectors of N coefficients.
    pair_frame_check_degree(plan.name, f, L, la_max, lb_max);
    const int N = herm_count(L);
    double* out = rec.buffer1;
    const int64_t own = static_cast<int64_t>(ncomp) * plan.S * N;
    vec_set(out, static_cast<int>(own), 0.0);
    // Packs the buffers end to end from the first record's buffer 1. The last pass writes list[n],
    // so the list must have an end record after its n records.
    if (plan.relayout) {
      rec.buffer2 = out;
      list[r + 1].buffer1 = out + own;
    }
    // A null density still leaves the list re-laid and its vectors zero, which is why this test
    // comes after both steps. Skipping the charge is harmless, as it would add zeros.
    if (plan.gather == Gather::rel && D == nullptr) continue;

    // Block sizes depend on this record's highest angular momenta, so the pointers are set again
    // for each record.
    int_setup_lblock_buffers(ang, f.ang_store, la_max, lb_max, plan.G);
    if (spin) {
      const int64_t used = pair_zblocks_layout(zang, f.zstore, la_max, lb_max, ncomp);
      // The gather adds to the complex blocks, so values of the previous record must be cleared;
      // only the part in use is touched.
      vec_zset(f.zstore, static_cast<int>(used), 0.0, 0.0);
      gather_spinor(ang, zang, i, j, la_max, lb_max, ba, bb, Dz, ncomp);
    } else {
      gather_real(plan, ang, i, j, la_max, lb_max, ba, bb, D);
    }
    pair_tables_build(&f.tab, plan.kind, la_max, lb_max, A, B, rec.centre, a, b, p);

    for (int lb = 0; lb <= lb_max; ++lb)
      for (int la = 0; la <= la_max; ++la) {
        const int nca = cart_count(la), ncb = cart_count(lb);
        const int64_t nc = static_cast<int64_t>(nca) * ncb;
        const int64_t nh = static_cast<int64_t>(2 * la + 1) * (2 * lb + 1);
        // Takes the G blocks of this angular pair to Cartesians, one after another at a distance
        // of nc, so that the value of monomial pair at in block g is cart[g nc + at].
        for (int g = 0; g < plan.G; ++g)
          sph_cart_transform_pair(f.cart + g * nc, ang[10 * lb + la] + g * nh, la, lb, 1);
        // Products are only as long as this angular pair needs: la = lb = 1 with reach 1 gives
        // degree 3, even if the record's degree is higher.
        const int nab = herm_count(la + lb + f.info.reach);
        const CartTriple* ta = kCartRunningOrder.data() + cart_start(la);
        const CartTriple* tb = kCartRunningOrder.data() + cart_start(lb);
        for (int kb = 0; kb < ncb; ++kb)
          for (int ka = 0; ka < nca; ++ka) {
            const int64_t at = ka + static_cast<int64_t>(nca) * kb;
            // Assembling the product sets is needed only if some gathered block has a nonzero
            // value for this monomial pair.
            bool any = false;
            for (int g = 0; g < plan.G && !any; ++g) any = f.cart[g * nc + at] != 0.0;
            if (!any) continue;
            pair_assemble(f.prod, plan.kind, f.tab, ta[ka], tb[kb], f.index, nab, A, B);
            for (const Term& t : plan.terms) {
              const double v = f.cart[t.g * nc + at];
              if (v == 0.0) continue;
              // Adds nab coefficients to the front of a vector of N. This works because Hermite
              // coefficients are ordered by total degree, so a lower-degree vector is a prefix of
              // a longer one.
              vec_axpy(out + static_cast<int64_t>(t.o) * N, f.prod + static_cast<int64_t>(t.k) * nab, nab, v);
            }
          }
      }
    if (charge) {
      // Read only after all angular pairs have been added, as each may contribute to coefficient
      // (0,0,0), the first of each vector.
      const double fc = rec.prefactor * kPrimInv2Pi;
      for (int64_t v = 0; v < static_cast<int64_t>(ncomp) * plan.S; ++v) charge[v] += fc * out[v * N];
    }
  }
  mem_free(f.scratch);
}

// Leaves the terms empty for the caller to fill. A negative ncomp then adds no terms and is
// rejected by expand_frame.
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
  // The 21 sets are 6 second derivatives on A, 6 on B and 9 mixed ones, all taken from the same
  // density block c.
  for (int c = 0; c < ncomp; ++c)
    for (int s = 0; s < 21; ++s) plan.terms.push_back({c, s, 21 * c + s});
  expand_frame(plan, list, n, nullptr, A, B, basis_a, basis_b, D, nullptr, ncomp);
}

void prim_pair_expand_rel(PrimitiveRecord* list, int32_t n, double* charge, const double* A, const double* B,
                          const AtomBasis* basis_a, const AtomBasis* basis_b, const double* D, int32_t nsets,
                          int32_t ncomp) {
  // The rel5 product has five sets, so a larger k in the terms would read past them.
  if (nsets < 1 || nsets > 5) pair_fail("prim_pair_expand_rel", "set count outside 1..5", nsets);
  ExpandPlan plan = make_plan("prim_pair_expand_rel", PairSets::rel5, 1, ncomp * nsets, Gather::rel, nsets, true);
  // The nsets products of a component sum into one vector: with nsets = 5, component 1 and set 2
  // pair block 7 with set 2 and add to vector 1.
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
  // Sets 0..5 differentiate the plain product and 6..11 the grad.grad one. Both go to the same
  // vector, each with its own density block.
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
  // The 30 sets run with the derivative fastest, so derivative d = 3 of relativistic set k = 2 is
  // set 15; the five sets k sum into one vector per derivative.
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
  // Two groups of 21 second derivatives, plain first and grad.grad from set 21 on, are summed
  // pairwise into the 21 vectors of the component.
  for (int c = 0; c < ncomp; ++c)
    for (int s = 0; s < 21; ++s) {
      plan.terms.push_back({2 * c, s, 21 * c + s});
      plan.terms.push_back({2 * c + 1, 21 + s, 21 * c + s});
    }
  expand_frame(plan, list, n, charge, A, B, basis_a, basis_b, D, nullptr, ncomp);
}
