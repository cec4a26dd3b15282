// The analytic second derivatives in more cases: a molecule whose
// perturbations need several batches, an effective core potential and the
// scalar-relativistic model.
#include "properties/hessian_fixture.hpp"

namespace {

using namespace hessf;

// Five atoms: two batches of nuclear perturbations in the perturbed Fock
// build and three in the solver (1-12, 13-15, the field); a column of the
// last atom.
TEST(AnalyticHessianCases, LargerMoleculeInBatchesEqualsDifferences) {
  const char* methane =
      " $molecule units=bohr cartesian set=sto-3g\n  6 0.0 0.0 0.05\n  1 1.2 1.2 1.15\n  1 -1.2 -1.15 1.2\n"
      "  1 -1.2 1.2 -1.2\n  1 1.25 -1.2 -1.2\n $end\n";
  check_against_differences("pbe", "convergence=1e-10,1e-7 iterations=60,16", methane, 5, {13}, 1e-5, 1e-5);
}

// Iodine with its effective core potential (def2 set): the core-potential
// first and second derivatives, along the bond off the axes.
TEST(AnalyticHessianCases, CorePotentialEqualsDifferences) {
  const char* hi = " $molecule units=bohr cartesian\n  53 0.0 0.0 0.0\n  1 0.1 0.2 3.05\n $end\n";
  check_against_differences("pbe", "convergence=1e-10,1e-7 iterations=60,16", hi, 2, {5}, 1e-5, 1e-5);
}

// The scalar-relativistic model (four=1): its integral variants in every
// term, and the field coupling of its dipole operator.
TEST(AnalyticHessianCases, ScalarRelativisticEqualsDifferences) {
  const char* water =
      " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
  check_against_differences("pbe", "convergence=1e-10,1e-7 iterations=60,16", water, 3, {2, 4}, 1e-5, 1e-5,
                            "four=1 basis=basis-rel.lib");
}

}  // namespace
