// The le-DFT SCF. With a pair-fit file written here that holds the
// unconstrained global fit (pf::write_global_fit: one block over all
// functions, C^K_mn = sum_L V^-1_KL (L|mn)) le-DFT is
// the fitted-density DFT SCF of the density-fitted driver (PBE: no exact
// exchange), which the calculation driver runs first as the reference.
// Restricted and unrestricted orbitals give one closed-shell energy; the
// energy is recomputed from the stored fitted density (EJ = c.Vc/2 and the
// grid energies of c); an iteration limit of 1 runs its two passes and says
// that it did not converge. Through the input, the real pair fit: restricted
// equals unrestricted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dft/functional.hpp"
#include "dft/grid_fit.hpp"
#include "driver/task.hpp"
#include "integrals/fitting/fitting.hpp"
#include "rihf/pairfit_fixture.hpp"
#include "rihf/rihf.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

struct Atom {
  int Z;
  double x[3];
};
const std::vector<Atom> kWater = {{8, {0.0, 0.0, 0.0}}, {1, {0.0, 1.43, -1.1}}, {1, {0.1, -1.43, -1.0}}};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string input(const std::string& theory, const std::string& scf) {
  std::string mol = " $molecule units=bohr mult=1 cartesian\n";
  char line[96];
  for (const Atom& a : kWater) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
    mol += line;
  }
  return " $control task=energy theory=" + theory + " basis=basis-jk.lib $end\n $dft functional=pbe $end\n $scf " +
         scf + " $end\n $integral cutij=1e-13 $end\n" + mol + " $end\n";
}

// One calculation point through the driver; the report in *out.
double run(const std::string& theory, const std::string& scf, std::string* out = nullptr) {
  sf::setup_input(input(theory, scf));
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  task_calc_point(0);
  const std::string text = capture ? testing::internal::GetCapturedStdout() : std::string();
  if (out != nullptr) *out = text;
  return sf::stored_double("Energy");
}

// Nuclear repulsion of the geometry (closed form).
double nuclear_repulsion() {
  double e = 0.0;
  for (size_t i = 0; i < kWater.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      double r2 = 0.0;
      for (int k = 0; k < 3; ++k) r2 += std::pow(kWater[i].x[k] - kWater[j].x[k], 2);
      e += kWater[i].Z * kWater[j].Z / std::sqrt(r2);
    }
  return e;
}

// Orbitals moved away from the converged ones (orthonormalised again by
// the driver).
void perturb(const char* from, const char* to, int n, double s) {
  if (!msg_master) return;
  std::vector<double> c(int64_t{n} * n);
  store_read(from, 0, c.data(), 8 * int64_t{n} * n);
  for (int64_t k = 0; k < int64_t{n} * n; ++k) c[k] += s * std::sin(0.7 * k + 0.3);
  store_write(to, 0, c.data(), 8 * int64_t{n} * n);
}

double ledft(const char* IC, const char* C, int restricted, int iterations, double* record,
             std::string* out = nullptr) {
  Functional f{};
  if (msg_master) store_read("functional", 0, &f, sizeof f);
  msg_op(&f, sizeof f, MSG_BYTE, 0, 'b');
  const int n = sf::stored_int("Nbasis"), m = sf::stored_int("Nfit");
  const int na = sf::stored_int("Na"), nb = sf::stored_int("Nb");
  const double conv[2] = {1e-9, 1e-9};
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  ri_ledft_scf(conv, "S", "H", IC, C, "Molecule", "Basis2", "Grid", "grid_W", "Ca", "Cb", "ea", "eb", "Da", "Db",
               "Fa", "Fb", "D", "W", "DJ", "FJ", "dJ", "scfG", "scfX", "scfH", "da", "db", "fa", "fb", "atomic_d", &f,
               nuclear_repulsion(), record, restricted, na, nb, n, m, 0, iterations);
  const std::string text = capture ? testing::internal::GetCapturedStdout() : std::string();
  if (out != nullptr) *out = text;
  msg_op(record, 5, MSG_DOUBLE, 0, 'b');
  return record[0];
}

TEST(LeDft, GlobalFitIsTheFittedDftScf) {
  const double reference = run("ridft", "convergence=1e-10");
  // The three-centre file as the fitted SCF wrote it (its settings).
  int32_t ialg = msg_master ? store_read_int("v_alg") : 0;
  double ricut = msg_master ? store_read_double("ricut") : 0.0;
  msg_op(&ialg, 1, MSG_INT, 0, 'b');
  msg_op(&ricut, 1, MSG_DOUBLE, 0, 'b');
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr, "tIMNN",
                              "tVMNN", nullptr, nullptr, 0, ialg, 1e-13, ricut);
  pf::write_global_fit(pf::dims(), pf::gather_three_centre(pf::dims(), "tIMNN", "tVMNN"), "tIC", "tC");
  const int n = sf::stored_int("Nbasis"), m = sf::stored_int("Nfit");
  double rec[5];
  perturb("Ca", "Ca", n, 0.05);
  std::string out;
  const double e = ledft("tIC", "tC", 1, 60, rec, &out);
  // Both SCFs converge the orbital gradient below 1e-9: the energies agree
  // to the error of the fitted integrals (cutij 1e-13).
  EXPECT_NEAR(e, reference, 1e-9);
  if (msg_master) {
    EXPECT_TRUE(has(out, "\n le-DFT:\n it.       energy       energy change    g            x            time\n"))
        << out;
    EXPECT_TRUE(has(out, " converged!\n")) << out;
  }
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);

  // The energy from the fitted density: E1 = tr(H D), EJ = c.Vc/2, the
  // grid energies of da, db; the record's Coulomb and exchange entries.
  if (msg_master) {
    const int64_t nn = int64_t{n} * (n + 1) / 2;
    std::vector<double> H(nn), D(nn), da(m), db(m), V(int64_t{m} * (m + 1) / 2);
    store_read("H", 0, H.data(), 8 * nn);
    store_read("D", 0, D.data(), 8 * nn);
    store_read("da", 0, da.data(), 8 * int64_t{m});
    store_read("db", 0, db.data(), 8 * int64_t{m});
    store_read("VMM", 8 * 2 * (int64_t{m} * (m + 1) / 2), V.data(), 8 * (int64_t{m} * (m + 1) / 2));
    double e1 = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) e1 += (i == j ? 1.0 : 2.0) * H[int64_t{i} * (i + 1) / 2 + j] * D[int64_t{i} * (i + 1) / 2 + j];
    double ej = 0.0;
    for (int K = 0; K < m; ++K)
      for (int L = 0; L <= K; ++L)
        ej += (K == L ? 0.5 : 1.0) * (da[K] + db[K]) * V[int64_t{K} * (K + 1) / 2 + L] * (da[L] + db[L]);
    EXPECT_NEAR(rec[1], e1, 1e-10);
    EXPECT_NEAR(rec[2], ej, 1e-10);
    store_write("tfa", 0, da.data(), 8 * int64_t{m});
    store_write("tfb", 0, da.data(), 8 * int64_t{m});
  }
  Functional f{};
  if (msg_master) store_read("functional", 0, &f, sizeof f);
  msg_op(&f, sizeof f, MSG_BYTE, 0, 'b');
  double ex = 0.0, ec = 0.0;
  grid_xc_matrix_front("Molecule", "Basis2", "Grid", "grid_W", "da", "db", "tfa", "tfb", "atomic_d", &f, &ex, &ec, 1,
                       0, 0);
  if (msg_master) {
    EXPECT_NEAR(rec[3], ex, 1e-10);
    EXPECT_NEAR(rec[4], ec, 1e-10);
    EXPECT_NEAR(rec[0], rec[1] + rec[2] + ex + ec + nuclear_repulsion(), 1e-10);
  }

  // Unrestricted orbitals from two different starts: the same energy.
  perturb("Ca", "Cb", n, -0.03);
  perturb("Ca", "Ca", n, 0.04);
  double urec[5];
  EXPECT_NEAR(ledft("tIC", "tC", 0, 80, urec), e, 1e-9);

  // An iteration limit of 1: the pass and the closing pass, reported.
  perturb("Ca", "Ca", n, 0.05);
  ledft("tIC", "tC", 1, 1, rec, &out);
  if (msg_master) {
    EXPECT_TRUE(has(out, "\n   0")) << out;
    EXPECT_TRUE(has(out, "\n   1")) << out;
    EXPECT_FALSE(has(out, "\n   2")) << out;
    EXPECT_TRUE(has(out, " density-fitted SCF not converged after 2 iterations")) << out;
  }
  EXPECT_EQ(sf::stored_int("scf_converged"), 0);
}

TEST(LeDft, RealPairFitRestrictedEqualsUnrestricted) {
  std::string out;
  const double r = run("ledft", "convergence=1e-9", &out);
  if (msg_master) {
    EXPECT_TRUE(has(out, "\n le-DFT:\n")) << out;
    EXPECT_TRUE(has(out, " converged!\n")) << out;
  }
  EXPECT_NEAR(run("ledft", "restrict=0 convergence=1e-9"), r, 1e-9);
}

}  // namespace
