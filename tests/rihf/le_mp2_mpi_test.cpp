// The robust-fit MP2 with relaxed density on the global fit
// (pf::write_global_fit):
// with it the robust integrals are those of plain density fitting, so on
// the converged fitted Hartree-Fock orbitals of water (frozen core) the MP2
// energy is psi4's DF-MP2 (tools/rimp2_gradient_psi4_ref.py, the same
// fitting set), and the relaxed and energy-weighted densities are those of
// the tree's RI-MP2 on the same orbitals; the relaxed dipole is psi4's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "integrals/fitting/fitting.hpp"
#include "rihf/le_mp2.hpp"
#include "rihf/mp2.hpp"
#include "rihf/pairfit_fixture.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "rihf/rimp2_gradient_psi4_ref.inc"

struct Atom {
  int Z;
  double x[3];
};
std::vector<Atom> kWater = {{8, {0.0, 0.0, 0.0}}, {1, {0.0, 1.43, -1.1}}, {1, {0.1, -1.43, -1.0}}};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// One calculation of the theory through the dispatcher (a gradient with
// derivative 1; control adds words to the control group).
double calc(const std::string& theory, const std::string& scf, int derivative = 0, const std::string& control = "") {
  std::string mol = " $molecule units=bohr mult=1 cartesian\n";
  char line[96];
  for (const Atom& a : kWater) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
    mol += line;
  }
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis-ri.lib " + control + " $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-13 $end\n" + mol + " $end\n");
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
  return sf::stored_double("Energy");
}

double bcast(double v) {
  msg_op(&v, 1, MSG_DOUBLE, 0, 'b');
  return v;
}

// Electronic dipole tr(D Sxyz_k) subtracted from the nuclear one.
std::vector<double> dipole(const std::vector<double>& D, int n) {
  const int64_t nn = int64_t{n} * (n + 1) / 2;
  const std::vector<double> S = gf::read_doubles("Sxyz", 3 * nn);
  std::vector<double> mu(3, 0.0);
  for (int k = 0; k < 3; ++k) {
    for (const Atom& a : kWater) mu[k] += a.Z * a.x[k];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const int64_t x = int64_t{i} * (i + 1) / 2 + j;
        mu[k] -= (i == j ? 1.0 : 2.0) * D[x] * S[k * nn + x];
      }
  }
  return mu;
}

// n doubles of this process's own entry.
std::vector<double> local_doubles(const char* name, int64_t n) {
  std::vector<double> x(n > 0 ? n : 1, 0.0);
  if (n > 0) store_read(name, 0, x.data(), 8 * n);
  return x;
}

double worst(const std::vector<double>& a, const std::vector<double>& b) {
  double w = 0.0;
  for (size_t i = 0; i < a.size(); ++i) w = std::max(w, std::fabs(a[i] - b[i]));
  return w;
}

TEST(LeMp2, GlobalFitIsDfMp2WithItsRelaxedDensity) {
  const double erimp2 = calc("rimp2", "convergence=1e-10");
  const int n = sf::stored_int("Nbasis"), m = sf::stored_int("Nfit");
  const int nc = sf::stored_int("Ncore"), no = sf::stored_int("Na");
  const int64_t nn = int64_t{n} * (n + 1) / 2;
  const std::vector<double> Dref = gf::read_doubles("D", nn), Wref = gf::read_doubles("W", nn);
  double energy = bcast(sf::stored_double("ESCF"));

  // The three-centre file as the dispatcher writes it, and the global fit.
  int32_t ialg = msg_master ? store_read_int("v_alg") : 0;
  double cut[2] = {msg_master ? store_read_double("ricut") : 0.0, 1e-13};
  msg_op(&ialg, 1, MSG_INT, 0, 'b');
  msg_op(cut, 2, MSG_DOUBLE, 0, 'b');
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr, "IMNN",
                              "VMNN", nullptr, nullptr, 0, ialg, cut[1], cut[0]);
  pf::write_global_fit(pf::dims(), pf::gather_three_centre(pf::dims(), "IMNN", "VMNN"), "ICmnn", "Cmnn");
  std::string out;
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  ri_mp2_relaxed_sparse("ICmnn", "Cmnn", "IMNN", "VMNN", "VMM", "PMM", 1e-10, "Ca", "Cb", "ea", "eb", "Da", "Db", "D",
                        "W", "dm", "vm", "Rmna", "Rmnb", "Smna", "Smnb", "Pmna", "Pmnb", "Qmna", "Qmnb", "Rmaa",
                        "Rmbb", "Smaa", "Smbb", "Rmva", "Rmvb", "Smva", "Smvb", "Pmva", "Pmvb", "Qmva", "Qmvb", "Amva",
                        "Amvb", &energy, nc, no - nc, no - nc, n, m, 1, 0);
  if (capture) out = testing::internal::GetCapturedStdout();
  energy = bcast(energy);
  // psi4 converges its SCF to 1e-12 (energy) and 1e-11 (density); ours to
  // a rotation gradient of 1e-10.
  EXPECT_NEAR(energy, kWaterRiMp2GradEnergy, 1e-8);
  EXPECT_NEAR(energy, erimp2, 1e-9);
  if (msg_master) {
    EXPECT_TRUE(has(out, "\n MP2:\n")) << out;
    EXPECT_TRUE(has(out, " HF response:\n it= 1: g=")) << out;
    EXPECT_FALSE(has(out, "not converged")) << out;
  }
  const std::vector<double> D = gf::read_doubles("D", nn), W = gf::read_doubles("W", nn);
  const std::vector<double> mu = dipole(D, n);
  if (msg_master) {
    // Both responses are solved to residuals of 1e-10.
    EXPECT_LT(worst(D, Dref), 1e-8);
    EXPECT_LT(worst(W, Wref), 1e-8);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mu[k], kWaterRiMp2Dipole[k], 1e-6) << k;
  }
  for (const char* e : {"Cmnn", "ICmnn", "VMNN", "IMNN"}) store_free(e);
}

// The gradient densities on the global fit against those of the tree's
// RI-MP2 on the same orbitals and file. With C = V^-1 I (I the three-centre
// integrals) the pair-fit density Gp enters the gradient through dC = V^-1
// dI - V^-1 dV C: the three-index density of I is G3 + V^-1 Gp, the metric
// density PMM - (X + X^T)/2 with X_LM = sum_mn (V^-1 Gp(mn))_L C_M(mn).
TEST(LeMp2, GlobalFitGradientDensitiesAreThoseOfRiMp2) {
  calc("rimp2", "convergence=1e-10");
  const int n = sf::stored_int("Nbasis"), m = sf::stored_int("Nfit");
  const int nc = sf::stored_int("Ncore"), no = sf::stored_int("Na");
  const int64_t mm = int64_t{m} * (m + 1) / 2;
  int32_t ialg = msg_master ? store_read_int("v_alg") : 0;
  double cut[2] = {msg_master ? store_read_double("ricut") : 0.0, 1e-13};
  msg_op(&ialg, 1, MSG_INT, 0, 'b');
  msg_op(cut, 2, MSG_DOUBLE, 0, 'b');
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr, "IMNN",
                              "VMNN", nullptr, nullptr, 0, ialg, cut[1], cut[0]);
  const int64_t nd = store_size("VMNN") / 8;
  store_alloc("VMNNle", 8 * (nd > 0 ? nd : 1));
  if (nd > 0) store_copy("VMNNle", "VMNN", 0, 0, 8 * nd);
  pf::write_global_fit(pf::dims(), pf::gather_three_centre(pf::dims(), "IMNN", "VMNN"), "ICmnn", "Cmnn");
  const std::vector<double> C = msg_master ? local_doubles("Cmnn", int64_t{n} * n * m) : std::vector<double>();
  if (msg_master) store_alloc("PMMle", 8 * mm);
  double e = 0.0;
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  ri_mp2_stored("IMNN", "VMNN", "VMM", "PMM", "Ca", "Cb", "ea", "eb", "Da", "Db", "D", "W", &e, nc, no - nc, no - nc, n,
                1, m, 1, 1e-10);
  ri_mp2_relaxed_sparse("ICmnn", "Cmnn", "IMNN", "VMNNle", "VMM", "PMMle", 1e-10, "Ca", "Cb", "ea", "eb", "Da", "Db",
                        "D", "W", "dm", "vm", "Rmna", "Rmnb", "Smna", "Smnb", "Pmna", "Pmnb", "Qmna", "Qmnb", "Rmaa",
                        "Rmbb", "Smaa", "Smbb", "Rmva", "Rmvb", "Smva", "Smvb", "Pmva", "Pmvb", "Qmva", "Qmvb", "Amva",
                        "Amvb", &e, nc, no - nc, no - nc, n, m, 1, 1);
  if (capture) testing::internal::GetCapturedStdout();

  // V^-1 Gp(mn) for every ordered pair, from the master's block.
  std::vector<double> G(int64_t{n} * n * m, 0.0);
  if (msg_master) {
    const std::vector<double> Gp = local_doubles("Cmnn", int64_t{n} * n * m);
    for (int64_t p = 0; p < int64_t{n} * n; ++p)
      ri_apply_inverse_metric_master("VMM", &Gp[p * m], &G[p * m], m);
  }
  msg_op(G.data(), static_cast<int>(G.size()), MSG_DOUBLE, 0, 'b');
  // Position by position over this process's part of the three-centre file.
  const std::vector<double> ref = local_doubles("VMNN", nd), mine = local_doubles("VMNNle", nd);
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head("IMNN");
  std::vector<int32_t> rec(h.A + h.B + 2), pf(n + 1), kf(m + 1);
  int64_t ioff = h.head_bytes, pos = 0;
  double worst3 = 0.0, scale = 0.0;
  for (int r = 0; r < h.R; ++r) {
    store_read("IMNN", ioff, rec.data(), 4 * static_cast<int64_t>(rec.size()));
    ioff += 4 * static_cast<int64_t>(rec.size());
    const int Np = ri_expand(h.boff, rec.data() + 1, rec[0], pf.data());
    const int32_t* ks = rec.data() + 1 + h.A;
    const int Nk = ri_expand(h.koff, ks + 1, ks[0], kf.data());
    for (int mu = h.boff[h.owned[r]]; mu < h.boff[h.owned[r] + 1]; ++mu)
      for (int p = 0; p < Np; ++p)
        for (int k = 0; k < Nk; ++k, ++pos) {
          const double want = mine[pos] + G[(int64_t{mu} * n + pf[p]) * m + kf[k]];
          worst3 = std::max(worst3, std::fabs(want - ref[pos]));
          scale = std::max(scale, std::fabs(ref[pos]));
        }
  }
  mem_free(mark);
  EXPECT_EQ(pos, nd);
  // A process may hold no shell of the file: the largest element over all.
  msg_op(&scale, 1, MSG_DOUBLE, 0, '>');
  msg_op(&scale, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_GT(scale, 1e-3);
  // Both responses are solved to residuals of 1e-10; V^-1 applied to the
  // pair-fit density loses digits to the metric's conditioning: 1e-8
  // relative to the largest element.
  EXPECT_LT(worst3, 1e-8 * scale) << "largest element " << scale;
  if (msg_master) {
    std::vector<double> X(int64_t{m} * m, 0.0);
    for (int64_t p = 0; p < int64_t{n} * n; ++p)
      for (int L = 0; L < m; ++L)
        for (int M = 0; M < m; ++M) X[int64_t{L} * m + M] += G[p * m + L] * C[p * m + M];
    const std::vector<double> pref = local_doubles("PMM", mm), ple = local_doubles("PMMle", mm);
    double worstp = 0.0, pscale = 0.0;
    for (double x : pref) pscale = std::max(pscale, std::fabs(x));
    for (int K = 0; K < m; ++K)
      for (int L = 0; L <= K; ++L) {
        const int64_t x = int64_t{K} * (K + 1) / 2 + L;
        worstp = std::max(worstp, std::fabs(ple[x] - 0.5 * (X[int64_t{K} * m + L] + X[int64_t{L} * m + K]) - pref[x]));
      }
    EXPECT_LT(worstp, 1e-8 * pscale) << "largest element " << pscale;
    store_free("PMMle");
  }
  for (const char* name : {"Cmnn", "ICmnn", "VMNNle", "VMNN", "IMNN"}) store_free(name);
}

// The real pair fit through the dispatcher: the analytic gradient equals
// central differences of the energy (h = 1e-3 bohr; the truncation error
// stays below 3e-7), the net force vanishes, the relaxed densities keep the
// electron count, and the relaxed dipole is the derivative of the energy by
// a uniform field (f = 2e-4 au; the hyperpolarisability term leaves about
// 1e-7).
TEST(LeMp2, RealPairFitGradientAndDipoleAreDerivatives) {
  const std::string scf = "convergence=1e-10";
  calc("lemp2_n3", scf, 1);
  const std::vector<double> g = gf::read_doubles("Gradient", 9);
  const std::vector<double> mu = gf::read_doubles("Dipole", 3);
  const int n = sf::stored_int("Nbasis");
  const int64_t nn = int64_t{n} * (n + 1) / 2;
  const std::vector<double> D = gf::read_doubles("D", nn), S = gf::read_doubles("S", nn);
  double trace = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) trace += (i == j ? 1.0 : 2.0) * D[int64_t{i} * (i + 1) / 2 + j] * S[int64_t{i} * (i + 1) / 2 + j];
  EXPECT_NEAR(trace, 10.0, 1e-9);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k] + g[3 + k] + g[6 + k], 0.0, 1e-9) << k;
  const double h = 1e-3;
  for (auto [A, k] : {std::pair{0, 2}, std::pair{1, 1}, std::pair{2, 0}}) {
    std::vector<double> e(2);
    for (int s = 0; s < 2; ++s) {
      const double x0 = kWater[A].x[k];
      kWater[A].x[k] = x0 + (s == 0 ? h : -h);
      e[s] = calc("lemp2_n3", scf);
      kWater[A].x[k] = x0;
    }
    EXPECT_NEAR(g[3 * A + k], (e[0] - e[1]) / (2 * h), 1e-6) << A << " " << k;
  }
  const double f = 2e-4;
  for (int k : {0, 2}) {
    std::vector<double> e(2);
    for (int s = 0; s < 2; ++s) {
      char field[96];
      const double v = s == 0 ? f : -f;
      std::snprintf(field, sizeof field, "field=%.8f,%.8f,%.8f", k == 0 ? v : 0.0, k == 1 ? v : 0.0, k == 2 ? v : 0.0);
      e[s] = calc("lemp2_n3", scf, 0, field);
    }
    EXPECT_NEAR(mu[k], (e[0] - e[1]) / (2 * f), 1e-6) << k;
  }
}

}  // namespace
