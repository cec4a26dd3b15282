// Open-shell correlated densities on 1 to 4 processes: spin-adapted
// amplitudes (equal alpha and beta spaces, ab = the closed-shell doubles,
// aa = bb = their antisymmetrised form, alpha singles = beta singles = the
// closed-shell singles) give every one-particle block half the closed-shell
// one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/dens_fixture.hpp"
#include "correlation/contract/densities.hpp"
#include "runtime/msg.hpp"
#include "support/test_support.hpp"

namespace {

using tdf::I;
using Arr = std::vector<double>;

// Fixture that brings up the runtime and reopens the array store before a test body runs. The
// tests share array names such as Dooa and C2aa, so they rely on this, and those that run several
// cases repeat the close and open themselves between cases.
class DensOpen : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// Small sizes that differ, so that swapped occupied and virtual extents show up as a wrong shape.
constexpr int no = 3, nv = 4;
// Extents run rows, cols, slices, blocks, with the first index fastest: element (a,b,i,j) of a kD4
// array sits at a + nv*(b + nv*(i + no*j)). Unused extents of a matrix are 0.
const TcShape kD4{nv, nv, no, no, 1}, kVo{nv, no, 0, 0, 1}, kOo{no, no, 0, 0, 1}, kVv{nv, nv, 0, 0, 1};

// X(a,b,i,j) - X(b,a,i,j)
Arr antisym(const Arr& x) {
  // s counts the no*no pairs (i,j) as one slice index, and only a and b are exchanged within a
  // slice. For an input with x(a,b,i,j) = x(b,a,j,i) this also makes the result antisymmetric in i
  // and j. With nv = 4 and s = 0, y[0 + 4*1] = x[4] - x[1].
  Arr y(x.size());
  for (I s = 0; s < I{no} * no; ++s)
    for (I b = 0; b < nv; ++b)
      for (I a = 0; a < nv; ++a) y[s * nv * nv + a + nv * b] = x[s * nv * nv + a + nv * b] - x[s * nv * nv + b + nv * a];
  return y;
}

// Stores one set of doubles under the stem and its spin suffixes. The mixed blocks ab and ba can
// both take x unchanged because the callers pass pair-symmetric doubles over equal spaces, where
// exchanging both index pairs gives x back.
void doubles(const char* stem, const Arr& x) {
  for (const char* s : {"", "aa", "bb", "ab", "ba"}) {
    const std::string n = std::string(stem) + s;
    tc_create_array(n.c_str(), nv, nv, no, no, 1);
    // && binds tighter than ||, and both tighter than ?:, so the condition reads (aa) or (bb):
    // those two suffixes get the antisymmetrised form and the others get x itself.
    ta::put(n.c_str(), kD4, 0, (s[0] == 'a' && s[1] == 'a') || s[0] == 'b' && s[1] == 'b' ? antisym(x) : x);
  }
}

// Amplitudes and every output array of both shells (equal spaces).
void setup(int seed) {
  // The same t1 and z1 vectors go into the closed-shell, alpha and beta arrays, which is what
  // makes the open-shell input spin-adapted. Offsets seed to seed + 3 keep the four amplitude sets
  // distinct.
  Arr t1 = tdf::rnd(seed, nv * no), z1 = tdf::rnd(seed + 1, nv * no);
  for (double& x : t1) x *= 0.2;
  for (double& x : z1) x *= 0.3;
  for (const char* n : {"T1", "T1a", "T1b"}) {
    tc_create_array(n, nv, no, 0, 0, 1);
    ta::put(n, kVo, 0, t1);
  }
  for (const char* n : {"Z1", "Z1a", "Z1b"}) {
    tc_create_array(n, nv, no, 0, 0, 1);
    ta::put(n, kVo, 0, z1);
  }
  doubles("T2", tdf::pair_symmetric(no, nv, seed + 2, 0.2));
  doubles("Z2", tdf::pair_symmetric(no, nv, seed + 3, 0.3));
  // The density arrays are created here but given no values. A test that reads a block its density
  // routine does not write has to put zeros there first.
  for (const char* n : {"Doo", "Dooa", "Doob"}) tc_create_array(n, no, no, 0, 0, 1);
  for (const char* n : {"Dvv", "Dvva", "Dvvb"}) tc_create_array(n, nv, nv, 0, 0, 1);
  // Row vectors that receive the diagonals when a density routine runs in diagonal mode; the
  // matrices above serve the full mode.
  for (const char* n : {"do", "doa", "dob"}) tc_create_array(n, 1, no, 0, 0, 1);
  for (const char* n : {"dv", "dva", "dvb"}) tc_create_array(n, 1, nv, 0, 0, 1);
  for (const char* n : {"Dvo", "Dvoa", "Dvob"}) tc_create_array(n, nv, no, 0, 0, 1);
  for (const char* s : {"", "aa", "bb", "ab", "ba"}) {
    const std::string o = std::string("Goooo") + s, v = std::string("Gvooo") + s, w = std::string("Gvvvo") + s,
                      q = std::string("Gvvvv") + s;
    tc_create_array(o.c_str(), no, no, no, no, 1);
    tc_create_array(v.c_str(), nv, no, no, no, 1);
    tc_create_array(w.c_str(), nv, nv, nv, no, 1);
    tc_create_array(q.c_str(), nv, nv, nv, nv, 1);
    // Both stems share the extents nv, nv, no, no: a vovo block is stored with its two virtual
    // indices first, like a vvoo block.
    for (const char* stem : {"Gvvoo", "Gvovo"}) tc_create_array((std::string(stem) + s).c_str(), nv, nv, no, no, 1);
  }
}

const DensClosedBlocks kG{"Goooo", "Gvooo", "Gvvoo", "Gvovo", "Gvvvo", "Gvvvv"};
// Where a group has four members they stand in the order aa, bb, ab, ba, while the integral list
// tdf::kOpenInts has ba before ab. The oooo, vvoo and vvvv groups have a single mixed block.
const DensOpenBlocks kGo{{"Gooooaa", "Goooobb", "Gooooab"},
                         {"Gvoooaa", "Gvooobb", "Gvoooab", "Gvoooba"},
                         {"Gvvooaa", "Gvvoobb", "Gvvooab"},
                         {"Gvovoaa", "Gvovobb", "Gvovoab", "Gvovoba"},
                         {"Gvvvoaa", "Gvvvobb", "Gvvvoab", "Gvvvoba"},
                         {"Gvvvvaa", "Gvvvvbb", "Gvvvvab"}};
const Spin4 kT{"T2aa", "T2bb", "T2ab", "T2ba"}, kZ{"Z2aa", "Z2bb", "Z2ab", "Z2ba"};

// Largest distance of an element of a or b from half the closed-shell element. For c = 0.8, x =
// 0.4 and y = 0.41 the result is 0.01. Testing both spins against the same half also shows that
// alpha and beta agree.
double half_dev(const char* closed, const char* a, const char* b, TcShape s) {
  const Arr c = ta::get(closed, s, 0), x = ta::get(a, s, 0), y = ta::get(b, s, 0);
  double d = 0;
  for (size_t p = 0; p < c.size(); ++p) d = std::max({d, std::fabs(x[p] - 0.5 * c[p]), std::fabs(y[p] - 0.5 * c[p])});
  return d;
}

TEST_F(DensOpen, SpinAdaptedGivesHalfTheClosedShellOneParticleBlocks) {
  const DensClosedWork wc = dens_closed_work_names();
  const DensOpenCcdWork wo = dens_open_ccd_work_names();
  const DensOpenCcsdWork wcs = dens_open_ccsd_work_names();
  // One method to compare. full chooses between the matrices Doo, Dvv and the diagonal vectors do,
  // dv, and must agree with the mode flag passed inside the two lambdas; vo says whether the
  // method also yields a Dvo block to compare.
  struct Row {
    const char* what;
    std::function<void()> closed, open;
    int full;
    bool vo;
  };
  // The coupled-cluster lambdas capture the work-name structs by reference, so those must be
  // declared before this table and outlive it. The CID and CISD lambdas need no capture because
  // they use namespace-scope constants and literals.
  const Row rows[] = {
      {"CID", [] { dens_cid(DensOo("Doo"), DensVv("Dvv"), "Goooo", "Gvvoo", "Gvovo", "Gvvvv", "T2", no, nv, 1); },
       [] { dens_cid_os({"Dooa", "Doob", "Dvva", "Dvvb"}, kGo, kT, no, no, nv, nv, 0); }, 1, false},
      {"CISD", [] { dens_cisd(DensOo("Doo"), DensVo("Dvo"), DensVv("Dvv"), kG, "T1", "T2", no, nv); },
       [] { dens_cisd_os({"Dooa", "Doob", "Dvva", "Dvvb"}, "Dvoa", "Dvob", kGo, "T1a", "T1b", kT, no, no, nv, nv); }, 1,
       true},
      {"CCD full",
       [&] { dens_ccd(DensOo("Doo"), DensVv("Dvv"), "Goooo", "Gvvoo", "Gvovo", "Gvvvv", "T2", "Z2", wc, no, nv, 1, 0); },
       [&] { dens_ccd_os({"Dooa", "Doob", "Dvva", "Dvvb"}, kGo, kT, kZ, wo, no, no, nv, nv, 1, 0, 0); }, 1, false},
      {"CCSD full",
       [&] {
         dens_ccsd(DensOo("Doo"), DensVv("Dvv"), DensVo("Dvo"), kG, "T1", "T2", "Z1", "Z2", wc, no, nv, 1, 0);
       },
       [&] {
         dens_ccsd_os({"Dooa", "Doob", "Dvva", "Dvvb"}, "Dvoa", "Dvob", kGo, "T1a", "T1b", kT, "Z1a", "Z1b", kZ, wcs, no,
                      no, nv, nv, 1, 0);
       },
       1, true},
      {"CCSD diagonal",
       [&] {
         dens_ccsd(DensOo("do"), DensVv("dv"), DensVo("Dvo"), kG, "T1", "T2", "Z1", "Z2", wc, no, nv, 0, 0);
       },
       [&] {
         dens_ccsd_os({"doa", "dob", "dva", "dvb"}, "Dvoa", "Dvob", kGo, "T1a", "T1b", kT, "Z1a", "Z1b", kZ, wcs, no,
                      no, nv, nv, 0, 0);
       },
       0, true},
      {"CCD diagonal",
       [&] { dens_ccd(DensOo("do"), DensVv("dv"), "Goooo", "Gvvoo", "Gvovo", "Gvvvv", "T2", "Z2", wc, no, nv, 0, 0); },
       [&] { dens_ccd_os({"doa", "dob", "dva", "dvb"}, kGo, kT, kZ, wo, no, no, nv, nv, 0, 0, 0); }, 0, false},
  };
  // Both routines of a row run on the same stored amplitudes, so a difference can come only from
  // the densities. The arrays are built anew for the next row, from the same seed.
  for (const Row& r : rows) {
    setup(7);
    // Keeps printed output of the routines out of the test log. GoogleTest allows one stdout
    // capture at a time, so this has to be ended, under the same condition, before the next row
    // starts another.
    if (msg_master) testing::internal::CaptureStdout();
    r.closed();
    r.open();
    if (msg_master) testing::internal::GetCapturedStdout();
    // In full mode the Doo and Dvv matrices are compared, otherwise the 1 x no and 1 x nv
    // diagonals. The larger of the two deviations is kept.
    double d = r.full ? std::max(half_dev("Doo", "Dooa", "Doob", kOo), half_dev("Dvv", "Dvva", "Dvvb", kVv))
                      : std::max(half_dev("do", "doa", "dob", {1, no, 0, 0, 1}), half_dev("dv", "dva", "dvb", {1, nv, 0, 0, 1}));
    if (r.vo) d = std::max(d, half_dev("Dvo", "Dvoa", "Dvob", kVo));
    EXPECT_LE(d, 1e-13) << r.what << " on " << msg_nproc << " processes";
    // setup creates the same array names again for the next row, so the store is emptied first.
    store_close();
    store_open("", -64);
  }
}


// Largest elementwise difference. Vectors of unequal length start from 1e300, which exceeds the
// tolerances used here, so a size mismatch fails the test instead of being hidden by comparing the
// common part.
double maxdiff(const Arr& x, const Arr& y) {
  double d = x.size() == y.size() ? 0.0 : 1e300;
  for (size_t p = 0; p < x.size() && p < y.size(); ++p) d = std::max(d, std::fabs(x[p] - y[p]));
  return d;
}
// Returns x + f*y. The loop follows the length of x, so y must be at least as long.
Arr combine(const Arr& x, double f, const Arr& y) {
  Arr z = x;
  for (size_t p = 0; p < z.size(); ++p) z[p] += f * y[p];
  return z;
}

// ---- the open-shell CISD energy functional ------------------------------------
const tdf::OpenSpaces kSp{3, 2, 3, 4};

// Random same-spin doubles, antisymmetric in a,b and in i,j. Swapping a and b exchanges the first
// term with the second and the third with the fourth, which flips the sign; the same holds for i
// and j with the other pairing. Elements with a = b or i = j come out zero.
Arr antisymmetric(int o, int v, int seed, double f) {
  const Arr x = tdf::rnd(seed, I{v} * v * o * o);
  // First index fastest, as in the stored arrays. With v = 3 and o = 3, at(1,2,0,1) = 1 + 3*(2 +
  // 3*(0 + 3*1)) = 34.
  auto at = [&](I a, I b, I i, I j) { return a + v * (b + v * (i + I{o} * j)); };
  return tdf::fill4(v, v, o, o, [&](I a, I b, I i, I j) {
    return 0.5 * f * (x[at(a, b, i, j)] - x[at(b, a, i, j)] - x[at(a, b, j, i)] + x[at(b, a, j, i)]);
  });
}

// Creates the array and fills it in one step. x must hold the full product of the nonzero extents,
// and the name must not exist yet in the store.
void create_put(const char* n, TcShape s, const Arr& x) {
  tc_create_array(n, s.rows, s.cols, s.slices, s.nblocks, 1);
  ta::put(n, s, 0, x);
}

// <x|y> = (a) + (b) + <aa>/4 + <bb>/4 + <ab>, plain products (master).
double metric(const char* const* x, const char* const* y) {
  const int oa = kSp.oa, ob = kSp.ob, va = kSp.va, vb = kSp.vb;
  // The zero start gives each entry a defined value on processes where the product calls leave it
  // alone.
  double s[5] = {};
  tc_dots_master(x[0], y[0], &s[0], 0, 0, 1, va, oa);
  tc_dots_master(x[1], y[1], &s[1], 0, 0, 1, vb, ob);
  tc_dots_general(x[2], y[2], &s[2], 0, 0, 1, oa, oa, va, va);
  tc_dots_general(x[3], y[3], &s[3], 0, 0, 1, ob, ob, vb, vb);
  tc_dots_general(x[4], y[4], &s[4], 0, 0, 1, oa, ob, va, vb);
  // A same-spin block lists each pair excitation four times, as (a,b) or (b,a) combined with (i,j)
  // or (j,i), hence the quarter. The mixed block lists it once and takes weight 1.
  return 0.5 * s[0] + 0.5 * s[1] + 0.25 * s[2] + 0.25 * s[3] + s[4];
}

// Orbital energies whose lengths match kSp: 3 and 2 occupied, 3 and 4 virtual. The occupied values
// lie below the virtual ones.
const std::vector<double> kEoa = {-1.2, -0.8, -0.5}, kEob = {-1.1, -0.7}, kEva = {0.3, 0.8, 1.2},
                          kEvb = {0.2, 0.6, 0.9, 1.4};

// Model, amplitudes (singles scaled by f1) and the CISD functional
// (<c|G(c)> + <c|G(0)>) / (1 + <c|c>).
double open_cisd_setup(int seed, double f1) {
  // Needs an empty store, since it creates its arrays by name. Besides returning the functional it
  // leaves the integrals, Fvoa and Fvob, the C amplitudes and the G arrays behind;
  // open_contractions and the density calls read them later, and some tests call it just for those
  // arrays.
  const int oa = kSp.oa, ob = kSp.ob, va = kSp.va, vb = kSp.vb;
  tdf::put_open_integrals(tdf::make_model(oa, va, seed), kSp);
  create_put("eoa", {1, oa, 0, 0, 1}, kEoa);
  create_put("eob", {1, ob, 0, 0, 1}, kEob);
  create_put("eva", {1, va, 0, 0, 1}, kEva);
  create_put("evb", {1, vb, 0, 0, 1}, kEvb);
  create_put("Fvoa", {va, oa, 0, 0, 1}, tdf::rnd(seed + 1, va * oa));
  create_put("Fvob", {vb, ob, 0, 0, 1}, tdf::rnd(seed + 2, vb * ob));
  Arr ta1 = tdf::rnd(seed + 3, va * oa), tb1 = tdf::rnd(seed + 4, vb * ob);
  // f1 scales the singles alone. With f1 = 0 the singles are exactly zero while the doubles, which
  // have their own seeds, stay as they were.
  for (double& x : ta1) x *= 0.2 * f1;
  for (double& x : tb1) x *= 0.2 * f1;
  const TcShape saa{va, va, oa, oa, 1}, sbb{vb, vb, ob, ob, 1}, sab{va, vb, oa, ob, 1}, sba{vb, va, ob, oa, 1};
  create_put("C1a", {va, oa, 0, 0, 1}, ta1);
  create_put("C1b", {vb, ob, 0, 0, 1}, tb1);
  create_put("C2aa", saa, antisymmetric(oa, va, seed + 5, 0.2));
  create_put("C2bb", sbb, antisymmetric(ob, vb, seed + 6, 0.2));
  create_put("C2ab", sab, tdf::rnd(seed + 7, I{va} * vb * oa * ob));
  // C2ba goes in as zeros, not as the transpose of C2ab, so the mixed doubles are supplied through
  // C2ab alone.
  create_put("C2ba", sba, Arr(I{va} * vb * oa * ob, 0.0));
  // The O arrays are a zero amplitude set, used to get the residual at c = 0.
  create_put("O1a", {va, oa, 0, 0, 1}, Arr(va * oa, 0.0));
  create_put("O1b", {vb, ob, 0, 0, 1}, Arr(vb * ob, 0.0));
  create_put("O2aa", saa, Arr(I{va} * va * oa * oa, 0.0));
  create_put("O2bb", sbb, Arr(I{vb} * vb * ob * ob, 0.0));
  create_put("O2ab", sab, Arr(I{va} * vb * oa * ob, 0.0));
  create_put("O2ba", sba, Arr(I{va} * vb * oa * ob, 0.0));
  // Residual outputs, overwritten by each call of resid below.
  tc_create_array("G1a", va, oa, 0, 0, 1);
  tc_create_array("G1b", vb, ob, 0, 0, 1);
  tc_create_array("G2aa", va, va, oa, oa, 1);
  tc_create_array("G2bb", vb, vb, ob, ob, 1);
  tc_create_array("G2ab", va, vb, oa, ob, 1);
  const char* c[5] = {"C1a", "C1b", "C2aa", "C2bb", "C2ab"};
  const char* g[5] = {"G1a", "G1b", "G2aa", "G2bb", "G2ab"};
  // Evaluates the CISD residual for amplitude set x into the G arrays. x follows the order a, b,
  // aa, bb, ab that metric expects, and the ba array is passed on its own because metric does not
  // use it.
  auto resid = [&](const char* const* x, const char* xba) {
    const char* const* R = tdf::kOpenInts;
    amp_resid_cisd_os("eoa", "eob", "eva", "evb", "Fvoa", "Fvob", R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7],
                      R[8], R[9], R[10], R[11], R[12], R[13], R[14], R[15], R[16], R[17], R[18], R[19], R[20], x[0],
                      x[1], x[2], x[3], x[4], g[0], g[1], g[2], g[3], g[4], xba, oa, ob, va, vb);
  };
  const char* o[5] = {"O1a", "O1b", "O2aa", "O2bb", "O2ab"};
  resid(o, "O2ba");
  // Has to be taken before the next resid call, which replaces G(0) in the same arrays.
  double L = metric(c, g);
  // Now G holds the residual at c. Adding <c|G(c)> to <c|G(0)> completes the numerator.
  resid(c, "C2ba");
  L += metric(c, g);
  // The 1 is the weight of the reference determinant, which makes this the normalised CI
  // expression.
  L /= 1.0 + metric(c, c);
  // The products in metric are formed on the master, while the tests compare L on every process,
  // so the value is passed through msg_op before it is returned.
  msg_op(&L, 1, 2, 0, 'b');
  return L;
}

// The position in this list fixes the numbering used later: 0 to 3 are the oo and vv blocks, 4 and
// 5 the vo blocks, and two-particle block k follows at 6 + k.
const char* kOpenOne[6] = {"Dooa", "Doob", "Dvva", "Dvvb", "Dvoa", "Dvob"};
// the density blocks: "G" + the letters and spins of the integral arrays
std::string gname(int k) { return "G" + std::string(tdf::kOpenInts[k]).substr(4); }

// Creates the output arrays without giving them values. Call it after open_cisd_setup, and fill by
// hand the blocks that the method under test does not write if they are going to be summed.
void open_outputs() {
  const int oa = kSp.oa, ob = kSp.ob, va = kSp.va, vb = kSp.vb;
  tc_create_array("Dooa", oa, oa, 0, 0, 1);
  tc_create_array("Doob", ob, ob, 0, 0, 1);
  tc_create_array("Dvva", va, va, 0, 0, 1);
  tc_create_array("Dvvb", vb, vb, 0, 0, 1);
  tc_create_array("Dvoa", va, oa, 0, 0, 1);
  tc_create_array("Dvob", vb, ob, 0, 0, 1);
  // 21 blocks: 3 oooo, 4 vooo, 3 vvoo, 4 vovo, 4 vvvo and 3 vvvv. The shape comes from the letters
  // and spins in the name.
  for (int k = 0; k < 21; ++k) {
    const TcShape s = tdf::open_shape(gname(k), kSp);
    tc_create_array(gname(k).c_str(), s.rows, s.cols, s.slices, s.nblocks, 1);
  }
}

// Returns 27 unweighted energy contributions in the order of kOpenOne followed by the two-particle
// blocks, so entry 6 + k belongs to integral array k. open_weight depends on this numbering.
std::vector<double> open_contractions() {
  const int oa = kSp.oa, ob = kSp.ob, va = kSp.va, vb = kSp.vb;
  std::vector<double> x;
  // The oo and vv parts of the model's one-particle operator are diagonal, so only the diagonal of
  // the density contributes. With m = 3, p = 1 reads element 4 of the column-major matrix.
  auto diag = [&](const char* n, int m, const std::vector<double>& e) {
    const Arr d = ta::get(n, {m, m, 0, 0, 1}, 0);
    double s = 0;
    for (int p = 0; p < m; ++p) s += d[p + m * p] * e[p];
    x.push_back(s);
  };
  diag("Dooa", oa, kEoa);
  diag("Doob", ob, kEob);
  diag("Dvva", va, kEva);
  diag("Dvvb", vb, kEvb);
  // The vo block of the operator is not diagonal, so here the full product with Fvoa and Fvob is
  // needed.
  x.push_back(tdf::plain_dot(ta::get("Dvoa", {va, oa, 0, 0, 1}, 0), ta::get("Fvoa", {va, oa, 0, 0, 1}, 0)));
  x.push_back(tdf::plain_dot(ta::get("Dvob", {vb, ob, 0, 0, 1}, 0), ta::get("Fvob", {vb, ob, 0, 0, 1}, 0)));
  for (int k = 0; k < 21; ++k) {
    const TcShape s = tdf::open_shape(gname(k), kSp);
    x.push_back(tdf::plain_dot(ta::get(gname(k).c_str(), s, 0), ta::get(tdf::kOpenInts[k], s, 0)));
  }
  return x;
}

DensOpenBlocks open_blocks() {
  // The returned struct holds plain char pointers into these strings, so they must outlive the
  // call. Later calls assign the strings again; take a new struct for each use rather than keep an
  // old one.
  static std::string n[21];
  for (int k = 0; k < 21; ++k) n[k] = gname(k);
  // In the groups of four, the last two indices are swapped below, such as c(6) before c(5),
  // because the struct wants ab before ba and the integral list has them the other way round.
  auto c = [&](int k) { return n[k].c_str(); };
  // integral order: oooo aa bb ab, vooo aa bb ba ab, vvoo aa bb ab, vovo aa bb ba ab, vvvo aa bb ba ab, vvvv aa bb ab
  return {{c(0), c(1), c(2)},         {c(3), c(4), c(6), c(5)},    {c(7), c(8), c(9)},
          {c(10), c(11), c(13), c(12)}, {c(14), c(15), c(17), c(16)}, {c(18), c(19), c(20)}};
}

// The weight of each contraction in the energy functional: 1, except 4 for
// the mixed oooo, vvoo and vvvv blocks (stored once for both orders of the
// spin pair).
double open_weight(int k) { return k == 6 + 2 || k == 6 + 9 || k == 6 + 20 ? 4.0 : 1.0; }

// The weight goes by the absolute index k, so first skips leading entries without shifting the
// weights. Entries 8, 15 and 26, the mixed oooo, vvoo and vvvv blocks, count four times.
double weighted(const std::vector<double>& x, int first) {
  double s = 0;
  for (size_t k = first; k < x.size(); ++k) s += open_weight(static_cast<int>(k)) * x[k];
  return s;
}

// Open-shell CISD over unequal alpha and beta spaces: the weighted sum of
// D f and G V equals the CI functional for random coefficients.
TEST_F(DensOpen, CisdEnergyFunctionalIdentity) {
  for (int seed : {3, 11}) {
    // The setup comes first because it computes L and leaves the amplitudes and integrals that the
    // density call and the contractions read.
    const double L = open_cisd_setup(seed, 1.0);
    open_outputs();
    dens_cisd_os({"Dooa", "Doob", "Dvva", "Dvvb"}, "Dvoa", "Dvob", open_blocks(), "C1a", "C1b",
                 {"C2aa", "C2bb", "C2ab", "C2ba"}, kSp.oa, kSp.ob, kSp.va, kSp.vb);
    // The bound is absolute for small L and relative for large L: for L = 2 it is 3e-12.
    EXPECT_NEAR(weighted(open_contractions(), 0), L, 1e-12 * (1 + std::fabs(L))) << "seed " << seed << " on "
                                                                                   << msg_nproc;
    store_close();
    store_open("", -64);
  }
}

// Spin-adapted amplitudes: the open-shell two-particle blocks contracted
// with the spin-orbital integrals of a closed-shell model give the
// closed-shell contraction (CID, CCD; the same weights as above).
TEST_F(DensOpen, SpinAdaptedTwoParticleEnergy) {
  // Equal spaces, so that the closed-shell model and the spin-orbital integrals built from it
  // describe the same system.
  const tdf::OpenSpaces sp{no, no, nv, nv};
  const char* closed_ints[6] = {"ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv"};
  const char* closed_g[6] = {"Goooo", "Gvooo", "Gvvoo", "Gvovo", "Gvvvo", "Gvvvv"};
  const TcShape cs[6] = {{no, no, no, no, 1}, {nv, no, no, no, 1}, kD4, kD4, {nv, nv, nv, no, 1}, {nv, nv, nv, nv, 1}};
  const DensClosedWork wc = dens_closed_work_names();
  const DensOpenCcdWork wo = dens_open_ccd_work_names();
  const DensOpenCcsdWork wcs = dens_open_ccsd_work_names();
  // m selects CID, CCD or CCSD. The model is rebuilt in each pass because the store is emptied at
  // the end of the previous one.
  for (int m = 0; m < 3; ++m) {
    const tdf::Model model = tdf::make_model(no, nv, 23);
    tdf::put_integrals(model);
    tdf::put_open_integrals(model, sp);
    setup(7);
    // CID and CCD are not given the vooo and vvvo blocks, yet the closed-shell sum below runs over
    // six blocks. Zeros make those two add nothing instead of reading unset data.
    for (int b = 0; b < 6; ++b) ta::put(closed_g[b], cs[b], 0, Arr(cs[b].rows * I{cs[b].cols} * cs[b].slices * cs[b].nblocks, 0.0));
    if (m == 0) {
      dens_cid(DensOo("Doo"), DensVv("Dvv"), "Goooo", "Gvvoo", "Gvovo", "Gvvvv", "T2", no, nv, 1);
      dens_cid_os({"Dooa", "Doob", "Dvva", "Dvvb"}, kGo, kT, no, no, nv, nv, 0);
    } else if (m == 1) {
      dens_ccd(DensOo("Doo"), DensVv("Dvv"), "Goooo", "Gvvoo", "Gvovo", "Gvvvv", "T2", "Z2", wc, no, nv, 1, 0);
      dens_ccd_os({"Dooa", "Doob", "Dvva", "Dvvb"}, kGo, kT, kZ, wo, no, no, nv, nv, 1, 0, 0);
    } else {
      if (msg_master) testing::internal::CaptureStdout();
      dens_ccsd(DensOo("Doo"), DensVv("Dvv"), DensVo("Dvo"), kG, "T1", "T2", "Z1", "Z2", wc, no, nv, 1, 0);
      dens_ccsd_os({"Dooa", "Doob", "Dvva", "Dvvb"}, "Dvoa", "Dvob", kGo, "T1a", "T1b", kT, "Z1a", "Z1b", kZ, wcs, no,
                   no, nv, nv, 1, 0);
      if (msg_master) testing::internal::GetCapturedStdout();
    }
    double closed = 0, open = 0;
    for (int b = 0; b < 6; ++b) closed += tdf::plain_dot(ta::get(closed_g[b], cs[b], 0), ta::get(closed_ints[b], cs[b], 0));
    const DensOpenBlocks g = kGo;
    // Listed in the order of tdf::kOpenInts, ba before ab, since the loop below pairs entry k with
    // integral array k and with weight 6 + k.
    const char* og[21] = {g.oooo.aa, g.oooo.bb, g.oooo.ab, g.vooo.aa, g.vooo.bb, g.vooo.ba, g.vooo.ab,
                          g.vvoo.aa, g.vvoo.bb, g.vvoo.ab, g.vovo.aa, g.vovo.bb, g.vovo.ba, g.vovo.ab,
                          g.vvvo.aa, g.vvvo.bb, g.vvvo.ba, g.vvvo.ab, g.vvvv.aa, g.vvvv.bb, g.vvvv.ab};
    for (int k = 0; k < 21; ++k) {
      // The open-shell vooo and vvvo blocks were created but not filled for CID and CCD, so they
      // are left out rather than read.
      if (m < 2 && (k == 3 || k == 4 || k == 5 || k == 6 || (k >= 14 && k <= 17))) continue;  // no vooo, vvvo
      const TcShape s = tdf::open_shape(tdf::kOpenInts[k], sp);
      open += open_weight(6 + k) * tdf::plain_dot(ta::get(og[k], s, 0), ta::get(tdf::kOpenInts[k], s, 0));
    }
    EXPECT_NEAR(open, closed, 1e-12 * (1 + std::fabs(closed))) << (m == 0 ? "CID" : m == 1 ? "CCD" : "CCSD") << " on " << msg_nproc;
    store_close();
    store_open("", -64);
  }
}


// Open-shell CCSD edge cases over unequal spaces: no multipliers and no
// singles leave G_vvoo = t2/4 and zero elsewhere; accumulate adds every
// block except D_vo and the mixed vovo blocks, and leaves out the reference
// terms (D_vo t1, G_vvoo t2/4).
TEST_F(DensOpen, CcsdEdgeCases) {
  const int oa = kSp.oa, ob = kSp.ob, va = kSp.va, vb = kSp.vb;
  const DensOpenOne D{"Dooa", "Doob", "Dvva", "Dvvb"};
  const Spin4 T{"C2aa", "C2bb", "C2ab", "C2ba"}, Z{"Y2aa", "Y2bb", "Y2ab", "Y2ba"};
  const DensOpenCcsdWork w = dens_open_ccsd_work_names();
  auto shapes = [&](int k) { return tdf::open_shape(gname(k), kSp); };
  // Reads the 27 output arrays in the order of open_contractions: oo, vv and vo for each spin,
  // then the two-particle blocks. The block numbers in the checks below refer to this order.
  auto all = [&]() {
    std::vector<Arr> x;
    for (int k = 0; k < 6; ++k) {
      const TcShape s = k < 2 ? TcShape{k ? ob : oa, k ? ob : oa, 0, 0, 1}
                        : k < 4 ? TcShape{k == 3 ? vb : va, k == 3 ? vb : va, 0, 0, 1}
                                : TcShape{k == 5 ? vb : va, k == 5 ? ob : oa, 0, 0, 1};
      x.push_back(ta::get(kOpenOne[k], s, 0));
    }
    for (int k = 0; k < 21; ++k) x.push_back(ta::get(gname(k).c_str(), shapes(k), 0));
    return x;
  };
  // Sets the outputs to reproducible random numbers or to zeros. Random starts reveal whether a
  // routine clears or adds to what it finds.
  auto fill = [&](bool values) {
    std::vector<Arr> x = all();
    int seed = 90;
    for (size_t k = 0; k < x.size(); ++k) {
      const TcShape s = k < 6 ? TcShape{0, 0, 0, 0, 1} : shapes(static_cast<int>(k) - 6);
      Arr v = values ? tdf::rnd(seed++, x[k].size()) : Arr(x[k].size(), 0.0);
      if (k < 6) {
        const int n[6] = {oa, ob, va, vb, va, vb}, m[6] = {oa, ob, va, vb, oa, ob};
        // An unsymmetric start would itself be changed by a final symmetrisation, and start +
        // contribution would no longer be the expected result. Copying one triangle onto the other
        // avoids that.
        if (k < 4)  // symmetric starts for the symmetrised blocks
          for (int p = 0; p < n[k]; ++p)
            for (int q = 0; q < p; ++q) v[p + n[k] * q] = v[q + n[k] * p];
        ta::put(kOpenOne[k], {n[k], m[k], 0, 0, 1}, 0, v);
      } else {
        // Entries 13 and 14 are Gvvooaa and Gvvoobb. The plain random draw is replaced by an
        // antisymmetric one, which antisymmetrisation leaves as it is.
        if (values && k == 6 + 7) v = antisymmetric(oa, va, seed, 1.0);  // the same-spin vvoo blocks are
        if (values && k == 6 + 8) v = antisymmetric(ob, vb, seed, 1.0);  // antisymmetrised at the end
        ta::put(gname(static_cast<int>(k) - 6).c_str(), s, 0, v);
      }
    }
  };
  // Runs the full-mode CCSD densities with the given accumulate flag and returns the outputs as
  // they stand afterwards.
  auto run = [&](int acc) {
    if (msg_master) testing::internal::CaptureStdout();
    dens_ccsd_os(D, "Dvoa", "Dvob", open_blocks(), "C1a", "C1b", T, "Y1a", "Y1b", Z, w, oa, ob, va, vb, 1, acc);
    if (msg_master) testing::internal::GetCapturedStdout();
    return all();
  };
  // Creates the multipliers scaled by f, so f = 0 gives exact zeros. As with C2ba, Y2ba is handed
  // over as zeros and Y2ab carries the mixed part.
  auto multipliers = [&](double f) {
    create_put("Y1a", {va, oa, 0, 0, 1}, Arr(va * oa, 0.0));
    create_put("Y1b", {vb, ob, 0, 0, 1}, Arr(vb * ob, 0.0));
    create_put("Y2aa", {va, va, oa, oa, 1}, antisymmetric(oa, va, 41, 0.3 * f));
    create_put("Y2bb", {vb, vb, ob, ob, 1}, antisymmetric(ob, vb, 42, 0.3 * f));
    Arr zab = tdf::rnd(43, I{va} * vb * oa * ob);
    for (double& x : zab) x *= 0.3 * f;
    create_put("Y2ab", {va, vb, oa, ob, 1}, zab);
    create_put("Y2ba", {vb, va, ob, oa, 1}, Arr(zab.size(), 0.0));
    Arr y1a = tdf::rnd(44, va * oa), y1b = tdf::rnd(45, vb * ob);
    for (double& x : y1a) x *= 0.3 * f;
    for (double& x : y1b) x *= 0.3 * f;
    ta::put("Y1a", {va, oa, 0, 0, 1}, 0, y1a);
    ta::put("Y1b", {vb, ob, 0, 0, 1}, 0, y1b);
  };
  // 1: t1 = z = 0
  open_cisd_setup(3, 0.0);
  multipliers(0.0);
  open_outputs();
  // The outputs start from random numbers, so the zeros expected below also prove that a run
  // without accumulate removes old contents.
  fill(true);
  std::vector<Arr> got = run(0);
  double d = 0;
  Arr taa = ta::get("C2aa", {va, va, oa, oa, 1}, 0), tbb = ta::get("C2bb", {vb, vb, ob, ob, 1}, 0),
      tab = ta::get("C2ab", {va, vb, oa, ob, 1}, 0);
  for (size_t k = 0; k < got.size(); ++k) {
    // Only the vvoo blocks keep a reference term, t2/4 for all three spin cases. With open_weight
    // this gives 1/4 for the same-spin blocks and 4 * 1/4 = 1 for the mixed one, the same factors
    // as in metric.
    const Arr* ref = k == 6 + 7 ? &taa : k == 6 + 8 ? &tbb : k == 6 + 9 ? &tab : nullptr;
    for (size_t p = 0; p < got[k].size(); ++p) d = std::max(d, std::fabs(got[k][p] - (ref ? 0.25 * (*ref)[p] : 0.0)));
  }
  EXPECT_LE(d, 1e-14) << "t1 = z = 0 on " << msg_nproc;
  store_close();
  store_open("", -64);
  // 2: accumulate against clear
  open_cisd_setup(5, 1.0);
  multipliers(1.0);
  open_outputs();
  // The zero start gives the bare contribution, reference terms included, against which the
  // accumulate run is measured.
  fill(false);
  const std::vector<Arr> clear = run(0);
  fill(true);
  // Read back before the run, because run(1) changes the arrays in place.
  const std::vector<Arr> start = all();
  got = run(1);
  const Arr t1a = ta::get("C1a", {va, oa, 0, 0, 1}, 0), t1b = ta::get("C1b", {vb, ob, 0, 0, 1}, 0);
  taa = ta::get("C2aa", {va, va, oa, oa, 1}, 0);
  tbb = ta::get("C2bb", {vb, vb, ob, ob, 1}, 0);
  tab = ta::get("C2ab", {va, vb, oa, ob, 1}, 0);
  d = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    // Entries 4 and 5 are Dvoa and Dvob; 18 and 19 are Gvovoba and Gvovoab. Their old contents
    // must not appear in the result.
    const bool overwritten = k == 4 || k == 5 || k == 6 + 12 || k == 6 + 13;
    const Arr* ref = k == 4 ? &t1a : k == 5 ? &t1b : k == 6 + 7 ? &taa : k == 6 + 8 ? &tbb : k == 6 + 9 ? &tab : nullptr;
    const double f = k < 6 ? 1.0 : 0.25;
    double dk = 0;
    for (size_t p = 0; p < got[k].size(); ++p) {
      // For Gvvooaa this is start + clear - t2/4, and for Dvoa it is clear - t1, with no start
      // term. For a block without a reference term, such as Dooa, it is start + clear.
      const double expect = (overwritten ? 0.0 : start[k][p]) + clear[k][p] - (ref ? f * (*ref)[p] : 0.0);
      dk = std::max(dk, std::fabs(got[k][p] - expect));
    }
    // Names the block by its index in the 27-entry order. ADD_FAILURE does not stop the test, so
    // the remaining blocks are still checked.
    if (dk > 1e-13) ADD_FAILURE() << "block " << k << " " << dk;
    d = std::max(d, dk);
  }
  EXPECT_LE(d, 1e-13) << "accumulate on " << msg_nproc;
  store_close();
  store_open("", -64);
}


// Open-shell CID and CCD flags over unequal spaces: the no-vvvv flag leaves
// the vvvv blocks untouched and every other block as without it; CCD in
// diagonal mode with accumulate adds its one-particle contribution to all
// four vectors and overwrites the two-particle blocks.
TEST_F(DensOpen, CidAndCcdFlags) {
  const int oa = kSp.oa, ob = kSp.ob, va = kSp.va, vb = kSp.vb;
  open_cisd_setup(7, 0.0);
  open_outputs();
  const Spin4 C{"C2aa", "C2bb", "C2ab", "C2ba"};
  const DensOpenOne D{"Dooa", "Doob", "Dvva", "Dvvb"};
  auto blocks = [&]() {
    std::vector<Arr> x;
    for (int k = 0; k < 21; ++k) x.push_back(ta::get(gname(k).c_str(), tdf::open_shape(gname(k), kSp), 0));
    return x;
  };
  // The seeds depend only on the block number, so repeated calls give the same contents and two
  // runs can be compared from one starting point.
  auto seed_blocks = [&]() {
    for (int k = 0; k < 21; ++k) {
      const TcShape sh = tdf::open_shape(gname(k), kSp);
      ta::put(gname(k).c_str(), sh, 0, tdf::rnd(200 + k, I{sh.rows} * sh.cols * sh.slices * sh.nblocks));
    }
  };
  seed_blocks();
  dens_cid_os(D, open_blocks(), C, oa, ob, va, vb, 0);
  const std::vector<Arr> with = blocks();
  seed_blocks();
  // Kept to show afterwards that the vvvv blocks still hold exactly these numbers.
  const std::vector<Arr> start = blocks();
  dens_cid_os(D, open_blocks(), C, oa, ob, va, vb, 1);
  const std::vector<Arr> without = blocks();
  double d = 0;
  // The vooo and vvvo blocks, 3 to 6 and 14 to 17, are left out of both lists because CID is not
  // checked on them.
  for (int k : {0, 1, 2, 7, 8, 9, 10, 11, 12, 13}) d = std::max(d, maxdiff(with[k], without[k]));
  for (int k : {18, 19, 20}) d = std::max(d, maxdiff(start[k], without[k]));
  // A bound of zero asks for identical values: the flag may skip the vvvv work but must not change
  // the arithmetic of the other blocks.
  EXPECT_LE(d, 0.0) << "no-vvvv flag on " << msg_nproc;

  // CCD, diagonal mode: accumulate against clear
  create_put("Z2aa", {va, va, oa, oa, 1}, antisymmetric(oa, va, 51, 0.3));
  create_put("Z2bb", {vb, vb, ob, ob, 1}, antisymmetric(ob, vb, 52, 0.3));
  create_put("Z2ab", {va, vb, oa, ob, 1}, tdf::rnd(53, I{va} * vb * oa * ob));
  create_put("Z2ba", {vb, va, ob, oa, 1}, Arr(I{va} * vb * oa * ob, 0.0));
  tc_create_array("d.oa", 1, oa, 0, 0, 1);
  tc_create_array("d.ob", 1, ob, 0, 0, 1);
  tc_create_array("d.va", 1, va, 0, 0, 1);
  tc_create_array("d.vb", 1, vb, 0, 0, 1);
  const TcShape ds[4] = {{1, oa, 0, 0, 1}, {1, ob, 0, 0, 1}, {1, va, 0, 0, 1}, {1, vb, 0, 0, 1}};
  const char* dn[4] = {"d.oa", "d.ob", "d.va", "d.vb"};
  const DensOpenOne dd{dn[0], dn[1], dn[2], dn[3]};
  const Spin4 Z{"Z2aa", "Z2bb", "Z2ab", "Z2ba"};
  const DensOpenCcdWork w = dens_open_ccd_work_names();
  // Zeros here make the first result the pure one-particle contribution, to which the random
  // starts are added in the second run.
  for (int k = 0; k < 4; ++k) ta::put(dn[k], ds[k], 0, Arr(ds[k].cols, 0.0));
  dens_ccd_os(dd, open_blocks(), C, Z, w, oa, ob, va, vb, 0, 0, 0);
  std::vector<Arr> clear;
  for (int k = 0; k < 4; ++k) clear.push_back(ta::get(dn[k], ds[k], 0));
  const std::vector<Arr> gclear = blocks();
  std::vector<Arr> st;
  for (int k = 0; k < 4; ++k) {
    st.push_back(tdf::rnd(300 + k, ds[k].cols));
    ta::put(dn[k], ds[k], 0, st.back());
  }
  // Fresh random contents, so that a two-particle block that was added to instead of overwritten
  // would differ from gclear.
  seed_blocks();
  dens_ccd_os(dd, open_blocks(), C, Z, w, oa, ob, va, vb, 0, 0, 1);
  d = 0;
  for (int k = 0; k < 4; ++k) d = std::max(d, maxdiff(ta::get(dn[k], ds[k], 0), combine(st[k], 1.0, clear[k])));
  const std::vector<Arr> gacc = blocks();
  // With accumulate set, the two-particle blocks must still equal those of the first run. The vooo
  // and vvvo blocks are again not compared.
  for (int k : {0, 1, 2, 7, 8, 9, 10, 11, 12, 13, 18, 19, 20}) d = std::max(d, maxdiff(gacc[k], gclear[k]));
  EXPECT_LE(d, 1e-13) << "CCD diagonal accumulate on " << msg_nproc;
  store_close();
  store_open("", -64);
}


// Open-shell CCSD and CCD over unequal spaces, general amplitudes: the
// weighted sum of D f and G V equals E(t) (1 - S(z, c)) + S(z, G(t)), G the
// open-shell solvers' residual without its energy shift, c the coefficients
// they keep (t2 + t1 t1), S the spin-weighted product.
TEST_F(DensOpen, CoupledClusterEnergyFunctionalIdentity) {
  const int oa = kSp.oa, ob = kSp.ob, va = kSp.va, vb = kSp.vb;
  for (const bool ccsd : {true, false}) {
    for (int seed : {3, 11}) {
      // For CCD both the singles and, through f = 0 below, their multipliers are zero, so the same
      // metric calls serve both methods.
      open_cisd_setup(seed, ccsd ? 1.0 : 0.0);
      const double f = ccsd ? 0.3 : 0.0;
      Arr y1a = tdf::rnd(seed + 60, va * oa), y1b = tdf::rnd(seed + 61, vb * ob);
      for (double& x : y1a) x *= f;
      for (double& x : y1b) x *= f;
      create_put("Y1a", {va, oa, 0, 0, 1}, y1a);
      create_put("Y1b", {vb, ob, 0, 0, 1}, y1b);
      create_put("Y2aa", {va, va, oa, oa, 1}, antisymmetric(oa, va, seed + 62, 0.3));
      create_put("Y2bb", {vb, vb, ob, ob, 1}, antisymmetric(ob, vb, seed + 63, 0.3));
      Arr yab = tdf::rnd(seed + 64, I{va} * vb * oa * ob);
      for (double& x : yab) x *= 0.3;
      create_put("Y2ab", {va, vb, oa, ob, 1}, yab);
      create_put("Y2ba", {vb, va, ob, oa, 1}, Arr(yab.size(), 0.0));
      // residual work arrays
      const char* q4[3] = {"q.Qooooaa", "q.Qoooobb", "q.Qooooab"};
      tc_create_array(q4[0], oa, oa, oa, oa, 1);
      tc_create_array(q4[1], ob, ob, ob, ob, 1);
      tc_create_array(q4[2], oa, ob, oa, ob, 1);
      const char* q3[4] = {"q.Qvoooaa", "q.Qvooobb", "q.Qvoooba", "q.Qvoooab"};
      tc_create_array(q3[0], va, oa, oa, oa, 1);
      tc_create_array(q3[1], vb, ob, ob, ob, 1);
      tc_create_array(q3[2], vb, oa, ob, oa, 1);
      tc_create_array(q3[3], va, ob, oa, ob, 1);
      // The four spin letters belong to v, o, v, o in turn, while the extents are stored as v, v,
      // o, o. So abab has alpha virtuals and beta occupieds and needs va, va, ob, ob, whereas aabb
      // needs va, vb, oa, ob.
      const char* qd[6] = {"q.Qvovoaaaa", "q.Qvovobbbb", "q.Qvovoaabb", "q.Qvovobbaa", "q.Qvovoabab", "q.Qvovobaba"};
      tc_create_array(qd[0], va, va, oa, oa, 1);
      tc_create_array(qd[1], vb, vb, ob, ob, 1);
      tc_create_array(qd[2], va, vb, oa, ob, 1);
      tc_create_array(qd[3], vb, va, ob, oa, 1);
      tc_create_array(qd[4], va, va, ob, ob, 1);
      tc_create_array(qd[5], vb, vb, oa, oa, 1);
      const char* q2[6] = {"q.Qooa", "q.Qoob", "q.Qvva", "q.Qvvb", "q.Qvoa", "q.Qvob"};
      tc_create_array(q2[0], oa, oa, 0, 0, 1);
      tc_create_array(q2[1], ob, ob, 0, 0, 1);
      tc_create_array(q2[2], va, va, 0, 0, 1);
      tc_create_array(q2[3], vb, vb, 0, 0, 1);
      tc_create_array(q2[4], va, oa, 0, 0, 1);
      tc_create_array(q2[5], vb, ob, 0, 0, 1);
      const char* A[4] = {"q.Aaa", "q.Abb", "q.Aab", "q.Aba"};
      tc_create_array(A[0], va, va, oa, oa, 1);
      tc_create_array(A[1], vb, vb, ob, ob, 1);
      tc_create_array(A[2], va, vb, oa, ob, 1);
      tc_create_array(A[3], vb, va, ob, oa, 1);
      const char* const* R = tdf::kOpenInts;
      // Both branches write the doubles residual into G2aa, G2bb and G2ab from the same C2 arrays.
      // The CCSD call also takes the singles, the vooo and vvvo integrals and more work arrays,
      // and fills G1a and G1b.
      if (ccsd)
        amp_resid_ccsd_os(AmpCcsdOs{.eoa = "eoa", .eob = "eob", .eva = "eva", .evb = "evb", .Fa = "Fvoa", .Fb = "Fvob",
                                    .Rooooaa = R[0], .Roooobb = R[1], .Rooooab = R[2], .Rvoooaa = R[3], .Rvooobb = R[4],
                                    .Rvoooba = R[5], .Rvoooab = R[6], .Rvvooaa = R[7], .Rvvoobb = R[8], .Rvvooab = R[9],
                                    .Rvovoaa = R[10], .Rvovobb = R[11], .Rvovoba = R[12], .Rvovoab = R[13],
                                    .Rvvvoaa = R[14], .Rvvvobb = R[15], .Rvvvoba = R[16], .Rvvvoab = R[17],
                                    .Rvvvvaa = R[18], .Rvvvvbb = R[19], .Rvvvvab = R[20], .T1a = "C1a", .T1b = "C1b",
                                    .Taa = "C2aa", .Tbb = "C2bb", .Tab = "C2ab", .Tba = "C2ba", .G1a = "G1a",
                                    .G1b = "G1b", .Gaa = "G2aa", .Gbb = "G2bb", .Gab = "G2ab", .Aaa = A[0], .Abb = A[1],
                                    .Aab = A[2], .Aba = A[3], .Qooooaa = q4[0], .Qoooobb = q4[1], .Qooooab = q4[2],
                                    .Qvoooaa = q3[0], .Qvooobb = q3[1], .Qvoooba = q3[2], .Qvoooab = q3[3],
                                    .Qvovoaaaa = qd[0], .Qvovobbbb = qd[1], .Qvovoaabb = qd[2], .Qvovobbaa = qd[3],
                                    .Qvovoabab = qd[4], .Qvovobaba = qd[5], .Qooa = q2[0], .Qoob = q2[1], .Qvva = q2[2],
                                    .Qvvb = q2[3], .Qvoa = q2[4], .Qvob = q2[5], .oa = oa, .ob = ob, .va = va, .vb = vb},
                          1);
      else
        amp_resid_ccd_os(AmpDoublesIntsOs{.eoa = "eoa", .eob = "eob", .eva = "eva", .evb = "evb", .Rooooaa = R[0],
                                          .Roooobb = R[1], .Rooooab = R[2], .Rvvooaa = R[7], .Rvvoobb = R[8],
                                          .Rvvooab = R[9], .Rvovoaa = R[10], .Rvovobb = R[11], .Rvovoba = R[12],
                                          .Rvovoab = R[13], .Rvvvvaa = R[18], .Rvvvvbb = R[19], .Rvvvvab = R[20],
                                          .oa = oa, .ob = ob, .va = va, .vb = vb},
                         "C2aa", "C2bb", "C2ab", "C2ba",
                         AmpQuadraticWorkOs{.Qooooaa = q4[0], .Qoooobb = q4[1], .Qooooab = q4[2], .Qvovoaaaa = qd[0],
                                            .Qvovobbbb = qd[1], .Qvovoaabb = qd[2], .Qvovobbaa = qd[3],
                                            .Qvovoabab = qd[4], .Qvovobaba = qd[5], .Qooa = q2[0], .Qoob = q2[1],
                                            .Qvva = q2[2], .Qvvb = q2[3], .Gaa = "G2aa", .Gbb = "G2bb", .Gab = "G2ab"},
                         1);
      // metric reads G1a and G1b in either case, and the CCD call is not given them, so they need
      // defined values.
      if (!ccsd) {  // the singles residual blocks do not take part
        ta::put("G1a", {va, oa, 0, 0, 1}, 0, Arr(va * oa, 0.0));
        ta::put("G1b", {vb, ob, 0, 0, 1}, 0, Arr(vb * ob, 0.0));
      }
      const char* c[5] = {"C1a", "C1b", "C2aa", "C2bb", "C2ab"};
      const char* z[5] = {"Y1a", "Y1b", "Y2aa", "Y2bb", "Y2ab"};
      const char* g[5] = {"G1a", "G1b", "G2aa", "G2bb", "G2ab"};
      // Fvo and the vvoo integrals in the order metric expects, so that metric(k, c) is the
      // correlation energy E(t).
      const char* k[5] = {"Fvoa", "Fvob", R[7], R[8], R[9]};
      // Must be evaluated after the residual call and before the density call, while G and the C2
      // arrays are those the identity refers to.
      double L = metric(k, c) * (1.0 - metric(z, c)) + metric(z, g);
      msg_op(&L, 1, 2, 0, 'b');
      // The work arrays are released in the reverse of the order in which they were created, and
      // before the output arrays are added to the store. Keep the two lists in step when adding
      // one.
      for (int x = 3; x >= 0; --x) tc_free_array(A[x]);
      for (int x = 5; x >= 0; --x) tc_free_array(q2[x]);
      for (int x = 5; x >= 0; --x) tc_free_array(qd[x]);
      for (int x = 3; x >= 0; --x) tc_free_array(q3[x]);
      for (int x = 2; x >= 0; --x) tc_free_array(q4[x]);
      open_outputs();
      const DensOpenOne D{"Dooa", "Doob", "Dvva", "Dvvb"};
      const Spin4 T{"C2aa", "C2bb", "C2ab", "C2ba"}, Z{"Y2aa", "Y2bb", "Y2ab", "Y2ba"};
      if (msg_master) testing::internal::CaptureStdout();
      if (ccsd) {
        dens_ccsd_os(D, "Dvoa", "Dvob", open_blocks(), "C1a", "C1b", T, "Y1a", "Y1b", Z, dens_open_ccsd_work_names(),
                     oa, ob, va, vb, 1, 0);
      } else {
        // The CCD densities have no vo block, but open_contractions reads the full set, so Dvoa
        // and Dvob are set to zero.
        for (const char* n : {"Dvoa"}) ta::put(n, {va, oa, 0, 0, 1}, 0, Arr(va * oa, 0.0));
        ta::put("Dvob", {vb, ob, 0, 0, 1}, 0, Arr(vb * ob, 0.0));
        // The four vooo blocks, 3 to 6, and the four vvvo blocks, 14 to 17, are zeroed for the
        // same reason: they would otherwise enter the sum unset.
        for (int x : {3, 4, 5, 6, 14, 15, 16, 17}) {
          const TcShape sh = tdf::open_shape(gname(x), kSp);
          ta::put(gname(x).c_str(), sh, 0, Arr(I{sh.rows} * sh.cols * sh.slices * sh.nblocks, 0.0));
        }
        dens_ccd_os(D, open_blocks(), T, Z, dens_open_ccd_work_names(), oa, ob, va, vb, 1, 0, 0);
      }
      if (msg_master) testing::internal::GetCapturedStdout();
      // Both sides come from separate code, the densities on the left and the residual on the
      // right, so an error in either one breaks the equality.
      EXPECT_NEAR(weighted(open_contractions(), 0), L, 1e-12 * (1 + std::fabs(L)))
          << (ccsd ? "CCSD" : "CCD") << " seed " << seed << " on " << msg_nproc;
      store_close();
      store_open("", -64);
    }
  }
}

}  // namespace
