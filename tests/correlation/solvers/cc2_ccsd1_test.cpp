// Spin-orbital solvers on cluster amplitudes: CC2 of water (RHF) and of the
// OH radical (UHF orbitals) against psi4's ccenergy (tools/
// sdsolve_psi4_ref.py); the cluster-amplitude CCSD against psi4 and against
// the coefficient form (same energy, c2 = t2 + t1 t1, same densities).
#include <gtest/gtest.h>

#include <random>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/solvers.hpp"
#include "correlation/solvers/solvers_fixture.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/sdk/sdk_psi4_ref.inc"
#include "correlation/solvers/solvers_psi4_ref.inc"

using namespace solvers_fixture;

SpatialSystem water() {
  SpatialSystem s;
  s.n = kWaterN;
  s.Noa = s.Nob = kWaterNo;
  s.Fa.assign(kWaterF, kWaterF + kWaterN * kWaterN);
  s.Fb = s.Fa;
  s.aa = eri_unpack8(kWaterEri, kWaterN);
  s.bb = s.ab = s.aa;
  return s;
}

SpatialSystem oh() {
  SpatialSystem s;
  s.n = kOhN;
  s.Noa = kOhNoa;
  s.Nob = kOhNob;
  s.Fa.assign(kOhFa, kOhFa + kOhN * kOhN);
  s.Fb.assign(kOhFb, kOhFb + kOhN * kOhN);
  s.aa = eri_unpack8(kOhEriAa, kOhN);
  s.bb = eri_unpack8(kOhEriBb, kOhN);
  s.ab = eri_unpack4(kOhEriAb, kOhN);
  return s;
}

Names names22(const std::string& pre) {
  std::vector<std::string> l = kNine;
  l.insert(l.end(), {"Tvo", "Tvvoo", "Zvo", "Zvvoo"});
  for (const std::string& b : kNineD) l.push_back(b);
  return Names(pre, l);
}

enum class M { CC2, CCSD1, CCSD };

double run(const std::string& pre, const Blocks& B, int No, int Nv, M m, bool lambda) {
  put(pre, B);
  const Names n = names22(pre);
  double e = 0.0;
  if (m == M::CC2) {
    sd_cc2_s(n.data(), &e, No, Nv);
  } else if (m == M::CCSD1) {
    sd_ccsd_1_s(n.data(), &e, No, Nv);
    if (lambda) sd_ccsd_1_lambda_s(n.data(), No, Nv);
  } else {
    sd_ccsd_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10], &e, No, Nv);
    if (lambda) sd_ccsd_lambda_s(n.data(), No, Nv);
  }
  return e;
}

}  // namespace

TEST(Cc2Ccsd1, WaterAndHydroxylEqualPsi4) {
  test_runtime_init();
  const SoModel w = so_from_spatial(water());
  const Blocks S = s_blocks(w);
  EXPECT_NEAR(run("w2_", S, w.No, w.Nv, M::CC2, false), kRefWaterCc2, 1e-9);
  const double e = run("w1_", S, w.No, w.Nv, M::CCSD1, true);
  EXPECT_NEAR(e, kRefWaterCcsd, 1e-9);
  EXPECT_NEAR(contract("w1_", S, kNine), e, 1e-9);
  const SoModel o = so_from_spatial(oh());
  EXPECT_NEAR(run("o2_", s_blocks(o), o.No, o.Nv, M::CC2, false), kRefOhCc2, 1e-9);
}

// A random closed shell with f_ia != 0: both forms reach one energy, the
// stored doubles satisfy c2 = t2 + t1 t1 and the densities agree.
TEST(Cc2Ccsd1, ClusterFormEqualsCoefficientForm) {
  test_runtime_init();
  std::mt19937 rng(41);
  const SoModel so = so_from_spatial(spatial_random(5, 2, 2, true, 0.3, 3.0, rng));
  const Blocks B = s_blocks(so);
  const int No = so.No, Nv = so.Nv, o1 = No * Nv, len = o1 * o1;
  const double ec = run("c_", B, No, Nv, M::CCSD, true);
  EXPECT_NEAR(run("t_", B, No, Nv, M::CCSD1, true), ec, 1e-9);
  const std::vector<double> t1 = get("t_Tvo", o1), c1 = get("c_Tvo", o1), c2 = get("c_Tvvoo", len);
  std::vector<double> t2 = get("t_Tvvoo", len);
  sdk_t2_add_t1t1_s(t2.data(), t1.data(), t1.data(), No, Nv, 0.5);
  EXPECT_LT(max_diff(t1, c1), 1e-8);
  EXPECT_LT(max_diff(t2, c2), 1e-8);
  for (const std::string& b : kNine) {
    const int64_t n = static_cast<int64_t>(B.m.at(b).size());
    EXPECT_LT(max_diff(get("t_" + dens_name(b), n), get("c_" + dens_name(b), n)), 1e-7) << b;
  }
}
