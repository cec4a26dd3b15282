// The fitted-density passes on water: potential vectors against differences
// of the energy, closed against open shell, the coarse grid, the response
// against directional differences of the potential, the local response
// kernel, atomic partitions, and the adaptive construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dft/grid.hpp"
#include "dft/grid_build.hpp"
#include "dft/grid_fit.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "dft/xc.hpp"
#include "grid_fixture.hpp"

namespace {

int g_nfit = 0;

// Fitted spin densities: half the model atoms each, plus small random
// changes on every function (so that the density is not spherical per atom
// and the spins differ).
std::vector<double> spin_density(int seed) {
  const std::vector<double> d = gf::read_doubles("atomic_d", g_nfit);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.02, 0.02);
  std::vector<double> x(g_nfit);
  for (int i = 0; i < g_nfit; ++i) x[i] = 0.5 * d[i] + u(rng);
  return x;
}

struct XcFixture : ::testing::Test {
  static void SetUpTestSuite() {
    test_runtime_init(256, 128);
    gf::store_molecule(" 8 0.0 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.0 -1.4309 -0.8867\n");
    gf::store_model_atoms();
    std::vector<int> nrad(9, -1);
    nrad[1] = 20;
    nrad[8] = 30;
    gf::store_grid(nrad, 302, 110);
    grid_weights();
    Molecule* mol = mol_record_read(1, "Molecule");
    Basis* b2 = bas_record_read(1, "Basis2", mol);
    g_nfit = b2->nfunc;
    mem_free(mol);
    da = spin_density(1);
    db = spin_density(2);
  }
  static std::vector<double> da, db;

  // Ex + Ec and fa, fb of the pass for these densities.
  static double run(const Functional& f, const std::vector<double>& a, const std::vector<double>& b, int closed,
                    std::vector<double>* fa = nullptr, std::vector<double>* fb = nullptr) {
    gf::store_functional(f);
    gf::store_int("closed", closed);
    gf::store_doubles("da", a);
    gf::store_doubles("db", b);
    grid_integrate_xc();
    if (fa) *fa = gf::read_doubles("fa", g_nfit);
    if (fb) *fb = gf::read_doubles("fb", g_nfit);
    return gf::read_double("Ex") + gf::read_double("Ec");
  }
};
std::vector<double> XcFixture::da, XcFixture::db;

TEST_F(XcFixture, PotentialVectorsAreDerivativesOfTheEnergy) {
  for (const Functional& f : {gf::pbe(), gf::lsd(), gf::blyp()}) {
    std::vector<double> fa, fb;
    run(f, da, db, 0, &fa, &fb);
    const double h = 1e-4;
    for (int i : {0, 3, g_nfit / 2, g_nfit - 1}) {
      for (int spin = 0; spin < 2; ++spin) {
        std::vector<double> p = spin ? db : da, m = p;
        p[i] += h;
        m[i] -= h;
        const double ep = spin ? run(f, da, p, 0) : run(f, p, db, 0);
        const double em = spin ? run(f, da, m, 0) : run(f, m, db, 0);
        const double an = spin ? fb[i] : fa[i];
        EXPECT_NEAR(an, (ep - em) / (2 * h), 1e-7 * (1 + std::fabs(an)))
            << "exchange " << f.exchange << " spin " << spin << " function " << i;
      }
    }
  }
}

TEST_F(XcFixture, ClosedShellEqualsOpenShellWithEqualSpins) {
  for (const Functional& f : {gf::pbe(), gf::lsd()}) {
    std::vector<double> fa_c, fb_c, fa_o, fb_o;
    const double ec = run(f, da, da, 1, &fa_c, &fb_c);
    const double eo = run(f, da, da, 0, &fa_o, &fb_o);
    EXPECT_NEAR(ec, eo, 1e-13 * std::fabs(eo));
    for (int i = 0; i < g_nfit; ++i) {
      EXPECT_EQ(fb_c[i], fa_c[i]);
      EXPECT_NEAR(fa_c[i], fa_o[i], 1e-13 * (1 + std::fabs(fa_o[i])));
      EXPECT_NEAR(fb_o[i], fa_o[i], 1e-13 * (1 + std::fabs(fa_o[i])));
    }
  }
}

TEST_F(XcFixture, CoarseGridUsesItsOrdersWeightsAndCutOff) {
  const Functional f = gf::lsd();
  gf::store_int("grid_fine", 0);
  const double coarse = run(f, da, db, 0);
  gf::store_int("grid_fine", 1);
  const double fine = run(f, da, db, 0);
  // Reference: the coarse sum formed here from the kernels.
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  const double cut0 = grid->cutoff[0];
  Basis* b2 = bas_record_read(1, "Basis2", mol);
  GridPass pass;
  grid_pass_attach(&pass, mol, grid, b2, grid->cutoff[1], "Basis2", "test");
  pass.g = 1;
  const std::vector<double> W = gf::read_doubles("grid_W1", grid->npoints[1]);
  double e = 0;
  grid_pass_run(&pass, [&](int64_t k, int j) {
    const int n = grid_pass_ao(&pass, j, 0);
    double ra[4], rb[4], ex, ec;
    grid_point_density_fit(0, n, pass.index, pass.ao, 1, da.data(), ra);
    grid_point_density_fit(0, n, pass.index, pass.ao, 1, db.data(), rb);
    xc_functional(&f, ra, rb, &ex, &ec, nullptr, grid->small[0], nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, 0);
    e += W[k] * ex + W[k] * ec;
  });
  grid_pass_close(&pass);
  msg_op(&e, 1, MSG_DOUBLE, 0, '+');
  msg_op(&e, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_NEAR(coarse, e, 1e-12 * std::fabs(e));
  EXPECT_GT(std::fabs(coarse - fine), 1e-6);  // a different grid
  // The stored record keeps its fine cut-off.
  Grid* again = grid_read(1, "Grid");
  EXPECT_EQ(again->cutoff[0], cut0);
  mem_free(mol);
}

// fa1 of the response pass for perturbations p (ND1 of them, concatenated).
std::vector<double> response(const Functional& f, int closed, int d2loc, const std::vector<double>& a,
                             const std::vector<double>& b, const std::vector<double>& pa,
                             const std::vector<double>& pb, std::vector<double>* fb1 = nullptr) {
  gf::store_functional(f);
  gf::store_int("closed", closed);
  gf::store_int("d2loc", d2loc);
  gf::store_doubles("da", a);
  gf::store_doubles("db", b);
  gf::store_int("ND1", static_cast<int>(pa.size() / g_nfit));
  gf::store_doubles("da1", pa);
  gf::store_doubles("db1", pb);
  grid_xc_response();
  if (fb1) *fb1 = gf::read_doubles("fb1", pa.size());
  return gf::read_doubles("fa1", pa.size());
}

TEST_F(XcFixture, ResponseIsTheDirectionalDifferenceOfThePotential) {
  // Two perturbations; fa1_j = (fa(d + h p_j) - fa(d - h p_j)) / 2h.
  std::vector<double> pa(2 * g_nfit), pb(2 * g_nfit);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  for (auto& x : pa) x = u(rng);
  for (auto& x : pb) x = u(rng);
  const double h = 1e-4;
  for (const Functional& f : {gf::pbe(), gf::lsd()})
    for (int closed = 0; closed < 2; ++closed) {
      std::vector<double> fb1;
      const std::vector<double> fa1 = response(f, closed, 0, da, closed ? da : db, pa, pb, &fb1);
      for (int j = 0; j < 2; ++j) {
        std::vector<double> ap = da, am = da, bp = closed ? da : db, bm = bp;
        for (int i = 0; i < g_nfit; ++i) {
          ap[i] += h * pa[j * g_nfit + i];
          am[i] -= h * pa[j * g_nfit + i];
          bp[i] += h * (closed ? pa : pb)[j * g_nfit + i];
          bm[i] -= h * (closed ? pa : pb)[j * g_nfit + i];
        }
        std::vector<double> fap, fam, fbp, fbm;
        run(f, ap, bp, closed, &fap, &fbp);
        run(f, am, bm, closed, &fam, &fbm);
        for (int i = 0; i < g_nfit; ++i) {
          const double d = (fap[i] - fam[i]) / (2 * h);
          EXPECT_NEAR(fa1[j * g_nfit + i], d, 2e-6 * (1 + std::fabs(d))) << "closed " << closed << " i " << i;
          const double e = (fbp[i] - fbm[i]) / (2 * h);
          EXPECT_NEAR(fb1[j * g_nfit + i], e, 2e-6 * (1 + std::fabs(e)));
        }
      }
    }
}

// The response vectors summed point by point, as a straightforward reference
// for the chunked pass: per point the basis values of the point evaluator,
// the densities (grid_point_density_fit), the functional at order 2
// (xc_functional), the contraction (xc_contract_d2_batch) and the weighted
// projection (grid_point_potential_fit). Also the sums of the magnitudes of
// the terms of each element (scale), for the tolerance.
void response_by_points(const Functional& f, int closed, const std::vector<double>& a, const std::vector<double>& b,
                        const std::vector<double>& pa, const std::vector<double>& pb, std::vector<double>* fa1,
                        std::vector<double>* fb1, std::vector<double>* scale) {
  const int nd = static_cast<int>(pa.size() / g_nfit);
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b2 = bas_record_read(1, "Basis2", mol);
  GridPass pass;
  grid_pass_attach(&pass, mol, grid, b2, grid->cutoff[0], "Basis2", "test");
  pass.g = 0;
  const std::vector<double> W = gf::read_doubles("grid_W", grid->npoints[0]);
  const int k = f.deriv_order, G = k == 0 ? 1 : 4;
  fa1->assign(pa.size(), 0.0);
  fb1->assign(pa.size(), 0.0);
  scale->assign(pa.size(), 0.0);
  std::vector<double> PA(4 * nd), PB(4 * nd), QA(4 * nd), QB(4 * nd);
  grid_pass_run(&pass, [&](int64_t kp, int j) {
    const int n = grid_pass_ao(&pass, j, k);
    double RA[4], RB[4];
    grid_point_density_fit(k, n, pass.index, pass.ao, G, a.data(), RA);
    grid_point_density_fit(k, n, pass.index, pass.ao, G, b.data(), RB);
    for (int p = 0; p < nd; ++p) {
      grid_point_density_fit(k, n, pass.index, pass.ao, G, pa.data() + p * g_nfit, &PA[4 * p]);
      grid_point_density_fit(k, n, pass.index, pass.ao, G, (closed ? pa : pb).data() + p * g_nfit, &PB[4 * p]);
    }
    double ex, ec, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
    xc_functional(&f, RA, closed ? RA : RB, &ex, &ec, d1a, grid->small[1], d1b, d2aa, d2ab, d2bb, nullptr, nullptr,
                  nullptr, nullptr, 2);
    xc_contract_d2_batch(d2aa, d2ab, d2bb, PA.data(), PB.data(), QA.data(), QB.data(), k, nd);
    for (int p = 0; p < nd; ++p) {
      grid_point_potential_fit(k, n, pass.index, pass.ao, G, fa1->data() + p * g_nfit, &QA[4 * p], &W[kp]);
      grid_point_potential_fit(k, n, pass.index, pass.ao, G, fb1->data() + p * g_nfit, &QB[4 * p], &W[kp]);
      for (int e = 0; e < n; ++e)
        for (int c = 0; c < G; ++c)
          (*scale)[p * g_nfit + pass.index[e]] +=
              std::fabs(W[kp] * pass.ao[e * G + c]) * (std::fabs(QA[4 * p + c]) + std::fabs(QB[4 * p + c]));
    }
  });
  grid_pass_close(&pass);
  for (std::vector<double>* v : {fa1, fb1, scale}) {
    msg_op(v->data(), static_cast<int>(v->size()), MSG_DOUBLE, 0, '+');
    msg_op(v->data(), static_cast<int>(v->size()), MSG_DOUBLE, 0, 'b');
  }
  mem_free(mol);
}

TEST_F(XcFixture, ResponseEqualsThePointByPointSum) {
  // Two perturbations, closed and open shell, a gradient-corrected and a
  // local functional. The pass sums the same terms in another grouping
  // (chunks of points, batched basis values that differ from the point
  // evaluator's by the rounding of the exponential): each element agrees to
  // 1e-12 of the sum of its terms' magnitudes.
  std::vector<double> pa(2 * g_nfit), pb(2 * g_nfit);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  for (auto& x : pa) x = u(rng);
  for (auto& x : pb) x = u(rng);
  for (const Functional& f : {gf::pbe(), gf::lsd()})
    for (int closed = 0; closed < 2; ++closed) {
      std::vector<double> fb1, ra1, rb1, scale;
      const std::vector<double> fa1 = response(f, closed, 0, da, closed ? da : db, pa, pb, &fb1);
      response_by_points(f, closed, da, closed ? da : db, pa, pb, &ra1, &rb1, &scale);
      double big = 0;
      for (size_t i = 0; i < fa1.size(); ++i) {
        EXPECT_NEAR(fa1[i], ra1[i], 1e-12 * scale[i]) << "closed " << closed << " element " << i;
        if (closed) {
          EXPECT_EQ(fb1[i], fa1[i]);
        } else {
          EXPECT_NEAR(fb1[i], rb1[i], 1e-12 * scale[i]) << "element " << i;
        }
        big = std::max(big, std::fabs(fa1[i]));
      }
      EXPECT_GT(big, 1e-3);  // not a vanishing response
    }
}

TEST_F(XcFixture, LocalResponseKernelIsSlaterExchangeNotZero) {
  // "d2loc": the response of the PBE record equals the response of Slater
  // exchange alone, and is not zero.
  std::vector<double> pa(g_nfit), pb(g_nfit);
  for (int i = 0; i < g_nfit; ++i) pa[i] = pb[i] = 0.05 * std::sin(i + 1.0);
  const std::vector<double> loc = response(gf::pbe(), 0, 1, da, db, pa, pb);
  const std::vector<double> slater = response(gf::slater(), 0, 0, da, db, pa, pb);
  double norm = 0;
  for (int i = 0; i < g_nfit; ++i) {
    EXPECT_EQ(loc[i], slater[i]);
    norm += std::fabs(loc[i]);
  }
  EXPECT_GT(norm, 1e-3);
  // Zero perturbations give zero vectors.
  const std::vector<double> z = response(gf::pbe(), 0, 0, da, db, std::vector<double>(g_nfit, 0.0),
                                         std::vector<double>(g_nfit, 0.0));
  for (double x : z) EXPECT_EQ(x, 0.0);
}

TEST_F(XcFixture, AtomicPartitionChargesSumToTheMolecularCharge) {
  // Spin densities with 5 electrons each: the model atoms halved.
  const std::vector<double> d = gf::read_doubles("atomic_d", g_nfit);
  std::vector<double> a(2 * g_nfit), b(2 * g_nfit);
  for (int i = 0; i < g_nfit; ++i) {
    a[i] = b[i] = 0.5 * d[i];
    a[g_nfit + i] = da[i];  // a second set with different spins
    b[g_nfit + i] = db[i];
  }
  gf::store_doubles("pa", a);
  gf::store_doubles("pb", b);
  std::vector<double> Qa(6), Qb(6);
  grid_atomic_partition_sums("atomic_d", "pa", "pb", 2, Qa.data(), Qb.data());
  if (msg_master) {
    double charge = 0, spin = 0;
    const double Z[3] = {8, 1, 1};
    for (int A = 0; A < 3; ++A) {
      charge += Z[A] - Qa[A] - Qb[A];
      spin += Qa[A] - Qb[A];
      EXPECT_EQ(Qa[A], Qb[A]);  // equal spins: zero spin per atom
    }
    EXPECT_NEAR(charge, 0.0, 2e-5);  // neutral water, 20-30 shells of 302 points
    EXPECT_EQ(spin, 0.0);
    EXPECT_GT(Qa[0], Qa[1]);  // oxygen holds more than a hydrogen
  }
  ::testing::internal::CaptureStdout();
  grid_atomic_partitions("atomic_d", "pa", "pb", 2);
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (msg_master) {
    EXPECT_NE(out.find("\n Atomic partitions of the density:\n   atom    charge    spin\n   1  O  "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  total   10.0000    0.0000  "), std::string::npos) << out;
  }
}

// The electron count the pass writes is the weighted sum of the density it
// integrates. Reference: grid_integrate_pass's density values at the same
// points with the stored weights "grid_W", summed here; with the model atoms
// halved per spin the count is water's 10 electrons, to the grid's 2e-5 of
// the partition test above.
TEST_F(XcFixture, ElectronCountIsTheWeightedSumOfTheDensity) {
  const std::vector<double> d = gf::read_doubles("atomic_d", g_nfit);
  std::vector<double> half(g_nfit);
  for (int i = 0; i < g_nfit; ++i) half[i] = 0.5 * d[i];
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* b2 = bas_record_read(1, "Basis2", mol);
  Grid* grid = grid_read(1, "Grid");
  const int64_t np = grid->npoints[0];
  const std::vector<double> W = gf::read_doubles("grid_W", np);
  struct Case {
    const std::vector<double>* a;
    const std::vector<double>* b;
    int closed;
  };
  for (const Case& c : {Case{&da, &db, 0}, Case{&da, &da, 1}, Case{&half, &half, 1}}) {
    run(gf::pbe(), *c.a, *c.b, c.closed);
    const double count = gf::read_double("grid_electrons");
    std::vector<double> total(g_nfit), values(np);
    for (int i = 0; i < g_nfit; ++i) total[i] = (*c.a)[i] + (*c.b)[i];
    grid_integrate_pass(mol, b2, grid, values.data(), total.data(), 1);
    double ref = 0.0;
    for (int64_t g = 0; g < np; ++g) ref += W[g] * values[g];
    EXPECT_NEAR(count, ref, 1e-12 * std::fabs(ref)) << "closed " << c.closed;
    if (c.a == &half) EXPECT_NEAR(count, 10.0, 2e-5);
  }
  mem_free(mol);
}

// The decision on a count: a relative miss up to GRID_ELECTRON_TOLERANCE
// (of the count held, at least 1) passes, more fails; a count that is not a
// number is left to the refusal of the energy, which is not finite then.
TEST(GridElectronCount, MissBeyondTheToleranceIsRefused) {
  const double t = GRID_ELECTRON_TOLERANCE;
  struct Case {
    double integrated, expected;
    bool missed;
  };
  for (const Case& c : {Case{10.0, 10.0, false}, Case{10.0 + 9.9 * t, 10.0, false},
                        Case{10.0 - 9.9 * t, 10.0, false}, Case{10.0 + 10.1 * t, 10.0, true},
                        Case{10.0 - 10.1 * t, 10.0, true}, Case{0.99 * t, 0.0, false}, Case{1.01 * t, 0.0, true},
                        Case{1.0 + 0.99 * t, 1.0, false}, Case{std::nan(""), 10.0, false},
                        Case{8.0, 10.0, true}}) {
    EXPECT_EQ(grid_electron_count_missed(c.integrated, c.expected), c.missed)
        << c.integrated << " against " << c.expected;
  }
  EXPECT_FATAL(grid_require_electron_count(9.0, 10.003, 10),
               "grid: the grid integrates the density to 9.000000 electrons, against the 10.003000 the density "
               "holds \\(the molecule has 10\\)");
}

TEST_F(XcFixture, AdaptedEnergyLiesWithinTheSummedAccuraciesOfThe5810PointEnergy) {
  const Functional slater = gf::slater();
  gf::store_functional(gf::pbe());  // judged by Slater exchange (use43 = 1)
  gf::store_int("closed", 0);
  gf::store_doubles("da", da);
  gf::store_doubles("db", db);
  ::testing::internal::CaptureStdout();
  grid_build_adaptive();
  const std::string out = ::testing::internal::GetCapturedStdout();
  Grid* grid = grid_read(1, "Grid");
  if (msg_master) {
    EXPECT_NE(out.find(" Grid: " + std::string(8 - std::to_string(grid->npoints[0]).size(), ' ') +
                       std::to_string(grid->npoints[0]) + " points\n"),
              std::string::npos)
        << out;
    int32_t ngrid[2];
    store_read("Ngrid", 0, ngrid, 8);
    EXPECT_EQ(ngrid[0], grid->npoints[0]);
    EXPECT_EQ(ngrid[1], grid->npoints[1]);
  }
  EXPECT_EQ(grid->use43, 1);
  EXPECT_FATAL(grid_integrate_xc(), "grid_integrate_xc: the grid weights are out of date");
  int64_t sum[2] = {0, 0};
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i)
      for (int g = 0; g < 2; ++g) {
        sum[g] += grid->order[a][i][g];
        EXPECT_LE(grid->order[a][i][1], grid->order[a][i][0]);
      }
  EXPECT_EQ(sum[0], grid->npoints[0]);
  EXPECT_EQ(sum[1], grid->npoints[1]);
  grid_weights();
  const double adapted = run(slater, da, db, 0);
  const int nshell = grid->nshell;
  const double acc = grid->accuracy[0];
  // Every shell on 5810 points.
  if (msg_master) {
    for (int a = 0; a < grid->natom; ++a)
      for (int i = 0; i < grid->nradial[a]; ++i) grid->order[a][i][0] = 5810;
    grid->npoints[0] = 5810 * nshell;
    grid_write("Grid", grid);
  }
  grid_weights();
  const double full = run(slater, da, db, 0);
  EXPECT_LE(std::fabs(adapted - full), nshell * acc) << adapted << " " << full;
  EXPECT_GT(std::fabs(adapted - full), 0.0);
  mem_free(grid);
}

}  // namespace
