// Nuclear derivatives of the effective-core-potential matrix (semi-local and
// local parts together): the gradient of sum_pq D_pq V_pq and the derivative
// matrices against central differences of the matrix, the second
// derivatives against central differences of the gradient, and the sums
// over atoms that translational invariance makes zero. Run alone and under
// mpiexec with 2 to 4 processes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/ecp_fixture.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

constexpr double kSentinel = -999.25;
constexpr double kStep = 1e-4;  // central differences: error ~ h^2 f''' / 6

int64_t packed_size(int n) { return static_cast<int64_t>(n) * (n + 1) / 2; }

std::vector<double> ecp_matrix(const EcpRecord* ecp, const Basis* basis) {
  std::vector<double> V(packed_size(basis->nfunc), 0.0);
  ecp_integrals(ecp, basis, V.data());
  ecp_local_integrals(ecp, basis, V.data());
  return V;
}

// A symmetric, not positive "density" with no special structure.
std::vector<double> test_density(int n) {
  std::vector<double> D(packed_size(n));
  for (int p = 0, k = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q, ++k) D[k] = std::cos(0.37 * p + 0.91 * q) * std::exp(-0.03 * (p - q));
  return D;
}

// sum over all p, q of D_pq V_pq from packed triangles.
double contract(const std::vector<double>& D, const std::vector<double>& V, int n) {
  double e = 0.0;
  for (int p = 0, k = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q, ++k) e += (p == q ? 1.0 : 2.0) * D[k] * V[k];
  return e;
}

std::vector<double> ecp_grad(const EcpRecord* ecp, const Basis* basis, const std::vector<double>& D) {
  std::vector<double> G(3 * basis->N, msg_master ? 0.0 : kSentinel);
  ecp_gradient(ecp, basis, D.data(), G.data());
  ecp_local_gradient(ecp, basis, D.data(), G.data());
  return G;
}

struct System {
  Molecule* mol;
  Basis* basis;
  EcpRecord* ecp;
  void* mark;
};

// An iodine-like centre with every kind of term the kernels serve: local
// c exp(-a r^2)/r and c exp(-a r^2), channel terms of powers 0, 1 and 2 in
// s, p and d channels; two hydrogens; shells up to f.
const char* kTermsLibrary =
    "$basis\n 53 4\n  0 2\n 2.1 0.6\n 0.45 0.5\n  1 1\n 0.9 1.0\n  2 1\n 0.7 1.0\n  3 1\n 0.8 1.0\n"
    " 1 2\n  0 2\n 1.3 0.7\n 0.35 0.4\n  1 1\n 0.8 1.0\n$end\n"
    "$ecp\n 53 28 3\n  2\n   0.9 1 1.1\n  -0.6 2 0.7\n  2\n   2.5 2 2.0\n   0.8 0 1.6\n  1\n  -1.9 1 1.3\n"
    "  2\n   1.2 2 0.9\n  -0.5 2 2.4\n$end\n";
const char* kTermsMolecule =
    "$molecule units=bohr multiplicity=2\n cartesian\n 53 0.1 -0.2 0.3\n 1 1.4 0.9 -1.1\n 1 -1.2 0.4 2.0\n$end\n";

struct Case {
  const char* molecule;
  const char* library;  // "" for the shipped one
};
// H-Au-Cl: gold has local terms and s, p, d channels; hydrogen and chlorine
// are basis atoms of the gold centre only. Then the centre of every term kind.
const Case kCases[] = {{kEcpHAuCl, ""}, {kTermsMolecule, kTermsLibrary}};

System read_system(const Case& c) {
  System s;
  s.mark = mem_alloc(0);
  ecp_read_system(c.molecule, "EcpDerivBasis", &s.mol, &s.basis, &s.ecp, c.library);
  return s;
}
void release(System& s) {
  mem_free(s.mol);
  mem_free(s.mark);
  ecp_release_system("EcpDerivBasis");
}

TEST(EcpDerivatives, GradientAndDerivativeMatricesMatchDifferences) {
  test_runtime_init();
  for (const Case& c : kCases) {
    System s = read_system(c);
    const int N = s.basis->N, n = s.basis->nfunc;
    const int64_t np = packed_size(n);
    const std::vector<double> D = test_density(n);
    const std::vector<double> G = ecp_grad(s.ecp, s.basis, D);

    // All atoms in one batch, and atom 1 alone (the gold centre; a basis atom
    // of the centre in the second case).
    std::vector<double> dV(3 * N * np, msg_master ? 0.0 : kSentinel), dV1(3 * np, msg_master ? 0.0 : kSentinel);
    ecp_deriv1(s.ecp, s.basis, 0, N, dV.data());
    ecp_local_deriv1(s.ecp, s.basis, 0, N, dV.data());
    ecp_deriv1(s.ecp, s.basis, 1, 1, dV1.data());
    ecp_local_deriv1(s.ecp, s.basis, 1, 1, dV1.data());

    double* xyz = s.mol->xyz;
    for (int i = 0; i < 3 * N; ++i) {
      const double x0 = xyz[i];
      xyz[i] = x0 + kStep;
      const std::vector<double> Vp = ecp_matrix(s.ecp, s.basis);
      xyz[i] = x0 - kStep;
      const std::vector<double> Vm = ecp_matrix(s.ecp, s.basis);
      xyz[i] = x0;
      if (!msg_master) continue;
      const double fd = (contract(D, Vp, n) - contract(D, Vm, n)) / (2 * kStep);
      EXPECT_NEAR(G[i], fd, 2e-7 * (1 + std::fabs(fd))) << "coordinate " << i;
      double worst = 0, largest = 0;
      for (int64_t k = 0; k < np; ++k) {
        const double d = (Vp[k] - Vm[k]) / (2 * kStep);
        worst = std::max(worst, std::fabs(dV[i * np + k] - d));
        largest = std::max(largest, std::fabs(d));
        if (i / 3 == 1) {
          ASSERT_NEAR(dV1[(i % 3) * np + k], dV[i * np + k], 1e-13 * (1 + std::fabs(d)))
              << "coordinate " << i << " element " << k;
        }
      }
      EXPECT_LT(worst, 2e-7) << "derivative matrix of coordinate " << i;
      std::printf(" coordinate %d: gradient %.8f (differences %.8f), largest dV %.3e, worst %.1e\n", i, G[i], fd,
                  largest, worst);
    }
    if (msg_master) {
      for (int q = 0; q < 3; ++q) {
        double sum = 0, size = 0;
        for (int a = 0; a < N; ++a) {
          sum += G[3 * a + q];
          size += std::fabs(G[3 * a + q]);
        }
        EXPECT_NEAR(sum, 0.0, 1e-12 * size) << "direction " << q;
      }
    } else {
      for (double g : G) ASSERT_EQ(g, kSentinel);
      for (double v : dV1) ASSERT_EQ(v, kSentinel);
    }
    release(s);
  }
}

TEST(EcpDerivatives, SecondDerivativesMatchDifferencesOfTheGradient) {
  test_runtime_init();
  for (const Case& c : kCases) {
    System s = read_system(c);
    const int N = s.basis->N, n3 = 3 * s.basis->N;
    const std::vector<double> D = test_density(s.basis->nfunc);
    std::vector<double> H(packed_size(n3), msg_master ? 0.0 : kSentinel);
    ecp_deriv2(s.ecp, s.basis, D.data(), H.data());
    ecp_local_deriv2(s.ecp, s.basis, D.data(), H.data());
    double* xyz = s.mol->xyz;
    std::vector<double> full(static_cast<size_t>(n3) * n3);
    for (int i = 0; i < n3; ++i) {
      const double x0 = xyz[i];
      xyz[i] = x0 + kStep;
      const std::vector<double> Gp = ecp_grad(s.ecp, s.basis, D);
      xyz[i] = x0 - kStep;
      const std::vector<double> Gm = ecp_grad(s.ecp, s.basis, D);
      xyz[i] = x0;
      for (int j = 0; j < n3; ++j) full[static_cast<size_t>(i) * n3 + j] = (Gp[j] - Gm[j]) / (2 * kStep);
    }
    if (!msg_master) {
      for (double h : H) ASSERT_EQ(h, kSentinel);
      release(s);
      continue;
    }
    for (int r = 0; r < n3; ++r)
      for (int c = 0; c <= r; ++c) {
        const double fd = 0.5 * (full[static_cast<size_t>(r) * n3 + c] + full[static_cast<size_t>(c) * n3 + r]);
        EXPECT_NEAR(H[static_cast<size_t>(r) * (r + 1) / 2 + c], fd, 2e-6 * (1 + std::fabs(fd)))
            << "element " << r << ", " << c;
      }
    // Moving every atom together changes nothing: each row sums to zero over
    // the atoms for each direction.
    for (int r = 0; r < n3; ++r)
      for (int q = 0; q < 3; ++q) {
        double sum = 0, size = 0;
        for (int a = 0; a < N; ++a) {
          const int c = 3 * a + q;
          const double h =
              c <= r ? H[static_cast<size_t>(r) * (r + 1) / 2 + c] : H[static_cast<size_t>(c) * (c + 1) / 2 + r];
          sum += h;
          size += std::fabs(h);
        }
        EXPECT_NEAR(sum, 0.0, 1e-10 * (1 + size)) << "row " << r << " direction " << q;
      }
    release(s);
  }
}

}  // namespace
