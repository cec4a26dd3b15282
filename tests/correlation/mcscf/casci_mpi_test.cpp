// Complete-active-space CI: kernels against a brute-force second-quantised
// Hamiltonian over bit-mask determinants, density identities, the
// first-order response against central differences, and energies against
// psi4's determinant CI (tools/casci_psi4_ref.py and tools/dci_psi4_ref.py).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "correlation/mcscf/casci.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/mcscf/casci_psi4_ref.inc"
#include "correlation/mcscf/dci_psi4_ref.inc"

// Canonical index of a symmetric pair in a packed lower triangle: the larger index picks the row,
// so argument order does not matter. pk(2, 1) and pk(1, 2) both give 2 * 3 / 2 + 1 = 4. The same
// function is applied to orbital pairs and again to pairs of pairs.
int64_t pk(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }
// Nesting pk gives the two-electron array its eightfold symmetry: swapping p with q, r with s, or
// the two pairs lands on the same element.
double eri(const std::vector<double>& g, int p, int q, int r, int s) { return g[pk(pk(p, q), pk(r, s))]; }

// Packed integrals over n orbitals. With nh = n (n + 1) / 2, h holds nh values and g holds nh (nh
// + 1) / 2, both in pk order; n = 4 gives 10 and 55.
struct Ints {
  int n;
  std::vector<double> h, g;
};
// Filling the packed arrays directly makes the integrals symmetric by construction. The
// two-electron values are scaled to within 0.3 in magnitude. The draws advance the caller's
// generator, so the order of calls decides which numbers a test sees.
Ints random_ints(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Ints in{n, {}, {}};
  const int64_t nh = int64_t{n} * (n + 1) / 2;
  for (int64_t i = 0; i < nh; ++i) in.h.push_back(u(rng));
  for (int64_t i = 0; i < nh * (nh + 1) / 2; ++i) in.g.push_back(0.3 * u(rng));
  return in;
}
// The integrals of orbitals off..off+No-1 of a larger set.
Ints slice(const Ints& a, int off, int No) {
  Ints s{No, {}, {}};
  for (int p = 0; p < No; ++p)
    for (int q = 0; q <= p; ++q) s.h.push_back(a.h[pk(off + p, off + q)]);
  const int64_t nh = int64_t{No} * (No + 1) / 2;
  s.g.assign(nh * (nh + 1) / 2, 0.0);
  for (int p = 0; p < No; ++p)
    for (int q = 0; q < No; ++q)
      for (int r = 0; r < No; ++r)
        for (int t = 0; t < No; ++t) s.g[pk(pk(p, q), pk(r, t))] = eri(a.g, off + p, off + q, off + r, off + t);
  return s;
}

// Brute force: determinants as masks (alpha orbital p = bit p, beta p = bit
// No + p, creators in ascending bit order), strings of one spin in ascending
// numeric order of their masks (the co-lexical order).
struct Oracle {
  int No, Na, Nb;
  std::vector<uint64_t> det;
  std::map<uint64_t, int64_t> index;
  Oracle(int No_, int Na_, int Nb_) : No(No_), Na(Na_), Nb(Nb_) {
    std::vector<uint64_t> a, b;
    for (uint64_t m = 0; m < (uint64_t{1} << No); ++m) {
      if (std::popcount(m) == Na) a.push_back(m);
      if (std::popcount(m) == Nb) b.push_back(m);
    }
    for (uint64_t mb : b)
      for (uint64_t ma : a) {
        index[ma | (mb << No)] = static_cast<int64_t>(det.size());
        det.push_back(ma | (mb << No));
      }
  }
  int64_t n() const { return static_cast<int64_t>(det.size()); }
  // Applies one creator or annihilator to m in place. It returns false when the result vanishes,
  // that is on creating in an occupied or annihilating from an empty spin orbital, and then leaves
  // m and sign untouched. Otherwise the sign flips once per occupied spin orbital below x:
  // annihilating bit 2 of 0b0111 passes two electrons, keeps the sign and leaves 0b0011.
  static bool apply(uint64_t& m, int x, bool create, int& sign) {
    const uint64_t bit = uint64_t{1} << x;
    if (create == bool(m & bit)) return false;
    if (std::popcount(m & (bit - 1)) & 1) sign = -sign;
    m ^= bit;
    return true;
  }
  // Dense H (row-major n x n).
  std::vector<double> hamiltonian(const Ints& in) const {
    const int64_t N = n();
    std::vector<double> H(N * N, 0.0);
    for (int64_t I = 0; I < N; ++I)
      for (int sp = 0; sp < 2; ++sp)
        for (int p = 0; p < No; ++p)
          for (int q = 0; q < No; ++q) {
            uint64_t m = det[I];
            int s = 1;
            // Operators act from right to left, so a+_p a_q annihilates q first. The || chain
            // stops at the first vanishing step, and m must not be used after that.
            if (!apply(m, q + sp * No, false, s) || !apply(m, p + sp * No, true, s)) continue;
            H[index.at(m) * N + I] += s * in.h[pk(p, q)];
          }
    for (int64_t I = 0; I < N; ++I)
      for (int s1 = 0; s1 < 2; ++s1)
        for (int s2 = 0; s2 < 2; ++s2)
          for (int p = 0; p < No; ++p)
            for (int q = 0; q < No; ++q)
              for (int r = 0; r < No; ++r)
                for (int t = 0; t < No; ++t) {
                  uint64_t m = det[I];
                  int s = 1;
                  // This is the string a+_p a+_r a_t a_q with p, q of spin s1 and r, t of spin s2.
                  // Creating r before p matters, since the other order would flip the sign. An
                  // electron cannot interact with itself: for s1 == s2 and q == t the second
                  // annihilation finds the orbital empty and the term drops out.
                  if (!apply(m, q + s1 * No, false, s) || !apply(m, t + s2 * No, false, s) ||
                      !apply(m, r + s2 * No, true, s) || !apply(m, p + s1 * No, true, s))
                    continue;
                  // The factor 0.5 compensates for the sum visiting each electron pair twice, once
                  // with the two (orbital pair, spin) labels exchanged.
                  H[index.at(m) * N + I] += 0.5 * s * eri(in.g, p, q, r, t);
                }
    return H;
  }
  // <S^2> matrix: Sz^2 + Sz + S- S+.
  std::vector<double> spin_square() const {
    const int64_t N = n();
    std::vector<double> S(N * N, 0.0);
    const double sz = 0.5 * (Na - Nb);
    for (int64_t I = 0; I < N; ++I) {
      S[I * N + I] += sz * sz + sz;
      for (int p = 0; p < No; ++p)
        for (int q = 0; q < No; ++q) {
          uint64_t m = det[I];
          int s = 1;
          // S+ = a+_qa a_qb, then S- = a+_pb a_pa.
          if (!apply(m, q + No, false, s) || !apply(m, q, true, s) || !apply(m, p, false, s) ||
              !apply(m, p + No, true, s))
            continue;
          S[index.at(m) * N + I] += s;
        }
    }
    return S;
  }
};

std::vector<double> matvec(const std::vector<double>& A, const std::vector<double>& x) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<double> y(n, 0.0);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) y[i] += A[i * n + j] * x[j];
  return y;
}
double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}
// Unit length lets the tests use x.Ax as an expectation value without dividing by a norm, and
// makes the density traces come out as plain electron and pair counts.
std::vector<double> random_unit(int64_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(n);
  for (auto& v : x) v = u(rng);
  const double s = std::sqrt(dot(x, x));
  for (auto& v : x) v /= s;
  return x;
}

struct Case {
  int No, Na, Nb;
};
// The cases include unequal spins, no alpha electrons (4, 0, 3), no beta electrons (4, 1, 0), and
// completely filled orbitals (3, 3, 3), where the space is a single determinant.
const Case kCases[] = {{4, 2, 2}, {5, 3, 2}, {4, 0, 3}, {3, 3, 3}, {4, 1, 0}, {5, 2, 2}};

// Each kernel is compared element by element with the dense oracle. Kernels run on every rank,
// while the comparisons run on the master alone.
TEST(CasCiKernels, AgainstBruteForce) {
  test_runtime_init();
  std::mt19937 rng(7);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "No " << c.No << " Na " << c.Na << " Nb " << c.Nb);
    const Oracle o(c.No, c.Na, c.Nb);
    const int64_t N = o.n();
    // Active orbitals 2.. of a larger set exercise the orbital offset.
    const Ints big = random_ints(c.No + 2, rng);
    const Ints in = slice(big, 2, c.No);
    // The const_cast is legal because the vector's elements live in storage that was not itself
    // created const.
    msg_op(const_cast<double*>(big.h.data()), static_cast<int>(big.h.size()), MSG_DOUBLE, 0, 'b');
    msg_op(const_cast<double*>(big.g.data()), static_cast<int>(big.g.size()), MSG_DOUBLE, 0, 'b');
    const std::vector<double> Hr = o.hamiltonian(in);
    std::vector<double> Hp(N * (N + 1) / 2, 0.0), Ho(N * (N + 1) / 2, 0.0), d(N, 0.0), s(N, 0.0);
    // The same Hamiltonian is built twice: from the sliced integrals at offset 0 and from the
    // larger set at offset 2. Both must match the one dense matrix.
    cas_ci_hamiltonian(Hp.data(), in.h.data(), in.g.data(), 0, c.Na, c.Nb, c.No);
    cas_ci_hamiltonian(Ho.data(), big.h.data(), big.g.data(), 2, c.Na, c.Nb, c.No);
    cas_ci_diagonal(d.data(), in.h.data(), in.g.data(), c.Na, c.Nb, c.No);
    std::vector<double> x = random_unit(N, rng);
    msg_op(x.data(), static_cast<int>(N), MSG_DOUBLE, 0, 'b');
    x[0] = 1e-16;  // below the skip threshold: contributes nothing
    // A non-zero start value checks that sigma adds H x to its output instead of overwriting it,
    // and that the old content is counted once however many ranks take part. The expected result
    // is 0.5 * I + (H x)[I].
    for (int64_t i = 0; i < N; ++i) s[i] = 0.5 * i;
    cas_ci_sigma(s.data(), x.data(), in.h.data(), in.g.data(), c.Na, c.Nb, c.No);
    std::vector<double> V(2 * N), ss(2, 0.0);
    for (int k = 0; k < 2; ++k) {
      const std::vector<double> v = random_unit(N, rng);
      std::copy(v.begin(), v.end(), V.begin() + k * N);
    }
    msg_op(V.data(), static_cast<int>(2 * N), MSG_DOUBLE, 0, 'b');
    cas_ci_spin_square(ss.data(), V.data(), c.Na, c.Nb, c.No, 2);
    // All random draws of a case happen before this point, so the generators of the ranks stay in
    // step when the others skip the checks.
    if (!msg_master) continue;
    for (int64_t I = 0; I < N; ++I) {
      EXPECT_NEAR(d[I], Hr[I * N + I], 1e-12) << I;
      // The oracle fills both triangles independently, so its symmetry is a check on its own
      // operator signs.
      for (int64_t J = 0; J < N; ++J) EXPECT_NEAR(Hr[I * N + J], Hr[J * N + I], 1e-12);
      for (int64_t J = 0; J <= I; ++J) {
        EXPECT_NEAR(Hp[I * (I + 1) / 2 + J], Hr[I * N + J], 1e-12) << I << " " << J;
        EXPECT_NEAR(Ho[I * (I + 1) / 2 + J], Hr[I * N + J], 1e-12) << I << " " << J;
      }
    }
    std::vector<double> xs = x;
    xs[0] = 0.0;
    const std::vector<double> Hx = matvec(Hr, xs);
    for (int64_t I = 0; I < N; ++I) EXPECT_NEAR(s[I], 0.5 * I + Hx[I], 1e-12) << I;
    const std::vector<double> S2 = o.spin_square();
    for (int k = 0; k < 2; ++k) {
      const std::vector<double> v(V.begin() + k * N, V.begin() + (k + 1) * N);
      EXPECT_NEAR(ss[k], dot(v, matvec(S2, v)), 1e-12) << k;
    }
    // Occupation lists follow the oracle's determinant order.
    std::vector<int32_t> list((c.Na + c.Nb) * N);
    cas_ci_occupation_lists(list.data(), c.Na, c.Nb, c.No);
    for (int64_t I = 0; I < N; ++I) {
      uint64_t m = 0;
      // Each determinant has Na + Nb entries, the alpha orbitals first and then the beta ones,
      // both counted from 0. Rebuilding the mask makes the comparison independent of the order
      // within a spin.
      for (int t = 0; t < c.Na; ++t) m |= uint64_t{1} << list[I * (c.Na + c.Nb) + t];
      for (int t = 0; t < c.Nb; ++t) m |= uint64_t{1} << (c.No + list[I * (c.Na + c.Nb) + c.Na + t]);
      EXPECT_EQ(m, o.det[I]) << I;
    }
  }
}

// With all alpha creators ahead of the beta ones, S^2 between determinants 1 and 2 is the matrix
// ((1, -1), (-1, 1)). The plus combination is therefore the singlet with value 0 and the minus
// combination the triplet with value 2, the reverse of what a spin-by-spin reading of the signs
// might suggest.
TEST(CasCiKernels, TwoOrbitalSpinExchange) {
  test_runtime_init();
  // Determinants 1 = (alpha 1, beta 0) and 2 = (alpha 0, beta 1).
  const double r = 1.0 / std::sqrt(2.0);
  std::vector<double> V = {0, r, r, 0, 0, r, -r, 0}, s(2, 0.0);
  cas_ci_spin_square(s.data(), V.data(), 1, 1, 2, 2);
  std::vector<int32_t> list(8);
  cas_ci_occupation_lists(list.data(), 1, 1, 2);
  if (msg_master) {
    EXPECT_NEAR(s[0], 0.0, 1e-14);
    EXPECT_NEAR(s[1], 2.0, 1e-14);
    // Read in (alpha, beta) pairs: (0,0), (1,0), (0,1), (1,1), with alpha running fastest.
    EXPECT_EQ(list, (std::vector<int32_t>{0, 0, 1, 0, 0, 1, 1, 1}));
  }
}

// Fixes the exact text of the listing. Each character stands for one orbital: 2 for both spins, A
// or B for one, 0 for none, so determinant (1|0) with beta in orbital 0 prints as BA. Threshold
// 0.0 keeps even a zero coefficient, while 0.01 drops -0.008 and 0.0 by magnitude.
TEST(CasCiKernels, StateListing) {
  test_runtime_init();
  if (!msg_master) return;
  // Determinants (alpha|beta): (0|0), (1|0), (0|1), (1|1).
  const std::vector<double> V = {0.6, -0.008, 0.8, 0.0}, E = {-1.25};
  testing::internal::CaptureStdout();
  cas_ci_print_states(V.data(), E.data(), 1, 1, 2, 1, 0.0);
  cas_ci_print_states(V.data(), E.data(), 1, 1, 2, 1, 0.01);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string all = "    E     -1.25000\n"
                          " |20|    0.6000000\n"
                          " |BA|   -0.0080000\n"
                          " |AB|    0.8000000\n"
                          " |02|    0.0000000\n";
  const std::string big = "    E     -1.25000\n"
                          " |20|    0.6000000\n"
                          " |AB|    0.8000000\n";
  EXPECT_EQ(out, all + big);
}

// Sum over all unpacked indices of h D1 + (pq|rs) D2.
double contract(const Ints& in, const std::vector<double>& D1, const std::vector<double>& D2) {
  double e = 0.0;
  for (int p = 0; p < in.n; ++p)
    for (int q = 0; q < in.n; ++q) {
      e += in.h[pk(p, q)] * D1[pk(p, q)];
      for (int r = 0; r < in.n; ++r)
        for (int s = 0; s < in.n; ++s) e += eri(in.g, p, q, r, s) * D2[pk(pk(p, q), pk(r, s))];
    }
  return e;
}

// Contracting the densities with arbitrary integrals must reproduce X.H.X and X.H.Y from the
// oracle, which tests all elements together without a reference density.
TEST(CasCiDensity, IdentitiesAndSmallCases) {
  test_runtime_init();
  std::mt19937 rng(11);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "No " << c.No << " Na " << c.Na << " Nb " << c.Nb);
    const Oracle o(c.No, c.Na, c.Nb);
    const int64_t N = o.n(), nh = int64_t{c.No} * (c.No + 1) / 2, ng = nh * (nh + 1) / 2;
    const Ints in = random_ints(c.No, rng);
    std::vector<double> X = random_unit(N, rng), Y = random_unit(N, rng);
    msg_op(X.data(), static_cast<int>(N), MSG_DOUBLE, 0, 'b');
    msg_op(Y.data(), static_cast<int>(N), MSG_DOUBLE, 0, 'b');
    std::vector<double> D1(nh), D2(ng), T1(nh), T2(ng), U1(nh), U2(ng);
    cas_ci_transition_density(X.data(), X.data(), D1.data(), D2.data(), c.Na, c.Nb, c.No);
    cas_ci_transition_density(X.data(), Y.data(), T1.data(), T2.data(), c.Na, c.Nb, c.No);
    cas_ci_transition_density(Y.data(), X.data(), U1.data(), U2.data(), c.Na, c.Nb, c.No);
    if (!msg_master) continue;
    const std::vector<double> H = o.hamiltonian(in);
    EXPECT_NEAR(contract(in, D1, D2), dot(X, matvec(H, X)), 1e-11);
    EXPECT_NEAR(contract(in, T1, T2), dot(X, matvec(H, Y)), 1e-11);
    double tr = 0.0, pp = 0.0;
    for (int p = 0; p < c.No; ++p) {
      tr += D1[pk(p, p)];
      for (int q = 0; q < c.No; ++q) pp += D2[pk(pk(p, p), pk(q, q))];
    }
    const int ne = c.Na + c.Nb;
    EXPECT_NEAR(tr, ne, 1e-12);
    // The pair trace counts electron pairs: four electrons give 0.5 * 4 * 3 = 6, and the
    // single-electron case gives 0.
    EXPECT_NEAR(pp, 0.5 * ne * (ne - 1), 1e-12);
    // Transition densities are symmetrised, so exchanging bra and ket must give the same numbers,
    // here compared bit for bit.
    EXPECT_EQ(T1, U1);
    EXPECT_EQ(T2, U2);
  }
  // One orbital, one electron of each spin; two orbitals with two alpha.
  std::vector<double> c1 = {1.0}, D1(3), D2(6);
  cas_ci_transition_density(c1.data(), c1.data(), D1.data(), D2.data(), 1, 1, 1);
  if (msg_master) {
    EXPECT_DOUBLE_EQ(D1[0], 2.0);
    EXPECT_DOUBLE_EQ(D2[0], 1.0);
  }
  cas_ci_transition_density(c1.data(), c1.data(), D1.data(), D2.data(), 2, 0, 2);
  if (msg_master) {
    EXPECT_EQ(D1, (std::vector<double>{1.0, 0.0, 1.0}));
    // ((0,0),(1,1)) at 3, ((1,0),(1,0)) at 2, ((0,0),(0,0)) at 0, ((1,1),(1,1)) at 5.
    EXPECT_EQ(D2, (std::vector<double>{0.0, 0.0, -0.25, 0.5, 0.0, 0.0}));
  }
}

// Runs the explicit or the Davidson solver on master integrals h, g and
// returns the state energies, vectors (master) and densities.
struct Result {
  std::vector<double> E, T, D1, D2, Dw, Pw;
  std::string out;
};
Result solve(const Ints& in, double Ecore, int Na, int Nb, int nroots, bool davidson, bool restart = false,
             const std::vector<double>* start = nullptr) {
  test_runtime_init();
  const int No = in.n;
  const int64_t ndet = int64_t{strci_binomial(No, Na)} * strci_binomial(No, Nb);
  const int64_t nh = int64_t{No} * (No + 1) / 2, ng = nh * (nh + 1) / 2;
  // The explicit solver stores the whole spectrum, ndet states, and Davidson only the requested
  // roots. E and T are sized by this number, but densities exist for nroots states in both cases.
  const int64_t nst = davidson ? nroots : ndet;
  std::vector<double> w(nroots);
  // Unequal weights that sum to 1, such as 1/3 and 2/3 for two roots, so that exchanged roots
  // would show up in the weighted densities.
  for (int r = 0; r < nroots; ++r) w[r] = (r + 1.0) / (nroots * (nroots + 1) / 2.0);
  if (msg_master) {
    store_write("mc.Hoo", 0, in.h.data(), nh * 8);
    store_write("mc.Roooo", 0, in.g.data(), ng * 8);
    store_alloc("mc.ECI", nst * 8);
    store_alloc("mc.TCI", nst * ndet * 8);
    // start must hold nst * ndet values, but only on the master; other ranks may pass a pointer to
    // an empty vector.
    if (start) store_write("mc.TCI", 0, start->data(), nst * ndet * 8);
    store_alloc("mc.Doo", nroots * nh * 8);
    store_alloc("mc.Poooo", nroots * ng * 8);
    store_alloc("mc.Dw", nh * 8);
    store_alloc("mc.Pw", ng * 8);
    // Capture begins right before the solver and must be ended by GetCapturedStdout below, so out
    // holds the solver's own lines.
    testing::internal::CaptureStdout();
  }
  // The solver is called on every rank, outside the master blocks, although only the master holds
  // the input entries.
  if (davidson)
    cas_ci_davidson("mc.Hoo", "mc.Roooo", "mc.Doo", "mc.Poooo", "mc.Dw", "mc.Pw", "mc.ECI", "mc.TCI", &Ecore,
                    w.data(), Na, Nb, No, nroots, restart, 0, 1e-9);
  else
    cas_ci_iterate("mc.Hoo", "mc.Roooo", "mc.Doo", "mc.Poooo", "mc.Dw", "mc.Pw", "mc.ECI", "mc.TCI", nullptr, &Ecore,
                   w.data(), Na, Nb, No, nroots, 0);
  Result r;
  if (msg_master) {
    r.out = testing::internal::GetCapturedStdout();
    r.E.resize(nst);
    r.T.resize(nst * ndet);
    r.D1.resize(nroots * nh);
    r.D2.resize(nroots * ng);
    r.Dw.resize(nh);
    r.Pw.resize(ng);
    store_read("mc.ECI", 0, r.E.data(), nst * 8);
    store_read("mc.TCI", 0, r.T.data(), nst * ndet * 8);
    store_read("mc.Doo", 0, r.D1.data(), nroots * nh * 8);
    store_read("mc.Poooo", 0, r.D2.data(), nroots * ng * 8);
    store_read("mc.Dw", 0, r.Dw.data(), nh * 8);
    store_read("mc.Pw", 0, r.Pw.data(), ng * 8);
    // Everything is read before the entries go, and the names are free again for the next call or
    // for a test that writes them itself.
    for (const char* s : {"mc.Pw", "mc.Dw", "mc.Poooo", "mc.Doo", "mc.TCI", "mc.ECI", "mc.Roooo", "mc.Hoo"})
      store_free(s);
  }
  return r;
}

// The explicit result is first checked for its state order, because the Davidson run that follows
// takes its start vectors from the front of that list.
TEST(CasCiDrivers, ExplicitAndDavidsonAgree) {
  std::mt19937 rng(5);
  Ints in = random_ints(5, rng);
  msg_op(in.h.data(), static_cast<int>(in.h.size()), MSG_DOUBLE, 0, 'b');
  msg_op(in.g.data(), static_cast<int>(in.g.size()), MSG_DOUBLE, 0, 'b');
  const int Na = 2, Nb = 2, nroots = 2;
  const Result x = solve(in, -3.0, Na, Nb, nroots, false);
  if (msg_master) {
    // Spin ordering: <S^2> of the stored vectors never decreases, and
    // energies ascend within equal spin.
    const Oracle o(5, Na, Nb);
    const std::vector<double> S2 = o.spin_square();
    const int64_t n = o.n();
    // Below any possible <S^2>, so the first state passes.
    double prev = -1.0;
    for (int64_t k = 0; k < n; ++k) {
      const std::vector<double> v(x.T.begin() + k * n, x.T.begin() + (k + 1) * n);
      const double s = dot(v, matvec(S2, v));
      EXPECT_GE(s, prev - 1e-8) << k;
      if (k > 0 && std::fabs(s - prev) < 1e-6) {
        EXPECT_GE(x.E[k], x.E[k - 1] - 1e-12) << k;
      }
      prev = s;
    }
  }
  // Davidson restricted to the singlet states: start from the explicit
  // singlets, which span no triplet.
  std::vector<double> start;
  // Five orbitals with two electrons of each spin give 10 * 10 = 100 determinants per vector.
  if (msg_master) start.assign(x.T.begin(), x.T.begin() + nroots * 100);
  const Result d = solve(in, -3.0, Na, Nb, nroots, true, true, &start);
  if (msg_master) {
    for (int r = 0; r < nroots; ++r) EXPECT_NEAR(d.E[r], x.E[r], 1e-10) << r;
    // Densities are quadratic in the vectors, so the arbitrary sign of an eigenvector does not
    // disturb this comparison.
    for (size_t i = 0; i < d.Dw.size(); ++i) EXPECT_NEAR(d.Dw[i], x.Dw[i], 1e-8) << i;
    for (size_t i = 0; i < d.Pw.size(); ++i) EXPECT_NEAR(d.Pw[i], x.Pw[i], 1e-8) << i;
    // Converged start vectors: one step, one line, no new vector.
    EXPECT_EQ(d.out, d.out.substr(0, d.out.find('\n') + 1));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(d.out.rfind(" L=  2 E=", 0), 0u) << d.out;
  }
}

// The densities of the problem perturbed by +lam and -lam are differenced and compared with the
// analytic response to in1. No vector signs need matching between the two runs, since a state's
// density does not change with its sign.
TEST(CasCiDrivers, ResponseDensitiesAreCentralDifferences) {
  test_runtime_init();
  std::mt19937 rng(3);
  const int No = 4, Na = 2, Nb = 1, nroots = 2;
  Ints in = random_ints(No, rng), in1 = random_ints(No, rng);
  for (Ints* p : {&in, &in1}) {
    msg_op(p->h.data(), static_cast<int>(p->h.size()), MSG_DOUBLE, 0, 'b');
    msg_op(p->g.data(), static_cast<int>(p->g.size()), MSG_DOUBLE, 0, 'b');
  }
  // The central difference has an error of order lam^2, about 1e-8, while noise in the densities
  // is amplified by 1 / (2 lam) = 5000; the tolerance of 1e-6 leaves room for both.
  const double lam = 1e-4;
  auto shifted = [&](double l) {
    Ints s = in;
    for (size_t i = 0; i < s.h.size(); ++i) s.h[i] += l * in1.h[i];
    for (size_t i = 0; i < s.g.size(); ++i) s.g[i] += l * in1.g[i];
    return solve(s, 0.0, Na, Nb, nroots, false);
  };
  const Result rp = shifted(lam), rm = shifted(-lam);
  const Result r0 = solve(in, 0.0, Na, Nb, nroots, false);
  // Response from the stored spectrum of the unperturbed problem.
  const int64_t ndet = 6 * 4, nh = 10, ng = 55;
  // These differ from the weights inside solve, so the weighted response is checked against its
  // own per-root densities and not against rp.Dw and rm.Dw.
  std::vector<double> w = {0.25, 0.75};
  if (msg_master) {
    // solve has freed its entries, so the full unperturbed spectrum is written back, all 24 states
    // and not just the two roots.
    store_write("mc.ECI", 0, r0.E.data(), ndet * 8);
    store_write("mc.TCI", 0, r0.T.data(), ndet * ndet * 8);
    store_write("mc.H1oo", 0, in1.h.data(), nh * 8);
    store_write("mc.R1oooo", 0, in1.g.data(), ng * 8);
    store_alloc("mc.D1oo", nroots * nh * 8);
    store_alloc("mc.P1oooo", nroots * ng * 8);
    store_alloc("mc.D1w", nh * 8);
    store_alloc("mc.P1w", ng * 8);
  }
  cas_ci_densities("mc.H1oo", "mc.R1oooo", "mc.TCI", "mc.ECI", "mc.D1oo", "mc.P1oooo", "mc.D1w", "mc.P1w", w.data(),
                   Na, Nb, No, nroots);
  if (!msg_master) return;
  std::vector<double> d1(nroots * nh), d2(nroots * ng), dw(nh);
  store_read("mc.D1oo", 0, d1.data(), nroots * nh * 8);
  store_read("mc.P1oooo", 0, d2.data(), nroots * ng * 8);
  store_read("mc.D1w", 0, dw.data(), nh * 8);
  for (int64_t i = 0; i < nroots * nh; ++i) EXPECT_NEAR(d1[i], (rp.D1[i] - rm.D1[i]) / (2 * lam), 1e-6) << i;
  for (int64_t i = 0; i < nroots * ng; ++i) EXPECT_NEAR(d2[i], (rp.D2[i] - rm.D2[i]) / (2 * lam), 1e-6) << i;
  // The second root starts nh elements into d1.
  for (int64_t i = 0; i < nh; ++i) EXPECT_NEAR(dw[i], w[0] * d1[i] + w[1] * d1[nh + i], 1e-14) << i;
  for (const char* s : {"mc.P1w", "mc.D1w", "mc.P1oooo", "mc.D1oo", "mc.R1oooo", "mc.H1oo", "mc.TCI", "mc.ECI"})
    store_free(s);
}

// Active-space integrals with the first nc orbitals (doubly occupied)
// folded into h and the core energy; orbitals nc..nc+na-1 active.
Ints fold_core(const double* h, const double* R, int n, int nc, int na, double* Ecore) {
  std::vector<double> g(R, R + (n * (n + 1) / 2) * (n * (n + 1) / 2 + 1) / 2);
  for (int c = 0; c < nc; ++c) {
    *Ecore += 2.0 * h[pk(c, c)];
    // The double sum includes c = d: a single core orbital contributes 2 (cc|cc) - (cc|cc) =
    // (cc|cc), the repulsion of its two electrons.
    for (int d = 0; d < nc; ++d) *Ecore += 2.0 * eri(g, c, c, d, d) - eri(g, c, d, d, c);
  }
  Ints a{na, {}, {}};
  for (int p = nc; p < nc + na; ++p)
    for (int q = nc; q <= p; ++q) {
      double v = h[pk(p, q)];
      // Active electrons see the core through Coulomb minus exchange. The repulsion within the
      // core is already in Ecore and must not enter here again.
      for (int c = 0; c < nc; ++c) v += 2.0 * eri(g, p, q, c, c) - eri(g, p, c, c, q);
      a.h.push_back(v);
    }
  const Ints full{n, std::vector<double>(h, h + n * (n + 1) / 2), g};
  a.g = slice(full, nc, na).g;
  return a;
}

// Two core orbitals take 4 of the 10 electrons, which leaves 3 of each spin in five orbitals, or
// 100 determinants. Davidson is asked for one root without start vectors and must find the same
// ground state.
TEST(CasCiPsi4, WaterCas65BothSolvers) {
  double Ecore = kWaterEnuc;
  const Ints a = fold_core(kWaterH, kWaterR, kWaterN, 2, 5, &Ecore);
  const Result x = solve(a, Ecore, 3, 3, 2, false);
  const Result d = solve(a, Ecore, 3, 3, 1, true);
  if (msg_master) {
    for (int r = 0; r < 2; ++r) EXPECT_NEAR(x.E[r], kWaterCas65[r], 1e-9) << r;
    EXPECT_NEAR(d.E[0], kWaterCas65[0], 1e-9);
  }
}

TEST(CasCiPsi4, FrozenCoreSingletsAndAllOrbitals) {
  double Ecore = kWaterEnuc;
  const Ints a = fold_core(kWaterH, kWaterR, kWaterN, 1, 6, &Ecore);
  // Explicit: singlets first. Davidson: the lowest states whatever their
  // spin (the second and third are triplet components).
  const Result x = solve(a, Ecore, 4, 4, 3, false);
  const Result d = solve(a, Ecore, 4, 4, 3, true);
  // A separate energy variable, because Ecore already contains the folded core of the first space.
  double E0 = kWaterEnuc;
  const Ints all = fold_core(kWaterH, kWaterR, kWaterN, 0, 7, &E0);
  const Result f = solve(all, E0, 5, 5, 1, false);
  if (msg_master) {
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(x.E[r], kWaterFrozenCoreSinglets3[r], 1e-9) << r;
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(d.E[r], kWaterFrozenCoreFci3[r], 1e-9) << r;
    EXPECT_NEAR(f.E[0], kWaterFci, 1e-9);
  }
}

// An open-shell case with 5 alpha and 4 beta electrons in seven orbitals, 21 * 35 = 735
// determinants. The spin ordering of the explicit solver puts the doublets first, so the two roots
// compared are the lowest of that spin.
TEST(CasCiPsi4, CationRohfTwoRoots) {
  double Ecore = kCationEnuc;
  const Ints a = fold_core(kCationH, kCationR, kWaterN, 0, 7, &Ecore);
  const Result x = solve(a, Ecore, 5, 4, 2, false);
  if (msg_master) {
    for (int r = 0; r < 2; ++r) EXPECT_NEAR(x.E[r], kCationFci2[r], 1e-9) << r;
  }
}

}  // namespace
