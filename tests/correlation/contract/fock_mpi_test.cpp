// Two-sided transforms, Fock terms and singles products on 1 to 4
// processes, each against its formula as plain loops in every update form.
#include <gtest/gtest.h>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace tkt;

// Fixture for the single test below. It holds no data; its one job is to set up the runtime and
// the store before the kernels run, since they take their operands by name instead of by pointer.
class Fock : public testing::Test {
 protected:
  // gtest calls this before the test body. The close comes before the open so that a store left
  // open by an earlier test is not still open when this one opens its own.
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// The two extents differ on purpose of the check: with 3 and 4, a kernel that swaps an occupied
// and a virtual dimension reads or writes the wrong shape, which equal extents would hide. These
// are namespace constants, so the lambdas below use them without capturing them.
constexpr int no = 3, nv = 4;
// Four different extents for the kernels with two index sets. Keep them distinct when changing
// sizes: if o1 equalled o2 or v1 equalled v2, a mix-up between the sets would still give matching
// shapes.
constexpr int o1 = 2, o2 = 3, v1 = 4, v2 = 5;

// Builds the table of cases. An entry holds a label, the update form, the output, the inputs, the
// kernel call and the plain loops. In the loops in[0], in[1] follow the order of the input list,
// not the kernel's argument order, so reordering one means renumbering the other. The loops leave
// out the scalars a and b and just add into C, so they give the bare sum. The outer lambdas
// capture by copy because they run after this function has returned; a reference to flag, code or
// mode would dangle.
std::vector<Case> cases() {
  std::vector<Case> cs;
  // Flag 0 gives the single product A X B; flag 1 adds the same product with A and B exchanged.
  // The number goes into the label so that the two variants can be told apart. The closing false
  // appears on entries whose kernel takes neither scalar.
  for (int flag : {0, 1})
    cs.push_back({"tc_two_sided_transform " + std::to_string(flag), Form::overwrite, d4("Z", no, no, no, no),
                  {d4("X", nv, nv, no, no), d2("A", nv, no), d2("B", nv, no)},
                  [=](double, double) { tc_two_sided_transform("Z", "X", "A", "B", no, nv, flag); },
                  [=](auto& in, double* C) {
                    // The extents passed are X's first three; the last one, no, is left out. The
                    // other tensors and matrices in this table are set up the same way, so these
                    // arguments must follow the shape declared in the entry above.
                    V4 X{in[0], nv, nv, no};
                    V2 A{in[1], nv}, B{in[2], nv};
                    M4 Z{C, no, no, no};
                    // Both leading indices of X are summed, a against A and b against B, while i
                    // and j pass through. With nv = 4 an element of Z is a sum of 16 terms, or 32
                    // when flag is 1.
                    for (I k = 0; k < no; ++k)
                      for (I l = 0; l < no; ++l)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I a = 0; a < nv; ++a)
                              for (I b = 0; b < nv; ++b)
                                Z(k, l, i, j) += A(a, k) * X(a, b, i, j) * B(b, l) +
                                                 (flag ? B(a, k) * X(a, b, i, j) * A(b, l) : 0.0);
                  },
                  false});
  // Same contraction with two index sets and no exchanged term: A is v1 by o1 and B is v2 by o2,
  // so swapping them would not fit the shapes.
  cs.push_back({"tc_two_sided_transform_os", Form::overwrite, d4("Z", o1, o2, o1, o2),
                {d4("X", v1, v2, o1, o2), d2("A", v1, o1), d2("B", v2, o2)},
                [=](double, double) { tc_two_sided_transform_os("Z", "X", "A", "B", o1, o2, v1, v2); },
                [=](auto& in, double* C) {
                  V4 X{in[0], v1, v2, o1};
                  V2 A{in[1], v1}, B{in[2], v2};
                  M4 Z{C, o1, o2, o1};
                  // Here a runs to 4 and b to 5, so each Z(k, l, i, j) sums 20 terms. The index k
                  // belongs with A and o1, l with B and o2.
                  for (I k = 0; k < o1; ++k)
                    for (I l = 0; l < o2; ++l)
                      for (I i = 0; i < o1; ++i)
                        for (I j = 0; j < o2; ++j)
                          for (I a = 0; a < v1; ++a)
                            for (I b = 0; b < v2; ++b) Z(k, l, i, j) += A(a, k) * X(a, b, i, j) * B(b, l);
                },
                false});
  // The reverse direction: small occupied indices are expanded to virtual ones, giving an nv by nv
  // leading pair. The kernel takes a but no b, which is how the accumulate entries differ from the
  // scaled ones.
  for (int flag : {0, 1})
    cs.push_back({"tc_two_sided_rank2 " + std::to_string(flag), Form::accumulate, d4("Z", nv, nv, no, no),
                  {d4("X", no, no, no, no), d2("A", nv, no), d2("B", nv, no)},
                  [=](double a, double) { tc_two_sided_rank2("Z", "X", "A", "B", no, nv, flag, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], no, no, no};
                    V2 A{in[1], nv}, B{in[2], nv};
                    M4 Z{C, nv, nv, no};
                    // The summed pair is X's trailing one, and X's leading pair becomes Z's
                    // trailing pair. A pairs with l, the third index of X, and B with k, the
                    // fourth. For example Z(3, 0, 1, 2) adds A(3, l) * X(1, 2, l, k) * B(0, k)
                    // over nine pairs of l and k.
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I k = 0; k < no; ++k)
                              for (I l = 0; l < no; ++l)
                                Z(a, b, i, j) += A(a, l) * X(i, j, l, k) * B(b, k) +
                                                 (flag ? B(a, l) * X(i, j, l, k) * A(b, k) : 0.0);
                  }});
  // Two-set form of the same expansion, without the exchanged term and therefore without a flag
  // argument.
  cs.push_back({"tc_two_sided_rank2_os", Form::accumulate, d4("Z", v1, v2, o1, o2),
                {d4("X", o1, o2, o1, o2), d2("A", v1, o1), d2("B", v2, o2)},
                [=](double a, double) { tc_two_sided_rank2_os("Z", "X", "A", "B", o1, o2, v1, v2, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], o1, o2, o1};
                  V2 A{in[1], v1}, B{in[2], v2};
                  M4 Z{C, v1, v2, o1};
                  // The bounds follow X's shape, not the loop order: k is X's fourth index and
                  // runs to o2 = 3, while l is its third and runs to o1 = 2. Swapping the two
                  // bounds would run past the extents.
                  for (I a = 0; a < v1; ++a)
                    for (I b = 0; b < v2; ++b)
                      for (I i = 0; i < o1; ++i)
                        for (I j = 0; j < o2; ++j)
                          for (I k = 0; k < o2; ++k)
                            for (I l = 0; l < o1; ++l) Z(a, b, i, j) += A(a, l) * X(i, j, l, k) * B(b, k);
                }});
  // For these four kernels code tells which index of F is summed: 1 sums over the first, -1 over
  // the second, which amounts to using F transposed. F is square, so the shapes agree either way
  // and just the values can tell the two apart.
  for (int code : {1, -1}) {
    cs.push_back({"tc_fock_oo_doubles " + std::to_string(code), Form::scaled, d4("Z", nv, nv, no, no),
                  {d4("X", nv, nv, no, no), d2("F", no, no)},
                  [=](double a, double b) { tc_fock_oo_doubles("Z", "X", "F", no, nv, code, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, no};
                    V2 F{in[1], no};
                    M4 Z{C, nv, nv, no};
                    // F acts on i alone; j is left as it is and nothing is symmetrized. With code
                    // 1, Z(0, 1, 2, 0) is X(0, 1, 0, 0) * F(0, 2) + X(0, 1, 1, 0) * F(1, 2) + X(0,
                    // 1, 2, 0) * F(2, 2); with code -1 the factors from F become F(2, 0), F(2, 1)
                    // and F(2, 2).
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I k = 0; k < no; ++k) Z(a, b, i, j) += X(a, b, k, j) * (code == 1 ? F(k, i) : F(i, k));
                  }});
    // The virtual counterpart: F is nv by nv and replaces X's first index, so b, i and j pass
    // through unchanged.
    cs.push_back({"tc_fock_vv_doubles " + std::to_string(code), Form::scaled, d4("Z", nv, nv, no, no),
                  {d4("X", nv, nv, no, no), d2("F", nv, nv)},
                  [=](double a, double b) { tc_fock_vv_doubles("Z", "X", "F", no, nv, code, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, no};
                    V2 F{in[1], nv};
                    M4 Z{C, nv, nv, no};
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I c = 0; c < nv; ++c) Z(a, b, i, j) += (code == 1 ? F(c, a) : F(a, c)) * X(c, b, i, j);
                  }});
    // F is v1 by v1 because it acts on the first index of X, which has extent v1. Unlike the
    // single-set kernel above, this one takes no b and is listed as accumulate.
    cs.push_back({"tc_fock_vv_doubles_os " + std::to_string(code), Form::accumulate, d4("Z", v1, v2, o1, o2),
                  {d4("X", v1, v2, o1, o2), d2("F", v1, v1)},
                  [=](double a, double) { tc_fock_vv_doubles_os("Z", "X", "F", o1, o2, v1, v2, code, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], v1, v2, o1};
                    V2 F{in[1], v1};
                    M4 Z{C, v1, v2, o1};
                    for (I a = 0; a < v1; ++a)
                      for (I b = 0; b < v2; ++b)
                        for (I i = 0; i < o1; ++i)
                          for (I j = 0; j < o2; ++j)
                            for (I c = 0; c < v1; ++c) Z(a, b, i, j) += (code == 1 ? F(c, a) : F(a, c)) * X(c, b, i, j);
                  }});
    // Companion to the previous entry for the second index: F is v2 by v2 and c stands in X's
    // second slot. A full two-sided update needs both kernels, since each transforms one index.
    cs.push_back({"tc_fock_vv_doubles_os_right " + std::to_string(code), Form::accumulate, d4("Z", v1, v2, o1, o2),
                  {d4("X", v1, v2, o1, o2), d2("F", v2, v2)},
                  [=](double a, double) { tc_fock_vv_doubles_os_right("Z", "X", "F", o1, o2, v1, v2, code, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], v1, v2, o1};
                    V2 F{in[1], v2};
                    M4 Z{C, v1, v2, o1};
                    for (I a = 0; a < v1; ++a)
                      for (I b = 0; b < v2; ++b)
                        for (I i = 0; i < o1; ++i)
                          for (I j = 0; j < o2; ++j)
                            for (I c = 0; c < v2; ++c) Z(a, b, i, j) += X(a, c, i, j) * (code == 1 ? F(c, b) : F(b, c));
                  }});
  }
  // There is no code argument here. The formula is fixed to F(k, i), the orientation that code 1
  // selects in tc_fock_oo_doubles, and F is o1 by o1 because it acts on the third index.
  cs.push_back({"tc_fock_oo_doubles_os", Form::accumulate, d4("Z", v1, v2, o1, o2),
                {d4("X", v1, v2, o1, o2), d2("F", o1, o1)},
                [=](double a, double) { tc_fock_oo_doubles_os("Z", "X", "F", o1, o2, v1, v2, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], v1, v2, o1};
                  V2 F{in[1], o1};
                  M4 Z{C, v1, v2, o1};
                  for (I a = 0; a < v1; ++a)
                    for (I b = 0; b < v2; ++b)
                      for (I i = 0; i < o1; ++i)
                        for (I j = 0; j < o2; ++j)
                          for (I k = 0; k < o1; ++k) Z(a, b, i, j) += X(a, b, k, j) * F(k, i);
                }});
  // Acts on X's last index, so F is o2 by o2 and is summed over its first index as F(k, j).
  // Together with the previous entry it covers both occupied indices.
  cs.push_back({"tc_fock_oo_doubles_os_dist", Form::accumulate, d4("Z", v1, v2, o1, o2),
                {d4("X", v1, v2, o1, o2), d2("F", o2, o2)},
                [=](double a, double) { tc_fock_oo_doubles_os_dist("Z", "X", "F", o1, o2, v1, v2, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], v1, v2, o1};
                  V2 F{in[1], o2};
                  M4 Z{C, v1, v2, o1};
                  for (I a = 0; a < v1; ++a)
                    for (I b = 0; b < v2; ++b)
                      for (I i = 0; i < o1; ++i)
                        for (I j = 0; j < o2; ++j)
                          for (I k = 0; k < o2; ++k) Z(a, b, i, j) += F(k, j) * X(a, b, i, k);
                }});
  // The output name is the third argument in the calls that begin with X, unlike the kernels
  // above, where it comes first. The new contents replace Z and no scalar is taken.
  cs.push_back({"tc_vooo_vo_to_oo", Form::overwrite, d2("Z", no, no), {d4("X", nv, no, no, no), d2("T", nv, no)},
                [=](double, double) { tc_vooo_vo_to_oo("X", "T", "Z", no, nv); },
                [=](auto& in, double* C) {
                  V4 X{in[0], nv, no, no};
                  V2 T{in[1], nv};
                  M2 Z{C, no};
                  // Twice the direct term minus the one with X's last two indices swapped; both
                  // have extent no, so the swap stays in range. When m equals i the two elements
                  // are the same one, and the bracket reduces to a single X(c, j, i, i).
                  for (I i = 0; i < no; ++i)
                    for (I j = 0; j < no; ++j)
                      for (I c = 0; c < nv; ++c)
                        for (I m = 0; m < no; ++m) Z(i, j) += (2 * X(c, j, m, i) - X(c, j, i, m)) * T(c, m);
                },
                false});
  // Flag decides whether the result is stored as Z(r, k) or transposed as Z(k, r). Z is o2 by o2,
  // so both layouts have the same shape.
  for (int flag : {1, -1})
    cs.push_back({"tc_vooo_vo_to_oo_os " + std::to_string(flag), Form::scaled, d2("Z", o2, o2),
                  {d4("X", v1, o2, o1, o2), d2("T", v1, o1)},
                  [=](double a, double b) { tc_vooo_vo_to_oo_os("X", "T", "Z", o1, o2, v1, flag, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], v1, o2, o1};
                    V2 T{in[1], v1};
                    M2 Z{C, o2};
                    // The conditional picks the element to add to, not a value. With r = 0 and k =
                    // 2 the sum over i and c goes to Z(0, 2) for flag 1 and to Z(2, 0) for flag
                    // -1. There is no swapped term, because X's last two extents, o1 and o2,
                    // differ.
                    for (I r = 0; r < o2; ++r)
                      for (I k = 0; k < o2; ++k)
                        for (I i = 0; i < o1; ++i)
                          for (I c = 0; c < v1; ++c) (flag >= 0 ? Z(r, k) : Z(k, r)) += X(c, r, i, k) * T(c, i);
                  }});
  // Goes the other way from tc_vooo_vo_to_oo: both indices of the occupied matrix F are summed,
  // leaving one virtual and one occupied index.
  cs.push_back({"tc_vooo_oo_to_vo", Form::accumulate, d2("Z", nv, no), {d4("X", nv, no, no, no), d2("F", no, no)},
                [=](double a, double) { tc_vooo_oo_to_vo("X", "F", "Z", no, nv, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], nv, no, no};
                  V2 F{in[1], no};
                  M2 Z{C, nv};
                  // F(l, m) is read with l from X's second slot and m from the remaining occupied
                  // one; exchanging them would mean F transposed. For m equal to i the bracket is
                  // again a single element, X(a, l, i, i).
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I l = 0; l < no; ++l)
                        for (I m = 0; m < no; ++m) Z(a, i) += (2 * X(a, l, i, m) - X(a, l, m, i)) * F(l, m);
                }});
  // Direct term alone. F is o2 by o2 to match X's second and fourth indices, while the free index
  // i is the third, with extent o1.
  cs.push_back({"tc_vooo_oo_to_vo_os", Form::accumulate, d2("Z", v1, o1), {d4("X", v1, o2, o1, o2), d2("F", o2, o2)},
                [=](double a, double) { tc_vooo_oo_to_vo_os("X", "F", "Z", o1, o2, v1, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], v1, o2, o1};
                  V2 F{in[1], o2};
                  M2 Z{C, v1};
                  for (I a = 0; a < v1; ++a)
                    for (I i = 0; i < o1; ++i)
                      for (I l = 0; l < o2; ++l)
                        for (I k = 0; k < o2; ++k) Z(a, i) += X(a, l, i, k) * F(l, k);
                }});
  // X now has three virtual indices and F is nv by nv, so a sum runs over 16 pairs of c and d.
  cs.push_back({"tc_vvvo_vv_to_vo", Form::accumulate, d2("Z", nv, no), {d4("X", nv, nv, nv, no), d2("F", nv, nv)},
                [=](double a, double) { tc_vvvo_vv_to_vo("X", "F", "Z", no, nv, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], nv, nv, nv};
                  V2 F{in[1], nv};
                  M2 Z{C, nv};
                  // The swapped term exchanges X's first two indices, as the last one has extent
                  // no and cannot trade places with a virtual index. F is read as F(c, d), with c
                  // from X's third slot. When d equals a the bracket leaves one X(a, a, c, i).
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I c = 0; c < nv; ++c)
                        for (I d = 0; d < nv; ++d) Z(a, i) += (2 * X(d, a, c, i) - X(a, d, c, i)) * F(c, d);
                }});
  // The free virtual index is X's second, so Z is v2 by o1 although F is v1 by v1. The kernel is
  // given o1, v1 and v2, in that order.
  cs.push_back({"tc_vvvo_vv_to_vo_os", Form::accumulate, d2("Z", v2, o1), {d4("X", v1, v2, v1, o1), d2("F", v1, v1)},
                [=](double a, double) { tc_vvvo_vv_to_vo_os("X", "F", "Z", o1, v1, v2, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], v1, v2, v1};
                  V2 F{in[1], v1};
                  M2 Z{C, v2};
                  for (I a = 0; a < v2; ++a)
                    for (I i = 0; i < o1; ++i)
                      for (I c = 0; c < v1; ++c)
                        for (I d = 0; d < v1; ++d) Z(a, i) += X(d, a, c, i) * F(c, d);
                }});
  // Listed as overwrite yet it takes the scalar a, so it has no closing false: old contents of Z
  // are replaced, but the product is still scaled.
  cs.push_back({"tc_t1_left_build", Form::overwrite, d4("Z", no, no, no, no), {d4("X", nv, no, no, no), d2("T", nv, no)},
                [=](double a, double) { tc_t1_left_build("Z", "X", "T", no, nv, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], nv, no, no};
                  V2 T{in[1], nv};
                  M4 Z{C, no, no, no};
                  // T turns X's first index c into i; j, k and l are copied through in place. Each
                  // element is a sum of four terms.
                  for (I i = 0; i < no; ++i)
                    for (I j = 0; j < no; ++j)
                      for (I k = 0; k < no; ++k)
                        for (I l = 0; l < no; ++l)
                          for (I c = 0; c < nv; ++c) Z(i, j, k, l) += T(c, i) * X(c, j, k, l);
                }});
  // Two-set version: T is v1 by o1, so the new leading index has extent o1 and the remaining three
  // keep X's extents o2, o1, o2.
  cs.push_back({"tc_t1_left_build_os", Form::overwrite, d4("Z", o1, o2, o1, o2),
                {d4("X", v1, o2, o1, o2), d2("T", v1, o1)},
                [=](double a, double) { tc_t1_left_build_os("Z", "X", "T", o1, o2, v1, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], v1, o2, o1};
                  V2 T{in[1], v1};
                  M4 Z{C, o1, o2, o1};
                  for (I i = 0; i < o1; ++i)
                    for (I j = 0; j < o2; ++j)
                      for (I k = 0; k < o1; ++k)
                        for (I l = 0; l < o2; ++l)
                          for (I c = 0; c < v1; ++c) Z(i, j, k, l) += T(c, i) * X(c, j, k, l);
                }});
  // X is stored as (v1, o1, o2, o1) here, with both occupied sets in the opposite order from
  // tc_t1_left_build_os, and T is v1 by o2. It adds to Z where that kernel replaces it, so when
  // both go into one Z the build has to come first.
  cs.push_back({"tc_t1_left_accumulate_os_b", Form::accumulate, d4("Z", o1, o2, o1, o2),
                {d4("X", v1, o1, o2, o1), d2("T", v1, o2)},
                [=](double a, double) { tc_t1_left_accumulate_os_b("Z", "X", "T", o1, o2, v1, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], v1, o1, o2};
                  V2 T{in[1], v1};
                  M4 Z{C, o1, o2, o1};
                  // T supplies Z's second index j, not the first, and X is read with its last two
                  // indices reversed, X(c, i, l, k). For Z(1, 2, 0, 1) the terms are X(c, 1, 1, 0)
                  // * T(c, 2). Reading X(c, i, k, l) instead would let l run to 3 in a slot of
                  // extent o1 = 2.
                  for (I i = 0; i < o1; ++i)
                    for (I j = 0; j < o2; ++j)
                      for (I k = 0; k < o1; ++k)
                        for (I l = 0; l < o2; ++l)
                          for (I c = 0; c < v1; ++c) Z(i, j, k, l) += X(c, i, l, k) * T(c, j);
                }});
  // A expands the first occupied index l of X into the virtual index a.
  cs.push_back({"tc_vo_oooo_to_vooo", Form::accumulate, d4("Z", nv, no, no, no), {d4("X", no, no, no, no), d2("A", nv, no)},
                [=](double a, double) { tc_vo_oooo_to_vooo("Z", "X", "A", no, nv, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], no, no, no};
                  V2 A{in[1], nv};
                  M4 Z{C, nv, no, no};
                  // The swapped term exchanges X's first pair, l and k, while i and j stay put.
                  // For l equal to k the bracket is one X(k, k, i, j), so Z(a, 0, i, j) holds A(a,
                  // 0) * X(0, 0, i, j) plus the bracketed terms for l = 1 and l = 2.
                  for (I a = 0; a < nv; ++a)
                    for (I k = 0; k < no; ++k)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I l = 0; l < no; ++l) Z(a, k, i, j) += A(a, l) * (2 * X(l, k, i, j) - X(k, l, i, j));
                }});
  // Direct term alone: l is X's first index with extent o1, matching A's second, and k keeps
  // extent o2.
  cs.push_back({"tc_vo_oooo_to_vooo_os", Form::accumulate, d4("Z", v1, o2, o1, o2),
                {d4("X", o1, o2, o1, o2), d2("A", v1, o1)},
                [=](double a, double) { tc_vo_oooo_to_vooo_os("Z", "X", "A", o1, o2, v1, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], o1, o2, o1};
                  V2 A{in[1], v1};
                  M4 Z{C, v1, o2, o1};
                  for (I a = 0; a < v1; ++a)
                    for (I k = 0; k < o2; ++k)
                      for (I i = 0; i < o1; ++i)
                        for (I j = 0; j < o2; ++j)
                          for (I l = 0; l < o1; ++l) Z(a, k, i, j) += A(a, l) * X(l, k, i, j);
                }});
  // A product of two matrices with no summed index. Mode 1 stores it as Z(a, b, i, j); mode -1
  // exchanges the two virtual indices, which is possible because both have extent nv.
  for (int mode : {1, -1})
    cs.push_back({"tc_t1_t1_to_vvoo " + std::to_string(mode), Form::scaled, d4("Z", nv, nv, no, no),
                  {d2("A", nv, no), d2("B", nv, no)},
                  [=](double a, double b) { tc_t1_t1_to_vvoo("Z", "A", "B", no, nv, mode, a, b); },
                  [=](auto& in, double* C) {
                    V2 A{in[0], nv}, B{in[1], nv};
                    M4 Z{C, nv, nv, no};
                    // The term with A and B exchanged is added in both modes. With mode -1, a = 0,
                    // b = 3, i = 1 and j = 2 add A(0, 1) * B(3, 2) + B(0, 1) * A(3, 2) to Z(3, 0,
                    // 1, 2). An element of Z is reached once.
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            (mode == -1 ? Z(b, a, i, j) : Z(a, b, i, j)) += A(a, i) * B(b, j) + B(a, i) * A(b, j);
                  }});
  // Flag 1 is the plain product, -1 the negative product with a and b exchanged, and 0 the sum of
  // these two.
  for (int flag : {1, 0, -1}) {
    // Flags 0 and -1 read A(b, i) and B(a, j), so both matrices need the same number of rows and
    // va becomes v2. With va = v1 = 4, b = 4 would run past A's rows. The plain product has no
    // such need and keeps va and vb different.
    const int va = flag > 0 ? v1 : v2, vb = v2;
    cs.push_back({"tc_t1_t1_to_vvoo_os " + std::to_string(flag), Form::scaled, d4("Z", va, vb, o1, o2),
                  {d2("A", va, o1), d2("B", vb, o2)},
                  [=](double a, double b) { tc_t1_t1_to_vvoo_os("Z", "A", "B", o1, o2, va, vb, flag, a, b); },
                  [=](auto& in, double* C) {
                    V2 A{in[0], va}, B{in[1], vb};
                    M4 Z{C, va, vb, o1};
                    // For flag 0 the result changes sign when A's and B's row indices trade
                    // places, so elements with a equal to b cancel to zero: A(a, i) * B(a, j) is
                    // subtracted from itself.
                    for (I a = 0; a < va; ++a)
                      for (I b = 0; b < vb; ++b)
                        for (I i = 0; i < o1; ++i)
                          for (I j = 0; j < o2; ++j)
                            Z(a, b, i, j) += flag > 0    ? A(a, i) * B(b, j)
                                             : flag == 0 ? A(a, i) * B(b, j) - A(b, i) * B(a, j)
                                                         : -A(b, i) * B(a, j);
                  }});
  }
  // Code and mode are independent, so all four pairs are run for both kernels in the body. Code -1
  // reads F transposed, and mode tells which of Z's indices go to F.
  for (int code : {1, -1})
    for (int mode : {2, -1}) {
      cs.push_back({"tc_vo_oo_to_vooo " + std::to_string(code) + " " + std::to_string(mode), Form::accumulate,
                    d4("Z", nv, no, no, no), {d2("A", nv, no), d2("F", no, no)},
                    [=](double a, double) { tc_vo_oo_to_vooo("Z", "A", "F", no, nv, code, mode, a); },
                    [=](auto& in, double* C) {
                      V2 A{in[0], nv}, F{in[1], no};
                      M4 Z{C, nv, no, no};
                      // Hides the transposition so that the loops need to deal with mode alone. It
                      // captures by reference, which is fine because it is used and dropped within
                      // this same call.
                      auto Ft = [&](I p, I q) { return code == -1 ? F(q, p) : F(p, q); };
                      // No index is summed. For Z(0, 1, 2, 0) with code 1, mode 2 gives A(0, 2) *
                      // F(1, 0) and mode -1 gives A(0, 0) * F(1, 2). With code -1 the factors from
                      // F become F(0, 1) and F(2, 1).
                      for (I a = 0; a < nv; ++a)
                        for (I l = 0; l < no; ++l)
                          for (I i = 0; i < no; ++i)
                            for (I j = 0; j < no; ++j)
                              Z(a, l, i, j) += mode == -1 ? A(a, j) * Ft(l, i) : A(a, i) * Ft(l, j);
                    }});
      // This kernel is passed 1 where the table's mode is 2, while -1 goes through unchanged. The
      // label keeps the table's value, so a label ending in "1 2" means a call with code 1 and
      // mode 1. F is the first input here and A the second, the reverse of the entry above.
      cs.push_back({"tc_vv_vo_to_vvvo " + std::to_string(code) + " " + std::to_string(mode), Form::accumulate,
                    d4("Z", nv, nv, nv, no), {d2("F", nv, nv), d2("A", nv, no)},
                    [=](double a, double) { tc_vv_vo_to_vvvo("Z", "F", "A", no, nv, code, mode == 2 ? 1 : -1, a); },
                    [=](auto& in, double* C) {
                      V2 F{in[0], nv}, A{in[1], nv};
                      M4 Z{C, nv, nv, nv};
                      auto Ft = [&](I p, I q) { return code == -1 ? F(q, p) : F(p, q); };
                      // F always supplies c. Mode 2 pairs it with a and leaves b to A; mode -1
                      // pairs it with b and leaves a to A. For Z(0, 1, 2, 0) with code 1 that is
                      // F(0, 2) * A(1, 0) against F(1, 2) * A(0, 0).
                      for (I a = 0; a < nv; ++a)
                        for (I b = 0; b < nv; ++b)
                          for (I c = 0; c < nv; ++c)
                            for (I j = 0; j < no; ++j)
                              Z(a, b, c, j) += mode == 2 ? Ft(a, c) * A(b, j) : Ft(b, c) * A(a, j);
                    }});
    }
  // Runs one variant, with 1 passed as the argument before the scale and F read untransposed. A
  // spans v1 and o1, F spans o2 twice, which gives Z its mixed shape.
  cs.push_back({"tc_vo_oo_to_vooo_os", Form::accumulate, d4("Z", v1, o2, o1, o2), {d2("A", v1, o1), d2("F", o2, o2)},
                [=](double a, double) { tc_vo_oo_to_vooo_os("Z", "A", "F", o1, o2, v1, 1, a); },
                [=](auto& in, double* C) {
                  V2 A{in[0], v1}, F{in[1], o2};
                  M4 Z{C, v1, o2, o1};
                  for (I a = 0; a < v1; ++a)
                    for (I l = 0; l < o2; ++l)
                      for (I i = 0; i < o1; ++i)
                        for (I j = 0; j < o2; ++j) Z(a, l, i, j) += A(a, i) * F(l, j);
                }});
  // The arguments -1 and 1 correspond to code -1 and table mode 2 in the single-set kernel: F is
  // transposed and pairs a with c, which gives F(c, a) * A(b, j).
  cs.push_back({"tc_vv_vo_to_vvvo_os", Form::accumulate, d4("Z", v1, v2, v1, o1), {d2("F", v1, v1), d2("A", v2, o1)},
                [=](double a, double) { tc_vv_vo_to_vvvo_os("Z", "F", "A", o1, v1, v2, -1, 1, a); },
                [=](auto& in, double* C) {
                  V2 F{in[0], v1}, A{in[1], v2};
                  M4 Z{C, v1, v2, v1};
                  for (I a = 0; a < v1; ++a)
                    for (I b = 0; b < v2; ++b)
                      for (I c = 0; c < v1; ++c)
                        for (I j = 0; j < o1; ++j) Z(a, b, c, j) += F(c, a) * A(b, j);
                }});
  // Code returns to the meaning it has for the Fock terms on doubles: 1 puts the summed index
  // first in F. That differs from the product kernels just above, where 1 means F in Z's own index
  // order.
  for (int code : {1, -1}) {
    cs.push_back({"tc_vv_vo_to_vo " + std::to_string(code), Form::accumulate, d2("Z", nv, no),
                  {d2("F", nv, nv), d2("Y", nv, no)},
                  [=](double a, double) { tc_vv_vo_to_vo("Z", "F", "Y", no, nv, code, a); },
                  [=](auto& in, double* C) {
                    V2 F{in[0], nv}, Y{in[1], nv};
                    M2 Z{C, nv};
                    for (I a = 0; a < nv; ++a)
                      for (I i = 0; i < no; ++i)
                        for (I c = 0; c < nv; ++c) Z(a, i) += (code == 1 ? F(c, a) : F(a, c)) * Y(c, i);
                  }});
    // The occupied counterpart, with F on the right of Y. It takes b as well as a, so it is listed
    // as scaled, while the virtual one is accumulate. F stays the first input although it is the
    // second factor in the loops.
    cs.push_back({"tc_vo_oo_to_vo " + std::to_string(code), Form::scaled, d2("Z", nv, no),
                  {d2("F", no, no), d2("Y", nv, no)},
                  [=](double a, double b) { tc_vo_oo_to_vo("Z", "F", "Y", no, nv, code, a, b); },
                  [=](auto& in, double* C) {
                    V2 F{in[0], no}, Y{in[1], nv};
                    M2 Z{C, nv};
                    for (I a = 0; a < nv; ++a)
                      for (I i = 0; i < no; ++i)
                        for (I k = 0; k < no; ++k) Z(a, i) += Y(a, k) * (code == 1 ? F(k, i) : F(i, k));
                  }});
  }
  // Sums over the virtual index, leaving an occupied square. X and Y are separate inputs, so Z(i,
  // j) and Z(j, i) differ in general, and a kernel that swapped them would give the transpose.
  cs.push_back({"tc_vo_vo_to_oo", Form::scaled, d2("Z", no, no), {d2("X", nv, no), d2("Y", nv, no)},
                [=](double a, double b) { tc_vo_vo_to_oo("Z", "X", "Y", no, nv, a, b); },
                [=](auto& in, double* C) {
                  V2 X{in[0], nv}, Y{in[1], nv};
                  M2 Z{C, no};
                  for (I i = 0; i < no; ++i)
                    for (I j = 0; j < no; ++j)
                      for (I a = 0; a < nv; ++a) Z(i, j) += X(a, i) * Y(a, j);
                }});
  // The same two inputs summed over the occupied index instead, which leaves a virtual square:
  // each Z(a, b) has three terms where the previous entry has four.
  cs.push_back({"tc_vo_vo_to_vv", Form::scaled, d2("Z", nv, nv), {d2("X", nv, no), d2("Y", nv, no)},
                [=](double a, double b) { tc_vo_vo_to_vv("Z", "X", "Y", no, nv, a, b); },
                [=](auto& in, double* C) {
                  V2 X{in[0], nv}, Y{in[1], nv};
                  M2 Z{C, nv};
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I i = 0; i < no; ++i) Z(a, b) += X(a, i) * Y(b, i);
                }});
  return cs;
}

TEST_F(Fock, KernelsMatchPlainLoops) {
  // The temporary table lives until the loop ends, so the reference stays valid. All cases run
  // inside one test: SetUp runs once, and names such as Z and X come back with other shapes from
  // case to case.
  for (const Case& c : cases()) check(c);
}

}  // namespace
