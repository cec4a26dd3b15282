// Orbital-rotating doubles methods: the rotation exponential against
// scipy's expm (tools/rotation_expm_ref.py), on water (def2-svp) with zero
// parameters, one plane rotation and random parameters; CC0D against psi4's
// Brueckner CCD (tools/excited_psi4_ref.py), MP2S ending with its singles
// residual below the threshold; on 1 to 4 processes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/excited_psi4_ref.inc"
#include "correlation/amplitude/rotation_expm_ref.inc"

using Vec = std::vector<double>;

// The coordinates are repeated in nuclear_repulsion, and the reference energy belongs to this
// geometry, so a change here has to be made there as well.
const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

double nuclear_repulsion() {
  const double Z[3] = {8.0, 1.0, 1.0}, R[3][3] = {{0.0, 0.0, 0.0}, {0.0, 1.43, -1.1}, {0.1, -1.43, -1.0}};
  // Sums each pair of nuclei once. The two O-H terms give about 4.43 and 4.58 and the H-H term
  // 0.35, in total about 9.36 hartree.
  double e = 0.0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < a; ++b)
      e += Z[a] * Z[b] / std::sqrt(std::pow(R[a][0] - R[b][0], 2) + std::pow(R[a][1] - R[b][1], 2) +
                                   std::pow(R[a][2] - R[b][2], 2));
  return e;
}

double last_value(const std::string& out, const std::string& label) {
  // Searches from the end, because iterative solvers may print a label more than once and the
  // tests want the last value. A missing label gives NaN, which fails the comparisons made with
  // it.
  const size_t p = out.rfind(label);
  return p == std::string::npos ? NAN : std::atof(out.c_str() + p + label.size());
}

// Snapshot of the converged orbitals, packed Fock matrix and orbital energies, from which each
// solver starts. Only the master holds the real values; elsewhere the vectors are zero.
struct Saved {
  Vec Ca, Fa, ea;
};

// Before any molecule: one core, one occupied and three virtual orbitals,
// B = 1, so that C = exp(K), against scipy's expm.
TEST(RotationExponential, EqualsCommittedValues) {
  test_runtime_init(256, 512);
  // N has to equal Nc + No + Nv, here 1 + 1 + 3.
  const int N = 5, Nc = 1, No = 1, Nv = 3;
  tc_create_array("r.B", N, N, 0, 0, 1);
  tc_create_array("r.C", N, N, 0, 0, 1);
  tc_create_array("r.Toc", No, Nc, 0, 0, 1);
  tc_create_array("r.Tvc", Nv, Nc, 0, 0, 1);
  tc_create_array("r.Tvo", Nv, No, 0, 0, 1);
  Vec B(N * N, 0.0);
  // Steps along the diagonal of the 5 x 5 matrix: elements 0, 6, 12, 18 and 24. With B the unit
  // matrix, C is the exponential itself.
  for (int p = 0; p < N; ++p) B[p * (N + 1)] = 1.0;
  ta::put("r.B", {N, N, 0, 0, 1}, 0, B);
  ta::put("r.Toc", {No, Nc, 0, 0, 1}, 0, {kToc});
  ta::put("r.Tvc", {Nv, Nc, 0, 0, 1}, 0, {kTvc[0], kTvc[1], kTvc[2]});
  ta::put("r.Tvo", {Nv, No, 0, 0, 1}, 0, {kTvo[0], kTvo[1], kTvo[2]});
  // The only call in these tests with core orbitals, so it alone covers the occupied-core and
  // virtual-core parameters.
  amp_rotation_exponential("r.C", "r.B", "r.Toc", "r.Tvc", "r.Tvo", N, Nc, No, Nv);
  const Vec C = ta::get("r.C", {N, N, 0, 0, 1}, 0);
  for (int p = 0; p < N * N; ++p) EXPECT_NEAR(C[p], kExpK[p], 1e-14) << p;
  for (const char* a : {"r.Tvo", "r.Tvc", "r.Toc", "r.C", "r.B"}) tc_free_array(a);
}

TEST(Cc0dWater, BruecknerDoublesAndMp2s) {
  // The convergence and the integral cutoff are far tighter than the 1e-8 allowed on the final
  // energy, which keeps their errors out of the comparison.
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  // Output is captured on the master only, and not at all when SF_VERBOSE is set. The same
  // condition guards the matching release below, as a capture must be ended before the next one
  // starts.
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  // Writes the integrals under the name VNNNN, which both solvers below take as their input.
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
  // No core orbitals are frozen, so No equals na, and the core parameter arrays can be passed as
  // null.
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na"), Nc = 0;
  const int No = na - Nc, Nv = N - na;
  const int64_t nn = static_cast<int64_t>(N) * N, tri = static_cast<int64_t>(N) * (N + 1) / 2;
  const auto read = [](const char* name, int64_t n) {
    Vec v(n);
    // Only the master reads; other processes get a zero vector of the right length. Checks on
    // values obtained this way therefore belong under msg_master.
    if (msg_master) store_read(name, 0, v.data(), 8 * n);
    return v;
  };
  const auto write = [](const char* name, const Vec& v) {
    if (msg_master) store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
  };
  // Taken after the Hartree-Fock run and before any solver call, so it can restore the starting
  // point for each method.
  const Saved scf{read("Ca", nn), read("Fa", tri), read("ea", N)};

  // The exponential: zero parameters give B, one virtual-occupied
  // parameter x the plane rotation (i, a) by x.
  {
    tc_create_array("t.B", N, N, 0, 0, 1);
    tc_create_array("t.C", N, N, 0, 0, 1);
    tc_create_array("t.Tvo", Nv, No, 0, 0, 1);
    write("t.B", scf.Ca);
    Vec t(static_cast<size_t>(Nv) * No, 0.0);
    write("t.Tvo", t);
    amp_rotation_exponential("t.C", "t.B", nullptr, nullptr, "t.Tvo", N, Nc, No, Nv);
    Vec C = read("t.C", nn);
    double m = 0.0;
    for (int64_t p = 0; p < nn; ++p) m = std::fmax(m, std::fabs(C[p] - scf.Ca[p]));
    if (msg_master) {
      // Exact equality is intended: with zero parameters the routine has to return B bit for bit,
      // without rounding.
      EXPECT_EQ(m, 0.0);
    }
    const double x = 0.3;
    // Highest occupied orbital and third virtual. For five occupied orbitals this mixes columns 4
    // and 7 of C.
    const int i = No - 1, a = 2;  // occupied orbital Nc + i, virtual Nc + No + a
    // The virtual index runs fastest in Tvo, so element (a, i) is at a + Nv i.
    t[a + static_cast<size_t>(Nv) * i] = x;
    write("t.Tvo", t);
    amp_rotation_exponential("t.C", "t.B", nullptr, nullptr, "t.Tvo", N, Nc, No, Nv);
    C = read("t.C", nn);
    m = 0.0;
    const int I = Nc + i, A = Nc + No + a;
    for (int q = 0; q < N; ++q)
      for (int mu = 0; mu < N; ++mu) {
        const double* B = scf.Ca.data();
        double ref = B[mu + static_cast<int64_t>(N) * q];
        // The signs fix the convention of the rotation: a positive parameter adds sin(x) of the
        // virtual to the occupied orbital and takes sin(x) of the occupied from the virtual one.
        // For x = 0.3 the weights are about 0.955 and 0.296. All other columns must stay as in B.
        if (q == I) ref = std::cos(x) * B[mu + static_cast<int64_t>(N) * I] + std::sin(x) * B[mu + static_cast<int64_t>(N) * A];
        if (q == A) ref = -std::sin(x) * B[mu + static_cast<int64_t>(N) * I] + std::cos(x) * B[mu + static_cast<int64_t>(N) * A];
        m = std::fmax(m, std::fabs(C[mu + static_cast<int64_t>(N) * q] - ref));
      }
    if (msg_master) {
      EXPECT_LT(m, 1e-14);
    }
    // Random parameters: the rotated orbitals stay orthonormal in the overlap S.
    {
      Vec r = ta::values(3, static_cast<int64_t>(Nv) * No);
      // Keeps the rotation moderate while every occupied-virtual pair takes part.
      for (double& v : r) v *= 0.05;
      write("t.Tvo", r);
      amp_rotation_exponential("t.C", "t.B", nullptr, nullptr, "t.Tvo", N, Nc, No, Nv);
      C = read("t.C", nn);
      const Vec S = read("S", tri);
      double dev = 0.0;
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) {
          double v = 0.0;
          for (int mu = 0; mu < N; ++mu)
            for (int nu = 0; nu < N; ++nu) {
              const int hi = mu > nu ? mu : nu, lo = mu > nu ? nu : mu;
              // Element (p, q) of C^T S C. S is a packed lower triangle, so the larger index goes
              // first: mu = 1, nu = 3 is element 3 x 4 / 2 + 1 = 7.
              v += C[mu + static_cast<int64_t>(N) * p] * S[static_cast<int64_t>(hi) * (hi + 1) / 2 + lo] * C[nu + static_cast<int64_t>(N) * q];
            }
          // The comparison p == q counts as 1 or 0, which makes this the distance from the unit
          // matrix.
          dev = std::fmax(dev, std::fabs(v - (p == q)));
        }
      if (msg_master) {
        EXPECT_LT(dev, 1e-13);
      }
    }
    for (const char* nm : {"t.Tvo", "t.C", "t.B"}) tc_free_array(nm);
  }

  const double enuc = nuclear_repulsion();
  // These two arrays serve both methods and are created once, whereas the amplitude arrays are
  // made afresh in each pass.
  tc_create_array("ci.D0nn", N, -1, 0, 0, 1);
  tc_create_array("ci.Jnn", N, -1, 0, 0, 1);
  const TranClosedNames n = tran_closed_default_names();
  for (int method = 0; method < 2; ++method) {  // MP2S, then CC0D
    // Puts the Hartree-Fock orbitals back, so CC0D does not start from whatever MP2S left under
    // these names.
    write("Ca", scf.Ca);
    write("Fa", scf.Fa);
    write("ea", scf.ea);
    // The last argument depends on the method, and tran_closed_free at the end of the pass must
    // receive the same value.
    tran_closed_create(n, N, Nc, No, Nv, 1, method == 0 ? 3 : 4);
    tc_create_array("ci.Tvo", Nv, No, 0, 0, 1);
    tc_create_array("ci.Tvvoo", Nv, Nv, No, No, 1);
    double e0 = 0.0, etot = 0.0;
    const double thr = 1e-9;
    const bool quiet = msg_master && getenv("SF_VERBOSE") == nullptr;
    if (quiet) testing::internal::CaptureStdout();
    if (method == 0)
      amp_mp2s_solve("VNNNN", "H", "Fa", "Ca", "ea", "ci.D0nn", thr, "ci.Jnn", n, "ci.Tvo", "ci.Tvvoo", "ci.Gvo",
                     "ci.Gvvoo", &enuc, &e0, &etot, N, Nc, No, Nv, 40, 6);
    else
      amp_cc0d_solve("VNNNN", "H", "Fa", "Ca", "ea", "ci.D0nn", thr, "ci.Jnn", n, "ci.Tvo", "ci.Tvvoo", "ci.Gvo",
                     "ci.Gvvoo", "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", &enuc, &e0, &etot, N, Nc, No, Nv, 40, 8);
    const std::string out = quiet ? testing::internal::GetCapturedStdout() : std::string();
    // The CC0D energy is tested on every process, not just on the master, so all need the value
    // held by process 0.
    msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
    if (method == 1) {
      EXPECT_NEAR(etot, kWaterBccd, 1e-8) << out;
      if (msg_master) {
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // output begins with the CCD header.
        EXPECT_EQ(out.rfind(" CCD\n E0=", 0), 0u) << out;
        EXPECT_NE(out.find(" E2="), std::string::npos);
        EXPECT_NEAR(last_value(out, " Total Energy   = "), etot, 1e-8);
        // The final pass: its singles norm is below the threshold.
        const size_t p = out.rfind(" G2=");
        double g2 = 1.0, g1 = 1.0;
        // Both norms must be parsed from the last such line; otherwise the test stops here and
        // does not compare the preset values.
        ASSERT_EQ(std::sscanf(out.c_str() + p, " G2=%lf G1=%lf", &g2, &g1), 2) << out;
        EXPECT_LT(g1, 1e-8);
      }
    } else if (msg_master) {
      // MP2S has no reference energy here: the checks are the last printed residual, the agreement
      // of the printed total with etot, and the absence of the CCD header.
      const double g = last_value(out, ", G =");
      EXPECT_LE(g, thr) << out;
      EXPECT_NEAR(last_value(out, " Total Energy   = "), etot, 1e-8);
      EXPECT_EQ(out.find(" CCD\n"), std::string::npos);
    }
    tc_free_array("ci.Tvvoo");
    tc_free_array("ci.Tvo");
    tran_closed_free(n, 1, method == 0 ? 3 : 4);
  }
  tc_free_array("ci.Jnn");
  tc_free_array("ci.D0nn");
  // Leaves the store with the Hartree-Fock data again, in place of the orbitals of the last
  // solver.
  write("Ca", scf.Ca);
  write("Fa", scf.Fa);
  write("ea", scf.ea);
}

}  // namespace
