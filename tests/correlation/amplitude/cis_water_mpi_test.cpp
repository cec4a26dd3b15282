// Closed-shell CIS singlets by Davidson iteration on water (def2-svp) in the
// program's own RHF orbitals, against the dense CIS matrix built here from
// the same transformed integrals and diagonalised whole (whose lowest
// eigenvalues equal those of the numpy CIS of tools/excited_psi4_ref.py);
// on 1 to 4 processes.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "runtime/linalg/eig.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/excited_psi4_ref.inc"

const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

int count(const std::string& s, const std::string& what) {
  int c = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++c;
  return c;
}

struct Dense {
  int n = 0;
  std::vector<double> A;    // full n x n, (i a) at i nv + a
  std::vector<double> lam;  // ascending
  std::vector<double> V;    // eigenvector k at k n
};

// A((i,a),(j,b)) = delta (e_a - e_i) + 2 (ai|bj) - (ab|ij), with (ai|bj) =
// Rvvoo(a,b,i,j) and (ab|ij) = Rvovo(a,b,i,j) (first index fastest).
Dense dense_cis(int no, int nv) {
  const TcShape d{nv, nv, no, no, 1};
  const auto K = ta::get("ci.Rvvoo", d, 0), J = ta::get("ci.Rvovo", d, 0);
  const auto eo = ta::get("ci.eo", TcShape{1, no, 0, 0, 1}, 0), ev = ta::get("ci.ev", TcShape{1, nv, 0, 0, 1}, 0);
  Dense r;
  r.n = no * nv;
  const int n = r.n;
  r.A.assign(static_cast<size_t>(n) * n, 0.0);
  const auto at = [&](int a, int b, int i, int j) { return a + nv * (b + static_cast<int64_t>(nv) * (i + no * j)); };
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a)
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < nv; ++b)
          r.A[static_cast<size_t>(i * nv + a) * n + j * nv + b] =
              (i == j && a == b ? ev[a] - eo[i] : 0.0) + 2.0 * K[at(a, b, i, j)] - J[at(a, b, i, j)];
  std::vector<double> P(static_cast<size_t>(n) * (n + 1) / 2);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) P[static_cast<size_t>(p) * (p + 1) / 2 + q] = r.A[static_cast<size_t>(p) * n + q];
  r.lam.resize(n);
  r.V.resize(static_cast<size_t>(n) * n);
  eig_sym(P.data(), r.V.data(), r.lam.data(), n);
  return r;
}

struct CisRun {
  std::string out;
  std::vector<double> U;  // nstates vectors of no nv
};

CisRun run_cis(int no, int nv, int nstates, double threshold) {
  tc_create_array("ci.U1", nv, no, 0, 0, nstates);
  if (msg_master) testing::internal::CaptureStdout();
  amp_cis_solve("ci.eo", "ci.ev", "ci.Rvvoo", "ci.Rvovo", "ci.U1", no, nv, nstates, threshold);
  CisRun r;
  if (msg_master) r.out = testing::internal::GetCapturedStdout();
  for (int k = 0; k < nstates; ++k) {
    const auto u = ta::get("ci.U1", TcShape{nv, no, 0, 0, nstates}, k);
    r.U.insert(r.U.end(), u.begin(), u.end());
  }
  tc_free_array("ci.U1");
  return r;
}

TEST(CisWater, DavidsonEqualsDenseSingletDiagonalisation) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();

  for (int Nc : {0, 1}) {
    const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
    const int no = na - Nc, nv = N - na, n = no * nv;
    const TranClosedNames names = tran_closed_default_names();
    tran_closed_create(names, N, Nc, no, nv, 0, 2);
    if (msg_master) testing::internal::CaptureStdout();
    tran_closed_shell_integrals("VNNNN", "Fa", "Ca", names, N, Nc, no, nv, 0, 2, 0);
    if (msg_master) testing::internal::GetCapturedStdout();
    const Dense d = dense_cis(no, nv);
    // The dense matrix against psi4's orbitals and integrals.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d.lam[k], (Nc == 0 ? kWaterCisAll : kWaterCisFrozenCore)[k], 1e-9) << k;
    // The diagonal and one product against the dense matrix.
    {
      tc_create_array("t.D", nv, no, 0, 0, 1);
      tc_create_array("t.T", nv, no, 0, 0, 2);
      tc_create_array("t.G", nv, no, 0, 0, 2);
      amp_cis_diagonal("ci.Rvvoo", "ci.Rvovo", "ci.eo", "ci.ev", "t.D", no, nv);
      const auto D = ta::get("t.D", TcShape{nv, no, 0, 0, 1}, 0);
      const auto c = ta::values(3, n);
      ta::put("t.T", TcShape{nv, no, 0, 0, 2}, 1, c);
      amp_cis_sigma("ci.Rvvoo", "ci.Rvovo", "ci.eo", "ci.ev", "t.T", "t.G", 1, 1, no, nv);
      const auto g = ta::get("t.G", TcShape{nv, no, 0, 0, 2}, 1);
      double ed = 0.0, es = 0.0;
      for (int p = 0; p < n; ++p) {
        ed = std::max(ed, std::fabs(D[p] - d.A[static_cast<size_t>(p) * n + p]));
        double s = 0.0;
        for (int q = 0; q < n; ++q) s += d.A[static_cast<size_t>(p) * n + q] * c[q];
        es = std::max(es, std::fabs(g[p] - s));
      }
      EXPECT_LT(ed, 1e-13) << "Nc " << Nc;
      EXPECT_LT(es, 1e-12) << "Nc " << Nc;
      for (const char* a : {"t.G", "t.T", "t.D"}) tc_free_array(a);
    }
    // Three roots to 1e-7: each Ritz vector's Rayleigh quotient is the dense
    // eigenvalue and the vector is the dense eigenvector up to its sign.
    {
      const int ns = 3;
      const CisRun r = run_cis(no, nv, ns, 1e-7);
      for (int k = 0; k < ns; ++k) {
        const double* u = r.U.data() + static_cast<size_t>(k) * n;
        double uu = 0.0, uAu = 0.0, uv = 0.0;
        for (int p = 0; p < n; ++p) {
          double s = 0.0;
          for (int q = 0; q < n; ++q) s += d.A[static_cast<size_t>(p) * n + q] * u[q];
          uu += u[p] * u[p];
          uAu += u[p] * s;
          uv += u[p] * d.V[static_cast<size_t>(k) * n + p];
        }
        EXPECT_NEAR(uu, 1.0, 1e-12);
        EXPECT_NEAR(uAu, d.lam[k], 1e-11) << "root " << k << " Nc " << Nc;
        EXPECT_NEAR(std::fabs(uv), 1.0, 1e-10) << "root " << k;
      }
      if (msg_master) {
        EXPECT_EQ(r.out.rfind("\n CIS:\n K=", 0), 0u) << r.out;
        EXPECT_EQ(count(r.out, " g="), count(r.out, " K="));
        EXPECT_EQ(count(r.out, "subspace is full"), 0);
        // The last line: every root converged, its eigenvalue printed.
        const size_t last = r.out.rfind(" K=");
        double e0 = 0.0;
        ASSERT_EQ(std::sscanf(r.out.c_str() + last, " K=%*d: E=%lf,", &e0), 1);
        EXPECT_NEAR(e0, d.lam[0], 1e-8);
      }
    }
    // With 4 nstates above no nv the start set is the whole space: one step, exact.
    {
      const int ns = (n + 3) / 4;
      const CisRun r = run_cis(no, nv, ns, 1e-9);
      if (msg_master) {
        EXPECT_EQ(count(r.out, " K="), 1) << r.out;
      }
      double worst = 0.0;
      for (int k = 0; k < ns; ++k) {
        const double* u = r.U.data() + static_cast<size_t>(k) * n;
        double uAu = 0.0;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) uAu += u[p] * d.A[static_cast<size_t>(p) * n + q] * u[q];
        worst = std::max(worst, std::fabs(uAu - d.lam[k]));
      }
      EXPECT_LT(worst, 1e-11);
    }
    // Threshold 0: the subspace fills (L = 32) and the solver says so.
    if (Nc == 0) {
      const CisRun r = run_cis(no, nv, 1, 0.0);
      if (msg_master) {
        EXPECT_NE(r.out.find(" K= 32: E="), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" CIS: the subspace is full (32 vectors) before every state converged\n"),
                  std::string::npos)
            << r.out;
      }
    }
    // Bad state counts end the run.
    if (msg_nproc == 1) {
      EXPECT_FATAL(amp_cis_solve("ci.eo", "ci.ev", "ci.Rvvoo", "ci.Rvovo", "ci.U1", no, nv, 0, 1e-6),
                   "CIS: 0 states requested; there are 1 to [0-9]+ singly excited configurations");
      EXPECT_FATAL(amp_cis_solve("ci.eo", "ci.ev", "ci.Rvvoo", "ci.Rvovo", "ci.U1", no, nv, n + 1, 1e-6),
                   "CIS: [0-9]+ states requested");
    }
    tran_closed_free(names, 0, 2);
  }
}

}  // namespace
