// Interaction vectors of the active-to-virtual classes, second-order
// corrections to CIS states and the MRCISD counts, against brute-force
// second-quantised Hamiltonians over bit-mask determinants and closed forms.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/mcscf/mrci.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Index into a packed lower triangle that accepts its arguments in either order: pk(1, 3) and
// pk(3, 1) both give 3 * 4 / 2 + 1 = 7. The larger index is taken as the row, so a symmetric
// quantity needs one stored value per pair.
int64_t pk(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

struct Ints {
  int n;
  // h has n(n+1)/2 entries and g has m(m+1)/2 with m the length of h. Both must be filled in pk
  // order, because H and eri look values up by that index.
  std::vector<double> h, g;
  double H(int p, int q) const { return h[pk(p, q)]; }
  // Nesting pk three times builds in the eight-fold symmetry: swapping p with q, r with s, or the
  // two pairs leads to the same stored value.
  double eri(int p, int q, int r, int s) const { return g[pk(pk(p, q), pk(r, s))]; }
};

// Random integrals; diag adds a ramp to the diagonal of h (orbital
// energies well apart, so that no denominator comes near zero).
Ints random_ints(int n, std::mt19937& rng, double ramp) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Ints a{n, {}, {}};
  // The loop order, row p and then q up to p, is the order pk counts in, so push_back puts each
  // value at its own index.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) a.h.push_back((p == q ? ramp * (p - 0.5 * n) : 0.0) + 0.2 * u(rng));
  // For n = 6 there are m = 21 pairs and 21 * 22 / 2 = 231 two-electron values.
  const int64_t m = int64_t{n} * (n + 1) / 2;
  for (int64_t i = 0; i < m * (m + 1) / 2; ++i) a.g.push_back(0.1 * u(rng));
  return a;
}

using State = std::map<uint64_t, double>;

// H |s> over n spatial orbitals (alpha p = bit p, beta p = bit n + p,
// creators in ascending bit order); orbital x of the model is orbital off +
// x of the integrals.
State apply_h(const Ints& in, int off, int n, const State& s) {
  // Applies one creator or annihilator to the mask in place and flips sign as needed. It returns
  // false, leaving the mask alone, when the result vanishes: creating in an occupied orbital or
  // annihilating in an empty one.
  auto op = [](uint64_t& m, int x, bool create, int& sign) {
    const uint64_t bit = uint64_t{1} << x;
    if (create == bool(m & bit)) return false;
    // The operator must pass each occupied orbital below x, and each passage changes the sign. For
    // m = 1011 and x = 3 two bits lie below, so the sign stays; for x = 1 one bit lies below and
    // it flips.
    if (std::popcount(m & (bit - 1)) & 1) sign = -sign;
    m ^= bit;
    return true;
  };
  State out;
  for (const auto& [m0, c] : s) {
    // One-electron part: q is annihilated before p is created in the same spin block. The mask and
    // sign are reset for every p, q pair, since op alters them even when the second operator then
    // fails.
    for (int sp = 0; sp < 2; ++sp)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
          uint64_t m = m0;
          int sg = 1;
          if (op(m, q + sp * n, false, sg) && op(m, p + sp * n, true, sg)) out[m] += sg * in.H(off + p, off + q) * c;
        }
    // Two-electron part, one half of the sum over (pq|rt) with p, q in spin s1 and r, t in spin
    // s2. The operators act from the right, q, t, r, p; another order would change signs and would
    // not exclude annihilating the same electron twice.
    for (int s1 = 0; s1 < 2; ++s1)
      for (int s2 = 0; s2 < 2; ++s2)
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q)
            for (int r = 0; r < n; ++r)
              for (int t = 0; t < n; ++t) {
                uint64_t m = m0;
                int sg = 1;
                if (op(m, q + s1 * n, false, sg) && op(m, t + s2 * n, false, sg) && op(m, r + s2 * n, true, sg) &&
                    op(m, p + s1 * n, true, sg))
                  out[m] += 0.5 * sg * in.eri(off + p, off + q, off + r, off + t) * c;
              }
  }
  return out;
}

// Subsets of k bits of the low n bits in co-lexical order.
std::vector<uint64_t> subsets(int n, int k) {
  std::vector<uint64_t> v;
  // A negative k arises from k.Nb - 1 when there are no beta electrons, and must give an empty
  // list. k = 0 is different: it gives one entry, the mask 0.
  if (k < 0) return v;
  for (uint64_t m = 0; m < (uint64_t{1} << n); ++m)
    if (std::popcount(m) == k) v.push_back(m);
  return v;
}

TEST(MrciInteraction, AgainstBruteForce) {
  test_runtime_init();
  std::mt19937 rng(41);
  struct Case {
    int Ni, Na, Nb, No, Nv;
  };
  // The cases include one without leading orbitals (Ni = 0) and one without beta electrons, where
  // B1 and therefore Gb are empty and the beta comparison loop does not run.
  for (const Case& k : {Case{1, 2, 1, 3, 2}, Case{2, 1, 2, 3, 1}, Case{0, 2, 2, 2, 2}, Case{1, 1, 0, 2, 2}}) {
    SCOPED_TRACE(testing::Message() << k.Ni << " " << k.Na << " " << k.Nb << " " << k.No << " " << k.Nv);
    const Ints in = random_ints(k.Ni + k.No + k.Nv, rng, 0.0);
    const auto A = subsets(k.No, k.Na), B = subsets(k.No, k.Nb);
    const int64_t ndet = int64_t(A.size() * B.size());
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The coefficients are drawn on every process before the master check below, so that all
    // generators stay in step from case to case.
    std::vector<double> c(ndet);
    for (double& x : c) x = u(rng);
    const int n = k.No + k.Nv;  // model orbitals: active, then virtual
    const auto A1 = subsets(k.No, k.Na - 1), B1 = subsets(k.No, k.Nb - 1);
    // The virtual index runs fastest, then the alpha string, then the beta string. The comparisons
    // below rebuild their subscripts from this layout.
    std::vector<double> Ga(k.Nv * A1.size() * B.size(), 0.0), Gb(k.Nv * A.size() * B1.size(), 0.0);
    if (msg_master) testing::internal::CaptureStdout();
    mrci_interaction_vectors(Ga.data(), Gb.data(), nullptr, nullptr, nullptr, nullptr, c.data(), in.h.data(),
                             in.g.data(), k.Ni, k.Na, k.Nb, k.No, k.Nv);
    // The other processes may leave the case only after the call, in which they take part; the
    // captured text and the comparison belong to the master.
    if (!msg_master) continue;
    const std::string out = testing::internal::GetCapturedStdout();
    State s;
    // Alpha strings run fastest in c. The beta string is shifted by n = No + Nv, not by No, so
    // that alpha has room for its virtual bits.
    for (size_t ib = 0; ib < B.size(); ++ib)
      for (size_t ia = 0; ia < A.size(); ++ia) s[A[ia] | (B[ib] << n)] = c[ib * A.size() + ia];
    State hs = apply_h(in, k.Ni, n, s);
    // hs holds just the determinants that H reached, so a missing mask stands for a zero element.
    auto at = [&](uint64_t m) {
      auto it = hs.find(m);
      return it == hs.end() ? 0.0 : it->second;
    };
    for (size_t ib = 0; ib < B.size(); ++ib)
      for (size_t ia = 0; ia < A1.size(); ++ia)
        for (int a = 0; a < k.Nv; ++a) {
          // One alpha electron fewer in the active orbitals and one in virtual a. Its bit lies
          // above the active alpha bits and below all beta bits, which fixes the sign convention
          // being compared.
          const uint64_t m = A1[ia] | (uint64_t{1} << (k.No + a)) | (B[ib] << n);
          EXPECT_NEAR(Ga[(ib * A1.size() + ia) * k.Nv + a], at(m), 1e-12) << "alpha " << ia << " " << ib << " " << a;
        }
    for (size_t ib = 0; ib < B1.size(); ++ib)
      for (size_t ia = 0; ia < A.size(); ++ia)
        for (int a = 0; a < k.Nv; ++a) {
          const uint64_t m = A[ia] | ((B1[ib] | (uint64_t{1} << (k.No + a))) << n);
          EXPECT_NEAR(Gb[(ib * A.size() + ia) * k.Nv + a], at(m), 1e-12) << "beta " << ia << " " << ib << " " << a;
        }
    // Listing: per class and determinant one line and one line per single,
    // pair-with-insertion and opposite-spin replacement.
    int64_t lines = 0;
    for (int spin = 0; spin < 2; ++spin) {
      const int ne = spin ? k.Nb : k.Na, no = spin ? k.Na : k.Nb;
      // After a same-spin pair leaves, No - ne + 2 orbitals are open for the insertion; after one
      // opposite-spin electron leaves, No - no + 1 are. For the first case alpha gives 1 + 2 + 3 +
      // 6 = 12 and beta 1 + 1 + 0 + 4 = 6, so 9 determinants make 162 lines.
      lines += ndet * (1 + ne + ne * (ne - 1) / 2 * (k.No - ne + 2) + ne * no * (k.No - no + 1));
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), lines);
    if (k.Na == 2 && k.Nb == 1 && k.No == 3) {
      // Determinant 0 (alpha 0 1, beta 0) and its first alpha single: the
      // electron at position 0 leaves, 0 + 2 is even, sign -1.
      EXPECT_EQ(out.rfind("  0: |12|1|\n     |2 |1| s=-1\n", 0), 0u) << out.substr(0, 200);
    }
  }
}

// Parses "label = value" lines of the report in order.
std::vector<double> values_of(const std::string& out, const std::string& label) {
  // The result has one number per occurrence of the label, in order of printing, and is empty if
  // the label is absent. stod skips leading blanks and stops at the first character that is not
  // part of the number.
  std::vector<double> v;
  for (size_t p = out.find(label); p != std::string::npos; p = out.find(label, p + 1))
    v.push_back(std::stod(out.substr(p + label.size())));
  return v;
}

TEST(MrciCispt2, AgainstPlainSums) {
  test_runtime_init();
  std::mt19937 rng(43);
  struct Case {
    int Noa, Nob, N, K;
  };
  for (const Case& k : {Case{2, 1, 5, 3}, Case{1, 1, 4, 2}}) {
    SCOPED_TRACE(testing::Message() << k.Noa << " " << k.Nob << " " << k.N);
    const Ints in = random_ints(k.N, rng, 1.0);
    const int64_t m = int64_t{k.N} * (k.N + 1) / 2;
    const double Ecore = -0.25;
    if (msg_master) {
      store_write("mc.Hm", 0, in.h.data(), m * 8);
      store_write("mc.Rmm", 0, in.g.data(), in.g.size() * 8);
      testing::internal::CaptureStdout();
    }
    mrci_cispt2_states("mc.Hm", "mc.Rmm", &Ecore, k.Noa, k.Nob, k.N, k.K);
    if (!msg_master) continue;
    const std::string out = testing::internal::GetCapturedStdout();
    store_free("mc.Rmm");
    store_free("mc.Hm");
    // Brute force: reference, CIS over the singles, H applied to each state.
    const int N = k.N;
    // The lowest Noa alpha and Nob beta orbitals are filled. With Noa = 2, Nob = 1 and N = 5 the
    // mask is 3 | 32 = 35.
    const uint64_t ref = ((uint64_t{1} << k.Noa) - 1) | (((uint64_t{1} << k.Nob) - 1) << N);
    // Applying H to the reference with coefficient 1 and reading the same determinant back gives
    // the diagonal element.
    const double Eref = apply_h(in, 0, N, State{{ref, 1.0}})[ref];
    std::vector<uint64_t> singles;
    for (int sp = 0; sp < 2; ++sp) {
      const int no = sp ? k.Nob : k.Noa;
      // The two XORs move one electron from i to a within its spin. No phase is attached: the same
      // determinants serve as basis for the matrix and for psi, so energies do not depend on it.
      for (int i = 0; i < no; ++i)
        for (int a = no; a < N; ++a) singles.push_back(ref ^ (uint64_t{1} << (i + sp * N)) ^ (uint64_t{1} << (a + sp * N)));
    }
    const int NS = static_cast<int>(singles.size());
    std::vector<double> A(NS * (NS + 1) / 2), V(NS * NS), w(NS);
    for (int I = 0; I < NS; ++I) {
      State hs = apply_h(in, 0, N, State{{singles[I], 1.0}});
      // Subtracting Eref on the diagonal turns the eigenvalues w into excitation energies, the
      // form in which E1 is compared and the denominators use them.
      for (int J = 0; J <= I; ++J) A[I * (I + 1) / 2 + J] = hs[singles[J]] - (I == J ? Eref : 0.0);
    }
    eig_sym(A.data(), V.data(), w.data(), NS);
    // Orbital energies: diagonal of the reference Fock matrices.
    std::vector<double> ea(N), eb(N);
    for (int p = 0; p < N; ++p) {
      ea[p] = eb[p] = in.H(p, p);
      // Each occupied orbital adds a Coulomb term to both spins but an exchange term to its own
      // spin only, so ea and eb differ when Noa and Nob do.
      for (int i = 0; i < k.Noa; ++i) ea[p] += in.eri(p, p, i, i) - in.eri(p, i, i, p), eb[p] += in.eri(p, p, i, i);
      for (int i = 0; i < k.Nob; ++i) eb[p] += in.eri(p, p, i, i) - in.eri(p, i, i, p), ea[p] += in.eri(p, p, i, i);
    }
    const std::vector<double> E1 = [&] {
      std::vector<double> v;
      std::istringstream is(out.substr(out.find("E1:\n") + 4));
      for (int i = 0; i < k.K; ++i) {
        double x;
        is >> x;
        v.push_back(x);
      }
      return v;
    }();
    const char* labels[7] = {" Eaa  = ", " Ebb  = ", " Eab  = ", " Eaaa = ", " Ebbb = ", " Eaab = ", " Eabb = "};
    // Alpha and beta excitation levels in the order of labels. H changes at most two electrons, so
    // from a single it reaches triples at most, and these seven rows cover all doubles and
    // triples.
    const int lev[7][2] = {{2, 0}, {0, 2}, {1, 1}, {3, 0}, {0, 3}, {2, 1}, {1, 2}};
    std::vector<std::vector<double>> printed(7);
    for (int t = 0; t < 7; ++t) printed[t] = values_of(out, labels[t]);
    const std::vector<double> Etot = values_of(out, " E    = "), ra = values_of(out, " ra   = ");
    ASSERT_EQ(Etot.size(), size_t(k.K));
    EXPECT_NEAR(values_of(out, " E0 = ")[0], Eref + Ecore, 1e-8);
    for (int s = 0; s < k.K; ++s) {
      EXPECT_NEAR(E1[s], w[s], 1e-9) << s;
      EXPECT_LT(ra[s], 1e-8);
      State psi;
      for (int I = 0; I < NS; ++I) psi[singles[I]] = V[s * NS + I];
      const State hs = apply_h(in, 0, N, psi);
      double e[7] = {};
      for (const auto& [mask, v] : hs) {
        // A replaced electron leaves two differing bits, its hole and its particle, hence the
        // division by 2. Alpha 00011 against 01001 differs in 01010, which is level 1.
        const uint64_t xa = (mask ^ ref) & ((uint64_t{1} << N) - 1), xb = ((mask ^ ref) >> N);
        const int ka = std::popcount(xa) / 2, kb = std::popcount(xb) / 2;
        // d becomes the particle energies minus the hole energies minus the CIS excitation energy,
        // and each determinant contributes -v * v / d. The reference and the singles match no row
        // of lev and drop out.
        double d = -w[s];
        for (int p = 0; p < N; ++p) {
          if (xa >> p & 1) d += p < k.Noa ? -ea[p] : ea[p];
          if (xb >> p & 1) d += p < k.Nob ? -eb[p] : eb[p];
        }
        for (int t = 0; t < 7; ++t)
          if (ka == lev[t][0] && kb == lev[t][1]) e[t] -= v * v / d;
      }
      double E2 = 0.0;
      for (int t = 0; t < 7; ++t) {
        EXPECT_NEAR(printed[t][s], e[t], 2e-8) << labels[t] << s;
        E2 += e[t];
      }
      EXPECT_NEAR(Etot[s], Eref + Ecore + w[s] + E2, 2e-8) << s;
      if (k.Noa == 2) {
        EXPECT_GT(std::fabs(printed[0][s]), 1e-6);  // alpha pairs exist
        EXPECT_GT(std::fabs(printed[5][s]), 1e-6);
      }
      if (k.Noa == 1 && k.Nob == 1) {
        // With one electron of each spin, any class that needs two of the same spin has no
        // determinants, so its sum must be exactly zero; only Eab remains.
        for (int t : {0, 1, 3, 4, 5, 6}) EXPECT_EQ(printed[t][s], 0.0) << labels[t];
      }
    }
  }
}

TEST(MrciMrcisd, CountsAndEmptyClasses) {
  test_runtime_init();
  std::mt19937 rng(47);
  struct Case {
    int No, Nf, na, nb, Nv;
  };
  auto C = [](int n, int k) { return strci_binomial(n, k); };
  for (const Case& k : {Case{1, 3, 2, 1, 2}, Case{2, 2, 1, 2, 0}}) {
    const int N = k.No + k.Nf + k.Nv;
    const Ints in = random_ints(N, rng, 1.0);
    const double Ecore = 0.5;
    if (msg_master) {
      store_write("mc.Hm", 0, in.h.data(), in.h.size() * 8);
      store_write("mc.Rmm", 0, in.g.data(), in.g.size() * 8);
      testing::internal::CaptureStdout();
    }
    mrci_mrcisd_counts("mc.Hm", "mc.Rmm", &Ecore, k.No, k.Nf, k.na, k.nb, k.Nv, 1);
    if (!msg_master) continue;
    const std::string out = testing::internal::GetCapturedStdout();
    store_free("mc.Rmm");
    store_free("mc.Hm");
    char want[512];
    // For the first case the counts are NT = 3 * 3 = 9, NTvfa = 3 * 3 * 2 = 18, NTvfb = 3 * 1 * 2
    // = 6, NTvoa = NTvob = 18, NTfoa = 1 * 3 = 3 and NTfob = 3 * 3 = 9.
    std::snprintf(want, sizeof want,
                  "NT    = %8d\nNTvfa = %8d\nNTvfb = %8d\nNTvoa = %8d\nNTvob = %8d\nNTfoa = %8d\nNTfob = %8d\nE:\n",
                  C(k.Nf, k.na) * C(k.Nf, k.nb), C(k.Nf, k.na - 1) * C(k.Nf, k.nb) * k.Nv,
                  C(k.Nf, k.na) * C(k.Nf, k.nb - 1) * k.Nv, C(k.Nf, k.na) * C(k.Nf, k.nb) * k.Nv * k.No,
                  C(k.Nf, k.na) * C(k.Nf, k.nb) * k.Nv * k.No, C(k.Nf, k.na + 1) * C(k.Nf, k.nb) * k.No,
                  C(k.Nf, k.na) * C(k.Nf, k.nb + 1) * k.No);
    // rfind with start 0 can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(out.rfind(want, 0), 0u) << out.substr(0, 300);
    if (k.Nv == 0) {
      EXPECT_NE(out.find("Gvfa:\n (empty)\nGvfb:\n (empty)\n"), std::string::npos);
    } else {
      EXPECT_NE(out.find("Gvfa:\n"), std::string::npos);
      EXPECT_EQ(out.find("(empty)"), std::string::npos);
    }
  }
}

TEST(MrciMrcisd, ListingDoesNotDependOnProcessCount) {
  test_runtime_init();
  std::mt19937 rng(53);
  const Ints in = random_ints(6, rng, 1.0);
  const double Ecore = 0.0;
  // Runs the whole cycle of storing, computing and freeing, so it can be called twice. The text
  // comes back on the master; other processes get an empty string.
  auto once = [&]() {
    if (msg_master) {
      store_write("mc.Hm", 0, in.h.data(), in.h.size() * 8);
      store_write("mc.Rmm", 0, in.g.data(), in.g.size() * 8);
      testing::internal::CaptureStdout();
    }
    mrci_mrcisd_counts("mc.Hm", "mc.Rmm", &Ecore, 1, 3, 2, 1, 2, 2);
    std::string out;
    if (msg_master) {
      out = testing::internal::GetCapturedStdout();
      store_free("mc.Rmm");
      store_free("mc.Hm");
    }
    return out;
  };
  const std::string par = once();
  if (!msg_master) return;
  // The master alone: with one process nothing is sent and it takes every
  // determinant.
  const int nproc = msg_nproc;
  msg_nproc = 1;
  const std::string ser = once();
  // msg_nproc is global, so it is put back before anything else in this process reads it.
  msg_nproc = nproc;
  EXPECT_EQ(par, ser);
  EXPECT_NE(par.find("Gvfb:\n"), std::string::npos);
}

}  // namespace
