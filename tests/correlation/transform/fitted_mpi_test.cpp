// The fitted three-index transformation on 1 to 4 processes: water
// def2-svp with the library's RI-fitting set on the program's own RHF
// orbitals (the fitting set read through fit=J, which leaves its
// functions unnormalised; the fit does not depend on their scale); the MP2 energy from the fitted (vo|vo) class against psi4's
// DF-MP2 (tools/mp2_psi4_ref.py); every class against products of the
// fitted factors gathered whole; the pair symmetry of (oo|oo).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/fitting/fitting.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "correlation/transform/mp2_psi4_ref.inc"

// The two O-H distances differ, about 1.80 and 1.75 bohr, so the checks do not lean on equivalent
// hydrogens.
const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// The steps depend on each other: the SCF run leaves orbitals and dimensions in the store, the
// fitting calls make the metric and three-index integrals, and the transformation fills the
// classes. The energy is checked against an outside reference, the single elements against the
// factors.
TEST(FittedTransform, Mp2AndClassesFromFittedFactors) {
  sf::setup_input(" $control task=energy theory=hf basis=basis-ri.lib fit=J $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  // Only the master's output is held back, and setting SF_VERBOSE lets it through.
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  // Read after the run has stored them. Na counts all occupied orbitals, core included, so Nv = N
  // - No covers the rest.
  const int N = sf::stored_int("Nbasis"), M = sf::stored_int("Nfit"), No = sf::stored_int("Na"), Nv = N - No;
  const int64_t MM = int64_t{M} * (M + 1) / 2;
  // The master gets three doubles per packed pair of fitting functions; the other processes hold
  // only an 8-byte entry of the same name.
  store_alloc("VMM", msg_master ? 24 * MM : 8);
  store_alloc("mom", msg_master ? 32 * int64_t{M} : 8);
  fit_invert_metric("Molecule", "Basis2", nullptr, "VMM", "mom", 1e-14);
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr, "IMNN",
                              "VMNN", nullptr, nullptr, 0, 0, 1e-14, 1e-10);
  // Has to end before the capture around the transformation starts, since gtest allows one stdout
  // capture at a time.
  if (capture) testing::internal::GetCapturedStdout();

  // The target arrays are created here, before the transformation is called. The vovo array has
  // the same Nv, Nv, No, No shape as vvoo but another index order, as the checks below show.
  const TranFittedNames n = tran_fitted_default_names();
  tc_create_array(n.Fno, N, No, 0, 0, 1);
  tc_create_array(n.Fnv, N, Nv, 0, 0, 1);
  tc_create_array(n.Foo, No, No, 0, 0, 1);
  tc_create_array(n.Fvo, Nv, No, 0, 0, 1);
  tc_create_array(n.Fvv, Nv, Nv, 0, 0, 1);
  tc_create_array(n.eo, 1, No, 0, 0, 1);
  tc_create_array(n.ev, 1, Nv, 0, 0, 1);
  tc_create_array(n.oooo, No, No, No, No, 1);
  tc_create_array(n.vooo, Nv, No, No, No, 1);
  tc_create_array(n.vvoo, Nv, Nv, No, No, 1);
  tc_create_array(n.vovo, Nv, Nv, No, No, 1);
  tc_create_array(n.vvvo, Nv, Nv, Nv, No, 1);
  tc_create_array(n.vvvv, Nv, Nv, Nv, Nv, 1);
  // Captured whatever SF_VERBOSE says, because the printed text is itself checked.
  if (msg_master) testing::internal::CaptureStdout();
  tran_fitted_three_index("Fa", "Ca", n, M, N, 0, No, Nv, 1);
  const std::string out = msg_master ? testing::internal::GetCapturedStdout() : "";
  if (msg_master) {
    EXPECT_NE(out.find("transform. (m|oo) -> (oo|oo)"), std::string::npos) << out;
  }

  // DF-MP2: T = -R/D, E2 = <T|2R - R^T>.
  tc_create_array("ci.Tvvoo", Nv, Nv, No, No, 1);
  // The amplitudes come from the fitted vvoo class and the orbital energies, and the energy below
  // from the same class, so this checks vvoo, eo and ev together.
  tc_update_doubles("ci.Tvvoo", n.vvoo, n.eo, n.ev, No, Nv, -1, 0.0, -1.0);
  double e2 = 0.0;
  tc_dots("ci.Tvvoo", n.vvoo, &e2, 0, 0, 1, No, Nv);
  if (msg_master) {
    EXPECT_NEAR(e2, kWaterRhfDfMp2, 1e-9);
  }

  // The classes from the gathered factors B (after the metric step).
  const std::vector<double> Boo = ta::get(n.Rmoo, {M, No, 1, No, 1}, 0), Bvo = ta::get(n.Rmvo, {M, Nv, 1, No, 1}, 0),
                            Bvv = ta::get(n.Rmvv, {M, Nv, 1, Nv, 1}, 0);
  // (pq|rs) with pair pq in factor X (block of q, column p) and rs in Y.
  auto fitted = [&](const std::vector<double>& X, int xc, int p, int q, const std::vector<double>& Y, int yc, int r,
                    int s) {
    double t = 0.0;
    for (int k = 0; k < M; ++k) t += X[k + int64_t{M} * (p + int64_t{xc} * q)] * Y[k + int64_t{M} * (r + int64_t{yc} * s)];
    return t;
  };
  const std::vector<double> oooo = ta::get(n.oooo, {No, No, No, No, 1}, 0), vooo = ta::get(n.vooo, {Nv, No, No, No, 1}, 0),
                            vvoo = ta::get(n.vvoo, {Nv, Nv, No, No, 1}, 0), vovo = ta::get(n.vovo, {Nv, Nv, No, No, 1}, 0),
                            vvvo = ta::get(n.vvvo, {Nv, Nv, Nv, No, 1}, 0), vvvv = ta::get(n.vvvv, {Nv, Nv, Nv, Nv, 1}, 0);
  if (msg_master) {
    for (int s = 0; s < No; ++s)
      for (int r = 0; r < No; ++r)
        for (int q = 0; q < No; ++q)
          for (int p = 0; p < No; ++p) {
            // Element (p, q, r, s) holds (pr|qs): the first and third index form one pair, the
            // second and fourth the other. Exchanging the two pairs gives the symmetry tested
            // below.
            const double x = oooo[p + No * (q + No * (r + int64_t{No} * s))];
            ASSERT_NEAR(x, fitted(Boo, No, p, r, Boo, No, q, s), 1e-12);
            ASSERT_NEAR(x, oooo[q + No * (p + No * (s + int64_t{No} * r))], 1e-12);  // X(p,q,r,s) = X(q,p,s,r)
          }
    // Only p is virtual here, so the pair (p, r) comes from the vo factor and (q, s) from the oo
    // factor.
    for (int s = 0; s < No; ++s)
      for (int r = 0; r < No; ++r)
        for (int q = 0; q < No; ++q)
          for (int p = 0; p < Nv; ++p)
            ASSERT_NEAR(vooo[p + Nv * (q + No * (r + int64_t{No} * s))], fitted(Bvo, Nv, p, r, Boo, No, q, s), 1e-12);
    for (int s = 0; s < No; ++s)
      for (int r = 0; r < No; ++r)
        for (int q = 0; q < Nv; ++q)
          for (int p = 0; p < Nv; ++p) {
            // One offset serves both arrays, but vvoo pairs p with r while vovo pairs p with q.
            // Mixing up the two classes would therefore show here.
            const int64_t e = p + Nv * (q + Nv * (r + int64_t{No} * s));
            ASSERT_NEAR(vvoo[e], fitted(Bvo, Nv, p, r, Bvo, Nv, q, s), 1e-12);  // (ar|bs)
            ASSERT_NEAR(vovo[e], fitted(Bvv, Nv, p, q, Boo, No, r, s), 1e-12);  // (ab|rs)
          }
    // Every third r is enough to sample this class; each element costs a sum over all M fitting
    // functions.
    for (int s = 0; s < No; ++s)
      for (int r = 0; r < Nv; r += 3)
        for (int q = 0; q < Nv; ++q)
          for (int p = 0; p < Nv; ++p)
            ASSERT_NEAR(vvvo[p + Nv * (q + Nv * (r + int64_t{Nv} * s))], fitted(Bvv, Nv, p, r, Bvo, Nv, q, s), 1e-12);
    // Every fifth s, for the same reason: the full class has Nv to the fourth power elements. Both
    // pairs come from the vv factor.
    for (int s = 0; s < Nv; s += 5)
      for (int r = 0; r < Nv; ++r)
        for (int q = 0; q < Nv; ++q)
          for (int p = 0; p < Nv; ++p)
            ASSERT_NEAR(vvvv[p + Nv * (q + Nv * (r + int64_t{Nv} * s))], fitted(Bvv, Nv, p, r, Bvv, Nv, q, s), 1e-12);
  }
}

}  // namespace
