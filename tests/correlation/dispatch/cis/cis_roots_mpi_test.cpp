// The lowest CI-singles roots of the Davidson drivers against the lowest
// eigenvalues of the whole CIS matrix, built here densely from the SCF
// orbitals of the run and the reference integrals of the integral engine
// (nothing screened): k = 1 .. 8 roots on molecules whose lowest states are
// degenerate (the pi states of acetylene and the hydroxyl radical, the E
// states of ammonia) or lie in symmetries that the smallest orbital-energy
// differences do not reach (formaldehyde), closed shell, closed shell in
// unrestricted form and an open shell, SCF thresholds 1e-8 to 1e-12.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "correlation/dispatch/cis/cis.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "integrals/twoel/twoel_fixture.hpp"
#include "integrals/twoel/writers.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

using Vec = std::vector<double>;

int64_t tri(int64_t n) { return n * (n + 1) / 2; }

struct Case {
  const char* name;
  const char* molecule;  // the molecule group
  const char* scf;       // the scf group's words
  bool exchange_only;    // theory CISM: the triplets of a closed shell
};

// Geometries in bohr, the 6-31g* set of the shipped library.
const Case kCases[] = {
    // C2v: the lowest singlets lie in three symmetries.
    {"formaldehyde", " $molecule units=bohr cartesian\n set=6-31g*\n 6 0 0 -1.0008\n 8 0 0 1.2793\n"
                     " 1 0 1.7667 -2.1063\n 1 0 -1.7667 -2.1063\n $end\n",
     "convergence=1e-12", false},
    // Linear: pairs of degenerate pi states.
    {"acetylene", " $molecule units=bohr cartesian\n set=6-31g*\n 6 0 0 1.1363\n 6 0 0 -1.1363\n"
                  " 1 0 0 3.1453\n 1 0 0 -3.1453\n $end\n",
     "convergence=1e-10", false},
    // The doublet radical, unrestricted: degenerate pi holes.
    {"hydroxyl", " $molecule units=bohr mult=2 cartesian\n set=6-31g*\n 8 0 0 0\n 1 0.2 0.1 1.83\n $end\n",
     "convergence=1e-8 restrict=0", false},
    // C3v closed shell in unrestricted form: singlets and triplets, E pairs.
    {"ammonia", " $molecule units=bohr cartesian\n set=6-31g*\n 7 0 0 0\n 1 1.7720 0 -0.7211\n"
                " 1 -0.886 1.534597 -0.7211\n 1 -0.886 -1.534597 -0.7211\n $end\n",
     "convergence=1e-11 restrict=0", false},
    // The exchange-only variant on formaldehyde.
    {"formaldehyde triplets", " $molecule units=bohr cartesian\n set=6-31g*\n 6 0 0 -1.0008\n 8 0 0 1.2793\n"
                              " 1 0 1.7667 -2.1063\n 1 0 -1.7667 -2.1063\n $end\n",
     "convergence=1e-12", true},
};

class CisRoots : public ::testing::TestWithParam<Case> {
 protected:
  // The SCF of the case (the reference of theory HF), the stored integral
  // stream "VNNNN" and, on the master, the orbitals and the dense matrix.
  void SetUp() override {
    const Case& c = GetParam();
    sf::setup_input(std::string(" $control task=energy theory=hf basis=basis.lib $end\n $scf ") + c.scf +
                    " $end\n $integral cutij=1e-14 $end\n" + c.molecule);
    const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
    if (capture) testing::internal::CaptureStdout();
    guess_initial_orbitals();
    corr_dispatch();
    if (capture) testing::internal::GetCapturedStdout();
    N_ = sf::stored_int("Nbasis");
    Na_ = sf::stored_int("Na");
    Nb_ = sf::stored_int("Nb");
    restrict_ = sf::stored_int("restrict");
    if (msg_master) store_read("convergence", 0, &conv_, 8);
    msg_op(&conv_, 1, MSG_DOUBLE, 0, 'b');
    if (capture) testing::internal::CaptureStdout();
    int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
    if (capture) testing::internal::GetCapturedStdout();
    if (msg_master) dense_matrix(c.exchange_only);
  }
  void TearDown() override { test_free_entries({"VNNNN"}); }

  // The CIS matrix over the singles of both spins (restricted: the singlet
  // matrix over one spin; exchange only: the triplet matrix) from the
  // orbitals of the store and the engine's reference integrals.
  void dense_matrix(bool exchange_only) {
    const int n = N_;
    const int64_t n2 = static_cast<int64_t>(n) * n;
    Vec C(2 * n2), e(2 * n);
    store_read("Ca", 0, C.data(), 8 * n2);
    store_read("ea", 0, e.data(), 8 * static_cast<int64_t>(n));
    const bool closed = restrict_ != 0;
    store_read(closed ? "Ca" : "Cb", 0, C.data() + n2, 8 * n2);
    store_read(closed ? "ea" : "eb", 0, e.data() + n, 8 * static_cast<int64_t>(n));
    // Master only: the records without their broadcast.
    Molecule* mol = mol_record_read(0, "Molecule");
    Basis* basis = bas_record_read(0, "Basis", mol);
    const Vec X = test_reference_supermatrix(basis);
    mem_free(mol);
    // (pq|rs) of one spin pair: orbitals of spins s (p, q) and t (r, s).
    const auto mo = [&](int s, int t) {
      const double* Cs = C.data() + s * n2;
      const double* Ct = C.data() + t * n2;
      Vec A(static_cast<size_t>(n2 * n2));
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          for (int k = 0; k < n; ++k)
            for (int l = 0; l < n; ++l) A[((i * n + j) * n + k) * n + l] = X[test_super_index(i, j, k, l)];
      Vec B(A.size());
      const double* Cq[4] = {Cs, Cs, Ct, Ct};
      for (int pos = 0; pos < 4; ++pos) {
        const size_t stride = pos == 0 ? n * n * n : pos == 1 ? n * n : pos == 2 ? n : 1;
        std::fill(B.begin(), B.end(), 0.0);
        for (size_t x = 0; x < A.size(); ++x) {
          const size_t mu = (x / stride) % n, base = x - mu * stride;
          if (A[x] != 0.0)
            for (int p = 0; p < n; ++p) B[base + p * stride] += Cq[pos][mu + static_cast<size_t>(p) * n] * A[x];
        }
        std::swap(A, B);
      }
      return A;
    };
    struct Single {
      int spin, i, a;
    };
    std::vector<Single> singles;
    for (int s = 0; s < (closed ? 1 : 2); ++s)
      for (int i = 0; i < (s == 0 ? Na_ : Nb_); ++i)
        for (int a = s == 0 ? Na_ : Nb_; a < n; ++a) singles.push_back({s, i, a});
    const int m = static_cast<int>(singles.size());
    Vec V[2][2];
    for (int s = 0; s < (closed ? 1 : 2); ++s)
      for (int t = 0; t < (closed ? 1 : 2); ++t) V[s][t] = mo(s, t);
    const auto v = [&](int s, int t, int p, int q, int r, int u) {
      return V[s][t][((static_cast<size_t>(p) * n + q) * n + r) * n + u];
    };
    Vec A(tri(m));
    for (int x = 0; x < m; ++x)
      for (int y = 0; y <= x; ++y) {
        const Single &P = singles[x], &Q = singles[y];
        // <ia|H - E0|jb>: (ia|jb) times 2 for a singlet pair of a closed
        // shell, once otherwise; exchange (ab|ij) between equal spins.
        double h = 0.0;
        if (!exchange_only) h += (closed ? 2.0 : 1.0) * v(P.spin, Q.spin, P.a, P.i, Q.a, Q.i);
        if (P.spin == Q.spin) h -= v(P.spin, P.spin, P.a, Q.a, P.i, Q.i);
        if (x == y) h += e[P.spin * n + P.a] - e[P.spin * n + P.i];
        A[tri(x) + y] = h;
      }
    Vec U(static_cast<size_t>(m) * m);
    ref_.assign(m, 0.0);
    eig_sym(A.data(), U.data(), ref_.data(), m);
  }

  // The k lowest excitation energies of the driver (master).
  Vec roots(int k) {
    const Case& c = GetParam();
    const int n = N_;
    const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n;
    std::vector<const char*> made;
    const auto room = [&](const char* name, int64_t doubles) {
      if (!msg_master) return;
      store_alloc(name, 8 * std::max<int64_t>(doubles, 1));
      made.push_back(name);
    };
    Vec E(2 * k + 2, 0.0);
    E[k + 1] = 1.0;
    const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
    if (capture) testing::internal::CaptureStdout();
    // Names of this test: the run's own entries may remain in the store.
    if (c.exchange_only) {
      room("t.D", nn);
      corr_cis_multi(conv_, "VNNNN", "Ca", "Ca", "ea", "ea", "t.D", "t.DaT", "t.DaN", "t.DbN", "t.WaCIS", "t.WbCIS",
                     "t.FaT", "t.FbT", "t.DaX", "t.DbX", "t.TCIS", "t.YCIS", "t.XCIS", "t.TK", "t.GK", "t.Evo", "t.HKK",
                     E.data(), Na_, Nb_, n, k, 0, 1);
    } else {
      room("t.D", nn);
      room("t.DaT", n2 * k);
      room("t.DbT", n2 * k);
      room("t.DaN", nn * k);
      room("t.DbN", nn * k);
      room("t.WaCIS", nn * k);
      room("t.WbCIS", nn * k);
      corr_cis(conv_, "VNNNN", "Sxyz", "Ca", restrict_ != 0 ? "Ca" : "Cb", "ea", restrict_ != 0 ? "ea" : "eb", "t.D",
               "t.DaT", "t.DbT", "t.DaN", "t.DbN", "t.WaCIS", "t.WbCIS", "t.FaT", "t.FbT", "t.DaX", "t.DbX", "t.TCIS",
               "t.YCIS", "t.XCIS", "t.TCISM", "t.YCISM", E.data(), E.data() + k + 1, Na_, Nb_, n, restrict_, k, 48);
    }
    if (capture) out_ = testing::internal::GetCapturedStdout();
    for (auto it = made.rbegin(); it != made.rend(); ++it) store_free(*it);
    return Vec(E.begin() + 1, E.begin() + 1 + k);
  }

  int N_ = 0, Na_ = 0, Nb_ = 0, restrict_ = 0;
  double conv_ = 0.0;
  Vec ref_;
  std::string out_;
};

TEST_P(CisRoots, LowestRootsOfTheWholeMatrix) {
  for (int k = 1; k <= 8; ++k) {
    const Vec w = roots(k);
    if (!msg_master) continue;
    ASSERT_GE(ref_.size(), 8u);
    for (int j = 0; j < k; ++j) EXPECT_NEAR(w[j], ref_[j], 1e-8) << "k = " << k << ", root " << j << "\n" << out_;
  }
}

INSTANTIATE_TEST_SUITE_P(Molecules, CisRoots, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string s = info.param.name;
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
});

}  // namespace
