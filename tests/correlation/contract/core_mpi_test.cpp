// The labelled contraction kernels on 1 to 4 processes: every kernel with
// random operands in its declared shapes (odd sizes, unequal occupied and
// virtual counts, unequal spin counts) against its formula written as plain
// loops, in every update form (NaN-filled result where it must not be read,
// beta 0.5 and 1 for scaled results).
#include <gtest/gtest.h>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace tkt;

// SetUp leaves array creation to check, which makes, fills and frees the operands of one case at a
// time.
class Contract : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// The closed-shell sizes differ so that an exchanged occupied and virtual dimension moves elements
// to other positions instead of giving the same result by chance.
constexpr int no = 3, nv = 4;
// open-shell ranges, all different
constexpr int n1 = 2, n2 = 3, n3 = 4, n4 = 5, n5 = 3;

// Cases whose result Z(a,i) is a master-only matrix, as d2 sets nblocks to 0, while the operands
// are spread over the processes by their last index. The kernels therefore have to bring partial
// sums together. Lambdas that use local sizes or flags capture them by value, because the cases
// outlive this function's variables.
std::vector<Case> two_index_cases() {
  std::vector<Case> cs;
  // The only case in this list without a scale factor: the call drops both arguments, and the
  // final false makes check expect a factor of 1. The formula combines Y with its exchanged
  // partner as 2 Y(b,c,i,j) - Y(c,b,i,j).
  cs.push_back({"XbcajYbcij", Form::accumulate, d2("Z", nv, no), {d4("X", nv, nv, nv, no), d4("Y", nv, nv, no, no)},
                [](double, double) { XbcajYbcij("X", "Y", "Z", no, nv); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, nv}, Y{in[1], nv, nv, no};
                  M2 Z{C, nv};
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I b = 0; b < nv; ++b)
                        for (I c = 0; c < nv; ++c)
                          for (I j = 0; j < no; ++j) Z(a, i) += X(b, c, a, j) * (2 * Y(b, c, i, j) - Y(c, b, i, j));
                },
                false});
  {  // ni, nj, nab, nc
    // The sizes are 2, 3, 4 and 5. The indices a and b share the range nab because X carries both
    // of them, at its third and first position.
    const int ni = n1, nj = n2, nab = n3, nc = n4;
    // With separate spins there is no exchange term, so the plain product is summed. The scaled
    // form runs three times, with beta 0 on a NaN-filled Z and then with 0.5 and 1.
    cs.push_back({"XbcajYbcij_os", Form::scaled, d2("Z", nab, ni),
                  {d4("X", nab, nc, nab, nj), d4("Y", nab, nc, ni, nj)},
                  [=](double a, double b) { XbcajYbcij_os("X", "Y", "Z", ni, nj, nab, nc, a, b); },
                  [=](auto& in, double* C) {
                    // The first three sizes fix every position: X(1,2,0,1) lies at 1 + 4 (2 + 5 (0
                    // + 4)) = 89.
                    V4 X{in[0], nab, nc, nab}, Y{in[1], nab, nc, ni};
                    M2 Z{C, nab};
                    for (I a = 0; a < nab; ++a)
                      for (I i = 0; i < ni; ++i)
                        for (I b = 0; b < nab; ++b)
                          for (I c = 0; c < nc; ++c)
                            for (I j = 0; j < nj; ++j) Z(a, i) += X(b, c, a, j) * Y(b, c, i, j);
                  }});
  }
  // The free occupied index i sits second in X and the free virtual index a second in Y. Both j
  // and k are summed, and k is the block index of both operands, so matching blocks have the same
  // number.
  cs.push_back({"XbijkYbajk", Form::scaled, d2("Z", nv, no), {d4("X", nv, no, no, no), d4("Y", nv, nv, no, no)},
                [](double a, double b) { XbijkYbajk("X", "Y", "Z", no, nv, a, b); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, no, no}, Y{in[1], nv, nv, no};
                  M2 Z{C, nv};
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I b = 0; b < nv; ++b)
                        for (I j = 0; j < no; ++j)
                          for (I k = 0; k < no; ++k) Z(a, i) += X(b, i, j, k) * (2 * Y(b, a, j, k) - Y(a, b, j, k));
                }});
  {  // nj, nik, nb, na
    // Here i and k share the range nik = 3, while j has its own range of 2. A kernel that mixes up
    // j and k would use a wrong slice or block count.
    const int nj = n1, nik = n2, nb = n3, na = n4;
    // Z is na by nik, 5 by 3: its rows come from the second index of Y and its columns from the
    // second index of X.
    cs.push_back({"XbijkYbajk_os", Form::scaled, d2("Z", na, nik),
                  {d4("X", nb, nik, nj, nik), d4("Y", nb, na, nj, nik)},
                  [=](double a, double b) { XbijkYbajk_os("X", "Y", "Z", nj, nik, nb, na, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nb, nik, nj}, Y{in[1], nb, na, nj};
                    M2 Z{C, na};
                    for (I a = 0; a < na; ++a)
                      for (I i = 0; i < nik; ++i)
                        for (I b = 0; b < nb; ++b)
                          for (I j = 0; j < nj; ++j)
                            for (I k = 0; k < nik; ++k) Z(a, i) += X(b, i, j, k) * Y(b, a, j, k);
                  }});
  }
  // The values 1 and -3 show that the sign of the flag decides, not the particular number. The
  // open-shell variant below is run with 1 and -1 instead.
  for (int flag : {1, -3}) {
    cs.push_back({"XabcjYcbij flag " + std::to_string(flag), Form::accumulate, d2("Z", nv, no),
                  {d4("X", nv, nv, nv, no), d4("Y", nv, nv, no, no)},
                  [=](double a, double) { XabcjYcbij("X", "Y", "Z", no, nv, flag, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, nv, nv}, Y{in[1], nv, nv, no};
                    M2 Z{C, nv};
                    for (I a = 0; a < nv; ++a)
                      for (I i = 0; i < no; ++i)
                        for (I b = 0; b < nv; ++b)
                          for (I c = 0; c < nv; ++c)
                            for (I j = 0; j < no; ++j) {
                              // A negative flag exchanges the first two indices of X in the
                              // combination. With X(a,b,c,j) = 3 and X(b,a,c,j) = 1, flag 1 gives
                              // 5 and flag -3 gives -1.
                              const double x = flag >= 0 ? 2 * X(a, b, c, j) - X(b, a, c, j)
                                                         : 2 * X(b, a, c, j) - X(a, b, c, j);
                              // Y is read as (c,b,i,j), with the summed index c first. Its block
                              // index j matches that of X.
                              Z(a, i) += x * Y(c, b, i, j);
                            }
                  }});
  }
  // Both flags describe the same contraction with X stored in two orders, so this flag changes the
  // layout of an operand, unlike the closed-shell flag above, which changes the numbers being
  // summed.
  for (int flag : {1, -1}) {  // ni, nj, na, nb, nc
    const int ni = n1, nj = n2, na = n3, nb = n4, nc = n5;
    // True when X is stored with b before a. Its shape is then (5, 4, 3, 3) instead of (4, 5, 3,
    // 3).
    const bool tr = flag == -1;
    cs.push_back({"XabcjYcbij_os flag " + std::to_string(flag), Form::accumulate, d2("Z", na, ni),
                  {tr ? d4("X", nb, na, nc, nj) : d4("X", na, nb, nc, nj), d4("Y", nc, nb, ni, nj)},
                  [=](double a, double) { XabcjYcbij_os("X", "Y", "Z", ni, nj, na, nb, nc, flag, a); },
                  [=](auto& in, double* C) {
                    // The leading sizes have to follow the stored order. With na = 4 and nb = 5,
                    // using the untransposed sizes for the transposed X would address other
                    // elements.
                    V4 X{in[0], tr ? nb : na, tr ? na : nb, nc}, Y{in[1], nc, nb, ni};
                    M2 Z{C, na};
                    for (I a = 0; a < na; ++a)
                      for (I i = 0; i < ni; ++i)
                        for (I b = 0; b < nb; ++b)
                          for (I c = 0; c < nc; ++c)
                            for (I j = 0; j < nj; ++j)
                              Z(a, i) += (tr ? X(b, a, c, j) : X(a, b, c, j)) * Y(c, b, i, j);
                  }});
  }
  // Plain product without an exchange combination. The free index i is the slice index of X, and
  // k, the block index of both operands, is summed.
  cs.push_back({"XbjikYabjk", Form::accumulate, d2("Z", nv, no), {d4("X", nv, no, no, no), d4("Y", nv, nv, no, no)},
                [](double a, double) { XbjikYabjk("X", "Y", "Z", no, nv, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, no, no}, Y{in[1], nv, nv, no};
                  M2 Z{C, nv};
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I b = 0; b < nv; ++b)
                        for (I j = 0; j < no; ++j)
                          for (I k = 0; k < no; ++k) Z(a, i) += X(b, j, i, k) * Y(a, b, j, k);
                }});
  {  // ni, njk, nab
    // The sizes are 2, 3 and 5. One range serves j and k and another serves a and b, so Y is
    // square in both of its pairs.
    const int ni = n1, njk = n2, nab = n4;
    cs.push_back({"XbjikYabjk_os", Form::accumulate, d2("Z", nab, ni),
                  {d4("X", nab, njk, ni, njk), d4("Y", nab, nab, njk, njk)},
                  [=](double a, double) { XbjikYabjk_os("X", "Y", "Z", ni, njk, nab, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nab, njk, ni}, Y{in[1], nab, nab, njk};
                    M2 Z{C, nab};
                    for (I a = 0; a < nab; ++a)
                      for (I i = 0; i < ni; ++i)
                        for (I b = 0; b < nab; ++b)
                          for (I j = 0; j < njk; ++j)
                            for (I k = 0; k < njk; ++k) Z(a, i) += X(b, j, i, k) * Y(a, b, j, k);
                  }});
  }
  // This differs from the previous pair in the place of i: it is now the block index of X, while Y
  // has the summed k there. On several processes the blocks that meet in one product can belong to
  // different owners.
  cs.push_back({"XbjkiYabjk", Form::accumulate, d2("Z", nv, no), {d4("X", nv, no, no, no), d4("Y", nv, nv, no, no)},
                [](double a, double) { XbjkiYabjk("X", "Y", "Z", no, nv, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, no, no}, Y{in[1], nv, nv, no};
                  M2 Z{C, nv};
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I b = 0; b < nv; ++b)
                        for (I j = 0; j < no; ++j)
                          for (I k = 0; k < no; ++k) Z(a, i) += Y(a, b, j, k) * X(b, j, k, i);
                }});
  {  // nij, nk, na, nb
    // The summed k has the range nk = 2, while i and j share nij = 3. X therefore has three blocks
    // and Y two, which rules out pairing the operands block by block.
    const int nij = n2, nk = n1, na = n3, nb = n4;
    cs.push_back({"XbjkiYabjk_os", Form::accumulate, d2("Z", na, nij),
                  {d4("X", nb, nij, nk, nij), d4("Y", na, nb, nij, nk)},
                  [=](double a, double) { XbjkiYabjk_os("X", "Y", "Z", nij, nk, na, nb, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nb, nij, nk}, Y{in[1], na, nb, nij};
                    M2 Z{C, na};
                    for (I a = 0; a < na; ++a)
                      for (I i = 0; i < nij; ++i)
                        for (I b = 0; b < nb; ++b)
                          for (I j = 0; j < nij; ++j)
                            for (I k = 0; k < nk; ++k) Z(a, i) += Y(a, b, j, k) * X(b, j, k, i);
                  }});
  }
  // The exchange combination is formed on the first two indices of Y, which needs i and j to have
  // the same range. This holds here because all four indices of Y are occupied ones.
  cs.push_back({"XajklYijkl", Form::accumulate, d2("Z", nv, no), {d4("X", nv, no, no, no), d4("Y", no, no, no, no)},
                [](double a, double) { XajklYijkl("X", "Y", "Z", no, nv, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, no, no}, Y{in[1], no, no, no};
                  M2 Z{C, nv};
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I k = 0; k < no; ++k)
                          for (I l = 0; l < no; ++l) Z(a, i) += X(a, j, k, l) * (2 * Y(i, j, k, l) - Y(j, i, k, l));
                }});
  {  // nik, njl, na
    // These sizes serve the next four cases, which differ in where Y keeps the free index i and in
    // the order of its index pairs. X has the same shape in all four.
    const int nik = n1, njl = n2, na = n4;
    cs.push_back({"XajklYijkl_os", Form::accumulate, d2("Z", na, nik),
                  {d4("X", na, njl, nik, njl), d4("Y", nik, njl, nik, njl)},
                  [=](double a, double) { XajklYijkl_os("X", "Y", "Z", nik, njl, na, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], na, njl, nik}, Y{in[1], nik, njl, nik};
                    M2 Z{C, na};
                    for (I a = 0; a < na; ++a)
                      for (I i = 0; i < nik; ++i)
                        for (I j = 0; j < njl; ++j)
                          for (I k = 0; k < nik; ++k)
                            for (I l = 0; l < njl; ++l) Z(a, i) += X(a, j, k, l) * Y(i, j, k, l);
                  }});
    // The sum is the same as in the previous case, but Y is stored with both pairs exchanged, so
    // Y(i,j,k,l) becomes Y(j,i,l,k). Its block index is now k with 2 blocks, against l with 3
    // blocks in X.
    cs.push_back({"XajklYijkl_os_b", Form::accumulate, d2("Z", na, nik),
                  {d4("X", na, njl, nik, njl), d4("Y", njl, nik, njl, nik)},
                  [=](double a, double) { XajklYijkl_os_b("X", "Y", "Z", nik, njl, na, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], na, njl, nik}, Y{in[1], njl, nik, njl};
                    M2 Z{C, na};
                    for (I a = 0; a < na; ++a)
                      for (I i = 0; i < nik; ++i)
                        for (I j = 0; j < njl; ++j)
                          for (I k = 0; k < nik; ++k)
                            for (I l = 0; l < njl; ++l) Z(a, i) += X(a, j, k, l) * Y(j, i, l, k);
                  }});
    // The summed pair k, l now comes first in Y and the free i third. The block index of Y is j,
    // which X holds as its second index.
    cs.push_back({"XajklYklij_os", Form::scaled, d2("Z", na, nik),
                  {d4("X", na, njl, nik, njl), d4("Y", nik, njl, nik, njl)},
                  [=](double a, double b) { XajklYklij_os("X", "Y", "Z", nik, njl, na, a, b); },
                  [=](auto& in, double* C) {
                    // Y has the sizes (2, 3, 2, 3), so exchanging its first pair with its last
                    // keeps the shape; only the order of the indices tells this case from
                    // XajklYijkl_os.
                    V4 X{in[0], na, njl, nik}, Y{in[1], nik, njl, nik};
                    M2 Z{C, na};
                    for (I a = 0; a < na; ++a)
                      for (I i = 0; i < nik; ++i)
                        for (I j = 0; j < njl; ++j)
                          for (I k = 0; k < nik; ++k)
                            for (I l = 0; l < njl; ++l) Z(a, i) += X(a, j, k, l) * Y(k, l, i, j);
                  }});
    // Exchanged storage once more, read as Y(l,k,j,i). The free i is the block index of Y here, so
    // a block of Y contributes to a single column of Z.
    cs.push_back({"XajklYklij_os_b", Form::scaled, d2("Z", na, nik),
                  {d4("X", na, njl, nik, njl), d4("Y", njl, nik, njl, nik)},
                  [=](double a, double b) { XajklYklij_os_b("X", "Y", "Z", nik, njl, na, a, b); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], na, njl, nik}, Y{in[1], njl, nik, njl};
                    M2 Z{C, na};
                    for (I a = 0; a < na; ++a)
                      for (I i = 0; i < nik; ++i)
                        for (I j = 0; j < njl; ++j)
                          for (I k = 0; k < nik; ++k)
                            for (I l = 0; l < njl; ++l) Z(a, i) += X(a, j, k, l) * Y(l, k, j, i);
                  }});
  }
  // In contrast to XajklYijkl, this closed-shell kernel sums the plain product without the
  // exchange combination, and it adds to Z instead of taking a beta.
  cs.push_back({"XajklYklij", Form::accumulate, d2("Z", nv, no), {d4("X", nv, no, no, no), d4("Y", no, no, no, no)},
                [](double a, double) { XajklYklij("X", "Y", "Z", no, nv, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, no, no}, Y{in[1], no, no, no};
                  M2 Z{C, nv};
                  for (I a = 0; a < nv; ++a)
                    for (I i = 0; i < no; ++i)
                      for (I j = 0; j < no; ++j)
                        for (I k = 0; k < no; ++k)
                          for (I l = 0; l < no; ++l) Z(a, i) += X(a, j, k, l) * Y(k, l, i, j);
                }});
  return cs;
}

// Cases with a four-index result. Z is itself distributed by its last index, so the processes hold
// different parts of it and check compares the gathered array.
std::vector<Case> four_index_cases() {
  std::vector<Case> cs;
  // Overwriting still applies the factor: check expects -0.7 times the formula from a NaN-filled
  // Z. The reference pairs b with b and c with c, and the free k of X becomes the second index of
  // Z.
  cs.push_back({"XbcakYcbij", Form::overwrite, d4("Z", nv, no, no, no),
                {d4("X", nv, nv, nv, no), d4("Y", nv, nv, no, no)},
                [](double a, double) { XbcakYcbij("Z", "X", "Y", no, nv, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, nv}, Y{in[1], nv, nv, no};
                  M4 Z{C, nv, no, no};
                  for (I a = 0; a < nv; ++a)
                    for (I k = 0; k < no; ++k)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I b = 0; b < nv; ++b)
                            for (I c = 0; c < nv; ++c) Z(a, k, i, j) += X(b, c, a, k) * Y(b, c, i, j);
                }});
  {  // ni, njk, nab, nc
    // The sizes 2, 3, 4 and 5 give Z the shape (4, 3, 2, 3). The indices k and j share njk, being
    // the block indices of X and Y.
    const int ni = n1, njk = n2, nab = n3, nc = n4;
    cs.push_back({"XbcakYbcij", Form::overwrite, d4("Z", nab, njk, ni, njk),
                  {d4("X", nab, nc, nab, njk), d4("Y", nab, nc, ni, njk)},
                  [=](double a, double) { XbcakYbcij("Z", "X", "Y", ni, njk, nab, nc, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nab, nc, nab}, Y{in[1], nab, nc, ni};
                    M4 Z{C, nab, njk, ni};
                    for (I a = 0; a < nab; ++a)
                      for (I k = 0; k < njk; ++k)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < njk; ++j)
                            for (I b = 0; b < nab; ++b)
                              for (I c = 0; c < nc; ++c) Z(a, k, i, j) += X(b, c, a, k) * Y(b, c, i, j);
                  }});
  }
  // Each row holds fx, fy and cz. The first row is the base case, the next two flip one operand
  // flag each so that a failure points to it, and the last flips all three.
  const int flags[4][3] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {-1, -1, -1}};
  for (const auto& f : flags) {
    // Copies of the three values: the lambdas below capture these integers, not the reference f,
    // whose array is gone once the function returns.
    const int fx = f[0], fy = f[1], cz = f[2];
    cs.push_back({"XalikYbkjl " + std::to_string(fx) + " " + std::to_string(fy) + " " + std::to_string(cz),
                  Form::accumulate, d4("Z", nv, nv, no, no), {d4("X", nv, no, no, no), d4("Y", nv, no, no, no)},
                  [=](double a, double) { XalikYbkjl("Z", "X", "Y", no, nv, fx, fy, cz, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nv, no, no}, Y{in[1], nv, no, no};
                    M4 Z{C, nv, nv, no};
                    // Six nested loops over sizes 3 and 4 keep the reference cheap: 4 * 4 * 3^4 =
                    // 1296 products for each flag combination.
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I k = 0; k < no; ++k)
                              for (I l = 0; l < no; ++l) {
                                // With fx = -1 the last two indices of X trade places, making the
                                // free i the block index instead of the summed k.
                                const double x = fx == -1 ? X(a, l, k, i) : X(a, l, i, k);
                                // The same choice for Y, where j and l trade places. A cz of -1 in
                                // the next statement exchanges a and b in the target, which is
                                // possible without new sizes because both run over nv.
                                const double y = fy == -1 ? Y(b, k, l, j) : Y(b, k, j, l);
                                (cz == -1 ? Z(b, a, i, j) : Z(a, b, i, j)) += x * y;
                              }
                  }});
  }
  {  // ni, nj, nkl, na, nb
    // Both summed indices k and l share the range nkl = 3. The free indices have 2, 3, 4 and 5, so
    // Z is (4, 5, 2, 3).
    const int ni = n1, nj = n2, nkl = n5, na = n3, nb = n4;
    cs.push_back({"XalikYbkjl_os", Form::accumulate, d4("Z", na, nb, ni, nj),
                  {d4("X", na, nkl, ni, nkl), d4("Y", nb, nkl, nj, nkl)},
                  [=](double a, double) { XalikYbkjl_os("Z", "X", "Y", ni, nj, nkl, na, nb, a); },
                  [=](auto& in, double* C) {
                    // X supplies a and i, Y supplies b and j. The summed indices stand crosswise:
                    // l is second in X but last in Y, and k is last in X but second in Y.
                    V4 X{in[0], na, nkl, ni}, Y{in[1], nb, nkl, nj};
                    M4 Z{C, na, nb, ni};
                    for (I a = 0; a < na; ++a)
                      for (I b = 0; b < nb; ++b)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < nj; ++j)
                            for (I k = 0; k < nkl; ++k)
                              for (I l = 0; l < nkl; ++l) Z(a, b, i, j) += X(a, l, i, k) * Y(b, k, j, l);
                  }});
  }
  {  // nil, njk, na, nb
    // The summed indices share ranges with the free ones here: l with i (2) and k with j (3).
    const int nil = n1, njk = n2, na = n3, nb = n4;
    // X carries b and Y carries a, the reverse of the previous case. The free i and j are the
    // block indices of X and Y, so each product combines one block of X with one of Y.
    cs.push_back({"XalikYbkjl_os_b", Form::accumulate, d4("Z", na, nb, nil, njk),
                  {d4("X", nb, nil, njk, nil), d4("Y", na, njk, nil, njk)},
                  [=](double a, double) { XalikYbkjl_os_b("Z", "X", "Y", nil, njk, na, nb, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nb, nil, njk}, Y{in[1], na, njk, nil};
                    M4 Z{C, na, nb, nil};
                    for (I a = 0; a < na; ++a)
                      for (I b = 0; b < nb; ++b)
                        for (I i = 0; i < nil; ++i)
                          for (I j = 0; j < njk; ++j)
                            for (I k = 0; k < njk; ++k)
                              for (I l = 0; l < nil; ++l) Z(a, b, i, j) += X(b, l, k, i) * Y(a, k, l, j);
                  }});
  }
  // Each element of Z sums over c and k, 4 * 3 = 12 products. The pair is last in X and first in
  // Y, so the contraction is a matrix product once the pairs are read as single indices.
  cs.push_back({"XabckYckij", Form::accumulate, d4("Z", nv, nv, no, no),
                {d4("X", nv, nv, nv, no), d4("Y", nv, no, no, no)},
                [](double a, double) { XabckYckij("Z", "X", "Y", no, nv, a); },
                [](auto& in, double* C) {
                  V4 X{in[0], nv, nv, nv}, Y{in[1], nv, no, no};
                  M4 Z{C, nv, nv, no};
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I c = 0; c < nv; ++c)
                            for (I k = 0; k < no; ++k) Z(a, b, i, j) += X(a, b, c, k) * Y(c, k, i, j);
                }});
  {  // ni, njk, nac, nb
    // The summed c shares nac with a, and the summed k shares njk with j. The kernel needs no
    // separate sizes for them.
    const int ni = n1, njk = n2, nac = n3, nb = n4;
    cs.push_back({"XabckYckij_os", Form::accumulate, d4("Z", nac, nb, ni, njk),
                  {d4("X", nac, nb, nac, njk), d4("Y", nac, njk, ni, njk)},
                  [=](double a, double) { XabckYckij_os("Z", "X", "Y", ni, njk, nac, nb, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nac, nb, nac}, Y{in[1], nac, njk, ni};
                    M4 Z{C, nac, nb, ni};
                    for (I a = 0; a < nac; ++a)
                      for (I b = 0; b < nb; ++b)
                        for (I i = 0; i < ni; ++i)
                          for (I j = 0; j < njk; ++j)
                            for (I c = 0; c < nac; ++c)
                              for (I k = 0; k < njk; ++k) Z(a, b, i, j) += X(a, b, c, k) * Y(c, k, i, j);
                  }});
  }
  {  // nik, nj, na, nbc
    // The sizes are 3, 2, 4 and 5. Now the summed indices share ranges with b and i instead of a
    // and j.
    const int nik = n2, nj = n1, na = n3, nbc = n4;
    // X(b,a,c,k) times Y(c,k,j,i) yields the element with both pairs exchanged, so the kernel has
    // to store it at (a,b,i,j). The block index i of Y becomes the slice index of Z, while Z is
    // distributed by j.
    cs.push_back({"XabckYckij_os_b", Form::accumulate, d4("Z", na, nbc, nik, nj),
                  {d4("X", nbc, na, nbc, nik), d4("Y", nbc, nik, nj, nik)},
                  [=](double a, double) { XabckYckij_os_b("Z", "X", "Y", nik, nj, na, nbc, a); },
                  [=](auto& in, double* C) {
                    V4 X{in[0], nbc, na, nbc}, Y{in[1], nbc, nik, nj};
                    M4 Z{C, na, nbc, nik};
                    for (I a = 0; a < na; ++a)
                      for (I b = 0; b < nbc; ++b)
                        for (I i = 0; i < nik; ++i)
                          for (I j = 0; j < nj; ++j)
                            for (I c = 0; c < nbc; ++c)
                              for (I k = 0; k < nik; ++k) Z(a, b, i, j) += X(b, a, c, k) * Y(c, k, j, i);
                  }});
  }
  return cs;
}

// A mismatch is reported with EXPECT_LE in check, so the remaining kernels of the list still run
// and one test run shows every failing name.
TEST_F(Contract, TwoIndexResultsMatchPlainLoops) {
  for (const Case& c : two_index_cases()) check(c);
}

TEST_F(Contract, FourIndexResultsMatchPlainLoops) {
  for (const Case& c : four_index_cases()) check(c);
}

// Pair transposition Z(b,a,j,i) = zf Z + xf X(a,b,i,j), with d1 != d2 and
// d3 != d4: zf = 0 never reads Z (NaN start), zf = 1 adds.
TEST_F(Contract, PairTransposition) {
  // The last size is called d4n because a local d4 would hide the helper d4() used below. All four
  // sizes differ, so a transposition with a wrong leading dimension is caught.
  const int d1 = 3, d2 = 4, d3 = 2, d4n = 5;
  // The form has to follow zf: overwrite expects the old Z to be ignored and accumulate expects it
  // to be added. zf itself goes to the kernel, and the beta supplied by check is not used.
  for (double zf : {0.0, 1.0}) {
    Case c{"Xbaji_os zf " + std::to_string(zf), zf == 0.0 ? Form::overwrite : Form::accumulate,
           d4("Z", d2, d1, d4n, d3), {d4("X", d1, d2, d3, d4n)},
           [=](double a, double) { Xbaji_os("Z", "X", d3, d4n, d1, d2, zf, a); },
           [=](auto& in, double* C) {
             V4 X{in[0], d1, d2, d3};
             // The view has the exchanged sizes (4, 3, 5, 2). The element X(1,0,0,0) at position 1
             // thus belongs to Z(0,1,0,0) at position 4.
             M4 Z{C, d2, d1, d4n};
             // Plain assignment is enough here because every element of the result receives
             // exactly one element of X; nothing is summed.
             for (I a = 0; a < d1; ++a)
               for (I b = 0; b < d2; ++b)
                 for (I i = 0; i < d3; ++i)
                   for (I j = 0; j < d4n; ++j) Z(b, a, j, i) = X(a, b, i, j);
           }};
    check(c);
  }
}

}  // namespace
