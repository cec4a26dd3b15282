// Kernels of the MCSCF macro-iteration on random data against dense
// formulas: generalised Fock update, orbital gradient (plain and with the
// first-pass canonicalisation and preconditioner), active natural orbitals
// and the final densities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

#include "correlation/mcscf/mcscf.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Index into a packed lower triangle; swapping p and q gives the same entry, so one stored value
// serves both halves of a symmetric matrix. For example pk(1, 3) = 3 * 4 / 2 + 1 = 7.
int64_t pk(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

using Vec = std::vector<double>;

// Returns m orthonormal vectors of length n, vector j starting at j * n, by Gram-Schmidt on random
// input. It needs m <= n, since a further vector would have nothing left after projection to
// normalise.
Vec orthonormal(int n, int m, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec C(int64_t{n} * m);
  for (int j = 0; j < m; ++j) {
    double* c = &C[int64_t{j} * n];
    for (int i = 0; i < n; ++i) c[i] = u(rng);
    for (int k = 0; k < j; ++k) {
      const double* e = &C[int64_t{k} * n];
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += e[i] * c[i];
      // Subtracting each projection before the next overlap is formed (modified Gram-Schmidt)
      // keeps rounding errors small enough for the tight tolerances below.
      for (int i = 0; i < n; ++i) c[i] -= s * e[i];
    }
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += c[i] * c[i];
    for (int i = 0; i < n; ++i) c[i] /= std::sqrt(s);
  }
  return C;
}

// Advances the shared generator, so the order of calls fixes the data. With the same seed on each
// rank, the ranks all build identical references without communication.
Vec random(int64_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// Only the master writes to the store; sizes and offsets there are in bytes, hence the factor 8
// per double.
void put(const char* name, const Vec& v) {
  if (!msg_master) return;
  store_write(name, 0, v.data(), static_cast<int64_t>(v.size()) * 8);
}

// Here off counts doubles, not bytes. Ranks other than the master get a vector of zeros, so
// callers must compare values on the master alone.
Vec get(const char* name, int64_t n, int64_t off = 0) {
  Vec v(n);
  if (msg_master) store_read(name, 8 * off, v.data(), 8 * n);
  return v;
}

// Frees the entries in reverse order of creation (the store is a stack).
void free_all(std::initializer_list<const char*> names) {
  // The names must therefore be passed in the order in which the entries were created. Names that
  // do not exist are skipped.
  if (!msg_master) return;
  std::vector<const char*> v(names);
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (store_exists(*it)) store_free(*it);
}

// x^T S y with S packed.
double sandwich(const double* x, const Vec& S, const double* y, int N) {
  double r = 0.0;
  for (int a = 0; a < N; ++a)
    for (int b = 0; b < N; ++b) r += x[a] * S[pk(a, b)] * y[b];
  return r;
}

// Orbitals are ordered closed, active, virtual: 0-1, 2-5 and 6-8, with Nco = 6 the first virtual
// one.
constexpr int N = 9, Nc = 2, No = 4, Nv = N - Nc - No, Nco = Nc + No;
constexpr int64_t nn = N * (N + 1) / 2, P1 = No * (No + 1) / 2;
// Sum of the four rotation blocks: closed-active 8, packed active-active 10, closed-virtual 6 and
// active-virtual 12, giving 36. The closed-active and closed-virtual blocks are merged in the
// first term.
constexpr int64_t nrot = Nc * (N - Nc) + No * Nv + P1;

TEST(McscfKernels, GeneralizedFockUpdate) {
  test_runtime_init(64, 64);
  std::mt19937 rng(1);
  const Vec C = orthonormal(N, N, rng), Fc = random(nn, rng), Fo = random(nn, rng), Dw = random(P1, rng),
            Gno = random(N * N, rng);
  put("C", C), put("Fc", Fc), put("Fo", Fo), put("Dw", Dw), put("Gno", Gno);
  // Called on every rank. It updates Fo and Gno in place, so the local copies of the inputs are
  // what the references are built from.
  mc_generalized_fock_update("Gno", "Fc", "Fo", "C", "Dw", N, Nc, No);
  const Vec F = get("Fo", nn), G = get("Gno", N * N);
  free_all({"C", "Fc", "Fo", "Dw", "Gno"});
  if (!msg_master) return;
  for (int64_t k = 0; k < nn; ++k) EXPECT_NEAR(F[k], Fc[k] + Fo[k], 1e-14);
  for (int q = 0; q < N; ++q)
    for (int m = 0; m < N; ++m) {
      // Only the active rows gain a term, half of Fc times the active orbitals contracted with Dw;
      // closed and virtual rows must come back as they were.
      double ref = Gno[q * N + m];
      if (q >= Nc && q < Nco)
        for (int u = 0; u < No; ++u)
          for (int nu = 0; nu < N; ++nu) ref += 0.5 * Fc[pk(m, nu)] * C[(Nc + u) * N + nu] * Dw[pk(u, q - Nc)];
      EXPECT_NEAR(G[q * N + m], ref, 1e-13) << q << " " << m;
    }
}

// Gradient of orbitals C against G_xy - G_yx with G_pq = C_p . column q
// (column q < Nc = F C_q), pairs in the order of the rotation vector.
Vec dense_gradient(const Vec& C, const Vec& F, const Vec& Gno, int na, int nb) {
  auto col = [&](int q, int m) {
    if (q < Nc) {
      double s = 0.0;
      for (int nu = 0; nu < N; ++nu) s += F[pk(m, nu)] * C[q * N + nu];
      return s;
    }
    // Virtual columns are zero, so for pairs with a virtual orbital only the G(virtual, occupied)
    // term survives.
    return q < Nco ? Gno[q * N + m] : 0.0;
  };
  auto G = [&](int p, int q) {
    double s = 0.0;
    for (int m = 0; m < N; ++m) s += C[p * N + m] * col(q, m);
    return s;
  };
  // Splits the active orbitals at nb and na, which needs nb <= na. With na = 3 and nb = 1 the
  // blocks are {0}, {1, 2} and {3}.
  auto blk = [&](int t) { return t < nb ? 0 : (t < na ? 1 : 2); };
  Vec g;
  for (int i = 0; i < Nc; ++i)
    for (int t = 0; t < No; ++t) g.push_back(G(Nc + t, i) - G(i, Nc + t));
  // Pairs inside one block are redundant and get zero, the diagonal included. The lower index
  // comes first here, so the sign is opposite to that of the other three blocks. Pair (3, 1) spans
  // two blocks and lands at 8 + pk(3, 1) = 15.
  for (int t = 0; t < No; ++t)
    for (int u = 0; u <= t; ++u) g.push_back(blk(t) == blk(u) ? 0.0 : G(Nc + u, Nc + t) - G(Nc + t, Nc + u));
  for (int i = 0; i < Nc; ++i)
    for (int a = 0; a < Nv; ++a) g.push_back(G(Nco + a, i) - G(i, Nco + a));
  for (int t = 0; t < No; ++t)
    for (int a = 0; a < Nv; ++a) g.push_back(G(Nco + a, Nc + t) - G(Nc + t, Nco + a));
  return g;
}

TEST(McscfKernels, GradientCanonicalisationPreconditioner) {
  test_runtime_init(64, 64);
  std::mt19937 rng(2);
  const Vec C = orthonormal(N, N, rng), F = random(nn, rng), Gno = random(N * N, rng);
  const int na = 3, nb = 1;
  for (int first : {0, 1}) {
    // The value 7.0 marks e and Z, so that entries the kernel should leave alone can be recognised
    // afterwards.
    put("C", C), put("F", F), put("Gno", Gno), put("e", Vec(N, 7.0)), put("Z", Vec(2 * nrot, 7.0));
    put("G", Vec(nrot, 0.0));
    double g = -1.0;
    mc_gradient_and_preconditioner("G", "Z", "Gno", "F", "C", "e", &g, N, Nc, No, na, nb, first);
    const Vec C1 = get("C", N * N), gr = get("G", nrot), e = get("e", N), Z = get("Z", 2 * nrot),
              B = get("Gno", N * N);
    free_all({"C", "F", "Gno", "e", "Z", "G"});
    double gm = 0.0;
    if (msg_master) {
      // Uses C1, not C: with first set the closed and virtual orbitals are rotated, and the
      // gradient must refer to the rotated ones. The original Gno suffices because only its active
      // rows are read.
      const Vec ref = dense_gradient(C1, F, Gno, na, nb);
      ASSERT_EQ(ref.size(), static_cast<size_t>(nrot));
      for (int64_t k = 0; k < nrot; ++k) {
        EXPECT_NEAR(gr[k], ref[k], 1e-12) << first << " " << k;
        gm = std::max(gm, std::fabs(ref[k]));
      }
      // The closed rows of Gno are overwritten with F times the returned closed orbitals; the rows
      // from Nc on stay bitwise the same.
      for (int i = 0; i < Nc; ++i)
        for (int m = 0; m < N; ++m) {
          double s = 0.0;
          for (int nu = 0; nu < N; ++nu) s += F[pk(m, nu)] * C1[i * N + nu];
          EXPECT_NEAR(B[i * N + m], s, 1e-13);
        }
      for (int64_t k = Nc * N; k < N * N; ++k) EXPECT_EQ(B[k], Gno[k]);
    }
    // Only the master has computed gm, so it is shared before each rank checks its own g. This has
    // to come before the continue below, because all ranks must take part.
    msg_op(&gm, 1, MSG_DOUBLE, 0, 'b');
    EXPECT_NEAR(g, gm, 1e-12);
    if (!msg_master) continue;
    // Without first, orbitals, energies and preconditioner must be untouched, hence exact
    // comparison.
    if (!first) {
      EXPECT_EQ(C1, C);
      EXPECT_EQ(e, Vec(N, 7.0));
      EXPECT_EQ(Z, Vec(2 * nrot, 7.0));
      continue;
    }
    // Canonical blocks: same span (projector), C^T F C diagonal ascending
    // with the orbital energies; active energies the generalised diagonal.
    const int lo[2] = {0, Nco}, hi[2] = {Nc, N};
    for (int b = 0; b < 2; ++b) {
      for (int m = 0; m < N; ++m)
        for (int k = 0; k < N; ++k) {
          // Eigenvectors are fixed only up to sign, so the orbitals cannot be compared one by one;
          // the projector onto the block does not depend on that choice.
          double p0 = 0.0, p1 = 0.0;
          for (int q = lo[b]; q < hi[b]; ++q) {
            p0 += C[q * N + m] * C[q * N + k];
            p1 += C1[q * N + m] * C1[q * N + k];
          }
          EXPECT_NEAR(p0, p1, 1e-12);
        }
      for (int p = lo[b]; p < hi[b]; ++p) {
        for (int q = lo[b]; q < hi[b]; ++q)
          EXPECT_NEAR(sandwich(&C1[p * N], F, &C1[q * N], N), p == q ? e[p] : 0.0, 1e-12) << p << " " << q;
        if (p > lo[b]) {
          EXPECT_LE(e[p - 1], e[p]);
        }
      }
    }
    for (int t = Nc; t < Nco; ++t) {
      double s = 0.0;
      for (int m = 0; m < N; ++m) s += C1[t * N + m] * Gno[t * N + m];
      EXPECT_NEAR(e[t], s, 1e-13);
    }
    for (int p = Nc; p < N; ++p)
      for (int m = 0; m < N; ++m)
        if (p < Nco) {
          // Active orbitals are not canonicalised, so exact equality is required.
          EXPECT_EQ(C1[p * N + m], C[p * N + m]);
        }
    // Preconditioner: differences of the pair's energies, block shift.
    std::vector<Vec> D(4);
    for (int i = 0; i < Nc; ++i)
      for (int t = 0; t < No; ++t) D[0].push_back(e[Nc + t] - e[i]);
    for (int t = 0; t < No; ++t)
      for (int u = 0; u <= t; ++u) D[1].push_back(e[Nc + t] - e[Nc + u]);
    for (int i = 0; i < Nc; ++i)
      for (int a = 0; a < Nv; ++a) D[2].push_back(e[Nco + a] - e[i]);
    for (int t = 0; t < No; ++t)
      for (int a = 0; a < Nv; ++a) D[3].push_back(e[Nco + a] - e[Nc + t]);
    int64_t k = 0;
    for (const Vec& d : D) {
      const double m = *std::min_element(d.begin(), d.end());
      // Lifts the smallest difference to 0.125 so that no denominator is zero or negative. A
      // minimum of -0.3 gives s = 0.425 and a largest entry of 1 / 0.125 = 8; a minimum of 0.5
      // gives no shift. The active-active block is always shifted, as its t = u differences are
      // zero.
      const double s = m <= 0.125 ? 0.125 - m : 0.0;
      for (double x : d) EXPECT_NEAR(Z[k++], 1.0 / (x + s), 1e-12) << k;
    }
    // Only the first nrot entries of Z are written; the second half keeps its marker.
    for (int64_t q = nrot; q < 2 * nrot; ++q) EXPECT_EQ(Z[q], 7.0);
  }
}

TEST(McscfKernels, ActiveNaturalOrbitals) {
  test_runtime_init(64, 64);
  std::mt19937 rng(3);
  const Vec C = orthonormal(N, N, rng), Dw = random(P1, rng);
  const int na = 3, nb = 1;
  // L = 4 completes the active space (min(1,3) + min(3,1) = 2); L = 1 not.
  for (int L : {4, 1}) {
    put("C", C), put("Dw", Dw);
    mc_active_natural_orbitals("C", "Dw", N, Nc, No, na, nb, L);
    const Vec C1 = get("C", N * N);
    free_all({"C", "Dw"});
    if (!msg_master) continue;
    for (int p = 0; p < N; ++p)
      if (p < Nc || p >= Nco)
        for (int m = 0; m < N; ++m) {
          EXPECT_EQ(C1[p * N + m], C[p * N + m]);
        }
    // U = C_o^T C1_o; U^T Dw U diagonal, descending within each block.
    const int edges[4] = {0, L == 4 ? No : nb, L == 4 ? No : na, No};
    auto blockof = [&](int t) { return t < edges[1] ? 0 : (t < edges[2] ? 1 : 2); };
    Vec U(No * No);
    for (int t = 0; t < No; ++t)
      for (int u = 0; u < No; ++u) {
        double s = 0.0;
        for (int m = 0; m < N; ++m) s += C[(Nc + t) * N + m] * C1[(Nc + u) * N + m];
        // As C is orthonormal, this overlap recovers the rotation the kernel applied: column u
        // expands the new orbital u in the old ones. Elements between blocks must vanish.
        U[t * No + u] = s;
        if (blockof(t) != blockof(u)) {
          EXPECT_NEAR(s, 0.0, 1e-13);
        }
      }
    for (int a = 0; a < No; ++a)
      for (int b = 0; b < No; ++b) {
        // Element (a, b) of Dw in the new orbitals. Elements between different blocks are not
        // checked, since they need not vanish.
        double s = 0.0;
        for (int t = 0; t < No; ++t)
          for (int u = 0; u < No; ++u) s += U[t * No + a] * Dw[pk(t, u)] * U[u * No + b];
        if (a != b && blockof(a) == blockof(b)) {
          EXPECT_NEAR(s, 0.0, 1e-12) << L << " " << a << " " << b;
        }
        if (a == b && a > 0 && blockof(a) == blockof(a - 1)) {
          // Occupation of the preceding orbital in the same block, which must not be smaller.
          double s0 = 0.0;
          for (int t = 0; t < No; ++t)
            for (int u = 0; u < No; ++u) s0 += U[t * No + a - 1] * Dw[pk(t, u)] * U[u * No + a - 1];
          EXPECT_GE(s0, s);
        }
      }
  }
}

TEST(McscfKernels, FinalDensities) {
  test_runtime_init(64, 64);
  std::mt19937 rng(4);
  const Vec C = orthonormal(N, N, rng), Gno = random(N * N, rng), Dw = random(P1, rng), Da = random(P1, rng),
            Db = random(P1, rng);
  put("C", C), put("Gno", Gno), put("Dw", Dw), put("Daw", Da), put("Dbw", Db);
  mc_active_density("Do", "Da", "Db", "D", "W", "Daw", "Dbw", "Dw", "Gno", "C", N, Nc, No);
  const Vec D = get("D", nn), Do = get("Do", nn), A = get("Da", nn), B = get("Db", nn), W = get("W", nn);
  // D, Do, Da, Db and W were never put by the test; the kernel creates them, and they are freed
  // before the inputs.
  free_all({"C", "Gno", "Dw", "Daw", "Dbw", "D", "Do", "Da", "Db", "W"});
  if (!msg_master) return;
  // Overlap of orbital p with row q of Gno. For random Gno this is not symmetric, so it matters
  // which triangle is read.
  auto Mo = [&](int p, int q) {
    double s = 0.0;
    for (int m = 0; m < N; ++m) s += C[p * N + m] * Gno[q * N + m];
    return s;
  };
  for (int x = 0; x < N; ++x)
    for (int y = 0; y <= x; ++y) {
      double cc = 0.0, d = 0.0, da = 0.0, db = 0.0, w = 0.0;
      for (int i = 0; i < Nc; ++i) cc += C[i * N + x] * C[i * N + y];
      // Runs over ordered pairs, so each off-diagonal element of the packed active densities
      // counts twice, as for a full symmetric matrix.
      for (int t = 0; t < No; ++t)
        for (int u = 0; u < No; ++u) {
          const double c = C[(Nc + t) * N + x] * C[(Nc + u) * N + y];
          d += c * Dw[pk(t, u)];
          da += c * Da[pk(t, u)];
          db += c * Db[pk(t, u)];
        }
      for (int p = 0; p < Nco; ++p)
        for (int q = 0; q < Nco; ++q)
          w += 2.0 * C[p * N + x] * C[q * N + y] * -(p >= q ? Mo(p, q) : Mo(q, p));
      EXPECT_NEAR(D[pk(x, y)], 2.0 * cc + d, 1e-13);
      // Do is half of D, whereas the next two add the full closed part to their own active
      // density.
      EXPECT_NEAR(Do[pk(x, y)], cc + 0.5 * d, 1e-13);
      EXPECT_NEAR(A[pk(x, y)], cc + da, 1e-13);
      EXPECT_NEAR(B[pk(x, y)], cc + db, 1e-13);
      EXPECT_NEAR(W[pk(x, y)], w, 1e-12);
    }
}

}  // namespace
