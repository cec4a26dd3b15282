// Open-shell CCD and CCSD left-hand (lambda) equations (def2-svp, the program's own
// UHF orbitals, 1 to 4 processes).
//
// Hydroxyl: the left-hand assembler is the adjoint of the Jacobian J of
// the open-shell CCD residual in the spin-weighted product S, less the
// energy term, S(L(Z), X) = S(Z, J(T) X) - S(Z, T) S(X, K), for arbitrary T,
// Z, X (same-spin blocks antisymmetric), with the vvvv ladder and with the
// ladder over basis-function pairs; J(T) X by the five-point stencil,
// exact for the quadratic residual. The solver converges to Z whose
// residual, evaluated anew, is below the threshold; one iteration leaves
// Z = -B/D. Water (UHF with alpha and beta alike): the open-shell Z equals
// the closed-shell Z (Zab = Z, Zaa = Zbb = Z - Z exchanged). The CCSD
// assembler is checked the same way (with the singles, the canonical and an
// arbitrary Fock block).
#include <gtest/gtest.h>

#include "correlation/amplitude/lambda_open_fixture.hpp"

namespace {

using namespace lof;

TEST(LambdaOpen, LeftHandAssemblerIsTheAdjointOfTheJacobian) {
  reference(kHydroxyl);
  const Dims d = transform(0);
  ASSERT_NE(d.oa, d.ob);
  {
    Arrays a;
    create_all(a, d);
    Xbaji_os("ci.Rvvooba", "ci.Rvvooab", d.oa, d.ob, d.va, d.vb, 0.0, 1.0);
    fill(d, 'T', 1, 0.08);
    fill(d, 'Z', 4, 1.0);
    fill(d, 'X', 7, 0.3);
    for (int ladder = 0; ladder < 2; ++ladder) {
      const double h = 0.5, s[4] = {-2 * h, -h, h, 2 * h};
      double f[4];
      for (int k = 0; k < 4; ++k) {
        combine(d, 'S', 'T', 1.0, 'X', s[k]);
        amplitude_residual(d, ladder);
        f[k] = S(d, 'Z', 'G');
      }
      // The orbital-energy term S(Z, D X) is common to both sides and large.
      diagonal(d, 'X');
      const double zdx = S(d, 'Z', 'W');
      const double rhs = (f[0] - 8 * f[1] + 8 * f[2] - f[3]) / (12 * h) - S(d, 'Z', 'T') * S(d, 'X', 'R') - zdx;
      left_residual(d, ladder);
      const double lhs = S(d, 'G', 'X') - zdx;
      if (getenv("SF_VERBOSE") != nullptr && msg_master) std::printf("ladder %d: %.15e %.15e\n", ladder, lhs, rhs);
      EXPECT_NEAR(lhs, rhs, 1e-11 * std::fabs(rhs)) << "ladder " << ladder;
      EXPECT_GT(std::fabs(rhs), 1.0);
    }
  }
  tran_open_free(tran_open_default_names(), 4);
}

TEST(LambdaOpen, SolverReachesTheThreshold) {
  reference(kHydroxyl);
  const Dims d = transform(1);
  {
    Arrays a;
    create_solver_arrays(a, d);
    solve_right(d);
    const double threshold = 1e-9;
    for (int ladder : {0, 1}) {
      solve_left(d, ladder, 60, threshold);
      // The residual B + L(Z) - E Z evaluated anew, B = K.
      Arrays w;
      for (char l : {'G', 'W'})
        for (int k = 0; k < 3; ++k) w.create(nm(l, k), d.s[k].rows, d.s[k].cols, d.s[k].slices, d.s[k].nblocks);
      const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
      const int q[13][4] = {{oa, oa, oa, oa}, {ob, ob, ob, ob}, {oa, ob, oa, ob}, {va, va, oa, oa}, {vb, vb, ob, ob},
                            {va, vb, oa, ob}, {vb, va, ob, oa}, {va, va, ob, ob}, {vb, vb, oa, oa}, {oa, oa, 0, 0},
                            {ob, ob, 0, 0},   {va, va, 0, 0},   {vb, vb, 0, 0}};
      for (int k = 0; k < 13; ++k) w.create(kQ[k], q[k][0], q[k][1], q[k][2], q[k][3]);
      left_residual(d, ladder);
      combine(d, 'W', 'G', 1.0, 'R', 1.0);
      combine(d, 'W', 'W', 1.0, 'Z', -S(d, 'T', 'R'));
      EXPECT_LE(std::sqrt(S(d, 'W', 'W')), threshold * (1 + 1e-6)) << "ladder " << ladder;
    }
  }
  tran_open_free(tran_open_default_names(), 4);
}

TEST(LambdaOpen, AlphaEqualBetaGivesTheClosedShellZ) {
  reference(kWater);
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na"), Nc = 1, no = na - Nc, nv = N - na;
  ASSERT_EQ(na, sf::stored_int("Nb"));
  const TcShape s2{nv, nv, no, no, 1};
  std::vector<double> closed;
  {
    tran_closed_create(tran_closed_default_names(), N, Nc, no, nv, 1, 4);
    if (msg_master) testing::internal::CaptureStdout();
    tran_closed_shell_integrals("VNNNN", "Fa", "Ca", tran_closed_default_names(), N, Nc, no, nv, 1, 4, 0);
    for (const char* x : {"ci.Tvvoo", "ci.Zvvoo"}) tc_create_array(x, nv, nv, no, no, 1);
    for (const char* x : {"ci.Tnnoo", "ci.Gnnoo"}) tc_create_array(x, N, N, no, no, 1);
    const double eref = 0.0;
    double etot = 0.0;
    amp_ccd_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Gvvoo", "ci.Qoooo",
                  "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N, Nc, no, nv, 0,
                  60, 8, 1e-11);
    amp_ccd_lambda_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Zvvoo",
                         "ci.Rvvoo", "ci.Gvvoo", "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo",
                         "VNNNN", "Ca", N, Nc, no, nv, 0, 60, 8, 1e-11);
    if (msg_master) testing::internal::GetCapturedStdout();
    closed = ta::get("ci.Zvvoo", s2, 0);
    for (const char* x : {"ci.Gnnoo", "ci.Tnnoo", "ci.Zvvoo", "ci.Tvvoo"}) tc_free_array(x);
    tran_closed_free(tran_closed_default_names(), 1, 4);
  }
  const Dims d = transform(Nc);
  {
    Arrays a;
    create_solver_arrays(a, d);
    solve_right(d);
    solve_left(d, 0, 60, 1e-11);
    const std::vector<double> zab = ta::get("ci.Zvvooab", d.s[2], 0), zaa = ta::get("ci.Zvvooaa", d.s[0], 0);
    const std::vector<double> zbb = ta::get("ci.Zvvoobb", d.s[1], 0);
    double dev = 0.0, size = 0.0;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            const size_t p = a + nv * (b + nv * (i + size_t{static_cast<size_t>(no)} * j));
            const size_t t = b + nv * (a + nv * (i + size_t{static_cast<size_t>(no)} * j));
            dev = std::fmax(dev, std::fabs(zab[p] - closed[p]));
            dev = std::fmax(dev, std::fabs(zaa[p] - (closed[p] - closed[t])));
            dev = std::fmax(dev, std::fabs(zbb[p] - zaa[p]));
            size = std::fmax(size, std::fabs(closed[p]));
          }
    EXPECT_LT(dev, 1e-9);
    EXPECT_GT(size, 1e-2);
  }
  tran_open_free(tran_open_default_names(), 4);
}

TEST(LambdaOpen, CcsdLeftHandAssemblerIsTheAdjointOfTheJacobian) {
  reference(kHydroxyl);
  const Dims d = transform(0);
  {
    Arrays a;
    create_all(a, d);
    create_singles_and_work(a, d);
    Xbaji_os("ci.Rvvooba", "ci.Rvvooab", d.oa, d.ob, d.va, d.vb, 0.0, 1.0);
    for (int arbitrary_fock = 0; arbitrary_fock < 2; ++arbitrary_fock) {
      if (arbitrary_fock) {
        for (int k = 0; k < 2; ++k) {
          const int o = k == 0 ? d.oa : d.ob, v = k == 0 ? d.va : d.vb;
          std::vector<double> f = ta::values(61 + k, int64_t{v} * o);
          for (double& x : f) x *= 0.2;
          ta::put(k == 0 ? "ci.Fvoa" : "ci.Fvob", {v, o, 0, 0, 1}, 0, f);
        }
      }
      fill(d, 'T', 1, 0.08);
      fill(d, 'Z', 4, 1.0);
      fill(d, 'X', 7, 0.3);
      fill_singles(d, 'T', 1, 0.08);
      fill_singles(d, 'Z', 4, 1.0);
      fill_singles(d, 'X', 7, 0.3);
      for (int ladder = 0; ladder < 2; ++ladder) {
        const double h = 0.5, s[4] = {-2 * h, -h, h, 2 * h};
        double f[4];
        for (int k = 0; k < 4; ++k) {
          combine(d, 'S', 'T', 1.0, 'X', s[k]);
          combine1(d, 'S', 'T', 1.0, 'X', s[k]);
          ccsd_residual(d, ladder);
          f[k] = S(d, 'Z', 'G') + S1(d, 'Z', 'G');
        }
        diagonal(d, 'X');
        for (int k = 0; k < 2; ++k)
          tc_update_singles(n1('W', k).c_str(), n1('X', k).c_str(), k == 0 ? "ci.eoa" : "ci.eob",
                            k == 0 ? "ci.eva" : "ci.evb", k == 0 ? d.oa : d.ob, k == 0 ? d.va : d.vb, 1, 0.0, 1.0);
        const double zdx = S(d, 'Z', 'W') + S1(d, 'Z', 'W');
        const double zt = S(d, 'Z', 'T') + S1(d, 'Z', 'T');
        const double xk = S(d, 'X', 'R') + S1(d, 'X', "ci.Fvoa", "ci.Fvob");
        const double rhs = (f[0] - 8 * f[1] + 8 * f[2] - f[3]) / (12 * h) - zt * xk - zdx;
        ccsd_left_residual(d, ladder);
        const double lhs = S(d, 'G', 'X') + S1(d, 'G', 'X') - zdx;
        if (getenv("SF_VERBOSE") != nullptr && msg_master)
          std::printf("fock %d ladder %d: %.15e %.15e\n", arbitrary_fock, ladder, lhs, rhs);
        EXPECT_NEAR(lhs, rhs, 1e-11 * std::fabs(rhs)) << "arbitrary Fock block " << arbitrary_fock << " ladder "
                                                      << ladder;
        EXPECT_GT(std::fabs(rhs), 1.0);
      }
    }
  }
  tran_open_free(tran_open_default_names(), 4);
}

}  // namespace
