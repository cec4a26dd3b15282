// Robust pair-fit Hartree-Fock (LEHF_N3) through the dispatcher and the
// driver itself:
// - with a pair-fit file written here that holds the unconstrained global
//   fit C^K_mn = sum_L (V^-1)_KL (L|mn) (one block holding every function)
//   the robust formulas reduce to plain density fitting, so the energy is
//   psi4's DF-RHF with the same fitting set (tools/rihf_psi4_ref.py);
// - at a fixed density the robust Coulomb energies order as EJ(pair fit) <=
//   EJ(global fit) (the global fit minimises the Coulomb norm of the fitting
//   error, and the robust energy is (rho|rho)/2 minus that norm / 2);
// - the gradient equals central differences of the energy (h = 1e-3 bohr)
//   on a water geometry without symmetry, and tr(D S) = N.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "integrals/fitting/fitting.hpp"
#include "rihf/dense/dense_steps.hpp"
#include "rihf/le_hf.hpp"
#include "rihf/pairfit_fixture.hpp"
#include "rihf/three_index.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "rihf/rihf_psi4_ref.inc"

using pf::Vec;

struct Atom {
  int Z;
  double x[3];
};
const std::vector<Atom> kWater = {{8, {0.0, 0.0, 0.0}}, {1, {0.0, 1.43, -1.1}}, {1, {0.1, -1.43, -1.0}}};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// One calculation through the dispatcher; the energy (every process) and
// the master's output.
double run(const std::string& theory, const std::string& task, const std::vector<Atom>& atoms,
           const std::string& scf, std::string* out = nullptr) {
  std::string mol = " $molecule units=bohr cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
    mol += line;
  }
  mol += " $end\n";
  sf::setup_input(" $control task=" + task + " theory=" + theory + " basis=basis-jk.lib $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-13,1e-13 $end\n" + mol);
  if (msg_master) store_write_int("Derivative", task == "gradient" ? 1 : 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  const std::string text = capture ? testing::internal::GetCapturedStdout() : std::string();
  if (out != nullptr) *out = text;
  return sf::stored_double("Energy");
}

double nuclear_repulsion(const std::vector<Atom>& atoms) {
  double e = 0.0;
  for (size_t i = 0; i < atoms.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      const double dx = atoms[i].x[0] - atoms[j].x[0], dy = atoms[i].x[1] - atoms[j].x[1],
                   dz = atoms[i].x[2] - atoms[j].x[2];
      e += atoms[i].Z * atoms[j].Z / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  return e;
}

// Writes the global fit of the whole three-centre tensor as a pair-fit file
// of one block that the master owns (its partner list fills the one slot,
// so it carries no end mark).
void write_global_fit(const pf::Dims& dm, const Vec& T, const char* index, const char* data) {
  const int N = dm.N, M = dm.M;
  const int64_t mm = static_cast<int64_t>(M) * (M + 1) / 2;
  // V^-1 applied as V^-1/2 V^-1/2 (second block of the metric entry), as the
  // fitted drivers apply it.
  const Vec half = pf::master_read("VMM", mm, mm);
  Vec H(static_cast<size_t>(M) * M), Vi(static_cast<size_t>(M) * M, 0.0);
  for (int K = 0; K < M; ++K)
    for (int L = 0; L < M; ++L) H[static_cast<size_t>(K) * M + L] = pf::packed_at(half, K, L);
  for (int K = 0; K < M; ++K)
    for (int P = 0; P < M; ++P)
      for (int L = 0; L < M; ++L)
        Vi[static_cast<size_t>(K) * M + L] += H[static_cast<size_t>(K) * M + P] * H[static_cast<size_t>(P) * M + L];
  Vec C(static_cast<size_t>(N) * N * M, 0.0);
  for (size_t mn = 0; mn < static_cast<size_t>(N) * N; ++mn)
    for (int K = 0; K < M; ++K) {
      double s = 0.0;
      for (int L = 0; L < M; ++L) s += Vi[static_cast<size_t>(K) * M + L] * T[mn * M + L];
      C[mn * M + K] = s;
    }
  const int32_t own = msg_master ? 1 : 0;
  const int32_t ints[] = {1, own, 0, N, 0, M, 0, 0};
  store_alloc(index, sizeof ints);
  store_write(index, 0, ints, sizeof ints);
  store_alloc(data, msg_master ? 8 * static_cast<int64_t>(C.size()) : 8);
  if (msg_master) store_write(data, 0, C.data(), 8 * static_cast<int64_t>(C.size()));
}

// The driver on the global fit starts from the default start orbitals and
// reaches psi4's DF-RHF energy: the robust Coulomb and exchange formulas
// collapse to plain density fitting.
TEST(PairFitHartreeFock, GlobalFitFileGivesDensityFittedHartreeFock) {
  run("rihf", "energy", kWater, "convergence=1e-9");
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr, "tIMNN",
                              "tVMNN", nullptr, nullptr, 0, 0, 1e-13, 1e-10);
  const pf::Dims dm = pf::dims();
  const Vec T = pf::gather_three_centre(dm, "tIMNN", "tVMNN");
  write_global_fit(dm, T, "tICmnn", "tCmnn");
  guess_initial_orbitals();
  double E = 0.0, E1 = 0.0, EJ = 0.0, EK = 0.0;
  const double enn = nuclear_repulsion(kWater);
  ri_hf_scf_sparse("S", "H", "tICmnn", "tCmnn", "tIMNN", "tVMNN", "VMM", "PMM", "Ca", "Cb", "ea", "eb", "Da", "Db",
                   "D", "W", "Fa", "Fb", "FJ", "Fnn", "Rmna", "Rmnb", "Qmna", "Qmnb", "Rmaa", "Rmbb", "Qmaa", "Qmbb",
                   "Dmaa", "Dmbb", "Pmaa", "Pmbb", "dm", "vm", "scfG", "scfX", "scfZ", &E, &E1, &EJ, &EK, &enn,
                   dm.no, dm.no, dm.N, dm.M, 1, 30, 0, 1e-9);
  const std::string out = capture ? testing::internal::GetCapturedStdout() : std::string();
  msg_op(&E, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_NEAR(E, kWaterDfRhfEnergy, 1e-8);
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  if (msg_master) {
    char head[64];
    std::snprintf(head, sizeof head, "\n\n HF: No=%d,%d N=%d M=%d\n it=  0: E=", dm.no, dm.no, dm.N, dm.M);
    EXPECT_TRUE(has(out, head)) << out;
    EXPECT_TRUE(has(out, " converged!\n it=")) << out;
  }
}

// At the converged DF density: EJ(pair fit) = d.g - d V d / 2 <= EJ(global) =
// g V^-1 g / 2, both from the fit vectors of the driver's own steps.
TEST(PairFitHartreeFock, RobustCoulombEnergiesAreOrdered) {
  run("rihf", "energy", kWater, "convergence=1e-8");
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", "tICmnn", "tCmnn", "tIMNN",
                              "tVMNN", nullptr, nullptr, 0, 0, 1e-13, 1e-10);
  if (capture) testing::internal::GetCapturedStdout();
  const pf::Dims dm = pf::dims();
  const int M = dm.M;
  const int64_t mm = static_cast<int64_t>(M) * (M + 1) / 2;
  if (msg_master)
    for (const char* e : {"td", "tg", "tv", "tc"}) store_alloc(e, 8 * static_cast<int64_t>(M));
  ri_pairfit_density_vectors("tICmnn", "tCmnn", "D", "td", 1);
  ri_fit_density_stored("tIMNN", "tVMNN", "D", "tg", 1);
  const Vec d = pf::master_read("td", M), g = pf::master_read("tg", M);
  const Vec V = pf::master_read("VMM", mm, 2 * mm), half = pf::master_read("VMM", mm, mm);
  double dg = 0.0, dVd = 0.0, gWg = 0.0;
  for (int K = 0; K < M; ++K) {
    dg += d[K] * g[K];
    double hg = 0.0;
    for (int L = 0; L < M; ++L) {
      dVd += d[K] * pf::packed_at(V, K, L) * d[L];
      hg += pf::packed_at(half, K, L) * g[L];
    }
    gWg += hg * hg;
  }
  const double ej_pair = dg - 0.5 * dVd, ej_global = 0.5 * gWg;
  EXPECT_GT(ej_pair, 40.0);  // about 47 hartree for water
  EXPECT_LE(ej_pair, ej_global);
  // The pair fit is a good fit: the gap is small against the energy.
  EXPECT_LT(ej_global - ej_pair, 1e-3);
}

// Gradient against central differences of the energy; tr(D S) = N.
TEST(PairFitHartreeFock, GradientEqualsCentralDifferences) {
  const int N = static_cast<int>(kWater.size());
  std::string out;
  run("lehf_n3", "gradient", kWater, "convergence=1e-10", &out);
  const Vec g = pf::master_read("Gradient", 3 * N);
  const pf::Dims dm = pf::dims();
  const int64_t npk = static_cast<int64_t>(dm.N) * (dm.N + 1) / 2;
  const Vec D = pf::master_read("D", npk), S = pf::master_read("S", npk);
  double tr = 0.0;
  for (int m = 0; m < dm.N; ++m)
    for (int n = 0; n < dm.N; ++n) tr += pf::packed_at(D, m, n) * pf::packed_at(S, m, n);
  EXPECT_NEAR(tr, 10.0, 1e-10);
  const double h = 1e-3;
  // Components of the off-axis hydrogen and of oxygen.
  for (int k : {7, 1}) {
    std::vector<Atom> at = kWater;
    at[k / 3].x[k % 3] = kWater[k / 3].x[k % 3] + h;
    const double ep = run("lehf_n3", "energy", at, "convergence=1e-10");
    at[k / 3].x[k % 3] = kWater[k / 3].x[k % 3] - h;
    const double em = run("lehf_n3", "energy", at, "convergence=1e-10");
    EXPECT_NEAR(g[k], (ep - em) / (2 * h), 1e-6) << k;
    EXPECT_GT(std::fabs(g[k]), 1e-3) << k;
  }
}

}  // namespace
