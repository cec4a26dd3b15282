// Pair expansions and contractions: adjointness of every contraction with its
// expansion on random blocks, derivative members against central finite
// differences on a three-atom geometry without symmetry, translational sums,
// the relativistic sets against combinations of second derivatives, and the
// antisymmetric members' sign under exchange of the two atoms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/potential.hpp"
#include "integrals/engine/spinor.hpp"
#include "pair_fixture.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

using cplx = std::complex<double>;

// Three distinct atoms, no symmetry (bohr).
const double kA[3] = {0.11, -0.23, 0.37};
const double kB[3] = {1.02, 0.61, -0.44};
const double kC[3] = {-0.52, 0.93, 0.78};
const double kZeta = 1.7;  // Gaussian charge at C; also run with a point charge

struct Atoms {
  AtomBasis* a;
  AtomBasis* b;
};

// s, p and d on A, s and p on B, moderate exponents (finite differences stay
// accurate); c2..c4 either equal to c1 or independent.
Atoms make_atoms(bool independent) {
  auto co = [&](std::vector<double> c1, unsigned seed) {
    if (!independent) return std::vector<std::vector<double>>{c1, c1, c1};
    return std::vector<std::vector<double>>{test_random(c1.size(), seed), test_random(c1.size(), seed + 1),
                                            test_random(c1.size(), seed + 2)};
  };
  auto shell = [&](int l, std::vector<double> e, std::vector<double> c1, unsigned seed) {
    auto c = co(c1, seed);
    return TestShell{l, e, c1, c[0], c[1], c[2]};
  };
  Atoms at;
  at.a = test_atom_basis({shell(0, {0.4, 1.3}, {0.6, 0.45}, 10), shell(1, {0.4, 0.9}, {0.5, 0.7}, 20),
                          shell(2, {0.7}, {1.1}, 30)});
  at.b = test_atom_basis({shell(0, {0.5, 1.1}, {0.8, -0.3}, 40), shell(1, {0.8}, {0.9}, 50)});
  return at;
}

using Expander = std::function<void(PrimitiveRecord*, int, const double*, const double*)>;

// Interaction energies of the expanded sets with the charge at C.
std::vector<double> energies(const Atoms& at, const double* A, const double* B, int extra, int nvec,
                             const Expander& expand, double zeta = kZeta) {
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
  prim_pair_list(&list, &n, A, B, at.a, at.b, 0.0, extra, nvec, 0);
  expand(list, n, A, B);
  std::vector<double> e(nvec);
  herm_nuclear_energy(list, n, kC, nvec, e.data(), zeta, 1.0);
  if (list) mem_free(list);
  return e;
}

// Central differences (h = 1e-4 bohr) of the sets with respect to the six
// coordinates A_x .. B_z: result[q nvec + s].
std::vector<double> finite_diff(const Atoms& at, int extra, int nvec, const Expander& expand, double zeta = kZeta) {
  const double h = 1e-4;
  std::vector<double> d(6 * nvec);
  for (int q = 0; q < 6; ++q) {
    double Ap[3], Am[3], Bp[3], Bm[3];
    for (int k = 0; k < 3; ++k) Ap[k] = Am[k] = kA[k], Bp[k] = Bm[k] = kB[k];
    if (q < 3) Ap[q] += h, Am[q] -= h;
    else Bp[q - 3] += h, Bm[q - 3] -= h;
    const auto ep = energies(at, Ap, Bp, extra, nvec, expand, zeta);
    const auto em = energies(at, Am, Bm, extra, nvec, expand, zeta);
    for (int s = 0; s < nvec; ++s) d[q * nvec + s] = (ep[s] - em[s]) / (2 * h);
  }
  return d;
}

// Second-derivative set s (order AA xx xy yy xz yz zz, BB, 12 + 3b + a) as
// (coordinate differentiated by finite differences, first-derivative set).
void second_pair(int s, int* fd_coord, int* first_set) {
  static const int pi[6] = {0, 1, 1, 2, 2, 2}, pj[6] = {0, 0, 1, 0, 1, 2};
  if (s < 6) *fd_coord = pi[s], *first_set = pj[s];
  else if (s < 12) *fd_coord = 3 + pi[s - 6], *first_set = 3 + pj[s - 6];
  else *fd_coord = 3 + (s - 12) / 3, *first_set = (s - 12) % 3;
}

class PairExpandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(256, 16);
    top_ = mem_left();
  }
  void TearDown() override { EXPECT_EQ(mem_left(), top_); }
  int64_t top_ = 0;
};

// Tolerance of a central difference with h = 1e-4: error h^2/6 f''' ~ 1e-9,
// plus cancellation ~ 1e-16 |E| / h.
constexpr double kFdTol = 2e-7;

TEST_F(PairExpandTest, FirstDerivativesMatchFiniteDifferences) {
  Atoms at = make_atoms(false);
  const int nA = at.a->nfunc, nB = at.b->nfunc;
  const auto D = test_random(nA * nB, 1);
  for (double zeta : {kZeta, 0.0}) {
    const auto fd = finite_diff(at, 0, 1, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
      prim_pair_expand_density(l, n, nullptr, A, B, at.a, at.b, D.data(), 1);
    }, zeta);
    double charge[6] = {0, 0, 0, 0, 0, 0};
    const auto an = energies(at, kA, kB, 1, 6, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
      prim_pair_expand_density_d1(l, n, charge, A, B, at.a, at.b, D.data(), 1);
    }, zeta);
    for (int q = 0; q < 6; ++q) EXPECT_NEAR(an[q], fd[q], kFdTol) << "coordinate " << q;
    // The overlap depends on A - B only: d/dA + d/dB = 0.
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(charge[d] + charge[3 + d], 0.0, 1e-13);
    // The energy depends on A - C and B - C: the C derivative (point
    // derivatives of the potential) closes the translational sum.
    PrimitiveRecord* list = nullptr;
    int32_t n = 0;
    prim_pair_list(&list, &n, kA, kB, at.a, at.b, 0.0, 0, 1, 0);
    prim_pair_expand_density(list, n, nullptr, kA, kB, at.a, at.b, D.data(), 1);
    double pot[4] = {0, 0, 0, 0};
    herm_potential_at_points(pot, kC, &zeta, list, n, 1, 1);
    mem_free(list);
    EXPECT_NEAR(pot[0], energies(at, kA, kB, 0, 1, [&](PrimitiveRecord* l, int m, const double* A, const double* B) {
      prim_pair_expand_density(l, m, nullptr, A, B, at.a, at.b, D.data(), 1);
    }, zeta)[0], 1e-13);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(an[d] + an[3 + d] + pot[1 + d], 0.0, 1e-12) << d;
  }
  mem_free(at.a);
}

TEST_F(PairExpandTest, SecondDerivativesMatchFiniteDifferences) {
  Atoms at = make_atoms(false);
  const int nA = at.a->nfunc, nB = at.b->nfunc;
  const auto D = test_random(2 * nA * nB, 2);
  // Two components: the second one must land in vectors 21..41.
  const auto fd = finite_diff(at, 1, 12, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    prim_pair_expand_density_d1(l, n, nullptr, A, B, at.a, at.b, D.data(), 2);
  });
  const auto an = energies(at, kA, kB, 2, 42, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    prim_pair_expand_density_d2(l, n, A, B, at.a, at.b, D.data(), 2);
  });
  for (int c = 0; c < 2; ++c)
    for (int s = 0; s < 21; ++s) {
      int q, f;
      second_pair(s, &q, &f);
      EXPECT_NEAR(an[21 * c + s], fd[q * 12 + 6 * c + f], kFdTol) << "component " << c << " set " << s;
    }
  mem_free(at.a);
}

TEST_F(PairExpandTest, RelativisticSetsAreMixedSecondDerivatives) {
  // With c2 = c1: grad_A . grad_B = sum of the mixed (A_i, B_i) sets, and
  // (grad_A x grad_B)_z = d2/dA_x dB_y - d2/dA_y dB_x (sets 15 - 13), x: 19 - 17, y: 14 - 18.
  Atoms at = make_atoms(false);
  const int nA = at.a->nfunc, nB = at.b->nfunc;
  const auto D = test_random(nA * nB, 3);
  const auto d2 = energies(at, kA, kB, 2, 21, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    prim_pair_expand_density_d2(l, n, A, B, at.a, at.b, D.data(), 1);
  });
  const auto d0 = energies(at, kA, kB, 0, 1, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    prim_pair_expand_density(l, n, nullptr, A, B, at.a, at.b, D.data(), 1);
  });
  const double expect[5] = {d0[0], d2[12] + d2[16] + d2[20], d2[15] - d2[13], d2[19] - d2[17], d2[14] - d2[18]};
  for (int k = 0; k < 5; ++k) {
    std::vector<double> blocks(5 * nA * nB, 0.0);
    std::copy(D.begin(), D.end(), blocks.begin() + k * nA * nB);
    const auto e = energies(at, kA, kB, 2, 1, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
      prim_pair_expand_rel(l, n, nullptr, A, B, at.a, at.b, blocks.data(), 5, 1);
    });
    EXPECT_NEAR(e[0], expect[k], 1e-11 * (1 + std::fabs(expect[k]))) << "set " << k;
  }
  // Null density: the records come back zeroed.
  const auto z = energies(at, kA, kB, 2, 1, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    for (int r = 0; r < n; ++r) l[r].buffer1[0] = 1.0;
    prim_pair_expand_rel(l, n, nullptr, A, B, at.a, at.b, nullptr, 5, 1);
  });
  EXPECT_EQ(z[0], 0.0);
  mem_free(at.a);
}

TEST_F(PairExpandTest, RelativisticDerivativesMatchFiniteDifferences) {
  Atoms at = make_atoms(true);
  const int nA = at.a->nfunc, nB = at.b->nfunc;
  const auto D = test_random(2 * nA * nB, 4);  // plain block (c1) and gradient-product block (c2)
  const auto fd1 = finite_diff(at, 2, 1, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    prim_pair_expand_rel(l, n, nullptr, A, B, at.a, at.b, D.data(), 2, 1);
  });
  double q1[6] = {0, 0, 0, 0, 0, 0};
  const auto g = energies(at, kA, kB, 3, 6, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    prim_pair_expand_rel_grad(l, n, q1, A, B, at.a, at.b, D.data(), 1);
  });
  for (int q = 0; q < 6; ++q) EXPECT_NEAR(g[q], fd1[q], kFdTol) << "coordinate " << q;
  // Overlap-type charges depend on A - B only: d/dA_i + d/dB_i = 0.
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(q1[d] + q1[3 + d], 0.0, 1e-13) << d;
  const auto fd2 = finite_diff(at, 3, 6, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    prim_pair_expand_rel_grad(l, n, nullptr, A, B, at.a, at.b, D.data(), 1);
  });
  double q2[21] = {};
  const auto h = energies(at, kA, kB, 4, 21, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    prim_pair_expand_rel_deriv2(l, n, q2, A, B, at.a, at.b, D.data(), 1);
  });
  // Translational sums of the second-derivative charges:
  // d2/dA_i dA_j + d2/dA_i dB_j = 0 and d2/dB_i dB_j + d2/dA_j dB_i = 0.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      const int pk = i * (i + 1) / 2 + j;
      EXPECT_NEAR(q2[pk] + q2[12 + 3 * j + i], 0.0, 1e-12) << i << j;
      EXPECT_NEAR(q2[6 + pk] + q2[12 + 3 * i + j], 0.0, 1e-12) << i << j;
    }
  for (int s = 0; s < 21; ++s) {
    int q, f;
    second_pair(s, &q, &f);
    EXPECT_NEAR(h[s], fd2[q * 6 + f], kFdTol) << "set " << s;
  }
  mem_free(at.a);
}

TEST_F(PairExpandTest, SpinorGradientMatchesFiniteDifferences) {
  Atoms at = make_atoms(true);
  const int nsA = 2 * at.a->nfunc, nsB = 2 * at.b->nfunc;
  const auto re = test_random(2 * nsA * nsB, 5), im = test_random(2 * nsA * nsB, 6);
  std::vector<cplx> D(2 * nsA * nsB);
  for (size_t k = 0; k < D.size(); ++k) D[k] = {re[k], im[k]};
  const auto fd = finite_diff(at, 2, 1, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    prim_pair_expand_spinor(l, n, A, B, at.a, at.b, D.data(), 1);
  });
  const auto g = energies(at, kA, kB, 3, 6, [&](PrimitiveRecord* l, int n, const double* A, const double* B) {
    prim_pair_expand_spinor_grad(l, n, A, B, at.a, at.b, D.data(), 1);
  });
  for (int q = 0; q < 6; ++q) EXPECT_NEAR(g[q], fd[q], kFdTol) << "coordinate " << q;
  mem_free(at.a);
}

// <C x, y> = <x, E y>: x random Hermite vectors in the list's storage, y
// random blocks. contract(list, n, out) and expand(list, n) are the members.
struct AdjointCase {
  const char* name;
  int extra, nvec;   // pair list: extra degree, vectors per record
  int64_t out_len;   // doubles of the contraction's output
  std::function<void(PrimitiveRecord*, int, const Atoms&, double*)> contract;
  std::function<void(PrimitiveRecord*, int, const Atoms&, const double*)> expand;
  std::function<double(const double*, const double*)> pairing;  // <C x, y> from the output and y
  int64_t y_len;
};

TEST_F(PairExpandTest, ContractionIsTheAdjointOfExpansion) {
  Atoms at = make_atoms(true);
  const int64_t nA = at.a->nfunc, nB = at.b->nfunc, m = nA * nB;
  const int64_t zm = 4 * m;  // complex spinor matrix (2nA x 2nB)
  auto dot = [](const double* x, const double* y, int64_t len) {
    double s = 0;
    for (int64_t k = 0; k < len; ++k) s += x[k] * y[k];
    return s;
  };
  std::vector<AdjointCase> cases;
  cases.push_back({"density", 0, 2, 2 * m,
                   [](PrimitiveRecord* l, int n, const Atoms& a, double* o) { prim_pair_contract(l, n, nullptr, kA, kB, a.a, a.b, o, 2); },
                   [](PrimitiveRecord* l, int n, const Atoms& a, const double* y) { prim_pair_expand_density(l, n, nullptr, kA, kB, a.a, a.b, y, 2); },
                   [&](const double* o, const double* y) { return dot(o, y, 2 * m); }, 2 * m});
  cases.push_back({"d1", 1, 6, 36 * m,
                   [](PrimitiveRecord* l, int n, const Atoms& a, double* o) { prim_pair_contract_d1(l, n, kA, kB, a.a, a.b, o, 6); },
                   [](PrimitiveRecord* l, int n, const Atoms& a, const double* y) { prim_pair_expand_density_d1(l, n, nullptr, kA, kB, a.a, a.b, y, 1); },
                   [&](const double* o, const double* y) {
                     double s = 0;
                     for (int d = 0; d < 6; ++d) s += dot(o + (6 * d + d) * m, y, m);
                     return s;
                   }, m});
  for (int nsets : {2, 5})
    cases.push_back({nsets == 2 ? "rel2" : "rel5", 2, 2, 2 * nsets * m,
                     [nsets](PrimitiveRecord* l, int n, const Atoms& a, double* o) { prim_pair_contract_rel(l, n, nullptr, kA, kB, a.a, a.b, o, nsets, 2); },
                     [nsets](PrimitiveRecord* l, int n, const Atoms& a, const double* y) { prim_pair_expand_rel(l, n, nullptr, kA, kB, a.a, a.b, y, nsets, 2); },
                     [&, nsets](const double* o, const double* y) { return dot(o, y, 2 * nsets * m); }, 2 * nsets * m});
  cases.push_back({"rel_grad", 3, 6, 72 * m,
                   [](PrimitiveRecord* l, int n, const Atoms& a, double* o) { prim_pair_contract_rel_d1(l, n, kA, kB, a.a, a.b, o, 6); },
                   [](PrimitiveRecord* l, int n, const Atoms& a, const double* y) { prim_pair_expand_rel_grad(l, n, nullptr, kA, kB, a.a, a.b, y, 1); },
                   [&](const double* o, const double* y) {
                     double s = 0;
                     for (int d = 0; d < 6; ++d)
                       s += dot(o + (12 * d + 2 * d) * m, y, m) + dot(o + (12 * d + 2 * d + 1) * m, y + m, m);
                     return s;
                   }, 2 * m});
  // Spinor: Re sum conj(C x) y over the two complex matrices of each of two components.
  cases.push_back({"spinor", 2, 2, 2 * 2 * 2 * zm,
                   [](PrimitiveRecord* l, int n, const Atoms& a, double* o) { prim_pair_contract_spinor(l, n, kA, kB, a.a, a.b, reinterpret_cast<cplx*>(o), 2); },
                   [](PrimitiveRecord* l, int n, const Atoms& a, const double* y) { prim_pair_expand_spinor(l, n, kA, kB, a.a, a.b, reinterpret_cast<const cplx*>(y), 2); },
                   [&](const double* o, const double* y) { return dot(o, y, 2 * 2 * 2 * zm); }, 2 * 2 * 2 * zm});
  for (const AdjointCase& c : cases) {
    PrimitiveRecord* list = nullptr;
    int32_t n = 0;
    prim_pair_list(&list, &n, kA, kB, at.a, at.b, 0.0, c.extra, c.nvec, 0);
    ASSERT_GT(n, 0);
    const int64_t len = list[n].buffer1 - list[0].buffer1;
    const auto x = test_random(len, 7);
    std::copy(x.begin(), x.end(), list[0].buffer1);
    std::vector<double> out(c.out_len, 1e300);  // the contraction must overwrite
    const int64_t top = mem_left();
    c.contract(list, n, at, out.data());
    EXPECT_EQ(mem_left(), top) << c.name;
    const auto y = test_random(c.y_len, 8);
    c.expand(list, n, at, y.data());
    EXPECT_EQ(mem_left(), top) << c.name;
    ASSERT_EQ(list[n].buffer1 - list[0].buffer1, len) << c.name;
    const double lhs = c.pairing(out.data(), y.data());
    const double rhs = dot(x.data(), list[0].buffer1, len);
    EXPECT_NEAR(lhs, rhs, 1e-11 * (std::fabs(lhs) + std::fabs(rhs) + 1)) << c.name;
    EXPECT_NE(lhs, 0.0) << c.name;
    mem_free(list);
  }
  mem_free(at.a);
}

TEST_F(PairExpandTest, AntisymmetricBlocksChangeSignWithTheAtoms) {
  Atoms at = make_atoms(false);
  const int nA = at.a->nfunc, nB = at.b->nfunc;
  const double zero = 0.0, one = 1.0;
  using Member = void (*)(PrimitiveRecord*, int32_t, const double*, const double*, const AtomBasis*,
                          const AtomBasis*, double*, int32_t);
  const Member members[3] = {prim_pair_contract_antisym, prim_pair_contract_antisym_b, prim_pair_contract_antisym_c};
  const int extra[3] = {1, 2, 3}, sets[3] = {3, 3, 9};
  // Potential of a Gaussian charge at C in both lists.
  auto blocks = [&](Member f, int e, int S, const double* P, const double* Q, const AtomBasis* bp,
                    const AtomBasis* bq, int np, int nq) {
    PrimitiveRecord* list = nullptr;
    int32_t n = 0;
    prim_pair_list(&list, &n, P, Q, bp, bq, 0.0, e, 1, 0);
    herm_nuclear_potential(list, kC, &kZeta, &one, n, 1, 1);
    std::vector<double> out(S * np * nq);
    f(list, n, P, Q, bp, bq, out.data(), 1);
    mem_free(list);
    return out;
  };
  for (int k = 0; k < 3; ++k) {
    const auto ab = blocks(members[k], extra[k], sets[k], kA, kB, at.a, at.b, nA, nB);
    const auto ba = blocks(members[k], extra[k], sets[k], kB, kA, at.b, at.a, nB, nA);
    double largest = 0;
    for (double v : ab) largest = std::max(largest, std::fabs(v));
    EXPECT_GT(largest, 1e-3);
    if (k < 2) {
      for (int s = 0; s < 3; ++s)
        for (int b = 0; b < nB; ++b)
          for (int a = 0; a < nA; ++a)
            EXPECT_NEAR(ab[s * nA * nB + a + nA * b], -ba[s * nA * nB + b + nB * a], 1e-12)
                << "member " << k << " set " << s;
    }
  }
  // On one centre (B moved onto A) the (B - A) x r blocks vanish.
  const auto same = blocks(members[0], 1, 3, kA, kA, at.a, at.b, nA, nB);
  for (double v : same) EXPECT_EQ(v, zero);
  mem_free(at.a);
}

TEST_F(PairExpandTest, EmptyListsAndSTypeRecords) {
  Atoms at = make_atoms(false);
  const int nA = at.a->nfunc, nB = at.b->nfunc;
  std::vector<double> out(6 * nA * nB, 5.0);
  prim_pair_contract_d1(nullptr, 0, kA, kB, at.a, at.b, out.data(), 1);
  for (double v : out) EXPECT_EQ(v, 0.0);
  double charge[6] = {1, 1, 1, 1, 1, 1};
  prim_pair_expand_density_d1(nullptr, 0, charge, kA, kB, at.a, at.b, out.data(), 1);
  for (double v : charge) EXPECT_EQ(v, 1.0);
  // s-s record: coefficient (0,0,0) = sum over s functions of c_i c_j D, and
  // charge gains K/(2 pi) times it.
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
  prim_pair_list(&list, &n, kA, kB, at.a, at.b, 0.0, 0, 1, 0);
  const auto D = test_random(nA * nB, 9);
  double q = 0.0;
  prim_pair_expand_density(list, n, &q, kA, kB, at.a, at.b, D.data(), 1);
  double qsum = 0.0;
  for (int r = 0; r < n; ++r) {
    const PrimitiveRecord& rec = list[r];
    qsum += rec.prefactor * 0.15915494309189535 * rec.buffer1[0];
    if (rec.degree != 0) continue;  // s-only primitive pair: exponents 1.3 on A and 1.1 on B
    // A's s functions: contraction 0 (function 0); B's: contraction 0 (function 0).
    const double ca = at.a->c1[rec.prim_a * at.a->S + 0], cb = at.b->c1[rec.prim_b * at.b->S + 0];
    EXPECT_NEAR(rec.buffer1[0], ca * cb * D[0], 1e-15);
  }
  EXPECT_NEAR(q, qsum, 1e-14);
  mem_free(list);
  mem_free(at.a);
}

TEST_F(PairExpandTest, AntisymmetricMembersOfSFunctionsClosedForms) {
  // s primitives with a constant potential (unit charge on a zero buffer 2,
  // added by hand as K/(2 pi) at (0,0,0)): per primitive pair of overlap S_ab,
  //   antisym:   0.5 ((B - A) x P) S_ab             (r -> P for an s-s product)
  //   antisym_b: 4 a b ((P - A) x (A - B)) S_ab     (grad_A x grad_B of the two Gaussians)
  AtomBasis* ba = test_atom_basis({{0, {0.7, 1.9}, {0.8, 0.3}}});
  AtomBasis* bb = test_atom_basis({{0, {0.5, 1.4}, {0.6, -0.4}}});
  double ref1[3] = {0, 0, 0}, ref2[3] = {0, 0, 0};
  double R2 = 0;
  for (int d = 0; d < 3; ++d) R2 += (kA[d] - kB[d]) * (kA[d] - kB[d]);
  auto cross = [](const double* u, const double* v, double* w) {
    w[0] = u[1] * v[2] - u[2] * v[1];
    w[1] = u[2] * v[0] - u[0] * v[2];
    w[2] = u[0] * v[1] - u[1] * v[0];
  };
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const double a = ba->exps[i], b = bb->exps[j], p = a + b;
      const double S = ba->c1[i] * bb->c1[j] * std::pow(M_PI / p, 1.5) * std::exp(-a * b / p * R2);
      double P[3], BA[3], PA[3], AB[3], w1[3], w2[3];
      for (int d = 0; d < 3; ++d) {
        P[d] = (a * kA[d] + b * kB[d]) / p;
        BA[d] = kB[d] - kA[d];
        PA[d] = P[d] - kA[d];
        AB[d] = -BA[d];
      }
      cross(BA, P, w1);
      cross(PA, AB, w2);
      for (int d = 0; d < 3; ++d) ref1[d] += 0.5 * w1[d] * S, ref2[d] += 4 * a * b * w2[d] * S;
    }
  for (int member = 0; member < 2; ++member) {
    PrimitiveRecord* list = nullptr;
    int32_t n = 0;
    prim_pair_list(&list, &n, kA, kB, ba, bb, 0.0, member + 1, 1, 0);
    for (int r = 0; r < n; ++r) list[r].buffer2[0] = list[r].prefactor * 0.15915494309189535;
    double out[3];
    if (member == 0) prim_pair_contract_antisym(list, n, kA, kB, ba, bb, out, 1);
    else prim_pair_contract_antisym_b(list, n, kA, kB, ba, bb, out, 1);
    const double* ref = member == 0 ? ref1 : ref2;
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(out[d], ref[d], 1e-13) << member << d;
    mem_free(list);
  }
  mem_free(ba);
}

TEST_F(PairExpandTest, SpinorContractionIsTheSpinorFormOfTheRelativisticBlocks) {
  // With c3 = c1 and c4 = c2 every spinor sub-block carries the same weight,
  // so the spinor contraction equals, per function pair, the spinor transform
  // of the rel contraction's five real blocks (set 0 into the first matrix,
  // sets 1 to 4 into the second).
  Atoms at = make_atoms(false);
  const int nA = at.a->nfunc, nB = at.b->nfunc, nsA = 2 * nA, nsB = 2 * nB;
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
  prim_pair_list(&list, &n, kA, kB, at.a, at.b, 0.0, 2, 1, 0);
  herm_nuclear_potential(list, kC, &kZeta, &kZeta, n, 1, 1);
  std::vector<double> rel(5 * nA * nB);
  prim_pair_contract_rel(list, n, nullptr, kA, kB, at.a, at.b, rel.data(), 5, 1);
  std::vector<cplx> spin(2 * nsA * nsB);
  prim_pair_contract_spinor(list, n, kA, kB, at.a, at.b, spin.data(), 1);
  mem_free(list);
  for (int jb = 0; jb < at.b->S; ++jb)
    for (int ja = 0; ja < at.a->S; ++ja) {
      const int la = at.a->con_l[ja], lb = at.b->con_l[jb];
      const int fa = at.a->con_first[ja], fb = at.b->con_first[jb];
      const int ha = 2 * la + 1, hb = 2 * lb + 1;
      std::vector<double> R(5 * ha * hb);
      for (int k = 0; k < 5; ++k)
        for (int y = 0; y < hb; ++y)
          for (int x = 0; x < ha; ++x) R[k * ha * hb + x + ha * y] = rel[k * nA * nB + fa + x + nA * (fb + y)];
      const int Na = 2 * ha, Nb = 2 * hb;
      for (int m = 0; m < 2; ++m) {
        std::vector<cplx> mm(2 * la * 2 * lb), pm((2 * la + 2) * 2 * lb), mp(2 * la * (2 * lb + 2)),
            pp((2 * la + 2) * (2 * lb + 2));
        std::vector<double> r0(R.begin() + m * ha * hb, R.begin() + (m + 1) * ha * hb);
        spinor_block_transform(mm.data(), pm.data(), mp.data(), pp.data(), r0.data(), la, lb, 1);
        if (m == 1)
          spinor_block_transform_so(mm.data(), pm.data(), mp.data(), pp.data(), R.data() + 2 * ha * hb,
                                    R.data() + 3 * ha * hb, R.data() + 4 * ha * hb, la, lb, 1);
        const int64_t mat = static_cast<int64_t>(nsA) * nsB;
        for (int y = 0; y < Nb; ++y)
          for (int x = 0; x < Na; ++x) {
            const bool xp = x >= 2 * la, yp = y >= 2 * lb;
            const int xi = xp ? x - 2 * la : x, yi = yp ? y - 2 * lb : y;
            const cplx want = !xp && !yp ? mm[xi + 2 * la * yi]
                              : xp && !yp ? pm[xi + (2 * la + 2) * yi]
                              : !xp && yp ? mp[xi + 2 * la * yi]
                                          : pp[xi + (2 * la + 2) * yi];
            // Weights: products of the contraction coefficients are already in rel.
            const cplx got = spin[m * mat + (2 * fa + x) + static_cast<int64_t>(nsA) * (2 * fb + y)];
            EXPECT_NEAR(got.real(), want.real(), 1e-13) << m << " " << ja << " " << jb;
            EXPECT_NEAR(got.imag(), want.imag(), 1e-13) << m << " " << ja << " " << jb;
          }
      }
    }
  mem_free(at.a);
}

TEST_F(PairExpandTest, RecordDegreeTooLowEndsTheRun) {
  Atoms at = make_atoms(false);
  const int nA = at.a->nfunc, nB = at.b->nfunc;
  auto D = test_random(6 * nA * nB, 13);
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
  prim_pair_list(&list, &n, kA, kB, at.a, at.b, 0.0, 0, 6, 0);  // extra 0, but d1 needs 1
  EXPECT_FATAL(prim_pair_expand_density_d1(list, n, nullptr, kA, kB, at.a, at.b, D.data(), 1),
               "prim_pair_expand_density_d1.*degree");
  EXPECT_FATAL(prim_pair_contract_d1(list, n, kA, kB, at.a, at.b, D.data(), 1), "prim_pair_contract_d1.*degree");
  EXPECT_FATAL(prim_pair_expand_density(list, -1, nullptr, kA, kB, at.a, at.b, D.data(), 1),
               "prim_pair_expand_density.*count");
  mem_free(list);
  mem_free(at.a);
}

}  // namespace
