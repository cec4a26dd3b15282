// Model-potential integration on a distorted water molecule: the local
// front's first matrix is the Slater exchange potential matrix of the
// orbital-basis pass, its second the Slater potential times the iso-orbital
// indicator formed here; the parameter gradient equals differences of the
// integrated potential; the functional front with and without a rebuilt grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dft/functional_table.hpp"
#include "dft/grid_local.hpp"
#include "dft/grid_orbital.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "grid_fixture.hpp"

namespace {

using Vec = std::vector<double>;

int g_nbf = 0;
int64_t g_np = 0;

// A packed density matrix C C^T of nocc random orbitals (positive density).
Vec density(int nocc, int seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.4, 0.4);
  std::vector<double> C(static_cast<size_t>(g_nbf) * nocc);
  for (double& c : C) c = u(rng);
  Vec D(g_np, 0.0);
  for (int i = 0; i < g_nbf; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < nocc; ++k) D[static_cast<size_t>(i) * (i + 1) / 2 + j] += C[i * nocc + k] * C[j * nocc + k];
  return D;
}

// sum_ij D_ij F_ij of packed symmetric matrices.
double trace(const Vec& D, const Vec& F) {
  double s = 0;
  for (int i = 0; i < g_nbf; ++i)
    for (int j = 0; j <= i; ++j) {
      const size_t k = static_cast<size_t>(i) * (i + 1) / 2 + j;
      s += (i == j ? 1.0 : 2.0) * D[k] * F[k];
    }
  return s;
}

void expect_vec_near(const Vec& a, const Vec& b, double rel, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  double big = 0;
  for (double x : b) big = std::max(big, std::fabs(x));
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], rel * big) << what << " element " << i;
}

Vec slice(const Vec& x, int64_t from, int64_t n) { return Vec(x.begin() + from, x.begin() + from + n); }

struct LocalFixture : ::testing::Test {
  static void SetUpTestSuite() {
    test_runtime_init(256, 128);
    gf::store_molecule(" 8 0.05 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.1 -1.40 -0.90\n");
    gf::store_model_atoms();
    Molecule* mol = mol_record_read(1, "Molecule");
    g_nbf = bas_record_read(1, "Basis", mol)->nfunc;
    g_np = static_cast<int64_t>(g_nbf) * (g_nbf + 1) / 2;
    mem_free(mol);
    Da = density(5, 1);
    Db = density(4, 2);
    gf::store_doubles("Da", Da);
    gf::store_doubles("Db", Db);
  }
  static void store_grid(int use43 = 1) {
    std::vector<int> nrad(9, -1);
    nrad[1] = 10;
    nrad[8] = 14;
    gf::store_grid(nrad, 110, 50, 1e-6, use43);
  }
  static Vec Da, Db;
};
Vec LocalFixture::Da, LocalFixture::Db;

// The orbital-basis exchange-correlation matrices of Slater exchange on the
// stored grid and weights.
void slater_matrices(int closed, Vec* Fa, Vec* Fb) {
  gf::store_functional(gf::slater());
  gf::store_int("closed", closed);
  gf::store_int("grid_fine", 1);
  gf::store_doubles("Fa", Vec(g_np, 0.0));
  gf::store_doubles("Fb", Vec(g_np, 0.0));
  grid_integrate_xc_orbital();
  *Fa = gf::read_doubles("Fa", g_np);
  *Fb = gf::read_doubles("Fb", g_np);
}

// C rho^(1/3) t phi_mu phi_nu on the stored grid and weights, t = 1 -
// |grad rho|^2 / (4 t2 rho), for the packed density D.
Vec indicator_matrix(const Vec& D) {
  constexpr double C = -1.2407009817988;
  GridPass pass;
  grid_pass_open(&pass, "Grid", "Basis", "test");
  grid_pass_extents(&pass, pass.grid->cutoff[0]);
  const Vec W = gf::read_doubles("grid_W", pass.grid->npoints[0]);
  Vec F(g_np, 0.0);
  grid_pass_run(&pass, [&](int64_t g, int j) {
    const int n = grid_pass_ao(&pass, j, 1);
    double pd[7] = {0, 0, 0, 0, 0, 0, 0};
    grid_point_density_tau(D.data(), pd, pass.ao, pass.index, 4, n);
    if (pd[0] < 1e-10 || pd[4] <= 0) return;
    const double t = 1.0 - (pd[1] * pd[1] + pd[2] * pd[2] + pd[3] * pd[3]) / (4 * pd[4] * pd[0]);
    const double v = C * std::cbrt(pd[0]) * t * W[g];
    for (int a = 0; a < n; ++a)
      for (int b = 0; b <= a; ++b) {
        const int mu = pass.index[a], nu = pass.index[b];
        F[static_cast<size_t>(mu) * (mu + 1) / 2 + nu] += v * pass.ao[4 * a] * pass.ao[4 * b];
      }
  });
  grid_pass_close(&pass);
  msg_op(F.data(), static_cast<int>(g_np), MSG_DOUBLE, 0, '+');
  msg_op(F.data(), static_cast<int>(g_np), MSG_DOUBLE, 0, 'b');
  return F;
}

TEST_F(LocalFixture, LocalFrontMatricesAreTheSlaterPotentialAndItsIndicatorProduct) {
  for (int closed = 1; closed >= 0; --closed) {
    store_grid();
    if (msg_master) {
      store_alloc(closed ? "Va_c" : "Va_o", 16 * g_np);
      if (!closed) store_alloc("Vb_o", 16 * g_np);
    }
    ::testing::internal::CaptureStdout();
    grid_xc_local_front("Molecule", "Basis", "Grid", "grid_W", "Da", "Db", closed ? "Va_c" : "Va_o",
                        closed ? "Vb_c" : "Vb_o", closed);
    const std::string out = ::testing::internal::GetCapturedStdout();
    Grid* grid = grid_read(1, "Grid");
    if (msg_master) {
      char line[32];
      std::snprintf(line, sizeof line, " grid: %8d\n", grid->npoints[0]);
      EXPECT_NE(out.find(line), std::string::npos) << out;
      EXPECT_NE(grid->npoints[0], 110 * grid->nshell);  // rebuilt
      if (closed) {
        EXPECT_EQ(store_exists("Vb_c"), 0);
      }
    }
    EXPECT_EQ(grid->use43, 1);  // the user's choice, though the front judged with use43 0
    mem_free(grid);
    Vec Fa, Fb;
    slater_matrices(closed, &Fa, &Fb);  // reads "grid_W": current after the front
    const Vec Va = gf::read_doubles(closed ? "Va_c" : "Va_o", 2 * g_np);
    const std::string what = closed ? "closed" : "open";
    expect_vec_near(slice(Va, 0, g_np), Fa, 1e-10, what + " Slater alpha");
    expect_vec_near(slice(Va, g_np, g_np), indicator_matrix(Da), 1e-12, what + " indicator alpha");
    if (!closed) {
      const Vec Vb = gf::read_doubles("Vb_o", 2 * g_np);
      expect_vec_near(slice(Vb, 0, g_np), Fb, 1e-10, "Slater beta");
      expect_vec_near(slice(Vb, g_np, g_np), indicator_matrix(Db), 1e-12, "indicator beta");
    }
  }
}

Functional model(const char* name, int n0, int n1, int n2) {
  double p[32] = {};
  const int n[5] = {n0, n1, n2, 0, 0};
  for (int m = 0; m < 32; ++m) p[m] = 0.3 * std::sin(0.7 * m + 1.0);
  p[0] = 0.6;
  p[1] = 1.5;
  Functional f;
  EXPECT_EQ(xc_functional_by_name(&f, name, p, n), 1);
  return f;
}

// sum_spin tr(D1 F(p)), F the model matrices of the densities D0 on the
// stored grid and weights.
double integrated(const Functional& f, int closed) {
  gf::store_functional(f);
  grid_xc_functional_front("Molecule", "Basis", "functional", "Grid", "grid_W", "Da", "Db", "Fa0", "Fb0", closed, 0);
  const Vec Fa = gf::read_doubles("Fa0", g_np);
  const Vec& Da = LocalFixture::Da;
  const Vec& Db = LocalFixture::Db;
  if (closed) return 2 * trace(Db, Fa);
  const Vec Fb = gf::read_doubles("Fb0", g_np);
  return trace(Db, Fa) + trace(Da, Fb);
}

TEST_F(LocalFixture, ParameterGradientIsTheDifferenceOfTheIntegratedPotential) {
  store_grid();
  grid_weights_orbital();
  // First densities Da, Db; second densities Db, Da.
  struct Case {
    Functional f;
    int closed;
    std::vector<int> params;
  };
  const Case cases[] = {{model("VGGA", 2, 2, 2), 0, {0, 1, 2, 7}},
                        {model("VGGA#1", 2, 2, 2), 1, {0, 1, 3, 9}},
                        {model("VT2", 3, 2, 0), 0, {0, 4}}};
  for (const Case& c : cases) {
    gf::store_functional(c.f);
    // An entry per record: the gradients differ in length.
    const std::string out = "g_xc" + std::to_string(c.f.n[4]);
    grid_xc_response_front("Molecule", "Basis", "functional", "Grid", "grid_W", out.c_str(), "Da", "Db", "Db", "Da",
                           c.closed);
    const Vec g = gf::read_doubles(out.c_str(), c.f.nparam);
    for (int m : c.params) {
      const double h = m < 2 && c.f.n[4] != 2 ? 1e-5 : 1.0;  // the coefficients enter linearly
      Functional fp = c.f, fm = c.f;
      fp.p[m] += h;
      fm.p[m] -= h;
      const double d = (integrated(fp, c.closed) - integrated(fm, c.closed)) / (2 * h);
      EXPECT_NEAR(g[m], d, 1e-8 * (1 + std::fabs(d))) << "variant " << c.f.n[4] << " parameter " << m;
    }
  }
}

TEST_F(LocalFixture, FunctionalFrontUsesTheStoredGridUnlessItRebuilds) {
  store_grid(0);  // the front judges with use43 set, and stores the user's 0
  grid_weights_orbital();
  const Functional f = model("VGGA", 2, 2, 2);
  gf::store_functional(f);
  ::testing::internal::CaptureStdout();
  grid_xc_functional_front("Molecule", "Basis", "functional", "Grid", "grid_W", "Da", "Db", "Fa0", "Fb0", 0, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const Vec Fa = gf::read_doubles("Fa0", g_np), Fb = gf::read_doubles("Fb0", g_np);
  // A record of another functional has no model terms: zero matrices (the
  // correlated drivers then run on the plain Fock matrix).
  Functional pbe;
  ASSERT_EQ(xc_functional_by_name(&pbe, "PBE", nullptr, nullptr), 1);
  gf::store_functional(pbe);
  grid_xc_functional_front("Molecule", "Basis", "functional", "Grid", "grid_W", "Da", "Db", "Fp", "Fp", 1, 0);
  EXPECT_EQ(gf::read_doubles("Fp", g_np), Vec(g_np, 0.0));
  gf::store_functional(f);
  // Doubled weights under another name double the matrices.
  Grid* grid = grid_read(1, "Grid");
  Vec W = gf::read_doubles("grid_W", grid->npoints[0]);
  for (double& w : W) w *= 2;
  gf::store_doubles("W2", W);
  grid_xc_functional_front("Molecule", "Basis", "functional", "Grid", "W2", "Da", "Db", "Fa0", "Fb0", 0, 0);
  Vec Fa2 = gf::read_doubles("Fa0", g_np);
  for (double& x : Fa2) x *= 0.5;
  expect_vec_near(Fa2, Fa, 1e-14, "doubled weights");
  // Rebuilt: the grid of the density, stored with the user's use43.
  ::testing::internal::CaptureStdout();
  grid_xc_functional_front("Molecule", "Basis", "functional", "Grid", "grid_W", "Da", "Db", "Fa0", "Fb0", 0, 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  Grid* rebuilt = grid_read(1, "Grid");
  if (msg_master) {
    char line[32];
    std::snprintf(line, sizeof line, " grid: %8d\n", rebuilt->npoints[0]);
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  EXPECT_NE(rebuilt->npoints[0], grid->npoints[0]);
  EXPECT_EQ(rebuilt->use43, 0);
  // Both stored weight arrays belong to it: the orbital-basis pass runs.
  slater_matrices(0, &W, &W);
  mem_free(grid);
  // Open shell writes both matrices; they differ.
  const Vec Fa3 = gf::read_doubles("Fa0", g_np), Fb3 = gf::read_doubles("Fb0", g_np);
  EXPECT_NE(Fa3, Fb3);
  EXPECT_NE(Fa, Fb);
}

}  // namespace
