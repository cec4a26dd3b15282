// String sigma kernels against the second-quantised normal-ordered
// Hamiltonian: each kernel applied to unit vectors of its source level block
// must give the matrix elements <D'|H_N|D> of its integral class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "correlation/reference/ref_strings.hpp"
#include "correlation/support/so_model.hpp"
#include "support/test_support.hpp"

namespace {

using Kernel = void (*)(double*, const double*, const double*, int, int, int);

struct Term {
  Kernel kernel;
  int shift;  // target level = source level + shift (the kernels take the higher level)
  const std::vector<double> SoModel::*block;
};

// Every kernel with the level change it makes.
const Term kTerms[] = {
    {ref_cc_so_level_foo, 0, &SoModel::Foo},        {ref_cc_so_level_fvv, 0, &SoModel::Fvv},
    {ref_cc_so_level_oooo, 0, &SoModel::Voooo},     {ref_cc_so_level_vvvv, 0, &SoModel::Vvvvv},
    {ref_cc_so_level_ovov, 0, &SoModel::Vovov},     {ref_cc_so_level_contract_f, 1, &SoModel::Fov},
    {ref_cc_so_level_contract_b, -1, &SoModel::Fov}, {ref_cc_so_level_contract_e, 1, &SoModel::Vooov},
    {ref_cc_so_level_contract, -1, &SoModel::Vooov}, {ref_cc_so_level_contract_g, 1, &SoModel::Vvvov},
    {ref_cc_so_level_contract_c, -1, &SoModel::Vvvov}, {ref_cc_so_level_vvoo_up, 2, &SoModel::Vvvoo},
    {ref_cc_so_level_contract_d, -2, &SoModel::Vvvoo},
};

// Matrix of the sum of all kernels over levels 0..L, column by column from
// unit vectors (row-major NT x NT).
std::vector<double> kernel_matrix(const SoModel& m, int L) {
  const auto sizes = so_level_sizes(m.No, m.Nv, L);
  std::vector<int64_t> off(L + 2, 0);
  for (int k = 0; k <= L; ++k) off[k + 1] = off[k] + sizes[k];
  const int64_t NT = off[L + 1];
  std::vector<double> H(NT * NT, 0.0), x(NT), s(NT);
  for (int64_t col = 0; col < NT; ++col) {
    std::fill(x.begin(), x.end(), 0.0);
    std::fill(s.begin(), s.end(), 0.0);
    x[col] = 1.0;
    for (int l = 0; l <= L; ++l)
      for (const Term& t : kTerms) {
        const int target = l + t.shift;
        if (target < 0 || target > L) continue;
        t.kernel(s.data() + off[target], (m.*t.block).data(), x.data() + off[l], m.No, m.Nv, std::max(l, target));
      }
    for (int64_t row = 0; row < NT; ++row) H[row * NT + col] = s[row];
  }
  return H;
}

TEST(RefStringKernels, EveryIntegralClassMatchesSecondQuantisation) {
  test_runtime_init();
  const struct {
    SoClass cls;
    const char* name;
  } classes[] = {{kOneBodyOO, "f_oo"}, {kOneBodyVV, "f_vv"}, {kOneBodyOV, "f_ov"}, {kOOOO, "oooo"}, {kVVVV, "vvvv"},
                 {kOVOV, "ovov"},    {kVVOO, "vvoo"},      {kOOOV, "ooov"},      {kVVOV, "vvov"},  {kAll, "all"}};
  // (No, Nv, L): levels up to 3 in both orders of the space sizes, and a
  // case where the level reaches No.
  const int shapes[][3] = {{4, 5, 3}, {5, 4, 3}, {3, 3, 3}};
  for (const auto& sh : shapes)
    for (const auto& c : classes) {
      const SoModel m = so_model(sh[0], sh[1], c.cls, 17u + sh[0]);
      const auto ref = so_reference_matrix(m, sh[2]);
      const auto got = kernel_matrix(m, sh[2]);
      ASSERT_EQ(ref.size(), got.size());
      double worst = 0.0, largest = 0.0;
      for (size_t i = 0; i < ref.size(); ++i) {
        worst = std::max(worst, std::fabs(ref[i] - got[i]));
        largest = std::max(largest, std::fabs(ref[i]));
      }
      EXPECT_LT(worst, 1e-12) << c.name << " No=" << sh[0] << " Nv=" << sh[1];
      EXPECT_GT(largest, 1e-3) << c.name;  // the class is not empty
    }
}

TEST(RefStringKernels, UpdateAndEdgeCases) {
  test_runtime_init();
  const SoModel m = so_model(3, 4, kAll, 3);
  // Level 2 block: C(3,2) C(4,2) = 18 elements; c = -r / D with shift 0.
  std::vector<double> c(18, 0.0), r(18);
  for (int i = 0; i < 18; ++i) r[i] = 0.1 * (i + 1);
  ref_cc_so_level_update(c.data(), r.data(), m.Foo.data(), m.Fvv.data(), 3, 4, 2, 0.25);
  auto e_o = [&](int i) { return m.Foo[i * (i + 1) / 2 + i]; };
  auto e_v = [&](int a) { return m.Fvv[a * (a + 1) / 2 + a]; };
  // hole strings {0,1},{0,2},{1,2}; particle strings {0,1},{0,2},{1,2},{0,3},{1,3},{2,3}
  const int hs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  const int ps[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
  for (int h = 0; h < 3; ++h)
    for (int p = 0; p < 6; ++p) {
      const double D = e_v(ps[p][0]) + e_v(ps[p][1]) - e_o(hs[h][0]) - e_o(hs[h][1]) - 0.25;
      EXPECT_NEAR(c[h * 6 + p], -r[h * 6 + p] / D, 1e-14);
    }
  // k beyond No or Nv, and k = 0, leave sigma untouched.
  std::vector<double> s(64, 7.0), x(64, 1.0);
  for (const Term& t : kTerms) {
    t.kernel(s.data(), (m.*t.block).data(), x.data(), 3, 4, 4);
    if (t.shift == 0) t.kernel(s.data(), (m.*t.block).data(), x.data(), 3, 4, 0);
  }
  for (double v : s) EXPECT_EQ(v, 7.0);
}

TEST(RefStringKernels, PrintsLeadingDeterminants) {
  test_runtime_init();
  // Level 1 over No = 2, Nv = 3: hole string {1} (address 1), particle {2}.
  std::vector<double> c(6, 0.0);
  c[1 * 3 + 2] = -0.5;
  c[0] = 0.01;  // equal to the threshold: not printed
  testing::internal::CaptureStdout();
  ref_ci_print_determinants(c.data(), 2, 3, 1, 0.01);
  double c0 = 0.75;
  ref_ci_print_determinants(&c0, 2, 3, 0, 0.01);
  ref_ci_print_determinants(c.data(), 2, 3, 3, 0.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " |10 001|  -0.500000\n |11 000|   0.750000\n");
}

}  // namespace
