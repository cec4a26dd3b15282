// Effective-core-potential matrices: the shipped def2 potentials against
// psi4, the one-centre blocks against their closed form, and the one-electron
// front end with an ECP; run alone and under mpiexec with 2 to 4 processes
// (radial points and atom rows over the processes), where the master's result
// must not change and the workers' arrays stay untouched.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/ecp_fixture.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/gaussian.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr double kSentinel = 12345.678;

int64_t packed_size(int n) { return static_cast<int64_t>(n) * (n + 1) / 2; }

// The whole potential (semi-local, then local) into a cleared matrix.
std::vector<double> ecp_matrix(const EcpRecord* ecp, const Basis* basis) {
  std::vector<double> V(packed_size(basis->nfunc), msg_master ? 0.0 : kSentinel);
  ecp_integrals(ecp, basis, V.data());
  ecp_local_integrals(ecp, basis, V.data());
  return V;
}

struct PeerCase {
  const char* molecule;
  const char* fixture;
  int nfunc;
  double tol;
};

// psi4 1.3.2 in def2-SVP (tools/ecp_ref.py: the semi-local part by ao_ecp,
// the local part by three-centre overlaps). XeF2: the tight functions of
// fluorine lie within reach of xenon's channel functions and make a narrow
// peak of the radial integrand, which psi4's quadrature resolves to 1.4e-8
// (this program's to 2e-10, against 256 points per panel).
TEST(EcpMatrix, Def2PotentialsAgreeWithPsi4) {
  test_runtime_init();
  const PeerCase cases[] = {{kEcpHI, "tests/integrals/oneel/ecp_ref_hi.bin", 31, 1e-10},
                            {kEcpHAuCl, "tests/integrals/oneel/ecp_ref_hauc.bin", 55, 1e-9},
                            {kEcpRbH, "tests/integrals/oneel/ecp_ref_rbh.bin", 29, 1e-10},
                            {kEcpXeF2, "tests/integrals/oneel/ecp_ref_xef2.bin", 78, 2e-8},
                            {kEcpCsH, "tests/integrals/oneel/ecp_ref_csh.bin", 29, 1e-10},
                            {kEcpPbO, "tests/integrals/oneel/ecp_ref_pbo.bin", 40, 1e-10},
                            {kEcpRnF2, "tests/integrals/oneel/ecp_ref_rnf2.bin", 78, 5e-9}};
  for (const PeerCase& pc : cases) {
    void* mark = mem_alloc(0);
    Molecule* mol;
    Basis* basis;
    EcpRecord* ecp;
    ecp_read_system(pc.molecule, "EcpBasis", &mol, &basis, &ecp);
    ASSERT_EQ(basis->nfunc, pc.nfunc);
    const std::vector<double> ref = oneel_read_doubles(pc.fixture);
    const std::vector<double> V = ecp_matrix(ecp, basis);
    ASSERT_EQ(ref.size(), V.size());
    double worst = 0;
    int64_t at = 0;
    for (size_t k = 0; k < V.size(); ++k) {
      if (!msg_master) {
        ASSERT_EQ(V[k], kSentinel);
        continue;
      }
      if (std::fabs(V[k] - ref[k]) > worst) {
        worst = std::fabs(V[k] - ref[k]);
        at = k;
      }
    }
    if (msg_master) {
      std::printf(" %s: largest difference %.3e at %lld (%.12f)\n", pc.fixture, worst, static_cast<long long>(at),
                  ref[at]);
      for (size_t k = 0; k < V.size(); ++k) EXPECT_NEAR(V[k], ref[k], pc.tol) << pc.fixture << " element " << k;
    }
    mem_free(mol);
    mem_free(mark);
    ecp_release_system("EcpBasis");
  }
}

// One atom with single-primitive s and p shells and a potential of every
// kind of term: local c exp(-a r^2)/r and c exp(-a r^2), s-channel terms of
// powers 2 and 0, a p channel. On the atom itself every element is a radial
// integral: with normalised primitives N_l(alpha) r^l Y exp(-alpha r^2),
//   <l, alpha| c r^(n-2) exp(-a r^2) |l, beta> = N N' c (4 pi / (2l + 1)) (1/2)
//     Gamma((n + 1 + 2l)/2) / s^((n + 1 + 2l)/2),  s = alpha + beta + a
// (the Cartesian factor x^2 of a p function averaging to r^2 / 3); the local
// terms act on every l, a channel only on its own, and nothing couples s to p
// or two p components.
const char* kOneCentreLibrary =
    "$basis\n 53 3\n  0 1\n 0.8 1.0\n  0 1\n 2.5 1.0\n  1 1\n 1.1 1.0\n$end\n"
    "$ecp\n 53 28 2\n  2\n   0.7 1 1.3\n  -0.4 2 0.9\n  2\n   1.5 2 2.0\n   0.6 0 1.7\n  1\n  -2.2 2 1.4\n$end\n";
const char* kOneCentreMolecule = "$molecule units=bohr multiplicity=2\n cartesian\n 53 0.1 -0.2 0.3\n$end\n";

double one_centre(int l, double alpha, double beta, const std::vector<std::array<double, 3>>& terms) {
  const double pi = M_PI;
  auto norm = [&](double e) { return std::pow(2 * e / pi, 0.75) * std::pow(4 * e, 0.5 * l); };
  double sum = 0;
  for (const auto& t : terms) {  // c, n, a
    const double s = alpha + beta + t[2], k = 0.5 * (t[1] + 1 + 2 * l);
    sum += t[0] * (4 * pi / (2 * l + 1)) * 0.5 * std::tgamma(k) / std::pow(s, k);
  }
  return norm(alpha) * norm(beta) * sum;
}

TEST(EcpMatrix, OneCentreElementsAreRadialIntegrals) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol;
  Basis* basis;
  EcpRecord* ecp;
  ecp_read_system(kOneCentreMolecule, "EcpOneBasis", &mol, &basis, &ecp, kOneCentreLibrary);
  ASSERT_EQ(basis->nfunc, 5);
  const std::vector<double> V = ecp_matrix(ecp, basis);
  if (msg_master) {
    const std::vector<std::array<double, 3>> local = {{0.7, 1, 1.3}, {-0.4, 2, 0.9}};
    std::vector<std::array<double, 3>> s_terms = local, p_terms = local;
    s_terms.insert(s_terms.end(), {{1.5, 2, 2.0}, {0.6, 0, 1.7}});
    p_terms.push_back({-2.2, 2, 1.4});
    const double exps[2] = {0.8, 2.5};
    std::vector<double> want(15, 0.0);
    auto at = [](int p, int q) { return p * (p + 1) / 2 + q; };
    for (int p = 0; p < 2; ++p)
      for (int q = 0; q <= p; ++q) want[at(p, q)] = one_centre(0, exps[p], exps[q], s_terms);
    for (int m = 2; m < 5; ++m) want[at(m, m)] = one_centre(1, 1.1, 1.1, p_terms);
    for (int k = 0; k < 15; ++k) EXPECT_NEAR(V[k], want[k], 1e-11 * (1 + std::fabs(want[k]))) << "element " << k;
  }
  mem_free(mol);
  mem_free(mark);
  ecp_release_system("EcpOneBasis");
}

// Channel terms of every power, among them r^-2 (n = 0) in the d and the f
// channel, no local part: a mercury centre with shells s to f and two
// hydrogens with two s, a p and a d shell, against psi4 1.3.2
// (tools/ecp_channel_ref.py, ao_ecp). n = 0 weights the radii next to the centre fully, where the
// f-channel projections of the hydrogens' functions are of size r^3 (their
// rounding there once put 3e-8 into the matrix). psi4 and this program agree
// to 1e-14 here.
const char* kChannelLibrary =
    "$basis\n 80 4\n  0 2\n 2.1 0.6\n 0.45 0.5\n  1 1\n 0.9 1.0\n  2 1\n 0.7 1.0\n  3 1\n 0.8 1.0\n"
    " 1 4\n  0 2\n 1.3 0.7\n 0.35 0.4\n  0 1\n 0.12 1.0\n  1 1\n 0.8 1.0\n  2 1\n 1.1 1.0\n$end\n"
    "$ecp\n 80 60 4\n  0\n  1\n   1.5 2 2.0\n  1\n  -0.9 1 1.3\n  1\n   0.6 0 1.1\n  1\n   8.0 0 0.7\n$end\n";
const char* kChannelMolecule =
    "$molecule units=bohr\n cartesian\n 80 0.0 0.0 0.0\n 1 0.1 0.15 3.1\n 1 -0.2 0.05 -3.05\n$end\n";

TEST(EcpMatrix, ChannelsOfEveryPowerAgreeWithPsi4) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol;
  Basis* basis;
  EcpRecord* ecp;
  ecp_read_system(kChannelMolecule, "EcpChanBasis", &mol, &basis, &ecp, kChannelLibrary);
  ASSERT_EQ(basis->nfunc, 36);
  const std::vector<double> ref = oneel_read_doubles("tests/integrals/oneel/ecp_ref_hgh2_f0.bin");
  const std::vector<double> V = ecp_matrix(ecp, basis);
  ASSERT_EQ(ref.size(), V.size());
  if (msg_master) {
    double worst = 0;
    for (size_t k = 0; k < V.size(); ++k) worst = std::max(worst, std::fabs(V[k] - ref[k]));
    std::printf(" ecp_ref_hgh2_f0.bin: largest difference %.3e\n", worst);
    for (size_t k = 0; k < V.size(); ++k) EXPECT_NEAR(V[k], ref[k], 1e-12) << "element " << k;
  }
  mem_free(mol);
  mem_free(mark);
  ecp_release_system("EcpChanBasis");
}

// The front end adds the potential to H = T + V: H with the "ECP" entry minus
// H without it is the ECP matrix.
TEST(EcpMatrix, FrontEndAddsThePotentialToH) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol;
  Basis* basis;
  EcpRecord* ecp;
  ecp_read_system(kEcpHI, "EcpFrontBasis", &mol, &basis, &ecp);
  const int64_t np = packed_size(basis->nfunc);
  const std::vector<double> V = ecp_matrix(ecp, basis);
  const double field[3] = {0, 0, 0};
  double moments[9];
  int1e_one_electron_integrals("Molecule", "ECP", "EcpFrontBasis", "EcpS", "EcpH1", "EcpT", nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, field, moments, 0, 1e-12);
  int1e_one_electron_integrals("Molecule", nullptr, "EcpFrontBasis", "EcpS0", "EcpH0", "EcpT0", nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, field, moments, 0, 1e-12);
  if (msg_master) {
    std::vector<double> H1(np), H0(np);
    store_read("EcpH1", 0, H1.data(), 8 * np);
    store_read("EcpH0", 0, H0.data(), 8 * np);
    for (int64_t k = 0; k < np; ++k) EXPECT_NEAR(H1[k] - H0[k], V[k], 1e-12 * (1 + std::fabs(V[k]))) << k;
    for (const char* name : {"EcpH0", "EcpT0", "EcpS0", "EcpH1", "EcpT", "EcpS"})
      if (store_exists(name)) store_free(name);
  }
  mem_free(mol);
  mem_free(mark);
  ecp_release_system("EcpFrontBasis");
}

}  // namespace
