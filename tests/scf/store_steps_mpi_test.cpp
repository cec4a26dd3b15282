// The SCF steps on named store arrays, on 1 to 4 processes, against dense
// formulas evaluated here. Orbitals are an orthonormal set (eigenvectors of
// a fixed symmetric matrix) with the unit metric.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/store_steps.hpp"
#include "support/test_support.hpp"

namespace {

// Offset of row i in a packed lower triangle, so element (i, j) with j <= i sits at tri(i) + j,
// and tri(n) is the length of the whole triangle. For example (3, 1) is at 6 + 1 = 7.
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

// Closes the store left by the test before and opens a new one, so that each test can use names
// such as "C" or "Fa" again with its own contents and lengths.
void fresh_store() {
  test_runtime_init(64, 64);
  store_close();
  store_open("", -64);
}

using Mat = std::vector<double>;  // full n x n, element (i, j) at i + j n

// Expands a packed symmetric matrix for use in mul. The max/min pair sends (i, j) and (j, i) to
// the same stored element; the result is only right for symmetric input, not for a packed
// antisymmetric one.
Mat full(const Mat& P, int n) {
  Mat A(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i + j * n] = P[tri(std::max(i, j)) + std::min(i, j)];
  return A;
}

// Plain triple-loop product, independent of the library under test. A is n x k and B is k x m;
// with ta, A is stored k x n and its transpose is used, so l runs down a column of A. Two nested
// calls give C^T F C, the transform to the orbital basis used for the expected values below.
Mat mul(const Mat& A, const Mat& B, int n, int k, int m, bool ta = false) {
  Mat C(n * m, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      double s = 0;
      for (int l = 0; l < k; ++l) s += (ta ? A[l + i * k] : A[i + l * n]) * B[l + j * k];
      C[i + j * n] = s;
    }
  return C;
}

// A symmetric packed matrix with a spread spectrum.
Mat sym(int n, double a, double b) {
  // The diagonal rises in steps of 0.3 from a - 1, and the other elements are at most 0.05 in
  // size. Different a and b give different matrices, so that a step which mixes up two of its
  // inputs changes the result.
  Mat P(tri(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[tri(i) + j] = i == j ? 0.3 * i - 1.0 + a : 0.05 * std::sin(a * i + b * j + 0.3);
  return P;
}

// Orthonormal orbitals: the eigenvectors of a fixed matrix.
Mat orbitals(int n) {
  // Orbital k is column k, the n consecutive elements from k n. The input is fixed, so repeated
  // calls return the same set and a test can compare with the orbitals it stored.
  Mat P = sym(n, 0.7, 1.9), C(n * n), e(n);
  eig_sym(P.data(), C.data(), e.data(), n);
  return C;
}

Mat identity_packed(int n) {
  Mat S(tri(n), 0.0);
  for (int i = 0; i < n; ++i) S[tri(i) + i] = 1.0;
  return S;
}

// Called on all processes, but only the master writes. The item's length comes from the vector,
// which is why the tests also put zero vectors for items that a step will fill.
void put(const char* name, const Mat& x) {
  if (msg_master) store_write(name, 0, x.data(), 8 * static_cast<int64_t>(x.size()));
}

// Collective: the master reads and broadcasts, so the other processes must make the same call or
// the broadcast does not match. count and off are in doubles, and the factor 8 turns them into
// bytes.
Mat get(const char* name, int64_t count, int64_t off = 0) {
  Mat x(count);
  if (msg_master) store_read(name, 8 * off, x.data(), 8 * count);
  msg_op(x.data(), static_cast<int>(count), MSG_DOUBLE, 0, 'b');
  return x;
}

// Master only, no broadcast: for the master-only steps.
Mat get_master(const char* name, int64_t count, int64_t off = 0) {
  Mat x(count);
  store_read(name, 8 * off, x.data(), 8 * count);
  return x;
}

// Order of the matrices in most tests here. The helpers take their own n, which hides this one.
constexpr int n = 9;

TEST(StoreSteps, DensityAndItsChange) {
  fresh_store();
  const Mat C = orbitals(n);
  put("C", C);
  // The old density is 0.5 in each element, so the change expected in Dd is the new density minus
  // 0.5. The step has to use the old D before it is overwritten.
  put("D", Mat(tri(n), 0.5));
  put("Dd", Mat(tri(n), 0.0));
  scf_density_named("D", "Dd", "C", n, 3);
  const Mat D = get("D", tri(n)), Dd = get("Dd", tri(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += C[i + k * n] * C[j + k * n];
      EXPECT_NEAR(D[tri(i) + j], s, 1e-14);
      EXPECT_NEAR(Dd[tri(i) + j], s - 0.5, 1e-14);
    }
  // No item for the change and no occupied orbitals: D must still be overwritten, with exact
  // zeros, and not keep the density of the first call.
  scf_density_named("D", nullptr, "C", n, 0);
  for (double d : get("D", tri(n))) EXPECT_EQ(d, 0.0);
}

TEST(StoreSteps, EnergyAndFockOpenShellWithSpinTerm) {
  fresh_store();
  const Mat H = sym(n, 0.1, 0.2), J = sym(n, 0.3, 0.4), Ka = sym(n, 0.5, 0.6), Kb = sym(n, 0.7, 0.8),
            Da = sym(n, 0.9, 1.0), Db = sym(n, 1.1, 1.2), Hs = sym(n, 1.3, 1.4), Va = sym(n, 1.5, 1.6),
            Vb = sym(n, 1.7, 1.8);
  // Va and Vb go in under the names of the Fock matrices: the step adds to what "Fa" and "Fb"
  // already hold, as the expected values below show.
  for (auto [name, m] : {std::pair{"H", &H}, {"J", &J}, {"Ka", &Ka}, {"Kb", &Kb}, {"Da", &Da}, {"Db", &Db},
                         {"Hs", &Hs}, {"Fa", &Va}, {"Fb", &Vb}})
    put(name, *m);
  put("Dt", Mat(tri(n), 0.0));
  const double Enn = 3.0, xs = 0.25;
  double E1 = 0, EJ = 0, EK = 0, E = 0;
  scf_energy_and_fock("H", "Hs", "J", "Ka", "Kb", "Fa", "Fb", "Da", "Db", "Dt", &Enn, &E1, &EJ, &EK, &E, &xs, n, 0);
  if (!msg_master) return;
  // Trace of the product of two packed symmetric matrices. An element off the diagonal stands for
  // both (i, j) and (j, i), hence the weight 2.
  auto tr = [&](const Mat& A, const Mat& B) {
    double s = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) s += (i == j ? 1 : 2) * A[tri(i) + j] * B[tri(i) + j];
    return s;
  };
  // The spin term enters with +1/2 for alpha and -1/2 for beta, in the energy as in the two Fock
  // matrices. The initial contents of "Fa" and "Fb" add nothing to the energies returned.
  EXPECT_NEAR(E1, tr(H, Da) + tr(H, Db) + (tr(Hs, Da) - tr(Hs, Db)) / 2, 1e-13);
  EXPECT_NEAR(EJ, (tr(J, Da) + tr(J, Db)) / 2, 1e-13);
  EXPECT_NEAR(EK, xs * (tr(Ka, Da) + tr(Kb, Db)) / 2, 1e-13);
  EXPECT_NEAR(E, E1 + Enn + EJ + EK, 1e-13);
  // "J" now holds H + J, while EJ was expected from J alone, so the energy has to be taken before
  // the overwrite.
  const Mat Jn = get_master("J", tri(n)), Fa = get_master("Fa", tri(n)), Fb = get_master("Fb", tri(n)), Dt = get_master("Dt", tri(n));
  for (int64_t k = 0; k < tri(n); ++k) {
    EXPECT_NEAR(Jn[k], H[k] + J[k], 1e-15);
    EXPECT_NEAR(Fa[k], Va[k] + xs * Ka[k] + H[k] + J[k] + Hs[k] / 2, 1e-14);
    EXPECT_NEAR(Fb[k], Vb[k] + xs * Kb[k] + H[k] + J[k] - Hs[k] / 2, 1e-14);
    EXPECT_NEAR(Dt[k], Da[k] + Db[k], 1e-15);
  }
}

TEST(StoreSteps, DiagonalizeBlocksAndHalfDifference) {
  fresh_store();
  const Mat Fa = sym(n, 0.2, 0.5), Fb = sym(n, 0.4, 0.1), C = orbitals(n);
  put("Fa", Fa);
  put("Fb", Fb);
  put("C", C);
  put("e", Mat(n));
  put("e2", Mat(n));
  scf_diagonalize("Fa", "Fb", "C", "e", "e2", n, 3, 2);
  const Mat Cn = get("C", n * n), e = get("e", n), e2 = get("e2", n);
  Mat F(tri(n)), Fd(tri(n));
  // The averaged matrix F is the one diagonalised; for the half difference Fd only the diagonal in
  // the new orbitals is expected, in e2.
  for (int64_t k = 0; k < tri(n); ++k) {
    F[k] = 0.5 * (Fa[k] + Fb[k]);
    Fd[k] = 0.5 * (Fa[k] - Fb[k]);
  }
  const Mat Fmo = mul(Cn, mul(full(F, n), Cn, n, n, n), n, n, n, true);
  const Mat Fdmo = mul(Cn, mul(full(Fd, n), Cn, n, n, n), n, n, n, true);
  // Sizes 3 and 2 as passed to the step, and the remaining 4. Elements of F between different
  // blocks need not vanish and are not tested; likewise the energies ascend only inside a block.
  const int block[n] = {0, 0, 0, 1, 1, 2, 2, 2, 2};
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(Fmo[i + i * n], e[i], 1e-12);
    EXPECT_NEAR(Fdmo[i + i * n], e2[i], 1e-12);
    for (int j = 0; j < i; ++j)
      if (block[i] == block[j]) {
        EXPECT_NEAR(Fmo[i + j * n], 0.0, 1e-12) << i << " " << j;
      }
    if (i > 0 && block[i] == block[i - 1]) {
      EXPECT_LE(e[i - 1], e[i]);
    }
  }
  // The orbitals of a block span the same space as before.
  const Mat O = mul(C, Cn, n, n, n, true);
  // Overlaps of the old orbitals 0..2 with the new orbitals 3..8. If the first block was only
  // rotated within itself, these 18 elements vanish; the sum is of squares, so 1e-24 means about
  // 1e-12 per element.
  double s = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 3; j < n; ++j) s += O[i + j * n] * O[i + j * n];
  EXPECT_NEAR(s, 0.0, 1e-24);
}

TEST(StoreSteps, DenominatorsAndRotationGradient) {
  fresh_store();
  const int na = 3, nb = 2;
  const Mat ea = {-1.0, -0.6, -0.45, -0.35, 0.2, 0.5, 0.9, 1.1, 1.3}, eb = {-1.1, -0.7, 0.1, 0.3, 0.4, 0.6, 0.8, 1.0, 1.2};
  put("ea", ea);
  put("eb", eb);
  // Alpha pairs come first, then beta: 6 x 3 + 7 x 2 = 18 + 14 = 32. Inside a spin the virtual
  // index runs fastest.
  const int64_t N = (n - na) * na + (n - nb) * nb;
  put("P", Mat(2 * N));
  scf_denominators("P", "ea", "eb", n, na, nb, 0, 1, 0.25);
  // The result is read from the second N doubles of "P", the section selected by the index 1 in
  // the call.
  const Mat P = get("P", N, N);
  // Smallest difference 0.1 (alpha, -0.45 -> -0.35): every element shifted by 0.15.
  EXPECT_NEAR(P[2 * (n - na) + 0], 1.0 / 0.25, 1e-12);
  // The stored values are reciprocals: -0.35 + 1.0 + 0.15 = 0.8 gives 1.25. Beta gets the same
  // shift of 0.15 although its own smallest difference is 0.8, so the shift is common to both
  // spins.
  EXPECT_NEAR(P[0], 1.0 / (ea[na] - ea[0] + 0.15), 1e-12);
  EXPECT_NEAR(P[(n - na) * na], 1.0 / (eb[nb] - eb[0] + 0.15), 1e-12);

  const Mat Fa = sym(n, 0.2, 0.5), Fb = sym(n, 0.4, 0.1), Ca = orbitals(n);
  Mat Cb = Ca;
  // Exchanges the beta orbitals 0 (occupied) and 4 (virtual). The beta gradient then differs from
  // one made with the alpha orbitals, so using the wrong set would show.
  std::swap_ranges(Cb.begin(), Cb.begin() + n, Cb.begin() + 4 * n);
  put("Fa", Fa);
  put("Fb", Fb);
  put("Ca", Ca);
  put("Cb", Cb);
  put("G", Mat(N));
  double gmax = 0;
  scf_rotation_gradient("G", "Fa", "Fb", "Ca", "Cb", &gmax, n, na, nb, 0);
  const Mat G = get("G", N);
  const Mat A = mul(Ca, mul(full(Fa, n), Ca, n, n, n), n, n, n, true);
  const Mat B = mul(Cb, mul(full(Fb, n), Cb, n, n, n), n, n, n, true);
  double big = 0;
  for (int i = 0; i < na; ++i)
    for (int a = 0; a < n - na; ++a) EXPECT_NEAR(G[i * (n - na) + a], A[(na + a) + i * n], 1e-13);
  for (int i = 0; i < nb; ++i)
    for (int a = 0; a < n - nb; ++a) EXPECT_NEAR(G[(n - na) * na + i * (n - nb) + a], B[(nb + a) + i * n], 1e-13);
  for (double g : G) big = std::max(big, std::fabs(g));
  if (msg_master) {
    EXPECT_DOUBLE_EQ(gmax, big);
  }
}

// A single angle x between virtual a and occupied i: c_i -> cos x c_i + sin x c_a.
TEST(StoreSteps, PlaneRotationOfOnePair) {
  fresh_store();
  // The skipped orbital is outside the rotation: m = 8 orbitals take part, 6 of them virtual,
  // which gives 12 angles per spin and N = 24.
  const int na = 2, nb = 2, skip = 1, m = n - skip;
  const Mat C = orbitals(n);
  put("Ca", C);
  put("Cb", C);
  const int64_t N = 2 * (m - na) * na;
  Mat X(N, 0.0);
  const double x = 0.3;
  X[1 * (m - na) + 2] = x;  // alpha: occupied 1, virtual 2 (orbitals skip+1 and skip+na+2)
  put("X", X);
  scf_apply_rotations("X", "Ca", "Cb", n, skip, na, nb, 0);
  const Mat Ca = get("Ca", n * n), Cb = get("Cb", n * n);
  // Here orbitals 2 and 5. Both new columns are built from the old pair; the minus sign in the
  // second keeps them orthonormal.
  const int oi = skip + 1, va = skip + na + 2;
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(Ca[oi * n + k], std::cos(x) * C[oi * n + k] + std::sin(x) * C[va * n + k], 1e-15);
    EXPECT_NEAR(Ca[va * n + k], std::cos(x) * C[va * n + k] - std::sin(x) * C[oi * n + k], 1e-15);
    // Orbital 0 is the skipped one, 1 is occupied and 3 virtual, both with zero angles. They must
    // come back bit for bit, as must the whole beta set below.
    for (int o : {0, 1, 3}) EXPECT_EQ(Ca[o * n + k], C[o * n + k]);
  }
  EXPECT_EQ(Cb, C);
}

// BFGS in product form: the first step is -d o g; after an update the
// inverse Hessian maps the gradient change onto the step taken (secant).
TEST(StoreSteps, QuasiNewtonStepAndSecantCondition) {
  fresh_store();
  const int N = 7;
  Mat d(N), g1(N), g2(N);
  for (int k = 0; k < N; ++k) {
    d[k] = 1.0 / (1.0 + k);
    g1[k] = std::sin(0.8 * k + 0.1);
    g2[k] = 0.3 * std::cos(0.5 * k + 0.4);
  }
  // The diagonal d fills the first N doubles; the first pair of update vectors is read back below
  // from N (u) and 2 N (v).
  Mat Hq(5 * N, 0.0);
  std::copy(d.begin(), d.end(), Hq.begin());
  put("Hq", Hq);
  // Made longer than one gradient before put writes g1 to its first N doubles. The second call is
  // given only g2 there, so the step itself must have kept g1 for the gradient change.
  if (msg_master) store_alloc("G", 8 * 3 * N);
  put("G", g1);
  put("X", Mat(N));
  // Goes in as the limit on the largest element and comes back as the largest element taken, so it
  // must be set again before each call.
  double xmax = 10.0;
  int npair = 0;
  scf_quasi_newton_step("X", "G", "Hq", &xmax, &npair, N, 0);
  // From here on only the master goes on, and the later calls of the step are made by it alone.
  if (!msg_master) return;
  const Mat s = get_master("X", N);
  for (int k = 0; k < N; ++k) EXPECT_NEAR(s[k], -d[k] * g1[k], 1e-15);
  double smax = 0;
  for (double t : s) smax = std::max(smax, std::fabs(t));
  EXPECT_EQ(xmax, smax);  // below the limit: the largest element taken
  // Second call with the new gradient g2.
  store_write("G", 0, g2.data(), 8 * N);
  xmax = 10.0;
  scf_quasi_newton_step("X", "G", "Hq", &xmax, &npair, N, 1);
  ASSERT_EQ(npair, 1);
  const Mat u = get_master("Hq", N, N), v = get_master("Hq", N, 2 * N);
  // H gamma with gamma = g2 - g1 equals the previous step s.
  Mat gam(N), h(N);
  double ug = 0, vg = 0;
  for (int k = 0; k < N; ++k) gam[k] = g2[k] - g1[k];
  for (int k = 0; k < N; ++k) {
    ug += u[k] * gam[k];
    vg += v[k] * gam[k];
  }
  // The inverse Hessian is diag(d) + u u^T + u v^T + v u^T. Applied to gam, u collects ug + vg and
  // v collects ug, so no matrix needs to be formed.
  for (int k = 0; k < N; ++k) EXPECT_NEAR(d[k] * gam[k] + (ug + vg) * u[k] + ug * v[k], s[k], 1e-13) << k;
  // A tight element limit scales the whole step.
  xmax = 1e-3;
  scf_quasi_newton_step("X", "G", "Hq", &xmax, &npair, N, 0);
  const Mat x = get_master("X", N);
  double big = 0;
  for (double t : x) big = std::max(big, std::fabs(t));
  EXPECT_NEAR(big, 1e-3, 1e-15);
}

TEST(StoreSteps, EnergyWeightedDensityAndDiisError) {
  fresh_store();
  const int na = 3;
  const Mat F = sym(n, 0.2, 0.5), C = orbitals(n);
  put("F", F);
  put("C", C);
  put("W", Mat(tri(n)));
  // F and C are passed for both spins. C does not diagonalise F, so the expected W needs the whole
  // occupied block of C^T F C, not just its diagonal.
  scf_energy_weighted_density_named("W", "F", "F", "C", "C", n, na, na, 1);
  const Mat W = get("W", tri(n));
  const Mat Fmo = mul(C, mul(full(F, n), C, n, n, n), n, n, n, true);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0;
      for (int i = 0; i < na; ++i)
        for (int j = 0; j < na; ++j) s += C[p + i * n] * Fmo[i + j * n] * C[q + j * n];
      EXPECT_NEAR(W[tri(p) + q], -2 * s, 1e-13);
    }
  // DIIS error of F against its own occupied space (unit metric, M = 1):
  // zero once F is block diagonal in C, here F itself is not.
  Mat M(n * n, 0.0);
  for (int i = 0; i < n; ++i) M[i + i * n] = 1.0;
  put("S", identity_packed(n));
  put("M", M);
  // Room for two packed error vectors. The first stays zero and the new one goes to the second,
  // from tri(n) = 45 on.
  put("Hist", Mat(2 * tri(n)));
  double dots[2] = {0, 0};
  scf_diis_error_vector("Hist", "F", "S", "C", "M", dots, na, n, 1, 2);
  const Mat E = get("Hist", tri(n), tri(n));
  // E = D F - F D with D = C_o C_o^T (unit metric).
  Mat D(n * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int i = 0; i < na; ++i) D[p + q * n] += C[p + i * n] * C[q + i * n];
  const Mat DF = mul(D, full(F, n), n, n, n), FD = mul(full(F, n), D, n, n, n);
  double ee = 0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      EXPECT_NEAR(E[tri(p) + q], DF[p + q * n] - FD[p + q * n], 1e-13);
      // E is antisymmetric, but the dot product runs over the packed elements once, without the
      // weight 2 that a full matrix product would give.
      ee += E[tri(p) + q] * E[tri(p) + q];
    }
  if (msg_master) {
    EXPECT_NEAR(dots[1], ee, 1e-13);
    // Product of the new error vector with the first stored one, which is zero.
    EXPECT_EQ(dots[0], 0.0);
  }
}

// Eigenvectors assigned to the slots of the old orbitals they resemble most,
// then ordered by energy inside each block.
TEST(StoreSteps, CanonicalizeBlocksKeepsOrbitalOrder) {
  fresh_store();
  Mat C(n * n, 0.0);
  for (int i = 0; i < n; ++i) C[i + i * n] = 1.0;
  // F nearly diagonal with descending diagonal: eigenvector k resembles unit k.
  Mat F(tri(n), 0.0);
  for (int i = 0; i < n; ++i) {
    F[tri(i) + i] = 2.0 - 0.2 * i;
    if (i > 0) F[tri(i) + i - 1] = 0.01;
  }
  // Two matrices in a row, combined with the weights 0.5 and 0: 0.5 x 2 F gives F back, and the
  // constant 7 would spoil the result if the second matrix entered at all.
  Mat Flist(2 * tri(n));
  for (int64_t k = 0; k < tri(n); ++k) {
    Flist[k] = 2.0 * F[k];
    Flist[tri(n) + k] = 7.0;
  }
  put("Fl", Flist);
  put("C", C);
  put("e", Mat(n));
  const double w[2] = {0.5, 0.0};
  scf_canonicalize_blocks("Fl", "C", "e", w, 4, 0, n, 2);
  const Mat Cn = get("C", n * n), e = get("e", n);
  for (int i = 0; i < n; ++i) {
    // Slots 0 and 4 begin a block and have no predecessor to compare with. Across the boundary the
    // energies fall, from about 2.0 in slot 3 to about 0.4 in slot 4.
    if (i != 0 && i != 4) {
      EXPECT_LT(e[i - 1], e[i]) << i;
    }
    // The coupling of 0.01 is small against the spacing of 0.2, so one component dominates each
    // eigenvector and names the unit vector it came from. Slot 0 holds unit 3 and slot 4 holds
    // unit 8.
    int big = 0;
    for (int k = 1; k < n; ++k)
      if (std::fabs(Cn[i * n + k]) > std::fabs(Cn[i * n + big])) big = k;
    // Sorted ascending inside [0, 4) and [4, n): slot i holds unit 3 - i,
    // resp. n + 3 - i.
    EXPECT_EQ(big, i < 4 ? 3 - i : n + 3 - i) << i;
  }
}

TEST(StoreSteps, RestrictedOpenShellEffectiveFock) {
  fresh_store();
  const int nc = 2, no = 2;
  const Mat Fa = sym(n, 0.2, 0.5), Fb = sym(n, 0.4, 0.1);
  // With unit orbitals and the unit metric the orbital and basis indices coincide, so the blocks
  // can be read straight from the packed indices: closed 0..1, open 2..3, virtual 4..8.
  Mat C(n * n, 0.0);
  for (int i = 0; i < n; ++i) C[i + i * n] = 1.0;
  put("Fa", Fa);
  put("Fb", Fb);
  put("S", identity_packed(n));
  put("C", C);
  put("Fo", Mat(tri(n)));
  scf_rohf_effective_fock("Fo", "Fa", "Fb", "S", "C", nc, no, n);
  const Mat Fo = get("Fo", tri(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int64_t k = tri(i) + j;
      const bool open_closed = i >= nc && i < nc + no && j < nc;
      const bool virt_open = i >= nc + no && j >= nc && j < nc + no;
      // Only j <= i is stored, so one order of each pair of spaces is enough. For example (2, 0)
      // takes Fb, (4, 2) takes Fa, and (4, 0), virtual with closed, takes the average like the
      // diagonal blocks.
      const double want = open_closed ? Fb[k] : virt_open ? Fa[k] : 0.5 * (Fa[k] + Fb[k]);
      EXPECT_NEAR(Fo[k], want, 1e-14) << i << " " << j;
    }
}

TEST(StoreSteps, SmallOperations) {
  fresh_store();
  const int m = 4;
  const Mat A = sym(m, 0.3, 0.9), V = {1, 2, 3, 4, -1, 0.5, 2, 0};
  const Mat Af = full(A, m);
  if (msg_master) {
    store_write("A", 0, A.data(), 8 * A.size());
    store_alloc("V", 8 * 3 * m);
    store_write("V", 0, V.data(), 8 * V.size());
    store_alloc("Y1", 8 * m);
    store_alloc("Y2", 8 * m);
    // The step leaves A V_1 in "Y1", A V_2 in "Y2" and their sum in the first m doubles of "V",
    // destroying V_1.
    scf_fit_vectors_mat_vec("A", "Y1", "Y2", "V", m, 2);
    const Mat y1 = get_master("Y1", m), y2 = get_master("Y2", m), v0 = get_master("V", m);
    const Mat a1 = mul(Af, Mat(V.begin(), V.begin() + m), m, m, 1), a2 = mul(Af, Mat(V.begin() + m, V.end()), m, m, 1);
    for (int i = 0; i < m; ++i) {
      EXPECT_NEAR(y1[i], a1[i], 1e-14);
      EXPECT_NEAR(y2[i], a2[i], 1e-14);
      EXPECT_NEAR(v0[i], a1[i] + a2[i], 1e-14);
    }
    // m = 1: the same vector twice, V = 2 A V_1.
    store_write("V", 0, V.data(), 8 * m);
    scf_fit_vectors_mat_vec("A", "Y1", "Y2", "V", m, 1);
    const Mat z = get_master("V", m);
    for (int i = 0; i < m; ++i) EXPECT_NEAR(z[i], 2 * a1[i], 1e-14);
    // Linear combinations in place.
    scf_store_lincomb("V", "V", nullptr, 0, 0, 0, m, 2.0, 0.0);
    const Mat z2 = get_master("V", m);
    for (int i = 0; i < m; ++i) EXPECT_NEAR(z2[i], 4 * a1[i], 1e-14);
    // Without any input item the call fills the range with exact zeros.
    scf_store_lincomb("V", nullptr, nullptr, 0, 0, 0, m, 0.0, 0.0);
    for (double t : get_master("V", m)) EXPECT_EQ(t, 0.0);
  }
  // Pair rotations: antisymmetric part over the energy difference.
  const double e[3] = {-1.0, -1.0, 0.5};
  // For (2, 0) half the difference is (6 - 2) / 2 = 2 over -1.5, so the angle is 4/3. The pair (1,
  // 0) has a nonzero difference too, 3 against 1, but equal energies: below the threshold 1e-8 the
  // angle is set to zero instead of dividing by zero.
  const double Am[9] = {0, 1, 2, 3, 0, 4, 6, 5, 0};  // (i, j) at i 3 + j
  double Xr[6];
  scf_pair_rotation(Xr, Am, e, 3, 1e-8);
  EXPECT_EQ(Xr[1], 0.0);                                // degenerate pair (1, 0)
  EXPECT_NEAR(Xr[3], -((6.0 - 2.0) / 2) / (e[0] - e[2]), 1e-15);  // (2, 0)
  EXPECT_NEAR(Xr[4], -((5.0 - 4.0) / 2) / (e[1] - e[2]), 1e-15);  // (2, 1)
  EXPECT_EQ(Xr[0], 0.0);
  EXPECT_EQ(Xr[2], 0.0);
  EXPECT_EQ(Xr[5], 0.0);
}

}  // namespace
