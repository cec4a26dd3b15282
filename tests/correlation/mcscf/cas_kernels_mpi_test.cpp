// CAS-SCF kernels on random data against dense formulas. The pair blocks
// come from a random AO tensor with the eight-fold symmetry of real
// integrals and random orthonormal orbitals, so every transformed quantity
// has an explicit sum to compare with; densities are random symmetric.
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

using Vec = std::vector<double>;
// Index of an unordered pair in a packed lower triangle, the same for both argument orders:
// pk(2,1) and pk(1,2) are both 2*3/2+1 = 4. It also packs pairs of pair indices.
int64_t pk(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Orbitals are ordered inactive 0-1, active 2-4, virtual 5-6, so Nco = 5 is the first virtual one
// and Nv = 2. The block loops below rely on this order.
constexpr int N = 7, Nc = 2, No = 3, Nv = N - Nc - No, Nco = Nc + No;
// Packed lengths: nn = 28 basis pairs, P1 = 6 active pairs, P2 = 21 pairs of active pairs.
constexpr int64_t nn = N * (N + 1) / 2, P1 = No * (No + 1) / 2, P2 = P1 * (P1 + 1) / 2;

Vec random(int64_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// Gram-Schmidt on random vectors, with orbital j stored contiguously at j n. Each overlap is taken
// with the already reduced vector c, and normalisation comes last, so the earlier vectors e have
// unit length when they are projected out.
Vec orthonormal(int n, std::mt19937& rng) {
  Vec C = random(int64_t{n} * n, rng);
  for (int j = 0; j < n; ++j) {
    double* c = &C[int64_t{j} * n];
    for (int k = 0; k < j; ++k) {
      const double* e = &C[int64_t{k} * n];
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += e[i] * c[i];
      for (int i = 0; i < n; ++i) c[i] -= s * e[i];
    }
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += c[i] * c[i];
    for (int i = 0; i < n; ++i) c[i] /= std::sqrt(s);
  }
  return C;
}

// Writes the whole vector from the master process only. Sizes and offsets of the store are in
// bytes, hence the factor 8.
void put(const char* name, const Vec& v) {
  if (msg_master) store_write(name, 0, v.data(), static_cast<int64_t>(v.size()) * 8);
}
// The offset counts doubles, not bytes. On processes other than the master the result stays all
// zero, so a test must leave or skip its comparisons there.
Vec get(const char* name, int64_t n, int64_t off = 0) {
  Vec v(n);
  if (msg_master) store_read(name, 8 * off, v.data(), 8 * n);
  return v;
}
// Frees from the back of the list. The tests name their arrays in order of creation, so the newest
// goes first, and arrays created by the kernels can be listed too.
void free_all(std::initializer_list<const char*> names) {
  if (!msg_master) return;
  std::vector<const char*> v(names);
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (store_exists(*it)) store_free(*it);
}

struct Model {
  Vec X, C;  // AO supermatrix, orbitals (orbital p at p N)
  // Nested packing gives the eight-fold symmetry by construction: swapping a with b, c with d, or
  // the two pairs reaches the same element.
  double ao(int a, int b, int c, int d) const { return X[pk(pk(a, b), pk(c, d))]; }
  // Integrals with the indices marked by m transformed by active orbitals.
  double c(int t, int m) const { return C[(Nc + t) * N + m]; }
};

Model model(std::mt19937& rng) {
  Model m;
  // One value for each unordered pair of basis pairs: 28*29/2 = 406. The tensor is drawn before
  // the orbitals, so reordering these two lines changes the test data.
  m.X = random(nn * (nn + 1) / 2, rng);
  m.C = orthonormal(N, rng);
  return m;
}

// Checks three effects of one call: the energy is added to the incoming value, "Fc" changes in
// place from G to H + G, and "h" receives the updated matrix in the active orbitals.
TEST(CasKernels, ActiveHamiltonian) {
  test_runtime_init(64, 64);
  std::mt19937 rng(7);
  const Vec C = orthonormal(N, rng), H = random(nn, rng), G = random(nn, rng), D = random(nn, rng);
  // "Fc" starts as G alone, and "h" only needs to exist with P1 elements.
  put("C", C), put("H", H), put("Fc", G), put("Dc", D), put("h", Vec(P1));
  double E = 0.5;
  mc_active_hamiltonian("h", "H", "Fc", "Dc", "C", &E, N, Nc, No);
  const Vec F = get("Fc", nn), h = get("h", P1);
  free_all({"C", "H", "Fc", "Dc", "h"});
  // Away from the master the energy must come back unchanged, and the arrays read above hold no
  // data to compare.
  if (!msg_master) {
    EXPECT_EQ(E, 0.5);
    return;
  }
  double ref = 0.5;
  // The sum runs over the full square, so an off-diagonal element of the packed D counts twice and
  // a diagonal one once.
  for (int x = 0; x < N; ++x)
    for (int y = 0; y < N; ++y) ref += (2.0 * H[pk(x, y)] + G[pk(x, y)]) * D[pk(x, y)];
  EXPECT_NEAR(E, ref, 1e-12);
  for (int64_t k = 0; k < nn; ++k) EXPECT_NEAR(F[k], H[k] + G[k], 1e-15);
  for (int t = 0; t < No; ++t)
    for (int u = 0; u <= t; ++u) {
      double s = 0.0;
      // F here is the matrix read back after the call, so H is already included in the reference
      // for h.
      for (int x = 0; x < N; ++x)
        for (int y = 0; y < N; ++y) s += C[(Nc + t) * N + x] * F[pk(x, y)] * C[(Nc + u) * N + y];
      EXPECT_NEAR(h[pk(t, u)], s, 1e-12);
    }
}

// Runs the integral and density kernels as a chain on shared store arrays, then compares every
// result with explicit sums over the AO tensor. Some kernels read what an earlier one wrote, so
// the order of the calls matters.
TEST(CasKernels, TransformsFockAndGeneralisedFock) {
  test_runtime_init(64, 64);
  std::mt19937 rng(8);
  const Model m = model(rng);
  // Pair blocks from the AO tensor: (x y|t u) packed, (x t|y u) at x N + y.
  Vec Rnnoo(P1 * nn), Rnono(P1 * N * N);
  auto half = [&](int x, int y, int t, int u) {  // (x y|t u), t and u active
    double s = 0.0;
    for (int c = 0; c < N; ++c)
      for (int d = 0; d < N; ++d) s += m.ao(x, y, c, d) * m.c(t, c) * m.c(u, d);
    return s;
  };
  auto exch = [&](int x, int y, int t, int u) {  // (x t|y u)
    double s = 0.0;
    for (int c = 0; c < N; ++c)
      for (int d = 0; d < N; ++d) s += m.ao(x, c, y, d) * m.c(t, c) * m.c(u, d);
    return s;
  };
  for (int t = 0; t < No; ++t)
    for (int u = 0; u <= t; ++u)
      for (int x = 0; x < N; ++x)
        for (int y = 0; y < N; ++y) {
          // The Coulomb-type block is symmetric in x and y, so a row of nn = 28 elements per
          // active pair is enough.
          if (y <= x) Rnnoo[pk(t, u) * nn + pk(x, y)] = half(x, y, t, u);
          // For t != u this block is not symmetric in x and y, so the full N*N square is stored.
          // The pair (u,t) needs no square of its own, because (x u|y t) equals (y t|x u), the
          // transpose of the stored one.
          Rnono[pk(t, u) * N * N + x * N + y] = exch(x, y, t, u);
        }
  const Vec D = random(P1, rng), P = random(P2, rng), Fc = random(nn, rng), Fo = random(nn, rng);
  put("C", m.C), put("Rnnoo", Rnnoo), put("Rnono", Rnono), put("D", D), put("P", P), put("Fc", Fc), put("Fo", Fo);
  // The value 9.0 is a marker: the inactive columns must still hold it at the end, while the
  // active columns must lose it.
  put("Gno", Vec(N * Nco, 9.0));
  // "Pnn" has to be allocated by the caller, unlike "Rnooo", "Roooo" and "Fa", which the kernels
  // create themselves.
  if (msg_master) store_alloc("Pnn", 8 * P1 * nn);
  mc_transform_nnoo_to_nooo("Rnooo", "Rnnoo", "C", N, Nc, No);
  // Needs "Rnooo" from the call before; the two-particle gradient term below reads the same array.
  mc_transform_nooo_to_oooo("Roooo", "Rnooo", "C", N, Nc, No);
  mc_generalized_fock("Fa", "Rnnoo", "Rnono", "D", N, No);
  // Overwrites the active columns of "Gno" and adds "Fc" into "Fo". It must precede the
  // two-particle term, which adds to those columns.
  mc_orbital_gradient("Gno", "Fo", "Fc", "C", "D", N, Nc, No);
  mc_gradient_2pdm_term("Gno", "Rnooo", "P", N, Nc, No);
  mc_backtransform_active_pairs("Pnn", "P", "C", N, Nc, No);
  const Vec R3 = get("Rnooo", P1 * N * No), R4 = get("Roooo", P2), Fa = get("Fa", nn), F = get("Fo", nn),
            G = get("Gno", N * Nco), B = get("Pnn", P1 * nn);
  free_all({"C", "Rnnoo", "Rnono", "D", "P", "Fc", "Fo", "Gno", "Pnn", "Rnooo", "Roooo", "Fa"});
  if (!msg_master) return;
  auto mo3 = [&](int x, int v, int t, int u) {  // (x v|t u)
    double s = 0.0;
    for (int y = 0; y < N; ++y) s += half(x, y, t, u) * m.c(v, y);
    return s;
  };
  auto Dm = [&](int t, int u) { return D[pk(t, u)]; };
  // Expands the packed two-particle density to four free indices, so the sums below can run over
  // full ranges without weights.
  auto Gam = [&](int t, int u, int v, int w) { return P[pk(pk(t, u), pk(v, w))]; };
  for (int t = 0; t < No; ++t)
    for (int u = 0; u <= t; ++u)
      for (int v = 0; v < No; ++v) {
        for (int x = 0; x < N; ++x)
          EXPECT_NEAR(R3[pk(t, u) * N * No + v * N + x], mo3(x, v, t, u), 1e-11) << t << u << v << x;
        // Both orders of the pairs (t,u) and (v,w) occur and must hit one element: pairs 1 and 3
        // give 3*4/2+1 = 7 either way.
        for (int w = 0; w <= v; ++w) {
          double s = 0.0;
          for (int x = 0; x < N; ++x) s += m.c(w, x) * mo3(x, v, t, u);
          EXPECT_NEAR(R4[pk(pk(t, u), pk(v, w))], s, 1e-11);
        }
      }
  for (int x = 0; x < N; ++x)
    for (int y = 0; y <= x; ++y) {
      double s = 0.0;
      // Both orders of t and u are summed. The exchange term differs between them for x != y, and
      // only their sum is symmetric in x and y.
      for (int t = 0; t < No; ++t)
        for (int u = 0; u < No; ++u) s += Dm(t, u) * (half(x, y, t, u) - 0.5 * exch(x, y, t, u));
      EXPECT_NEAR(Fa[pk(x, y)], s, 1e-11);
      EXPECT_NEAR(F[pk(x, y)], Fc[pk(x, y)] + Fo[pk(x, y)], 1e-15);
    }
  for (int w = 0; w < No; ++w)
    for (int x = 0; x < N; ++x) {
      // Reference for active column w: half of Fc times the density, plus the three-index
      // integrals contracted with the two-particle density. Fc is the input matrix, not the sum
      // now held in "Fo".
      double s = 0.0;
      for (int u = 0; u < No; ++u)
        for (int y = 0; y < N; ++y) s += 0.5 * Fc[pk(x, y)] * m.c(u, y) * Dm(u, w);
      for (int t = 0; t < No; ++t)
        for (int u = 0; u < No; ++u)
          for (int v = 0; v < No; ++v) s += mo3(x, v, t, u) * Gam(t, u, v, w);
      EXPECT_NEAR(G[(Nc + w) * N + x], s, 1e-11) << w << " " << x;
    }
  // The first N*Nc = 14 elements are the inactive columns, which neither gradient kernel may
  // touch.
  for (int64_t k = 0; k < int64_t{N} * Nc; ++k) EXPECT_EQ(G[k], 9.0);
  for (int t = 0; t < No; ++t)
    for (int u = 0; u <= t; ++u)
      for (int x = 0; x < N; ++x)
        for (int y = 0; y <= x; ++y) {
          double s = 0.0;
          for (int v = 0; v < No; ++v)
            for (int w = 0; w < No; ++w) s += m.c(v, x) * Gam(t, u, v, w) * m.c(w, y);
          // A stored pair with t > u stands for (t,u) and (u,t), so it carries the factor 2; the
          // diagonal pairs carry 1.
          EXPECT_NEAR(B[pk(t, u) * nn + pk(x, y)], (t == u ? 1.0 : 2.0) * s, 1e-12);
        }
}

// The mode affects only the active block: 0 leaves it as it is, 1 turns it into natural orbitals
// of D, and -1 diagonalises F there as in the other two blocks.
TEST(CasKernels, CanonicalOrbitals) {
  test_runtime_init(64, 64);
  std::mt19937 rng(9);
  const Vec C = orthonormal(N, rng), F = random(nn, rng), D = random(P1, rng);
  for (int mode : {0, 1, -1}) {
    // The kernel replaces the orbitals in place, so each mode starts from freshly written inputs.
    put("C", C), put("F", F), put("D", D), put("e", Vec(N));
    cas_canonical_orbitals("F", "C", "e", "D", N, Nc, No, mode);
    const Vec C1 = get("C", N * N), e = get("e", N);
    free_all({"C", "F", "D", "e"});
    if (!msg_master) continue;
    auto fmo = [&](int p, int q) {
      double s = 0.0;
      for (int x = 0; x < N; ++x)
        for (int y = 0; y < N; ++y) s += C1[p * N + x] * F[pk(x, y)] * C1[q * N + y];
      return s;
    };
    auto overlap = [&](const Vec& A, int p, const Vec& B2, int q) {
      double s = 0.0;
      for (int x = 0; x < N; ++x) s += A[p * N + x] * B2[q * N + x];
      return s;
    };
    const int lo[3] = {0, Nc, Nco}, hi[3] = {Nc, Nco, N};
    for (int b = 0; b < 3; ++b)
      for (int p = lo[b]; p < hi[b]; ++p) {
        // Squared overlaps of a normalised new orbital with the old ones of its block add up to 1
        // only if nothing leaked into another block.
        double span = 0.0;
        for (int q = lo[b]; q < hi[b]; ++q) span += std::pow(overlap(C1, p, C, q), 2);
        EXPECT_NEAR(span, 1.0, 1e-12);  // stays in its block's span
        // Holds in every mode, also where the active block is not diagonal in F: the energy is
        // then just the diagonal element.
        EXPECT_NEAR(e[p], fmo(p, p), 1e-12);
        for (int q = lo[b]; q < p; ++q) {
          // Off-diagonal zeros and ascending energies are required of the active block only in
          // mode -1.
          if (b != 1 || mode == -1) {
            EXPECT_NEAR(fmo(p, q), 0.0, 1e-12);
            EXPECT_LE(e[q], e[p]);
          }
        }
      }
    if (mode == 0) {
      // Exact equality: mode 0 may not even flip a sign of an active orbital.
      for (int k = Nc * N; k < Nco * N; ++k) EXPECT_EQ(C1[k], C[k]);
    }
    if (mode == 1) {  // natural orbitals, descending occupation
      double prev = 1e300;
      for (int a = 0; a < No; ++a)
        for (int b = 0; b < No; ++b) {
          // D is given in the old active orbitals, so the overlaps of old with new orbitals serve
          // as the rotation matrix.
          double s = 0.0;
          for (int t = 0; t < No; ++t)
            for (int u = 0; u < No; ++u)
              s += overlap(C, Nc + t, C1, Nc + a) * D[pk(t, u)] * overlap(C, Nc + u, C1, Nc + b);
          if (a != b) {
            EXPECT_NEAR(s, 0.0, 1e-12);
          } else {
            EXPECT_LE(s, prev + 1e-12);
            prev = s;
          }
        }
    }
  }
}

// The gradient call comes first because it fills the inactive columns of "Gno", which the
// energy-weighted density then uses. The preconditioner and the final densities are checked
// alongside on the same spaces.
TEST(CasKernels, GradientPreconditionerDensities) {
  test_runtime_init(64, 64);
  std::mt19937 rng(10);
  const Vec C = orthonormal(N, rng), F = random(nn, rng), Gno = random(N * Nco, rng), D = random(P1, rng);
  Vec e = random(N, rng);
  // Ascending energies make every difference from a lower to a higher block non-negative.
  std::sort(e.begin(), e.end());
  // Inactive-active, inactive-virtual and active-virtual rotations: 6 + 4 + 6 = 16. With flag 0
  // the P1 = 6 active pairs are added, giving 22.
  const int64_t nx = No * Nc + Nv * Nc + Nv * No;
  put("C", C), put("F", F), put("Gno", Gno), put("D", D), put("e", e);
  double g = -1.0;
  cas_gradient_vector("G", "Gno", "F", "C", &g, N, Nc, No);
  const int n0 = mc_rotation_preconditioner("Z0", "e", "D", N, Nc, No, 0);
  const int n1 = mc_rotation_preconditioner("Z1", "e", "D", N, Nc, No, 1);
  cas_final_densities("Din", "Dtot", "D", "C", N, Nc, No);
  // "Gno" is read after the gradient, so B holds the new inactive columns and the untouched active
  // ones.
  const Vec gr = get("G", nx), Z0 = get("Z0", n0), Z1 = get("Z1", n1), Din = get("Din", nn),
            Dt = get("Dtot", nn), B = get("Gno", N * Nco);
  // The energy-weighted density of the columns left by the gradient.
  cas_energy_weighted_density("W", "Gno", "C", N, Nco);
  const Vec W = get("W", nn);
  free_all({"C", "F", "Gno", "D", "e", "G", "Z0", "Z1", "Din", "Dtot", "W"});
  EXPECT_EQ(n0, nx + P1);
  EXPECT_EQ(n1, nx);
  double gm = 0.0;
  if (msg_master) {
    auto col = [&](int q, int x) { return B[q * N + x]; };
    auto G = [&](int p, int q) {
      // Virtual orbitals have no column in "Gno"; their part of the antisymmetric difference is
      // zero.
      if (q >= Nco) return 0.0;
      double s = 0.0;
      for (int x = 0; x < N; ++x) s += C[p * N + x] * col(q, x);
      return s;
    };
    for (int i = 0; i < Nc; ++i)
      for (int x = 0; x < N; ++x) {
        double s = 0.0;
        for (int y = 0; y < N; ++y) s += F[pk(x, y)] * C[i * N + y];
        EXPECT_NEAR(col(i, x), s, 1e-13);
      }
    Vec ref;
    // Order of the gradient vector: inactive-active, inactive-virtual, active-virtual, with the
    // higher orbital running fastest.
    for (int i = 0; i < Nc; ++i)
      for (int t = 0; t < No; ++t) ref.push_back(G(Nc + t, i) - G(i, Nc + t));
    for (int i = 0; i < Nc; ++i)
      for (int a = 0; a < Nv; ++a) ref.push_back(G(Nco + a, i) - G(i, Nco + a));
    for (int t = 0; t < No; ++t)
      for (int a = 0; a < Nv; ++a) ref.push_back(G(Nco + a, Nc + t) - G(Nc + t, Nco + a));
    for (int64_t k = 0; k < nx; ++k) {
      EXPECT_NEAR(gr[k], ref[k], 1e-12) << k;
      gm = std::max(gm, std::fabs(ref[k]));
    }
    // Preconditioners: one shift for the whole vector.
    for (int flag : {0, 1}) {
      Vec d;
      for (int i = 0; i < Nc; ++i)
        for (int t = 0; t < No; ++t) d.push_back(e[Nc + t] - e[i]);
      // The active pairs sit between the first two blocks, so with flag 0 everything after the
      // first 6 elements moves up by 6.
      if (!flag)
        for (int t = 0; t < No; ++t)
          for (int u = 0; u <= t; ++u) d.push_back(e[Nc + t] - e[Nc + u]);
      for (int i = 0; i < Nc; ++i)
        for (int a = 0; a < Nv; ++a) d.push_back(e[Nco + a] - e[i]);
      for (int t = 0; t < No; ++t)
        for (int a = 0; a < Nv; ++a) d.push_back(e[Nco + a] - e[Nc + t]);
      const double mn = *std::min_element(d.begin(), d.end());
      // The shift lifts the smallest difference to 0.125 if it is not above that. With flag 0 the
      // pairs t = u give 0, so the shift is 0.125 and their elements become 1/0.125 = 8.
      const double s = mn <= 0.125 ? 0.125 - mn : 0.0;
      const Vec& Z = flag ? Z1 : Z0;
      for (size_t k = 0; k < d.size(); ++k) EXPECT_NEAR(Z[k], 1.0 / (d[k] + s), 1e-12);
    }
    for (int x = 0; x < N; ++x)
      for (int y = 0; y <= x; ++y) {
        double cc = 0.0, a = 0.0, w = 0.0;
        for (int i = 0; i < Nc; ++i) cc += 2.0 * C[i * N + x] * C[i * N + y];
        for (int t = 0; t < No; ++t)
          for (int u = 0; u < No; ++u) a += C[(Nc + t) * N + x] * D[pk(t, u)] * C[(Nc + u) * N + y];
        // The element with p >= q is used for both orders, which makes the result symmetric even
        // though G itself is not.
        for (int p = 0; p < Nco; ++p)
          for (int q = 0; q < Nco; ++q) w -= 2.0 * C[p * N + x] * C[q * N + y] * (p >= q ? G(p, q) : G(q, p));
        EXPECT_NEAR(Din[pk(x, y)], cc, 1e-13);
        EXPECT_NEAR(Dt[pk(x, y)], cc + a, 1e-13);
        EXPECT_NEAR(W[pk(x, y)], w, 1e-12);
      }
  }
  // Only the master computed a reference maximum, but every process checks its own g, so the value
  // has to be shared first.
  msg_op(&gm, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_NEAR(g, gm, 1e-12);
}

}  // namespace
