// Family integral transformations against a direct four-index contraction
// (the einsum of the coefficients with the same atomic-orbital tensor), on
// a random 8-fold-symmetric integral set written as a stored stream.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "correlation/families/families.hpp"
#include "correlation/mcscf/stream_model.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Absolute bound on the largest element error of a block. The reference sums and the transforms
// add in different orders, so exact equality can't be asked for.
constexpr double kTol = 1e-12;

// Shared input of the three transformation tests. Ca and Cb are full N x N sets with orbital j
// starting at j N; Fa and Fb hold N(N+1)/2 values each, the lower triangle by rows.
struct Fixture {
  mc_test::Model model;
  int N;
  std::vector<double> Ca, Cb, Fa, Fb;  // Fa, Fb packed
};

std::vector<double> packed_random(int N, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> P(static_cast<size_t>(N) * (N + 1) / 2);
  for (double& x : P) x = u(rng);
  return P;
}

// Builds the input on the first call and returns the same object afterwards. The store records Ca,
// Cb, Fa and Fb are written in that first call too, so they have to outlive the test that happens
// to run first.
const Fixture& setup() {
  static Fixture s = [] {
    Fixture t;
    t.model = mc_test::make_model({3, 1, 3, 2, 1}, 20261214u);
    t.N = t.model.n;
    mc_test::write_stream(t.model);
    // The four random sets are drawn in sequence from one fixed seed. An added or reordered draw
    // changes all values after it, including those behind the magnitude checks on single elements
    // of the vooo block.
    std::mt19937 rng(7);
    t.Ca = mc_test::orthonormal(t.N, t.N, rng);
    t.Cb = mc_test::orthonormal(t.N, t.N, rng);
    t.Fa = packed_random(t.N, rng);
    t.Fb = packed_random(t.N, rng);
    store_write("Ca", 0, t.Ca.data(), 8 * static_cast<int64_t>(t.Ca.size()));
    store_write("Cb", 0, t.Cb.data(), 8 * static_cast<int64_t>(t.Cb.size()));
    store_write("Fa", 0, t.Fa.data(), 8 * static_cast<int64_t>(t.Fa.size()));
    store_write("Fb", 0, t.Fb.data(), 8 * static_cast<int64_t>(t.Fb.size()));
    return t;
  }();
  return s;
}

// Symmetric lookup in a packed lower triangle: (3, 1) and (1, 3) both read slot 3*4/2 + 1 = 7.
double packed_at(const std::vector<double>& P, int i, int j) {
  return i >= j ? P[static_cast<size_t>(i) * (i + 1) / 2 + j] : P[static_cast<size_t>(j) * (j + 1) / 2 + i];
}

// (pr|qs) over orbitals: p, r columns of X; q, s columns of Y (orbital j at
// j N), by four quarter transforms of the dense AO tensor.
std::vector<double> mo_chem(const std::vector<double>& X, const std::vector<double>& Y) {
  // Each pass turns one atomic-orbital index into an orbital index, so the work is 4 N^5 instead
  // of the N^8 of the direct sum. The result has (pr|qs) at ((p N + r) N + q) N + s.
  const Fixture& s = setup();
  const int N = s.N;
  const size_t N2 = static_cast<size_t>(N) * N, N3 = N2 * N, N4 = N3 * N;
  std::vector<double> a(N4), b(N4, 0.0);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      for (int k = 0; k < N; ++k)
        for (int l = 0; l < N; ++l) a[i * N3 + j * N2 + k * N + l] = s.model.eri(i, j, k, l);
  // Coefficient set for each index position: the first pair of the integral takes X, the second
  // pair Y, which is how mixed-spin integrals are made.
  const std::vector<double>* C[4] = {&X, &X, &Y, &Y};
  for (int pos = 0; pos < 4; ++pos) {
    // After a swap b holds the input of the previous pass, and the loop below only adds, so it has
    // to be cleared.
    std::fill(b.begin(), b.end(), 0.0);
    const size_t stride = pos == 0 ? N3 : pos == 1 ? N2 : pos == 2 ? N : 1;
    for (size_t e = 0; e < N4; ++e) {
      // Splits the flat position into the digit being transformed and the rest. With N = 10 and
      // stride 100, e = 2345 gives idx = 3 and base = 2045, and orbital m then collects at 2045 +
      // 100 m.
      const size_t idx = (e / stride) % N, base = e - idx * stride;
      for (int m = 0; m < N; ++m) b[base + m * stride] += (*C[pos])[static_cast<size_t>(m) * N + idx] * a[e];
    }
    a.swap(b);
  }
  return a;
}

// The index counts from the first orbital, core included, so it can be used directly on Ca, Cb and
// the full N^4 integral arrays.
struct Orb {
  int spin, idx;  // spin 0 alpha, 1 beta; idx over all N orbitals
};

std::vector<double> read(const std::string& name, int64_t n) {
  std::vector<double> v(n);
  store_read(name.c_str(), 0, v.data(), 8 * n);
  return v;
}

// The order is a contract: the name lists, the output arguments of the transformations and the
// offsets into the names all follow it. The letters give the index spaces of p, q, r, t in
// <pq|rt>, with p running fastest.
const char* kClasses[6] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};

// Rebuilds every element of the spin-orbital blocks from spatial integrals and compares it with
// the stored output. A spin-orbital index runs over all alpha orbitals of its space first, then
// the beta ones.
TEST(FamilyTransform, SpinOrbitalBlocksEqualTheDirectContraction) {
  test_runtime_init(64, 128);
  const Fixture& s = setup();
  const int N = s.N, Nc = 1, Noa = 3, Nob = 2, n = N - Nc;
  // With n = 9 there are 6 alpha and 7 beta virtuals, which gives the 13 asserted below. Unequal
  // occupations make a mix-up of the alpha and beta offsets visible.
  const int Nva = n - Noa, Nvb = n - Nob, No = Noa + Nob, Nv = Nva + Nvb;
  ASSERT_EQ(Nv, 13);
  // The first subscript is the spin of the pair pr, the second that of the pair qt.
  const std::vector<double> chem[2][2] = {{mo_chem(s.Ca, s.Ca), mo_chem(s.Ca, s.Cb)},
                                          {mo_chem(s.Cb, s.Ca), mo_chem(s.Cb, s.Cb)}};
  // Maps a block index to spin and orbital. Virtual 8 lies past the 6 alpha virtuals, so it is
  // beta virtual 2, at full index 1 + 2 + 2 = 5.
  auto so = [&](char L, int x) {
    if (L == 'o') return x < Noa ? Orb{0, Nc + x} : Orb{1, Nc + x - Noa};
    return x < Nva ? Orb{0, Nc + Noa + x} : Orb{1, Nc + Nob + x - Nva};
  };
  // The spin integral over each electron vanishes unless both orbitals of its pair have the same
  // spin.
  auto chem_at = [&](Orb p, Orb r, Orb q, Orb t) {  // (pr|qt), zero unless spins pair
    if (p.spin != r.spin || q.spin != t.spin) return 0.0;
    return chem[p.spin][q.spin][((static_cast<size_t>(p.idx) * N + r.idx) * N + q.idx) * N + t.idx];
  };
  // The middle two indices trade places between the two notations: physicists' order groups bra
  // and ket, chemists' order groups by electron.
  auto phys = [&](Orb p, Orb q, Orb r, Orb t) { return chem_at(p, r, q, t); };  // <pq|rt>

  std::vector<std::string> names;
  for (const char* b : {"Foo", "Fvo", "Fvv"}) names.push_back(std::string("ci_") + b);
  for (const char* c : kClasses) names.push_back(std::string("ci_R") + c);
  const int64_t fsz[3] = {int64_t{No} * No, int64_t{Nv} * No, int64_t{Nv} * Nv};
  // The nine outputs are allocated here, before the transformation fills them, in the order of the
  // name list. The frees at the end of the test run through that list backwards.
  for (int k = 0; k < 3; ++k) store_alloc(names[k].c_str(), 8 * fsz[k]);
  for (int k = 0; k < 6; ++k) store_alloc(names[3 + k].c_str(), 8 * fam_array_count(kClasses[k], No, Nv, N, "t"));
  fam_tran_s(names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str(), names[4].c_str(),
             names[5].c_str(), names[6].c_str(), names[7].c_str(), names[8].c_str(), "Ca", "Cb", "Fa", "Fb", "VNNNN",
             N, Nc, Noa, Nob);

  // Fock blocks: f(p, q) of one spin from the packed transform, zero across spins.
  auto fock = [&](Orb p, Orb q) {
    // The Fock operator doesn't mix spins, so the alpha-beta parts of the spin-orbital block must
    // come out as zero and are checked as such.
    if (p.spin != q.spin) return 0.0;
    const std::vector<double>& C = p.spin == 0 ? s.Ca : s.Cb;
    const std::vector<double>& F = p.spin == 0 ? s.Fa : s.Fb;
    double v = 0.0;
    for (int m = 0; m < N; ++m)
      for (int l = 0; l < N; ++l) v += C[p.idx * N + m] * packed_at(F, m, l) * C[q.idx * N + l];
    return v;
  };
  const char* fl[3] = {"oo", "vo", "vv"};
  for (int k = 0; k < 3; ++k) {
    const int d1 = fl[k][0] == 'o' ? No : Nv, d2 = fl[k][1] == 'o' ? No : Nv;
    const std::vector<double> F = read(names[k], fsz[k]);
    double err = 0.0;
    // Blocks are stored with the first index fastest, so element (x, y) sits at x + y d1. The same
    // order holds for the four-index blocks below.
    for (int y = 0; y < d2; ++y)
      for (int x = 0; x < d1; ++x) err = std::max(err, std::fabs(F[x + y * d1] - fock(so(fl[k][0], x), so(fl[k][1], y))));
    EXPECT_LT(err, kTol) << names[k];
  }
  for (int b = 0; b < 6; ++b) {
    const char* L = kClasses[b];
    int D[4];
    for (int x = 0; x < 4; ++x) D[x] = L[x] == 'o' ? No : Nv;
    const std::vector<double> R = read(names[3 + b], int64_t{D[0]} * D[1] * D[2] * D[3]);
    double err = 0.0;
    size_t e = 0;
    // The nesting, with x innermost, makes e step through the block in storage order without
    // computing an offset.
    for (int w = 0; w < D[3]; ++w)
      for (int z = 0; z < D[2]; ++z)
        for (int y = 0; y < D[1]; ++y)
          for (int x = 0; x < D[0]; ++x, ++e) {
            const Orb p = so(L[0], x), q = so(L[1], y), r = so(L[2], z), t = so(L[3], w);
            // Antisymmetrised element <pq|rt> - <qp|rt>. Exchanging p and q changes which orbitals
            // share an electron, so for mixed spins at most one of the two terms survives.
            err = std::max(err, std::fabs(R[e] - (phys(p, q, r, t) - phys(q, p, r, t))));
          }
    EXPECT_LT(err, kTol) << names[3 + b];
  }
  // The index example: Noa = 3, Nob = 2, n = 9. Element (8, 1, 3, 0) of the
  // vooo block is beta virtual 2 (beta orbital 4), alpha occupied 1, beta
  // occupied 0, alpha occupied 0: (4 0|1 0) with the beta pair first;
  // element (1, 3, 3, 0) is -(0 0|4 0), beta 0 beta 0 | alpha 4 alpha 0.
  const std::vector<double> vooo = read("ci_Rvooo", int64_t{Nv} * No * No * No);
  auto at = [&](int x, int y, int z, int w) { return vooo[x + Nv * (y + No * (z + int64_t{No} * w))]; };
  const size_t NN = N;
  // Takes active indices and adds the core offset itself, so the expected values can be written
  // with the orbital numbers of the example.
  auto cab = [&](int sp, int p, int r, int sq, int q, int t) {  // active indices
    return chem[sp][sq][(((Nc + p) * NN + Nc + r) * NN + Nc + q) * NN + Nc + t];
  };
  // Here p and r are both beta and q and t both alpha, so the direct term remains and the exchange
  // term is zero by spin.
  EXPECT_NEAR(at(8, 1, 3, 0), cab(1, 4, 0, 0, 1, 0), kTol);
  // Here p is alpha and r is beta, so the direct term is zero and only the exchange term is left,
  // with its minus sign.
  EXPECT_NEAR(at(1, 3, 3, 0), -cab(1, 0, 0, 0, 4, 0), kTol);
  // Both elements must be clearly nonzero; otherwise the two comparisons above could pass on zeros
  // alone.
  EXPECT_GT(std::fabs(at(8, 1, 3, 0)), 1e-3);
  EXPECT_GT(std::fabs(at(1, 3, 3, 0)), 1e-3);
  // Stack discipline: every temporary is gone, the last output is on top.
  EXPECT_FALSE(store_exists("ci_Rnnna"));
  EXPECT_FALSE(store_exists("ci_Rnanb"));
  // Reverse order of allocation, as a stack needs: the output on top goes first.
  for (int k = 8; k >= 0; --k) store_free(names[k].c_str());
}

// Checks the blocks kept separately by spin. Same-spin blocks are antisymmetrised, mixed-spin
// blocks hold the plain integral, and the reference follows that split.
TEST(FamilyTransform, UnrestrictedBlocksEqualTheDirectContraction) {
  test_runtime_init(64, 128);
  const Fixture& s = setup();
  // Other core and occupation counts than in the spin-orbital test. With n = 8 the virtual counts
  // are 5 alpha and 7 beta.
  const int N = s.N, Nc = 2, Noa = 3, Nob = 1, n = N - Nc;
  const int No[2] = {Noa, Nob}, Nv[2] = {n - Noa, n - Nob};
  const std::vector<double> chem[2][2] = {{mo_chem(s.Ca, s.Ca), mo_chem(s.Ca, s.Cb)},
                                          {mo_chem(s.Cb, s.Ca), mo_chem(s.Cb, s.Cb)}};
  const char* suffix[4] = {"aa", "ba", "bb", "ab"};
  // Spins of p, q, r, t for each suffix. Positions 0 and 2 belong to the first electron and 1 and
  // 3 to the second, so "ba" becomes beta, alpha, beta, alpha.
  const int spins[4][4] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}};
  // Position in this list is what identifies an output: six Fock blocks, then four spin cases per
  // class, so class c and spin case k are at 6 + 4c + k.
  std::vector<std::string> names = {"ci_Fooa", "ci_Foob", "ci_Fvoa", "ci_Fvob", "ci_Fvva", "ci_Fvvb"};
  for (const char* c : kClasses)
    for (const char* x : suffix) names.push_back(std::string("ci_R") + c + x);
  // The pointers refer into the strings of the name list, so they are taken only after the list is
  // complete; a later push_back could move the strings.
  std::vector<const char*> p;
  for (const std::string& x : names) p.push_back(x.c_str());
  fam_tran_u(p.data(), "Ca", "Cb", "Fa", "Fb", "VNNNN", N, Nc, Noa, Nob);
  // A virtual index is shifted by the occupied count of its own spin, since the two spins have
  // different numbers of occupied orbitals.
  auto orb = [&](char L, int sp, int x) { return Nc + (L == 'o' ? x : No[sp] + x); };
  for (int c = 0; c < 6; ++c)
    for (int k = 0; k < 4; ++k) {
      const char* L = kClasses[c];
      int D[4];
      for (int x = 0; x < 4; ++x) D[x] = L[x] == 'o' ? No[spins[k][x]] : Nv[spins[k][x]];
      const std::vector<double> R = read(names[6 + 4 * c + k], int64_t{D[0]} * D[1] * D[2] * D[3]);
      const int* sp = spins[k];
      // One spin pair serves the whole block, because r has the spin of p and t the spin of q.
      const std::vector<double>& g = chem[sp[0]][sp[1]];
      auto ch = [&](int pp, int rr, int qq, int tt) {
        return g[((static_cast<size_t>(pp) * N + rr) * N + qq) * N + tt];
      };
      double err = 0.0;
      size_t e = 0;
      for (int w = 0; w < D[3]; ++w)
        for (int z = 0; z < D[2]; ++z)
          for (int y = 0; y < D[1]; ++y)
            for (int x = 0; x < D[0]; ++x, ++e) {
              const int P = orb(L[0], sp[0], x), Q = orb(L[1], sp[1], y), R3 = orb(L[2], sp[2], z),
                        T = orb(L[3], sp[3], w);
              double ref = ch(P, R3, Q, T);
              // For opposite spins the exchange integral would pair an alpha with a beta orbital
              // and vanish, so nothing is subtracted.
              if (sp[0] == sp[1]) ref -= ch(Q, R3, P, T);  // same spin: antisymmetrised
              err = std::max(err, std::fabs(R[e] - ref));
            }
      EXPECT_LT(err, kTol) << names[6 + 4 * c + k];
    }
  // Fock block of beta virtual-occupied, element (a, i) at a + Nvb i.
  const std::vector<double> fvob = read("ci_Fvob", int64_t{Nv[1]} * Nob);
  double err = 0.0;
  for (int i = 0; i < Nob; ++i)
    for (int a = 0; a < Nv[1]; ++a) {
      double v = 0.0;
      for (int m = 0; m < N; ++m)
        for (int l = 0; l < N; ++l) v += s.Cb[(Nc + Nob + a) * N + m] * packed_at(s.Fb, m, l) * s.Cb[(Nc + i) * N + l];
      err = std::max(err, std::fabs(fvob[a + Nv[1] * i] - v));
    }
  EXPECT_LT(err, kTol);
  EXPECT_FALSE(store_exists("ci_Rnnnp"));
}

// Runs the closed-shell transformation twice, with the virtuals of Ca and then with a separate set
// of N local ones. Occupied and virtual coefficients are joined into one set C' so that a single
// reference contraction covers all blocks.
TEST(FamilyTransform, ClosedShellBlocksCanonicalAndLocal) {
  test_runtime_init(64, 128);
  const Fixture& s = setup();
  const int N = s.N, Nc = 1, No = 3;
  std::mt19937 rng(11);
  // S, T, FJ and four Hset matrices: random packed matrices.
  const std::vector<double> S = packed_random(N, rng), H1 = packed_random(N, rng), H2 = packed_random(N, rng);
  // Four packed triangles, one directly after the other; the reference reaches matrix k by an
  // offset of k triangles.
  std::vector<double> Hset;
  for (int k = 0; k < 4; ++k) {
    const std::vector<double> h = packed_random(N, rng);
    Hset.insert(Hset.end(), h.begin(), h.end());
  }
  const std::vector<double> Cloc = mc_test::orthonormal(N, N, rng);
  store_write("S", 0, S.data(), 8 * static_cast<int64_t>(S.size()));
  store_write("T", 0, H1.data(), 8 * static_cast<int64_t>(H1.size()));
  store_write("FJ", 0, H2.data(), 8 * static_cast<int64_t>(H2.size()));
  store_write("df_Va", 0, Hset.data(), 8 * static_cast<int64_t>(Hset.size()));
  store_write("loc_Bmm", 0, Cloc.data(), 8 * static_cast<int64_t>(Cloc.size()));
  for (int local = 0; local < 2; ++local) {
    // The local set spans all N functions instead of the N - Nc - No canonical virtuals: m is 9 in
    // the canonical pass and 13 in the local one for N = 10.
    const int Nv = local ? N : N - Nc - No, m = No + Nv;
    // Combined coefficients: occupied of Ca, then the virtual set.
    std::vector<double> Cp(static_cast<size_t>(N) * m);
    for (int i = 0; i < No; ++i)
      for (int mu = 0; mu < N; ++mu) Cp[i * N + mu] = s.Ca[(Nc + i) * N + mu];
    for (int a = 0; a < Nv; ++a)
      for (int mu = 0; mu < N; ++mu) Cp[(No + a) * N + mu] = local ? Cloc[a * N + mu] : s.Ca[(Nc + No + a) * N + mu];
    // Direct contraction over the m orbitals of C'.
    const int64_t M = m;
    // Holds (pr|qt) over C' at ((p M + r) M + q) M + t. It is built in the pass because C' and its
    // size depend on the virtual set.
    std::vector<double> a4(static_cast<size_t>(M * M * M * M), 0.0);
    {
      // (pr|qs) = sum C'(mu,p) C'(nu,r) C'(la,q) C'(si,t) (mu nu|la si), quarter by quarter.
      const int64_t n = N;
      // Each intermediate replaces one more atomic-orbital index by an orbital index, from the
      // last to the first. The products are formed in 64 bits because M and n are declared so.
      std::vector<double> t1(n * n * n * M, 0.0), t2(n * n * M * M, 0.0), t3(n * M * M * M, 0.0);
      for (int mu = 0; mu < N; ++mu)
        for (int nu = 0; nu < N; ++nu)
          for (int la = 0; la < N; ++la)
            for (int si = 0; si < N; ++si) {
              const double v = s.model.eri(mu, nu, la, si);
              for (int t = 0; t < m; ++t) t1[((mu * n + nu) * n + la) * M + t] += v * Cp[t * N + si];
            }
      for (int mu = 0; mu < N; ++mu)
        for (int nu = 0; nu < N; ++nu)
          for (int la = 0; la < N; ++la)
            for (int t = 0; t < m; ++t)
              for (int q = 0; q < m; ++q)
                t2[((mu * n + nu) * M + q) * M + t] += Cp[q * N + la] * t1[((mu * n + nu) * n + la) * M + t];
      for (int mu = 0; mu < N; ++mu)
        for (int nu = 0; nu < N; ++nu)
          for (int q = 0; q < m; ++q)
            for (int t = 0; t < m; ++t)
              for (int r = 0; r < m; ++r)
                t3[((mu * M + r) * M + q) * M + t] += Cp[r * N + nu] * t2[((mu * n + nu) * M + q) * M + t];
      for (int mu = 0; mu < N; ++mu)
        for (int r = 0; r < m; ++r)
          for (int q = 0; q < m; ++q)
            for (int t = 0; t < m; ++t)
              for (int p = 0; p < m; ++p)
                a4[((p * M + r) * M + q) * M + t] += Cp[p * N + mu] * t3[((mu * M + r) * M + q) * M + t];
    }
    fam_tran_r("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Svv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo",
               "ci_Rvvvv", "ci_Voo", "ci_Vvv", "Ca", "loc_Bmm", "S", "Fa", "VNNNN", "T", "FJ", "df_Va", N, Nc, No,
               local);
    // p and q count within C', so a virtual a is passed as No + a. The offset selects one matrix
    // out of several packed in one vector.
    auto oneel = [&](const std::vector<double>& P, int64_t off, int p, int q) {
      double v = 0.0;
      for (int mu = 0; mu < N; ++mu)
        for (int nu = 0; nu < N; ++nu) {
          // Only the lower triangle is stored, so the larger index has to be the row.
          const int i = std::max(mu, nu), j = std::min(mu, nu);
          v += Cp[p * N + mu] * P[off + static_cast<int64_t>(i) * (i + 1) / 2 + j] * Cp[q * N + nu];
        }
      return v;
    };
    double err = 0.0;
    const std::vector<double> svv = read("ci_Svv", int64_t{Nv} * Nv), fvo = read("ci_Fvo", int64_t{Nv} * No);
    for (int a = 0; a < Nv; ++a) {
      for (int c = 0; c < Nv; ++c) err = std::max(err, std::fabs(svv[a + Nv * c] - oneel(S, 0, No + a, No + c)));
      for (int i = 0; i < No; ++i) err = std::max(err, std::fabs(fvo[a + Nv * i] - oneel(s.Fa, 0, No + a, i)));
    }
    // Slot 1 of the one-electron sets is expected to be the transformed Fa minus FJ, so the
    // difference is formed here in packed form.
    std::vector<double> FmJ(s.Fa.size());
    for (size_t k = 0; k < FmJ.size(); ++k) FmJ[k] = s.Fa[k] - H2[k];
    // Each array is read as 20 square matrices, of which the first six are compared: T, Fa minus
    // FJ, then the four of df_Va.
    const std::vector<double> voo = read("ci_Voo", 20 * int64_t{No} * No), vvv = read("ci_Vvv", 20 * int64_t{Nv} * Nv);
    for (int k = 0; k < 6; ++k) {
      const std::vector<double>& P = k == 0 ? H1 : k == 1 ? FmJ : Hset;
      // Slots 2 to 5 are matrices 0 to 3 of the set. For N = 10 a triangle has 55 values, so slot
      // 3 starts at 55.
      const int64_t off = k >= 2 ? (k - 2) * static_cast<int64_t>(H1.size()) : 0;
      for (int i = 0; i < No; ++i)
        for (int j = 0; j < No; ++j)
          err = std::max(err, std::fabs(voo[k * No * No + i + No * j] - oneel(P, off, i, j)));
      // Every third row only, which samples the larger virtual block while still covering all
      // columns.
      for (int a = 0; a < Nv; a += 3)
        for (int c = 0; c < Nv; ++c)
          err = std::max(err, std::fabs(vvv[k * Nv * Nv + a + Nv * c] - oneel(P, off, No + a, No + c)));
    }
    EXPECT_LT(err, kTol) << "one-electron blocks, local " << local;
    for (int b = 0; b < 6; ++b) {
      const char* L = kClasses[b];
      int D[4], off[4];
      for (int x = 0; x < 4; ++x) {
        D[x] = L[x] == 'o' ? No : Nv;
        // Virtuals follow the No occupied orbitals in C', so their block indices are shifted by
        // No.
        off[x] = L[x] == 'o' ? 0 : No;
      }
      const std::string name = std::string("ci_R") + L;
      const std::vector<double> R = read(name, int64_t{D[0]} * D[1] * D[2] * D[3]);
      double e4 = 0.0;
      size_t e = 0;
      for (int w = 0; w < D[3]; ++w)
        for (int z = 0; z < D[2]; ++z)
          for (int y = 0; y < D[1]; ++y)
            for (int x = 0; x < D[0]; ++x, ++e) {
              const int64_t p = off[0] + x, q = off[1] + y, r = off[2] + z, t = off[3] + w;
              // Closed-shell blocks hold the plain integral; unlike the spin-orbital blocks, no
              // exchange term is subtracted.
              e4 = std::max(e4, std::fabs(R[e] - a4[((p * M + r) * M + q) * M + t]));  // <pq|rt> = (pr|qt)
            }
      EXPECT_LT(e4, kTol) << name << " local " << local;
    }
    EXPECT_FALSE(store_exists("ci_Cno_tmp"));
    // Reverse of the output order in the call. The names must be gone before the next pass, which
    // makes the same arrays with a different virtual count.
    for (const char* x : {"ci_Vvv", "ci_Voo", "ci_Rvvvv", "ci_Rvvvo", "ci_Rvovo", "ci_Rvvoo", "ci_Rvooo", "ci_Roooo",
                          "ci_Svv", "ci_Fvv", "ci_Fvo", "ci_Foo"})
      store_free(x);
  }
}

TEST(FamilyTransform, ReorderModes) {
  // 3^4 source; window with offsets, each mode against its formula.
  const int m = 3;
  std::vector<double> src(81);
  // Two of these values could agree only for k + k' = 0.37/0.011, which is no integer, so all 81
  // differ and a wrong source position shows up.
  for (int k = 0; k < 81; ++k) src[k] = 0.37 * k - 0.011 * k * k;
  auto S = [&](int i, int j, int k, int l) { return src[i + m * (j + m * (k + m * l))]; };
  for (int mode = -1; mode <= 1; ++mode) {
    // The nonzero start value shows that the reorder adds to the destination instead of
    // overwriting it.
    std::vector<double> dst(4 * 4 * 3 * 2, 0.5);
    // After the two arrays come the source offsets (1, 0, 2, 1), the window extents (2, 3, 1, 2),
    // the destination offsets (2, 1, 1, 0) and the destination dimensions (4, 4, 3, 2).
    sdk_reorder_mo_block(dst.data(), src.data(), 1, 0, 2, 1, 2, 3, 1, 2, 2, 1, 1, 0, 4, 4, 3, 2, m, mode);
    for (int l = 0; l < 2; ++l)
      for (int k = 0; k < 1; ++k)
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 2; ++i) {
            const double d = dst[(2 + i) + 4 * ((1 + j) + 4 * ((1 + k) + 3 * (0 + l)))];
            // The swapped term exchanges the first two source indices with their offsets included,
            // so it reads S(j, 1 + i) and not S(1 + j, i).
            const double direct = S(1 + i, j, 2 + k, 1 + l), swapped = S(j, 1 + i, 2 + k, 1 + l);
            // Mode 1 adds the direct term, mode -1 subtracts the swapped one, and mode 0 does
            // both, as in an antisymmetrised block.
            const double want = 0.5 + (mode > 0 ? direct : mode < 0 ? -swapped : direct - swapped);
            EXPECT_DOUBLE_EQ(d, want);
          }
    EXPECT_DOUBLE_EQ(dst[0], 0.5);  // outside the window
  }
}

}  // namespace

namespace {

TEST(FamilyArrays, NamesAndCountsWithTheSizeLimit) {
  // Room for 16 characters and the terminating null, matching the length limit tested at the end.
  char name[17];
  fam_array_name(name, 'R', "vvooab", nullptr);
  EXPECT_STREQ(name, "ci_Rvvooab");
  fam_array_name(name, 'T', "vvoo", "ab");
  EXPECT_STREQ(name, "ci_Tvvooab");
  // Each letter contributes its own dimension: 13 for v and 3 for each o. In the next line n and m
  // both stand for 10.
  EXPECT_EQ(fam_array_count("vooo", 3, 13, 10, "x"), 13 * 27);
  EXPECT_EQ(fam_array_count("nm", 3, 13, 10, "x"), 100);
  // 215 spin-orbital virtuals fit a vvvv block, 216 do not.
  EXPECT_EQ(fam_array_count("vvvv", 2, 215, 0, "ci_Rvvvv"), int64_t{215} * 215 * 215 * 215);
  // 215^4 = 2136750625 is still below 2^31 = 2147483648, while 216^4 is above it. The message must
  // carry the name passed in and the full count, not a wrapped 32-bit value.
  EXPECT_FATAL(fam_array_count("vvvv", 2, 216, 0, "ci_Rvvvv"), "ci_Rvvvv: 2176782336 elements");
  EXPECT_FATAL(fam_array_name(name, 'P', "vvvvvvvvvvvvv", nullptr), "longer than 16");
}

}  // namespace
