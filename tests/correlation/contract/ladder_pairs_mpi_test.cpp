// Partial traces, pair operations and ladder kernels on 1 to 4 processes,
// against plain loops over whole arrays: every update form, the pair
// identities (transposition twice, average idempotent, antisymmetriser),
// and the vvvv ladder with a batch of one occupied block against one batch.
#include <gtest/gtest.h>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_fixture.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

using namespace tkt;

// Closes and reopens the store before each test. The tests free the arrays they create themselves,
// and EXPECT checks do not leave a test early, so the frees at the end run even after a mismatch.
class Pairs : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

constexpr int no = 3, nv = 4;
// No two of these are equal, so the kernels that take separate extents for each index are tested
// on arrays where swapping two extents changes the layout.
constexpr int n1 = 2, n2 = 3, n3 = 4, n4 = 5;

// Kernels that turn one array into another go through the case table. The trace and the
// symmetrisation are tested by hand afterwards, as one returns a number and the other changes its
// array in place.
TEST_F(Pairs, TracesMatchPlainLoops) {
  std::vector<Case> cs;
  cs.push_back({"tc_pair_slice_sum", Form::overwrite, d2("Z", nv, no), {d4("X", nv, no, no, no)},
                [](double, double) { tc_pair_slice_sum("X", "Z", no, nv); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, no, no};
                  M2 Z{C, nv};
                  // Both terms trace over k: the first over the second and fourth index, the
                  // second over the second and third. For k = i they are the same element, which
                  // then counts once.
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I k = 0; k < no; ++k) Z(a, i) += 2 * X(a, k, i, k) - X(a, k, k, i);
                },
                false});
  cs.push_back({"tc_pair_slice_sum_os", Form::scaled, d2("Z", n3, n1), {d4("X", n3, n2, n1, n2)},
                [](double a, double b) { tc_pair_slice_sum_os("X", "Z", n1, n2, n3, a, b); },
                [](auto& in, double* C) {
                  V4 X{in[0], n3, n2, n1};
                  M2 Z{C, n3};
                  // A plain trace without exchange term. Each Z(a,i) sums n2 = 3 elements, and the
                  // free extents n3 = 4 and n1 = 2 make Z rectangular.
                  for (I a = 0; a < n3; ++a)
                    for (I i = 0; i < n1; ++i)
                      for (I k = 0; k < n2; ++k) Z(a, i) += X(a, k, i, k);
                }});
  for (int flag : {1, -1})
    cs.push_back({"tc_pair_slice_sum_b " + std::to_string(flag), Form::overwrite, d2("Z", n4, n4),
                  {d4("X", n4, n4, n4, n4)}, [=](double, double) { tc_pair_slice_sum_b("X", "Z", n4, flag); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], n4, n4, n4};
                    M2 Z{C, n4};
                    // Flag -1 traces over the first index of each pair where flag 1 traces over
                    // the second. Its elements are those of flag 1 with both pairs swapped,
                    // X(p,k,i,k) becoming X(k,p,k,i), so the two flags agree only for an X with
                    // X(pqrs) = X(qpsr).
                    for (I p = 0; p < n4; ++p)
                      for (I i = 0; i < n4; ++i)
                        for (I k = 0; k < n4; ++k)
                          Z(p, i) += flag != -1 ? 2 * X(p, k, i, k) - X(p, k, k, i) : 2 * X(k, p, k, i) - X(k, p, i, k);
                  },
                  false});
  cs.push_back({"tc_pair_slice_sum_os_b", Form::scaled, d2("Z", n3, n3), {d4("X", n3, n2, n3, n2)},
                [](double a, double b) { tc_pair_slice_sum_os_b("X", "Z", n3, n2, a, b); },
                [](auto& in, double* C) {
                  V4 X{in[0], n3, n2, n3};
                  M2 Z{C, n3};
                  for (I p = 0; p < n3; ++p)
                    for (I i = 0; i < n3; ++i)
                      for (I k = 0; k < n2; ++k) Z(p, i) += X(p, k, i, k);
                }});
  // Traces over the first and third index, where tc_pair_slice_sum_os_b uses the second and
  // fourth. Both kernels take the extents in the order of X's leading indices, so the traced one
  // comes first here and second there.
  cs.push_back({"tc_pair_slice_sum_os_c", Form::scaled, d2("Z", n4, n4), {d4("X", n2, n4, n2, n4)},
                [](double a, double b) { tc_pair_slice_sum_os_c("X", "Z", n2, n4, a, b); },
                [](auto& in, double* C) {
                  V4 X{in[0], n2, n4, n2};
                  M2 Z{C, n4};
                  for (I p = 0; p < n4; ++p)
                    for (I k = 0; k < n4; ++k)
                      for (I i = 0; i < n2; ++i) Z(p, k) += X(i, p, i, k);
                }});
  for (int flag : {1, -1}) {
    cs.push_back({"tc_diag_pair_sum " + std::to_string(flag), Form::scaled, d2("Z", nv, nv),
                  {d4("X", nv, nv, no, no)},
                  [=](double a, double b) { tc_diag_pair_sum("X", "Z", no, nv, flag, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, no};
                    M2 Z{C, nv};
                    // Only the blocks with equal last indices count, no = 3 of the 9. Flag -1
                    // gives the transposed matrix, which is why both signs are tested on an X
                    // without assumed symmetry.
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I k = 0; k < no; ++k) Z(a, b) += flag == -1 ? X(b, a, k, k) : X(a, b, k, k);
                  }});
    cs.push_back({"tc_slice_traces " + std::to_string(flag), Form::scaled, d2("Z", no, no),
                  {d4("X", nv, nv, no, no)},
                  [=](double a, double b) { tc_slice_traces("X", "Z", no, nv, flag, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, no};
                    M2 Z{C, no};
                    // The complementary trace: over the first pair, within each (i,j) block. Flag
                    // -1 again transposes the result, here by reading block (j,i) for Z(i,j).
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I a = 0; a < nv; ++a) Z(i, j) += flag == -1 ? X(a, a, j, i) : X(a, a, i, j);
                  }});
  }
  for (const Case& c : cs) check(c);

  // The trace of a master matrix on every process; the symmetrised matrix.
  tc_create_array("A", n3, n3, 0, 0, 1);
  // The expected values below come from this local copy, which stays unchanged when
  // tc_symmetrize_square overwrites the array in the store.
  const std::vector<double> A = ta::values(5, I{n3} * n3);
  ta::put("A", {n3, n3, 0, 0, 1}, 0, A);
  double tr = 0.0, expect = 0.0;
  // The diagonal lies at offsets 0, 5, 10 and 15, a step of n3 + 1.
  for (I p = 0; p < n3; ++p) expect += A[p + n3 * p];
  tc_trace_bcast("A", &tr, n3);
  EXPECT_NEAR(tr, expect, 1e-14);
  tc_symmetrize_square("A", n3);
  const std::vector<double> S = ta::get("A", {n3, n3, 0, 0, 1}, 0);
  for (I p = 0; p < n3; ++p)
    for (I q = 0; q < n3; ++q) EXPECT_NEAR(S[p + n3 * q], 0.5 * (A[p + n3 * q] + A[q + n3 * p]), 1e-15);
  tc_free_array("A");
}

// The pair operations against their formulas, and their identities.
TEST_F(Pairs, PairAverageTranspositionAndAntisymmetriser) {
  const int o = 4, v = 3;  // more blocks than processes, and fewer slices than blocks
  const TcShape s{v, v, o, o, 1};
  tc_create_array("Z", v, v, o, o, 1);
  const std::vector<double> z0 = ta::values(7, I{v} * v * o * o);
  V4 Z0{z0.data(), v, v, o};
  // The pair operations work in place, so every run starts by writing z0 again; without that the
  // second call would act on the result of the first.
  auto run = [&](auto call) {
    ta::put("Z", s, 0, z0);
    call();
    return ta::get("Z", s, 0);
  };
  // The last argument selects the operation: 0 averages an element with its pair partner
  // (b,a,j,i), 1 replaces it by that partner.
  const auto avg = run([&] { Xbaji("Z", o, v, 0); });
  const auto trn = run([&] { Xbaji("Z", o, v, 1); });
  const auto ass = run([&] { Xbaji_ss("Z", o, v); });
  for (I a = 0; a < v; ++a)
    for (I b = 0; b < v; ++b)
      for (I i = 0; i < o; ++i)
        for (I j = 0; j < o; ++j) {
          // Offset of (a,b,i,j) in the flat copy, with a fastest. For example (1,2,3,1) is 1 + 3 *
          // (2 + 3 * (3 + 4 * 1)) = 70.
          const I p = a + v * (b + v * (i + o * j));
          EXPECT_NEAR(avg[p], 0.5 * (Z0(a, b, i, j) + Z0(b, a, j, i)), 1e-15);
          // Transposition only moves values and does no arithmetic, so it must match exactly,
          // while the averages get a rounding tolerance.
          EXPECT_EQ(trn[p], Z0(b, a, j, i));
          EXPECT_NEAR(ass[p], 0.25 * (Z0(a, b, i, j) - Z0(a, b, j, i) - Z0(b, a, i, j) + Z0(b, a, j, i)), 1e-15);
          // Offsets of the element with a and b swapped and of the one with i and j swapped. Where
          // a = b or i = j, the offset is p itself, and the check then demands that the element is
          // zero.
          const I pba = b + v * (a + v * (i + o * j)), pji = a + v * (b + v * (j + o * i));
          EXPECT_NEAR(ass[p], -ass[pba], 1e-15);
          EXPECT_NEAR(ass[p], -ass[pji], 1e-15);
        }
  // transposition twice gives back the start; the average is idempotent
  ta::put("Z", s, 0, z0);
  Xbaji("Z", o, v, 1);
  Xbaji("Z", o, v, 1);
  // Exact equality holds for the same reason as above: the second call moves every value back to
  // where it came from.
  EXPECT_EQ(ta::get("Z", s, 0), z0);
  // Starts from the averaged array, where partners are already equal, so 0.5 * (x + x) has to give
  // x again.
  ta::put("Z", s, 0, avg);
  Xbaji("Z", o, v, 0);
  const auto avg2 = ta::get("Z", s, 0);
  for (size_t p = 0; p < avg.size(); ++p) EXPECT_NEAR(avg2[p], avg[p], 1e-15);
  tc_free_array("Z");
}

// The ladders: the vvvv kernels on the triangle i <= j (w = 2 below the
// diagonal), the build of a vvvv array, the oooo ladder.
TEST_F(Pairs, LaddersMatchPlainLoops) {
  std::vector<Case> cs;
  cs.push_back({"XabcdYcdij", Form::accumulate, d4("Z", nv, nv, no, no),
                {d4("X", nv, nv, nv, nv), d4("Y", nv, nv, no, no)},
                [](double, double) { XabcdYcdij("Z", "X", "Y", no, nv); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, nv}, Y{in[1], nv, nv, no};
                  M4 Z{C, nv, nv, no};
                  // Pairs with i > j get no contribution at all, and those with i < j get theirs
                  // twice. With no = 3 that is 6 of the 9 pairs. The result is therefore not yet
                  // the full sum; a later pair average completes it, as the last test shows.
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I j = 0; j < no; ++j)
                        for (I i = 0; i <= j; ++i)
                          for (I c = 0; c < nv; ++c)
                            for (I d = 0; d < nv; ++d) Z(a, b, i, j) += (i < j ? 2 : 1) * X(a, b, c, d) * Y(c, d, i, j);
                },
                false});
  for (int same : {1, 0}) {
    // With same = 1 both spaces need equal extents (3 and 3, 4 and 4), because the triangle stands
    // for pairs whose partner has both indices swapped. With same = 0 all four extents differ in
    // pairs, 2 and 3, 4 and 5.
    const int o1 = same ? n2 : n1, o2 = n2, v1 = same ? n3 : n3, v2 = same ? n3 : n4;
    cs.push_back({"XabcdYcdij_os same " + std::to_string(same), Form::accumulate, d4("Z", v1, v2, o1, o2),
                  {d4("X", v1, v2, v1, v2), d4("Y", v1, v2, o1, o2)},
                  [=](double a, double) { XabcdYcdij_os("Z", "X", "Y", o1, o2, v1, v2, same, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], v1, v2, v1}, Y{in[1], v1, v2, o1};
                    M4 Z{C, v1, v2, o1};
                    for (I a = 0; a < v1; ++a)
                      for (I b = 0; b < v2; ++b)
                        for (I j = 0; j < o2; ++j)
                          for (I i = 0; i < o1; ++i) {
                            // Without same, (i,j) and (j,i) are unrelated pairs, so all o1 * o2 =
                            // 6 are visited with weight 1; the triangle and its factor 2 apply
                            // only together.
                            if (same && i > j) continue;
                            const double w = same && i < j ? 2 : 1;
                            for (I c = 0; c < v1; ++c)
                              for (I d = 0; d < v2; ++d) Z(a, b, i, j) += w * X(a, b, c, d) * Y(c, d, i, j);
                          }
                  }});
  }
  for (double beta : {0.0, 1.0}) {
    // The form has to follow beta: 0 discards the old Z and 1 adds to it. Y is listed before X to
    // match the argument order of the kernel, so in[0] is Y.
    cs.push_back({"XabijYcdij", beta == 0.0 ? Form::overwrite : Form::accumulate, d4("Z", nv, nv, nv, nv),
                  {d4("Y", nv, nv, no, no), d4("X", nv, nv, no, no)},
                  [=](double a, double) { XabijYcdij("Z", "Y", "X", no, nv, a, beta); },
                  [](auto& in, double* C) {
                    V4 Y{in[0], nv, nv, no}, X{in[1], nv, nv, no};
                    M4 Z{C, nv, nv, nv};
                    // Y enters as twice itself minus its copy with c and d swapped; for c = d this
                    // is just Y(c,c,i,j).
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I c = 0; c < nv; ++c)
                          for (I d = 0; d < nv; ++d)
                            for (I i = 0; i < no; ++i)
                              for (I j = 0; j < no; ++j)
                                Z(a, b, c, d) += X(a, b, i, j) * (2 * Y(c, d, i, j) - Y(d, c, i, j));
                  }});
    cs.push_back({"XabijYcdij_os", beta == 0.0 ? Form::overwrite : Form::accumulate, d4("Z", n3, n4, n3, n4),
                  {d4("Y", n3, n4, n1, n2), d4("X", n3, n4, n1, n2)},
                  [=](double a, double) { XabijYcdij_os("Z", "Y", "X", n1, n2, n3, n4, a, beta); },
                  [](auto& in, double* C) {
                    V4 Y{in[0], n3, n4, n1}, X{in[1], n3, n4, n1};
                    M4 Z{C, n3, n4, n3};
                    // There is no swapped term here, and with extents 4 and 5 there could be none:
                    // Y(d,c,i,j) would run past the first extent for d = 4.
                    for (I a = 0; a < n3; ++a)
                      for (I b = 0; b < n4; ++b)
                        for (I c = 0; c < n3; ++c)
                          for (I d = 0; d < n4; ++d)
                            for (I i = 0; i < n1; ++i)
                              for (I j = 0; j < n2; ++j) Z(a, b, c, d) += X(a, b, i, j) * Y(c, d, i, j);
                  }});
  }
  cs.push_back({"XijklYabkl", Form::accumulate, d4("Z", nv, nv, no, no),
                {d4("X", no, no, no, no), d4("Y", nv, nv, no, no)},
                [](double, double) { XijklYabkl("Z", "X", "Y", no, nv); },
                [](auto& in, double* C) {
                  V4 X{in[0], no, no, no}, Y{in[1], nv, nv, no};
                  M4 Z{C, nv, nv, no};
                  // Unlike the vvvv ladder, this one fills every pair (i,j) and sums over all
                  // (k,l) with weight 1, so no pair average is needed afterwards.
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I k = 0; k < no; ++k)
                            for (I l = 0; l < no; ++l) Z(a, b, i, j) += X(i, j, k, l) * Y(a, b, k, l);
                },
                false});
  cs.push_back({"XijklYabkl_os", Form::accumulate, d4("Z", n3, n4, n1, n2),
                {d4("X", n1, n2, n1, n2), d4("Y", n3, n4, n1, n2)},
                [](double a, double) { XijklYabkl_os("Z", "X", "Y", n1, n2, n3, n4, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], n1, n2, n1}, Y{in[1], n3, n4, n1};
                  M4 Z{C, n3, n4, n1};
                  // The same contraction with four different extents. X is square as a matrix of
                  // pairs, (n1,n2) by (n1,n2), while Z and Y share one shape.
                  for (I a = 0; a < n3; ++a)
                    for (I b = 0; b < n4; ++b)
                      for (I i = 0; i < n1; ++i)
                        for (I j = 0; j < n2; ++j)
                          for (I k = 0; k < n1; ++k)
                            for (I l = 0; l < n2; ++l) Z(a, b, i, j) += X(i, j, k, l) * Y(a, b, k, l);
                }});
  for (const Case& c : cs) check(c);
}

// A batch of one occupied block (the arena filled up to one batch unit)
// gives the result of one batch; after the pair average, with a vvvv
// array and amplitudes of the pair symmetry, the full sum for every pair.
TEST_F(Pairs, LadderBatchOfOneAndPairAverage) {
  const int o = 5, v = 3;
  const TcShape zs{v, v, o, o, 1}, xs{v, v, v, v, 1};
  tc_create_array("X", v, v, v, v, 1);
  tc_create_array("Y", v, v, o, o, 1);
  tc_create_array("Z", v, v, o, o, 1);
  std::vector<double> X(I{v} * v * v * v), Y(I{v} * v * o * o);
  const std::vector<double> rx = ta::values(2, X.size()), ry = ta::values(4, Y.size());
  V4 Rx{rx.data(), v, v, v}, Ry{ry.data(), v, v, o};
  M4 MX{X.data(), v, v, v}, MY{Y.data(), v, v, o};
  for (I a = 0; a < v; ++a)
    for (I b = 0; b < v; ++b)
      for (I c = 0; c < v; ++c)
        for (I d = 0; d < v; ++d) MX(a, b, c, d) = Rx(a, b, c, d) + Rx(b, a, d, c);  // X(abcd) = X(badc)
  // Y gets the same symmetry, Y(a,b,i,j) = Y(b,a,j,i). Together with that of X it makes the full
  // sum S symmetric under the swap of both pairs, without which the final comparison after the
  // pair average would not hold.
  for (I a = 0; a < v; ++a)
    for (I b = 0; b < v; ++b)
      for (I i = 0; i < o; ++i)
        for (I j = 0; j < o; ++j) MY(a, b, i, j) = Ry(a, b, i, j) + Ry(b, a, j, i);
  ta::put("X", xs, 0, X);
  ta::put("Y", zs, 0, Y);
  const std::vector<double> zero(Y.size(), 0.0);
  // The kernel adds to Z, so Z is cleared before each of the two runs; otherwise the second would
  // include the first.
  ta::put("Z", zs, 0, zero);
  XabcdYcdij("Z", "X", "Y", o, v);
  const auto one_batch = ta::get("Z", zs, 0);
  ta::put("Z", zs, 0, zero);
  // leave room for the fixed part and 1.5 batch units
  const int64_t fixed = I{v} * v * v + I{v} * o, unit = 2 * I{o} * v * v;
  // mem_left is read right at this point, after the arrays exist, so the filler takes all the rest
  // of the arena. It must be at least the 1416 bytes kept back, or the requested size turns
  // negative.
  void* filler = mem_alloc(mem_left() - 8 * (fixed + unit + unit / 2));
  XabcdYcdij("Z", "X", "Y", o, v);
  // Released right after the kernel, so the reads and the pair average that follow have the arena
  // back.
  mem_free(filler);
  const auto batched = ta::get("Z", zs, 0);
  // A tolerance is used because other batch sizes may group the floating-point sums differently.
  for (size_t p = 0; p < batched.size(); ++p) EXPECT_NEAR(batched[p], one_batch[p], 1e-14);
  // For i < j the average gives 0.5 * (2 S(a,b,i,j) + 0) = S(a,b,i,j). For i > j it gives 0.5 * (0
  // + 2 S(b,a,j,i)), which equals S(a,b,i,j) by the symmetry set up above. For i = j it averages
  // two equal values.
  Xbaji("Z", o, v, 0);
  const auto full = ta::get("Z", zs, 0);
  V4 VX{X.data(), v, v, v}, VY{Y.data(), v, v, o}, F{full.data(), v, v, o};
  for (I a = 0; a < v; ++a)
    for (I b = 0; b < v; ++b)
      for (I i = 0; i < o; ++i)
        for (I j = 0; j < o; ++j) {
          // The reference sum runs over all c and d with no weight and for every (i,j), including
          // the half of the pairs that the ladder itself leaves out.
          double s = 0.0;
          for (I c = 0; c < v; ++c)
            for (I d = 0; d < v; ++d) s += VX(a, b, c, d) * VY(c, d, i, j);
          EXPECT_NEAR(F(a, b, i, j), s, 1e-12);
        }
  tc_free_array("Z");
  tc_free_array("Y");
  tc_free_array("X");
}

}  // namespace
