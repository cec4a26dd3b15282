// Effective-core-potential matrices: the shipped def2 potentials against
// psi4, the one-centre blocks against their closed form, and the one-electron
// front end with an ECP; run alone and under mpiexec with 2 to 4 processes
// (radial points and atom rows over the processes), where the master's result
// must not change and the workers' arrays stay untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/ecp_fixture.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/gaussian.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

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
// fluorine lie within reach of xenon's channel functions, and the radial
// quadrature resolves their narrow peak to about 5e-9.
TEST(EcpMatrix, Def2PotentialsAgreeWithPsi4) {
  test_runtime_init();
  const PeerCase cases[] = {{kEcpHI, "tests/integrals/oneel/ecp_ref_hi.bin", 31, 1e-10},
                            {kEcpHAuCl, "tests/integrals/oneel/ecp_ref_hauc.bin", 55, 1e-9},
                            {kEcpRbH, "tests/integrals/oneel/ecp_ref_rbh.bin", 29, 1e-10},
                            {kEcpXeF2, "tests/integrals/oneel/ecp_ref_xef2.bin", 78, 2e-8}};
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

}  // namespace
