// The fitting-basis objective of task RIOPT: its derivatives with respect to
// the logarithms of every exponent and free coefficient against central
// differences (LiH, STO-3G with the library's fitting set), and the
// exponent penalty against its closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "correlation/reference/ref_incore.hpp"
#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Checks the analytic gradient of the fitting objective and the value of its exponent penalty.
// Molecule and basis text is parsed into named store records, which are read back as objects; the
// parameter pointers obtained from the fitting basis then let the test change exponents and
// coefficients in place. Each parameter is shifted up and down, the objective is evaluated again,
// and the old value is put back. The penalty test reads the Molecule and Basis2 records without
// writing them, so they must already be in the store.
TEST(RefRiopt, LogGradientEqualsCentralDifferences) {
  test_runtime_init(256, 256);
  const std::string path = test_temp_file(" $molecule\n  units=bohr\n  cartesian\n  set=sto-3g\n  3 0.0 0.0 0.0\n"
                                          "  1 0.0 0.3 3.0\n $end\n");
  const std::string lib = test_source_path("data/basis.lib");
  if (!store_exists("point")) {
    const int point = 1;
    store_write("point", 0, &point, 4);
  }
  testing::internal::CaptureStdout();
  mol_read("Molecule", path.c_str(), "molecule", 1, 0);
  bas_read_input(lib.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
  bas_read_input(lib.c_str(), "basis2", "Basis2", "Nbasis2", "n_basis2", 0, 0, 0);
  testing::internal::GetCapturedStdout();
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  Basis* fit = bas_record_read(1, "Basis2", mol);
  const int N = basis->nfunc, Na = 2;
  // Any orbitals will do for the derivative: a fixed smooth mixing.
  std::vector<double> C(N * N);
  for (int k = 0; k < N; ++k)
    for (int p = 0; p < N; ++p) C[k * N + p] = (k == p ? 1.0 : 0.0) + 0.1 * std::cos(0.7 * k + 1.3 * p);
  int nexp = 0, ncoef = 0, npar = 0;
  // The first call, with null arrays, only obtains the counts; the second fills arrays of those
  // sizes.
  bas_count(fit, nullptr, nullptr, nullptr, nullptr, &nexp, &ncoef, &npar);
  std::vector<double> gexp(nexp), gcoef(ncoef), x(npar), xs(npar);
  std::vector<double*> prm(npar), slot(npar);
  bas_count(fit, gexp.data(), gcoef.data(), prm.data(), slot.data(), &nexp, &ncoef, &npar);
  for (int M : {Na, N}) {
    // x keeps the gradient at the unshifted parameters. The shifted evaluations write theirs to
    // xs, which is not used.
    ref_riopt_objective(basis, fit, C.data(), N, Na, M, 0, x.data());
    const double h = 1e-4;
    for (int k = 0; k < npar; ++k) {
      // Scaling by exp(h) and exp(-h) is a step of h in the logarithm and keeps the sign of a
      // negative coefficient. A value of 2 becomes about 2.0002 and 1.9998. Restoring the saved v
      // avoids rounding drift into the next parameter.
      const double v = *prm[k];
      *prm[k] = v * std::exp(h);
      const double Fp = ref_riopt_objective(basis, fit, C.data(), N, Na, M, 0, xs.data());
      *prm[k] = v * std::exp(-h);
      const double Fm = ref_riopt_objective(basis, fit, C.data(), N, Na, M, 0, xs.data());
      *prm[k] = v;
      const double fd = (Fp - Fm) / (2 * h);
      // Central differences carry O(h^2) ~ 1e-8 relative error.
      EXPECT_NEAR(x[k], fd, 1e-7 + 1e-5 * std::fabs(fd)) << "parameter " << k << " M " << M;
    }
  }
  mem_free(mol);
  std::remove(path.c_str());
}

TEST(RefRiopt, ExponentPenaltyClosedForm) {
  test_runtime_init(256, 256);
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* fit = bas_record_read(1, "Basis2", mol);
  int nexp = 0, ncoef = 0, npar = 0;
  bas_count(fit, nullptr, nullptr, nullptr, nullptr, &nexp, &ncoef, &npar);
  std::vector<double> g(nexp, 0.0);
  const double pen = ref_riopt_exponent_penalty(fit, g.data(), -1e-4);
  double ref = 0.0;
  for (int at = 0; at < fit->N; ++at) {
    const AtomBasis* r = fit->atoms[at];
    for (int i = 0; i < r->E; ++i)
      for (int j = 0; j < i; ++j) {
        // The logarithm enters squared, so the order within a pair does not matter. Equal
        // exponents give weight 1, and a ratio of e gives exp(-1), about 0.37.
        const double t = std::log(r->exps[j] / r->exps[i]);
        ref += -1e-4 * std::exp(-t * t);
      }
  }
  EXPECT_NEAR(pen, ref, 1e-15);
  // The sign follows the negative prefactor, and a strict inequality needs an atom with at least
  // two exponents.
  EXPECT_LT(pen, 0.0);
  mem_free(mol);
}

}  // namespace
