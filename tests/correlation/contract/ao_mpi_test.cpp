// Doubles between virtual orbitals and basis functions on 1 to 4
// processes: every kernel against plain loops (only the virtual column
// range of C read, only that of W written), and the round trip through the
// basis-function representation with orthonormal virtual orbitals.
#include <gtest/gtest.h>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace tkt;

// The tests free the arrays they create: there is no TearDown, and SetUp only initialises the
// runtime and reopens the store.
class Ao : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// The virtual columns are 3 to 5, counted from 0. Columns 0 to 2 and column 6 lie outside every
// formula below, so a kernel that takes its columns from the wrong place gives a different result.
constexpr int n = 7, nc = 1, no = 2, nv = 3, nmo = 7;  // C has one column more than nc + no + nv
// The second spin has its virtual columns at 4 and 5, because 1 + 3 columns precede them. Using
// the first spin's offset of 3 for it would pick a wrong column.
constexpr int no2 = 3, nv2 = 2;

TEST_F(Ao, KernelsMatchPlainLoops) {
  std::vector<Case> cs;
  // Element of virtual orbital a in a column-major matrix of n rows, where first counts the
  // columns before the virtual ones. For mu = 2, first = 3 and a = 1 this reads C[2 + 7 * 4] =
  // C[30].
  auto cv = [](const double* C, I mu, I a, I first) { return C[mu + n * (first + a)]; };
  // The call ignores both factors, so the trailing false makes check expect the bare formula
  // instead of -0.7 times it. Z starts as NaN, which turns any use of its old content into an
  // infinite error.
  cs.push_back({"tc_t2_to_ao", Form::overwrite, d4("Z", n, n, no, no), {d4("T", nv, nv, no, no), d2("C", n, nmo)},
                [](double, double) { tc_t2_to_ao("T", "Z", "C", n, nc, no, nv); },
                [=](auto& in, double* out) {
                  // The entries of in follow the input list of the case, not the argument order of
                  // the call: T is 0 and C is 1. A view needs just the first three dimensions to
                  // find a position.
                  V4 T{in[0], nv, nv, no};
                  M4 Z{out, n, n, no};
                  for (I m = 0; m < n; ++m)
                    for (I u = 0; u < n; ++u)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I a = 0; a < nv; ++a)
                            for (I b = 0; b < nv; ++b)
                              Z(m, u, i, j) += cv(in[1], m, a, nc + no) * T(a, b, i, j) * cv(in[1], u, b, nc + no);
                },
                false});
  // The first virtual index goes with Ca and the second with Cb. T is 3 by 2 in its virtual pair
  // and 2 by 3 in its occupied pair, so exchanging the spins cannot pass unnoticed.
  cs.push_back({"tc_t2_to_ao_os", Form::overwrite, d4("Z", n, n, no, no2),
                {d4("T", nv, nv2, no, no2), d2("Ca", n, nmo), d2("Cb", n, nmo)},
                [](double, double) { tc_t2_to_ao_os("T", "Z", "Ca", "Cb", n, nc, no, no2, nv, nv2); },
                [=](auto& in, double* out) {
                  V4 T{in[0], nv, nv2, no};
                  M4 Z{out, n, n, no};
                  for (I m = 0; m < n; ++m)
                    for (I u = 0; u < n; ++u)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no2; ++j)
                          for (I a = 0; a < nv; ++a)
                            for (I b = 0; b < nv2; ++b)
                              Z(m, u, i, j) += cv(in[1], m, a, nc + no) * T(a, b, i, j) * cv(in[2], u, b, nc + no2);
                },
                false});
  // The result is added to Z, so its starting values must survive. C holds arbitrary values here,
  // which checks the transformation itself without relying on orthonormal columns.
  cs.push_back({"tc_ao_to_t2", Form::accumulate, d4("Z", nv, nv, no, no), {d4("X", n, n, no, no), d2("C", n, nmo)},
                [](double, double) { tc_ao_to_t2("Z", "X", "C", n, nc, no, nv); },
                [=](auto& in, double* out) {
                  V4 X{in[0], n, n, no};
                  M4 Z{out, nv, nv, no};
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv; ++b)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I m = 0; m < n; ++m)
                            for (I u = 0; u < n; ++u)
                              Z(a, b, i, j) += cv(in[1], m, a, nc + no) * X(m, u, i, j) * cv(in[1], u, b, nc + no);
                },
                false});
  cs.push_back({"tc_ao_to_t2_os", Form::accumulate, d4("Z", nv, nv2, no, no2),
                {d4("X", n, n, no, no2), d2("Ca", n, nmo), d2("Cb", n, nmo)},
                [](double, double) { tc_ao_to_t2_os("Z", "X", "Ca", "Cb", n, nc, no, no2, nv, nv2); },
                [=](auto& in, double* out) {
                  V4 X{in[0], n, n, no};
                  M4 Z{out, nv, nv2, no};
                  for (I a = 0; a < nv; ++a)
                    for (I b = 0; b < nv2; ++b)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no2; ++j)
                          for (I m = 0; m < n; ++m)
                            for (I u = 0; u < n; ++u)
                              Z(a, b, i, j) += cv(in[1], m, a, nc + no) * X(m, u, i, j) * cv(in[2], u, b, nc + no2);
                },
                false});
  // W has all nmo columns, but the reference fills only 3 to 5. Elsewhere it stays zero, so check
  // expects the starting values of W to come back unchanged.
  cs.push_back({"tc_vvoo_nnoo_to_nv", Form::accumulate, d2("W", n, nmo),
                {d4("Y", nv, nv, no, no), d4("G", n, n, no, no), d2("C", n, nmo)},
                [](double a, double) { tc_vvoo_nnoo_to_nv("Y", "G", "C", "W", n, nc, no, nv, a); },
                [=](auto& in, double* out) {
                  V4 Z{in[0], nv, nv, no}, G{in[1], n, n, no};
                  M2 W{out, n};
                  for (I m = 0; m < n; ++m)
                    for (I a = 0; a < nv; ++a)
                      for (I i = 0; i < no; ++i)
                        for (I j = 0; j < no; ++j)
                          for (I b = 0; b < nv; ++b)
                            for (I u = 0; u < n; ++u) {
                              // Both combinations are needed because b is summed while a stays
                              // fixed. With Z(a,b,i,j) = 3 and Z(b,a,i,j) = 1, zab is 5 and zba is
                              // -1.
                              const double zab = 2 * Z(a, b, i, j) - Z(b, a, i, j);
                              const double zba = 2 * Z(b, a, i, j) - Z(a, b, i, j);
                              // The basis function m that labels the row of W can be either the
                              // first or the second index of G. The second position goes with the
                              // exchanged combination zba.
                              W(m, nc + no + a) += (G(m, u, i, j) * zab + G(u, m, i, j) * zba) * cv(in[2], u, b, nc + no);
                            }
                }});
  // open shell: the alpha and the beta matrix (mixed), and one matrix (same spin)
  for (int target : {0, 1}) {
    // check compares one result array per case, so the mixed kernel is run once for each matrix.
    // The matrix not under test is listed as the last input so that both names in the call exist.
    cs.push_back({std::string("tc_vvoo_nnoo_to_nv_os mixed ") + (target ? "Wb" : "Wa"), Form::accumulate,
                  d2(target ? "Wb" : "Wa", n, nmo),
                  {d4("Y", nv, nv2, no, no2), d4("G", n, n, no, no2), d2("Ca", n, nmo), d2("Cb", n, nmo),
                   d2(target ? "Wa" : "Wb", n, nmo)},
                  [](double a, double) {
                    // The 1 before the factor selects the mixed form; the same-spin case below
                    // passes 0.
                    tc_vvoo_nnoo_to_nv_os("Y", "G", "Ca", "Cb", "Wa", "Wb", n, nc, no, no2, nv, nv2, 1, a);
                  },
                  [=](auto& in, double* out) {
                    V4 Z{in[0], nv, nv2, no}, G{in[1], n, n, no};
                    M2 W{out, n};
                    for (I m = 0; m < n; ++m)
                      for (I a = 0; a < nv; ++a)
                        for (I b = 0; b < nv2; ++b)
                          for (I i = 0; i < no; ++i)
                            for (I j = 0; j < no2; ++j)
                              for (I u = 0; u < n; ++u) {
                                // The summed orbital b belongs to the second spin, hence in[3]
                                // (Cb) and offset nc + no2, while the column written is counted
                                // with the first spin's offset.
                                if (target == 0) W(m, nc + no + a) += G(m, u, i, j) * cv(in[3], u, b, nc + no2) * Z(a, b, i, j);
                                // The roles are reversed: a is summed with Ca, and m moves to the
                                // second index of G. The columns written are 4 and 5.
                                if (target == 1) W(m, nc + no2 + b) += G(u, m, i, j) * cv(in[2], u, a, nc + no) * Z(a, b, i, j);
                              }
                  }});
  }
  // Passing one name for both spins makes both contributions land in the same W, so the reference
  // adds the two terms instead of testing them apart.
  cs.push_back({"tc_vvoo_nnoo_to_nv_os same spin", Form::accumulate, d2("W", n, nmo),
                {d4("Y", nv, nv, no, no), d4("G", n, n, no, no), d2("C", n, nmo)},
                [](double a, double) { tc_vvoo_nnoo_to_nv_os("Y", "G", "C", "C", "W", "W", n, nc, no, no, nv, nv, 0, a); },
                [=](auto& in, double* out) {
                  V4 Z{in[0], nv, nv, no}, G{in[1], n, n, no};
                  M2 W{out, n};
                  for (I m = 0; m < n; ++m)
                    for (I a = 0; a < nv; ++a)
                      for (I b = 0; b < nv; ++b)
                        for (I i = 0; i < no; ++i)
                          for (I j = 0; j < no; ++j)
                            for (I u = 0; u < n; ++u) {
                              W(m, nc + no + a) += G(m, u, i, j) * cv(in[2], u, b, nc + no) * Z(a, b, i, j);
                              W(m, nc + no + b) += G(u, m, i, j) * cv(in[2], u, a, nc + no) * Z(a, b, i, j);
                            }
                  }});
  // check frees its arrays after each case. That lets the next case reuse a name such as "Z" with
  // another shape, which tc_create_array would otherwise refuse.
  for (const Case& c : cs) check(c);
}

// Orthonormal virtual columns (Gram-Schmidt of deterministic vectors):
// back from the basis-function representation gives the amplitudes.
TEST_F(Ao, RoundTripWithOrthonormalVirtuals) {
  // Seven columns of length seven. nmo must not exceed n, since an eighth column could not be
  // orthogonal to the others and would be normalised from rounding noise.
  std::vector<double> C = ta::values(9, I{n} * nmo);
  for (int pass = 0; pass < 2; ++pass)  // orthogonalised twice: orthonormal to rounding
  for (I p = 0; p < nmo; ++p) {
    double* cp = C.data() + n * p;
    // The columns before p are already normalised, so the projection needs no division by their
    // norm. s is taken from the current cp, after the earlier projections were removed.
    for (I q = 0; q < p; ++q) {
      const double* cq = C.data() + n * q;
      double s = 0;
      for (I m = 0; m < n; ++m) s += cp[m] * cq[m];
      for (I m = 0; m < n; ++m) cp[m] -= s * cq[m];
    }
    // The norm is summed after the last projection and before any element is divided, as it must
    // describe the final direction.
    double s = 0;
    for (I m = 0; m < n; ++m) s += cp[m] * cp[m];
    for (I m = 0; m < n; ++m) cp[m] /= std::sqrt(s);
  }
  const TcShape ts{nv, nv, no, no, 1}, zs{n, n, no, no, 1}, cs{n, nmo, 0, 0, 1};
  tc_create_array("C", n, nmo, 0, 0, 1);
  tc_create_array("T", nv, nv, no, no, 1);
  tc_create_array("X", n, n, no, no, 1);
  tc_create_array("B", nv, nv, no, no, 1);
  const std::vector<double> T = ta::values(3, I{nv} * nv * no * no);
  ta::put("C", cs, 0, C);
  ta::put("T", ts, 0, T);
  // tc_ao_to_t2 adds to its result, so B has to start from zero for the comparison with T. X needs
  // no such start because tc_t2_to_ao overwrites it.
  ta::put("B", ts, 0, std::vector<double>(T.size(), 0.0));
  // The first call forms X = C T C^T and the second C^T X C. With C^T C = 1 on the virtual columns
  // this returns T; the opposite order would only project X, as 3 columns do not span 7 functions.
  tc_t2_to_ao("T", "X", "C", n, nc, no, nv);
  tc_ao_to_t2("B", "X", "C", n, nc, no, nv);
  const auto back = ta::get("B", ts, 0);
  for (size_t p = 0; p < T.size(); ++p) EXPECT_NEAR(back[p], T[p], 1e-13);
  tc_free_array("B");
  tc_free_array("X");
  tc_free_array("T");
  tc_free_array("C");
}

}  // namespace
