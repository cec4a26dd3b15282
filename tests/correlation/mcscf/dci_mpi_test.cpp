// Determinant CI over excitation-level blocks: the layout tables of small
// spaces, and every Hamiltonian kernel against a brute-force oracle (second
// quantisation on bit strings, creators in occupation-list order, random
// integrals with the eightfold symmetry of real orbitals).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "correlation/mcscf/dci.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

TEST(DciStrings, BinomialTable) {
  // T[k][n] = C(n, k+1).
  int32_t T[3 * 6];
  strci_binomial_table(T, 6, 3);
  const int32_t want[18] = {0, 1, 2, 3, 4, 5, 0, 0, 1, 3, 6, 10, 0, 0, 0, 1, 4, 10};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(T[i], want[i]) << i;
  EXPECT_EQ(strci_binomial(5, 2), 10);
  EXPECT_EQ(strci_binomial(5, 0), 1);
  EXPECT_EQ(strci_binomial(3, 4), 0);
  EXPECT_EQ(strci_binomial(3, -1), 0);
  EXPECT_EQ(strci_binomial(30, 15), 155117520);
}

TEST(DciLayout, DimensionsOfFourOrbitalsTwoPlusTwo) {
  const DciDimensions d = dci_block_dimensions(2, 2, 4, 4);
  EXPECT_EQ(d.NT, 36);
  EXPECT_EQ(d.MT, 16);
  const int64_t na[3] = {1, 4, 1}, lev[5] = {1, 8, 18, 8, 1};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(d.na(k), na[k]);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(d.nb(k), na[k]);
  EXPECT_EQ(d.na(-1), 0);
  EXPECT_EQ(d.na(-2), 0);
  for (int l = 0; l < 5; ++l) EXPECT_EQ(d.level[l], lev[l]);
  const int blocks[9][3] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 5}, {2, 0, 9}, {1, 1, 10},
                            {0, 2, 26}, {2, 1, 27}, {1, 2, 31}, {2, 2, 35}};
  for (const auto& b : blocks) EXPECT_EQ(d.offset(b[0], b[1]), b[2]) << b[0] << b[1];
  EXPECT_EQ(dci_block_dimensions(2, 2, 4, 2).NT, 27);
  const DciDimensions none = dci_block_dimensions(2, 2, 4, -1);
  EXPECT_EQ(none.NT, 1);
  EXPECT_EQ(none.MT, 1);
  // No alpha electrons: only ka = 0 blocks have room.
  const DciDimensions z = dci_block_dimensions(0, 2, 4, 2);
  EXPECT_EQ(z.na(1), 0);
  EXPECT_EQ(z.NT, 1 + 4 + 1);
}

TEST(DciLayout, OccupationsAndPrintedStrings) {
  if (!msg_master) return;
  // Block (1,1) of N = 4, Noa = Nob = 2: index ((j 2 + i) 2 + b) 2 + a.
  std::vector<int32_t> occ(16 * 4);
  dci_block_occupations(occ.data(), 2, 2, 4, 1, 1);
  const int32_t at1[4] = {3, 1, 2, 1};
  for (int q = 0; q < 4; ++q) EXPECT_EQ(occ[4 + q], at1[q]);
  // Index 6: j = 0, i = 1, b = 1, a = 0: alpha hole 1 -> 2, beta hole 0 -> 3.
  const int32_t at6[4] = {0, 2, 3, 1};
  for (int q = 0; q < 4; ++q) EXPECT_EQ(occ[6 * 4 + q], at6[q]);
  std::vector<double> c(16, 0.0);
  c[1] = 0.5;
  c[3] = -0.25;
  testing::internal::CaptureStdout();
  dci_print_block(c.data(), 2, 2, 4, 1, 1, 0.1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " |0101|0110|   0.5000000\n |0101|0101|  -0.2500000\n");
  // Threshold 0 prints every determinant, zero coefficients included.
  testing::internal::CaptureStdout();
  dci_print_block(c.data(), 2, 2, 4, 1, 1, 0.0);
  const std::string all = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 16);
  EXPECT_EQ(all.substr(0, 25), " |0110|0110|   0.0000000\n");  // holes 0 filled by orbital 2
}

TEST(DciLayout, CreateVector) {
  test_runtime_init();
  int64_t count = -1;
  dci_create_vector("dci.t.occ", &count, 2, 1, 4, -1);
  EXPECT_EQ(count, 6 * 4);
  if (msg_master) {
    std::vector<int32_t> v(count * 3);
    store_read("dci.t.occ", 0, v.data(), v.size() * 4);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 0);
  }
  int64_t empty = -1;
  dci_create_vector("dci.t.none", &empty, -1, 1, 4, -1);
  EXPECT_EQ(empty, 0);
  if (msg_master) store_free("dci.t.none");
  if (msg_master) store_free("dci.t.occ");
}

// ---- brute-force oracle ---------------------------------------------------

int64_t pk(int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

struct Ints {
  int N;
  std::vector<double> h, R;
  double eri(int p, int q, int r, int s) const {
    const int64_t a = pk(p, q), b = pk(r, s);
    return a >= b ? R[a * (a + 1) / 2 + b] : R[b * (b + 1) / 2 + a];
  }
};

// Random integrals: any packed array has the eightfold symmetry; a growing
// diagonal keeps the spectrum ordered like a molecule's.
Ints random_ints(int N, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  Ints x{N, {}, {}};
  const int64_t m = N * (N + 1) / 2;
  x.h.resize(m);
  x.R.resize(m * (m + 1) / 2);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) x.h[pk(p, q)] = u(gen) + (p == q ? -2.0 + 0.7 * p : 0.0);
  for (auto& v : x.R) v = 0.5 * u(gen);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) x.R[pk(p, p) * (pk(p, p) + 1) / 2 + pk(q, q)] += 0.6;
  return x;
}

// Sign of operator on spin orbital x of a bit string: (-1)^(bits below x).
int sgn_below(uint64_t s, int x) { return std::popcount(s & ((uint64_t{1} << x) - 1)) & 1 ? -1 : 1; }

// Determinant of an occupation list (alpha orbital p = spin orbital p, beta
// p = spin orbital N + p) as sign times a bit string.
uint64_t det_bits(const int32_t* occ, int Noa, int Nob, int N, int* sign) {
  uint64_t s = 0;
  int sg = 1;
  for (int t = Noa + Nob - 1; t >= 0; --t) {
    const int x = t < Noa ? occ[t] : N + occ[t];
    sg *= sgn_below(s, x);
    s |= uint64_t{1} << x;
  }
  *sign = sg;
  return s;
}

// H |bits> as a map over bit strings.
std::map<uint64_t, double> apply_h(uint64_t s0, const Ints& x) {
  const int N = x.N, M = 2 * N;
  std::map<uint64_t, double> out;
  auto ann = [](uint64_t& s, int q, int& sg) {
    if (!(s >> q & 1)) return false;
    sg *= sgn_below(s, q);
    s &= ~(uint64_t{1} << q);
    return true;
  };
  auto cre = [](uint64_t& s, int p, int& sg) {
    if (s >> p & 1) return false;
    sg *= sgn_below(s, p);
    s |= uint64_t{1} << p;
    return true;
  };
  for (int p = 0; p < M; ++p)
    for (int q = 0; q < M; ++q) {
      if (p / N != q / N) continue;
      uint64_t s = s0;
      int sg = 1;
      if (!ann(s, q, sg) || !cre(s, p, sg)) continue;
      out[s] += sg * x.h[pk(p % N, q % N)];
    }
  for (int p = 0; p < M; ++p)
    for (int q = 0; q < M; ++q) {
      if (p / N != q / N) continue;
      for (int r = 0; r < M; ++r)
        for (int t = 0; t < M; ++t) {
          if (r / N != t / N) continue;
          uint64_t s = s0;
          int sg = 1;
          // a+_p a+_r a_t a_q
          if (!ann(s, q, sg) || !ann(s, t, sg) || !cre(s, r, sg) || !cre(s, p, sg)) continue;
          out[s] += 0.5 * sg * x.eri(p % N, q % N, r % N, t % N);
        }
    }
  return out;
}

struct Oracle {
  int Noa, Nob, N, L;
  DciDimensions d;
  std::vector<double> H;  // NT x NT, row J, column I: <J|H|I>
  double E0 = 0.0;
  std::vector<uint64_t> bits;  // determinant i = sign[i] |bits[i]>
  std::vector<int> sign;
};

Oracle build_oracle(const Ints& x, int Noa, int Nob, int N, int L) {
  Oracle o{Noa, Nob, N, L, dci_block_dimensions(Noa, Nob, N, L), {}, 0.0, {}, {}};
  // Occupation lists are the master's; so is the oracle.
  if (!msg_master) return o;
  const int64_t NT = o.d.NT;
  const int w = Noa + Nob;
  std::vector<int32_t> occ;
  for (int l = 0; l <= L; ++l)
    for (int kb = 0; kb <= l; ++kb) {
      const int ka = l - kb;
      const int64_t n = o.d.size(ka, kb);
      if (n == 0) continue;
      std::vector<int32_t> b(n * w);
      dci_block_occupations(b.data(), Noa, Nob, N, ka, kb);
      occ.insert(occ.end(), b.begin(), b.end());
    }
  std::map<uint64_t, std::pair<int64_t, int>> index;
  std::vector<uint64_t> bits(NT);
  std::vector<int> sign(NT);
  for (int64_t i = 0; i < NT; ++i) {
    bits[i] = det_bits(occ.data() + i * w, Noa, Nob, N, &sign[i]);
    index[bits[i]] = {i, sign[i]};
  }
  EXPECT_EQ(index.size(), static_cast<size_t>(NT)) << "determinants must be distinct";
  o.H.assign(NT * NT, 0.0);
  for (int64_t i = 0; i < NT; ++i)
    for (const auto& [s, v] : apply_h(bits[i], x)) {
      const auto it = index.find(s);
      if (it == index.end()) continue;
      o.H[it->second.first * NT + i] += v * sign[i] * it->second.second;
    }
  o.E0 = o.H[0];
  o.bits = bits;
  o.sign = sign;
  return o;
}

struct SpaceCase {
  int Noa, Nob, N, L;
};
const SpaceCase kSpaces[] = {{2, 2, 5, 4}, {3, 2, 6, 2}, {3, 1, 5, 3}, {0, 2, 4, 2}, {2, 1, 5, 1}, {3, 3, 6, 3}};

struct Fock {
  std::vector<double> Fa, Fb;
  double E0 = 0.0;
};
Fock fock_of(const Ints& x, int Noa, int Nob) {
  const int64_t m = x.N * (x.N + 1) / 2;
  Fock f{std::vector<double>(m), std::vector<double>(m), 0.0};
  dci_prepare_integrals(f.Fa.data(), f.Fb.data(), &f.E0, x.h.data(), x.R.data(), Noa, Nob, x.N);
  return f;
}

using Kernel = std::function<void(double*, const double*, const Fock&, const Ints&, int, int, int, int, int)>;
struct KernelCase {
  const char* name;
  int tda, tdb, sda, sdb;  // target and source levels relative to (ka, kb)
  Kernel run;
};

const KernelCase kKernels[] = {
    {"same", 0, 0, 0, 0,
     [](double* S, const double* C, const Fock& f, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_same_block(S, C, f.Fa.data(), f.Fb.data(), x.R.data(), a, b, n, ka, kb);
     }},
    {"alpha_down_beta_up", -1, 1, 0, 0,
     [](double* S, const double* C, const Fock&, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_alpha_down_beta_up(S, C, x.R.data(), a, b, n, ka, kb);
     }},
    {"alpha_up_beta_down", 1, -1, 0, 0,
     [](double* S, const double* C, const Fock&, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_alpha_up_beta_down(S, C, x.R.data(), a, b, n, ka, kb);
     }},
    {"alpha_single_down", -1, 0, 0, 0,
     [](double* S, const double* C, const Fock& f, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_alpha_single_down(S, C, f.Fa.data(), x.R.data(), a, b, n, ka, kb);
     }},
    {"beta_single_down", 0, -1, 0, 0,
     [](double* S, const double* C, const Fock& f, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_beta_single_down(S, C, f.Fb.data(), x.R.data(), a, b, n, ka, kb);
     }},
    {"alpha_double_down", -2, 0, 0, 0,
     [](double* S, const double* C, const Fock&, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_alpha_double_down(S, C, x.R.data(), a, b, n, ka, kb);
     }},
    {"alpha_beta_double_down", -1, -1, 0, 0,
     [](double* S, const double* C, const Fock&, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_alpha_beta_double_down(S, C, x.R.data(), a, b, n, ka, kb);
     }},
    {"beta_double_down", 0, -2, 0, 0,
     [](double* S, const double* C, const Fock&, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_beta_double_down(S, C, x.R.data(), a, b, n, ka, kb);
     }},
    {"alpha_single_up", 0, 0, -1, 0,
     [](double* S, const double* C, const Fock& f, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_alpha_single_up(S, C, f.Fa.data(), x.R.data(), a, b, n, ka, kb);
     }},
    {"beta_single_up", 0, 0, 0, -1,
     [](double* S, const double* C, const Fock& f, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_beta_single_up(S, C, f.Fb.data(), x.R.data(), a, b, n, ka, kb);
     }},
    {"alpha_double_up", 0, 0, -2, 0,
     [](double* S, const double* C, const Fock&, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_alpha_double_up(S, C, x.R.data(), a, b, n, ka, kb);
     }},
    {"alpha_beta_double_up", 0, 0, -1, -1,
     [](double* S, const double* C, const Fock&, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_alpha_beta_double_up(S, C, x.R.data(), a, b, n, ka, kb);
     }},
    {"beta_double_up", 0, 0, 0, -2,
     [](double* S, const double* C, const Fock&, const Ints& x, int a, int b, int n, int ka, int kb) {
       dci_sigma_beta_double_up(S, C, x.R.data(), a, b, n, ka, kb);
     }},
};

bool in_space(const DciDimensions& d, int ka, int kb) {
  return ka >= 0 && kb >= 0 && ka + kb <= d.L && d.size(ka, kb) > 0;
}

// Every kernel on every unit vector of its source block equals the oracle's
// block of H - E0, signs included; the raising and lowering kernels then are
// each other's transposes because the oracle is symmetric (checked too).
TEST(DciSigmaKernels, MatchSlaterCondonOracle) {
  test_runtime_init();
  unsigned seed = 11;
  int64_t checked = 0;
  for (const SpaceCase& sc : kSpaces) {
    const Ints x = random_ints(sc.N, seed++);
    const Oracle o = build_oracle(x, sc.Noa, sc.Nob, sc.N, sc.L);
    const Fock f = fock_of(x, sc.Noa, sc.Nob);
    const int64_t NT = o.d.NT;
    if (msg_master) {
      EXPECT_NEAR(f.E0, o.E0, 1e-12);
      for (int64_t i = 0; i < NT; ++i)
        for (int64_t j = 0; j < i; ++j) ASSERT_NEAR(o.H[i * NT + j], o.H[j * NT + i], 1e-12);
    }
    for (int l = 0; l <= sc.L; ++l)
      for (int kb = 0; kb <= l; ++kb) {
        const int ka = l - kb;
        for (const KernelCase& kc : kKernels) {
          const int ta = ka + kc.tda, tb = kb + kc.tdb, sa = ka + kc.sda, sb = kb + kc.sdb;
          if (!in_space(o.d, ta, tb) || !in_space(o.d, sa, sb)) continue;
          const int64_t nt = o.d.size(ta, tb), ns = o.d.size(sa, sb);
          const int64_t t0 = o.d.offset(ta, tb), s0 = o.d.offset(sa, sb);
          for (int64_t u = 0; u < ns; ++u) {
            std::vector<double> C(ns, 0.0), S(nt, 0.25);
            C[u] = 1.0;
            kc.run(S.data(), C.data(), f, x, sc.Noa, sc.Nob, sc.N, ka, kb);
            if (!msg_master) continue;
            for (int64_t v = 0; v < nt; ++v) {
              double want = o.H[(t0 + v) * NT + s0 + u] + 0.25;
              if (t0 + v == s0 + u) want -= o.E0;
              ++checked;
              ASSERT_NEAR(S[v], want, 1e-12) << kc.name << " space " << sc.Noa << sc.Nob << sc.N << sc.L
                                             << " block " << ka << kb << " u " << u << " v " << v;
            }
          }
        }
      }
    // Diagonal over every block.
    for (int l = 0; l <= sc.L; ++l)
      for (int kb = 0; kb <= l; ++kb) {
        const int ka = l - kb;
        if (!in_space(o.d, ka, kb)) continue;
        const int64_t n = o.d.size(ka, kb), s0 = o.d.offset(ka, kb);
        std::vector<double> D(n, 7.0);
        dci_diagonal_block(D.data(), f.Fa.data(), f.Fb.data(), x.R.data(), sc.Noa, sc.Nob, sc.N, ka, kb);
        if (!msg_master) continue;
        for (int64_t v = 0; v < n; ++v) EXPECT_NEAR(D[v], o.H[(s0 + v) * NT + s0 + v] - o.E0, 1e-12);
      }
  }
  // Every space above reaches every kernel at least once.
  if (msg_master) {
    EXPECT_GT(checked, 20000);
  }
}

// Hand-worked elements of the smallest spaces, in the sign convention of the
// occupation lists (they pin the oracle's convention too).
TEST(DciSigmaKernels, HandWorkedElements) {
  test_runtime_init();
  const Ints x2 = random_ints(2, 41), x4 = random_ints(4, 43);
  auto run = [](auto kernel) {
    double S = 0.5, C = 2.0;
    kernel(&S, &C);
    return S;
  };
  // N = 2, Noa = Nob = 1: (1,0) -> (0,1) and (1,1) -> (0,0) through (10|10).
  double s = run([&](double* S, const double* C) { dci_sigma_alpha_down_beta_up(S, C, x2.R.data(), 1, 1, 2, 1, 0); });
  if (msg_master) {
    EXPECT_NEAR(s, 0.5 + 2.0 * x2.eri(1, 0, 1, 0), 1e-14);
  }
  s = run([&](double* S, const double* C) { dci_sigma_alpha_beta_double_down(S, C, x2.R.data(), 1, 1, 2, 1, 1); });
  if (msg_master) {
    EXPECT_NEAR(s, 0.5 + 2.0 * x2.eri(1, 0, 1, 0), 1e-14);
  }
  // N = 2, Noa = 1, Nob = 1: (1,0) -> (0,0) through Fa(1,0).
  const Fock f2 = fock_of(x2, 1, 1);
  s = run([&](double* S, const double* C) {
    dci_sigma_alpha_single_down(S, C, f2.Fa.data(), x2.R.data(), 1, 1, 2, 1, 0);
  });
  if (msg_master) {
    EXPECT_NEAR(s, 0.5 + 2.0 * f2.Fa[1 * 2 / 2 + 0], 1e-14);
  }
  // N = 4, Noa = 2, Nob = 0: (2,0) -> (0,0) through (20|31) - (21|30).
  s = run([&](double* S, const double* C) { dci_sigma_alpha_double_down(S, C, x4.R.data(), 2, 0, 4, 2, 0); });
  if (msg_master) {
    EXPECT_NEAR(s, 0.5 + 2.0 * (x4.eri(2, 0, 3, 1) - x4.eri(2, 1, 3, 0)), 1e-14);
  }
  // N = 2, Noa = 1, Nob = 0, block (1,0): diagonal h(1,1) - h(0,0).
  const Fock f1 = fock_of(x2, 1, 0);
  double d = 9.0;
  dci_diagonal_block(&d, f1.Fa.data(), f1.Fb.data(), x2.R.data(), 1, 0, 2, 1, 0);
  if (msg_master) {
    EXPECT_NEAR(d, x2.h[2] - x2.h[0], 1e-13);
  }
}

void write_ints(const Ints& x) {
  if (!msg_master) return;
  store_write("ci.H", 0, x.h.data(), x.h.size() * 8);
  store_write("ci.R", 0, x.R.data(), x.R.size() * 8);
}

// The whole sigma of a random vector through the store equals (H - E0) x.
TEST(DciSigmaBlocks, WholeVectorMatchesOracle) {
  test_runtime_init();
  const SpaceCase sc{3, 2, 6, 3};
  const Ints x = random_ints(sc.N, 5);
  const Oracle o = build_oracle(x, sc.Noa, sc.Nob, sc.N, sc.L);
  const int64_t NT = o.d.NT;
  write_ints(x);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> t(2 * NT);
  for (auto& v : t) v = u(gen);
  if (msg_master) {
    store_write("ci.TL", 0, t.data(), 2 * NT * 8);
    store_alloc("ci.GL", 2 * NT * 8);
  }
  double E0 = 0.0;
  dci_sigma_blocks("ci.GL", "ci.TL", "ci.H", "ci.R", &E0, 1, sc.Noa, sc.Nob, sc.N, sc.L);
  if (msg_master) {
    EXPECT_NEAR(E0, o.E0, 1e-12);
    std::vector<double> g(NT);
    store_read("ci.GL", NT * 8, g.data(), NT * 8);
    for (int64_t i = 0; i < NT; ++i) {
      double want = -o.E0 * t[NT + i];
      for (int64_t j = 0; j < NT; ++j) want += o.H[i * NT + j] * t[NT + j];
      EXPECT_NEAR(g[i], want, 1e-11) << i;
    }
    store_free("ci.GL");
    store_free("ci.TL");
    store_free("ci.R");
    store_free("ci.H");
  }
}

// Lowest eigenvalues of a symmetric matrix by Jacobi sweeps (test oracle).
std::vector<double> jacobi_eigenvalues(std::vector<double> A, int n) {
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += A[p * n + q] * A[p * n + q];
    if (off < 1e-30) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        if (std::fabs(A[p * n + q]) < 1e-300) continue;
        const double th = 0.5 * std::atan2(2 * A[p * n + q], A[q * n + q] - A[p * n + p]);
        const double c = std::cos(th), s = std::sin(th);
        for (int k = 0; k < n; ++k) {
          const double a = A[k * n + p], b = A[k * n + q];
          A[k * n + p] = c * a - s * b;
          A[k * n + q] = s * a + c * b;
        }
        for (int k = 0; k < n; ++k) {
          const double a = A[p * n + k], b = A[q * n + k];
          A[p * n + k] = c * a - s * b;
          A[q * n + k] = s * a + c * b;
        }
      }
  }
  std::vector<double> e(n);
  for (int i = 0; i < n; ++i) e[i] = A[i * n + i];
  std::sort(e.begin(), e.end());
  return e;
}

// A space no larger than the selection gets exact eigenvectors: their
// energies are the oracle's and (H - E0) v = e v.
TEST(DciStartVectors, TinySpaceIsExact) {
  test_runtime_init();
  const SpaceCase sc{2, 1, 4, 3};
  const Ints x = random_ints(sc.N, 9);
  const Oracle o = build_oracle(x, sc.Noa, sc.Nob, sc.N, sc.L);
  const int64_t NT = o.d.NT;
  ASSERT_LE(NT, 8 * 3);
  write_ints(x);
  const int K = 3;
  if (msg_master) store_alloc("ci.TL", K * NT * 8);
  std::vector<double> e(K, 0.0);
  double E0 = 0.0;
  dci_start_vectors("ci.H", "ci.R", "ci.TL", &E0, e.data(), sc.Noa, sc.Nob, sc.N, sc.L, K, 8 * K);
  if (msg_master) {
    std::vector<double> A(o.H);
    const std::vector<double> ev = jacobi_eigenvalues(A, static_cast<int>(NT));
    std::vector<double> v(K * NT);
    store_read("ci.TL", 0, v.data(), K * NT * 8);
    for (int k = 0; k < K; ++k) {
      EXPECT_NEAR(e[k] + E0, ev[k], 1e-10) << k;
      for (int64_t i = 0; i < NT; ++i) {
        double hv = -E0 * v[k * NT + i];
        for (int64_t j = 0; j < NT; ++j) hv += o.H[i * NT + j] * v[k * NT + j];
        EXPECT_NEAR(hv, e[k] * v[k * NT + i], 1e-10);
      }
    }
    store_free("ci.TL");
    store_free("ci.R");
    store_free("ci.H");
  }
}

// A selection smaller than the space: the lowest diagonals, and the start
// vectors' Rayleigh quotients equal the selection's eigenvalues.
TEST(DciStartVectors, SelectionOfLowestDiagonals) {
  test_runtime_init();
  const SpaceCase sc{3, 3, 6, 4};
  const Ints x = random_ints(sc.N, 21);
  const Oracle o = build_oracle(x, sc.Noa, sc.Nob, sc.N, sc.L);
  const int64_t NT = o.d.NT;
  write_ints(x);
  const int K = 2, M0 = 8 * K;
  ASSERT_GT(NT, M0);
  if (msg_master) store_alloc("ci.TL", K * NT * 8);
  std::vector<double> e(K, 0.0);
  double E0 = 0.0;
  dci_start_vectors("ci.H", "ci.R", "ci.TL", &E0, e.data(), sc.Noa, sc.Nob, sc.N, sc.L, K, M0);
  if (msg_master) {
    std::vector<double> v(K * NT);
    store_read("ci.TL", 0, v.data(), K * NT * 8);
    // Support: M0 determinants whose diagonals are no larger than any other.
    std::vector<double> diag(NT);
    for (int64_t i = 0; i < NT; ++i) diag[i] = o.H[i * NT + i];
    std::vector<double> sorted(diag);
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < K; ++k) {
      double nrm = 0.0, rq = 0.0;
      for (int64_t i = 0; i < NT; ++i) {
        if (v[k * NT + i] != 0.0) {
          EXPECT_LE(diag[i], sorted[M0 - 1] + 1e-12);
        }
        nrm += v[k * NT + i] * v[k * NT + i];
        for (int64_t j = 0; j < NT; ++j) rq += v[k * NT + i] * o.H[i * NT + j] * v[k * NT + j];
      }
      EXPECT_NEAR(nrm, 1.0, 1e-12);
      EXPECT_NEAR(rq - E0, e[k], 1e-10);
    }
    EXPECT_LE(e[0], e[1]);
    store_free("ci.TL");
    store_free("ci.R");
    store_free("ci.H");
  }
}

}  // namespace

namespace {

// Density and driver entries of K states over N orbitals.
struct Entries {
  int K, N;
  int64_t NT;
  Entries(int K_, int N_, int64_t NT_, bool pairs) : K(K_), N(N_), NT(NT_) {
    if (!msg_master) return;
    const int64_t m = N * (N + 1) / 2, m2 = m * (m + 1) / 2;
    store_alloc("ci.T", K * NT * 8);
    for (const char* s : {"ci.Da", "ci.Db", "ci.D"}) store_alloc(s, K * m * 8);
    store_alloc("ci.P", K * m2 * 8);
    for (const char* s : {"ci.Daw", "ci.Dbw", "ci.Dw"}) store_alloc(s, m * 8);
    store_alloc("ci.Pw", m2 * 8);
    if (pairs) {
      store_alloc("ci.Paa", K * m * 8);
      store_alloc("ci.Pbb", K * m * 8);
      store_alloc("ci.Pab", K * N * N * 8);
    }
    has_pairs = pairs;
  }
  bool has_pairs = false;
  ~Entries() {
    if (!msg_master) return;
    if (has_pairs)
      for (const char* s : {"ci.Pab", "ci.Pbb", "ci.Paa"}) store_free(s);
    for (const char* s : {"ci.Pw", "ci.Dw", "ci.Dbw", "ci.Daw", "ci.P", "ci.D", "ci.Db", "ci.Da", "ci.T"})
      store_free(s);
  }
};

std::string run_driver(int Noa, int Nob, int N, int L, int K, int start, double thr, std::vector<double>& E,
                       const std::vector<double>& w, double Ecore, bool pairs = false, int required = 1) {
  E.assign(K, 0.0);
  if (msg_master) testing::internal::CaptureStdout();
  dci_driver("ci.H", "ci.R", "ci.T", "ci.Da", "ci.Db", "ci.D", "ci.P", "ci.Daw", "ci.Dbw", "ci.Dw", "ci.Pw",
             pairs ? "ci.Paa" : nullptr, pairs ? "ci.Pbb" : nullptr, pairs ? "ci.Pab" : nullptr, &Ecore, E.data(),
             w.data(), Noa, Nob, N, L, K, start, 1, thr, required);
  return msg_master ? testing::internal::GetCapturedStdout() : std::string();
}

// sum over all p, q of h D + sum over all p, q, r, s of (pq|rs) P, from the
// packed arrays.
double contract(const Ints& x, const double* D, const double* P) {
  double e = 0.0;
  const int N = x.N;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) e += (p == q ? 1.0 : 2.0) * x.h[pk(p, q)] * D[pk(p, q)];
  const int64_t m = N * (N + 1) / 2;
  for (int64_t a = 0; a < m; ++a)
    for (int64_t b = 0; b <= a; ++b) {
      int p = 0;
      while ((p + 1) * (p + 2) / 2 <= a) ++p;
      const int q = static_cast<int>(a - p * (p + 1) / 2);
      int r = 0;
      while ((r + 1) * (r + 2) / 2 <= b) ++r;
      const int s = static_cast<int>(b - r * (r + 1) / 2);
      const double mult = (p != q ? 2.0 : 1.0) * (r != s ? 2.0 : 1.0) * (a != b ? 2.0 : 1.0);
      e += mult * x.R[a * (a + 1) / 2 + b] * P[a * (a + 1) / 2 + b];
    }
  return e;
}

// Full CI and a truncated CI of random Hamiltonians: the lowest energies
// equal the oracle's eigenvalues; the densities contract with the
// integrals to the energy, and with a second, unrelated set of integrals to
// the expectation value of that Hamiltonian over the same state (which
// tests every density element); weighted sums; pair occupations.
TEST(DciDriver, EnergiesAndDensitiesMatchOracle) {
  test_runtime_init();
  const SpaceCase cases[] = {{3, 2, 6, 5}, {3, 3, 6, 2}};
  unsigned seed = 70;
  for (const SpaceCase& sc : cases) {
    const Ints x = random_ints(sc.N, seed++), y = random_ints(sc.N, seed++);
    const Oracle o = build_oracle(x, sc.Noa, sc.Nob, sc.N, sc.L), oy = build_oracle(y, sc.Noa, sc.Nob, sc.N, sc.L);
    const int64_t NT = o.d.NT;
    const int K = 2;
    const double Ecore = -3.5;
    Entries ent(K, sc.N, NT, true);
    write_ints(x);
    std::vector<double> E;
    const std::vector<double> w = {0.25, 0.75};
    run_driver(sc.Noa, sc.Nob, sc.N, sc.L, K, 0, 1e-8, E, w, Ecore, true);
    if (msg_master) {
      const std::vector<double> ev = jacobi_eigenvalues(o.H, static_cast<int>(NT));
      const int64_t m = sc.N * (sc.N + 1) / 2, m2 = m * (m + 1) / 2;
      std::vector<double> c(K * NT), Da(K * m), Db(K * m), D(K * m), P(K * m2), Dw(m), Pw(m2);
      store_read("ci.T", 0, c.data(), K * NT * 8);
      store_read("ci.Da", 0, Da.data(), K * m * 8);
      store_read("ci.Db", 0, Db.data(), K * m * 8);
      store_read("ci.D", 0, D.data(), K * m * 8);
      store_read("ci.P", 0, P.data(), K * m2 * 8);
      store_read("ci.Dw", 0, Dw.data(), m * 8);
      store_read("ci.Pw", 0, Pw.data(), m2 * 8);
      for (int k = 0; k < K; ++k) {
        EXPECT_NEAR(E[k], ev[k] + Ecore, 1e-9) << k;
        EXPECT_NEAR(contract(x, &D[k * m], &P[k * m2]), E[k] - Ecore, 1e-9) << k;
        double ey = 0.0;
        for (int64_t i = 0; i < NT; ++i)
          for (int64_t j = 0; j < NT; ++j) ey += c[k * NT + i] * oy.H[i * NT + j] * c[k * NT + j];
        // Exact for the stored vector whatever its convergence, on any number of processes.
        EXPECT_NEAR(contract(y, &D[k * m], &P[k * m2]), ey, 1e-11) << k;
        double na = 0.0, nb = 0.0;
        for (int p = 0; p < sc.N; ++p) {
          na += Da[k * m + pk(p, p)];
          nb += Db[k * m + pk(p, p)];
        }
        EXPECT_NEAR(na, sc.Noa, 1e-10);
        EXPECT_NEAR(nb, sc.Nob, 1e-10);
        for (int64_t i = 0; i < m; ++i) EXPECT_NEAR(D[k * m + i], Da[k * m + i] + Db[k * m + i], 1e-14);
      }
      for (int64_t i = 0; i < m; ++i) EXPECT_NEAR(Dw[i], 0.25 * D[i] + 0.75 * D[m + i], 1e-12);
      for (int64_t i = 0; i < m2; i += 7) EXPECT_NEAR(Pw[i], 0.25 * P[i] + 0.75 * P[m2 + i], 1e-12);
      // Pair occupations: Paa diagonal = alpha occupations, Pab sums to Noa Nob.
      std::vector<double> paa(K * m), pab(K * sc.N * sc.N);
      store_read("ci.Paa", 0, paa.data(), K * m * 8);
      store_read("ci.Pab", 0, pab.data(), K * sc.N * sc.N * 8);
      for (int k = 0; k < K; ++k) {
        double occ = 0.0, tot = 0.0;
        for (int p = 0; p < sc.N; ++p) occ += paa[k * m + pk(p, p)];
        for (int i = 0; i < sc.N * sc.N; ++i) tot += pab[k * sc.N * sc.N + i];
        EXPECT_NEAR(occ, sc.Noa, 1e-10);
        EXPECT_NEAR(tot, sc.Noa * sc.Nob, 1e-10);
      }
      store_free("ci.R");
      store_free("ci.H");
    }
  }
}

// The reference determinant alone (L = 0): the densities of the closed
// shell Noa = Nob = 2 and its pair occupations.
TEST(DciDriver, ReferenceDensities) {
  test_runtime_init();
  const Ints x = random_ints(4, 3);
  Entries ent(1, 4, 1, true);
  write_ints(x);
  std::vector<double> E;
  run_driver(2, 2, 4, 0, 1, 0, 1e-8, E, {1.0}, 0.0, true);
  if (msg_master) {
    std::vector<double> Da(10), P(55), pab(16);
    store_read("ci.Da", 0, Da.data(), 80);
    store_read("ci.P", 0, P.data(), 55 * 8);
    store_read("ci.Pab", 0, pab.data(), 16 * 8);
    const double da_want[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(Da[i], da_want[i], 1e-14) << i;
    auto el = [&](int a, int b) { return P[a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a]; };
    EXPECT_NEAR(el(0, 0), 1.0, 1e-14);    // (00|00)
    EXPECT_NEAR(el(2, 2), 1.0, 1e-14);    // (11|11)
    EXPECT_NEAR(el(2, 0), 2.0, 1e-14);    // (11|00)
    EXPECT_NEAR(el(1, 1), -0.5, 1e-14);   // (10|10)
    double rest = 0.0;
    for (int i = 0; i < 55; ++i) rest += std::fabs(P[i]);
    EXPECT_NEAR(rest, 4.5, 1e-14);
    for (int q = 0; q < 4; ++q)
      for (int p = 0; p < 4; ++p) EXPECT_EQ(pab[q * 4 + p], q < 2 && p < 2 ? 1.0 : 0.0);
    store_free("ci.R");
    store_free("ci.H");
  }
}

// A converged start ends after iteration 0; a threshold that cannot be met
// fills the subspace (24 vectors, the whole space here, so exact) and prints
// the non-convergence line; the iteration lines and printed states.
TEST(DciDriver, ConvergedStartAndForcedThreshold) {
  test_runtime_init();
  const SpaceCase sc{2, 1, 4, 3};
  const Ints x = random_ints(sc.N, 31);
  const Oracle o = build_oracle(x, sc.Noa, sc.Nob, sc.N, sc.L);
  Entries ent(1, sc.N, o.d.NT, false);
  write_ints(x);
  std::vector<double> E, E2, E3;
  const std::string first = run_driver(sc.Noa, sc.Nob, sc.N, sc.L, 1, 0, 1e-8, E, {1.0}, 0.0);
  const std::string again = run_driver(sc.Noa, sc.Nob, sc.N, sc.L, 1, 1, 1e-6, E2, {1.0}, 0.0);
  // A threshold no iteration reaches: a solution that is not required (a
  // step of an outer iteration) says so and goes on.
  const std::string forced = run_driver(sc.Noa, sc.Nob, sc.N, sc.L, 1, 0, 1e-30, E3, {1.0}, 0.0, false, 0);
  // Required, the same solution ends the run with status 1 before its states
  // are printed (one process: a death test).
  if (msg_nproc == 1) {
    const double zero = 0.0, one = 1.0;
    EXPECT_FATAL(
        dci_driver("ci.H", "ci.R", "ci.T", "ci.Da", "ci.Db", "ci.D", "ci.P", "ci.Daw", "ci.Dbw", "ci.Dw", "ci.Pw",
                   nullptr, nullptr, nullptr, &zero, E3.data(), &one, sc.Noa, sc.Nob, sc.N, sc.L, 1, 0, 1, 1e-30),
        "The CI did not converge in [0-9]+ iterations: largest residual norm [0-9.]+e[-+][0-9]+ above the "
        "threshold 1.000e-30; no states");
  }
  if (msg_master) {
    EXPECT_NE(first.find(" Configuration Interaction:\n K =  0: NTa =      1, NTb =      1, NT =        1\n"),
              std::string::npos);
    EXPECT_NE(first.find(" NK =        24, MT =     12\n"), std::string::npos);
    const std::vector<double> ev = jacobi_eigenvalues(o.H, static_cast<int>(o.d.NT));
    EXPECT_NEAR(E[0], ev[0], 1e-10);
    EXPECT_EQ(first.find("not converged"), std::string::npos) << first;
    EXPECT_NE(again.find(" it.  0:"), std::string::npos);
    EXPECT_EQ(again.find(" it.  1:"), std::string::npos) << again;
    EXPECT_NEAR(E2[0], E[0], 1e-10);
    EXPECT_NE(forced.find(" CI not converged: state 0 g = "), std::string::npos) << forced;
    EXPECT_NEAR(E3[0], E[0], 1e-10);
    EXPECT_NE(first.find("\n CI State  0: Energy = "), std::string::npos);
    EXPECT_NE(first.find(" density matrix:\n"), std::string::npos);
    store_free("ci.R");
    store_free("ci.H");
  }
}

TEST(DciDriverDeath, RefusesMoreStatesThanDeterminants) {
  test_runtime_init();
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  std::vector<double> E(5), w(5, 0.2);
  double Ec = 0.0;
  EXPECT_FATAL(dci_driver("ci.H", "ci.R", "ci.T", "a", "b", "c", "d", "e", "f", "g", "h", nullptr, nullptr, nullptr,
                          &Ec, E.data(), w.data(), 1, 0, 2, 1, 5, 0, 0, 1e-6),
               "5 states asked for in a space of 2 determinants");
}

}  // namespace

namespace {

// Preconditioner: G / (particle minus hole orbital energies - shift), with a
// denominator below 1e-4 in magnitude replaced by 1e-4 of its sign.
TEST(DciPrecondition, DenominatorsAndFloor) {
  test_runtime_init();
  // N = 3, Noa = 1, Nob = 1, block (1,0): alpha 0 -> 1 or 2 (index a).
  // Orbital energies 0.5, 0.5 + 1e-6, 2.0 (alpha), and beta unused.
  std::vector<double> Fa(6, 0.0), Fb(6, 0.0);
  Fa[0] = 0.5;
  Fa[2] = 0.5 + 1e-6;
  Fa[5] = 2.0;
  std::vector<double> U = {1.0, 1.0}, G = {3e-4, 3.0};
  dci_block_precondition(U.data(), G.data(), Fa.data(), Fb.data(), 1, 1, 3, 1, 0, 0.0);
  if (msg_master) {
    EXPECT_NEAR(U[0], 1.0 + 3e-4 / 1e-4, 1e-12);
    EXPECT_NEAR(U[1], 1.0 + 3.0 / 1.5, 1e-12);
  }
  // A shift that makes the denominator negative keeps its sign.
  U = {0.0, 0.0};
  G = {1e-4, 1.0};
  dci_block_precondition(U.data(), G.data(), Fa.data(), Fb.data(), 1, 1, 3, 1, 0, 1.0);
  if (msg_master) {
    EXPECT_NEAR(U[0], 1e-4 / (1e-6 - 1.0), 1e-15);
    EXPECT_NEAR(U[1], 1.0 / 0.5, 1e-12);
  }
}

}  // namespace

namespace {

// Packed-array helpers of the density tests.
double& p_el(std::vector<double>& P, int p, int q, int r, int s) {
  const int64_t a = pk(p, q), b = pk(r, s);
  return P[a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a];
}

// The examples of single block pairs: one or two determinants per block,
// every element the kernel adds (before the finishing step) checked, the
// rest zero.
TEST(DciDensityKernels, HandWorkedPairs) {
  test_runtime_init();
  struct Want {
    int spin;  // 0: Da, 1: Db, 2: P
    int p, q, r, s;
    double v;
  };
  auto check = [](const std::vector<double>& Da, const std::vector<double>& Db, const std::vector<double>& P,
                  int N, const std::vector<Want>& want, const char* what) {
    if (!msg_master) return;
    std::vector<double> ea(Da.size(), 0.0), eb(Db.size(), 0.0), ep(P.size(), 0.0);
    for (const Want& w : want) {
      if (w.spin == 0) ea[pk(w.p, w.q)] += w.v;
      if (w.spin == 1) eb[pk(w.p, w.q)] += w.v;
      if (w.spin == 2) p_el(ep, w.p, w.q, w.r, w.s) += w.v;
    }
    for (size_t i = 0; i < Da.size(); ++i) EXPECT_NEAR(Da[i], ea[i], 1e-14) << what << " Da " << i;
    for (size_t i = 0; i < Db.size(); ++i) EXPECT_NEAR(Db[i], eb[i], 1e-14) << what << " Db " << i;
    for (size_t i = 0; i < P.size(); ++i) EXPECT_NEAR(P[i], ep[i], 1e-14) << what << " P " << i;
    (void)N;
  };
  auto zero = [](int N, std::vector<double>& Da, std::vector<double>& Db, std::vector<double>& P) {
    const int64_t m = N * (N + 1) / 2;
    Da.assign(m, 0.0);
    Db.assign(m, 0.0);
    P.assign(m * (m + 1) / 2, 0.0);
  };
  std::vector<double> Da, Db, P;
  const double c = 0.6, c0 = 0.8, c1 = -0.3;
  {  // N = 2, Noa = 1: block (1,0) with itself.
    zero(2, Da, Db, P);
    const double T[1] = {c}, S[1] = {c};
    dci_density_same_block(S, T, Da.data(), Db.data(), P.data(), 1, 0, 2, 1, 0);
    check(Da, Db, P, 2, {{0, 0, 0, 0, 0, -c * c}, {0, 1, 1, 0, 0, c * c}, {2, 1, 0, 1, 0, c * c}, {2, 1, 1, 0, 0, -c * c}},
          "same block (1,0)");
  }
  {  // N = 2, Noa = Nob = 1: blocks (1,0) and (0,1), seen from both sides.
    zero(2, Da, Db, P);
    const double c10[1] = {c}, c01[1] = {c1};
    dci_density_alpha_down_beta_up(c01, c10, P.data(), 1, 1, 2, 1, 0);
    check(Da, Db, P, 2, {{2, 1, 0, 1, 0, c * c1}}, "alpha down beta up");
    dci_density_alpha_up_beta_down(c10, c01, P.data(), 1, 1, 2, 0, 1);
    check(Da, Db, P, 2, {{2, 1, 0, 1, 0, 2 * c * c1}}, "alpha up beta down");
  }
  {  // N = 2, Noa = 1, Nob = 0: block (1,0) over the reference.
    zero(2, Da, Db, P);
    const double T[1] = {c1}, S[1] = {c0};
    dci_density_alpha_single(S, T, Da.data(), P.data(), 1, 0, 2, 1, 0);
    check(Da, Db, P, 2, {{0, 1, 0, 0, 0, 2 * c1 * c0}}, "alpha single");
    // The beta mirror: N = 2, Noa = 0, Nob = 1.
    zero(2, Da, Db, P);
    dci_density_beta_single(S, T, Db.data(), P.data(), 0, 1, 2, 0, 1);
    check(Da, Db, P, 2, {{1, 1, 0, 0, 0, 2 * c1 * c0}}, "beta single");
  }
  {  // N = 4, Noa = 2, Nob = 0: block (2,0) (orbitals 2 and 3) over the reference.
    zero(4, Da, Db, P);
    const double T[1] = {c1}, S[1] = {c0};
    dci_density_alpha_double(S, T, P.data(), 2, 0, 4, 2, 0);
    check(Da, Db, P, 4, {{2, 2, 0, 3, 1, 2 * c1 * c0}, {2, 3, 0, 2, 1, -2 * c1 * c0}}, "alpha double");
    zero(4, Da, Db, P);
    dci_density_beta_double(S, T, P.data(), 0, 2, 4, 0, 2);
    check(Da, Db, P, 4, {{2, 2, 0, 3, 1, 2 * c1 * c0}, {2, 3, 0, 2, 1, -2 * c1 * c0}}, "beta double");
  }
  {  // N = 2, Noa = Nob = 1: block (1,1) over the reference.
    zero(2, Da, Db, P);
    const double T[1] = {c1}, S[1] = {c0};
    dci_density_alpha_beta_double(S, T, P.data(), 1, 1, 2, 1, 1);
    check(Da, Db, P, 2, {{2, 1, 0, 1, 0, 2 * c1 * c0}}, "alpha beta double");
  }
}

// Every density element of random normalised vectors (a truncated and a full
// space) equals the brute-force expectation value: Da(p, q) = <a+_p a_q>
// over alpha spin orbitals, Db over beta, and P(pq|rs) = 1/2 the mean over
// the index orders sharing the packed element of sum over spins of
// <a+_p a+_r a_s a_q>, each determinant being its occupation list's product
// of creators.
TEST(DciDensityKernels, EveryElementMatchesOracle) {
  test_runtime_init();
  const SpaceCase cases[] = {{3, 2, 6, 2}, {3, 2, 6, 5}, {2, 3, 5, 3}};
  unsigned seed = 11;
  for (const SpaceCase& sc : cases) {
    const Ints x = random_ints(sc.N, seed);
    const Oracle o = build_oracle(x, sc.Noa, sc.Nob, sc.N, sc.L);
    const int64_t NT = o.d.NT, N = sc.N, m = N * (N + 1) / 2, m2 = m * (m + 1) / 2;
    Entries ent(1, sc.N, NT, false);
    std::vector<double> c(NT);
    std::mt19937 gen(seed++);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double nrm = 0.0;
    for (auto& v : c) {
      v = u(gen);
      nrm += v * v;
    }
    for (auto& v : c) v /= std::sqrt(nrm);
    if (msg_master) store_write("ci.T", 0, c.data(), NT * 8);
    const double w = 1.0;
    dci_state_densities("ci.T", "ci.Da", "ci.Db", "ci.D", "ci.P", "ci.Daw", "ci.Dbw", "ci.Dw", "ci.Pw", nullptr,
                        nullptr, nullptr, &w, 0, sc.Noa, sc.Nob, sc.N, sc.L);
    if (!msg_master) continue;
    std::vector<double> Da(m), Db(m), P(m2);
    store_read("ci.Da", 0, Da.data(), m * 8);
    store_read("ci.Db", 0, Db.data(), m * 8);
    store_read("ci.P", 0, P.data(), m2 * 8);
    // |psi> over bit strings (alpha p = bit p, beta p = bit N + p).
    std::map<uint64_t, double> psi;
    for (int64_t i = 0; i < NT; ++i) psi[o.bits[i]] += o.sign[i] * c[i];
    auto op = [&](uint64_t s, int& sg, int x, bool create) {
      const bool occ = s >> x & 1;
      if (occ == create) return false;
      sg *= sgn_below(s, x);
      return true;
    };
    // <psi| a+_p a+_r a_t a_q |psi> (t < 0: one-particle a+_p a_q).
    auto expect = [&](int p, int q, int r, int t) {
      double e = 0.0;
      for (const auto& [s0, v] : psi) {
        uint64_t s = s0;
        int sg = 1;
        if (!op(s, sg, q, false)) continue;
        s &= ~(uint64_t{1} << q);
        if (t >= 0) {
          if (!op(s, sg, t, false)) continue;
          s &= ~(uint64_t{1} << t);
          if (!op(s, sg, r, true)) continue;
          s |= uint64_t{1} << r;
        }
        if (!op(s, sg, p, true)) continue;
        s |= uint64_t{1} << p;
        const auto it = psi.find(s);
        if (it != psi.end()) e += sg * v * it->second;
      }
      return e;
    };
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        EXPECT_NEAR(Da[pk(p, q)], expect(p, q, 0, -1), 1e-12) << p << q;
        EXPECT_NEAR(Db[pk(p, q)], expect(N + p, N + q, 0, -1), 1e-12) << p << q;
      }
    std::vector<double> sum(m2, 0.0), cnt(m2, 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q)
        for (int r = 0; r < N; ++r)
          for (int s = 0; s < N; ++s) {
            double g = 0.0;
            for (int a = 0; a < 2; ++a)
              for (int b = 0; b < 2; ++b) g += expect(a * N + p, a * N + q, b * N + r, b * N + s);
            p_el(sum, p, q, r, s) += g;
            p_el(cnt, p, q, r, s) += 1.0;
          }
    for (int64_t i = 0; i < m2; ++i) EXPECT_NEAR(P[i], 0.5 * sum[i] / cnt[i], 1e-12) << i;
  }
}

}  // namespace
