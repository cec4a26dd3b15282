// The distributed drivers (atom rows over the processes): nuclear
// attraction, the per-nucleus matrices and the potential of a density at
// points; run alone and under mpiexec with 2, 3 and 4 processes, where the
// master's result must not change and the workers' arrays stay untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

constexpr double kSentinel = 12345.678;

int64_t packed_size(int n) { return static_cast<int64_t>(n) * (n + 1) / 2; }

// Reference values, closed forms for s-type Gaussians: a normalised Gaussian
// charge of exponent z at C seen by the unit-height Gaussian exp(-p |r - P|^2):
//   int exp(-p |r - P|^2) erf(sqrt(z)|r - C|)/|r - C| = (pi/p)^(3/2) erf(sqrt(mu) R)/R,
// mu = p z/(p + z) (mu = p for a point charge), R = |P - C|, the limit
// 2 sqrt(mu/pi) (pi/p)^(3/2) at R = 0.
double gaussian_potential(double p, double mu, double R) {
  const double f = R < 1e-12 ? 2.0 * std::sqrt(mu / M_PI) : std::erf(std::sqrt(mu) * R) / R;
  return std::pow(M_PI / p, 1.5) * f;
}

// Three atoms with one s primitive each (unit-normalised by the reader).
const char* kSLibrary = "$basis\n 1 1\n 0 1\n 0.8 1.0\n 2 1\n 0 1\n 1.7 1.0\n 3 1\n 0 1\n 0.35 1.0\n$end\n";
const char* kSMolecule =
    "$molecule units=bohr\n cartesian\n 1 0.1 0.2 -0.3\n 2 1.4 -0.6 0.9\n 3 -1.1 0.8 1.3\n$end\n";
const double kSExp[3] = {0.8, 1.7, 0.35};

TEST(NuclearAttraction, WaterAgreesWithPsi4OnEveryProcessCount) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol = nullptr;
  Basis* basis = nullptr;
  oneel_read_system(kOneelWater, "MW", "BW", &mol, &basis);
  const int64_t np = packed_size(basis->nfunc);
  // psi4's V is the third packed matrix of the fixture (tools/oneel_psi4_ref.py).
  const std::vector<double> ref = oneel_read_doubles("tests/integrals/oneel/psi4_water_ccpvdz.bin");
  ASSERT_EQ(static_cast<int64_t>(ref.size()), 12 * np);
  std::vector<double> V(np, msg_master ? 0.0 : kSentinel);
  int1e_nuclear_attraction(mol, basis, V.data(), 1e-15);
  for (int64_t k = 0; k < np; ++k)
    ASSERT_NEAR(V[k], msg_master ? ref[2 * np + k] : kSentinel, 1e-11) << "rank " << msg_rank << " element " << k;
  // Added, not overwritten.
  int1e_nuclear_attraction(mol, basis, V.data(), 1e-15);
  if (msg_master) {
    for (int64_t k = 0; k < np; ++k) ASSERT_NEAR(V[k], 2 * ref[2 * np + k], 2e-11) << k;
  }

  // The per-nucleus matrices sum to V (same threshold).
  std::vector<double> Vq(3 * np, kSentinel);
  int1e_vq_integrals(mol, basis, Vq.data(), 1e-15);
  for (int64_t k = 0; k < np; ++k) {
    if (!msg_master) {
      ASSERT_EQ(Vq[k] + Vq[np + k] + Vq[2 * np + k], 3 * kSentinel);
      continue;
    }
    ASSERT_NEAR(Vq[k] + Vq[np + k] + Vq[2 * np + k], ref[2 * np + k], 1e-11) << k;
  }
  mem_free(mol);
  mem_free(mark);
}

TEST(NuclearAttraction, PointAndGaussianNucleiAgainstTheClosedForm) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol = nullptr;
  Basis* basis = nullptr;
  oneel_read_system(kSMolecule, "MS", "BS", &mol, &basis, kSLibrary);
  ASSERT_EQ(basis->nfunc, 3);
  // Nucleus 1 a Gaussian charge, the others points.
  mol->exponent[0] = 0.0;
  mol->exponent[1] = 2.5;
  mol->exponent[2] = 0.0;
  std::vector<double> V(6, 0.0);
  int1e_nuclear_attraction(mol, basis, V.data(), 0.0);
  if (msg_master) {
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q <= p; ++q) {
        const double a = kSExp[q], b = kSExp[p], s = a + b;
        const double* A = mol->xyz + 3 * q;
        const double* B = mol->xyz + 3 * p;
        double R2 = 0, P[3];
        for (int c = 0; c < 3; ++c) {
          R2 += (A[c] - B[c]) * (A[c] - B[c]);
          P[c] = (a * A[c] + b * B[c]) / s;
        }
        const double norm = std::pow(2 * a / M_PI, 0.75) * std::pow(2 * b / M_PI, 0.75);
        double ref = 0;
        for (int k = 0; k < 3; ++k) {
          const double* C = mol->xyz + 3 * k;
          const double z = mol->exponent[k];
          const double mu = z == 0.0 ? s : s * z / (s + z);
          const double R = std::sqrt((P[0] - C[0]) * (P[0] - C[0]) + (P[1] - C[1]) * (P[1] - C[1]) +
                                     (P[2] - C[2]) * (P[2] - C[2]));
          ref -= mol->charge[k] * norm * std::exp(-a * b / s * R2) * gaussian_potential(s, mu, R);
        }
        EXPECT_NEAR(V[p * (p + 1) / 2 + q], ref, 1e-13 * std::fabs(ref)) << p << " " << q;
      }
  }
  mem_free(mol);
  mem_free(mark);
}

// Potential of the density of the single s function of atom 3 (D = 1 on its
// diagonal): rho = c^2 exp(-2 a r^2), phi(Q) = c^2 (pi/2a)^(3/2)
// erf(sqrt(2a) R)/R; the first and second derivatives at points against
// central differences of phi, and Poisson's equation: the trace of the
// second derivatives is -4 pi rho(Q) (zero far from the density).
TEST(PotentialAtPoints, SDensityAgainstTheErfFormAndItsDerivatives) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol = nullptr;
  Basis* basis = nullptr;
  oneel_read_system(kSMolecule, "MS2", "BS2", &mol, &basis, kSLibrary);
  const double D[6] = {0, 0, 0, 0, 0, 1.0};
  const double a = kSExp[2], c2 = std::pow(2 * a / M_PI, 1.5);
  const double* C = mol->xyz + 6;
  auto phi = [&](const double* Q) {
    const double R = std::sqrt((Q[0] - C[0]) * (Q[0] - C[0]) + (Q[1] - C[1]) * (Q[1] - C[1]) +
                               (Q[2] - C[2]) * (Q[2] - C[2]));
    return c2 * gaussian_potential(2 * a, 2 * a, R);
  };
  // On the centre, near it, and far away (14 bohr).
  const std::vector<double> Q = {C[0], C[1], C[2], C[0] + 0.4, C[1] - 0.3, C[2] + 0.7, 9.0, -8.0, 7.0};
  const int npts = 3, L = 2, nH = herm_count(L);
  std::vector<double> out(nH * npts, msg_master ? 0.0 : kSentinel);
  int1e_electrostatic_potential(out.data(), Q.data(), D, basis, L, npts, 1e-14, 0);
  if (!msg_master) {
    for (double v : out) EXPECT_EQ(v, kSentinel);
  } else {
    const double h = 1e-3;
    for (int k = 0; k < npts; ++k) {
      const double* v = out.data() + k * nH;
      const double* q = Q.data() + 3 * k;
      EXPECT_NEAR(v[0], phi(q), 1e-13) << k;
      double qq[3] = {q[0], q[1], q[2]};
      // Degree 1 (x, y, z) and the diagonal of degree 2 (xx, yy, zz, entries 4..6).
      for (int d = 0; d < 3; ++d) {
        qq[d] = q[d] + h;
        const double fp = phi(qq);
        qq[d] = q[d] - h;
        const double fm = phi(qq);
        qq[d] = q[d];
        EXPECT_NEAR(v[1 + d], (fp - fm) / (2 * h), 1e-7) << k << " " << d;
        EXPECT_NEAR(v[4 + d], (fp - 2 * phi(q) + fm) / (h * h), 1e-5) << k << " " << d;
      }
      // Mixed xy (entry 7) by the four-point difference.
      auto at = [&](double dx, double dy) {
        const double p[3] = {q[0] + dx, q[1] + dy, q[2]};
        return phi(p);
      };
      EXPECT_NEAR(v[7], (at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h), 1e-5) << k;
      double r2 = 0;
      for (int d = 0; d < 3; ++d) r2 += (q[d] - C[d]) * (q[d] - C[d]);
      EXPECT_NEAR(v[4] + v[5] + v[6], -4 * M_PI * c2 * std::exp(-2 * a * r2), 1e-11) << k;
    }
  }
  mem_free(mol);
  mem_free(mark);
}

// The potential at the nuclei equals that at the same points; with a
// Gaussian nucleus the probe is the nucleus's charge distribution.
TEST(PotentialAtPoints, AtTheNucleiAsAtPoints) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol = nullptr;
  Basis* basis = nullptr;
  oneel_read_system(kOneelWater, "MW2", "BW2", &mol, &basis);
  const int n = basis->nfunc, L = 2, nH = herm_count(L);
  std::vector<double> D(packed_size(n));
  for (size_t k = 0; k < D.size(); ++k) D[k] = std::sin(0.37 * k + 0.1) * 0.2;
  for (int p = 0; p < n; ++p) D[packed_size(p + 1) - 1] = 0.5 + 0.01 * p;
  std::vector<double> at_points(3 * nH, 0.0), at_nuclei(3 * nH, msg_master ? 1.0 : kSentinel);
  int1e_electrostatic_potential(at_points.data(), mol->xyz, D.data(), basis, L, 3, 1e-12, 0);
  int1e_potential_at_nuclei(mol, basis, D.data(), L, at_nuclei.data());
  for (int k = 0; k < 3 * nH; ++k) {
    if (msg_master)
      EXPECT_NEAR(at_nuclei[k] - 1.0, at_points[k], 1e-12 * (1 + std::fabs(at_points[k]))) << k;
    else
      EXPECT_EQ(at_nuclei[k], kSentinel);
  }

  // A Gaussian probe on atom 0 (s density of one primitive): erf(sqrt(mu) R)/R.
  mem_free(mol);
  oneel_read_system(kSMolecule, "MS3", "BS3", &mol, &basis, kSLibrary);
  mol->exponent[0] = 3.0;
  const double Ds[6] = {0, 0, 0, 0, 0, 1.0};
  std::vector<double> v(3, 0.0);
  int1e_potential_at_nuclei(mol, basis, Ds, 0, v.data());
  if (msg_master) {
    const double a2 = 2 * kSExp[2], c2 = std::pow(a2 / M_PI, 1.5), z = 3.0;
    const double* C = mol->xyz + 6;
    for (int k = 0; k < 3; ++k) {
      const double* Qk = mol->xyz + 3 * k;
      const double R = std::sqrt((Qk[0] - C[0]) * (Qk[0] - C[0]) + (Qk[1] - C[1]) * (Qk[1] - C[1]) +
                                 (Qk[2] - C[2]) * (Qk[2] - C[2]));
      const double mu = k == 0 ? a2 * z / (a2 + z) : a2;
      EXPECT_NEAR(v[k], c2 * gaussian_potential(a2, mu, R), 1e-13) << k;
    }
  }
  mem_free(mol);
  mem_free(mark);
}

}  // namespace
