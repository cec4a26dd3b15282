// Distributed arrays on 1 to 4 processes: entry sizes and block ownership,
// re-creation, denominator updates, diagonal densities, linear combinations
// and scalar products against plain loops over the whole arrays, the
// printers' lines, and the canonicalisation of an orbital block. The
// references are computed on every process from full arrays; results of
// the distributed routines are gathered back for the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Distributed array routines are checked by doing the same arithmetic twice: once through the
// store on the blocks each process owns, and once in plain loops over full vectors that all
// processes compute alike. ta::put spreads a full vector over the owners and ta::get gathers the
// result for comparison. Both communicate or must match across processes, so they are called
// everywhere, while results that exist on the master alone are compared there. SetUp closes and
// reopens the store before each test, and each test frees its arrays.
class Arrays : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// Every case of the size rules on the running number of processes: the
// entry of each process and the owned blocks.
TEST_F(Arrays, EntriesFollowTheOwnershipRules) {
  // A name with its shape; the shapes cover few blocks, no blocks, packed slices and several
  // vectors.
  struct Case {
    const char* name;
    TcShape s;
  };
  const Case cases[] = {
      {"ci.Tvvoo", {3, 3, 2, 2, 1}},    // fewer blocks than 3 or 4 processes
      {"ci.Fvo", {4, 3, 9, 0, 2}},      // no blocks: master S nvec, slices ignored
      {"cis.H", {4, -1, 2, 5, 1}},      // packed slices of 10 doubles
      {"ci.T2K", {2, 3, 1, 7, 5}},      // 5 vectors of 7 blocks
      {"ci.Xvoo", {1, 4, 3, 3, 1}},
  };
  for (const Case& c : cases) {
    tc_create_array(c.name, c.s.rows, c.s.cols, c.s.slices, c.s.nblocks, c.s.nvec);
    // A column count of -1 stands for a packed triangle: 4 rows give 4 * 5 / 2 = 10 doubles per
    // slice.
    const int64_t S = c.s.cols == -1 ? int64_t{c.s.rows} * (c.s.rows + 1) / 2 : int64_t{c.s.rows} * c.s.cols;
    int64_t own = 0;
    // Blocks are dealt out in turn, block b to process b modulo the process count. Seven blocks on
    // 3 processes give 3, 2 and 2.
    for (int b = 0; b < c.s.nblocks; ++b) own += b % msg_nproc == msg_rank;
    // An array without blocks lies whole on the master, and the others keep an entry of 8 bytes:
    // ci.Fvo takes 8 * 12 * 2 = 192 bytes there. A process with 3 of the blocks of ci.T2K holds 8
    // * 6 * 1 * 3 * 5 = 720 bytes. A process that owns no block of a distributed array has size 0.
    const int64_t expect = c.s.nblocks == 0 ? (msg_master ? 8 * S * c.s.nvec : 8) : 8 * S * c.s.slices * own * c.s.nvec;
    EXPECT_EQ(store_size(c.name), expect) << c.name;
  }
  // Block b of vector k sits where the rules put it: write each own block's
  // (k, b) into its first element through the offsets, read it back whole.
  const TcArray a = tc_array("ci.T2K", 2, 3, 1, 7, 5, "test");
  for (int k = 0; k < 5; ++k)
    for (int b = msg_rank; b < 7; b += msg_nproc) {
      // The value names its place: vector 2, block 5 gives 205, so a misplaced block shows which
      // one it was.
      const double v = 100.0 * k + b;
      // tc_block_offset counts in doubles, hence the factor 8 for the byte position.
      store_write("ci.T2K", 8 * tc_block_offset(k, b, a.nown, a.B, msg_nproc), &v, 8);
    }
  for (int k = 0; k < 5; ++k) {
    const std::vector<double> full = ta::get("ci.T2K", {2, 3, 1, 7, 5}, k);
    // A block of ci.T2K has 2 * 3 * 1 = 6 doubles, so block b starts at 6 * b in the gathered
    // vector.
    for (int b = 0; b < 7; ++b) EXPECT_EQ(full[6 * b], 100.0 * k + b) << k << " " << b;
  }
  for (int i = 4; i >= 0; --i) tc_free_array(cases[i].name);
}

TEST_F(Arrays, RecreationWithTheSameShapeKeepsTheContents) {
  const TcShape s{5, 4, 3, 6, 2};
  tc_create_array("ci.Gvvoo", 5, 4, 3, 6, 2);
  // The values go into the second of the two vectors, so the check also covers contents away from
  // the start of the entry.
  const std::vector<double> v = ta::values(3, 5 * 4 * 3 * 6);
  ta::put("ci.Gvvoo", s, 1, v);
  tc_create_array("ci.Gvvoo", 5, 4, 3, 6, 2);
  // The values are stored and read without arithmetic, so exact equality is the right test.
  EXPECT_EQ(ta::get("ci.Gvvoo", s, 1), v);
  tc_free_array("ci.Gvvoo");
}

// ---- denominator updates ---------------------------------------------------------

struct Spaces {
  // Occupied and virtual orbital counts with made-up energies, from which the tests form their
  // denominators.
  int no, nv;
  std::vector<double> eo, ev;
};

Spaces spaces(int no, int nv) {
  Spaces s{no, nv, {}, {}};
  // The occupied energies run from -1.5 up to -0.5 for five orbitals and the virtual ones start at
  // 0.3, so every denominator is positive and far from zero: the smallest for doubles is 2 * 0.3 +
  // 2 * 0.5 = 1.6. The quadratic terms make the spacing uneven, so that exchanged indices tend to
  // show.
  for (int i = 0; i < no; ++i) s.eo.push_back(-1.5 + 0.21 * i + 0.01 * i * i);
  for (int a = 0; a < nv; ++a) s.ev.push_back(0.3 + 0.17 * a - 0.003 * a * a);
  return s;
}

// A shape with no blocks keeps the energies on the master, so the master alone writes them, though
// all processes create the entry.
void put_energies(const char* name, const std::vector<double>& e) {
  tc_create_array(name, 1, static_cast<int>(e.size()), 0, 0, 1);
  if (msg_master) store_write(name, 0, e.data(), 8 * static_cast<int64_t>(e.size()));
}

// The bound is relative for large values and absolute near zero: a reference of 3 allows 4e-14, a
// reference of 0 allows 1e-14.
double tolerance(double ref) { return 1e-14 * (1.0 + std::fabs(ref)); }

// Doubles and two-hole-one-particle arrays against the plain rule, for
// f_old = 0 over a NaN-filled T, for flag >= 0 and for an iteration step;
// two occupied orbitals give processes without blocks at P = 3, 4.
TEST_F(Arrays, DistributedUpdatesEqualPlainLoops) {
  for (int no : {2, 5}) {
    const int nv = 4;
    const Spaces sp = spaces(no, nv);
    put_energies("ci.eo", sp.eo);
    put_energies("ci.ev", sp.ev);
    // In both shapes the last occupied index numbers the blocks and the other one the slices
    // within a block. The second shape has a single virtual index, stored as rows of length 1.
    const TcShape sd{nv, nv, no, no, 1}, sx{1, nv, no, no, 1};
    tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
    tc_create_array("ci.Gvvoo", nv, nv, no, no, 1);
    tc_create_array("ci.Xvoo", 1, nv, no, no, 1);
    tc_create_array("ci.Yvoo", 1, nv, no, no, 1);
    const int64_t nd = int64_t{nv} * nv * no * no, nx = int64_t{nv} * no * no;
    const std::vector<double> R = ta::values(1, nd), G = ta::values(2, nx);
    ta::put("ci.Gvvoo", sd, 0, R);
    ta::put("ci.Yvoo", sx, 0, G);
    // One update T = f_old T + f_new R/D for a negative flag, or with D R in place of R/D
    // otherwise.
    struct Step {
      int flag;
      double f_old, f_new;
    };
    // NaN survives any arithmetic, so an update that read the old T despite f_old = 0 would fail
    // the comparison.
    std::vector<double> T(nd, std::numeric_limits<double>::quiet_NaN()), X(nx, std::numeric_limits<double>::quiet_NaN());
    ta::put("ci.Tvvoo", sd, 0, T);
    ta::put("ci.Xvoo", sx, 0, X);
    // The steps build on one another. The first gives T = -R/D and the second, with f_old = 1,
    // -2R/D. The third halves that and adds 2 D R, and the last adds D R once more. An error in
    // one step therefore carries into the next ones.
    for (const Step st : {Step{-1, 0.0, -1.0}, Step{-1, 1.0, -1.0}, Step{0, 0.5, 2.0}, Step{1, 1.0, 1.0}}) {
      tc_update_doubles("ci.Tvvoo", "ci.Gvvoo", "ci.eo", "ci.ev", no, nv, st.flag, st.f_old, st.f_new);
      tc_update_two_hole_one_particle("ci.Xvoo", "ci.Yvoo", "ci.eo", "ci.ev", no, nv, st.flag, st.f_old, st.f_new);
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i)
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a) {
              const int64_t p = a + nv * (b + int64_t{nv} * (i + int64_t{no} * j));
              const double D = sp.ev[a] + sp.ev[b] - sp.eo[i] - sp.eo[j];
              // Multiplying by a zero f_old would keep the NaN, so the reference leaves the old
              // value out instead.
              const double t0 = st.f_old != 0.0 ? st.f_old * T[p] : 0.0;
              // The reference divides first and scales afterwards; other orders may differ in the
              // last bits, which the tolerance absorbs.
              T[p] = st.flag < 0 ? t0 + 1.0 / D * st.f_new * R[p] : t0 + st.f_new * D * R[p];
            }
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i)
          for (int a = 0; a < nv; ++a) {
            const int64_t p = a + nv * (i + int64_t{no} * j);
            // With one virtual index the denominator is e(a) - e(i) - e(j), still positive for
            // these energies.
            const double D = sp.ev[a] - sp.eo[i] - sp.eo[j];
            const double t0 = st.f_old != 0.0 ? st.f_old * X[p] : 0.0;
            X[p] = st.flag < 0 ? t0 + 1.0 / D * st.f_new * G[p] : t0 + st.f_new * D * G[p];
          }
      // Both arrays are gathered after each step rather than once at the end, so a failure is
      // caught at the step that caused it.
      const std::vector<double> t = ta::get("ci.Tvvoo", sd, 0), x = ta::get("ci.Xvoo", sx, 0);
      for (int64_t p = 0; p < nd; ++p) ASSERT_NEAR(t[p], T[p], tolerance(T[p])) << "doubles " << p;
      for (int64_t p = 0; p < nx; ++p) ASSERT_NEAR(x[p], X[p], tolerance(X[p])) << "2h1p " << p;
    }
    EXPECT_EQ(ta::get("ci.Gvvoo", sd, 0), R);  // R is never changed
    for (const char* n : {"ci.Yvoo", "ci.Xvoo", "ci.Gvvoo", "ci.Tvvoo", "ci.ev", "ci.eo"}) tc_free_array(n);
  }
}

TEST_F(Arrays, OpenShellAndMasterUpdatesEqualPlainLoops) {
  // Four different dimensions make a mix-up of spins or of index order change the strides, and so
  // the results.
  const int ni = 3, nj = 2, na = 4, nb = 5;
  const Spaces sa = spaces(ni, na), sb = spaces(nj, nb);
  std::vector<double> ej = sb.eo, eb = sb.ev;
  // The shift by 0.05 sets the second occupied energies apart from the first, which would
  // otherwise start with the same values -1.5 and -1.28.
  for (double& e : ej) e -= 0.05;
  put_energies("ci.eoa", sa.eo);
  put_energies("ci.eob", ej);
  put_energies("ci.eva", sa.ev);
  put_energies("ci.evb", eb);
  const TcShape s{na, nb, ni, nj, 1};
  tc_create_array("ci.Tvvooab", na, nb, ni, nj, 1);
  tc_create_array("ci.Gvvooab", na, nb, ni, nj, 1);
  const int64_t n = int64_t{na} * nb * ni * nj;
  const std::vector<double> R = ta::values(4, n);
  ta::put("ci.Gvvooab", s, 0, R);
  // With f_old = 0 in the update below, the NaN contents must be overwritten without being read.
  ta::put("ci.Tvvooab", s, 0, std::vector<double>(n, std::numeric_limits<double>::quiet_NaN()));
  tc_update_doubles_os("ci.Tvvooab", "ci.Gvvooab", "ci.eoa", "ci.eob", "ci.eva", "ci.evb", ni, nj, na, nb, -1, 0.0,
                       -1.0);
  const std::vector<double> t = ta::get("ci.Tvvooab", s, 0);
  for (int j = 0; j < nj; ++j)
    for (int i = 0; i < ni; ++i)
      for (int b = 0; b < nb; ++b)
        for (int a = 0; a < na; ++a) {
          // The first index runs fastest: a = 1, b = 2, i = 0, j = 1 gives 1 + 4 * (2 + 5 * (0 + 3
          // * 1)) = 69.
          const int64_t p = a + na * (b + int64_t{nb} * (i + int64_t{ni} * j));
          // For flag -1, f_old = 0 and f_new = -1 the update reduces to -R/D, with one occupied
          // and one virtual energy from each spin.
          const double ref = 1.0 / (sa.ev[a] + eb[b] - sa.eo[i] - ej[j]) * -1.0 * R[p];
          ASSERT_NEAR(t[p], ref, tolerance(ref)) << p;
        }
  // Master-only singles and one-hole vectors (the other processes return).
  tc_create_array("ci.Tvo", na, ni, 0, 0, 1);
  tc_create_array("ci.Gvo", na, ni, 0, 0, 1);
  tc_create_array("ci.Xo", 1, ni, 0, 0, 1);
  tc_create_array("ci.Go", 1, ni, 0, 0, 1);
  const std::vector<double> g = ta::values(5, int64_t{na} * ni), x0 = ta::values(6, int64_t{na} * ni);
  ta::put("ci.Gvo", {na, ni, 0, 0, 1}, 0, g);
  ta::put("ci.Tvo", {na, ni, 0, 0, 1}, 0, x0);
  // With f_old = 1 this is an iteration step that subtracts g/D from the starting values x0.
  tc_update_singles("ci.Tvo", "ci.Gvo", "ci.eoa", "ci.eva", ni, na, -1, 1.0, -1.0);
  ta::put("ci.Xo", {1, ni, 0, 0, 1}, 0, std::vector<double>(ni, std::numeric_limits<double>::quiet_NaN()));
  ta::put("ci.Go", {1, ni, 0, 0, 1}, 0, std::vector<double>(g.begin(), g.begin() + ni));
  // Flag 1 multiplies by the denominator, and f_old = 0 again forbids a read of the NaN start.
  tc_update_one_hole("ci.Xo", "ci.Go", "ci.eoa", ni, 1, 0.0, 1.0);
  const std::vector<double> ts = ta::get("ci.Tvo", {na, ni, 0, 0, 1}, 0), xo = ta::get("ci.Xo", {1, ni, 0, 0, 1}, 0);
  for (int i = 0; i < ni; ++i) {
    for (int a = 0; a < na; ++a) {
      const int64_t p = a + int64_t{na} * i;
      const double ref = x0[p] + 1.0 / (sa.ev[a] - sa.eo[i]) * -1.0 * g[p];
      EXPECT_NEAR(ts[p], ref, tolerance(ref));
    }
    // A single hole has D = -e(i), so the first element must be 1.5 times g[0].
    EXPECT_NEAR(xo[i], -sa.eo[i] * g[i], tolerance(g[i]));
  }
  for (const char* nm : {"ci.Go", "ci.Xo", "ci.Gvo", "ci.Tvo", "ci.Gvvooab", "ci.Tvvooab", "ci.evb", "ci.eva", "ci.eob", "ci.eoa"})
    tc_free_array(nm);
}

TEST_F(Arrays, DiagonalDensitiesEqualPlainLoops) {
  const int no = 3, nv = 4;
  const TcShape sd{nv, nv, no, no, 1};
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.Lvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.do", 1, no, 0, 0, 1);
  tc_create_array("ci.dv", 1, nv, 0, 0, 1);
  const int64_t nd = int64_t{nv} * nv * no * no;
  const std::vector<double> X = ta::values(7, nd), Y = ta::values(8, nd), d0o = ta::values(9, no),
                            d0v = ta::values(10, nv);
  ta::put("ci.Tvvoo", sd, 0, X);
  ta::put("ci.Lvvoo", sd, 0, Y);
  // The factor g scales the densities already stored: 0 drops them and 0.5 keeps half. Both
  // vectors are put back first, since the call overwrites them.
  for (double g : {0.0, 0.5}) {
    ta::put("ci.do", {1, no, 0, 0, 1}, 0, d0o);
    ta::put("ci.dv", {1, nv, 0, 0, 1}, 0, d0v);
    tc_doubles_density_diagonal("ci.Tvvoo", "ci.Lvvoo", "ci.do", "ci.dv", no, nv, 0.75, g);
    std::vector<double> ro(no), rv(nv);
    for (int i = 0; i < no; ++i) ro[i] = g * d0o[i];
    for (int a = 0; a < nv; ++a) rv[a] = g * d0v[a];
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            // Start of the virtual matrix of the pair (i, j); each such matrix has nv * nv = 16
            // elements.
            const int64_t s = nv * nv * (i + int64_t{no} * j);
            // The weight 0.75 multiplies X (Y - Y^T / 2), where the transpose exchanges a and b
            // within the pair.
            const double t = 0.75 * X[s + a + nv * b] * (Y[s + a + nv * b] - 0.5 * Y[s + b + nv * a]);
            // Each term leaves both occupied orbitals and enters both virtual ones, so the changes
            // of the two densities sum to zero. For i = j the same occupied element is reduced
            // twice, and for a = b the same virtual one is raised twice.
            ro[i] -= t;
            ro[j] -= t;
            rv[a] += t;
            rv[b] += t;
          }
    const std::vector<double> go = ta::get("ci.do", {1, no, 0, 0, 1}, 0), gv = ta::get("ci.dv", {1, nv, 0, 0, 1}, 0);
    // The results are sums of many terms, hence the wider absolute bound in place of tolerance.
    for (int i = 0; i < no; ++i) EXPECT_NEAR(go[i], ro[i], 1e-13) << g;
    for (int a = 0; a < nv; ++a) EXPECT_NEAR(gv[a], rv[a], 1e-13) << g;
  }
  for (const char* n : {"ci.dv", "ci.do", "ci.Lvvoo", "ci.Tvvoo"}) tc_free_array(n);
}

// ---- combinations and products ----------------------------------------------------

TEST_F(Arrays, CombinationsAndProductsEqualPlainLoops) {
  const int no = 3, nv = 4, K = 4;
  const TcShape sh{nv, nv, no, no, K};
  const int64_t nd = int64_t{nv} * nv * no * no;
  tc_create_array("ci.T2K", nv, nv, no, no, K);
  std::vector<std::vector<double>> v;
  // Four vectors share one array name, and each gets a seed of its own, so taking the wrong vector
  // changes the result.
  for (int k = 0; k < K; ++k) {
    v.push_back(ta::values(20 + k, nd));
    ta::put("ci.T2K", sh, k, v[k]);
  }
  // Y[3] = 0.5 Y[3] + 0.25 (2A-A^T)[0] - 1.5 (2A-A^T)[2], with c_1 = 0 skipped.
  const double c[3] = {0.25, 0.0, -1.5};
  // Source and target are the same array: vectors 0 to 2 are combined into vector 3, which is not
  // among the sources.
  tc_lincomb("ci.T2K", "ci.T2K", c, 3, 0, 3, no, nv, 1, 0.5);
  std::vector<double> ref(nd);
  // s steps over whole virtual matrices of nv * nv elements, because the transpose acts inside a
  // matrix and never mixes pairs.
  for (int64_t s = 0; s < nd; s += nv * nv)
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        const int64_t p = s + a + nv * b, q = s + b + nv * a;
        ref[p] = 0.5 * v[3][p] + 0.25 * (2 * v[0][p] - v[0][q]) - 1.5 * (2 * v[2][p] - v[2][q]);
      }
  const std::vector<double> y = ta::get("ci.T2K", sh, 3);
  for (int64_t p = 0; p < nd; ++p) ASSERT_NEAR(y[p], ref[p], 1e-14) << p;
  // The reference copy takes over the computed vector, so the products below use just what the
  // array now holds.
  v[3] = y;
  // Closed-shell metric: out[k] = <X_k | 2Y - Y^T>, Y = vector 1.
  std::vector<double> out(K, -7.0);
  // Four left-hand vectors, starting at 0, are multiplied with vector 1.
  tc_dots("ci.T2K", "ci.T2K", out.data(), 0, 1, K, no, nv);
  for (int k = 0; k < K; ++k) {
    double s = 0.0;
    for (int64_t b0 = 0; b0 < nd; b0 += nv * nv)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          s += v[k][b0 + a + nv * b] * (2 * v[1][b0 + a + nv * b] - v[1][b0 + b + nv * a]);
    // The sums arrive on the master alone. The starting value -7 on the workers proves that their
    // output is not written.
    if (msg_master) { EXPECT_NEAR(out[k], s, 1e-12) << k; }
    else EXPECT_EQ(out[k], -7.0);  // workers' results untouched
  }
  // Plain products and a general clearing combination (n = 0, f = 0).
  tc_dots_general("ci.T2K", "ci.T2K", out.data(), 1, 2, 2, no, no, nv, nv);
  // The two products are <1|2> and <2|2>, here without the closed-shell transpose term.
  double s1 = 0.0, s2 = 0.0;
  for (int64_t p = 0; p < nd; ++p) {
    s1 += v[1][p] * v[2][p];
    s2 += v[2][p] * v[2][p];
  }
  if (msg_master) {
    EXPECT_NEAR(out[0], s1, 1e-12);
    EXPECT_NEAR(out[1], s2, 1e-12);
  }
  // With no terms the coefficient pointer may be null, and f = 0 sets vector 0 to zero.
  tc_lincomb_general("ci.T2K", "ci.T2K", nullptr, 0, 0, 0, no, no, nv, nv, 0.0);
  EXPECT_EQ(ta::get("ci.T2K", sh, 0), std::vector<double>(nd, 0.0));
  tc_free_array("ci.T2K");

  // Two-hole-one-particle vectors: combination and the metric 2Y(a,i,j) - Y(a,j,i), adding to out.
  const TcShape sx{1, nv, no, no, 2};
  const int64_t nx = int64_t{nv} * no * no;
  tc_create_array("ci.Xvoo", 1, nv, no, no, 2);
  const std::vector<double> x0 = ta::values(30, nx), x1 = ta::values(31, nx);
  ta::put("ci.Xvoo", sx, 0, x0);
  ta::put("ci.Xvoo", sx, 1, x1);
  const double c1[1] = {2.0};
  // Vector 1 becomes -1 times itself plus 2 times vector 0. No transpose enters here, unlike in
  // the first combination for doubles.
  tc_lincomb_voo("ci.Xvoo", "ci.Xvoo", c1, 1, 0, 1, no, nv, -1.0);
  std::vector<double> x1n(nx);
  for (int64_t p = 0; p < nx; ++p) x1n[p] = -x1[p] + 2.0 * x0[p];
  const std::vector<double> got = ta::get("ci.Xvoo", sx, 1);
  for (int64_t p = 0; p < nx; ++p) ASSERT_NEAR(got[p], x1n[p], 1e-14);
  // The start value 1 shows that the products are added to the output, so the reference sum begins
  // at 1 as well.
  double o2[2] = {1.0, 1.0};
  tc_dots_voo("ci.Xvoo", "ci.Xvoo", o2, 0, 1, 2, no, nv);
  for (int k = 0; k < 2; ++k) {
    // Vector 1 was changed by the combination above, so the reference takes its new values both
    // here and on the right-hand side.
    const std::vector<double>& xk = k == 0 ? x0 : x1n;
    double s = 1.0;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a)
          s += xk[a + nv * (i + int64_t{no} * j)] * (2 * x1n[a + nv * (i + int64_t{no} * j)] - x1n[a + nv * (j + int64_t{no} * i)]);
    if (msg_master) { EXPECT_NEAR(o2[k], s, 1e-12) << k; }
  }
  tc_free_array("ci.Xvoo");
}

TEST_F(Arrays, PairDomainsAndVirtualSubblocks) {
  // The sizes are small enough to list the domains by hand, and n below nv leaves rows and columns
  // outside the copied part.
  const int no = 2, nv = 5, n = 3;
  const TcShape s{nv, nv, no, no, 1};
  const int64_t nd = int64_t{nv} * nv * no * no;
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  const std::vector<double> t = ta::values(40, nd);
  ta::put("ci.Tvvoo", s, 0, t);
  // Domains: pair (0,0) {1, 3}, (1,0) {4}, (0,1) none, (1,1) {0, 2, 4}.
  std::vector<int32_t> L((no * nv + no) * no, 0);
  // The lists are ordered by i + no * j, so the entry with index 1 belongs to i = 1, j = 0.
  const std::vector<std::vector<int>> dom = {{1, 3}, {4}, {}, {0, 2, 4}};
  for (int p = 0; p < no * no; ++p) {
    // The table starts with no * no lengths, followed by nv slots for each pair, which makes 4 +
    // 20 = 24 integers. Pair (1,1) has index 3, so its list begins at 4 + 3 * 5 = 19. Slots past
    // the length stay 0, which is also a valid orbital number, so the length decides how many are
    // read.
    L[p] = static_cast<int32_t>(dom[p].size());
    for (size_t q = 0; q < dom[p].size(); ++q) L[no * no + p * nv + q] = dom[p][q];
  }
  // The table holds 4-byte integers and is written on the master alone; it is not a distributed
  // array.
  if (msg_master) store_write("ci.Kvoo", 0, L.data(), 4 * static_cast<int64_t>(L.size()));
  tc_project_pair_domains("ci.Tvvoo", "ci.Kvoo", no, nv);
  const std::vector<double> p = ta::get("ci.Tvvoo", s, 0);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      const std::vector<int>& d = dom[i + no * j];
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          // An element survives when both a and b lie in the domain of its pair. Pair (1,0) keeps
          // the single element (4,4), and the empty pair (0,1) is cleared altogether.
          const bool in = std::count(d.begin(), d.end(), a) && std::count(d.begin(), d.end(), b);
          const int64_t e = a + nv * (b + int64_t{nv} * (i + int64_t{no} * j));
          EXPECT_EQ(p[e], in ? t[e] : 0.0) << i << j << a << b;
        }
    }
  // Copy the leading n x n part into a smaller array and back over zeros.
  tc_create_array("ci.Rvvoo", n, n, no, no, 1);
  // The last argument sets the direction: 1 copies from the large array into the small one, 0
  // copies back.
  tc_copy_virtual_subblock("ci.Tvvoo", "ci.Rvvoo", no, nv, no, n, 1);
  const std::vector<double> small = ta::get("ci.Rvvoo", {n, n, no, no, 1}, 0);
  // Zeros first, so that what the copy back does not touch can be told from old contents.
  ta::put("ci.Tvvoo", s, 0, std::vector<double>(nd, 0.0));
  tc_copy_virtual_subblock("ci.Tvvoo", "ci.Rvvoo", no, nv, no, n, 0);
  const std::vector<double> back = ta::get("ci.Tvvoo", s, 0);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          const int64_t e = a + nv * (b + int64_t{nv} * (i + int64_t{no} * j));
          // The reference is p, the projected array, because the projection ran before the copy.
          const double want = a < n && b < n ? p[e] : 0.0;
          EXPECT_EQ(back[e], want);
          if (a < n && b < n) { EXPECT_EQ(small[a + n * (b + int64_t{n} * (i + int64_t{no} * j))], p[e]); }
        }
  tc_free_array("ci.Rvvoo");
  // The table was written on the master alone and is freed there.
  if (msg_master) store_free("ci.Kvoo");
  tc_free_array("ci.Tvvoo");
}

// ---- printers -------------------------------------------------------------------

std::string captured(const std::function<void()>& f) {
  // f runs on every process, since a printer may need blocks from all of them; just the capture is
  // limited to the master. The workers return an empty string.
  if (msg_master) testing::internal::CaptureStdout();
  f();
  return msg_master ? testing::internal::GetCapturedStdout() : std::string();
}

TEST_F(Arrays, PrintersWriteTheirLines) {
  const int no = 2, nv = 3;
  const TcShape s{nv, nv, no, no, 1};
  // The filler 0.01 lies below the threshold 0.1, so just the three elements set below are to
  // appear.
  std::vector<double> t(nv * nv * no * no, 0.01);
  // T(a=1,b=2,i=0,j=1) = T(b=2... stored in both pair orders: (2,1,1,0).
  t[1 + nv * (2 + nv * (0 + no * 1))] = -0.5;
  // This element lies in block 0 and its partner above in block 1. With equal moduli it is printed
  // first, as 2, 1 -> 5, 4: labels count from 1, and the virtual ones follow the two occupied
  // orbitals.
  t[2 + nv * (1 + nv * (1 + no * 0))] = -0.5;
  t[0 + nv * (0 + nv * (1 + no * 1))] = 0.25;
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  ta::put("ci.Tvvoo", s, 0, t);
  const std::string d = captured([&] { tc_print_largest_doubles("ci.Tvvoo", 0, no, nv, 32, 0.1); });
  // Equal moduli: the smaller global index (block 0) first.
  if (msg_master) {
    EXPECT_EQ(d, "  2, 1 ->   5,  4 : -0.5000000\n"
                 "  1, 2 ->   4,  5 : -0.5000000\n"
                 "  2, 2 ->   3,  3 :  0.2500000\n");
  }
  // A threshold above the largest modulus of 0.5 prints nothing, so the text is empty on the
  // master as well as on the workers.
  const std::string none = captured([&] { tc_print_largest_doubles("ci.Tvvoo", 0, no, nv, 32, 0.6); });
  EXPECT_EQ(none, "");
  tc_create_array("ci.Tvo", nv, no, 0, 0, 1);
  ta::put("ci.Tvo", {nv, no, 0, 0, 1}, 0, {0.05, -0.3, 0.2, 0.1, 0.0, 0.0});
  // The second argument shifts all labels by 1. Element 1 has a = 1 and i = 0, so it prints as 2
  // -> 5. The value 0.05 stays below the threshold, and the rest comes in order of falling
  // modulus.
  const std::string sgl = captured([&] { tc_print_largest_singles("ci.Tvo", 1, no, nv, 16, 0.1); });
  if (msg_master) {
    EXPECT_EQ(sgl, "  2    ->   5     : -0.3000000\n"
                   "  2    ->   6     :  0.2000000\n"
                   "  3    ->   4     :  0.1000000\n");
  }
  tc_create_array("ci.Xo", 1, no, 0, 0, 1);
  ta::put("ci.Xo", {1, no, 0, 0, 1}, 0, {0.05, -0.75});
  // With no shift the second orbital keeps label 2.
  const std::string one = captured([&] { tc_print_largest_one_index("ci.Xo", 0, no, 16, 0.1); });
  if (msg_master) { EXPECT_EQ(one, "  2    -> *     : -0.7500000\n"); }
  tc_create_array("cis.H", 2, -1, 1, 3, 1);
  // Each block is a packed triangle of 2 rows with 3 doubles, so the nine values fill three
  // blocks. The printer writes a row of one value, then a row of two.
  ta::put("cis.H", {2, -1, 1, 3, 1}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const std::string blocks = captured([&] { tc_print_blocks("cis.H", 2, -1, 1, 3); });
  if (msg_master) {
    EXPECT_EQ(blocks, "cis.H(0,0):\n  1.0000000000\n  2.0000000000  3.0000000000\n"
                      "cis.H(0,1):\n  4.0000000000\n  5.0000000000  6.0000000000\n"
                      "cis.H(0,2):\n  7.0000000000\n  8.0000000000  9.0000000000\n");
  }
  for (const char* n : {"cis.H", "ci.Xo", "ci.Tvo", "ci.Tvvoo"}) tc_free_array(n);
}

// ---- canonicalisation ---------------------------------------------------------------

TEST_F(Arrays, CanonicalisedBlockDiagonalisesTheFockMatrix) {
  // Orbitals 2, 3 and 4 are rotated, which leaves untouched columns on both sides to check.
  const int n = 7, first = 2, m = 3;
  // A symmetric F and arbitrary coefficients; energies of the other orbitals
  // and the other columns must stay as they were.
  std::vector<double> F(n * (n + 1) / 2), C = ta::values(50, n * n), E = ta::values(51, n);
  // The lower triangle is packed row by row: element (p, q) with p >= q sits at p (p + 1) / 2 + q,
  // which makes 28 values for n = 7.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) F[p * (p + 1) / 2 + q] = ta::value(52, p * 31 + q * 7) + (p == q ? 0.3 * p : 0.0);
  // The matrices live on the master alone, but the routine below is called on every process.
  if (msg_master) {
    store_write("Fa", 0, F.data(), 8 * F.size());
    store_write("Ca", 0, C.data(), 8 * C.size());
    store_write("ea", 0, E.data(), 8 * E.size());
    store_write("cc.Coo", 0, std::vector<double>(m * m, 0.0).data(), 8 * m * m);
  }
  tc_canonicalize_block("Fa", "Ca", "cc.Coo", "ea", n, first, m);
  if (msg_master) {
    std::vector<double> C2(n * n), E2(n), V(m * m);
    store_read("Ca", 0, C2.data(), 8 * C2.size());
    store_read("ea", 0, E2.data(), 8 * E2.size());
    store_read("cc.Coo", 0, V.data(), 8 * V.size());
    // The packed matrix holds one triangle, so the larger index has to serve as the row: f(1, 4)
    // and f(4, 1) both read F[4 * 5 / 2 + 1] = F[11].
    auto f = [&](int p, int q) { return F[std::max(p, q) * (std::max(p, q) + 1) / 2 + std::min(p, q)]; };
    for (int k = 0; k < m; ++k)
      for (int l = 0; l < m; ++l) {
        // s is element (k, l) of C^T F C over the new columns. It must be the new energy on the
        // diagonal and vanish elsewhere.
        double s = 0.0;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) s += C2[p + n * (first + k)] * f(p, q) * C2[q + n * (first + l)];
        EXPECT_NEAR(s, k == l ? E2[first + k] : 0.0, 1e-12) << k << " " << l;
      }
    // The new energies must also come out in strictly rising order.
    for (int k = 1; k < m; ++k) EXPECT_LT(E2[first + k - 1], E2[first + k]);
    for (int k = 0; k < n; ++k) {
      if (k >= first && k < first + m) {
        // The rotated column is C V.
        for (int p = 0; p < n; ++p) {
          // cc.Coo holds the rotation V by columns, so new column k is the sum over l of old
          // column first + l times V(l, k - first).
          double s = 0.0;
          for (int l = 0; l < m; ++l) s += C[p + n * (first + l)] * V[l + m * (k - first)];
          EXPECT_NEAR(C2[p + n * k], s, 1e-12);
        }
        continue;
      }
      // Orbitals outside the block must keep their exact bits, hence no tolerance for energies and
      // coefficients.
      EXPECT_EQ(E2[k], E[k]);
      for (int p = 0; p < n; ++p) EXPECT_EQ(C2[p + n * k], C[p + n * k]);
    }
  }
  tc_canonicalize_block("Fa", "Ca", nullptr, "ea", n, first, 0);  // nothing to do
}

}  // namespace
