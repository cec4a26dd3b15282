// The second-derivative passes on a distorted water molecule: the kernel
// matrix applied to perturbations against the response pass, the nuclear
// derivatives of the potential vectors against differences of the energy
// pass on displaced molecules (the grid moving with its atoms), and the
// Hessian term against differences of the gradient, itself checked against
// differences of the energy; translational sums vanish.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dft/grid_deriv.hpp"
#include "dft/grid_fit.hpp"
#include "dft/grid_nuc.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "dft/xc.hpp"
#include "grid_fixture.hpp"

namespace {

using Vec = std::vector<double>;

// Zero until SetUpTestSuite reads it from the "Basis2" record. The helpers size their vectors and
// store reads by it, so they work only inside this suite.
int g_nfit = 0;
constexpr int kAtoms = 3, kN3 = 9;

// Reads private copies of the three records. The destructor frees mol, so helpers take this struct
// by reference; moving an atom in mol->xyz leaves the stored molecule as it was.
struct Records {
  Molecule* mol;
  Basis* basis;
  Grid* grid;
  Records() {
    mol = mol_record_read(1, "Molecule");
    basis = bas_record_read(1, "Basis2", mol);
    grid = grid_read(1, "Grid");
  }
  ~Records() { mem_free(mol); }
};

// Hands the master's values to every process. The passes leave their results on the master, and
// after this call all processes can run the same checks.
void bcast(Vec& x) { msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b'); }

// Returns scale * base plus uniform noise within amp. The fixed seed gives each process the same
// vector, and a zero base gives a pure perturbation.
Vec noisy(const Vec& base, double scale, double amp, int seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-amp, amp);
  Vec x(base.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = scale * base[i] + u(rng);
  return x;
}

double max_abs(const Vec& x) {
  double m = 0;
  for (double v : x) m = std::max(m, std::fabs(v));
  return m;
}

// The bound is rel times the largest element of b, so small elements are held to an absolute error
// and an all-zero b demands exact equality. A failed ASSERT leaves this helper only; the calling
// test goes on.
void expect_vec_near(const Vec& a, const Vec& b, double rel, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  const double big = max_abs(b);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], rel * big) << what << " element " << i;
}

// Set-up order matters: the molecule, atoms and grid must be in the store before grid_weights and
// Records use them. da and db are each half the atomic density plus different noise, so the two
// spins differ and a mix-up of alpha and beta shows.
struct DerivFixture : ::testing::Test {
  static void SetUpTestSuite() {
    test_runtime_init(256, 128);
    gf::store_molecule(" 8 0.05 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.1 -1.40 -0.90\n");
    gf::store_model_atoms();
    std::vector<int> nrad(9, -1);
    nrad[1] = 10;
    nrad[8] = 14;
    gf::store_grid(nrad, 110, 50);
    grid_weights();
    Records r;
    g_nfit = r.basis->nfunc;
    atomic = gf::read_doubles("atomic_d", g_nfit);
    da = noisy(atomic, 0.5, 0.02, 1);
    db = noisy(atomic, 0.5, 0.02, 2);
  }
  static Vec atomic, da, db;
};
Vec DerivFixture::atomic, DerivFixture::da, DerivFixture::db;

// ---- Kernel matrix ---------------------------------------------------------

// fa1, fb1 of the store-driven response pass on the fine grid.
void response(const Functional& f, int closed, const Vec& a, const Vec& b, const Vec& pa, const Vec& pb, Vec* fa1,
              Vec* fb1) {
  // The pass takes its input from the store, so everything is stored before the call. Later calls
  // overwrite these entries, including "closed".
  gf::store_functional(f);
  gf::store_int("closed", closed);
  gf::store_int("d2loc", 0);
  gf::store_int("grid_fine", 1);
  gf::store_doubles("da", a);
  gf::store_doubles("db", b);
  gf::store_int("ND1", 1);
  gf::store_doubles("da1", pa);
  gf::store_doubles("db1", pb);
  grid_xc_response();
  *fa1 = gf::read_doubles("fa1", g_nfit);
  *fb1 = gf::read_doubles("fb1", g_nfit);
}

// y = P x with P packed symmetric.
Vec packed_times(const Vec& P, const Vec& x) {
  const int n = static_cast<int>(x.size());
  Vec y(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // Row i of the lower triangle starts at i(i+1)/2: element (2,1) is at 3 + 1 = 4.
      const double p = P[static_cast<size_t>(i) * (i + 1) / 2 + j];
      y[i] += p * x[j];
      // The mirrored element contributes too; the diagonal is skipped here so that it counts once.
      if (j < i) y[j] += p * x[i];
    }
  return y;
}

TEST_F(DerivFixture, KernelMatrixAppliedToPerturbationsIsTheResponse) {
  Records r;
  const int n = g_nfit;
  const Vec pa = noisy(Vec(n, 0.0), 1, 0.05, 5), pb = noisy(Vec(n, 0.0), 1, 0.05, 6);
  for (const Functional& f : {gf::pbe(), gf::lsd(), gf::blyp()}) {
    const std::string what = "exchange " + std::to_string(f.exchange);
    Vec faa(n * (n + 1) / 2), fbb(n * (n + 1) / 2), fab(n * n);
    // The mode argument picks the block: -1 alpha-alpha and 1 beta-beta, both packed triangles,
    // and 0 the alpha-beta block as a full n by n square.
    grid_xc_response_pass(r.mol, r.basis, r.grid, da.data(), db.data(), atomic.data(), faa.data(), f, -1, 0);
    grid_xc_response_pass(r.mol, r.basis, r.grid, da.data(), db.data(), atomic.data(), fbb.data(), f, 1, 0);
    grid_xc_response_pass(r.mol, r.basis, r.grid, da.data(), db.data(), atomic.data(), fab.data(), f, 0, 0);
    bcast(faa);
    bcast(fbb);
    bcast(fab);
    Vec fa1, fb1;
    response(f, 0, da, db, pa, pb, &fa1, &fb1);
    // faa da1 + fab^T db1 = fa1; fbb db1 + fab da1 = fb1.
    Vec ya = packed_times(faa, pa), yb = packed_times(fbb, pb);
    // Rows of fab belong to beta and columns to alpha. The beta perturbation is therefore summed
    // over rows into ya, and the alpha one over columns into yb.
    for (int mu = 0; mu < n; ++mu)
      for (int nu = 0; nu < n; ++nu) {
        ya[nu] += fab[static_cast<size_t>(mu) * n + nu] * pb[mu];
        yb[mu] += fab[static_cast<size_t>(mu) * n + nu] * pa[nu];
      }
    expect_vec_near(ya, fa1, 1e-12, what + " alpha");
    expect_vec_near(yb, fb1, 1e-12, what + " beta");
    // The alpha-beta block is not symmetric.
    double asym = 0;
    for (int mu = 0; mu < n; ++mu)
      for (int nu = 0; nu < mu; ++nu)
        asym = std::max(asym, std::fabs(fab[static_cast<size_t>(mu) * n + nu] - fab[static_cast<size_t>(nu) * n + mu]));
    // With density values alone the block holds products of two function values and is symmetric;
    // only gradient terms can make it differ from its transpose.
    if (f.deriv_order == 1) {
      EXPECT_GT(asym, 1e-6 * max_abs(fab)) << what;
    }
    // Closed shell: Kaa + Kab, whatever the mode.
    Vec fc(n * (n + 1) / 2), fc0(n * (n + 1) / 2);
    // Closed shell needs no beta density, hence the null pointer. Modes -1 and 0 must give the
    // same packed matrix bit for bit.
    grid_xc_response_pass(r.mol, r.basis, r.grid, da.data(), nullptr, atomic.data(), fc.data(), f, -1, 1);
    grid_xc_response_pass(r.mol, r.basis, r.grid, da.data(), nullptr, atomic.data(), fc0.data(), f, 0, 1);
    bcast(fc);
    bcast(fc0);
    EXPECT_EQ(fc, fc0);
    // Both spins get the same perturbation, so the response is (Kaa + Kab) pa and one packed
    // matrix is enough.
    response(f, 1, da, da, pa, pa, &fa1, &fb1);
    expect_vec_near(packed_times(fc, pa), fa1, 1e-12, what + " closed");
  }
}

// ---- Moving-grid energy and gradient ----------------------------------------

// The energy on the displaced molecule: weights of the moving grid (frames
// fixed), then the energy pass.
double energy(Records& r, const Functional& f, const Vec& a, const Vec& b, int closed, Vec* fa = nullptr,
              Vec* fb = nullptr) {
  // The weights are formed anew on each call because they depend on the atom positions. Weights
  // kept from another geometry would lose the weight derivative from the differences.
  Vec W(r.grid->npoints[0]);
  grid_xc_pass_b(r.mol, r.basis, r.grid, W.data(), nullptr, DerivFixture::atomic.data(), 1);
  Vec va(g_nfit), vb(g_nfit);
  double e[2];
  grid_xc_pass_c(r.mol, r.basis, r.grid, W.data(), a.data(), b.data(), va.data(), vb.data(), &e[0], &e[1], f, 1,
                 closed, 1);
  msg_op(e, 2, MSG_DOUBLE, 0, 'b');
  // The broadcast involves all processes, so they must agree on whether fa and fb are asked for.
  if (fa) {
    bcast(va);
    *fa = va;
  }
  if (fb) {
    bcast(vb);
    *fb = vb;
  }
  return e[0] + e[1];
}

// The gradient of that energy (coefficients fixed), from the point kernels:
// sum W F' + e W', owner entries by the translational rule.
Vec gradient(Records& r, const Functional& f, const Vec& a, const Vec& b, int closed) {
  // Moving an atom differentiates the basis functions once more than the functional needs. Each
  // function then has 10 values (1 value, 3 first, 6 second derivatives) with density gradients,
  // or 4 without.
  const int L = f.deriv_order;
  const int G = L ? 10 : 4;
  GridPass pass;
  grid_pass_attach(&pass, r.mol, r.grid, r.basis, r.grid->cutoff[0], "Basis2", "test");
  pass.g = 0;
  Vec grad(kN3, 0.0), dw(kN3), Da(4 * kN3), Db(4 * kN3), F(kN3);
  grid_pass_run(&pass, [&](int64_t, int j) {
    grid_pass_ao(&pass, j, L + 1);
    const int nl = pass.nlist;
    // Starts as the shell's quadrature weight; the partition call completes it and gives its
    // nuclear derivatives in dw.
    double w = pass.wshell[j];
    grid_partition_weight(pass.own, nl, pass.start, pass.index, pass.ao, G, DerivFixture::atomic.data(), &w, dw.data(), nullptr,
                          1);
    double ua[4], ub[4], ex, ec, d1a[4], d1b[4];
    grid_point_density_nuc_fit(L, nl, pass.start, pass.index, pass.ao, G, a.data(), ua, Da.data());
    grid_point_density_nuc_fit(L, nl, pass.start, pass.index, pass.ao, G, closed ? a.data() : b.data(), ub,
                               Db.data());
    xc_functional(&f, ua, ub, &ex, &ec, d1a, r.grid->small[0], d1b, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, 1);
    // Chain rule over the coordinates of the atoms near this point: Da[4 * i + q] is the
    // derivative of density quantity q for local coordinate i. Without density gradients only q =
    // 0 counts.
    for (int i = 0; i < 3 * nl; ++i) {
      F[i] = 0;
      for (int q = 0; q < (L ? 4 : 1); ++q) F[i] += Da[4 * i + q] * d1a[q] + Db[4 * i + q] * d1b[q];
    }
    // The point moves with its owner atom, so the owner's derivative is minus the sum of the
    // others. This must precede the scatter below, or the gradient would not sum to zero over the
    // atoms.
    grid_translation_rule(nl, pass.own, F.data(), 1);
    grid_translation_rule(nl, pass.own, dw.data(), 1);
    // Local atom l is atom pass.list[l] of the molecule. The two terms are the product rule for
    // weight times energy density.
    for (int l = 0; l < nl; ++l)
      for (int c = 0; c < 3; ++c) grad[3 * pass.list[l] + c] += w * F[3 * l + c] + (ex + ec) * dw[3 * l + c];
  });
  grid_pass_close(&pass);
  // Each process holds only the sum over its own points: add them on the master, then share the
  // total.
  msg_op(grad.data(), kN3, MSG_DOUBLE, 0, '+');
  bcast(grad);
  return grad;
}

// f(displacement of coordinate I by t), restoring the coordinate.
template <class Fn>
auto displaced(Records& r, int I, double t, Fn&& fn) {
  // The saved value is put back rather than subtracting t, since x + t - t can differ from x by
  // rounding and would shift later geometries.
  const double x = r.mol->xyz[I];
  r.mol->xyz[I] = x + t;
  auto v = fn();
  r.mol->xyz[I] = x;
  return v;
}

TEST_F(DerivFixture, ReferenceGradientIsTheDifferenceOfTheEnergy) {
  Records r;
  // Central differences have an error of order h squared, here about 1e-8 times a third
  // derivative; a much smaller step would amplify rounding in ep - em.
  const double h = 1e-4;
  for (const Functional& f : {gf::pbe(), gf::lsd()}) {
    const Vec g = gradient(r, f, da, db, 0);
    for (int I = 0; I < kN3; ++I) {
      const double ep = displaced(r, I, h, [&] { return energy(r, f, da, db, 0); });
      const double em = displaced(r, I, -h, [&] { return energy(r, f, da, db, 0); });
      EXPECT_NEAR(g[I], (ep - em) / (2 * h), 1e-7) << "exchange " << f.exchange << " coordinate " << I;
    }
    double sum[3] = {0, 0, 0};
    for (int I = 0; I < kN3; ++I) sum[I % 3] += g[I];
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-12);
  }
}

TEST_F(DerivFixture, PotentialDerivativesAreDifferencesOfThePotential) {
  Records r;
  const double h = 1e-4;
  const int64_t n = g_nfit;
  for (const Functional& f : {gf::pbe(), gf::lsd()})
    for (int closed = 0; closed < 2; ++closed) {
      const Vec& b = closed ? da : db;
      Vec outa(kN3 * n), outb(kN3 * n, 7.0);
      grid_xc_deriv1(r.mol, r.basis, r.grid, da.data(), b.data(), atomic.data(), outa.data(), outb.data(), f, 1,
                     closed);
      bcast(outa);
      bcast(outb);
      const std::string what = "exchange " + std::to_string(f.exchange) + " closed " + std::to_string(closed);
      if (closed) {
        EXPECT_EQ(outb, Vec(kN3 * n, 7.0)) << "beta untouched when closed";
      }
      Vec diffa(kN3 * n), diffb(kN3 * n);
      // The density coefficients stay fixed while the atom moves, so the differences hold only the
      // explicit dependence on the geometry.
      for (int I = 0; I < kN3; ++I) {
        Vec fap, fbp, fam, fbm;
        displaced(r, I, h, [&] { return energy(r, f, da, b, closed, &fap, &fbp); });
        displaced(r, I, -h, [&] { return energy(r, f, da, b, closed, &fam, &fbm); });
        for (int mu = 0; mu < n; ++mu) {
          diffa[I * n + mu] = (fap[mu] - fam[mu]) / (2 * h);
          diffb[I * n + mu] = (fbp[mu] - fbm[mu]) / (2 * h);
        }
      }
      expect_vec_near(outa, diffa, 2e-6, what + " alpha");
      if (!closed) expect_vec_near(outb, diffb, 2e-6, what + " beta");
      // Translational invariance: the sum over atoms vanishes.
      for (int c = 0; c < 3; ++c)
        for (int mu = 0; mu < n; ++mu) {
          double s = 0;
          for (int A = 0; A < kAtoms; ++A) s += outa[(3 * A + c) * n + mu];
          ASSERT_NEAR(s, 0.0, 1e-12 * max_abs(outa)) << what;
        }
    }
}

TEST_F(DerivFixture, HessianTermIsTheDifferenceOfTheGradientAndAddsToTheBase) {
  Records r;
  const double h = 1e-4;
  // A packed 9 by 9 triangle has 45 elements.
  const int np = kN3 * (kN3 + 1) / 2;
  struct Case {
    Functional f;
    int closed;
  };
  for (const auto& [f, closed] : {Case{gf::pbe(), 0}, Case{gf::lsd(), 1}, Case{gf::blyp(), 0}, Case{gf::pbe(), 1}}) {
      const Vec& b = closed ? da : db;
      // Two sets: the pair and the pair with spins swapped; a base to add to.
      Vec A(da), B(b);
      // A becomes (da, b) and B becomes (b, da), so set 1 is set 0 with the spins exchanged.
      A.insert(A.end(), b.begin(), b.end());
      B.insert(B.end(), da.begin(), da.end());
      Vec hess(2 * np);
      // A non-zero base that differs in each element reveals a pass that overwrites the array or
      // adds to the wrong place.
      for (int i = 0; i < 2 * np; ++i) hess[i] = 0.001 * i;
      const Vec base = hess;
      grid_xc_deriv2(r.mol, r.basis, r.grid, A.data(), B.data(), atomic.data(), hess.data(), f, 2, closed);
      bcast(hess);
      const std::string what = "exchange " + std::to_string(f.exchange) + " closed " + std::to_string(closed);
      for (int s = 0; s < 2; ++s) {
        const Vec& a1 = s == 0 ? da : b;
        const Vec& b1 = s == 0 ? b : da;
        Vec H(kN3 * kN3), Hd(kN3 * kN3);
        // Takes the base off and unpacks to a full matrix. For set 1, element (1,0) is at 45 + 1 +
        // 0 = 46, where the base was 0.046.
        for (int I = 0; I < kN3; ++I)
          for (int J = 0; J <= I; ++J)
            H[I * kN3 + J] = H[J * kN3 + I] = hess[s * np + I * (I + 1) / 2 + J] - base[s * np + I * (I + 1) / 2 + J];
        // Each displacement of J gives a whole column. Hd is not symmetrised, so the comparison
        // also tests that the differences agree with the symmetric H.
        for (int J = 0; J < kN3; ++J) {
          const Vec gp = displaced(r, J, h, [&] { return gradient(r, f, a1, b1, closed); });
          const Vec gm = displaced(r, J, -h, [&] { return gradient(r, f, a1, b1, closed); });
          for (int I = 0; I < kN3; ++I) Hd[I * kN3 + J] = (gp[I] - gm[I]) / (2 * h);
        }
        expect_vec_near(H, Hd, 1e-6, what + " set " + std::to_string(s));
        // Rows sum to zero over the atoms for each pair of directions.
        for (int I = 0; I < kN3; ++I)
          for (int c = 0; c < 3; ++c) {
            // Moving all atoms together along c leaves the gradient unchanged; for c = 1 the
            // columns are 1, 4 and 7.
            double sum = 0;
            for (int A2 = 0; A2 < kAtoms; ++A2) sum += H[I * kN3 + 3 * A2 + c];
            EXPECT_NEAR(sum, 0.0, 1e-10 * max_abs(H)) << what;
          }
      }
    }
}

}  // namespace
