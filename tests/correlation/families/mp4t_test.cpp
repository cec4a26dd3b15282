// MP4 with iterated triples on the spin-orbital blocks of the random
// integral set (no occupied-virtual Fock coupling): its E(2) and E(4)3
// equal those of MP4, the fit converges from E = 0, and the three E(5)3
// evaluations agree.
#include <random>
#include <sstream>

#include "correlation/families/families_fixture.hpp"

namespace {

using namespace fam_test;

TEST(FamilyMp4t, FifthOrderTriplesThreeWaysAndFourthOrderAsMp4) {
  test_runtime_init(64, 256);
  model();
  std::mt19937 rng(13);
  const std::vector<double> C = mc_test::orthonormal(kN, kN, rng);
  const int Nc = 4, Noa = 2, No = 4, Nv = 2 * (kN - Nc) - No;
  const std::vector<double> f = mo_fock(Nc + Noa, 0.0, rng);
  put("C", C);
  put("F", ao_fock(C, f));
  const std::vector<std::string> s = tran_s("s_", "C", "C", "F", "F", Nc, Noa, Noa);
  auto c = [&](int k) { return s[k].c_str(); };
  double E = 0.0;
  const std::string t = capture([&] { mp_mp4t_s(c(0), c(2), c(3), c(4), c(6), c(5), c(7), c(8), &E, No, Nv); });
  const std::string t4 = capture([&] { mp_mp4_s(c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8), &E, No, Nv); });
  EXPECT_NEAR(value_after(t, " E(2)  ="), value_after(t4, " E(2) ="), 1e-9);
  EXPECT_NEAR(value_after(t, " E(4)3 ="), value_after(t4, " E(4)3="), 1e-9);
  EXPECT_GT(std::fabs(value_after(t, " E(4)3 =")), 1e-6);
  EXPECT_EQ(value_after(t, "it   0: E="), 0.0);
  EXPECT_EQ(t.find("did not converge"), std::string::npos);
  const size_t p1 = t.find(" E(5)3 ="), p2 = t.find(" E(5)3 =", p1 + 1), p3 = t.find(" E(5)3 =", p2 + 1);
  ASSERT_NE(p3, std::string::npos);
  const double e1 = value_after(t, " E(5)3 =", p1), e2 = value_after(t, " E(5)3 =", p2),
               e3 = value_after(t, " E(5)3 =", p3);
  EXPECT_NEAR(e1, e2, 1e-10);
  EXPECT_NEAR(e1, e3, 1e-10);
  EXPECT_GT(std::fabs(e1), 1e-8);
  // The printed functional decreases along the iterations (a minimisation
  // from A = 0) and the last step is below the stopping size.
  std::istringstream in(t);
  std::string line;
  double prev = 1.0, last_x = 1.0;
  int lines = 0;
  while (std::getline(in, line))
    if (line.rfind("it ", 0) == 0) {
      const double Ek = value_after(line, "E="), x = value_after(line, "x=");
      EXPECT_LE(Ek, prev + 1e-12) << line;
      prev = Ek;
      last_x = x;
      ++lines;
    }
  EXPECT_GT(lines, 1);
  EXPECT_LE(std::fabs(last_x), 1e-5);
}

}  // namespace
