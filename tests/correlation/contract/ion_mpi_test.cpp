// Contractions of the ionised-state solvers on 1 to 4 processes, each
// against its formula as plain loops in every update form.
#include <gtest/gtest.h>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace tkt;

// Each test starts on a freshly opened store. The fixture has no TearDown, so SetUp closes what is
// open before it opens the store again; the order of the two calls must stay.
class Ion : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// The two extents differ, so a kernel that mixes them up reads or writes other elements than the
// plain loops do. Both are small because the formulas below nest up to five loops.
constexpr int no = 3, nv = 4;

// V(a,i,j) of a (1,nv,no,no) array.
struct V3 {
  const double* p;
  // The leading extent of 1 adds nothing to the offset and is dropped; a runs fastest, then i,
  // then j. For example (a,i,j) = (1,2,1) is element 1 + 4 * (2 + 3 * 1) = 21 of 36.
  double operator()(I a, I i, I j) const { return p[a + nv * (i + I{no} * j)]; }
};
struct M3 {
  double* p;
  // Same offsets as V3, but writable. The operator can be const and still return a reference,
  // since the struct holds only the pointer and not the data.
  double& operator()(I a, I i, I j) const { return p[a + nv * (i + I{no} * j)]; }
};

// Builds the table of kernels. The order of the input list fixes which array the formula finds as
// in[0] and in[1], and the names in it must be those passed to the kernel. The formula gets
// neither of the two factors, so it states the bare sum. The closing false appears exactly where
// the kernel call ignores both factors; a new entry has to keep that pairing.
std::vector<Case> cases() {
  std::vector<Case> cs;
  // Output shape of the first seven cases, up to tc_ion_ccsd_terms_e; the later ones each give
  // their own.
  const Op voo = d4("Z", 1, nv, no, no);
  cs.push_back({"tc_ion_oooo_voo", Form::accumulate, voo, {d4("X", no, no, no, no), d4("Y", 1, nv, no, no)},
                [](double, double) { tc_ion_oooo_voo("Z", "X", "Y", no, nv); },
                [](auto& in, double* C) {
                  // A view takes the leading extents only, as the last one never enters an offset.
                  // The three numbers must therefore match the first three of the d4 above.
                  V4 X{in[0], no, no, no};
                  V3 Y{in[1]};
                  M3 Z{C};
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I k = 0; k < no; ++k)
                          for (I l = 0; l < no; ++l) Z(a, i, j) += X(i, j, k, l) * Y(a, k, l);
                },
                false});
  cs.push_back({"tc_ion_voo_adapted_gemm", Form::accumulate, voo, {d4("X", nv, nv, no, no), d4("Y", 1, nv, no, no)},
                [](double, double) { tc_ion_voo_adapted_gemm("Z", "X", "Y", no, nv); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, no};
                  V3 Y{in[1]};
                  M3 Z{C};
                  // The bracket swaps the last two indices of Y. For k = j both terms are the same
                  // element and it shrinks to Y(c,j,j), so a wrong swap shows up only in terms
                  // with k != j.
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I c = 0; c < nv; ++c)
                          for (I k = 0; k < no; ++k) Z(a, i, j) += X(a, c, i, k) * (2 * Y(c, k, j) - Y(c, j, k));
                },
                false});
  cs.push_back({"tc_ion_voo_gemm", Form::accumulate, voo, {d4("X", nv, nv, no, no), d4("Y", 1, nv, no, no)},
                [](double, double) { tc_ion_voo_gemm("Z", "X", "Y", no, nv); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, no};
                  V3 Y{in[1]};
                  M3 Z{C};
                  // The minus sign belongs to the kernel itself, which takes no factor. The summed
                  // l is the third index of X here and i the fourth, the reverse of the case
                  // above.
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I c = 0; c < nv; ++c)
                          for (I l = 0; l < no; ++l) Z(a, i, j) -= X(a, c, l, i) * Y(c, l, j);
                },
                false});
  cs.push_back({"tc_ion_voo_gather_gemm", Form::accumulate, voo, {d4("X", nv, nv, no, no), d4("Y", 1, nv, no, no)},
                [](double, double) { tc_ion_voo_gather_gemm("Z", "X", "Y", no, nv); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, no};
                  V3 Y{in[1]};
                  M3 Z{C};
                  // Differs from tc_ion_voo_gemm in which index of Y is summed: l is now the last
                  // one. A fixed j no longer selects a single slice of Y; each element of Z needs
                  // all no slices.
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I c = 0; c < nv; ++c)
                          for (I l = 0; l < no; ++l) Z(a, i, j) -= X(a, c, l, j) * Y(c, i, l);
                },
                false});
  cs.push_back({"tc_ion_ccsd_terms_a", Form::scaled, voo, {d4("X", 1, nv, no, no), d2("F", no, no)},
                [](double a, double b) { tc_ion_ccsd_terms_a("Z", "X", "F", no, nv, a, b); },
                [](auto& in, double* C) {
                  V3 X{in[0]};
                  V2 F{in[1], no};
                  M3 Z{C};
                  // F carries the summed index first, here and in the next two cases. F(l,i) and
                  // F(i,l) agree only for a symmetric F, so the index order is part of what is
                  // tested.
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I l = 0; l < no; ++l) Z(a, i, j) += X(a, l, j) * F(l, i);
                }});
  cs.push_back({"tc_ion_ccsd_terms_b", Form::scaled, voo, {d4("X", 1, nv, no, no), d2("F", no, no)},
                [](double a, double b) { tc_ion_ccsd_terms_b("Z", "X", "F", no, nv, a, b); },
                [](auto& in, double* C) {
                  V3 X{in[0]};
                  V2 F{in[1], no};
                  M3 Z{C};
                  // Acts on the last index of X, where the case above acts on the middle one; a
                  // and i pass through unchanged.
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I k = 0; k < no; ++k) Z(a, i, j) += F(k, j) * X(a, i, k);
                }});
  cs.push_back({"tc_ion_ccsd_terms_e", Form::scaled, voo, {d4("X", 1, nv, no, no), d2("F", nv, nv)},
                [](double a, double b) { tc_ion_ccsd_terms_e("Z", "X", "F", no, nv, a, b); },
                [](auto& in, double* C) {
                  V3 X{in[0]};
                  V2 F{in[1], nv};
                  M3 Z{C};
                  // The counterpart for the first index, so F is nv by nv here and the view needs
                  // nv as its leading extent.
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I c = 0; c < nv; ++c) Z(a, i, j) += F(c, a) * X(c, i, j);
                }});
  // This kernel and tc_ion_ccsd_terms_d take the output name last; the other kernels of this table
  // take it first.
  cs.push_back({"tc_ion_ccsd_terms_c", Form::overwrite, d2("Z", nv, nv), {d4("X", nv, nv, nv, no), d2("T", nv, no)},
                [](double, double) { tc_ion_ccsd_terms_c("X", "T", "Z", no, nv); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, nv};
                  V2 T{in[1], nv};
                  M2 Z{C, nv};
                  // The exchange term swaps the first two indices of X, which is possible because
                  // both run over nv. For c = a the bracket reduces to X(a,a,b,k).
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I c = 0; c < nv; ++c)
                        for (I k = 0; k < no; ++k) Z(a, b) += (2 * X(a, c, b, k) - X(c, a, b, k)) * T(c, k);
                },
                false});
  // The mode goes into the case name so that the two entries can be told apart. The lambdas
  // capture it by value, since they are called long after the loop variable is gone.
  for (int mode : {0, 2})
    cs.push_back({"tc_ion_ccsd_terms_d " + std::to_string(mode), Form::overwrite, d4("Z", nv, nv, 1, no),
                  {d4("X", nv, nv, nv, no), d4("Y", 1, nv, no, no)},
                  [=](double, double) { tc_ion_ccsd_terms_d("X", "Y", "Z", no, nv, mode); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, nv};
                    V3 Y{in[1]};
                    // The third extent of Z is 1, so its index is 0 throughout and j follows
                    // directly after a and c in memory.
                    M4 Z{C, nv, nv, 1};
                    // Mode 0 is a single product with j before k in Y. Mode 2 multiplies out to 2
                    // X(a,b,c,k) Y(b,k,j) - X(a,b,c,k) Y(b,j,k) - X(b,a,c,k) Y(b,k,j): the direct
                    // term and two exchange terms, one swapping Y and one swapping X.
                    for (I a = 0; a < nv; ++a)
                      for (I c = 0; c < nv; ++c)
                        for (I j = 0; j < no; ++j)
                          for (I k = 0; k < no; ++k)
                            for (I b = 0; b < nv; ++b)
                              Z(a, c, 0, j) += mode == 0 ? X(b, a, c, k) * Y(b, j, k)
                                                         : 2 * X(a, b, c, k) * (Y(b, k, j) - 0.5 * Y(b, j, k)) -
                                                               X(b, a, c, k) * Y(b, k, j);
                  },
                  false});
  // Inputs shared by tc_ion_terms_a, b, d and e, with A as in[0] and B as in[1].
  const std::vector<Op> ab = {d4("A", 1, nv, no, no), d4("B", 1, nv, no, no)};
  cs.push_back({"tc_ion_terms_a", Form::accumulate, d2("Z", no, no), ab,
                [](double a, double) { tc_ion_terms_a("Z", "A", "B", no, nv, a); },
                [](auto& in, double* C) {
                  V3 A{in[0]}, B{in[1]};
                  M2 Z{C, no};
                  // The second product is the first with the last two indices of both A and B
                  // swapped, so the summed k stands once before and once after the free index.
                  for (I i = 0; i < no; ++i)
                    for (I j = 0; j < no; ++j)
                      for (I c = 0; c < nv; ++c)
                        for (I k = 0; k < no; ++k)
                          Z(i, j) += (2 * A(c, k, i) - A(c, i, k)) * B(c, k, j) + (2 * A(c, i, k) - A(c, k, i)) * B(c, j, k);
                }});
  cs.push_back({"tc_ion_terms_b", Form::overwrite, d2("Z", nv, nv), ab,
                [](double a, double) { tc_ion_terms_b("Z", "A", "B", no, nv, a); },
                [](auto& in, double* C) {
                  V3 A{in[0]}, B{in[1]};
                  M2 Z{C, nv};
                  // Only A gets the 2 and -1 weights, so Z(c,d) is in general not symmetric, and
                  // exchanging A and B gives another result.
                  for (I c = 0; c < nv; ++c)
                    for (I d = 0; d < nv; ++d)
                      for (I n = 0; n < no; ++n)
                        for (I k = 0; k < no; ++k) Z(c, d) += (2 * A(c, n, k) - A(c, k, n)) * B(d, n, k);
                }});
  cs.push_back({"tc_ion_terms_c", Form::overwrite, d2("Z", nv, no), {d4("A", 1, nv, no, no), d2("x", 1, no)},
                [](double a, double) { tc_ion_terms_c("Z", "A", "x", no, nv, a); },
                [](auto& in, double* C) {
                  V3 A{in[0]};
                  M2 Z{C, nv};
                  // x has a leading extent of 1, so its element (0,k) sits at offset k and in[1]
                  // can be indexed without a view.
                  for (I c = 0; c < nv; ++c)
                    for (I i = 0; i < no; ++i)
                      for (I k = 0; k < no; ++k) Z(c, i) += (2 * A(c, i, k) - A(c, k, i)) * in[1][k];
                }});
  cs.push_back({"tc_ion_terms_d", Form::overwrite, d4("Z", no, no, no, no), ab,
                [](double a, double) { tc_ion_terms_d("Z", "A", "B", no, nv, a); },
                [](auto& in, double* C) {
                  V3 A{in[0]}, B{in[1]};
                  M4 Z{C, no, no, no};
                  // Only c is summed. The pair (i,j) comes from A and the pair (k,l) from B, so
                  // the weights act on the first pair of Z.
                  for (I i = 0; i < no; ++i)
                    for (I j = 0; j < no; ++j)
                      for (I k = 0; k < no; ++k)
                        for (I l = 0; l < no; ++l)
                          for (I c = 0; c < nv; ++c) Z(i, j, k, l) += (2 * A(c, i, j) - A(c, j, i)) * B(c, k, l);
                }});
  cs.push_back({"tc_ion_terms_e", Form::overwrite, d4("Z", nv, nv, no, no), ab,
                [](double a, double) { tc_ion_terms_e("Z", "A", "B", no, nv, a); },
                [](auto& in, double* C) {
                  V3 A{in[0]}, B{in[1]};
                  M4 Z{C, nv, nv, no};
                  // Here B carries a and j while A carries b and i, although A is the first input.
                  // The second product again swaps the last two indices of both factors.
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I k = 0; k < no; ++k)
                            Z(a, b, i, j) += (2 * B(a, j, k) - B(a, k, j)) * A(b, i, k) + (2 * B(a, k, j) - B(a, j, k)) * A(b, k, i);
                }});
  cs.push_back({"tc_ion_half_axpy", Form::overwrite, d2("Z", 5, 5), {d2("A", 1, 5), d2("B", 1, 5)},
                [](double a, double) { tc_ion_half_axpy("Z", "A", "B", 5, a); },
                [](auto& in, double* C) {
                  // Each element is a single expression without a sum, so it is assigned and not
                  // added. With A = (1,2,...) and B = (3,4,...), Z(0,1) = 0.5 * (1 * 4 + 3 * 2) =
                  // 5, and Z(1,0) is 5 as well: the result is symmetric.
                  for (I p = 0; p < 5; ++p)
                    for (I q = 0; q < 5; ++q) C[p + 5 * q] = 0.5 * (in[0][p] * in[1][q] + in[1][p] * in[0][q]);
                }});
  return cs;
}

// A further kernel needs only an entry in cases(). The range-for keeps the returned vector alive
// until the loop ends.
TEST_F(Ion, KernelsMatchPlainLoops) {
  for (const Case& c : cases()) check(c);
}

}  // namespace
