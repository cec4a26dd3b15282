// Ring, exchange and pair kernels on 1 to 4 processes, each against its
// formula as plain loops, every flag and update form; those that size
// their work from the arena's room, the same bits whatever the room.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_fixture.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

using namespace tkt;

// Each case in the tables pairs a kernel call with plain loops that add the same product, without
// factors, into a zero-based view of the result. RingKernelsMatchPlainLoops and
// PairKernelsMatchPlainLoops build their table and hand it on case by case to check. The last two
// tests need no formula: they repeat one call on the same starting values while the free arena
// room changes, and compare the results with each other. Operands are known to the kernels only by
// name, so the names in a case's shapes must agree with those in its call.
class Ring : public testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before every test in the same process, so the store left by the test before is
    // closed before a new one is opened. Names such as X, Y and Z can then be created again with
    // other shapes.
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// The two extents differ, so a kernel that mixes up an occupied and a virtual index reads or
// writes the wrong elements instead of passing by chance.
constexpr int no = 3, nv = 4;
// Extents for the kernels that take each range separately. The first four all differ, so swapped
// arguments among them change the shapes.
constexpr int n1 = 2, n2 = 3, n3 = 4, n4 = 5, n5 = 3;

// Flag 1 takes X as stored, -1 swaps its first two indices, and every other value, 2 in the cases
// here, gives twice the stored element less the swapped one. With X(a, c) = 5 and X(c, a) = 3 the
// results are 5, 3 and 7.
double xt(const V4& X, I a, I c, I i, I k, int f) {  // X~_acik
  return f == 1 ? X(a, c, i, k) : f == -1 ? X(c, a, i, k) : 2 * X(a, c, i, k) - X(c, a, i, k);
}
// The sign of the flag says which index order leads and its size whether the other order is
// subtracted. With Y(c, b) = 5 and Y(b, c) = 3, flag 1 gives 5, 2 gives 7, -2 gives 1, and -1,
// which is reached as the fallback, gives 3.
double yt(const V4& Y, I c, I b, I k, I j, int f) {  // Y~_cbkj
  return f == 1 ? Y(c, b, k, j) : f == 2 ? 2 * Y(c, b, k, j) - Y(b, c, k, j)
         : f == -2 ? 2 * Y(b, c, k, j) - Y(c, b, k, j) : Y(b, c, k, j);
}

// The calls and reference loops stored in the cases run only after this function has returned, so
// their lambdas capture by value; a captured reference to a loop variable would dangle by then.
std::vector<Case> ring_cases() {
  std::vector<Case> cs;
  const Op z = d4("Z", nv, nv, no, no);
  const std::vector<Op> xy = {d4("X", nv, nv, no, no), d4("Y", nv, nv, no, no)};
  for (int fC : {1, -1})
    for (int fX : {1, -1, 2})
      for (int fY : {1, 2, -2, -1}) {
        // With fC = -1 only fX = 2 or fY = -2 stays, which is 6 of 12 combinations; fC = 1 keeps
        // all 12, so 18 cases run. Each value of fX and fY still meets both values of fC.
        if (fC == -1 && fX != 2 && fY != -2) continue;  // a spread of the 24 combinations
        // The three flags are joined without a separator, so fC = 1, fX = -1, fY = 2 reads as
        // "1-12" in a failure message.
        cs.push_back({"XacikYcbkj " + std::to_string(fC) + std::to_string(fX) + std::to_string(fY), Form::scaled, z, xy,
                      [=](double a, double b) { XacikYcbkj("Z", "X", "Y", no, nv, fC, fX, fY, a, b); },
                      [=](auto& in, double* C) {
                        // A view of four indices is given three extents: the last index varies
                        // slowest, so its extent is not needed to find an element. A wrong third
                        // extent would go unnoticed only where i and j ranges are equal.
                        V4 X{in[0], nv, nv, no}, Y{in[1], nv, nv, no};
                        M4 Z{C, nv, nv, no};
                        // With fC = -1 the product for (a, b) is added at (b, a). Both run over
                        // nv, so Z has the same shape for either flag, unlike the open-shell
                        // kernels further down.
                        for (I a = 0; a < nv; ++a)
                          for (I b = 0; b < nv; ++b)
                            for (I i = 0; i < no; ++i)
                              for (I j = 0; j < no; ++j)
                                for (I c = 0; c < nv; ++c)
                                  for (I k = 0; k < no; ++k)
                                    (fC == 1 ? Z(a, b, i, j) : Z(b, a, i, j)) += xt(X, a, c, i, k, fX) * yt(Y, c, b, k, j, fY);
                      }});
      }
  // The mode replaces the three flags of XacikYcbkj: each value selects a fixed combination of
  // products, and the same X and Y shapes serve all of them.
  for (int mode : {1, 2, -1})
    cs.push_back({"XacikYcbkj_b " + std::to_string(mode), Form::scaled, z, xy,
                  [=](double a, double b) { XacikYcbkj_b("Z", "X", "Y", no, nv, mode, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, no}, Y{in[1], nv, nv, no};
                    M4 Z{C, nv, nv, no};
                    // Modes 1 and -1 add a second product in which Y carries a and j while X
                    // carries b and i. Mode 2 has no such term but subtracts a product with X
                    // swapped: for one c and k with X(a, c) = 5, X(c, a) = 3, Y(c, b) = 2 and Y(b,
                    // c) = 1 it adds 5 * (4 - 1) - 3 * 2 = 9.
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I c = 0; c < nv; ++c)
                              for (I k = 0; k < no; ++k)
                                Z(a, b, i, j) += mode == 1 ? X(a, c, i, k) * Y(c, b, k, j) + Y(a, c, k, j) * X(b, c, i, k)
                                                 : mode == 2 ? X(a, c, i, k) * (2 * Y(c, b, k, j) - Y(b, c, k, j)) -
                                                                   X(c, a, i, k) * Y(c, b, k, j)
                                                             : X(c, a, i, k) * Y(c, b, k, j) + Y(a, c, k, j) * X(c, b, i, k);
                  }});
  // Summed operands X + 0.75 W~ (W~ = W, or W with its slices transposed):
  // the same loops on the sum.
  const std::vector<Op> xwy = {d4("X", nv, nv, no, no), d4("W", nv, nv, no, no), d4("Y", nv, nv, no, no)};
  // The value t goes both into the operand list for the kernel and into the reference sum, so the
  // two describe the same combination of X and W.
  for (int t : {1, -1}) {
    // The inner lambda copies the two views, which matters because the callers pass temporaries
    // that are gone after the statement. With X(a, c) = 1 and W(a, c) = 4, t = 1 gives 1 + 0.75 *
    // 4 = 4.
    const auto sum = [=](const V4& X, const V4& W) {
      return [=](I a, I c, I i, I k) { return X(a, c, i, k) + 0.75 * (t == 1 ? W(a, c, i, k) : W(c, a, i, k)); };
    };
    // Capturing this array by value copies its elements, so each stored call keeps its own list
    // after this pass of the loop ends. The factors 1.0 and 0.75 must stay equal to those in the
    // reference sum.
    const TcRingOperand ops[] = {{"X", 1, 1.0}, {"W", t, 0.75}};
    cs.push_back({"XacikYcbkj_sum " + std::to_string(t), Form::scaled, z, xwy,
                  [=](double a, double b) { XacikYcbkj_sum("Z", ops, 2, "Y", no, nv, 1, 2, 2, a, b); },
                  [=](auto& in, double* C) {
                    const auto S = sum(V4{in[0], nv, nv, no}, V4{in[1], nv, nv, no});
                    V4 Y{in[2], nv, nv, no};
                    M4 Z{C, nv, nv, no};
                    // S(c, a, i, k) swaps the sum as a whole. For t = -1 its W part is therefore
                    // W(a, c, i, k) again, so the kernel must apply the operand's own
                    // transposition before the combination 2S minus swapped S, not instead of it.
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I c = 0; c < nv; ++c)
                              for (I k = 0; k < no; ++k)
                                Z(a, b, i, j) += (2 * S(a, c, i, k) - S(c, a, i, k)) * yt(Y, c, b, k, j, 2);
                  }});
    // This is mode 1 of XacikYcbkj_b with the sum S standing where X stood, in both of its
    // products.
    cs.push_back({"XacikYcbkj_b_sum " + std::to_string(t), Form::scaled, z, xwy,
                  [=](double a, double b) { XacikYcbkj_b_sum("Z", ops, 2, "Y", no, nv, 1, a, b); },
                  [=](auto& in, double* C) {
                    const auto S = sum(V4{in[0], nv, nv, no}, V4{in[1], nv, nv, no});
                    V4 Y{in[2], nv, nv, no};
                    M4 Z{C, nv, nv, no};
                    // S appears once as S(a, c, i, k) and once as S(b, c, i, k), so each summand
                    // has to enter both products with its factor and its transposition.
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I c = 0; c < nv; ++c)
                              for (I k = 0; k < no; ++k)
                                Z(a, b, i, j) += S(a, c, i, k) * Y(c, b, k, j) + Y(a, c, k, j) * S(b, c, i, k);
                  }});
  }
  // Eight cases: all pairs of fC and fX, with one combined and one plain swapped form of Y.
  for (int fC : {1, -1})
    for (int fX : {1, -1})
      for (int fY : {2, -1})
        cs.push_back({"XcakiYcbkj " + std::to_string(fC) + std::to_string(fX) + std::to_string(fY), Form::scaled, z, xy,
                      [=](double a, double b) { XcakiYcbkj("Z", "X", "Y", no, nv, fC, fX, fY, a, b); },
                      [=](auto& in, double* C) {
                        V4 X{in[0], nv, nv, no}, Y{in[1], nv, nv, no};
                        M4 Z{C, nv, nv, no};
                        // X has the summed k before i here, the reverse of XacikYcbkj, and fX = 1
                        // means c comes first. The helper xt has neither convention, so X is
                        // indexed directly, while Y keeps its order and still goes through yt.
                        for (I a = 0; a < nv; ++a)
                          for (I b = 0; b < nv; ++b)
                            for (I i = 0; i < no; ++i)
                              for (I j = 0; j < no; ++j)
                                for (I c = 0; c < nv; ++c)
                                  for (I k = 0; k < no; ++k)
                                    (fC == 1 ? Z(a, b, i, j) : Z(b, a, i, j)) +=
                                        (fX == 1 ? X(c, a, k, i) : X(a, c, k, i)) * yt(Y, c, b, k, j, fY);
                      }});
  // open-shell rings with every code
  const int ni = n1, nj = n2, nk = n5, na = n3, nb = n4, nc = 2;
  // Eight code combinations for three kernels, 24 cases in all. A code of -1 changes the stored
  // shape of its array, because the two swapped ranges have different lengths here.
  for (int cX : {1, -1})
    for (int cY : {1, -1})
      for (int cZ : {1, -1}) {
        const std::string codes = std::to_string(cX) + std::to_string(cY) + std::to_string(cZ);
        // With na = 4 and nb = 5, Z is made as (4, 5, 2, 3) for cZ = 1 and as (5, 4, 2, 3) for cZ
        // = -1.
        const Op zo = cZ == 1 ? d4("Z", na, nb, ni, nj) : d4("Z", nb, na, ni, nj);
        // The view's extents have to follow the same choice as the shape above; otherwise the
        // reference would write its elements at other places than the kernel does.
        auto zref = [=](double* C) { return M4{C, cZ == 1 ? na : nb, cZ == 1 ? nb : na, ni}; };
        // The return type is written out because a lambda would otherwise return a plain double,
        // and the += in the loops could not reach the element of Z.
        auto zat = [=](M4& Z, I a, I b, I i, I j) -> double& { return cZ == 1 ? Z(a, b, i, j) : Z(b, a, i, j); };
        // X_acik with X (na,nc,ni,nk) or (nc,na,ni,nk)
        auto xa = [=](const V4& X, I a, I c, I i, I k) { return cX == 1 ? X(a, c, i, k) : X(c, a, i, k); };
        // The last two arguments are passed through in the order given, so XacikYbcjk can use this
        // helper too by handing it (j, k) instead of (k, j). Only the first two depend on cY.
        auto yc = [=](const V4& Y, I c, I b, I k, I j) { return cY == 1 ? Y(c, b, k, j) : Y(b, c, k, j); };
        cs.push_back({"XacikYcbkj_os " + codes, Form::scaled, zo,
                      {cX == 1 ? d4("X", na, nc, ni, nk) : d4("X", nc, na, ni, nk),
                       cY == 1 ? d4("Y", nc, nb, nk, nj) : d4("Y", nb, nc, nk, nj)},
                      [=](double a, double b) { XacikYcbkj_os("Z", "X", "Y", ni, nj, nk, na, nb, nc, cX, cY, cZ, a, b); },
                      [=](auto& in, double* C) {
                        // The third extents are ni for X and nk for Y, since X is stored with i
                        // before k and Y with k before j.
                        V4 X{in[0], cX == 1 ? na : nc, cX == 1 ? nc : na, ni}, Y{in[1], cY == 1 ? nc : nb, cY == 1 ? nb : nc, nk};
                        M4 Z = zref(C);
                        for (I a = 0; a < na; ++a)
                          for (I b = 0; b < nb; ++b)
                            for (I i = 0; i < ni; ++i)
                              for (I j = 0; j < nj; ++j)
                                for (I c = 0; c < nc; ++c)
                                  for (I k = 0; k < nk; ++k) zat(Z, a, b, i, j) += xa(X, a, c, i, k) * yc(Y, c, b, k, j);
                      }});
        // The summed k is the last index of both operands here, so Y has the shape (.., .., nj,
        // nk), where XacikYcbkj_os has (.., .., nk, nj).
        cs.push_back({"XacikYbcjk " + codes, Form::scaled, zo,
                      {cX == 1 ? d4("X", na, nc, ni, nk) : d4("X", nc, na, ni, nk),
                       cY == 1 ? d4("Y", nc, nb, nj, nk) : d4("Y", nb, nc, nj, nk)},
                      [=](double a, double b) { XacikYbcjk("Z", "X", "Y", ni, nj, nk, na, nb, nc, cX, cY, cZ, a, b); },
                      [=](auto& in, double* C) {
                        // Y's third extent is nj, not nk, in step with its changed index order.
                        V4 X{in[0], cX == 1 ? na : nc, cX == 1 ? nc : na, ni}, Y{in[1], cY == 1 ? nc : nb, cY == 1 ? nb : nc, nj};
                        M4 Z = zref(C);
                        for (I a = 0; a < na; ++a)
                          for (I b = 0; b < nb; ++b)
                            for (I i = 0; i < ni; ++i)
                              for (I j = 0; j < nj; ++j)
                                for (I c = 0; c < nc; ++c)
                                  for (I k = 0; k < nk; ++k) zat(Z, a, b, i, j) += xa(X, a, c, i, k) * yc(Y, c, b, j, k);
                      }});
        // The code for X reads the other way round than in the two kernels above: cX = 1 means c
        // first, shape (nc, na, nk, ni), and -1 means a first.
        cs.push_back({"XacikYcbkj_os_b " + codes, Form::scaled, zo,
                      {cX == 1 ? d4("X", nc, na, nk, ni) : d4("X", na, nc, nk, ni),
                       cY == 1 ? d4("Y", nc, nb, nk, nj) : d4("Y", nb, nc, nk, nj)},
                      [=](double a, double b) { XacikYcbkj_os_b("Z", "X", "Y", ni, nj, nk, na, nb, nc, cX, cY, cZ, a, b); },
                      [=](auto& in, double* C) {
                        V4 X{in[0], cX == 1 ? nc : na, cX == 1 ? na : nc, nk}, Y{in[1], cY == 1 ? nc : nb, cY == 1 ? nb : nc, nk};
                        M4 Z = zref(C);
                        // The helper xa puts a first for cX = 1 and cannot be used here, so X is
                        // indexed in the loop itself, with k ahead of i.
                        for (I a = 0; a < na; ++a)
                          for (I b = 0; b < nb; ++b)
                            for (I i = 0; i < ni; ++i)
                              for (I j = 0; j < nj; ++j)
                                for (I c = 0; c < nc; ++c)
                                  for (I k = 0; k < nk; ++k)
                                    zat(Z, a, b, i, j) += (cX == 1 ? X(c, a, k, i) : X(a, c, k, i)) * yc(Y, c, b, k, j);
                      }});
      }
  return cs;
}

// The three update forms differ in what the call takes: scaled kernels get both a and b,
// accumulating ones only a, and overwriting ones neither, so those lambdas ignore the arguments
// they have no use for.
std::vector<Case> pair_cases() {
  std::vector<Case> cs;
  cs.push_back({"XklijYabkl", Form::accumulate, d4("Z", nv, nv, no, no), {d4("X", no, no, no, no), d4("Y", nv, nv, no, no)},
                [](double a, double) { XklijYabkl("Z", "X", "Y", no, nv, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], no, no, no}, Y{in[1], nv, nv, no};
                  M4 Z{C, nv, nv, no};
                  // X is indexed with the summed pair first, (k, l, i, j), and Y with it last. X
                  // has four equal extents, so only the values can reveal an exchanged pair.
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I k = 0; k < no; ++k)
                            for (I l = 0; l < no; ++l) Z(a, b, i, j) += X(k, l, i, j) * Y(a, b, k, l);
                }});
  // With four different ranges, X is (2, 3, 2, 3) and Y and Z are (4, 5, 2, 3); k shares the range
  // of i, and l that of j.
  cs.push_back({"XklijYabkl_os", Form::accumulate, d4("Z", n3, n4, n1, n2), {d4("X", n1, n2, n1, n2), d4("Y", n3, n4, n1, n2)},
                [](double a, double) { XklijYabkl_os("Z", "X", "Y", n1, n2, n3, n4, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], n1, n2, n1}, Y{in[1], n3, n4, n1};
                  M4 Z{C, n3, n4, n1};
                  for (I a = 0; a < n3; ++a)
                    for (I b = 0; b < n4; ++b)
                      for (I i = 0; i < n1; ++i)
                        for (I j = 0; j < n2; ++j)
                          for (I k = 0; k < n1; ++k)
                            for (I l = 0; l < n2; ++l) Z(a, b, i, j) += X(k, l, i, j) * Y(a, b, k, l);
                }});
  for (int mode : {1, -2})
    cs.push_back({"XabklYabij " + std::to_string(mode), Form::scaled, d4("Z", no, no, no, no),
                  {d4("X", nv, nv, no, no), d4("Y", nv, nv, no, no)},
                  [=](double a, double b) { XabklYabij("Z", "X", "Y", no, nv, mode, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, no}, Y{in[1], nv, nv, no};
                    M4 Z{C, no, no, no};
                    // Mode -2 combines Y with its swapped slices as 2Y(a, b) - Y(b, a), while X
                    // stays as stored. With Y(a, b) = 5 and Y(b, a) = 3 the factor of X is 7,
                    // against 5 in mode 1.
                    for (I k = 0; k < no; ++k)
                      for (I l = 0; l < no; ++l)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I a = 0; a < nv; ++a)
                              for (I b = 0; b < nv; ++b)
                                Z(k, l, i, j) += X(a, b, k, l) * (mode == -2 ? 2 * Y(a, b, i, j) - Y(b, a, i, j) : Y(a, b, i, j));
                  }});
  cs.push_back({"XabklYabij_os", Form::scaled, d4("Z", n1, n2, n1, n2), {d4("X", n3, n4, n1, n2), d4("Y", n3, n4, n1, n2)},
                [](double a, double b) { XabklYabij_os("Z", "X", "Y", n1, n2, n3, n4, a, b); },
                [](auto& in, double* C) {
                  V4 X{in[0], n3, n4, n1}, Y{in[1], n3, n4, n1};
                  M4 Z{C, n1, n2, n1};
                  // The pair summed is (a, b) here, so the result carries only the pairs (k, l)
                  // from X and (i, j) from Y. Exchanging X and Y would transpose the result.
                  for (I k = 0; k < n1; ++k)
                    for (I l = 0; l < n2; ++l)
                      for (I i = 0; i < n1; ++i)
                        for (I j = 0; j < n2; ++j)
                          for (I a = 0; a < n3; ++a)
                            for (I b = 0; b < n4; ++b) Z(k, l, i, j) += X(a, b, k, l) * Y(a, b, i, j);
                }});
  cs.push_back({"XbiklYbajl", Form::overwrite, d4("Z", nv, no, no, no), {d4("X", nv, no, no, no), d4("Y", nv, nv, no, no)},
                [](double, double) { XbiklYbajl("Z", "X", "Y", no, nv); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, no, no}, Y{in[1], nv, nv, no};
                  M4 Z{C, nv, no, no};
                  // The second product is the first with i and j exchanged and Y's first two
                  // indices swapped. Both parts belong to the one call, which takes no factor.
                  for (I a = 0; a < nv; ++a)
                    for (I k = 0; k < no; ++k)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I b = 0; b < nv; ++b)
                            for (I l = 0; l < no; ++l) Z(a, k, i, j) += X(b, i, k, l) * Y(b, a, j, l) + X(b, j, k, l) * Y(a, b, i, l);
                },
                false});
  cs.push_back({"XbjklYabil", Form::overwrite, d4("Z", nv, no, no, no), {d4("X", nv, no, no, no), d4("Y", nv, nv, no, no)},
                [](double, double) { XbjklYabil("Z", "X", "Y", no, nv); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, no, no}, Y{in[1], nv, nv, no};
                  M4 Z{C, nv, no, no};
                  // The minus sign is part of the kernel's own definition: the call has no factor
                  // through which it could be passed, so the reference subtracts.
                  for (I a = 0; a < nv; ++a)
                    for (I k = 0; k < no; ++k)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I b = 0; b < nv; ++b)
                            for (I l = 0; l < no; ++l) Z(a, k, i, j) -= X(b, j, l, k) * (2 * Y(a, b, i, l) - Y(b, a, i, l));
                },
                false});
  {
    // These ranges are local to the three kernels below, which take five extents: ni = 2, nk = 3,
    // nl = 2, na = 4 and nb = 5.
    const int ni = n1, nk = n2, nl = 2, na = n3, nb = n4;
    cs.push_back({"XbilkYbalj", Form::scaled, d4("Z", na, nk, ni, nk), {d4("X", nb, ni, nl, nk), d4("Y", nb, na, nl, nk)},
                  [=](double a, double b) { XbilkYbalj("Z", "X", "Y", ni, nk, nl, na, nb, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nb, ni, nl}, Y{in[1], nb, na, nl};
                    M4 Z{C, na, nk, ni};
                    // The index j runs over nk, not over a range of its own: Z is made as (na, nk,
                    // ni, nk), so its second and fourth extents agree.
                    for (I a = 0; a < na; ++a)
                      for (I k = 0; k < nk; ++k)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < nk; ++j)
                            for (I b = 0; b < nb; ++b)
                              for (I l = 0; l < nl; ++l) Z(a, k, i, j) += X(b, i, l, k) * Y(b, a, l, j);
                  }});
    // Compared with XbilkYbalj, X has l last instead of third, and Y has a before b. The result
    // and the summed indices are the same.
    cs.push_back({"XbilkYbalj_b", Form::scaled, d4("Z", na, nk, ni, nk), {d4("X", nb, ni, nk, nl), d4("Y", na, nb, nl, nk)},
                  [=](double a, double b) { XbilkYbalj_b("Z", "X", "Y", ni, nk, nl, na, nb, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nb, ni, nk}, Y{in[1], na, nb, nl};
                    M4 Z{C, na, nk, ni};
                    for (I a = 0; a < na; ++a)
                      for (I k = 0; k < nk; ++k)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < nk; ++j)
                            for (I b = 0; b < nb; ++b)
                              for (I l = 0; l < nl; ++l) Z(a, k, i, j) += X(b, i, k, l) * Y(a, b, l, j);
                  }});
    cs.push_back({"XbjlkYabil", Form::scaled, d4("Z", na, nk, ni, nk), {d4("X", nb, nk, nl, nk), d4("Y", na, nb, ni, nl)},
                  [=](double a, double b) { XbjlkYabil("Z", "X", "Y", ni, nk, nl, na, nb, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nb, nk, nl}, Y{in[1], na, nb, ni};
                    M4 Z{C, na, nk, ni};
                    // Here j comes from X and i from Y, the other way round than in the two
                    // kernels before, so X has the shape (nb, nk, nl, nk) and Y the shape (na, nb,
                    // ni, nl).
                    for (I a = 0; a < na; ++a)
                      for (I k = 0; k < nk; ++k)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < nk; ++j)
                            for (I b = 0; b < nb; ++b)
                              for (I l = 0; l < nl; ++l) Z(a, k, i, j) += X(b, j, l, k) * Y(a, b, i, l);
                  }});
  }
  cs.push_back({"XabjkYcijk", Form::accumulate, d4("Z", nv, nv, nv, no), {d4("X", nv, nv, no, no), d4("Y", nv, no, no, no)},
                [](double a, double) { XabjkYcijk("Z", "X", "Y", no, nv, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, no}, Y{in[1], nv, no, no};
                  M4 Z{C, nv, nv, nv};
                  // Two occupied indices are summed and three virtual ones remain, so Z is (nv,
                  // nv, nv, no). X enters as twice the stored slice less its transpose.
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I c = 0; c < nv; ++c)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I k = 0; k < no; ++k) Z(a, b, c, i) += (2 * X(a, b, j, k) - X(b, a, j, k)) * Y(c, i, j, k);
                }});
  cs.push_back({"XabjkYcijk_os", Form::accumulate, d4("Z", n3, n4, n3, n2), {d4("X", n3, n4, n1, n2), d4("Y", n3, n2, n1, n2)},
                [](double a, double) { XabjkYcijk_os("Z", "X", "Y", n1, n2, n3, n4, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], n3, n4, n1}, Y{in[1], n3, n2, n1};
                  M4 Z{C, n3, n4, n3};
                  // The free c shares the range n3 with a, and the free i shares n2 with k, while
                  // j alone runs over n1. Nothing is swapped or subtracted, unlike the
                  // closed-shell form above.
                  for (I a = 0; a < n3; ++a)
                    for (I b = 0; b < n4; ++b)
                      for (I c = 0; c < n3; ++c)
                        for (I i = 0; i < n2; ++i)
                          for (I j = 0; j < n1; ++j)
                            for (I k = 0; k < n2; ++k) Z(a, b, c, i) += X(a, b, j, k) * Y(c, i, j, k);
                }});
  // The kernels with a matrix as result take their names in the order X, Y, Z, with the result
  // last; the others in these tables take Z first.
  cs.push_back({"XabikYabjk", Form::scaled, d2("Z", no, no), {d4("X", nv, nv, no, no), d4("Y", nv, nv, no, no)},
                [](double a, double b) { XabikYabjk("X", "Y", "Z", no, nv, a, b); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, no}, Y{in[1], nv, nv, no};
                  M2 Z{C, no};
                  // Only Y is combined with its transpose. X supplies the row i and Y the column
                  // j.
                  for (I i = 0; i < no; ++i)
                    for (I j = 0; j < no; ++j)
                      for (I a = 0; a < nv; ++a)
                        for (I b = 0; b < nv; ++b)
                          for (I k = 0; k < no; ++k) Z(i, j) += X(a, b, i, k) * (2 * Y(a, b, j, k) - Y(b, a, j, k));
                }});
  cs.push_back({"XabikYabjk_os", Form::scaled, d2("Z", n1, n1), {d4("X", n3, n4, n1, n2), d4("Y", n3, n4, n1, n2)},
                [](double a, double b) { XabikYabjk_os("X", "Y", "Z", n1, n2, n3, n4, a, b); },
                [](auto& in, double* C) {
                  V4 X{in[0], n3, n4, n1}, Y{in[1], n3, n4, n1};
                  M2 Z{C, n1};
                  for (I i = 0; i < n1; ++i)
                    for (I j = 0; j < n1; ++j)
                      for (I a = 0; a < n3; ++a)
                        for (I b = 0; b < n4; ++b)
                          for (I k = 0; k < n2; ++k) Z(i, j) += X(a, b, i, k) * Y(a, b, j, k);
                }});
  // The pair of XabikYabjk_os with the roles of the last two indices exchanged: the n1 index is
  // summed and the n2 index is free, so Z is n2 by n2 instead of n1 by n1.
  cs.push_back({"XabkiYabkj", Form::scaled, d2("Z", n2, n2), {d4("X", n3, n4, n1, n2), d4("Y", n3, n4, n1, n2)},
                [](double a, double b) { XabkiYabkj("X", "Y", "Z", n1, n2, n3, n4, a, b); },
                [](auto& in, double* C) {
                  V4 X{in[0], n3, n4, n1}, Y{in[1], n3, n4, n1};
                  M2 Z{C, n2};
                  for (I i = 0; i < n2; ++i)
                    for (I j = 0; j < n2; ++j)
                      for (I a = 0; a < n3; ++a)
                        for (I b = 0; b < n4; ++b)
                          for (I k = 0; k < n1; ++k) Z(i, j) += X(a, b, k, i) * Y(a, b, k, j);
                }});
  cs.push_back({"XacijYbcij", Form::scaled, d2("Z", nv, nv), {d4("X", nv, nv, no, no), d4("Y", nv, nv, no, no)},
                [](double a, double b) { XacijYbcij("X", "Y", "Z", no, nv, a, b); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, no}, Y{in[1], nv, nv, no};
                  M2 Z{C, nv};
                  // The free indices are virtual here. The row a comes from X and the column b
                  // from Y, and the combination with the transpose falls on Y, where b is first in
                  // the leading term.
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I c = 0; c < nv; ++c)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j) Z(a, b) += X(a, c, i, j) * (2 * Y(b, c, i, j) - Y(c, b, i, j));
                }});
  // The code says where the free n3 index is stored in both operands: first for 1, second for -1.
  // Z stays n3 by n3 either way.
  for (int code : {1, -1})
    cs.push_back({"XacijYbcij_os " + std::to_string(code), Form::scaled, d2("Z", n3, n3),
                  {code == 1 ? d4("X", n3, n4, n1, n2) : d4("X", n4, n3, n1, n2),
                   code == 1 ? d4("Y", n3, n4, n1, n2) : d4("Y", n4, n3, n1, n2)},
                  [=](double a, double b) { XacijYbcij_os("X", "Y", "Z", n1, n2, n3, n4, code, a, b); },
                  [=](auto& in, double* C) {
                    // For code -1 the views are (5, 4, ..) instead of (4, 5, ..), matching the
                    // swapped shapes given to the case.
                    V4 X{in[0], code == 1 ? n3 : n4, code == 1 ? n4 : n3, n1}, Y{in[1], code == 1 ? n3 : n4, code == 1 ? n4 : n3, n1};
                    M2 Z{C, n3};
                    for (I a = 0; a < n3; ++a)
                      for (I b = 0; b < n3; ++b)
                        for (I c = 0; c < n4; ++c)
                          for (I i = 0; i < n1; ++i)
                            for (I j = 0; j < n2; ++j)
                              Z(a, b) += code == 1 ? X(a, c, i, j) * Y(b, c, i, j) : X(c, a, i, j) * Y(c, b, i, j);
                  }});
  return cs;
}

TEST_F(Ring, RingKernelsMatchPlainLoops) {
  for (const Case& c : ring_cases()) check(c);
}

TEST_F(Ring, PairKernelsMatchPlainLoops) {
  for (const Case& c : pair_cases()) check(c);
}


// Arrays X, Y and Z of the shapes (fixed values), call() on them first with
// the arena's peak far above its use, then with left = 0, step, .. max_left
// doubles free below the peak: Z the same bits every time.
void expect_same_bits_whatever_the_room(const TcShape& xs, const TcShape& ys, const TcShape& zs,
                                        const std::function<void()>& call, int64_t max_left, int64_t step,
                                        const std::string& what) {
  // The braces widen the first factor to 64 bits, so the whole product is formed in that width.
  const auto size = [](const TcShape& s) { return int64_t{s.rows} * s.cols * s.slices * s.nblocks; };
  tc_create_array("X", xs.rows, xs.cols, xs.slices, xs.nblocks, 1);
  tc_create_array("Y", ys.rows, ys.cols, ys.slices, ys.nblocks, 1);
  tc_create_array("Z", zs.rows, zs.cols, zs.slices, zs.nblocks, 1);
  ta::put("X", xs, 0, ta::values(5, size(xs)));
  ta::put("Y", ys, 0, ta::values(6, size(ys)));
  // These starting values are kept because the calls scale and update Z in place; each run has to
  // begin from the same Z, or it would build on the result of the run before.
  const std::vector<double> z0 = ta::values(7, size(zs));
  const auto run = [&] {
    ta::put("Z", zs, 0, z0);
    call();
    return ta::get("Z", zs, 0);
  };
  // Taking half of the free room and giving it back at once raises the peak but not the use, so
  // the first run finds far more room below the peak than the later ones.
  mem_free(mem_alloc(mem_left() / 2));
  const std::vector<double> plenty = run();
  for (int64_t left = 0; left <= max_left; left += step) {
    // Capacity less what is left is the use. With a peak of 8000 bytes, a use of 1000 and left =
    // 20, the filler takes 8000 - 1000 - 160 = 6840 bytes, which leaves about 160 bytes, or 20
    // doubles, below the peak. The peak is read on each pass because a run may itself have raised
    // it.
    const int64_t room = mem_peak() - (mem_capacity() - mem_left()) - 8 * left;
    // The wanted size is negative when fewer than left doubles lie below the peak already; the
    // filler is then of zero size, and the free below still has its partner.
    void* filler = mem_alloc(room > 0 ? room : 0);
    const std::vector<double> got = run();
    mem_free(filler);
    // The vectors are compared exactly, with no tolerance, so even another order of summation that
    // rounds differently fails.
    EXPECT_EQ(got, plenty) << what << " with " << left << " doubles below the peak on " << msg_nproc << " processes";
  }
  // The arrays are given back so that the next call within the same test can make X, Y and Z with
  // other shapes.
  tc_free_array("Z");
  tc_free_array("Y");
  tc_free_array("X");
}

// The open-shell rings size their batches of result blocks and chunks of
// inner blocks from the arena's room below its peak: with every room from
// none (one block and one inner block at a time) to plenty (one product for
// all), on every process count, the results are the same bits.
TEST_F(Ring, OpenShellRingsSameBitsWhateverTheRoom) {
  const int ni = 3, nj = 5, nk = 4, na = 3, nb = 4, nc = 2;
  for (bool by_i : {false, true})
    for (int cX : {1, -1})
      for (int cY : {1, -1})
        for (int cZ : {1, -1}) {
          // The shapes follow each kernel's own reading of cX: XacikYcbkj_os_b wants k before i
          // and c first for 1, XacikYcbkj_os wants i before k and a first for 1.
          const TcShape xs = by_i ? (cX == 1 ? TcShape{nc, na, nk, ni, 1} : TcShape{na, nc, nk, ni, 1})
                                  : (cX == 1 ? TcShape{na, nc, ni, nk, 1} : TcShape{nc, na, ni, nk, 1});
          const TcShape ys = cY == 1 ? TcShape{nc, nb, nk, nj, 1} : TcShape{nb, nc, nk, nj, 1};
          const TcShape zs = cZ == 1 ? TcShape{na, nb, ni, nj, 1} : TcShape{nb, na, ni, nj, 1};
          // The factor 0.5 on the old Z is neither 0 nor 1, so a batch that scaled its blocks
          // twice or not at all would change the result.
          const auto call = [=] {
            if (by_i)
              XacikYcbkj_os_b("Z", "X", "Y", ni, nj, nk, na, nb, nc, cX, cY, cZ, -0.7, 0.5);
            else
              XacikYcbkj_os("Z", "X", "Y", ni, nj, nk, na, nb, nc, cX, cY, cZ, -0.7, 0.5);
          };
          const std::string codes = std::to_string(cX) + std::to_string(cY) + std::to_string(cZ);
          // X, Y and Z hold 72, 160 and 180 doubles, 412 together, so a sweep up to 1200 passes
          // well beyond their size. Steps of 20 give 61 rooms besides the first, plentiful run.
          expect_same_bits_whatever_the_room(xs, ys, zs, call, 1200, 20,
                                             (by_i ? "XacikYcbkj_os_b " : "XacikYcbkj_os ") + codes);
        }
}

// XabklYabij holds the own blocks of X below the arena's peak when they fit
// there and then takes one product per block j; with or without the room,
// on every process count, the results are the same bits.
TEST_F(Ring, PairProductSameBitsWhateverTheRoom) {
  const int o1 = 3, o2 = 5, v1 = 4, v2 = 3;
  // Mode 0 is only this test's mark for the open-shell kernel and is not passed on; 1 and -2 are
  // modes of XabklYabij.
  for (int mode : {0, 1, -2}) {
    // Mode 0 gives n1 = 3 and w1 = 4 beside o2 = 5 and v2 = 3, all rectangular. The other modes
    // give n1 = 5 and w1 = 3, equal to o2 and v2, as XabklYabij takes just one extent of each
    // kind. This n1 hides the constant of the same name above.
    const int n1 = mode == 0 ? o1 : o2, w1 = mode == 0 ? v1 : v2;  // closed shell: square
    const TcShape zs{n1, o2, n1, o2, 1}, xs{w1, v2, n1, o2, 1};
    const auto call = [=] {
      if (mode == 0)
        XabklYabij_os("Z", "X", "Y", n1, o2, w1, v2, -0.7, 0.5);
      else
        XabklYabij("Z", "X", "Y", n1, w1, mode, -0.7, 0.5);
    };
    // A largest room of 0 leaves two runs to compare, one with plenty and one with nothing below
    // the peak. The step must still be positive for the loop to end. X and Y have the same shape,
    // so xs is given twice.
    expect_same_bits_whatever_the_room(xs, xs, zs, call, 0, 1, "XabklYabij mode " + std::to_string(mode));
  }
}

}  // namespace
