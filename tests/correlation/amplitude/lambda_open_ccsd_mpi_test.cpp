// Open-shell CCSD left-hand equations, solvers and densities (def2-svp, the
// program's own UHF orbitals, 1 to 4 processes). Hydroxyl: the solver
// converges from both start flags (Z = T / (1 + S(T, T)) or -Y/D), with the
// vvvv ladder and the ladder over basis-function pairs, to the same Z whose
// residual, evaluated anew, is below the threshold; one iteration leaves the
// start. Water with alpha and beta alike: Z1a = Z1b = Z1, Zab = Z2 and
// Zaa = Zbb = Z2 - Z2 exchanged of the closed-shell solver. NH2: the energy
// derivative along a change of the Hamiltonian at fixed orbitals equals the
// densities of T and Z contracted with the change.
#include <gtest/gtest.h>

#include "correlation/amplitude/lambda_open_fixture.hpp"

namespace {

using namespace lof;

// Solves the open-shell CCSD equations for T, then the left-hand ones for Z, and checks Z in three
// independent ways: by its own residual, against the closed-shell solver, and through the energy
// derivative its densities give. Each test runs the reference first, then the transformation, then
// the right-hand solver, and only then the left-hand one, which reads T from the store. Test
// arrays live in Arrays objects inside an inner scope, so they are gone before the transformed
// integrals, created earlier, are freed at the end.
TEST(LambdaOpen, CcsdSolverReachesTheThresholdFromBothStarts) {
  reference(kHydroxyl);
  const Dims d = transform(1);
  {
    Arrays a;
    create_ccsd_solver_arrays(a, d);
    // T is solved once and shared by all four left-hand runs, so a difference between their Z can
    // come only from the start or the ladder.
    ccsd_solve_right(d);
    const double threshold = 1e-9;
    std::vector<double> first;
    for (int start : {0, 1})
      for (int ladder : {0, 1}) {
        const std::string out = ccsd_solve_left(d, start, ladder, 60, threshold);
        if (msg_master) {
          EXPECT_NE(out.find(" E1(CCSD):"), std::string::npos);
        }
        const std::vector<double> z = gather_z(d);
        // The run with start 0 and ladder 0 becomes the yardstick; its own comparison is trivially
        // zero, and the other three runs are measured against it.
        if (first.empty()) first = z;
        double dev = 0.0;
        for (size_t p = 0; p < z.size(); ++p) dev = std::fmax(dev, std::fabs(z[p] - first[p]));
        EXPECT_LT(dev, 1e-8) << "start " << start << " ladder " << ladder;
        // The residual (F, K) + L(Z) - e Z evaluated anew.
        Arrays w;
        for (char l : {'G', 'W'}) {
          w.create(n1(l, 0), d.va, d.oa, 0, 0);
          w.create(n1(l, 1), d.vb, d.ob, 0, 0);
          for (int k = 0; k < 3; ++k) w.create(nm(l, k), d.s[k].rows, d.s[k].cols, d.s[k].slices, d.s[k].nblocks);
        }
        for (int k = 0; k < 4; ++k) w.create(kA[k], d.s[k].rows, d.s[k].cols, d.s[k].slices, d.s[k].nblocks);
        for (int k = 0; k < 3; ++k) w.create(kU[k], d.s[k].rows, d.s[k].cols, d.s[k].slices, d.s[k].nblocks);
        const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
        // Row k is the shape of kQ[k], so the two tables must keep the same order. The spin labels
        // follow the vo pairs, not the stored index order: Qvovoaabb is va, vb, oa, ob, whereas
        // Qvovoabab is va, va, ob, ob.
        const int q[13][4] = {{oa, oa, oa, oa}, {ob, ob, ob, ob}, {oa, ob, oa, ob}, {va, va, oa, oa},
                              {vb, vb, ob, ob}, {va, vb, oa, ob}, {vb, va, ob, oa}, {va, va, ob, ob},
                              {vb, vb, oa, oa}, {oa, oa, 0, 0},   {ob, ob, 0, 0},   {va, va, 0, 0},
                              {vb, vb, 0, 0}};
        for (int k = 0; k < 13; ++k) w.create(kQ[k], q[k][0], q[k][1], q[k][2], q[k][3]);
        const int q3[4][4] = {{va, oa, oa, oa}, {vb, ob, ob, ob}, {va, ob, oa, ob}, {vb, oa, ob, oa}};
        for (int k = 0; k < 4; ++k) w.create(kQ3[k], q3[k][0], q3[k][1], q3[k][2], q3[k][3]);
        w.create("ci.Qvoa", va, oa, 0, 0);
        w.create("ci.Qvob", vb, ob, 0, 0);
        // This e is linear in the amplitudes: the doubles against the integrals plus the singles
        // against the Fock blocks, with the spin weights of S and S1. It multiplies Z in the
        // residual.
        const double e = S(d, 'T', 'R') + S1(d, 'T', "ci.Fvoa", "ci.Fvob");
        ccsd_left_residual(d, ladder);
        // G holds L(Z) alone at this point, because ccsd_left_residual clears it first. The
        // right-hand side is added here and e Z is taken off in the next call, which keeps W by
        // naming it as its first source.
        combine(d, 'W', 'G', 1.0, 'R', 1.0);
        combine(d, 'W', 'W', 1.0, 'Z', -e);
        for (int k = 0; k < 2; ++k) {
          const int o = k == 0 ? oa : ob, v = k == 0 ? va : vb;
          const double one = 1.0, me = -e;
          // The singles follow the same three steps: the factor 0.0 overwrites W with L(Z), then
          // the two factors 1.0 add the Fock block and -e Z.
          tc_lincomb_master(n1('W', k).c_str(), n1('G', k).c_str(), &one, 0, 0, 1, v, o, 0.0);
          tc_lincomb_master(n1('W', k).c_str(), k == 0 ? "ci.Fvoa" : "ci.Fvob", &one, 0, 0, 1, v, o, 1.0);
          tc_lincomb_master(n1('W', k).c_str(), n1('Z', k).c_str(), &me, 0, 0, 1, v, o, 1.0);
        }
        // The norm uses the spin weights of S and S1. The slack of one part in a million lets a
        // residual that stopped right at the threshold differ by rounding when it is evaluated
        // anew.
        EXPECT_LE(std::sqrt(S(d, 'W', 'W') + S1(d, 'W', 'W')), threshold * (1 + 1e-6))
            << "start " << start << " ladder " << ladder;
      }
  }
  tran_open_free(tran_open_default_names(), 4);
}

TEST(LambdaOpen, CcsdAlphaEqualBetaGivesTheClosedShellZ) {
  reference(kWater);
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na"), Nc = 0, no = na - Nc, nv = N - na;
  const TcShape s2{nv, nv, no, no, 1}, s1{nv, no, 0, 0, 1};
  std::vector<double> z2, z1;
  {
    // The closed-shell reference comes first and is reduced to the plain vectors z2 and z1, so its
    // arrays and integrals can be freed before the open-shell ones are made.
    tran_closed_create(tran_closed_default_names(), N, Nc, no, nv, 1, 4);
    if (msg_master) testing::internal::CaptureStdout();
    tran_closed_shell_integrals("VNNNN", "Fa", "Ca", tran_closed_default_names(), N, Nc, no, nv, 1, 4, 0);
    for (const char* x : {"ci.Tvo", "ci.Zvo"}) tc_create_array(x, nv, no, 0, 0, 1);
    for (const char* x : {"ci.Tvvoo", "ci.Zvvoo"}) tc_create_array(x, nv, nv, no, no, 1);
    for (const char* x : {"ci.Tnnoo", "ci.Gnnoo"}) tc_create_array(x, N, N, no, no, 1);
    const double eref = 0.0;
    double etot = 0.0;
    // The T equations must be converged before the left-hand call, which takes T as input. Both
    // use 1e-11, well below the 1e-9 allowed for the deviation later.
    amp_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                   "ci.Tvo", "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", "ci.Qoooo", "ci.Qvooo",
                   "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N, Nc,
                   no, nv, 0, 60, 8, 1e-11);
    amp_ccsd_lambda_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                          "ci.Rvvvv", "ci.Tvo", "ci.Tvvoo", "ci.Zvo", "ci.Zvvoo", "ci.Fvo", "ci.Rvvoo", "ci.Gvo",
                          "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", "ci.Qoooo", "ci.Qvooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvo",
                          "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", N, Nc, no, nv, 0, 0, 60, 8, 1e-11);
    if (msg_master) testing::internal::GetCapturedStdout();
    z2 = ta::get("ci.Zvvoo", s2, 0);
    z1 = ta::get("ci.Zvo", s1, 0);
    for (const char* x : {"ci.Gnnoo", "ci.Tnnoo", "ci.Zvvoo", "ci.Tvvoo", "ci.Zvo", "ci.Tvo"}) tc_free_array(x);
    tran_closed_free(tran_closed_default_names(), 1, 4);
  }
  const Dims d = transform(Nc);
  {
    Arrays a;
    create_ccsd_solver_arrays(a, d);
    ccsd_solve_right(d);
    ccsd_solve_left(d, 0, 0, 60, 1e-11);
    const std::vector<double> zab = ta::get("ci.Zvvooab", d.s[2], 0), zaa = ta::get("ci.Zvvooaa", d.s[0], 0);
    const std::vector<double> zbb = ta::get("ci.Zvvoobb", d.s[1], 0);
    const std::vector<double> za = ta::get("ci.Zvoa", s1, 0), zb = ta::get("ci.Zvob", s1, 0);
    double dev = 0.0, size = 0.0;
    for (size_t p = 0; p < z1.size(); ++p) {
      dev = std::fmax(dev, std::fmax(std::fabs(za[p] - z1[p]), std::fabs(zb[p] - z1[p])));
      size = std::fmax(size, std::fabs(z1[p]));
    }
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            const size_t p = a + nv * (b + nv * (i + static_cast<size_t>(no) * j));
            // Here t is p with the two virtual indices exchanged. With nv = 3, a = 0, b = 1 and i
            // = j = 0, p is 3 and t is 1. For a = b the two coincide, so the same-spin element
            // must vanish.
            const size_t t = b + nv * (a + nv * (i + static_cast<size_t>(no) * j));
            dev = std::fmax(dev, std::fabs(zab[p] - z2[p]));
            dev = std::fmax(dev, std::fabs(zaa[p] - (z2[p] - z2[t])));
            dev = std::fmax(dev, std::fabs(zbb[p] - zaa[p]));
          }
    EXPECT_LT(dev, 1e-9);
    // Guards against an empty agreement: singles that were all zero would match each other without
    // testing anything.
    EXPECT_GT(size, 1e-4);
  }
  tran_open_free(tran_open_default_names(), 4);
}

// The open-shell CCSD energy derivative along a change of the Hamiltonian
// (orbital energies, Fock blocks, vvoo integrals; same-spin changes
// antisymmetric) at fixed orbitals: the densities of T and Z contracted
// with the change (weights 1, and 4 for the mixed vvoo block, stored once
// for both orders of the spin pair) against the difference quotient.
TEST(LambdaOpen, CcsdDensitiesGiveTheEnergyDerivative) {
  reference(kAmidogen);
  const Dims d = transform(1);
  {
    Arrays a;
    create_ccsd_solver_arrays(a, d);
    // The order matters below: 0 to 3 are orbital energies, 4 and 5 Fock blocks, 6 to 8 vvoo
    // integrals. The scale factors, the antisymmetrised blocks, the densities in dn and the
    // weights all go by this index.
    const char* names[9] = {"ci.eoa", "ci.eob", "ci.eva", "ci.evb", "ci.Fvoa", "ci.Fvob",
                            "ci.Rvvooaa", "ci.Rvvoobb", "ci.Rvvooab"};
    const TcShape shapes[9] = {{1, d.oa, 0, 0, 1},     {1, d.ob, 0, 0, 1},     {1, d.va, 0, 0, 1},
                               {1, d.vb, 0, 0, 1},     {d.va, d.oa, 0, 0, 1},  {d.vb, d.ob, 0, 0, 1},
                               d.s[0], d.s[1], d.s[2]};
    std::vector<double> h0[9], dx[9];
    for (int k = 0; k < 9; ++k) {
      h0[k] = ta::get(names[k], shapes[k], 0);
      dx[k] = ta::values(80 + k, int64_t(h0[k].size()));
      for (double& x : dx[k]) x *= k < 4 ? 0.3 : k < 6 ? 0.05 : 0.02;
    }
    // Antisymmetric same-spin changes.
    for (int k : {6, 7}) {
      const int o = k == 6 ? d.oa : d.ob, v = k == 6 ? d.va : d.vb;
      std::vector<double> x(dx[k].size());
      for (int j = 0; j < o; ++j)
        for (int i = 0; i < o; ++i)
          for (int b = 0; b < v; ++b)
            for (int c = 0; c < v; ++c) {
              auto at = [&](int p, int q, int r, int t) { return dx[k][p + v * (q + v * (r + size_t(o) * t))]; };
              // Signed sum over both exchanges, which is zero for c = b or i = j. It is written to
              // a separate vector because every element reads three others of dx[k] that must
              // still be unchanged.
              x[c + v * (b + v * (i + size_t(o) * j))] = at(c, b, i, j) - at(b, c, i, j) - at(c, b, j, i) + at(b, c, j, i);
            }
      dx[k] = x;
    }
    // Every step starts from the saved h0, so steps do not add up, and set(0.0) restores the
    // original Hamiltonian.
    const auto set = [&](double l) {
      for (int k = 0; k < 9; ++k) {
        std::vector<double> v = h0[k];
        for (size_t p = 0; p < v.size(); ++p) v[p] += l * dx[k][p];
        ta::put(names[k], shapes[k], 0, v);
      }
    };
    const double h = 1e-3, l[4] = {-2 * h, -h, h, 2 * h};
    double e[4];
    for (int k = 0; k < 4; ++k) {
      set(l[k]);
      e[k] = ccsd_solve_right(d, 1e-12);
    }
    // Four-point central difference at -0.002, -0.001, 0.001 and 0.002, whose error falls with the
    // fourth power of h. For a linear energy the bracket is 12h times the slope. Energy errors can
    // grow by 18 / 0.012 = 1500, hence the threshold of 1e-12 in the solves.
    const double fd = (e[0] - 8 * e[1] + 8 * e[2] - e[3]) / (12 * h);
    set(0.0);
    // The store still holds T of the last displaced Hamiltonian, so T is solved again at zero
    // displacement before Z and the densities are formed.
    ccsd_solve_right(d, 1e-12);
    ccsd_solve_left(d, 0, 0, 80, 1e-12);
    // The densities: full one-particle blocks, the two-particle blocks
    // without vvvv.
    const tdf::OpenSpaces sp{d.oa, d.ob, d.va, d.vb};
    Arrays g;
    g.create("D.ooa", d.oa, d.oa, 0, 0);
    g.create("D.oob", d.ob, d.ob, 0, 0);
    g.create("D.vva", d.va, d.va, 0, 0);
    g.create("D.vvb", d.vb, d.vb, 0, 0);
    g.create("D.voa", d.va, d.oa, 0, 0);
    g.create("D.vob", d.vb, d.ob, 0, 0);
    static std::string gn[18];
    for (int k = 0; k < 18; ++k) {
      // Each density block takes the name of its integral block, with the first four characters
      // replaced by "D.G".
      gn[k] = "D.G" + std::string(tdf::kOpenInts[k]).substr(4);
      const TcShape t = tdf::open_shape(gn[k], sp);
      g.create(gn[k], t.rows, t.cols, t.slices, t.nblocks);
    }
    auto c = [&](int k) { return gn[k].c_str(); };
    // The indices 6 before 5, 13 before 12 and 17 before 16 are deliberate: the record takes these
    // spin blocks in another order than tdf::kOpenInts lists them. The null names stand for the
    // vvvv class, which is not requested.
    const DensOpenBlocks G{{c(0), c(1), c(2)},          {c(3), c(4), c(6), c(5)},     {c(7), c(8), c(9)},
                           {c(10), c(11), c(13), c(12)}, {c(14), c(15), c(17), c(16)}, {nullptr, nullptr, nullptr}};
    if (msg_master) testing::internal::CaptureStdout();
    dens_ccsd_os({"D.ooa", "D.oob", "D.vva", "D.vvb"}, "D.voa", "D.vob", G, "ci.Tvoa", "ci.Tvob",
                 {"ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", "ci.Tvvooba"}, "ci.Zvoa", "ci.Zvob",
                 {"ci.Zvvooaa", "ci.Zvvoobb", "ci.Zvvooab", "ci.Zvvooba"}, dens_open_ccsd_work_names(), d.oa, d.ob,
                 d.va, d.vb, 1, 0);
    if (msg_master) testing::internal::GetCapturedStdout();
    const char* dn[9] = {"D.ooa", "D.oob", "D.vva", "D.vvb", "D.voa", "D.vob", c(7), c(8), c(9)};
    double an = 0.0;
    for (int k = 0; k < 9; ++k) {
      const int n = shapes[k].cols;
      const TcShape t = k < 4 ? TcShape{n, n, 0, 0, 1} : shapes[k];
      const std::vector<double> v = ta::get(dn[k], t, 0);
      const double w = k == 8 ? 4.0 : 1.0;
      // An orbital-energy change is diagonal, so only the diagonal of the full n by n density
      // block counts, at p + n * p. The other blocks have the shape of their change and are summed
      // element by element.
      if (k < 4)
        for (int p = 0; p < n; ++p) an += v[p + n * p] * dx[k][p];
      else
        for (size_t p = 0; p < v.size(); ++p) an += w * v[p] * dx[k][p];
    }
    if (getenv("SF_VERBOSE") != nullptr && msg_master)
      std::printf("derivative: densities %.12e, differences %.12e\n", an, fd);
    EXPECT_NEAR(an, fd, 1e-10);
    // The derivative must be clearly non-zero, or two vanishing numbers would agree without
    // proving anything.
    EXPECT_GT(std::fabs(fd), 1e-3);
  }
  tran_open_free(tran_open_default_names(), 4);
}

}  // namespace
