// Kernels with singles-shaped operands and the two-hole-one-particle
// kernels on 1 to 4 processes, each against its formula as plain loops in
// every update form (NaN-filled results where they must not be read).
#include <gtest/gtest.h>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace tkt;

// Checks tensor contraction kernels by running them on small arrays and comparing the results with
// sums written out as loops. Two builder functions return lists of cases; a case holds a label, an
// update form, the shapes of the result and operands, a closure that calls the kernel by array
// name, and a closure that forms the bare sum in a plain buffer. Two of the tests pass these cases
// one by one to check. The third has no loops of its own and compares a combined kernel with the
// two separate kernels it stands for.
class Singles : public testing::Test {
 protected:
  // GoogleTest runs this before each test of the class. The runtime is set up ahead of the store
  // calls, and the store is closed before it is opened, so a test begins on a newly opened store
  // and not on the one the previous test used.
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// The two extents differ, so mixing up an index of one kind with the other reaches a wrong
// element. An nv, nv, no, no array has 4*4*3*3 = 144 elements.
constexpr int no = 3, nv = 4;
// n1 to n4 all differ, so cases that take a separate extent per index reveal swapped dimensions.
// n5 repeats the 3 of n2, so where both appear in one case those two indices are told apart by
// values, not by size.
constexpr int n1 = 2, n2 = 3, n3 = 4, n4 = 5, n5 = 3;

// The closures capture by value because they run after this function has returned, when its loop
// variables and local extents are gone. The reference closures receive neither a nor b: they give
// the unscaled sum, and the factors have to be applied outside them as the form demands.
std::vector<Case> reduction_and_singles_cases() {
  std::vector<Case> cs;
  // Four flags give three readings of X: 1 and 3 share one formula, so the kernel has to return
  // the same result for both.
  for (int flag : {1, 3, -1, -2})
    cs.push_back({"tc_vvoo_vo_to_vo " + std::to_string(flag), Form::scaled, d2("Z", nv, no),
                  {d4("X", nv, nv, no, no), d2("Y", nv, no)},
                  [=](double a, double b) { tc_vvoo_vo_to_vo("X", "Y", "Z", no, nv, flag, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, no};
                    // A view is given all extents but the last, because the last one is not needed
                    // to find an element. Y(2, 1) with a leading extent of 4 is element 2 + 4*1 =
                    // 6.
                    V2 Y{in[1], nv};
                    M2 Z{C, nv};
                    for (I a = 0; a < nv; ++a)
                      for (I i = 0; i < no; ++i)
                        for (I b = 0; b < nv; ++b)
                          for (I j = 0; j < no; ++j) {
                            // The test for -2 has to come before the test for negative flags, or
                            // -2 would be read as a plain exchange. With X(a,b,i,j) = 5 and
                            // X(b,a,i,j) = 3, flag -2 gives 2*5 - 3 = 7, flag -1 gives 3, and
                            // flags 1 and 3 give 5.
                            const double x = flag == -2  ? 2 * X(a, b, i, j) - X(b, a, i, j)
                                             : flag < 0 ? X(b, a, i, j)
                                                        : X(a, b, i, j);
                            Z(a, i) += x * Y(b, j);
                          }
                  }});
  for (int mode : {1, -1}) {
    const int ni = n1, nj = n2, na = n3, nb = n4;
    // With tr set, X is stored with its first two indices exchanged. The declared shape and the
    // extents of the view must switch together: both layouts hold 4*5*2*3 = 120 elements, so a
    // mismatch would read wrong values without running past the end.
    const bool tr = mode < 0;
    // Sums over b and j and leaves a and i: a 5 by 3 Y goes in and a 4 by 2 Z comes out.
    cs.push_back({"tc_vvoo_vo_to_vo_os " + std::to_string(mode), Form::scaled, d2("Z", na, ni),
                  {tr ? d4("X", nb, na, ni, nj) : d4("X", na, nb, ni, nj), d2("Y", nb, nj)},
                  [=](double a, double b) { tc_vvoo_vo_to_vo_os("X", "Y", "Z", ni, nj, na, nb, mode, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], tr ? nb : na, tr ? na : nb, ni};
                    V2 Y{in[1], nb};
                    M2 Z{C, na};
                    for (I a = 0; a < na; ++a)
                      for (I i = 0; i < ni; ++i)
                        for (I b = 0; b < nb; ++b)
                          for (I j = 0; j < nj; ++j) Z(a, i) += (tr ? X(b, a, i, j) : X(a, b, i, j)) * Y(b, j);
                  }});
    // Uses the same X shapes as the case above but sums over the other index pair, a and i. Y is
    // now 4 by 2 and Z is 5 by 3, so the two kernels cannot be exchanged unnoticed.
    cs.push_back({"tc_vvoo_vo_to_vo_os_mixed " + std::to_string(mode), Form::scaled, d2("Z", nb, nj),
                  {tr ? d4("X", nb, na, ni, nj) : d4("X", na, nb, ni, nj), d2("Y", na, ni)},
                  [=](double a, double b) { tc_vvoo_vo_to_vo_os_mixed("X", "Y", "Z", ni, nj, na, nb, mode, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], tr ? nb : na, tr ? na : nb, ni};
                    V2 Y{in[1], na};
                    M2 Z{C, nb};
                    for (I b = 0; b < nb; ++b)
                      for (I j = 0; j < nj; ++j)
                        for (I a = 0; a < na; ++a)
                          for (I i = 0; i < ni; ++i) Z(b, j) += (tr ? X(b, a, i, j) : X(a, b, i, j)) * Y(a, i);
                  }});
  }
  {
    // a and c share the extent nac because c, the summed index of X and T, runs over the same
    // range as the result index a.
    const int ni = n1, nj = n2, nac = n3, nb = n4;
    // The second closure parameter has no name because an accumulating kernel takes no beta. It
    // adds a times the sum to what Z already holds.
    cs.push_back({"tc_vvvo_t1_to_vvoo_os", Form::accumulate, d4("Z", nac, nb, ni, nj),
                  {d4("X", nac, nb, nac, nj), d2("T", nac, ni)},
                  [=](double a, double) { tc_vvvo_t1_to_vvoo_os("Z", "X", "T", ni, nj, nac, nb, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nac, nb, nac};
                    V2 T{in[1], nac};
                    M4 Z{C, nac, nb, ni};
                    for (I a = 0; a < nac; ++a)
                      for (I b = 0; b < nb; ++b)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < nj; ++j)
                            for (I c = 0; c < nac; ++c) Z(a, b, i, j) += X(a, b, c, j) * T(c, i);
                  }});
  }
  // Same formula as the case above with all first-kind extents equal to nv and all second-kind
  // extents equal to no. Shapes no longer expose swapped a and b here; the values must.
  cs.push_back({"tc_vvvo_t1_to_vvoo", Form::accumulate, d4("Z", nv, nv, no, no),
                {d4("X", nv, nv, nv, no), d2("T", nv, no)},
                [=](double a, double) { tc_vvvo_t1_to_vvoo("Z", "X", "T", no, nv, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], nv, nv, nv};
                  V2 T{in[1], nv};
                  M4 Z{C, nv, nv, no};
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I c = 0; c < nv; ++c) Z(a, b, i, j) += X(a, b, c, j) * T(c, i);
                }});
  {
    const int ni = n1, nj = n2, na = n3, nb = n4;
    // The result index j comes from T and i from X, the reverse of the previous formula, and X
    // holds b before a. The summed index c therefore runs over nb: X is 5 by 4 by 5 by 2 and T is
    // 5 by 3.
    cs.push_back({"tc_vvvo_t1_to_vvoo_os_mixed", Form::accumulate, d4("Z", na, nb, ni, nj),
                  {d4("X", nb, na, nb, ni), d2("T", nb, nj)},
                  [=](double a, double) { tc_vvvo_t1_to_vvoo_os_mixed("Z", "X", "T", ni, nj, na, nb, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nb, na, nb};
                    V2 T{in[1], nb};
                    M4 Z{C, na, nb, ni};
                    for (I a = 0; a < na; ++a)
                      for (I b = 0; b < nb; ++b)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < nj; ++j)
                            for (I c = 0; c < nb; ++c) Z(a, b, i, j) += X(b, a, c, i) * T(c, j);
                  }});
    // j and k share the extent njk, since k is summed over the range that j runs over in the
    // result. It is 3 while ni is 2, so using i in place of k changes the sum.
    const int njk = n5;
    cs.push_back({"tc_vooo_t1_to_vvoo_os", Form::accumulate, d4("Z", na, nb, ni, njk),
                  {d4("X", na, njk, ni, njk), d2("T", nb, njk)},
                  [=](double a, double) { tc_vooo_t1_to_vvoo_os("Z", "X", "T", ni, njk, na, nb, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], na, njk, ni};
                    V2 T{in[1], nb};
                    M4 Z{C, na, nb, ni};
                    for (I a = 0; a < na; ++a)
                      for (I b = 0; b < nb; ++b)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < njk; ++j)
                            for (I k = 0; k < njk; ++k) Z(a, b, i, j) += X(a, k, i, j) * T(b, k);
                  }});
  }
  for (int flag : {1, -1}) {
    const int ni = n1, nj = n2, na = n3, nb = n4, nd = n5;
    // tr is also used by the square case further down in this loop, so both kernels are tested
    // with the same meaning of flag.
    const bool tr = flag == -1;
    // The kernel takes neither factor, so its closure ignores both parameters. This case and the
    // next, the two whose kernels have no factor a, are the ones that set the last field to false.
    cs.push_back({"tc_t1_build_blocks_os " + std::to_string(flag), Form::overwrite, d4("Z", na, nb, ni, nj),
                  {tr ? d4("X", nb, nd, na, nj) : d4("X", nd, nb, na, nj), d2("T", nd, ni)},
                  [=](double, double) { tc_t1_build_blocks_os("Z", "X", "T", ni, nj, na, nb, nd, flag); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], tr ? nb : nd, tr ? nd : nb, na};
                    V2 T{in[1], nd};
                    M4 Z{C, na, nb, ni};
                    for (I a = 0; a < na; ++a)
                      for (I b = 0; b < nb; ++b)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < nj; ++j)
                            for (I d = 0; d < nd; ++d) Z(a, b, i, j) += (tr ? X(b, d, a, j) : X(d, b, a, j)) * T(d, i);
                  },
                  false});
    cs.push_back({"tc_t1_build_blocks " + std::to_string(flag), Form::overwrite, d4("Z", nv, nv, no, no),
                  {d4("X", nv, nv, nv, no), d2("T", nv, no)},
                  [=](double, double) { tc_t1_build_blocks("Z", "X", "T", no, nv, flag); },
                  [=](auto& in, double* C) {
                    // All three extents stay the same for both flags because d and b both run to
                    // nv. Only the index order in the sum changes, from X(d,b,a,j) to X(b,d,a,j).
                    V4 X{in[0], nv, nv, nv};
                    V2 T{in[1], nv};
                    M4 Z{C, nv, nv, no};
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I d = 0; d < nv; ++d) Z(a, b, i, j) += (tr ? X(b, d, a, j) : X(d, b, a, j)) * T(d, i);
                  },
                  false});
  }
  // Sums over i to replace it by c, with X combined as twice itself minus its copy with a and b
  // exchanged. Where a equals b the combination is just X(a,a,i,j).
  cs.push_back({"tc_t1_right_adapted", Form::scaled, d4("Z", nv, nv, nv, no),
                {d4("X", nv, nv, no, no), d2("T", nv, no)},
                [=](double a, double b) { tc_t1_right_adapted("Z", "X", "T", no, nv, a, b); },
                [=](auto& in, double* C) {
                  V4 X{in[0], nv, nv, no};
                  V2 T{in[1], nv};
                  M4 Z{C, nv, nv, nv};
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I c = 0; c < nv; ++c)
                        for (I j = 0; j < no; ++j)
                          for (I i = 0; i < no; ++i) Z(a, b, c, j) += (2 * X(a, b, i, j) - X(b, a, i, j)) * T(c, i);
                }});
  {
    const int ni = n1, nj = n2, nac = n3, nb = n4;
    // The same replacement of i by c, but with plain X and no exchanged term. Such a term could
    // not be formed here: a runs to 4 and b to 5, so X(b,a,i,j) would leave the range of X.
    cs.push_back({"tc_t1_right_os", Form::scaled, d4("Z", nac, nb, nac, nj),
                  {d4("X", nac, nb, ni, nj), d2("T", nac, ni)},
                  [=](double a, double b) { tc_t1_right_os("Z", "X", "T", ni, nj, nac, nb, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nac, nb, ni};
                    V2 T{in[1], nac};
                    M4 Z{C, nac, nb, nac};
                    for (I a = 0; a < nac; ++a)
                      for (I b = 0; b < nb; ++b)
                        for (I c = 0; c < nac; ++c)
                          for (I j = 0; j < nj; ++j)
                            for (I i = 0; i < ni; ++i) Z(a, b, c, j) += X(a, b, i, j) * T(c, i);
                  }});
  }
  // Replaces b by k, which lands second in Z. Flag -2 takes the combination 2*X(a,b,i,j) -
  // X(b,a,i,j) and flag 1 takes X alone.
  for (int flag : {1, -2})
    cs.push_back({"tc_t1_slices_adapted " + std::to_string(flag), Form::scaled, d4("Z", nv, no, no, no),
                  {d4("X", nv, nv, no, no), d2("T", nv, no)},
                  [=](double a, double b) { tc_t1_slices_adapted("Z", "X", "T", no, nv, flag, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, no};
                    V2 T{in[1], nv};
                    M4 Z{C, nv, no, no};
                    for (I a = 0; a < nv; ++a)
                      for (I k = 0; k < no; ++k)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I b = 0; b < nv; ++b)
                              Z(a, k, i, j) += (flag == -2 ? 2 * X(a, b, i, j) - X(b, a, i, j) : X(a, b, i, j)) * T(b, k);
                  }});
  {
    // j and k share the extent njk, so Z(a,k,i,j) and Z(a,j,i,k) have the same shape and only the
    // values show which order the kernel used.
    const int ni = n1, njk = n2, na = n3, nb = n4;
    // selecting form: beta != 0 keeps the old Z unscaled, which is the
    // accumulating form of the check with beta 1
    cs.push_back({"tc_t1_slices_os beta 0.5", Form::accumulate, d4("Z", na, njk, ni, njk),
                  {d4("X", na, nb, ni, njk), d2("T", nb, njk)},
                  [=](double a, double) { tc_t1_slices_os("Z", "X", "T", ni, njk, na, nb, a, 0.5); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], na, nb, ni};
                    V2 T{in[1], nb};
                    M4 Z{C, na, njk, ni};
                    for (I a = 0; a < na; ++a)
                      for (I k = 0; k < njk; ++k)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < njk; ++j)
                            for (I b = 0; b < nb; ++b) Z(a, k, i, j) += X(a, b, i, j) * T(b, k);
                  }});
    // Takes shapes and reference from the case just added, so no other case may be inserted
    // between the two. The new case is built before push_back changes the vector, which makes
    // reading cs.back() here valid. With a = 1, an old Z of 4 and a sum of 3, beta 0 must give 3,
    // while beta 0.5 gives 4 + 3 = 7 and not 5.
    cs.push_back({"tc_t1_slices_os beta 0", Form::overwrite, cs.back().z, cs.back().in,
                  [=](double a, double) { tc_t1_slices_os("Z", "X", "T", ni, njk, na, nb, a, 0.0); }, cs.back().ref});
  }
  {
    const int nik = n2, nj = n1, na = n3, nb = n4;
    // The last two indices of X come out exchanged: X(b,i,j,k) feeds Z(a,b,k,j). With nik = 3 and
    // nj = 2, X is 5 by 3 by 2 by 3 and Z is 4 by 5 by 3 by 2, so leaving out the exchange would
    // misplace elements.
    cs.push_back({"tc_t1_left_accumulate_os", Form::accumulate, d4("Z", na, nb, nik, nj),
                  {d4("X", nb, nik, nj, nik), d2("T", na, nik)},
                  [=](double a, double) { tc_t1_left_accumulate_os("Z", "X", "T", nik, nj, na, nb, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nb, nik, nj};
                    V2 T{in[1], na};
                    M4 Z{C, na, nb, nik};
                    for (I a = 0; a < na; ++a)
                      for (I b = 0; b < nb; ++b)
                        for (I k = 0; k < nik; ++k)
                          for (I j = 0; j < nj; ++j)
                            for (I i = 0; i < nik; ++i) Z(a, b, k, j) += T(a, i) * X(b, i, j, k);
                  }});
  }
  // The two modes are mirror images: mode -1 gives at (a,b,c,j) what mode 1 gives at (b,a,c,j),
  // for the same X and T.
  for (int mode : {1, -1})
    cs.push_back({"tc_vvoo_t1_to_vvvo " + std::to_string(mode), Form::scaled, d4("Z", nv, nv, nv, no),
                  {d4("X", nv, nv, no, no), d2("T", nv, no)},
                  [=](double a, double b) { tc_vvoo_t1_to_vvvo("Z", "X", "T", no, nv, mode, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, no};
                    V2 T{in[1], nv};
                    M4 Z{C, nv, nv, nv};
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I c = 0; c < nv; ++c)
                          for (I j = 0; j < no; ++j)
                            for (I k = 0; k < no; ++k)
                              Z(a, b, c, j) += mode == 1 ? T(a, k) * X(b, c, j, k) : X(a, c, j, k) * T(b, k);
                  }});
  // The sum is the same for both codes; code chooses where it goes. Code 1 writes Z(a,b,c,j),
  // shaped 4 by 5 by 3 by 3, and code -1 writes Z(b,a,c,j), shaped 5 by 4 by 3 by 3.
  for (int code : {1, -1}) {
    const int ni = n1, nj = n2, na = n3, nb = n4, nc = n5;
    cs.push_back({"tc_vvoo_t1_to_vvvo_os " + std::to_string(code), Form::scaled,
                  code == 1 ? d4("Z", na, nb, nc, nj) : d4("Z", nb, na, nc, nj),
                  {d4("X", nc, nb, ni, nj), d2("T", na, ni)},
                  [=](double a, double b) { tc_vvoo_t1_to_vvvo_os("Z", "X", "T", ni, nj, na, nb, nc, code, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nc, nb, ni};
                    V2 T{in[1], na};
                    // The view must follow the shape chosen by code. In the loops below, the
                    // conditional expression yields a reference to one of the two elements, so +=
                    // updates that element in place.
                    M4 Z{C, code == 1 ? na : nb, code == 1 ? nb : na, nc};
                    for (I a = 0; a < na; ++a)
                      for (I b = 0; b < nb; ++b)
                        for (I c = 0; c < nc; ++c)
                          for (I j = 0; j < nj; ++j)
                            for (I i = 0; i < ni; ++i)
                              (code == 1 ? Z(a, b, c, j) : Z(b, a, c, j)) += T(a, i) * X(c, b, i, j);
                  }});
  }
  // The two kernels differ in which result index T supplies: i for the first, j for the b form.
  // For equal input, the b form holds at (a,k,i,j) what the other holds at (a,k,j,i).
  for (int b_form : {0, 1})
    cs.push_back({b_form ? "tc_vvoo_t1_to_vooo_b" : "tc_vvoo_t1_to_vooo", Form::accumulate, d4("Z", nv, no, no, no),
                  {d4("X", nv, nv, no, no), d2("T", nv, no)},
                  [=](double a, double) {
                    if (b_form)
                      tc_vvoo_t1_to_vooo_b("Z", "X", "T", no, nv, a);
                    else
                      tc_vvoo_t1_to_vooo("Z", "X", "T", no, nv, a);
                  },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, no};
                    V2 T{in[1], nv};
                    M4 Z{C, nv, no, no};
                    for (I a = 0; a < nv; ++a)
                      for (I k = 0; k < no; ++k)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I b = 0; b < nv; ++b)
                              Z(a, k, i, j) += b_form ? X(a, b, i, k) * T(b, j) : X(a, b, j, k) * T(b, i);
                  }});
  {
    // i and j share the extent nij. X supplies i and k, T supplies j, and the sum runs over c, the
    // first index of both operands.
    const int nk = n1, nij = n2, na = n3, nc = n4;
    cs.push_back({"tc_vvoo_t1_to_vooo_os", Form::accumulate, d4("Z", na, nij, nk, nij),
                  {d4("X", nc, na, nij, nk), d2("T", nc, nij)},
                  [=](double a, double) { tc_vvoo_t1_to_vooo_os("Z", "X", "T", nk, nij, na, nc, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nc, na, nij};
                    V2 T{in[1], nc};
                    M4 Z{C, na, nij, nk};
                    for (I a = 0; a < na; ++a)
                      for (I i = 0; i < nij; ++i)
                        for (I k = 0; k < nk; ++k)
                          for (I j = 0; j < nij; ++j)
                            for (I c = 0; c < nc; ++c) Z(a, i, k, j) += X(c, a, i, k) * T(c, j);
                  }});
    // Here T supplies the third index of Z and X the second and fourth. X is 5 by 4 by 3 by 3 and
    // T is 5 by 2, so nkj appears twice in X and ni appears in T alone.
    const int ni = n1, nkj = n2;
    cs.push_back({"tc_vvoo_t1_to_vooo_os_b", Form::accumulate, d4("Z", na, nkj, ni, nkj),
                  {d4("X", nc, na, nkj, nkj), d2("T", nc, ni)},
                  [=](double a, double) { tc_vvoo_t1_to_vooo_os_b("Z", "X", "T", ni, nkj, na, nc, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nc, na, nkj};
                    V2 T{in[1], nc};
                    M4 Z{C, na, nkj, ni};
                    for (I a = 0; a < na; ++a)
                      for (I k = 0; k < nkj; ++k)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < nkj; ++j)
                            for (I c = 0; c < nc; ++c) Z(a, k, i, j) += X(c, a, k, j) * T(c, i);
                  }});
  }
  return cs;
}

// These cases have an operand or result with an extent of 1. Vectors are declared as one-row
// matrices, so their elements lie next to each other and the loops can index them directly as
// in[1][k] or C[m].
std::vector<Case> ion_cases() {
  std::vector<Case> cs;
  // The first extent is 1, so the first index must be 0. Callers still pass it, which keeps the
  // index order the same as in the four-index arrays.
  auto x2 = [](const double* p) { return V4{p, 1, nv, no}; };  // X2(0,a,i,j)
  // The exchanged term swaps the last two indices, not the first two, because the first has a
  // single value. For i equal to m the bracket reduces to X(0,a,m,m).
  cs.push_back({"tc_ion_voo_dots", Form::scaled, d2("z", 1, no), {d4("X2", 1, nv, no, no), d2("Y", nv, no)},
                [](double a, double b) { tc_ion_voo_dots("X2", "Y", "z", no, nv, a, b); },
                [=](auto& in, double* C) {
                  V4 X = x2(in[0]);
                  V2 Y{in[1], nv};
                  for (I m = 0; m < no; ++m)
                    for (I a = 0; a < nv; ++a)
                      for (I i = 0; i < no; ++i) C[m] += Y(a, i) * (2 * X(0, a, i, m) - X(0, a, m, i));
                }});
  // A plain product without summation: w scales along the last index j and Y fills a and i.
  cs.push_back({"tc_ion_voo_axpy", Form::scaled, d4("Z2", 1, nv, no, no), {d2("Y", nv, no), d2("w", 1, no)},
                [](double a, double b) { tc_ion_voo_axpy("Z2", "Y", "w", no, nv, a, b); },
                [=](auto& in, double* C) {
                  V2 Y{in[0], nv};
                  M4 Z{C, 1, nv, no};
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j) Z(0, a, i, j) += in[1][j] * Y(a, i);
                }});
  // The summed index k is the second of X, so it lies between the ones that survive. k, i and j
  // all have extent 3, so summing the wrong one shows in the values alone.
  cs.push_back({"tc_ion_block_vec_to_voo", Form::scaled, d4("Z2", 1, nv, no, no),
                {d4("X", nv, no, no, no), d2("w", 1, no)},
                [](double a, double b) { tc_ion_block_vec_to_voo("Z2", "X", "w", no, nv, a, b); },
                [=](auto& in, double* C) {
                  V4 X{in[0], nv, no, no};
                  M4 Z{C, 1, nv, no};
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I k = 0; k < no; ++k) Z(0, a, i, j) += X(a, k, i, j) * in[1][k];
                }});
  // Assigns instead of adding because each element of Z is a single product. Note that c runs over
  // no here, unlike in the next two cases.
  cs.push_back({"tc_ion_pair_axpy", Form::overwrite, d4("Z", nv, no, no, no), {d4("X2", 1, nv, no, no), d2("w", 1, no)},
                [](double a, double) { tc_ion_pair_axpy("Z", "X2", "w", no, nv, a); },
                [=](auto& in, double* C) {
                  V4 X = x2(in[0]);
                  M4 Z{C, nv, no, no};
                  for (I a = 0; a < nv; ++a)
                    for (I c = 0; c < no; ++c)
                      for (I k = 0; k < no; ++k)
                        for (I m = 0; m < no; ++m) Z(a, c, k, m) = (2 * X(0, a, k, m) - X(0, a, m, k)) * in[1][c];
                }});
  // k picks one output element and is the second index of Y; the other three indices are summed
  // with the combined X2. That is 4*3*3 = 36 products for each element of z.
  cs.push_back({"tc_ion_voo_vec_dots", Form::accumulate, d2("z", 1, no), {d4("X2", 1, nv, no, no), d4("Y", nv, no, no, no)},
                [](double a, double) { tc_ion_voo_vec_dots("X2", "Y", "z", no, nv, a); },
                [=](auto& in, double* C) {
                  V4 X = x2(in[0]), Y{in[1], nv, no, no};
                  for (I k = 0; k < no; ++k)
                    for (I c = 0; c < nv; ++c)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j) C[k] += Y(c, k, i, j) * (2 * X(0, c, i, j) - X(0, c, j, i));
                }});
  // The combination is applied to Y, not to X2, and exchanges its first two indices. The free
  // index b is the second index in the doubled term and the first in the subtracted one.
  cs.push_back({"tc_ion_adapted_symv", Form::overwrite, d2("z", 1, nv), {d4("X2", 1, nv, no, no), d4("Y", nv, nv, no, no)},
                [](double a, double) { tc_ion_adapted_symv("X2", "Y", "z", no, nv, a); },
                [=](auto& in, double* C) {
                  V4 X = x2(in[0]), Y{in[1], nv, nv, no};
                  for (I b = 0; b < nv; ++b)
                    for (I c = 0; c < nv; ++c)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j) C[b] += (2 * Y(c, b, i, j) - Y(b, c, i, j)) * X(0, c, i, j);
                }});
  // Sums over the last index of X, so the surviving i moves to the last place of Z while the third
  // index of Z stays 0.
  cs.push_back({"tc_ion_axpy_reduce", Form::overwrite, d4("Z", nv, nv, 1, no), {d4("X", nv, nv, no, no), d2("w", 1, no)},
                [](double a, double) { tc_ion_axpy_reduce("Z", "X", "w", no, nv, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], nv, nv, no};
                  M4 Z{C, nv, nv, 1};
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j) Z(a, b, 0, i) += in[1][j] * X(a, b, i, j);
                }});
  // Y has the extent 1 in third place, and its last index j is paired with the third index of X.
  // The last index of X, m, picks the output element.
  cs.push_back({"tc_ion_adapted_dots", Form::accumulate, d2("z", 1, no), {d4("X", nv, nv, no, no), d4("Y", nv, nv, 1, no)},
                [](double a, double) { tc_ion_adapted_dots("X", "Y", "z", no, nv, a); },
                [=](auto& in, double* C) {
                  V4 X{in[0], nv, nv, no}, Y{in[1], nv, nv, 1};
                  for (I m = 0; m < no; ++m)
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I j = 0; j < no; ++j) C[m] += X(a, b, j, m) * (2 * Y(a, b, 0, j) - Y(b, a, 0, j));
                }});
  // Sums over the first index of A, so y has one element per column: a 5 by 3 A and an x of length
  // 5 give a y of length 3. A is not square and the loops assume no symmetry.
  cs.push_back({"tc_ion_symv", Form::accumulate, d2("y", 1, n2), {d2("A", n4, n2), d2("x", 1, n4)},
                [](double a, double) { tc_ion_symv("A", "x", "y", n2, n4, a); },
                [=](auto& in, double* C) {
                  V2 A{in[0], n4};
                  for (I r = 0; r < n2; ++r)
                    for (I c = 0; c < n4; ++c) C[r] += A(c, r) * in[1][c];
                }});
  return cs;
}

TEST_F(Singles, ReductionsAndSinglesContributionsMatchPlainLoops) {
  for (const Case& c : reduction_and_singles_cases()) check(c);
}

// One read of the vvvo blocks serves both linear terms: the results equal
// those of the two separate kernels to the last bit.
TEST_F(Singles, VvvoLinearPairMatchesItsTwoKernels) {
  const Op x = d4("X", nv, nv, nv, no), y = d4("Y", nv, nv, no, no), t = d2("T", nv, no);
  const Op z1[2] = {d2("Z1a", nv, no), d2("Z1b", nv, no)};
  // Entry 0 of each pair is filled by the separate kernels and entry 1 by the combined one, so
  // both entries need the same shape.
  const Op z2[2] = {d4("Z2a", nv, nv, no, no), d4("Z2b", nv, nv, no, no)};
  // X, Y and T get the seeds 5, 6 and 7. The results all use seed 3 and leave the counter alone,
  // so both members of a pair start from equal values, which the comparison needs because
  // tc_vvvo_t1_to_vvoo adds to what is there.
  int seed = 5;
  for (const Op& o : {x, y, t, z1[0], z1[1], z2[0], z2[1]}) {
    tc_create_array(o.name, o.s.rows, o.s.cols, o.s.slices, o.s.nblocks, 1);
    ta::put(o.name, o.s, 0, ta::values(o.name[0] == 'Z' ? 3 : seed++, o.size()));
  }
  XbcajYbcij("X", "Y", "Z1a", no, nv);
  // The factor -0.7 must be the same in this call and the next. XbcajYbcij is given no factor, so
  // the combined kernel is expected to apply it to the T term alone.
  tc_vvvo_t1_to_vvoo("Z2a", "X", "T", no, nv, -0.7);
  tc_vvvo_linear_pair("Z1b", "Z2b", "X", "Y", "T", no, nv, -0.7);
  // Compares exactly, with no tolerance. Adding the same terms in another order can already fail:
  // (0.1 + 0.2) + 0.3 and 0.1 + (0.2 + 0.3) differ in the last bit. EXPECT_EQ does not stop the
  // test, so the arrays are still freed after a mismatch.
  EXPECT_EQ(ta::get("Z1a", z1[0].s, 0), ta::get("Z1b", z1[1].s, 0)) << "on " << msg_nproc << " processes";
  EXPECT_EQ(ta::get("Z2a", z2[0].s, 0), ta::get("Z2b", z2[1].s, 0)) << "on " << msg_nproc << " processes";
  // Frees the arrays in the exact reverse of the order in which the loop above created them. An
  // array added there needs an entry here in the matching place.
  for (const char* n : {"Z2b", "Z2a", "Z1b", "Z1a", "T", "Y", "X"}) tc_free_array(n);
}

TEST_F(Singles, IonisedStateKernelsMatchPlainLoops) {
  for (const Case& c : ion_cases()) check(c);
}

}  // namespace
