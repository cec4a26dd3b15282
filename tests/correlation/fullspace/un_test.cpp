// Unrestricted class-block kernels on a spin-blocked system against the
// spin-orbital kernels on the same system written over spin orbitals
// (those are checked against derivatives of their Lagrangian in
// snc_test): energies, gradients, residuals, the response right-hand side
// and residual agree block by block, and the densities contract to
//   L = E0 + E2 + sum Z.G + Zaa.Raa + Zbb.Rbb + 4 Zba.Rba.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/support/fullspace_model.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

// Orbital counts of one test system. The core count is shared by both spins, and n() uses the
// alpha counts alone, so Noa + Nva must equal Nob + Nvb. For {1, 3, 2, 2, 3} both spins give 6
// spatial orbitals, with No() = 5 and Nv() = 5 spin orbitals.
struct UnDims {
  int Nc, Noa, Nob, Nva, Nvb;
  int n() const { return Nc + Noa + Nva; }  // spatial orbitals per spin
  int No() const { return Noa + Nob; }
  int Nv() const { return Nva + Nvb; }
};

// Spin orbitals: core alpha, core beta, occupied alpha, occupied beta,
// virtual alpha, virtual beta.
FsRange so_range(char cls, char spin, const UnDims& d) {
  const bool b = spin == 'b';
  // The range is {offset, count}. Core alpha starts at 0 and core beta directly after it, both
  // with the same count.
  if (cls == 'c') return {b ? d.Nc : 0, d.Nc};
  // Occupied orbitals start after both core blocks. With {1, 3, 2, 2, 3}, occupied alpha is {2, 3}
  // and occupied beta {5, 2}.
  if (cls == 'o') return {2 * d.Nc + (b ? d.Noa : 0), b ? d.Nob : d.Noa};
  // Any class letter other than c or o is taken as virtual. In the same example virtual alpha is
  // {7, 2} and virtual beta {9, 3}, which ends at 12 = 2 * 6.
  return {2 * d.Nc + d.No() + (b ? d.Nva : 0), b ? d.Nvb : d.Nva};
}
// Position of spin orbital k of (cls, spin) within the spin-orbital class.
int in_class(char cls, char spin, int k, const UnDims& d) {
  // The class blocks hold alpha before beta, as so_range does, but count from the start of the
  // class. With Noa = 3, the first occupied beta orbital is therefore at 3, whatever the core
  // size.
  const bool b = spin == 'b';
  if (cls == 'c') return k + (b ? d.Nc : 0);
  if (cls == 'o') return k + (b ? d.Noa : 0);
  return k + (b ? d.Nva : 0);
}

// "Hco_a", "Vcoov_ba": the block of the spin-orbital arrays (the mixed-spin
// antisymmetrised integrals are the plain ones: the exchange part vanishes).
Vec un_block(const FsOrbitalArrays& so, const std::string& name, const UnDims& d) {
  // The leading H or V is skipped, the letters up to the underscore are classes and the rest are
  // spins: "Vcoov_ba" gives cls "coov" and spin "ba".
  const size_t u = name.find('_');
  const std::string cls = name.substr(1, u - 1), spin = name.substr(u + 1);
  FsRange r[4];
  if (cls.size() == 2) {
    // One-electron blocks have a single spin letter, used for both indices.
    for (int k = 0; k < 2; ++k) r[k] = so_range(cls[k], spin[0], d);
    return fsm_block(so, r, 2);
  }
  // Spins alternate over the four indices, so the first and third share one spin and the second
  // and fourth the other. "Vcoov_ba" is core beta, occupied alpha, occupied beta, virtual alpha.
  for (int k = 0; k < 4; ++k) r[k] = so_range(cls[k], spin[k % 2], d);
  return fsm_block(so, r, 4);
}

// Sub-block [s1][s2] of a spin-orbital two-index class block.
Vec sub2(const Vec& X, char c1, char s1, char c2, char s2, const UnDims& d, int n2) {
  // n2 is the full column count of X, both spins together, while the result is packed row by row
  // with the extents of the chosen spins only. That packing is the one the tests compare with the
  // kernel blocks.
  Vec b;
  const int m1 = so_range(c1, s1, d).n, m2 = so_range(c2, s2, d).n;
  for (int p = 0; p < m1; ++p)
    for (int q = 0; q < m2; ++q) b.push_back(X[in_class(c1, s1, p, d) * n2 + in_class(c2, s2, q, d)]);
  return b;
}
// Sub-block of a spin-orbital doubles array with the given spins.
Vec sub4(const Vec& X, const char* s, const UnDims& d) {
  // s gives the spins in index order: two occupied, then two virtual. "baba" therefore yields a
  // block laid out as [Nob][Noa][Nvb][Nva], the same as the ba amplitudes.
  Vec b;
  const int No = d.No(), Nv = d.Nv();
  const int n0 = so_range('o', s[0], d).n, n1 = so_range('o', s[1], d).n, n2 = so_range('v', s[2], d).n,
            n3 = so_range('v', s[3], d).n;
  for (int i = 0; i < n0; ++i)
    for (int j = 0; j < n1; ++j)
      for (int a = 0; a < n2; ++a)
        for (int e = 0; e < n3; ++e)
          b.push_back(X[((in_class('o', s[0], i, d) * No + in_class('o', s[1], j, d)) * Nv + in_class('v', s[2], a, d)) *
                            Nv +
                        in_class('v', s[3], e, d)]);
  return b;
}

// Spin-orbital doubles from the aa, bb and ba blocks (all signed copies).
Vec so_doubles(const Vec& aa, const Vec& bb, const Vec& ba, const UnDims& d) {
  const int No = d.No(), Nv = d.Nv();
  // Six spin patterns are filled below: aaaa, bbbb, baba, abab, baab and abba. The others do not
  // conserve spin and stay zero.
  Vec X(No * No * Nv * Nv, 0.0);
  auto put = [&](const Vec& src, char s0, char s1, char s2, char s3, bool swap_pairs, double f) {
    // src over [s0][s1][s2][s3], or for swap_pairs the ba block read as
    // [x][w][z][y].
    const int n0 = so_range('o', s0, d).n, n1 = so_range('o', s1, d).n, n2 = so_range('v', s2, d).n,
              n3 = so_range('v', s3, d).n;
    for (int i = 0; i < n0; ++i)
      for (int j = 0; j < n1; ++j)
        for (int a = 0; a < n2; ++a)
          for (int e = 0; e < n3; ++e) {
            // Exchanging both index pairs at once leaves the doubles unchanged, so the abab
            // element [i][j][a][e] is read from ba as [j][i][e][a]. Here n0 and n1 are Noa and
            // Nob, n2 and n3 are Nva and Nvb, so the strides n0, n3, n2 are those of the ba array.
            const double v = swap_pairs ? src[((j * n0 + i) * n3 + e) * n2 + a] : src[((i * n1 + j) * n2 + a) * n3 + e];
            X[((in_class('o', s0, i, d) * No + in_class('o', s1, j, d)) * Nv + in_class('v', s2, a, d)) * Nv +
              in_class('v', s3, e, d)] = f * v;
          }
  };
  // The same-spin blocks go in as they are, so they must already be antisymmetric for the whole
  // array to be so.
  put(aa, 'a', 'a', 'a', 'a', false, 1);
  put(bb, 'b', 'b', 'b', 'b', false, 1);
  put(ba, 'b', 'a', 'b', 'a', false, 1);
  put(ba, 'a', 'b', 'a', 'b', true, 1);
  // T[I][i][a][A] = -T[I][i][A][a]: read ba[I][i][A][a] at swapped virtuals.
  const int Nob = d.Nob, Noa = d.Noa, Nvb = d.Nvb, Nva = d.Nva;
  // The last two patterns exchange only one pair, which costs a sign. After this loop each ba
  // element stands in four places, twice with plus and twice with minus; this is the source of the
  // factor 4 in the mixed-spin contractions.
  for (int I = 0; I < Nob; ++I)
    for (int i = 0; i < Noa; ++i)
      for (int A = 0; A < Nvb; ++A)
        for (int a = 0; a < Nva; ++a) {
          const double v = ba[((I * Noa + i) * Nvb + A) * Nva + a];
          const int oI = in_class('o', 'b', I, d), oi = in_class('o', 'a', i, d);
          const int vA = in_class('v', 'b', A, d), va = in_class('v', 'a', a, d);
          X[((oI * No + oi) * Nv + va) * Nv + vA] = -v;
          X[((oi * No + oI) * Nv + vA) * Nv + va] = -v;
        }
  return X;
}

// Spin-orbital two-index array from alpha and beta blocks (zero between spins).
Vec so_two(const Vec& a, const Vec& b, char c1, char c2, const UnDims& d) {
  // Full extents of both classes over the two spins; n2 is the row stride of the result, while m2
  // below is the stride of the one-spin source.
  const int n1 = so_range(c1, 'a', d).n + so_range(c1, 'b', d).n, n2 = so_range(c2, 'a', d).n + so_range(c2, 'b', d).n;
  Vec X(n1 * n2, 0.0);
  for (char s : {'a', 'b'}) {
    const Vec& src = s == 'a' ? a : b;
    const int m1 = so_range(c1, s, d).n, m2 = so_range(c2, s, d).n;
    for (int p = 0; p < m1; ++p)
      for (int q = 0; q < m2; ++q) X[in_class(c1, s, p, d) * n2 + in_class(c2, s, q, d)] = src[p * m2 + q];
  }
  return X;
}

// The order must follow the pointer members of UnV, because make_un_data fills that record by
// position. The density test also walks this list, leaving out some names, to fill UnP.
const char* kVNames[84] = {
    "Vcccc_aa", "Vcccc_bb", "Vcccc_ba", "Vccco_aa", "Vccco_bb", "Vccco_ba", "Vccco_ab", "Vcccv_aa", "Vcccv_bb",
    "Vcccv_ba", "Vcccv_ab", "Vcoco_aa", "Vcoco_bb", "Vcoco_ba", "Vcoco_ab", "Vccoo_aa", "Vccoo_bb", "Vccoo_ba",
    "Vcocv_aa", "Vcocv_bb", "Vcocv_ba", "Vcocv_ab", "Vcovc_ba", "Vcovc_ab", "Vccov_aa", "Vccov_bb", "Vccov_ba",
    "Vccov_ab", "Vcvcv_aa", "Vcvcv_bb", "Vcvcv_ba", "Vcvcv_ab", "Vccvv_aa", "Vccvv_bb", "Vccvv_ba", "Vcooo_aa",
    "Vcooo_bb", "Vcooo_ba", "Vcooo_ab", "Vcoov_aa", "Vcoov_bb", "Vcoov_ba", "Vcoov_ab", "Vocov_ba", "Vocov_ab",
    "Vcvoo_aa", "Vcvoo_bb", "Vcvoo_ba", "Vcvoo_ab", "Vcvov_aa", "Vcvov_bb", "Vcvov_ba", "Vcvov_ab", "Vcvvo_ba",
    "Vcvvo_ab", "Vcovv_aa", "Vcovv_bb", "Vcovv_ba", "Vcovv_ab", "Vcvvv_aa", "Vcvvv_bb", "Vcvvv_ba", "Vcvvv_ab",
    "Voooo_aa", "Voooo_bb", "Voooo_ba", "Vooov_aa", "Vooov_bb", "Vooov_ba", "Vooov_ab", "Vovov_aa", "Vovov_bb",
    "Vovov_ba", "Vovov_ab", "Voovv_aa", "Voovv_bb", "Voovv_ba", "Vovvv_aa", "Vovvv_bb", "Vovvv_ba", "Vovvv_ab",
    "Vvvvv_aa", "Vvvvv_bb", "Vvvvv_ba"};
// The order must follow the members of UnH, and it serves for UnD in the density test as well.
// Alpha stands at even positions and beta at odd ones.
const char* kHNames[12] = {"Hcc_a", "Hcc_b", "Hco_a", "Hco_b", "Hcv_a", "Hcv_b",
                           "Hoo_a", "Hoo_b", "Hov_a", "Hov_b", "Hvv_a", "Hvv_b"};

// A spin-blocked system in both forms: the spin-orbital arrays, their SNC
// class blocks, and the UN blocks by name with the records pointing at them.
struct UnData {
  FsOrbitalArrays so;
  // sob is keyed by class alone, such as "Vcoov", and spans both spins. blocks is keyed by class
  // and spin, such as "Vcoov_ba".
  std::map<std::string, Vec> sob, blocks;
  // V and H own nothing: they point into the vectors of blocks. They stay valid only while this
  // object lives and those vectors keep their storage, and a copied record still points at the
  // original blocks.
  UnV V;
  UnH H;
};

// Ca, Cb: n x n, C[mu n + p], spatial orbitals core, occupied, virtual.
void make_un_data(UnData& u, const FsModel& spatial, const Vec& Ca, const Vec& Cb, const UnDims& d) {
  const int n = d.n(), N = 2 * n;
  // Rows are basis functions, alpha then beta; columns are spin orbitals in so_range order. Each
  // spin fills only its own rows, so no orbital mixes spins.
  Vec C(N * N, 0.0);
  for (char s : {'a', 'b'}) {
    const Vec& Cs = s == 'a' ? Ca : Cb;
    // col runs without gaps through the spatial orbitals of one spin, while r.off jumps between
    // the class blocks. With {1, 3, 2, 2, 3}, the first occupied beta orbital is spatial column 1
    // and goes to spin-orbital column 5.
    int col = 0;
    for (char cls : {'c', 'o', 'v'}) {
      const FsRange r = so_range(cls, s, d);
      for (int k = 0; k < r.n; ++k, ++col)
        for (int mu = 0; mu < n; ++mu) C[(mu + (s == 'b' ? n : 0)) * N + r.off + k] = Cs[mu * n + col];
    }
  }
  // Both forms come from this one transformed set of integrals, so a difference between the
  // kernels cannot stem from the input.
  u.so = fsm_transform(fsm_spin_blocked(spatial), C, N);
  u.sob = fsm_class_blocks(u.so, 2 * d.Nc, d.No(), d.Nv());
  for (const char* v : kVNames) u.blocks[v] = un_block(u.so, v, d);
  for (const char* h : kHNames) u.blocks[h] = un_block(u.so, h, d);
  const double** vf = reinterpret_cast<const double**>(&u.V);
  // The assert ties the member count to the name list but says nothing about order. A member moved
  // within UnV needs the same move in kVNames.
  static_assert(sizeof(UnV) == 84 * sizeof(const double*));
  // The pointers are taken once all blocks have been assigned, since a later assignment could move
  // a vector's storage.
  for (int k = 0; k < 84; ++k) vf[k] = u.blocks[kVNames[k]].data();
  const double** hf = reinterpret_cast<const double**>(&u.H);
  static_assert(sizeof(UnH) == 12 * sizeof(const double*));
  for (int k = 0; k < 12; ++k) hf[k] = u.blocks[kHNames[k]].data();
}

struct UnCase {
  UnDims d;
  unsigned seed;
};

// Fixture with one random spin-blocked system per case. SetUp builds the integrals in both forms,
// draws amplitudes and multipliers by spin block, and then expands them to spin orbitals, so each
// test can feed the same data to a UN kernel and to its spin-orbital counterpart.
class UnKernels : public ::testing::TestWithParam<UnCase> {
 protected:
  void SetUp() override {
    test_runtime_init();
    d = GetParam().d;
    // All data come from this one generator in a fixed order, so an added or moved draw changes
    // every value after it.
    std::mt19937 rng(GetParam().seed);
    const int n = d.n();
    spatial = fsm_random(n, rng);
    // Different generic alpha and beta orbitals.
    Ca = fsm_random_vec(n * n, 0.3, rng), Cb = fsm_random_vec(n * n, 0.3, rng);
    // Identity plus random entries, not orthonormalised. The comparisons only need both kernels to
    // see the same integrals.
    for (int p = 0; p < n; ++p) Ca[p * n + p] += 1, Cb[p * n + p] += 1;
    make_un_data(u, spatial, Ca, Cb, d);
    so = u.so;
    sob = u.sob;
    blocks = u.blocks;
    // These are pointer copies into u.blocks, not into the copied map, so u has to stay unchanged
    // for the length of the test.
    V = u.V;
    H = u.H;
    // so_doubles copies same-spin blocks without antisymmetrising them, so they are drawn as
    // doubles by a dedicated helper. In the mixed block the two occupied and the two virtual
    // indices differ in spin, so plain random numbers will do.
    Taa = fsm_random_doubles(d.Noa, d.Nva, 0.2, rng);
    Tbb = fsm_random_doubles(d.Nob, d.Nvb, 0.2, rng);
    Tba = fsm_random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.2, rng);
    Zaa = fsm_random_doubles(d.Noa, d.Nva, 0.5, rng);
    Zbb = fsm_random_doubles(d.Nob, d.Nvb, 0.5, rng);
    Zba = fsm_random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.5, rng);
    // Index 0 is alpha and 1 is beta, the convention so_Z relies on.
    for (int s = 0; s < 2; ++s) {
      const int no = s ? d.Nob : d.Noa, nv = s ? d.Nvb : d.Nva;
      Zco[s] = fsm_random_vec(d.Nc * no, 0.5, rng);
      Zcv[s] = fsm_random_vec(d.Nc * nv, 0.5, rng);
      Zov[s] = fsm_random_vec(no * nv, 0.5, rng);
    }
    Tso = so_doubles(Taa, Tbb, Tba, d);
    Zso = so_doubles(Zaa, Zbb, Zba, d);
  }

  // G holds co, cv and ov, each alpha then beta. R holds aa, bb, ba. F holds cc, oo and vv, each
  // alpha then beta. Tests address the blocks by these positions.
  struct Grad {
    double E0 = 0, E2 = 0;
    Vec G[6], R[3], F[6];
  };
  Grad un_grad() {
    Grad g;
    const int c = d.Nc, oa = d.Noa, ob = d.Nob, va = d.Nva, vb = d.Nvb;
    const int gs[6] = {c * oa, c * ob, c * va, c * vb, oa * va, ob * vb};
    // The outputs start at 7 rather than zero, so a kernel that added to its output or skipped an
    // element would fail the comparison.
    for (int k = 0; k < 6; ++k) g.G[k].assign(gs[k], 7.0);
    g.R[0].assign(oa * oa * va * va, 7.0);
    g.R[1].assign(ob * ob * vb * vb, 7.0);
    g.R[2].assign(ob * oa * vb * va, 7.0);
    const int fs[6] = {c * c, c * c, oa * oa, ob * ob, va * va, vb * vb};
    for (int k = 0; k < 6; ++k) g.F[k].assign(fs[k], 7.0);
    oo_un_grad_kernel(&g.E0, &g.E2, g.G[0].data(), g.G[1].data(), g.G[2].data(), g.G[3].data(), g.G[4].data(),
                      g.G[5].data(), g.R[0].data(), g.R[1].data(), g.R[2].data(), g.F[0].data(), g.F[1].data(),
                      g.F[2].data(), g.F[3].data(), g.F[4].data(), g.F[5].data(), Taa.data(), Tbb.data(), Tba.data(),
                      H, V, c, oa, ob, va, vb);
    return g;
  }
  // The spin-orbital counterparts of UN's six orbital blocks.
  std::vector<Vec> un_of_so_orbital(const Vec& co, const Vec& cv, const Vec& ov) const {
    const int No = d.No(), Nv = d.Nv();
    // The order matches Grad::G, so callers compare entry k with entry k. The last argument of
    // sub2 is the spin-orbital size of the column class.
    return {sub2(co, 'c', 'a', 'o', 'a', d, No), sub2(co, 'c', 'b', 'o', 'b', d, No),
            sub2(cv, 'c', 'a', 'v', 'a', d, Nv), sub2(cv, 'c', 'b', 'v', 'b', d, Nv),
            sub2(ov, 'o', 'a', 'v', 'a', d, Nv), sub2(ov, 'o', 'b', 'v', 'b', d, Nv)};
  }
  Vec so_Z(const Vec* Z, char c1, char c2) const { return so_two(Z[0], Z[1], c1, c2, d); }

  UnDims d{};
  FsModel spatial;
  Vec Ca, Cb;
  UnData u;
  FsOrbitalArrays so;
  std::map<std::string, Vec> sob, blocks;
  UnV V;
  UnH H;
  Vec Taa, Tbb, Tba, Zaa, Zbb, Zba, Zco[2], Zcv[2], Zov[2], Tso, Zso;
  // Names of the P blocks in the order of UnP, filled by the density test.
  std::vector<std::string> pnames;
};

TEST_P(UnKernels, GradMatchesSpinOrbitalKernel) {
  const Grad g = un_grad();
  // Spin-orbital sizes: each spatial core orbital counts twice, and occupied and virtual sum the
  // two spins.
  const int c = 2 * d.Nc, o = d.No(), v = d.Nv();
  double E0, E2;
  Vec Gco(c * o), Gcv(c * v), Gov(o * v), R(o * o * v * v), Fcc(c * c), Foo(o * o), Fvv(v * v);
  auto& b = sob;
  oo_snc_grad_kernel(&E0, &E2, Gco.data(), Gcv.data(), Gov.data(), R.data(), Fcc.data(), Foo.data(), Fvv.data(),
                     Tso.data(), b["Hcc"].data(), b["Hco"].data(), b["Hcv"].data(), b["Hoo"].data(), b["Hov"].data(),
                     b["Hvv"].data(), b["Vcccc"].data(), b["Vccco"].data(), b["Vcccv"].data(), b["Vcoco"].data(),
                     b["Vcocv"].data(), b["Vcvcv"].data(), b["Vcooo"].data(), b["Vcoov"].data(), b["Voooo"].data(),
                     b["Vooov"].data(), b["Vovov"].data(), b["Voovv"].data(), b["Vovvv"].data(), c, o, v);
  // E0 can be large, so its tolerance scales with its size; E2 is held to a fixed one.
  EXPECT_NEAR(g.E0, E0, 1e-11 * (1 + std::abs(E0)));
  EXPECT_NEAR(g.E2, E2, 1e-12);
  const auto G = un_of_so_orbital(Gco, Gcv, Gov);
  for (int k = 0; k < 6; ++k) EXPECT_LT(fsm_max_abs_diff(g.G[k], G[k]), 1e-11) << "orbital block " << k;
  EXPECT_LT(fsm_max_abs_diff(g.R[0], sub4(R, "aaaa", d)), 1e-11);
  EXPECT_LT(fsm_max_abs_diff(g.R[1], sub4(R, "bbbb", d)), 1e-11);
  // "baba" picks the one mixed pattern that the UN kernel stores.
  EXPECT_LT(fsm_max_abs_diff(g.R[2], sub4(R, "baba", d)), 1e-11);
  // One spin is compared for each Fock class: core alpha, occupied beta and virtual beta.
  EXPECT_LT(fsm_max_abs_diff(g.F[0], sub2(Fcc, 'c', 'a', 'c', 'a', d, c)), 1e-11);
  EXPECT_LT(fsm_max_abs_diff(g.F[3], sub2(Foo, 'o', 'b', 'o', 'b', d, o)), 1e-11);
  EXPECT_LT(fsm_max_abs_diff(g.F[5], sub2(Fvv, 'v', 'b', 'v', 'b', d, v)), 1e-11);
}

TEST_P(UnKernels, MidMatchesSpinOrbitalKernel) {
  const int c = d.Nc, oa = d.Noa, ob = d.Nob, va = d.Nva, vb = d.Nvb;
  // Nonzero fill again, so that leftovers show. The slots are the six orbital blocks in the order
  // of Grad::G, then the aa, bb and ba doubles.
  Vec B[9] = {Vec(c * oa, 9.), Vec(c * ob, 9.), Vec(c * va, 9.), Vec(c * vb, 9.), Vec(oa * va, 9.), Vec(ob * vb, 9.),
              Vec(oa * oa * va * va, 9.), Vec(ob * ob * vb * vb, 9.), Vec(ob * oa * vb * va, 9.)};
  oo_un_mid_kernel(B[0].data(), B[1].data(), B[2].data(), B[3].data(), B[4].data(), B[5].data(), B[6].data(),
                   B[7].data(), B[8].data(), Taa.data(), Tbb.data(), Tba.data(), H, V, c, oa, ob, va, vb);
  const int C = 2 * c, o = d.No(), v = d.Nv();
  Vec Bco(C * o), Bcv(C * v), Bov(o * v), Boovv(o * o * v * v);
  auto& b = sob;
  oo_snc_mid_kernel(Bco.data(), Bcv.data(), Bov.data(), Boovv.data(), Tso.data(), b["Hcv"].data(), b["Hov"].data(),
                    b["Vcccv"].data(), b["Vcocv"].data(), b["Vcoov"].data(), b["Vcvoo"].data(), b["Vcovv"].data(),
                    b["Vooov"].data(), b["Voovv"].data(), b["Vovvv"].data(), C, o, v);
  const auto G = un_of_so_orbital(Bco, Bcv, Bov);
  for (int k = 0; k < 6; ++k) EXPECT_LT(fsm_max_abs_diff(B[k], G[k]), 1e-11) << "orbital block " << k;
  EXPECT_LT(fsm_max_abs_diff(B[6], sub4(Boovv, "aaaa", d)), 1e-12);
  EXPECT_LT(fsm_max_abs_diff(B[7], sub4(Boovv, "bbbb", d)), 1e-12);
  EXPECT_LT(fsm_max_abs_diff(B[8], sub4(Boovv, "baba", d)), 1e-12);
}

TEST_P(UnKernels, RespMatchesSpinOrbitalKernel) {
  const int c = d.Nc, oa = d.Noa, ob = d.Nob, va = d.Nva, vb = d.Nvb;
  Vec G[9] = {Vec(c * oa, 9.), Vec(c * ob, 9.), Vec(c * va, 9.), Vec(c * vb, 9.), Vec(oa * va, 9.), Vec(ob * vb, 9.),
              Vec(oa * oa * va * va, 9.), Vec(ob * ob * vb * vb, 9.), Vec(ob * oa * vb * va, 9.)};
  oo_un_resp_kernel(G[0].data(), G[1].data(), G[2].data(), G[3].data(), G[4].data(), G[5].data(), G[6].data(),
                    G[7].data(), G[8].data(), Taa.data(), Tbb.data(), Tba.data(), Zco[0].data(), Zco[1].data(),
                    Zcv[0].data(), Zcv[1].data(), Zov[0].data(), Zov[1].data(), Zaa.data(), Zbb.data(), Zba.data(),
                    H, V, c, oa, ob, va, vb);
  const int C = 2 * c, o = d.No(), v = d.Nv();
  Vec Gco(C * o), Gcv(C * v), Gov(o * v), R(o * o * v * v);
  // The multipliers are widened to both spins with zeros between them, matching UN blocks that
  // have no spin-flip part.
  const Vec zco = so_Z(Zco, 'c', 'o'), zcv = so_Z(Zcv, 'c', 'v'), zov = so_Z(Zov, 'o', 'v');
  auto& b = sob;
  oo_snc_resp_kernel(Gco.data(), Gcv.data(), Gov.data(), R.data(), Tso.data(), zco.data(), zcv.data(), zov.data(),
                     Zso.data(), b["Hcc"].data(), b["Hco"].data(), b["Hcv"].data(), b["Hoo"].data(), b["Hov"].data(),
                     b["Hvv"].data(), b["Vcccc"].data(), b["Vccco"].data(), b["Vcccv"].data(), b["Vcoco"].data(),
                     b["Vccoo"].data(), b["Vcocv"].data(), b["Vccov"].data(), b["Vcvcv"].data(), b["Vccvv"].data(),
                     b["Vcooo"].data(), b["Vcoov"].data(), b["Vcvoo"].data(), b["Vcvov"].data(), b["Vcovv"].data(),
                     b["Vcvvv"].data(), b["Voooo"].data(), b["Vooov"].data(), b["Vovov"].data(), b["Voovv"].data(),
                     b["Vovvv"].data(), b["Vvvvv"].data(), C, o, v);
  const auto S = un_of_so_orbital(Gco, Gcv, Gov);
  for (int k = 0; k < 6; ++k) EXPECT_LT(fsm_max_abs_diff(G[k], S[k]), 1e-11) << "orbital block " << k;
  EXPECT_LT(fsm_max_abs_diff(G[6], sub4(R, "aaaa", d)), 1e-11);
  EXPECT_LT(fsm_max_abs_diff(G[7], sub4(R, "bbbb", d)), 1e-11);
  EXPECT_LT(fsm_max_abs_diff(G[8], sub4(R, "baba", d)), 1e-11);
}

TEST_P(UnKernels, DensitiesContractToTheLagrangian) {
  const int c = d.Nc, oa = d.Noa, ob = d.Nob, va = d.Nva, vb = d.Nvb;
  std::vector<Vec> Dv, Pv;
  // The density kernel adds to its output, so unlike the buffers of the other tests these must
  // start at zero.
  for (const char* h : kHNames) Dv.emplace_back(blocks[h].size(), 0.0);
  for (const char* v : kVNames) {
    const std::string s(v);
    // The five-character prefix drops all spin variants of a class, while for Vcoov only the two
    // mixed-spin blocks go. That removes 35 of the 84 names and leaves 49.
    if (s.compare(0, 5, "Vccoo") == 0 || s.compare(0, 5, "Vccov") == 0 || s.compare(0, 5, "Vccvv") == 0 ||
        s.compare(0, 5, "Vcovc") == 0 || s.compare(0, 5, "Vcvov") == 0 || s.compare(0, 5, "Vcvvo") == 0 ||
        s.compare(0, 5, "Vcvvv") == 0 || s.compare(0, 5, "Vvvvv") == 0 || s.compare(0, 5, "Vcovv") == 0 ||
        s.compare(0, 5, "Vcvoo") == 0 || s == "Vcoov_ba" || s == "Vcoov_ab")
      continue;  // no P block of these
    Pv.emplace_back(blocks[v].size(), 0.0);
    // Recorded in step with Pv, so that density k is later contracted with the integral block of
    // the same name.
    pnames.push_back(v);
  }
  // This has to stop the test rather than just report, because the fills below index exactly 49
  // entries.
  ASSERT_EQ(Pv.size(), 49u);
  UnD D;
  UnP P;
  double** df = reinterpret_cast<double**>(&D);
  for (int k = 0; k < 12; ++k) df[k] = Dv[k].data();
  double** pf = reinterpret_cast<double**>(&P);
  for (int k = 0; k < 49; ++k) pf[k] = Pv[k].data();
  auto call = [&] {
    oo_un_dens_kernel(D, P, Taa.data(), Tbb.data(), Tba.data(), Zco[0].data(), Zco[1].data(), Zcv[0].data(),
                      Zcv[1].data(), Zov[0].data(), Zov[1].data(), Zaa.data(), Zbb.data(), Zba.data(), c, oa, ob, va,
                      vb);
  };
  call();
  // Sum of every density block times its integral block. It must reproduce the Lagrangian
  // assembled independently from the gradient kernel's energies, gradients and residuals.
  double tr = 0.0;
  for (int k = 0; k < 12; ++k) tr += fsm_dot(Dv[k], blocks[kHNames[k]]);
  for (int k = 0; k < 49; ++k) tr += fsm_dot(Pv[k], blocks[pnames[k]]);
  const Grad g = un_grad();
  // The mixed block appears four times among the spin-orbital doubles, and the signs cancel in a
  // product of two such arrays; hence the factor 4.
  double L = g.E0 + g.E2 + fsm_dot(Zaa, g.R[0]) + fsm_dot(Zbb, g.R[1]) + 4 * fsm_dot(Zba, g.R[2]);
  const Vec* Z[6] = {&Zco[0], &Zco[1], &Zcv[0], &Zcv[1], &Zov[0], &Zov[1]};
  for (int k = 0; k < 6; ++k) L += fsm_dot(*Z[k], g.G[k]);
  EXPECT_NEAR(tr, L, 1e-10 * (1 + std::abs(L)));
  // The kernel only adds: a second call doubles every block.
  const std::vector<Vec> once = Pv;
  call();
  for (int k = 0; k < 49; ++k)
    for (size_t x = 0; x < Pv[k].size(); ++x) ASSERT_NEAR(Pv[k][x], 2 * once[k][x], 1e-12) << pnames[k];
}

// The UN Lagrangian of amplitudes T, multipliers Z and orbitals
// C_s (I + eps A_s): E0 + E2 + sum Z.G + Zaa.Raa + Zbb.Rbb + 4 Zba.Rba.
TEST_P(UnKernels, MidAndRespAreDerivativesOfTheLagrangian) {
  const int c = d.Nc, oa = d.Noa, ob = d.Nob, va = d.Nva, vb = d.Nvb, n = d.n();
  // A separate seed keeps the directions from repeating the fixture's own random numbers.
  std::mt19937 rng(GetParam().seed + 100);
  // Rotation parameters of each spin: (co, cv, ov) blocks; amplitude direction.
  Vec th[6] = {fsm_random_vec(c * oa, 1, rng), fsm_random_vec(c * ob, 1, rng), fsm_random_vec(c * va, 1, rng),
               fsm_random_vec(c * vb, 1, rng), fsm_random_vec(oa * va, 1, rng), fsm_random_vec(ob * vb, 1, rng)};
  const Vec dTaa = fsm_random_doubles(oa, va, 1, rng), dTbb = fsm_random_doubles(ob, vb, 1, rng),
            dTba = fsm_random_vec(ob * oa * vb * va, 1, rng);
  auto rotated = [&](const Vec& C0, int s, double eps) {
    const int no = s ? ob : oa;
    // Offsets and counts of core, occupied and virtual among one spin's spatial orbitals. With {1,
    // 3, 2, 2, 3}, alpha has offsets 0, 1, 4 and counts 1, 3, 2.
    const int off[3] = {0, c, c + no}, cnt[3] = {c, no, n - c - no};
    Vec R(n * n, 0.0);
    for (int p = 0; p < n; ++p) R[p * n + p] = 1.0;
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int k = 0; k < 3; ++k) {
      const int P = pairs[k][0], Q = pairs[k][1];
      // th interleaves spins, so pair k of spin s is at 2k + s: cv beta is entry 3.
      const Vec& t = th[2 * k + s];
      for (int p = 0; p < cnt[P]; ++p)
        for (int q = 0; q < cnt[Q]; ++q) {
          const double x = eps * t[p * cnt[Q] + q];
          // R is I + eps A with A antisymmetric: orbital p gains x times q, and q loses x times p.
          // This sign fixes the sign of the orbital derivatives. R is orthogonal only to first
          // order, which is enough for a derivative at zero.
          R[(off[Q] + q) * n + off[P] + p] += x;
          R[(off[P] + p) * n + off[Q] + q] -= x;
        }
    }
    Vec C(n * n, 0.0);
    for (int mu = 0; mu < n; ++mu)
      for (int p = 0; p < n; ++p)
        for (int k = 0; k < n; ++k) C[mu * n + p] += C0[mu * n + k] * R[k * n + p];
    return C;
  };
  auto lagrangian = [&](double e_orb, double e_amp, bool with_z) {
    // w must outlive the kernel call below, because w.H and w.V point into its blocks. The
    // integrals are rebuilt for each displacement, so the orbital dependence enters through them
    // alone.
    UnData w;
    make_un_data(w, spatial, rotated(Ca, 0, e_orb), rotated(Cb, 1, e_orb), d);
    Vec Ta = Taa, Tb = Tbb, Tm = Tba;
    for (size_t k = 0; k < Ta.size(); ++k) Ta[k] += e_amp * dTaa[k];
    for (size_t k = 0; k < Tb.size(); ++k) Tb[k] += e_amp * dTbb[k];
    for (size_t k = 0; k < Tm.size(); ++k) Tm[k] += e_amp * dTba[k];
    double E0, E2;
    Vec G[6] = {Vec(c * oa), Vec(c * ob), Vec(c * va), Vec(c * vb), Vec(oa * va), Vec(ob * vb)};
    Vec R[3] = {Vec(oa * oa * va * va), Vec(ob * ob * vb * vb), Vec(ob * oa * vb * va)};
    Vec F[6] = {Vec(c * c), Vec(c * c), Vec(oa * oa), Vec(ob * ob), Vec(va * va), Vec(vb * vb)};
    oo_un_grad_kernel(&E0, &E2, G[0].data(), G[1].data(), G[2].data(), G[3].data(), G[4].data(), G[5].data(),
                      R[0].data(), R[1].data(), R[2].data(), F[0].data(), F[1].data(), F[2].data(), F[3].data(),
                      F[4].data(), F[5].data(), Ta.data(), Tb.data(), Tm.data(), w.H, w.V, c, oa, ob, va, vb);
    double L = E0 + E2;
    // Without Z this is the plain energy E0 + E2; with Z the gradient and residual terms join in.
    if (with_z) {
      const Vec* Z[6] = {&Zco[0], &Zco[1], &Zcv[0], &Zcv[1], &Zov[0], &Zov[1]};
      for (int k = 0; k < 6; ++k) L += fsm_dot(*Z[k], G[k]);
      L += fsm_dot(Zaa, R[0]) + fsm_dot(Zbb, R[1]) + 4 * fsm_dot(Zba, R[2]);
    }
    return L;
  };
  // Numerical derivative at zero along th, with the amplitudes held fixed; d_amp does the reverse.
  // Both displace with a step of 1e-3.
  auto d_orb = [&](bool z) { return fsm_derivative([&](double e) { return lagrangian(e, 0, z); }, 1e-3); };
  auto d_amp = [&](bool z) { return fsm_derivative([&](double e) { return lagrangian(0, e, z); }, 1e-3); };
  auto orb_dot = [&](const Vec* B) {
    double x = 0;
    for (int k = 0; k < 6; ++k) x += fsm_dot(B[k], th[k]);
    return x;
  };
  // The kernels return the mixed block per spin-orbital element. Changing one ba amplitude moves
  // four such elements, so its contraction carries 4.
  auto amp_dot = [&](const Vec* B) { return fsm_dot(B[6], dTaa) + fsm_dot(B[7], dTbb) + 4 * fsm_dot(B[8], dTba); };

  Vec B[9] = {Vec(c * oa), Vec(c * ob), Vec(c * va), Vec(c * vb), Vec(oa * va), Vec(ob * vb),
              Vec(oa * oa * va * va), Vec(ob * ob * vb * vb), Vec(ob * oa * vb * va)};
  oo_un_mid_kernel(B[0].data(), B[1].data(), B[2].data(), B[3].data(), B[4].data(), B[5].data(), B[6].data(),
                   B[7].data(), B[8].data(), Taa.data(), Tbb.data(), Tba.data(), H, V, c, oa, ob, va, vb);
  // Derivatives of E0 + E2 alone, which is what the mid kernel is compared with; it takes no
  // multipliers.
  const double o0 = d_orb(false), a0 = d_amp(false);
  EXPECT_NEAR(orb_dot(B), o0, 1e-8 * (1 + std::abs(o0)));
  EXPECT_NEAR(amp_dot(B), a0, 1e-9 * (1 + std::abs(a0)));

  Vec G[9] = {Vec(c * oa), Vec(c * ob), Vec(c * va), Vec(c * vb), Vec(oa * va), Vec(ob * vb),
              Vec(oa * oa * va * va), Vec(ob * ob * vb * vb), Vec(ob * oa * vb * va)};
  oo_un_resp_kernel(G[0].data(), G[1].data(), G[2].data(), G[3].data(), G[4].data(), G[5].data(), G[6].data(),
                    G[7].data(), G[8].data(), Taa.data(), Tbb.data(), Tba.data(), Zco[0].data(), Zco[1].data(),
                    Zcv[0].data(), Zcv[1].data(), Zov[0].data(), Zov[1].data(), Zaa.data(), Zbb.data(), Zba.data(),
                    H, V, c, oa, ob, va, vb);
  // Subtracting the energy part leaves the derivative of the Z terms, which is all the resp kernel
  // returns.
  const double o1 = d_orb(true) - o0, a1 = d_amp(true) - a0;
  EXPECT_NEAR(orb_dot(G), o1, 1e-8 * (1 + std::abs(o1)));
  EXPECT_NEAR(amp_dot(G), a1, 1e-9 * (1 + std::abs(a1)));
}

// Every case keeps Noa + Nva equal to Nob + Nvb. The third has no core, so its core blocks are
// empty; the fourth has no occupied beta orbital, so its bb and ba doubles are empty.
INSTANTIATE_TEST_SUITE_P(Sizes, UnKernels,
                         ::testing::Values(UnCase{{1, 3, 2, 2, 3}, 21u}, UnCase{{2, 2, 2, 3, 3}, 22u},
                                           UnCase{{0, 3, 2, 3, 4}, 23u}, UnCase{{1, 1, 0, 2, 3}, 24u}));

}  // namespace

namespace {

#include "correlation/fullspace/fullspace_psi4_ref.inc"

FsModel model_from(int n, const double* h, const double* eri) {
  FsModel m;
  m.M = n;
  m.h.assign(h, h + n * n);
  m.g.assign(static_cast<size_t>(n) * n * n * n, 0.0);
  // Read position in the packed integrals. It moves only for quartets that are kept, so the loop
  // order must match the order in which eri was stored.
  size_t x = 0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r <= p; ++r)
        for (int s = 0; s <= r; ++s) {
          // Keeps only quartets whose first pair index is not below the second. For n = 2 the
          // pairs (0,0), (1,0), (1,1) have indices 0, 1, 2; (1,0|1,1) is skipped because 1 < 2,
          // and 6 values are read.
          if (p * (p + 1) / 2 + q < r * (r + 1) / 2 + s) continue;
          const double v = eri[x++];
          // Writes the value to all eight index permutations. When indices coincide, some of them
          // name the same element and store the same number again.
          for (auto [a, b, c, e] : {std::array<int, 4>{p, q, r, s}, {q, p, r, s}, {p, q, s, r}, {q, p, s, r},
                                    {r, s, p, q}, {s, r, p, q}, {r, s, q, p}, {s, r, q, p}})
            m.g[((static_cast<size_t>(a) * n + b) * n + c) * n + e] = v;
        }
  return m;
}

// First-order amplitudes T = V / (f_i + f_j - f_a - f_b) from the diagonals
// of the kernel's own occupied and virtual Fock blocks.
Vec first_order(const Vec& V, const Vec& Fo1, const Vec& Fo2, const Vec& Fv1, const Vec& Fv2) {
  // Block sizes are recovered from the square Fock blocks: 25 entries give 5. Rounding guards
  // against a root just below the integer, and an empty block gives 0, so the loops do not run.
  const int o1 = static_cast<int>(std::lround(std::sqrt(Fo1.size()))), o2 = static_cast<int>(std::lround(std::sqrt(Fo2.size())));
  const int v1 = static_cast<int>(std::lround(std::sqrt(Fv1.size()))), v2 = static_cast<int>(std::lround(std::sqrt(Fv2.size())));
  Vec T(V.size());
  for (int i = 0; i < o1; ++i)
    for (int j = 0; j < o2; ++j)
      for (int a = 0; a < v1; ++a)
        for (int b = 0; b < v2; ++b) {
          const size_t k = ((static_cast<size_t>(i) * o2 + j) * v1 + a) * v2 + b;
          // The first occupied and first virtual index use Fo1 and Fv1, the second pair Fo2 and
          // Fv2. The denominator must not vanish, which holds when occupied energies lie below
          // virtual ones.
          T[k] = V[k] / (Fo1[i * o1 + i] + Fo2[j * o2 + j] - Fv1[a * v1 + a] - Fv2[b * v2 + b]);
        }
  return T;
}

// Na and Nb count all occupied orbitals of each spin, including the Nc core ones. The pointers
// refer to static reference arrays and own nothing.
struct Psi4Case {
  const char* name;
  int n, Nc, Na, Nb;
  const double *h, *eri, *Ca, *Cb;
  double Enn, Escf, Emp2;
};

// With the SCF orbitals of psi4 and first-order amplitudes the residuals
// vanish, E0 + Enn is the SCF energy and E2 psi4's MP2 correlation energy.
TEST(UnPsi4, CanonicalOrbitalsGiveScfAndMp2Energies) {
  test_runtime_init();
  // Water passes the same orbitals for both spins, hydroxyl separate ones. Freezing the core
  // leaves the expected SCF energy as it is and changes only the MP2 energy.
  const Psi4Case cases[] = {
      {"water", kWaterN, 0, kWaterNa, kWaterNb, kWaterH, kWaterEri, kWaterCa, kWaterCa, kWaterEnn, kWaterEscf,
       kWaterEmp2},
      {"water, frozen 1s", kWaterN, 1, kWaterNa, kWaterNb, kWaterH, kWaterEri, kWaterCa, kWaterCa, kWaterEnn,
       kWaterEscf, kWaterEmp2Fc},
      {"hydroxyl", kHydroxylN, 0, kHydroxylNa, kHydroxylNb, kHydroxylH, kHydroxylEri, kHydroxylCa, kHydroxylCb,
       kHydroxylEnn, kHydroxylEscf, kHydroxylEmp2},
  };
  for (const Psi4Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.n;
    // The core is taken out of the occupied counts only; the virtual counts are n minus all
    // occupied orbitals.
    const UnDims d{c.Nc, c.Na - c.Nc, c.Nb - c.Nc, n - c.Na, n - c.Nb};
    // psi4 stores C[mu][p] with p the column: the layout the model takes.
    const Vec Ca(c.Ca, c.Ca + n * n), Cb(c.Cb, c.Cb + n * n);
    UnData u;
    make_un_data(u, model_from(n, c.h, c.eri), Ca, Cb, d);
    const int oa = d.Noa, ob = d.Nob, va = d.Nva, vb = d.Nvb, nc = d.Nc;
    Vec G[6] = {Vec(nc * oa), Vec(nc * ob), Vec(nc * va), Vec(nc * vb), Vec(oa * va), Vec(ob * vb)};
    Vec R[3] = {Vec(oa * oa * va * va), Vec(ob * ob * vb * vb), Vec(ob * oa * vb * va)};
    Vec F[6] = {Vec(nc * nc), Vec(nc * nc), Vec(oa * oa), Vec(ob * ob), Vec(va * va), Vec(vb * vb)};
    double E0 = 0, E2 = 0;
    auto grad = [&](const Vec& Taa, const Vec& Tbb, const Vec& Tba) {
      oo_un_grad_kernel(&E0, &E2, G[0].data(), G[1].data(), G[2].data(), G[3].data(), G[4].data(), G[5].data(),
                        R[0].data(), R[1].data(), R[2].data(), F[0].data(), F[1].data(), F[2].data(), F[3].data(),
                        F[4].data(), F[5].data(), Taa.data(), Tbb.data(), Tba.data(), u.H, u.V, nc, oa, ob, va, vb);
    };
    // The first call, with zero amplitudes, supplies E0 and the Fock blocks from which the
    // amplitudes are then made.
    grad(Vec(R[0].size(), 0.0), Vec(R[1].size(), 0.0), Vec(R[2].size(), 0.0));
    EXPECT_NEAR(E0 + c.Enn, c.Escf, 1e-9);
    // Canonical orbitals: no Fock coupling between the classes.
    for (int k = 0; k < 4; ++k)
      for (double g : G[k]) EXPECT_NEAR(g, 0.0, 1e-7);
    const Vec Taa = first_order(u.blocks["Voovv_aa"], F[2], F[2], F[4], F[4]);
    const Vec Tbb = first_order(u.blocks["Voovv_bb"], F[3], F[3], F[5], F[5]);
    // The mixed block is stored beta first, so the beta Fock blocks F[3] and F[5] go with the
    // first index of each pair and the alpha ones F[2] and F[4] with the second.
    const Vec Tba = first_order(u.blocks["Voovv_ba"], F[3], F[2], F[5], F[4]);
    // The second call overwrites E2 and R with the values for the first-order amplitudes, and the
    // checks below use these.
    grad(Taa, Tbb, Tba);
    EXPECT_NEAR(E2, c.Emp2, 1e-9);
    for (int k = 0; k < 3; ++k)
      for (double r : R[k]) EXPECT_NEAR(r, 0.0, 1e-7);
  }
}

}  // namespace
