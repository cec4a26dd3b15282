// Closed-shell correlated densities on 1 to 4 processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/densities.hpp"
#include "correlation/contract/dens_fixture.hpp"
#include "runtime/msg.hpp"
#include "support/test_support.hpp"

namespace {

using tdf::I;

// Checks closed-shell density routines against numbers obtained another way: energy functionals
// built from amplitude residuals, closed forms, finite differences and a sigma vector. Data passes
// between helpers through named arrays in a shared store, so a call such as run takes flags rather
// than data. The usual order is setup, which creates inputs and outputs, then fill_outputs, then
// run, then gather or contractions to read the results back. Because setup creates the same names
// again, reopen has to come between two setups. Deviations are reduced to a single number and
// compared with a tolerance near rounding level.
class Dens : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// The two sizes differ on purpose of the checks' strength: a swapped occupied and virtual
// dimension changes a shape or an offset. The vvoo block, for example, has 4 * 4 * 3 * 3 = 144
// elements, oooo 81 and vvvv 256.
constexpr int no = 3, nv = 4;

// The position b in this list is shared by kInts, block_shape and Out::G, and literal lists such
// as {0, 2, 3, 5} in the tests rely on it: 0 oooo, 1 vooo, 2 vvoo, 3 vovo, 4 vvvo, 5 vvvv.
// Reordering one means reordering the others.
const char* kBlocks[6] = {"G.oooo", "G.vooo", "G.vvoo", "G.vovo", "G.vvvo", "G.vvvv"};
const char* kInts[6] = {"ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv"};
// The default case serves blocks 2 and 3 together: vovo is stored at (a,b,i,j), so its shape is
// nv, nv, no, no just like vvoo.
TcShape block_shape(int b) {
  switch (b) {
    case 0: return {no, no, no, no, 1};
    case 1: return {nv, no, no, no, 1};
    case 4: return {nv, nv, nv, no, 1};
    case 5: return {nv, nv, nv, nv, 1};
    default: return {nv, nv, no, no, 1};
  }
}

// The lengths must equal no and nv, since the loops in contractions index up to those bounds. The
// gap between the highest occupied and the lowest virtual energy is 0.4 - (-0.6) = 1.0.
const std::vector<double> kEo = {-1.3, -0.9, -0.6}, kEv = {0.4, 0.7, 1.1, 1.6};

// The model, its amplitudes (singles scaled by ft1 and fz1, doubles by ft2
// and fz2) and the output arrays: full D.oo, D.vv, the diagonals d.o, d.v,
// D.vo and the six two-particle blocks.
void setup(int seed, double ft1, double fz1, double ft2, double fz2) {
  // The inputs draw on seed to seed + 5, a different one for each, so the integrals, the Fock
  // block and the four amplitude arrays are not copies of one random sequence.
  tdf::put_integrals(tdf::make_model(no, nv, seed));
  tc_create_array("ci.eo", 1, no, 0, 0, 1);
  tc_create_array("ci.ev", 1, nv, 0, 0, 1);
  ta::put("ci.eo", {1, no, 0, 0, 1}, 0, kEo);
  ta::put("ci.ev", {1, nv, 0, 0, 1}, 0, kEv);
  tc_create_array("ci.Fvo", nv, no, 0, 0, 1);
  ta::put("ci.Fvo", {nv, no, 0, 0, 1}, 0, tdf::rnd(seed + 1, nv * no));
  tc_create_array("ci.Tvo", nv, no, 0, 0, 1);
  tc_create_array("ci.Zvo", nv, no, 0, 0, 1);
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.Zvvoo", nv, nv, no, no, 1);
  std::vector<double> t1 = tdf::rnd(seed + 2, nv * no), z1 = tdf::rnd(seed + 3, nv * no);
  // A factor of 0 switches the singles off while the array still exists; callers pass a bool here,
  // which converts to 0.0 or 1.0.
  for (double& x : t1) x *= 0.2 * ft1;
  for (double& x : z1) x *= 0.3 * fz1;
  ta::put("ci.Tvo", {nv, no, 0, 0, 1}, 0, t1);
  ta::put("ci.Zvo", {nv, no, 0, 0, 1}, 0, z1);
  ta::put("ci.Tvvoo", {nv, nv, no, no, 1}, 0, tdf::pair_symmetric(no, nv, seed + 4, 0.2 * ft2));
  ta::put("ci.Zvvoo", {nv, nv, no, no, 1}, 0, tdf::pair_symmetric(no, nv, seed + 5, 0.3 * fz2));
  // Both the full matrices and the diagonal vectors are created whatever the test needs; run
  // selects one pair by its full argument and leaves the other as it was.
  tc_create_array("D.oo", no, no, 0, 0, 1);
  tc_create_array("D.vv", nv, nv, 0, 0, 1);
  tc_create_array("d.o", 1, no, 0, 0, 1);
  tc_create_array("d.v", 1, nv, 0, 0, 1);
  tc_create_array("D.vo", nv, no, 0, 0, 1);
  for (int b = 0; b < 6; ++b) {
    const TcShape s = block_shape(b);
    tc_create_array(kBlocks[b], s.rows, s.cols, s.slices, s.nblocks, 1);
  }
}

// The enumerators index kMethod in the failure messages, so both lists must keep the same order.
enum Method { CCSD, CCD, CID, CISD };
const char* kMethod[] = {"CCSD", "CCD", "CID", "CISD"};

// The energy functional of the method at the amplitudes of setup, from the
// amplitude residuals (products in the closed-shell metric, singles
// (x|y) = 2 sum x y): coupled cluster E(t) (1 - <z|c>) + <z|R(t)>, with R
// the residual without its energy shift and c the coefficients the solvers
// keep (t2 + t1 t1); CI the Rayleigh quotient (<c|K> + (c1|F) + <c|R(c)>) /
// (1 + <c|c>).
double functional(Method m) {
  // Slots 0 and 1 receive the singles and doubles residuals, the rest are scratch. All ten are
  // created even for CCD and CID, which use fewer, so that one loop can free them at the end.
  const char* w[] = {"r.G1", "r.G2", "r.Qoo", "r.Qvv", "r.Qvo", "r.Qoooo", "r.Qvooo", "r.Qvvoo", "r.A", "r.B"};
  tc_create_array(w[0], nv, no, 0, 0, 1);
  tc_create_array(w[1], nv, nv, no, no, 1);
  tc_create_array(w[2], no, no, 0, 0, 1);
  tc_create_array(w[3], nv, nv, 0, 0, 1);
  tc_create_array(w[4], nv, no, 0, 0, 1);
  tc_create_array(w[5], no, no, no, no, 1);
  tc_create_array(w[6], nv, no, no, no, 1);
  tc_create_array(w[7], nv, nv, no, no, 1);
  tc_create_array(w[8], nv, nv, no, no, 1);
  tc_create_array(w[9], nv, nv, no, no, 1);
  const char *eo = "ci.eo", *ev = "ci.ev", *F = "ci.Fvo", *T1 = "ci.Tvo", *T2 = "ci.Tvvoo";
  // CCD and CID are not given w[0], so it holds no residual afterwards; the singles flag below
  // keeps the code from reading it for these two methods.
  switch (m) {
    case CCSD:
      amp_resid_ccsd(eo, ev, F, "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv", T1, T2, w[0],
                     w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], no, nv);
      break;
    case CCD:
      amp_resid_ccd(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", T2, w[1], w[2], w[3], w[5], w[7], no, nv);
      break;
    case CID: amp_resid_cid(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", T2, w[1], no, nv); break;
    case CISD:
      amp_resid_cisd(eo, ev, F, "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv", T1, T2, w[0],
                     w[1], no, nv, 1.0);
      break;
  }
  const bool singles = m == CCSD || m == CISD, cc = m == CCSD || m == CCD;
  // Coupled cluster projects on the separate multipliers Z, whereas CI projects on its own
  // amplitudes. With X = T the overlap s1 + s2 becomes <c|c>, the norm in the Rayleigh quotient.
  const char *X1 = cc ? "ci.Zvo" : T1, *X2 = cc ? "ci.Zvvoo" : T2;
  double e1 = 0, e2 = 0, r1 = 0, r2 = 0, s1 = 0, s2 = 0;
  tc_dots(T2, "ci.Rvvoo", &e2, 0, 0, 1, no, nv);
  tc_dots(X2, w[1], &r2, 0, 0, 1, no, nv);
  tc_dots(X2, T2, &s2, 0, 0, 1, no, nv);
  if (singles) {
    tc_dots_master(T1, F, &e1, 0, 0, 1, nv, no);
    tc_dots_master(X1, w[0], &r1, 0, 0, 1, nv, no);
    tc_dots_master(X1, T1, &s1, 0, 0, 1, nv, no);
  }
  // With e1 + e2 = -0.2, s1 + s2 = 0.1 and r1 + r2 = 0.05, coupled cluster gives -0.2 * 0.9 + 0.05
  // = -0.13, while CI gives -0.15 / 1.1 = -0.136. Without singles the terms e1, r1 and s1 stay at
  // their starting zero.
  double L = cc ? (e1 + e2) * (1.0 - s1 - s2) + r1 + r2 : (e1 + e2 + r1 + r2) / (1.0 + s1 + s2);
  msg_op(&L, 1, 2, 0, 'b');
  // The names are released because the next call, and excited_probe too, create them again.
  for (int k = 9; k >= 0; --k) tc_free_array(w[k]);
  return L;
}

const DensClosedBlocks kG{"G.oooo", "G.vooo", "G.vvoo", "G.vovo", "G.vvvo", "G.vvvv"};

// Runs the density routine of the method into the output arrays of setup.
void run(Method m, int full, int acc, bool vvvv = true) {
  // A local copy, so that dropping the vvvv name for one call does not alter kG for later ones.
  DensClosedBlocks G = kG;
  if (!vvvv) G.vvvv = nullptr;
  // After a run with full = 0 the diagonals are in d.o and d.v, and D.oo and D.vv still hold
  // whatever fill_outputs put there.
  const DensOo oo(full ? "D.oo" : "d.o");
  const DensVv vv(full ? "D.vv" : "d.v");
  switch (m) {
    case CCSD:
      dens_ccsd(oo, vv, DensVo("D.vo"), G, "ci.Tvo", "ci.Tvvoo", "ci.Zvo", "ci.Zvvoo", dens_closed_work_names(), no, nv,
                full, acc);
      break;
    case CCD:
      dens_ccd(oo, vv, G.oooo, G.vvoo, G.vovo, G.vvvv, "ci.Tvvoo", "ci.Zvvoo", dens_closed_work_names(), no, nv, full,
               acc);
      break;
    // CID takes no accumulate flag, and CISD takes neither flag and writes the full matrices. A
    // CISD result must therefore be read with full = 1.
    case CID: dens_cid(oo, vv, G.oooo, G.vvoo, G.vovo, G.vvvv, "ci.Tvvoo", no, nv, full); break;
    case CISD: dens_cisd(DensOo("D.oo"), DensVo("D.vo"), DensVv("D.vv"), G, "ci.Tvo", "ci.Tvvoo", no, nv); break;
  }
}

// Zeroes (or fills with deterministic values) every output array.
void fill_outputs(bool values) {
  auto put = [&](const char* n, TcShape s, int seed) {
    // A shape with nblocks 0 is a matrix or vector, whose size is rows * cols: d.o with {1, 3, 0,
    // 0, 1} has 3 elements. The four-factor product would give 0 for it.
    const I size = s.nblocks == 0 ? I{s.rows} * s.cols : I{s.rows} * s.cols * s.slices * s.nblocks;
    ta::put(n, s, 0, values ? tdf::rnd(seed, size) : std::vector<double>(size, 0.0));
  };
  put("D.oo", {no, no, 0, 0, 1}, 61);
  put("D.vv", {nv, nv, 0, 0, 1}, 62);
  put("d.o", {1, no, 0, 0, 1}, 63);
  put("d.v", {1, nv, 0, 0, 1}, 64);
  put("D.vo", {nv, no, 0, 0, 1}, 65);
  for (int b = 0; b < 6; ++b) put(kBlocks[b], block_shape(b), 66 + b);
  // This must follow the puts above, as it replaces the unsymmetric random values they stored. The
  // starts then have the same symmetry as the densities that are added to them.
  if (values) {  // symmetric one-particle and pair-symmetric vvoo starts
    ta::put("G.vvoo", block_shape(2), 0, tdf::pair_symmetric(no, nv, 70, 1.0));
    std::vector<double> o = ta::get("D.oo", {no, no, 0, 0, 1}, 0), v = ta::get("D.vv", {nv, nv, 0, 0, 1}, 0);
    // Copies the upper triangle onto the lower one; for i = 2, j = 0 element 2 takes the value of
    // element 6.
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < i; ++j) o[i + no * j] = o[j + no * i];
    for (int a = 0; a < nv; ++a)
      for (int b = 0; b < a; ++b) v[a + nv * b] = v[b + nv * a];
    ta::put("D.oo", {no, no, 0, 0, 1}, 0, o);
    ta::put("D.vv", {nv, nv, 0, 0, 1}, 0, v);
  }
}

// Contractions of the density blocks with the Fock elements and integrals:
// oo, vv, vo, then the six two-particle blocks; the density pairs with
// them element by element, so their sum is the energy functional.
std::vector<double> contractions(int full) {
  std::vector<double> x;
  const std::vector<double> Doo = full ? ta::get("D.oo", {no, no, 0, 0, 1}, 0) : ta::get("d.o", {1, no, 0, 0, 1}, 0);
  const std::vector<double> Dvv = full ? ta::get("D.vv", {nv, nv, 0, 0, 1}, 0) : ta::get("d.v", {1, nv, 0, 0, 1}, 0);
  double xo = 0, xv = 0;
  // The model's occupied and virtual Fock blocks are diagonal, with the orbital energies on the
  // diagonal, so off-diagonal density elements contribute nothing and the diagonal form suffices.
  // In the full matrix the occupied diagonal sits at i + 3 * i = 0, 4, 8.
  for (int i = 0; i < no; ++i) xo += Doo[full ? i + no * i : i] * kEo[i];
  for (int a = 0; a < nv; ++a) xv += Dvv[full ? a + nv * a : a] * kEv[a];
  x.push_back(xo);
  x.push_back(xv);
  // CCD and CID do not write D.vo, G.vooo or G.vvvo. Their terms drop out of the sum only if
  // fill_outputs(false) has zeroed these arrays before the run.
  x.push_back(tdf::plain_dot(ta::get("D.vo", {nv, no, 0, 0, 1}, 0), ta::get("ci.Fvo", {nv, no, 0, 0, 1}, 0)));
  for (int b = 0; b < 6; ++b) x.push_back(tdf::plain_dot(ta::get(kBlocks[b], block_shape(b), 0), ta::get(kInts[b], block_shape(b), 0)));
  return x;
}

double sum(const std::vector<double>& x) {
  double s = 0.0;
  for (double v : x) s += v;
  return s;
}

void reopen() {
  store_close();
  store_open("", -64);
}

// Sum D f + sum G V = the method's energy functional for random amplitudes
// and multipliers (the densities are its derivatives with respect to the
// Fock elements and integrals): with accumulate set (outputs starting from
// zero) the reference terms, E(t) itself, are left out.
TEST_F(Dens, EnergyFunctionalIdentity) {
  struct Row {
    Method m;
    int full, acc;
  };
  // Accumulation appears for CCSD alone: CID and CISD have no such flag, and the CCD variant,
  // which treats its two-particle blocks differently, is covered in EdgeCases. CISD has no
  // diagonal row because its routine writes full matrices.
  const Row rows[] = {{CCSD, 1, 0}, {CCSD, 0, 0}, {CCSD, 1, 1}, {CCD, 1, 0}, {CCD, 0, 0},
                      {CID, 1, 0},  {CID, 0, 0},  {CISD, 1, 0}};
  for (int seed : {5, 17})
    for (const Row& r : rows) {
      const bool singles = r.m == CCSD || r.m == CISD;
      setup(seed, singles, singles, 1, 1);
      double L = functional(r.m);
      // For coupled cluster L = E (1 - s) + r, so removing E leaves r - E s. With E = -0.2, s =
      // 0.1 and r = 0.05, the value -0.13 becomes 0.07.
      if (r.acc) {  // without the reference terms: minus E(t)
        double e1 = 0, e2 = 0;
        tc_dots_master("ci.Tvo", "ci.Fvo", &e1, 0, 0, 1, nv, no);
        tc_dots("ci.Tvvoo", "ci.Rvvoo", &e2, 0, 0, 1, no, nv);
        double e = e1 + e2;
        msg_op(&e, 1, 2, 0, 'b');
        L -= e;
      }
      // Zeroing is needed here for two reasons: accumulating rows add to what is stored, and
      // blocks that a method leaves alone still enter the sum.
      fill_outputs(false);
      // Output is captured on the master process alone, and each capture must be ended before
      // another begins, because googletest permits one stdout capture at a time. The two
      // conditions have to stay the same.
      if (msg_master) testing::internal::CaptureStdout();
      run(r.m, r.full, r.acc);
      if (msg_master) testing::internal::GetCapturedStdout();
      const double got = sum(contractions(r.full));
      EXPECT_NEAR(got, L, 1e-12 * (1.0 + std::fabs(L)))
          << kMethod[r.m] << " full " << r.full << " accumulate " << r.acc << " seed " << seed << " on " << msg_nproc;
      reopen();
    }
}


using Arr = std::vector<double>;
// A snapshot in plain vectors, which stays valid when a later run overwrites the stored arrays;
// this lets a test compare two runs.
struct Out {
  Arr Doo, Dvv, d_o, d_v, Dvo, G[6];
};
Out gather() {
  Out o;
  o.Doo = ta::get("D.oo", {no, no, 0, 0, 1}, 0);
  o.Dvv = ta::get("D.vv", {nv, nv, 0, 0, 1}, 0);
  o.d_o = ta::get("d.o", {1, no, 0, 0, 1}, 0);
  o.d_v = ta::get("d.v", {1, nv, 0, 0, 1}, 0);
  o.Dvo = ta::get("D.vo", {nv, no, 0, 0, 1}, 0);
  for (int b = 0; b < 6; ++b) o.G[b] = ta::get(kBlocks[b], block_shape(b), 0);
  return o;
}
double maxdiff(const Arr& x, const Arr& y) {
  // Arrays of unequal size yield 1e300, which exceeds every tolerance used here, so a wrong shape
  // cannot pass as agreement over the common part.
  double d = x.size() == y.size() ? 0.0 : 1e300;
  for (size_t p = 0; p < x.size() && p < y.size(); ++p) d = std::max(d, std::fabs(x[p] - y[p]));
  return d;
}
double maxabs(const Arr& x) { return maxdiff(x, Arr(x.size(), 0.0)); }
// 2X(a,b,i,j) - X(b,a,i,j)
Arr spin(const Arr& x) {
  Arr y(x.size());
  for (I j = 0; j < no; ++j)
    for (I i = 0; i < no; ++i)
      for (I b = 0; b < nv; ++b)
        for (I a = 0; a < nv; ++a) {
          // Offset of the nv by nv block that belongs to (i,j). For a = 1, b = 2, i = 0, j = 1 it
          // is 16 * 3 = 48, so y[57] = 2 * x[57] - x[54].
          const I s = nv * nv * (i + no * j);
          y[s + a + nv * b] = 2 * x[s + a + nv * b] - x[s + b + nv * a];
        }
  return y;
}
// Returns x + f * y and leaves x as it is; y must be at least as long as x, since the loop runs
// over the size of x.
Arr combine(const Arr& x, double f, const Arr& y) {
  Arr z = x;
  for (size_t p = 0; p < z.size(); ++p) z[p] += f * y[p];
  return z;
}
Out run_quiet(Method m, int full, int acc, bool vvvv = true) {
  if (msg_master) testing::internal::CaptureStdout();
  run(m, full, acc, vvvv);
  if (msg_master) testing::internal::GetCapturedStdout();
  return gather();
}

// The edge cases as one table: each row sets up the amplitudes, runs the
// routines and returns the largest deviation from what it must give.
TEST_F(Dens, EdgeCases) {
  // Kept outside the table because the CISD row needs these values twice, as the stored amplitudes
  // and in the closed forms. The row holds a reference to it, so it has to outlive the loop over
  // the rows.
  const Arr t1 = [] { Arr t = tdf::rnd(19, nv * no); for (double& x : t) x *= 0.2; return t; }();
  struct Row {
    const char* what;
    // The work is deferred to the loop at the end: building the table runs nothing, and each row
    // starts with a store in which setup can create its arrays.
    std::function<double()> dev;
  };
  const Row rows[] = {
      {"CCSD, t1 = z1 = z2 = 0: D = 0, G_vvoo = 2t - t^T, others 0",
       [] {
         setup(17, 0, 0, 1, 0);
         // The outputs start from random values although the run does not accumulate, so a block
         // that was added to instead of overwritten shows up as a deviation.
         fill_outputs(true);
         const Out o = run_quiet(CCSD, 1, 0);
         double d = std::max({maxabs(o.Doo), maxabs(o.Dvv), maxabs(o.Dvo)});
         d = std::max(d, maxdiff(o.G[2], spin(ta::get("ci.Tvvoo", block_shape(2), 0))));
         for (int b : {0, 1, 3, 4, 5}) d = std::max(d, maxabs(o.G[b]));
         return d;
       }},
      {"CCSD, t1 = z1 = 0: D_vo, G_vooo, G_vvvo zero",
       [] {
         // Without singles every remaining factor, doubles or multipliers, has two virtual and two
         // occupied indices. Contractions remove indices in pairs, so blocks with one or three
         // virtual indices cannot arise.
         setup(17, 0, 0, 1, 1);
         fill_outputs(true);
         const Out o = run_quiet(CCSD, 1, 0);
         return std::max({maxabs(o.Dvo), maxabs(o.G[1]), maxabs(o.G[4])});
       }},
      {"CCD, z = 0: G_vvoo = 2t - t^T, others 0",
       [] {
         setup(17, 0, 0, 1, 0);
         fill_outputs(true);
         const Out o = run_quiet(CCD, 1, 0);
         double d = std::max({maxabs(o.Doo), maxabs(o.Dvv), maxdiff(o.G[2], spin(ta::get("ci.Tvvoo", block_shape(2), 0)))});
         // Blocks 1 and 4 are left out, as is D.vo, because the CCD routine is not given them and
         // they still hold their random starts.
         for (int b : {0, 3, 5}) d = std::max(d, maxabs(o.G[b]));
         return d;
       }},
      {"CID, c = 0: every block zero",
       [] {
         setup(17, 0, 0, 0, 0);
         fill_outputs(true);
         const Out o = run_quiet(CID, 1, 0);
         double d = std::max(maxabs(o.Doo), maxabs(o.Dvv));
         for (int b : {0, 2, 3, 5}) d = std::max(d, maxabs(o.G[b]));
         return d;
       }},
      {"CISD, c2 = 0: the singles closed forms with N = 2/(1 + 2<c1|c1>)",
       [&t1] {
         setup(17, 0, 0, 0, 0);
         // Replaces the zero singles written by setup, while the doubles stay zero, which leaves a
         // pure singles vector.
         ta::put("ci.Tvo", {nv, no, 0, 0, 1}, 0, t1);
         fill_outputs(true);
         const Out o = run_quiet(CISD, 1, 0);
         double cc = 0;
         for (double x : t1) cc += x * x;
         // The factor 2 in the denominator is the closed-shell metric for singles, (x|y) = 2 sum x
         // y. For cc = 0.25 this gives N = 2 / 1.5 = 1.333.
         const double N = 2 / (1 + 2 * cc);
         auto c = [&](I a, I i) { return t1[a + nv * i]; };
         Arr Doo(no * no), Dvv(nv * nv), Dvo(nv * no), Gvvoo(block_shape(2).rows * nv * no * no), Gvovo(Gvvoo.size());
         for (I i = 0; i < no; ++i)
           for (I j = 0; j < no; ++j)
             for (I a = 0; a < nv; ++a) Doo[i + no * j] -= N * c(a, i) * c(a, j);
         // The traces of the two matrices cancel: D_oo sums to -N * cc and D_vv to +N * cc, with
         // cc = 0.25 about -0.333 and +0.333. What leaves the occupied orbitals arrives in the
         // virtual ones.
         for (I a = 0; a < nv; ++a)
           for (I b = 0; b < nv; ++b)
             for (I i = 0; i < no; ++i) Dvv[a + nv * b] += N * c(a, i) * c(b, i);
         for (I a = 0; a < nv; ++a)
           for (I i = 0; i < no; ++i) Dvo[a + nv * i] = 2 * N * c(a, i);
         for (I a = 0; a < nv; ++a)
           for (I b = 0; b < nv; ++b)
             for (I i = 0; i < no; ++i)
               for (I j = 0; j < no; ++j) {
                 // The two products differ in how the occupied indices pair with the virtual ones:
                 // (a,i)(b,j) for vvoo, and (a,j)(b,i) with opposite sign and half the size for
                 // vovo.
                 Gvvoo[a + nv * (b + nv * (i + no * j))] = 2 * N * c(a, i) * c(b, j);
                 Gvovo[a + nv * (b + nv * (i + no * j))] = -N * c(a, j) * c(b, i);
               }
         double d = std::max({maxdiff(o.Doo, Doo), maxdiff(o.Dvv, Dvv), maxdiff(o.Dvo, Dvo), maxdiff(o.G[2], Gvvoo),
                              maxdiff(o.G[3], Gvovo)});
         for (int b : {0, 1, 4, 5}) d = std::max(d, maxabs(o.G[b]));
         return d;
       }},
      {"CCSD accumulate = clear minus the reference terms, added",
       [] {
         setup(5, 1, 1, 1, 1);
         fill_outputs(false);
         const Out c = run_quiet(CCSD, 1, 0);
         fill_outputs(true);
         // The start values must be read before the accumulating run overwrites them. The clear
         // result c was taken earlier with the same amplitudes, so both runs share one setup.
         const Out p = gather();
         const Out a = run_quiet(CCSD, 1, 1);
         const Arr Tvo = ta::get("ci.Tvo", {nv, no, 0, 0, 1}, 0), Tvvoo = ta::get("ci.Tvvoo", block_shape(2), 0);
         // Expected is start plus clear result minus the reference term, which is 2 t1 for D_vo
         // and 2t - t^T for G_vvoo. With a start of 0.5, a clear value of 1.2 and t1 = 0.1, D_vo
         // must come out as 0.5 + 1.2 - 0.2 = 1.5.
         double d = std::max({maxdiff(a.Doo, combine(p.Doo, 1, c.Doo)), maxdiff(a.Dvv, combine(p.Dvv, 1, c.Dvv)),
                              maxdiff(a.Dvo, combine(combine(p.Dvo, 1, c.Dvo), -2, Tvo))});
         d = std::max(d, maxdiff(a.G[2], combine(combine(p.G[2], 1, c.G[2]), -1, spin(Tvvoo))));
         for (int b : {0, 1, 3, 4, 5}) d = std::max(d, maxdiff(a.G[b], combine(p.G[b], 1, c.G[b])));
         return d;
       }},
      {"CCD accumulate twice: one-particle blocks gain twice, two-particle as after one call",
       [] {
         setup(5, 0, 0, 1, 1);
         fill_outputs(false);
         const Out c = run_quiet(CCD, 1, 0);
         fill_outputs(true);
         const Out p = gather();
         run_quiet(CCD, 1, 1);
         const Out a = run_quiet(CCD, 1, 1);
         // A start of 0.5 and a clear value of 0.3 must give 0.5 + 2 * 0.3 = 1.1 after two calls.
         // The two-particle blocks are compared with c alone, so neither the random start nor the
         // first call may leave a trace in them.
         double d = std::max(maxdiff(a.Doo, combine(p.Doo, 2, c.Doo)), maxdiff(a.Dvv, combine(p.Dvv, 2, c.Dvv)));
         for (int b : {0, 2, 3, 5}) d = std::max(d, maxdiff(a.G[b], c.G[b]));
         return d;
       }},
      {"full against diagonal (CCSD, CCD, CID)",
       [] {
         double d = 0;
         for (Method m : {CCSD, CCD, CID}) {
           setup(5, m == CCSD, m == CCSD, 1, 1);
           fill_outputs(true);
           // Both runs use the same amplitudes. The full result is saved first because the second
           // run writes the two-particle blocks again.
           const Out f = run_quiet(m, 1, 0);
           const Out g = run_quiet(m, 0, 0);
           for (int i = 0; i < no; ++i) d = std::max(d, std::fabs(f.Doo[i + no * i] - g.d_o[i]));
           for (int a = 0; a < nv; ++a) d = std::max(d, std::fabs(f.Dvv[a + nv * a] - g.d_v[a]));
           // For CCD and CID blocks 1 and 4 are not outputs, so comparing them would say nothing
           // about the routine.
           for (int b = 0; b < 6; ++b)
             if (m == CCSD || (b != 1 && b != 4)) d = std::max(d, maxdiff(f.G[b], g.G[b]));
           reopen();
         }
         return d;
       }},
      {"CCSD, CCD: D_oo, D_vv symmetric; CCSD G_vvoo pair-symmetric",
       [] {
         double d = 0;
         for (Method m : {CCSD, CCD}) {
           setup(9, m == CCSD, m == CCSD, 1, 1);
           fill_outputs(true);
           const Out o = run_quiet(m, 1, 0);
           for (I i = 0; i < no; ++i)
             for (I j = 0; j < no; ++j) d = std::max(d, std::fabs(o.Doo[i + no * j] - o.Doo[j + no * i]));
           for (I a = 0; a < nv; ++a)
             for (I b = 0; b < nv; ++b) d = std::max(d, std::fabs(o.Dvv[a + nv * b] - o.Dvv[b + nv * a]));
           // The method test in the loop condition skips this check for CCD. The symmetry asked
           // for is G(a,b,i,j) = G(b,a,j,i), an exchange of both index pairs at once.
           for (I a = 0; a < nv && m == CCSD; ++a)
             for (I b = 0; b < nv; ++b)
               for (I i = 0; i < no; ++i)
                 for (I j = 0; j < no; ++j)
                   d = std::max(d, std::fabs(o.G[2][a + nv * (b + nv * (i + no * j))] -
                                             o.G[2][b + nv * (a + nv * (j + no * i))]));
           reopen();
         }
         return d;
       }},
      {"null vvvv name: G_vvvv untouched, every other block the same",
       [] {
         double d = 0;
         for (Method m : {CCSD, CCD, CID, CISD}) {
           setup(9, m == CCSD || m == CISD, m == CCSD, 1, 1);
           fill_outputs(true);
           const Out f = run_quiet(m, 1, 0);
           // The fill is seeded, so this restores exactly the starting values of the first run.
           // Any difference between f and g then comes from the missing vvvv name.
           fill_outputs(true);
           const Arr v0 = ta::get("G.vvvv", block_shape(5), 0);
           const Out g = run_quiet(m, 1, 0, false);
           d = std::max({d, maxdiff(g.G[5], v0), maxdiff(f.Doo, g.Doo), maxdiff(f.Dvv, g.Dvv)});
           for (int b = 0; b < 5; ++b) d = std::max(d, maxdiff(f.G[b], g.G[b]));
           reopen();
         }
         return d;
       }},
  };
  for (const Row& r : rows) {
    // The bound is absolute, unlike the relative ones in the other tests, as most rows compare
    // with zero or with elements of moderate size.
    EXPECT_LE(r.dev(), 1e-13) << r.what << " on " << msg_nproc << " processes";
    reopen();
  }
}


// A work-array name that exists already ends the run naming it (its
// contents would be taken over and the caller's entry freed).
TEST_F(Dens, ExistingWorkArrayIsRefused) {
  if (msg_nproc > 1) GTEST_SKIP() << "death tests on one process";
  setup(5, 1, 1, 1, 1);
  // One existing array serves both checks because CCSD and CCD share this work name; the routine's
  // own name in the message tells the two refusals apart.
  tc_create_array("ci.Qvvoo", nv, nv, no, no, 1);
  EXPECT_FATAL(run(CCSD, 1, 0), "dens_ccsd: work array 'ci.Qvvoo' exists already");
  EXPECT_FATAL(run(CCD, 1, 0), "dens_ccd: work array 'ci.Qvvoo' exists already");
}


// <v|G(t + h u)> and <v|t + h u> with the residual of the amplitude solver,
// E(t + h u) returned in *e.
double excited_probe(double h, double* e, double* vx) {
  // The shifted amplitudes go into separate x.* arrays, so the stored t is unchanged and
  // successive probes with different h all start from the same point.
  const Arr T1 = ta::get("ci.Tvo", {nv, no, 0, 0, 1}, 0), T2 = ta::get("ci.Tvvoo", block_shape(2), 0);
  const Arr U1 = ta::get("ci.Uvo", {nv, no, 0, 0, 1}, 0), U2 = ta::get("ci.Uvvoo", block_shape(2), 0);
  tc_create_array("x.T1", nv, no, 0, 0, 1);
  tc_create_array("x.T2", nv, nv, no, no, 1);
  ta::put("x.T1", {nv, no, 0, 0, 1}, 0, combine(T1, h, U1));
  ta::put("x.T2", block_shape(2), 0, combine(T2, h, U2));
  const char* w[] = {"r.G1", "r.G2", "r.Qoo", "r.Qvv", "r.Qvo", "r.Qoooo", "r.Qvooo", "r.Qvvoo", "r.A", "r.B"};
  tc_create_array(w[0], nv, no, 0, 0, 1);
  tc_create_array(w[1], nv, nv, no, no, 1);
  tc_create_array(w[2], no, no, 0, 0, 1);
  tc_create_array(w[3], nv, nv, 0, 0, 1);
  tc_create_array(w[4], nv, no, 0, 0, 1);
  tc_create_array(w[5], no, no, no, no, 1);
  tc_create_array(w[6], nv, no, no, no, 1);
  tc_create_array(w[7], nv, nv, no, no, 1);
  tc_create_array(w[8], nv, nv, no, no, 1);
  tc_create_array(w[9], nv, nv, no, no, 1);
  amp_resid_ccsd("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                 "x.T1", "x.T2", w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], no, nv);
  // Slots 0 and 1 hold <v|G>, 2 and 3 the energy, 4 and 5 <v|t + h u>, singles before doubles in
  // each pair. Keeping them together lets one msg_op handle all six.
  double r[6] = {0, 0, 0, 0, 0, 0};
  tc_dots_master("ci.Vvo", w[0], &r[0], 0, 0, 1, nv, no);
  tc_dots("ci.Vvvoo", w[1], &r[1], 0, 0, 1, no, nv);
  tc_dots_master("x.T1", "ci.Fvo", &r[2], 0, 0, 1, nv, no);
  tc_dots("x.T2", "ci.Rvvoo", &r[3], 0, 0, 1, no, nv);
  tc_dots_master("ci.Vvo", "x.T1", &r[4], 0, 0, 1, nv, no);
  tc_dots("ci.Vvvoo", "x.T2", &r[5], 0, 0, 1, no, nv);
  msg_op(r, 6, 2, 0, 'b');
  for (int k = 9; k >= 0; --k) tc_free_array(w[k]);
  tc_free_array("x.T2");
  tc_free_array("x.T1");
  *e = r[2] + r[3];
  *vx = r[4] + r[5];
  return r[0] + r[1];
}

// Excited-state CCSD: with omega(t) = d/dh <v|G(t + h u)> (the Jacobian of
// the solver's residual G between the left and right vectors, closed-shell
// metric; five-point differences, exact for the quartic G up to rounding),
// the excited-state densities contracted with the Fock elements and
// integrals give omega, which is also <v|sigma(u)> of the excited-state
// solver's sigma vector, and the right-hand side Y of the left-hand
// equations is its gradient: (d|Y) = d/ds omega(t + s d) for a random d.
// u = v = 0 gives zero blocks; D_oo and D_vv come out symmetric.
TEST_F(Dens, ExcitedStateDensitiesAndRightHandSide) {
  for (int seed : {5, 9, 13}) {
    setup(seed, 1, 1, 1, 1);
    // u, v: the multiplier-like random vectors of setup under other names
    tc_create_array("ci.Uvo", nv, no, 0, 0, 1);
    tc_create_array("ci.Vvo", nv, no, 0, 0, 1);
    tc_create_array("ci.Uvvoo", nv, nv, no, no, 1);
    tc_create_array("ci.Vvvoo", nv, nv, no, no, 1);
    Arr u1 = tdf::rnd(seed + 31, nv * no), v1 = tdf::rnd(seed + 32, nv * no);
    for (double& x : u1) x *= 0.3;
    for (double& x : v1) x *= 0.3;
    ta::put("ci.Uvo", {nv, no, 0, 0, 1}, 0, u1);
    ta::put("ci.Vvo", {nv, no, 0, 0, 1}, 0, v1);
    ta::put("ci.Uvvoo", block_shape(2), 0, tdf::pair_symmetric(no, nv, seed + 33, 0.3));
    ta::put("ci.Vvvoo", block_shape(2), 0, tdf::pair_symmetric(no, nv, seed + 34, 0.3));
    // The step can be this large because the difference formula has no truncation error for the
    // quartic residual. A smaller step would only magnify rounding, which is divided by 12 h =
    // 0.12.
    const double h = 1e-2;
    double fG[4];
    const double steps[4] = {h, -h, 2 * h, -2 * h};
    for (int k = 0; k < 4; ++k) {
      double e = 0, vx = 0;
      fG[k] = excited_probe(steps[k], &e, &vx);
    }
    // The order h, -h, 2h, -2h in steps is fixed by this formula. For f = x + x^3 the cubic parts
    // cancel, 8 * 2h^3 - 16h^3 = 0, and the linear parts give (16h - 4h) / 12h = 1, the exact
    // slope at 0.
    const double wG = (8 * (fG[0] - fG[1]) - (fG[2] - fG[3])) / (12 * h);
    // Y against d/ds omega(t + s d) for a random direction d
    tc_create_array("y.Y1", nv, no, 0, 0, 1);
    tc_create_array("y.Y2", nv, nv, no, no, 1);
    // Must run before the loop below changes ci.Tvo, since Y is the gradient at the unshifted
    // amplitudes.
    dens_ccsd_excited_intermediates("ci.Fvo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvvvo", "y.Y1", "y.Y2", "ci.Tvo", "ci.Uvo",
                                    "ci.Uvvoo", "ci.Vvo", "ci.Vvvoo", dens_closed_work_names(), no, nv);
    tc_create_array("d.1", nv, no, 0, 0, 1);
    tc_create_array("d.2", nv, nv, no, no, 1);
    Arr d1 = tdf::rnd(seed + 41, nv * no);
    ta::put("d.1", {nv, no, 0, 0, 1}, 0, d1);
    ta::put("d.2", block_shape(2), 0, tdf::pair_symmetric(no, nv, seed + 42, 1.0));
    double yd[2] = {0, 0};
    tc_dots_master("d.1", "y.Y1", &yd[0], 0, 0, 1, nv, no);
    tc_dots("d.2", "y.Y2", &yd[1], 0, 0, 1, no, nv);
    msg_op(yd, 2, 2, 0, 'b');
    // Kept in memory because excited_probe reads the amplitudes from the store, so the shift along
    // d has to be written over the stored arrays.
    const Arr T1 = ta::get("ci.Tvo", {nv, no, 0, 0, 1}, 0), T2 = ta::get("ci.Tvvoo", block_shape(2), 0);
    const Arr D2 = ta::get("d.2", block_shape(2), 0);
    double om[4];
    // Differences are nested: the outer index moves t along d, the inner one moves along u, so 16
    // residual evaluations give the mixed second derivative.
    for (int q = 0; q < 4; ++q) {
      ta::put("ci.Tvo", {nv, no, 0, 0, 1}, 0, combine(T1, steps[q], d1));
      ta::put("ci.Tvvoo", block_shape(2), 0, combine(T2, steps[q], D2));
      double f[4];
      for (int k = 0; k < 4; ++k) {
        double e = 0, vx = 0;
        f[k] = excited_probe(steps[k], &e, &vx);
      }
      om[q] = (8 * (f[0] - f[1]) - (f[2] - f[3])) / (12 * h);
    }
    // The density routine and the sigma vector below read these arrays and need the original
    // amplitudes, not the last shifted ones.
    ta::put("ci.Tvo", {nv, no, 0, 0, 1}, 0, T1);
    ta::put("ci.Tvvoo", block_shape(2), 0, T2);
    const double dom = (8 * (om[0] - om[1]) - (om[2] - om[3])) / (12 * h);
    // The tolerance is ten times wider than for the densities, since rounding is divided by 0.12
    // twice here.
    EXPECT_NEAR(yd[0] + yd[1], dom, 1e-9 * (1 + std::fabs(dom))) << "Y, seed " << seed << " on " << msg_nproc;
    fill_outputs(false);
    dens_ccsd_excited(DensOo("D.oo"), DensVo("D.vo"), DensVv("D.vv"), kG, "ci.Tvo", "ci.Tvvoo", "ci.Uvo", "ci.Uvvoo",
                      "ci.Vvo", "ci.Vvvoo", dens_closed_work_names(), no, nv);
    const double got = sum(contractions(1));
    EXPECT_NEAR(got, wG, 1e-10 * (1 + std::fabs(wG))) << "densities, seed " << seed << " on " << msg_nproc;
    {
      // A second route to omega without finite differences: the solver's analytic sigma vector is
      // projected on v. Agreement of got with both values separates an error in the densities from
      // one in the differencing.
      const char* sw[] = {"s.G1", "s.G2", "s.Qoo", "s.Qvv", "s.Qvo", "s.Qoooo", "s.Qvooo", "s.Qvvoo", "s.A"};
      tc_create_array(sw[0], nv, no, 0, 0, 1);
      tc_create_array(sw[1], nv, nv, no, no, 1);
      tc_create_array(sw[2], no, no, 0, 0, 1);
      tc_create_array(sw[3], nv, nv, 0, 0, 1);
      tc_create_array(sw[4], nv, no, 0, 0, 1);
      tc_create_array(sw[5], no, no, no, no, 1);
      tc_create_array(sw[6], nv, no, no, no, 1);
      tc_create_array(sw[7], nv, nv, no, no, 1);
      tc_create_array(sw[8], nv, nv, no, no, 1);
      amp_sigma_ccsd_excited({"ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                              "ci.Rvvvv", "ci.Tvo", "ci.Tvvoo", sw[0], sw[1], sw[2], sw[3], sw[4], sw[5], sw[6], sw[7],
                              sw[8], no, nv},
                             "ci.Uvo", "ci.Uvvoo");
      double q[2] = {0, 0};
      tc_dots_master("ci.Vvo", sw[0], &q[0], 0, 0, 1, nv, no);
      tc_dots("ci.Vvvoo", sw[1], &q[1], 0, 0, 1, no, nv);
      msg_op(q, 2, 2, 0, 'b');
      EXPECT_NEAR(got, q[0] + q[1], 1e-10 * (1 + std::fabs(got))) << "<v|sigma(u)>, seed " << seed;
      for (int k = 8; k >= 0; --k) tc_free_array(sw[k]);
    }
    // The sigma calculation wrote to its own s.* arrays, so the outputs gathered here are still
    // those of the density call.
    const Out o = gather();
    double asym = 0;
    for (I i = 0; i < no; ++i)
      for (I j = 0; j < no; ++j) asym = std::max(asym, std::fabs(o.Doo[i + no * j] - o.Doo[j + no * i]));
    for (I a = 0; a < nv; ++a)
      for (I b = 0; b < nv; ++b) asym = std::max(asym, std::fabs(o.Dvv[a + nv * b] - o.Dvv[b + nv * a]));
    EXPECT_LE(asym, 1e-14);
    // One seed is enough, as the result no longer depends on u and v. Overwriting them is harmless
    // at this point because the checks that need them are done for this pass.
    if (seed == 5) {  // u = v = 0
      for (const char* n : {"ci.Uvo", "ci.Vvo"}) ta::put(n, {nv, no, 0, 0, 1}, 0, Arr(nv * no, 0.0));
      for (const char* n : {"ci.Uvvoo", "ci.Vvvoo"}) ta::put(n, block_shape(2), 0, Arr(I{nv} * nv * no * no, 0.0));
      fill_outputs(true);
      dens_ccsd_excited(DensOo("D.oo"), DensVo("D.vo"), DensVv("D.vv"), kG, "ci.Tvo", "ci.Tvvoo", "ci.Uvo",
                        "ci.Uvvoo", "ci.Vvo", "ci.Vvvoo", dens_closed_work_names(), no, nv);
      const Out z = gather();
      double m = std::max({maxabs(z.Doo), maxabs(z.Dvv), maxabs(z.Dvo)});
      for (int b = 0; b < 6; ++b) m = std::max(m, maxabs(z.G[b]));
      // Equality is exact rather than within a tolerance: products with a zero factor are zero
      // without rounding, and the random starts must have been cleared.
      EXPECT_EQ(m, 0.0);
    }
    reopen();
  }
}

}  // namespace
