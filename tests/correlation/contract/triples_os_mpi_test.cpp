// Open-shell perturbative triples on 1 to 4 processes: on spin-blocked
// restricted input the two spin classes of one call, doubled, give the
// closed-shell triples energies of the spin-orbital reference
// (tools/triples_ref.py); on unequal spin counts every derivative array
// against central differences of the energy; the occupied counts without
// pairs or triples.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/contract/triples.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/contract/triples_ref.inc"

using I = int64_t;

// Every test here starts on a store closed and reopened by this fixture, then builds a Set, which
// creates the named input and derivative arrays and frees them at scope end. The values pass from
// val through put() into the store, where the triples routines read them by name; energies come
// back as return values and derivatives through derivative(). Changing val has no effect until the
// next put(). The passes with derivatives add to the derivative arrays, so put_derivatives() has
// to set a known start before their contents are compared.
class TriplesOs : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// The arrays of one call with their shapes, input values and derivative
// arrays ("d" + name).
struct Set {
  // Occupied (os, oo) and virtual (vs, vo) counts of the own and the other spin. names keeps the
  // creation order, which the map keys would lose; shape and val are looked up by the same names.
  int os, oo, vs, vo;
  std::vector<std::string> names;
  std::map<std::string, TcShape> shape;
  std::map<std::string, std::vector<double>> val;

  Set(int no_s, int no_o, int nv_s, int nv_o) : os(no_s), oo(no_o), vs(nv_s), vo(nv_o) {
    add("Rss", {vs, vs, os, os, 1});
    add("Rso", {vs, vo, os, oo, 1});
    add("Vss", {vs, vs, vs, os, 1});
    add("Vso", {vs, vo, vs, oo, 1});
    add("Vos", {vo, vs, vo, os, 1});
    add("Xss", {vs, os, os, os, 1});
    add("Xso", {vs, oo, os, oo, 1});
    add("Xos", {vo, os, oo, os, 1});
    // Zero in the third and fourth extents marks a plain matrix; orbital energies are matrices of
    // one row.
    add("T1s", {vs, os, 0, 0, 1});
    add("T1o", {vo, oo, 0, 0, 1});
    add("Tss", {vs, vs, os, os, 1});
    add("Tso", {vs, vo, os, oo, 1});
    add("Tos", {vo, vs, oo, os, 1});
    add("eos", {1, os, 0, 0, 1});
    add("eoo", {1, oo, 0, 0, 1});
    add("evs", {1, vs, 0, 0, 1});
    add("evo", {1, vo, 0, 0, 1});
    for (const auto& n : names) tc_create_array(n.c_str(), shape[n].rows, shape[n].cols, shape[n].slices,
                                                shape[n].nblocks, 1);
    // Each derivative array has the shape of its input, so shape[n] serves both in
    // put_derivatives() and derivative().
    for (const auto& n : names) {
      const std::string dn = "d" + n;
      tc_create_array(dn.c_str(), shape[n].rows, shape[n].cols, shape[n].slices, shape[n].nblocks, 1);
    }
  }
  // Frees in exact reverse of creation: derivatives first, then inputs, each from the last name
  // back. The names are fixed, so one Set must end before the next is built.
  ~Set() {
    for (auto n = names.rbegin(); n != names.rend(); ++n) tc_free_array(("d" + *n).c_str());
    for (auto n = names.rbegin(); n != names.rend(); ++n) tc_free_array(n->c_str());
  }
  void add(const std::string& n, TcShape s) {
    names.push_back(n);
    shape[n] = s;
    // A matrix has nblocks 0, and the four-factor product would give it no elements; rows times
    // cols is its size. T1s with vs = 3 and os = 3 gets 9 values, Rss with the same counts 3 * 3 *
    // 3 * 3 = 81. The products are formed in 64 bits.
    const I size = s.nblocks == 0 ? I{s.rows} * s.cols : I{s.rows} * s.cols * s.slices * s.nblocks;
    val[n].assign(size, 0.0);
  }
  // Rewrites all inputs, so an element restored in val also reaches the store here. Derivative
  // arrays are left alone.
  void put() {
    for (const auto& n : names) ta::put(n.c_str(), shape[n], 0, val[n]);
  }
  void put_derivatives(double x) {
    for (const auto& n : names) ta::put(("d" + n).c_str(), shape[n], 0, std::vector<double>(val[n].size(), x));
  }
  std::vector<double> derivative(const std::string& n) { return ta::get(("d" + n).c_str(), shape[n], 0); }
  // {t sss, t sso, st sss, st sso} on every process.
  std::vector<double> energies() {
    double e[4] = {0, 0, 0, 0};
    // This routine takes the singles energies ahead of the triples energies, hence e[2], e[3]
    // before e[0], e[1]; trip_energy_os_only below takes them the other way round. Both wrappers
    // return the same order, so their vectors can be compared directly.
    trip_energy_os_b("Rss", "Rso", "Vss", "Vso", "Vos", "Xss", "Xso", "Xos", "T1s", "T1o", "Tss", "Tso", "Tos", "eos",
                     "eoo", "evs", "evo", "dRss", "dRso", "dVss", "dVso", "dVos", "dXss", "dXso", "dXos", "dT1s",
                     "dT1o", "dTss", "dTso", "dTos", "deos", "deoo", "devs", "devo", &e[2], &e[3], &e[0], &e[1], os,
                     oo, vs, vo);
    msg_op(e, 4, MSG_DOUBLE, 0, 'b');
    return {e[0], e[1], e[2], e[3]};
  }
  // The energies without derivatives, in the order of energies(), with
  // singles or (plain) without.
  std::vector<double> energies_only(bool singles) {
    double e[4] = {0, 0, 0, 0};
    // Without singles the four singles-related inputs and the last two energy pointers are null,
    // and e[2] and e[3] keep their initial zero.
    trip_energy_os_only(singles ? "Rss" : nullptr, singles ? "Rso" : nullptr, "Vss", "Vso", "Vos", "Xss", "Xso", "Xos",
                        singles ? "T1s" : nullptr, singles ? "T1o" : nullptr, "Tss", "Tso", "Tos", "eos", "eoo", "evs",
                        "evo", &e[0], &e[1], singles ? &e[2] : nullptr, singles ? &e[3] : nullptr, os, oo, vs, vo);
    msg_op(e, 4, MSG_DOUBLE, 0, 'b');
    return {e[0], e[1], e[2], e[3]};
  }
  std::vector<double> energies_plain() {
    double e[2] = {0, 0};
    trip_energy_os("Vss", "Vso", "Vos", "Xss", "Xso", "Xos", "Tss", "Tso", "Tos", "eos", "eoo", "evs", "evo", "dVss",
                   "dVso", "dVos", "dXss", "dXso", "dXos", "dTss", "dTso", "dTos", "deos", "deoo", "devs", "devo",
                   &e[0], &e[1], os, oo, vs, vo);
    msg_op(e, 2, MSG_DOUBLE, 0, 'b');
    return {e[0], e[1]};
  }
};

// Spin blocks of the closed-shell model of tools/triples_ref.py (alpha and
// beta orbitals the same): same-spin integrals antisymmetrised, same-spin
// amplitudes T(a,b,i,j) - T(b,a,i,j).
void fill_restricted(Set& s, int no, int nv) {
  const I n = no + nv;
  std::vector<double> raw(n * n * n * n);
  for (I p = 0; p < I(raw.size()); ++p) raw[p] = ta::value(1, p);
  auto r = [&](I p, I q, I u, I t) { return raw[p + n * (q + n * (u + n * t))]; };
  // Averages the eight index permutations that leave a real two-electron integral unchanged,
  // scaled by 0.3. Virtual orbitals follow the occupied ones, so callers pass o + a for virtual a.
  auto g = [&](I p, I q, I u, I t) {  // (pq|ut)
    return 0.3 / 8.0 *
           (r(p, q, u, t) + r(q, p, u, t) + r(p, q, t, u) + r(q, p, t, u) + r(u, t, p, q) + r(t, u, p, q) +
            r(u, t, q, p) + r(t, u, q, p));
  };
  // Unchanged when both index pairs are swapped: T(a,b,i,j) = T(b,a,j,i). The seeds and factors
  // here and below define the model behind the reference energies and can't change without them.
  auto T = [&](I a, I b, I i, I j) {
    const I o = no, v = nv;
    return 0.1 * (ta::value(2, a + v * (b + v * (i + o * j))) + ta::value(2, b + v * (a + v * (j + o * i))));
  };
  const I o = no, v = nv;
  // First index fastest. In a 5 x 6 x 4 x 3 array, element (1,2,3,1) lies at 1 + 5 * (2 + 6 * (3 +
  // 4 * 1)) = 221.
  auto at4 = [](std::vector<double>& x, const TcShape& sh, I p, I q, I u, I t) -> double& {
    return x[p + sh.rows * (q + I{sh.cols} * (u + I{sh.slices} * t))];
  };
  for (I a = 0; a < v; ++a)
    for (I b = 0; b < v; ++b)
      for (I i = 0; i < o; ++i)
        for (I j = 0; j < o; ++j) {
          // Direct minus exchange, which changes sign when a and b or i and j are swapped.
          at4(s.val["Rss"], s.shape["Rss"], a, b, i, j) = g(o + a, i, o + b, j) - g(o + a, j, o + b, i);
          // Electrons of opposite spin have no exchange term, so the mixed blocks hold the direct
          // integral alone.
          at4(s.val["Rso"], s.shape["Rso"], a, b, i, j) = g(o + a, i, o + b, j);
          at4(s.val["Tss"], s.shape["Tss"], a, b, i, j) = T(a, b, i, j) - T(b, a, i, j);
          at4(s.val["Tso"], s.shape["Tso"], a, b, i, j) = T(a, b, i, j);
          // The other-spin indices come first here. The pair symmetry of T makes the same
          // expression right for both Tso and Tos.
          at4(s.val["Tos"], s.shape["Tos"], a, b, i, j) = T(a, b, i, j);
        }
  for (I a = 0; a < v; ++a)
    for (I b = 0; b < v; ++b)
      for (I c = 0; c < v; ++c)
        for (I i = 0; i < o; ++i) {
          // <ab||ci>, <aB|cI>, <Ab|Ci>
          at4(s.val["Vss"], s.shape["Vss"], a, b, c, i) = g(o + a, o + c, o + b, i) - g(o + a, i, o + b, o + c);
          at4(s.val["Vso"], s.shape["Vso"], a, b, c, i) = g(o + a, o + c, o + b, i);
          at4(s.val["Vos"], s.shape["Vos"], a, b, c, i) = g(o + a, o + c, o + b, i);
        }
  for (I a = 0; a < v; ++a)
    for (I j = 0; j < o; ++j)
      for (I k = 0; k < o; ++k)
        for (I l = 0; l < o; ++l) {
          // Exchange swaps k and l, the last two indices, so this block is antisymmetric in them.
          at4(s.val["Xss"], s.shape["Xss"], a, j, k, l) = g(o + a, k, j, l) - g(o + a, l, j, k);
          at4(s.val["Xso"], s.shape["Xso"], a, j, k, l) = g(o + a, k, j, l);
          at4(s.val["Xos"], s.shape["Xos"], a, j, k, l) = g(o + a, k, j, l);
        }
  for (I p = 0; p < v * o; ++p) s.val["T1s"][p] = s.val["T1o"][p] = 0.1 * ta::value(3, p);
  for (I i = 0; i < o; ++i) s.val["eos"][i] = s.val["eoo"][i] = -1.0 - 0.3 * i + 0.05 * ta::value(4, i);
  for (I a = 0; a < v; ++a) s.val["evs"][a] = s.val["evo"][a] = 0.4 + 0.25 * a + 0.05 * ta::value(5, a);
}

// Random inputs, occupied energies below the virtual ones.
void fill_random(Set& s, int seed) {
  // Each array gets its own seed, counted up from the argument: seed 20 covers 20 to 36 for the 17
  // arrays. No antisymmetry is imposed on the same-spin blocks.
  for (const auto& n : s.names) {
    auto& x = s.val[n];
    for (I p = 0; p < I(x.size()); ++p) x[p] = 0.2 * ta::value(seed, p);
    ++seed;
  }
  // Replaces the random orbital energies from the loop above, since overlapping occupied and
  // virtual levels could bring an energy denominator close to zero.
  for (I i = 0; i < s.os; ++i) s.val["eos"][i] = -1.0 - 0.2 * i + 0.05 * ta::value(40, i);
  for (I i = 0; i < s.oo; ++i) s.val["eoo"][i] = -0.9 - 0.3 * i + 0.05 * ta::value(41, i);
  for (I a = 0; a < s.vs; ++a) s.val["evs"][a] = 0.3 + 0.2 * a + 0.05 * ta::value(42, a);
  for (I a = 0; a < s.vo; ++a) s.val["evo"][a] = 0.5 + 0.3 * a + 0.05 * ta::value(43, a);
}

TEST_F(TriplesOs, RestrictedInputGivesTheClosedShellEnergies) {
  for (const TriplesRef& ref : kTriplesRef) {
    Set s(ref.no, ref.no, ref.nv, ref.nv);
    fill_restricted(s, ref.no, ref.nv);
    s.put();
    s.put_derivatives(0.0);
    const auto e = s.energies();
    const auto p = s.energies_plain();
    // Relative to the reference above magnitude 1, absolute below it.
    const double tol = 1e-12 * std::max(1.0, std::fabs(ref.et));
    // One call covers the same-spin triples of one spin and the triples with two electrons of that
    // spin and one of the other. With equal spins the exchanged call would give the same, hence
    // the factor 2.
    EXPECT_NEAR(2 * (e[0] + e[1]), ref.et, tol) << "no " << ref.no << " nv " << ref.nv;
    EXPECT_NEAR(2 * (e[2] + e[3]), ref.est, tol) << "no " << ref.no << " nv " << ref.nv;
    EXPECT_NEAR(p[0], e[0], 1e-14);
    EXPECT_NEAR(p[1], e[1], 1e-14);
    if (ref.no < 3) {
      EXPECT_EQ(e[0], 0.0);  // no same-spin triple
    }
  }
}

// Without derivatives: the energies of the passes with derivatives, bit for
// bit, and no derivative array touched.
TEST_F(TriplesOs, EnergiesAloneMatchThePassesWithDerivatives) {
  Set s(4, 3, 5, 6);
  fill_random(s, 7);
  s.put();
  // A non-zero marker shows both an added contribution and a reset to zero.
  s.put_derivatives(0.5);
  const auto only = s.energies_only(true);
  const auto plain_only = s.energies_only(false);
  // Has to come before energies() and energies_plain(), which do change these arrays.
  for (const auto& n : s.names)
    for (double x : s.derivative(n)) ASSERT_EQ(x, 0.5) << n;
  EXPECT_EQ(only, s.energies());
  const auto p = s.energies_plain();
  EXPECT_EQ(plain_only[0], p[0]);
  EXPECT_EQ(plain_only[1], p[1]);
}

// Plain partial derivatives, except T_ss (four times) and R_so (a
// quarter), against central differences of the sum of the four energies on
// random inputs with unequal spin counts.
TEST_F(TriplesOs, DerivativesAreCentralDifferences) {
  Set s(3, 2, 3, 4);
  fill_random(s, 20);
  s.put();
  s.put_derivatives(0.0);
  s.energies();
  std::map<std::string, std::vector<double>> der;
  // Copied before the loop, because every later energies() call adds to the stored arrays.
  for (const auto& n : s.names) der[n] = s.derivative(n);
  const double h = 1e-4;
  for (const auto& n : s.names) {
    // Turns the stored derivative into the plain partial one: Tss is stored as four times it, Rso
    // as a quarter.
    const double f = n == "Tss" ? 0.25 : n == "Rso" ? 4.0 : 1.0;
    auto& x = s.val[n];
    const I len = I(x.size()), step = len > 20 ? 5 : 1;
    // The floor on scale keeps the tolerance at 1e-9 or more for arrays with tiny derivatives.
    double worst = 0.0, scale = 1e-3;
    // Visits every fifth element and also the last. For the 72 elements of Rso, p runs 0, 5, ...,
    // 70, then 71 because 75 is past the end, and 71 + 5 ends the loop.
    for (I p = 0; p < len; p = p + step < len || p == len - 1 ? p + step : len - 1) {
      const double x0 = x[p];
      x[p] = x0 + h;
      s.put();
      auto ep = s.energies();
      x[p] = x0 - h;
      s.put();
      auto em = s.energies();
      // Restores val only; the store still holds x0 - h until the next put().
      x[p] = x0;
      double fd = 0.0;
      for (int q = 0; q < 4; ++q) fd += (ep[q] - em[q]) / (2 * h);
      worst = std::max(worst, std::fabs(fd - f * der[n][p]));
      scale = std::max(scale, std::fabs(fd));
    }
    EXPECT_LE(worst, 1e-6 * scale) << n;
  }
  // a second call adds its derivatives to the first call's
  s.put();
  // Clears what the difference loop has accumulated, so that exactly two calls are summed.
  s.put_derivatives(0.0);
  s.energies();
  s.energies();
  const auto twice = s.derivative("Vso");
  for (size_t p = 0; p < twice.size(); ++p) EXPECT_NEAR(twice[p], 2 * der["Vso"][p], 1e-13);
}

// One own-spin occupied orbital: no pair, zero energies, derivative arrays
// unchanged; no other-spin occupied orbital: no mixed triple.
TEST_F(TriplesOs, CountsWithoutPairsOrMixedTriples) {
  {
    // Mixed triples also need a pair of own-spin occupied orbitals, so two other-spin ones give no
    // contribution.
    Set s(1, 2, 3, 2);
    fill_random(s, 50);
    s.put();
    s.put_derivatives(0.5);
    const auto e = s.energies();
    for (double x : e) EXPECT_EQ(x, 0.0);
    for (const auto& n : s.names)
      for (double x : s.derivative(n)) EXPECT_EQ(x, 0.5) << n;
  }
  {
    // Three own-spin occupied orbitals form one same-spin triple, so only the mixed energies
    // vanish.
    Set s(3, 0, 2, 2);
    fill_random(s, 60);
    s.put();
    s.put_derivatives(0.0);
    const auto e = s.energies();
    EXPECT_EQ(e[1], 0.0);
    EXPECT_EQ(e[3], 0.0);
    EXPECT_NE(e[0], 0.0);
  }
}

}  // namespace
