// The passes that write a two-particle density into every process's stored
// integral stream, each value against its formula over the model stream
// (8 functions; chunks of 100 words move the rewriting walk at almost every
// record); the separable density of D1 = D0 through the stored-density
// gradient equals the integral-direct Hartree-Fock two-electron gradient of
// water; and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/transform/model_stream.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/gradient.hpp"
#include "integrals/twoel/stream.hpp"
#include "integrals/twoel/twoel_fixture.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using model8::kN;
using model8::kFirst;
using model8::kS;
using model8::pair;

// Every stored value of this process with its functions.
struct Element {
  int mu, nu, l, s;
  double v;
};
// Flattens this process's records into one list in stream order. A pass that rewrites values in
// place keeps that order, so entry e of a list taken before the pass and of one taken after it
// belong to the same four functions.
std::vector<Element> own_elements(const char* name, const int32_t* first, int S, int N) {
  Int2eStreamReader r;
  int2e_stream_open(&r, name, 1, N, first, S);
  std::vector<Element> out;
  int a, b, c, d;
  int64_t n;
  while (int2e_stream_next(&r, &a, &b, &c, &d, &n, 1)) {
    // The last index runs fastest, in the order in which the model stream pushes its values. A
    // record of shells (1, 0, 0, 0) gives three values, for mu = 1, 2, 3 with the other functions
    // 0.
    int64_t e = 0;
    for (int mu = first[a]; mu < first[a + 1]; ++mu)
      for (int nu = first[b]; nu < first[b + 1]; ++nu)
        for (int l = first[c]; l < first[c + 1]; ++l)
          for (int s = first[d]; s < first[d + 1]; ++s) out.push_back({mu, nu, l, s, r.record[e++]});
  }
  int2e_stream_close(&r);
  return out;
}

// The values after a pass against the values before and the formula.
void expect_values(const char* what, const std::vector<Element>& before,
                   const std::function<double(const Element&)>& formula, bool add) {
  // The mark stays cleared afterwards, so a check that a pass set it must come before this call,
  // and a following pass starts from an unmarked stream.
  int2e_stream_mark_density("VNNNN", 0);  // to read the values back
  const std::vector<Element> after = own_elements("VNNNN", kFirst, kS, kN);
  // Entries are matched by position alone, so equal lengths come first. A failed ASSERT leaves
  // this helper only; the calling test runs on.
  ASSERT_EQ(after.size(), before.size()) << what;
  for (size_t e = 0; e < after.size(); ++e)
    ASSERT_NEAR(after[e].v, (add ? before[e].v : 0.0) + formula(before[e]), 1e-12) << what << " value " << e;
}

// Symmetric matrix held as one triangle; pair() orders its arguments, so (3, 1) and (1, 3) both
// read element 3 * 4 / 2 + 1 = 7.
struct Sym {
  int n;
  std::vector<double> p;  // packed
  double operator()(int i, int j) const { return p[pair(i, j)]; }
};
Sym packed_density(int seed) {
  Sym d{kN, ta::values(seed, kN * (kN + 1) / 2)};
  return d;
}

// Each test gets an empty store with a fresh model stream, because the passes overwrite that
// stream. The chunk size and batch limit are settings outside the store, so they are put back
// separately.
class Density : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
    model8::write_stream("VNNNN");
    // The largest record, four p shells, is 81 values and its leading word. Its 82 words fit one
    // chunk, but two such records do not.
    tran_set_stream_chunk(100);
  }
  void TearDown() override {
    // Runs after a failed or skipped test too, so small limits do not carry over into the tests
    // that follow.
    tran_set_stream_chunk(0);
    tran_set_batch_limit(0);
  }
  void store(const char* name, const std::vector<double>& v) {
    if (msg_master) store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
  }
};

TEST_F(Density, SeparablePartsReplaceEveryValue) {
  const Sym D0 = packed_density(81), D1 = packed_density(82), D0b = packed_density(83), D1b = packed_density(84);
  store("D0", D0.p);
  store("D1", D1.p);
  store("D0b", D0b.p);
  store("D1b", D1b.p);
  // Taken before the first pass. The checks below replace rather than add, so only the function
  // indices of this list enter them, and it serves both passes.
  const std::vector<Element> before = own_elements("VNNNN", kFirst, kS, kN);
  tran_stored_density_pass("VNNNN", "D0", "D1", kN);
  EXPECT_TRUE(int2e_stream_holds_density("VNNNN"));
  auto A = [&](int i, int j) { return D0(i, j); };
  // With D1 = D0 this B becomes A, and the closed formula reduces to 16 D D - 4 D D - 4 D D, the
  // case used in the gradient test below.
  auto B = [&](int i, int j) { return 2 * D1(i, j) - D0(i, j); };
  expect_values("closed", before, [&](const Element& x) {
    // The formula has no factor for coinciding shells, although the integrals it replaces were
    // stored times their quartet weight: the pass must write the plain density value.
    return 8 * (A(x.mu, x.nu) * B(x.l, x.s) + B(x.mu, x.nu) * A(x.l, x.s)) -
           2 * (B(x.mu, x.l) * A(x.nu, x.s) + A(x.mu, x.l) * B(x.nu, x.s) + B(x.mu, x.s) * A(x.nu, x.l) +
                A(x.mu, x.s) * B(x.nu, x.l));
  }, false);
  // Runs over the stream that still holds the closed-shell result. Since every value is replaced,
  // nothing of that result may show in the new one.
  tran_stored_density_pass_b("VNNNN", "D0", "D0b", "D1", "D1b", kN);
  auto Ab = [&](int i, int j) { return D0b(i, j); };
  auto Bb = [&](int i, int j) { return 2 * D1b(i, j) - D0b(i, j); };
  expect_values("open", before, [&](const Element& x) {
    const int m = x.mu, n = x.nu, l = x.l, s = x.s;
    // The Coulomb part takes the sums of both spins, the exchange parts below take each spin by
    // itself. With equal spins the sums double both factors, 2 * 2 * 2 = 8, and the closed formula
    // returns.
    double g = 2 * ((B(m, n) + Bb(m, n)) * (A(l, s) + Ab(l, s)) + (A(m, n) + Ab(m, n)) * (B(l, s) + Bb(l, s)));
    g -= B(m, l) * A(n, s) + A(m, l) * B(n, s) + B(m, s) * A(n, l) + A(m, s) * B(n, l);
    g -= Bb(m, l) * Ab(n, s) + Ab(m, l) * Bb(n, s) + Bb(m, s) * Ab(n, l) + Ab(m, s) * Bb(n, l);
    return g;
  }, false);
}

TEST_F(Density, BackTransformedPartAndItsContraction) {
  // Orbitals 2, 3 and 4 of 8 are active, so an offset that is dropped or applied twice picks wrong
  // columns. NN is 36, the packed pairs of 8 functions.
  const int m = 3, first = 2, NN = kN * (kN + 1) / 2;
  const std::vector<double> C = ta::values(85, kN * kN), G = ta::values(86, NN * kN * m);
  store("Cd", C);
  // The second dimension of -1 goes with a first index pair stored packed: each (l, k) block has
  // NN = 36 values, which makes 36 * 8 * 3 in all.
  tc_create_array("ci.Gnnno", kN, -1, kN, m, 1);
  ta::put("ci.Gnnno", {kN, -1, kN, m, 1}, 0, G);
  auto c = [&](int mu, int k) { return C[mu + kN * (first + k)]; };
  // The packed pair runs fastest, then l, then the orbital. g(1, 3, 1, 2) reads 7 + 36 * (2 + 8) =
  // 367.
  auto g = [&](int k, int p, int q, int l) { return G[pair(p, q) + NN * (l + kN * k)]; };
  // The contraction of the stored integrals with G, and the whole batch
  // against batches of one and of two orbitals (three passes over the stream).
  tc_create_array("ci.Wno", kN, kN, 1, 0, 1);
  std::vector<double> W0;
  // Limit 0 must come first, because its result is the reference W0 for the two batched runs.
  for (const int limit : {0, 1, 2}) {
    tran_set_batch_limit(limit);
    // The target starts at 0.5, not zero, to show that the pass adds to it. It is written again
    // for each limit so that earlier runs do not pile up.
    if (msg_master) store_write("ci.Wno", 0, std::vector<double>(kN * kN, 0.5).data(), 8 * kN * kN);
    tran_density_block_pass("ci.Gnnno", "VNNNN", "ci.Wno", kN, first, m);
    const std::vector<double> W = ta::get("ci.Wno", {kN, kN, 1, 0, 1}, 0);
    if (limit == 0) {
      W0 = W;
      for (int k = 0; k < m; ++k)
        for (int s = 0; s < kN; ++s) {
          // The sum runs over all index orders with unweighted values, while the stream has each
          // unique quartet once with its weight. Agreement therefore tests that the pass expands
          // the permutations correctly.
          double ref = 0.5;  // sum (mu nu|l s) G_k(mu nu, l) over all functions
          for (int mu = 0; mu < kN; ++mu)
            for (int nu = 0; nu < kN; ++nu)
              for (int l = 0; l < kN; ++l) ref += model8::value(mu, nu, l, s) * g(k, mu, nu, l);
          EXPECT_NEAR(W[s + kN * (first + k)], ref, 1e-11) << s << " " << k;
        }
      for (int s = 0; s < kN; ++s) EXPECT_EQ(W[s], 0.5);  // columns outside the range untouched
    } else {
      // Batches add the same terms in another grouping, so rounding may differ and equality is
      // asked only within 1e-12.
      for (int e = 0; e < kN * kN; ++e) EXPECT_NEAR(W[e], W0[e], 1e-12) << limit;
    }
  }
  // This pass adds to the stream, so each limit needs new integrals, and the reopened store needs
  // its other inputs again. Limit 2 splits the three orbitals into two and one.
  for (const int limit : {0, 2}) {
    SCOPED_TRACE("batch limit " + std::to_string(limit));
    tran_set_batch_limit(limit);
    store_close();
    store_open("", -64);
    model8::write_stream("VNNNN");
    store("Cd", C);
    tc_create_array("ci.Gnnno", kN, -1, kN, m, 1);
    ta::put("ci.Gnnno", {kN, -1, kN, m, 1}, 0, G);
    const std::vector<Element> before = own_elements("VNNNN", kFirst, kS, kN);
    tran_values_to_ao_file("ci.Gnnno", "VNNNN", "Cd", kN, first, m);
    EXPECT_TRUE(int2e_stream_holds_density("VNNNN"));
    expect_values("back", before, [&](const Element& x) {
      double sum = 0.0;
      // Each of the four functions in turn is the one carried by the orbital coefficient. The
      // factor 2 stands for swapping the two functions of the packed pair, which makes eight
      // permutations from four terms.
      for (int k = 0; k < m; ++k)
        sum += 2 * (c(x.l, k) * g(k, x.mu, x.nu, x.s) + c(x.s, k) * g(k, x.mu, x.nu, x.l) +
                    c(x.mu, k) * g(k, x.l, x.s, x.nu) + c(x.nu, k) * g(k, x.l, x.s, x.mu));
      return sum;
    }, true);
  }
}

TEST_F(Density, LadderPartOfAmplitudePairsIsAdded) {
  const int NN2 = kN * kN;
  // sym 0 uses all na * nb ordered pairs; sym 1 and 2 use the pairs i <= j, and sym 2 also
  // combines Z with its transpose. s scales the Z factor.
  struct Case {
    int na, nb, sym;
    double s;
  };
  for (const Case cs : {Case{2, 3, 0, 1.0}, Case{3, 3, 1, 0.25}, Case{3, 3, 2, 1.0}, Case{1, 1, 1, 0.5}}) {
    SCOPED_TRACE("sym " + std::to_string(cs.sym) + " na " + std::to_string(cs.na));
    tran_set_batch_limit(cs.sym == 2 ? 4 : 0);  // six pairs in batches of four and two
    store_close();
    store_open("", -64);
    model8::write_stream("VNNNN");
    const TcShape sh{kN, kN, cs.na, cs.nb, 1};
    const int64_t n = static_cast<int64_t>(NN2) * cs.na * cs.nb;
    // The values for (i, j) and (j, i) are unrelated. With sym set, the formula reads only i <= j,
    // so a pass that touched the other half would not match.
    const std::vector<double> T = ta::values(87, n), Z = ta::values(88, n);
    tc_create_array("ci.Tnnoo", kN, kN, cs.na, cs.nb, 1);
    tc_create_array("ci.Znnoo", kN, kN, cs.na, cs.nb, 1);
    ta::put("ci.Tnnoo", sh, 0, T);
    ta::put("ci.Znnoo", sh, 0, Z);
    const std::vector<Element> before = own_elements("VNNNN", kFirst, kS, kN);
    tran_ao_density_pass("ci.Znnoo", "ci.Tnnoo", "VNNNN", cs.na, cs.nb, cs.sym, cs.s);
    // Pair (i, j): the matrices as the pass takes them, element (x, y) at x N + y.
    auto t = [&](int i, int j, int x, int y) {
      // An off-diagonal pair i < j also stands for (j, i) and counts twice; a diagonal pair counts
      // once.
      const double f = cs.sym != 0 && i != j ? 2.0 : 1.0;
      return f * T[x * kN + y + NN2 * (i + cs.na * j)];
    };
    auto z = [&](int i, int j, int x, int y) {
      const double* Zs = Z.data() + NN2 * (i + cs.na * j);
      return cs.s * (cs.sym == 2 ? 2 * Zs[x * kN + y] - Zs[y * kN + x] : Zs[x * kN + y]);
    };
    expect_values("ladder", before, [&](const Element& e) {
      const int m = e.mu, nu = e.nu, l = e.l, s = e.s;
      double g = 0.0;
      // With sym set and na = 3 the loops visit 1 + 2 + 3 = 6 pairs. The eight terms are t(mu, l)
      // z(nu, s) under the swaps mu with nu, l with s, and bra with ket.
      for (int j = 0; j < (cs.sym != 0 ? cs.na : cs.nb); ++j)
        for (int i = 0; i < (cs.sym != 0 ? j + 1 : cs.na); ++i)
          g += t(i, j, m, l) * z(i, j, nu, s) + t(i, j, l, m) * z(i, j, s, nu) + t(i, j, m, s) * z(i, j, nu, l) +
               t(i, j, s, m) * z(i, j, l, nu) + z(i, j, m, s) * t(i, j, nu, l) + z(i, j, s, m) * t(i, j, l, nu) +
               z(i, j, m, l) * t(i, j, nu, s) + z(i, j, l, m) * t(i, j, s, nu);
      return g;
    }, true);
  }
}

// With D1 = D0 = D the separable density is that of a closed-shell
// determinant, 16 D D - 4 D D - 4 D D: its stored-density gradient is the
// Hartree-Fock two-electron gradient of D, made directly from D.
TEST(DensityGradient, SeparableDensityGivesTheHartreeFockTwoElectronGradient) {
  store_close();
  store_open("", -64);
  TestSystem sys = test_system(test_water("cc-pvdz"));
  const Basis* b = sys.basis;
  const int n = b->nfunc, Nat = b->N;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, n2 = static_cast<int64_t>(n) * n;
  const double thr = 1e-12;
  if (msg_master) ::testing::internal::CaptureStdout();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, thr);
  if (msg_master) ::testing::internal::GetCapturedStdout();
  std::vector<double> D(P);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) D[pair(i, j)] = test_density(i, j);
  if (msg_master) {
    store_write("Da", 0, D.data(), 8 * P);
    // Both spins get the same D, which makes the reference a closed-shell one.
    store_write("Db", 0, D.data(), 8 * P);
    const std::vector<double> zP(P, 0.0), z2(n2, 0.0);
    store_write("DaN", 0, zP.data(), 8 * P);
    store_write("DbN", 0, zP.data(), 8 * P);
    store_write("DaT", 0, z2.data(), 8 * n2);
    store_write("DbT", 0, z2.data(), 8 * n2);
    // Three doubles per atom, zero at the start, so that the entry read back below holds this
    // gradient alone.
    store_write("Gradient", 0, std::vector<double>(3 * Nat, 0.0).data(), 24 * Nat);
  }
  std::vector<int64_t> records(msg_nproc + 1), values(msg_nproc + 1);
  resp_gradient_two_electron("Molecule", "Basis", "Gradient", "Da", "Db", "DaN", "DbN", "DaT", "DbT", "QNN",
                             records.data(), values.data(), 0, 1, 0, thr);
  // Must follow the integral run that writes the stream, whose integrals it replaces. Naming Da
  // twice gives B = 2 D - D = D.
  tran_stored_density_pass("VNNNN", "Da", "Da", n);
  std::vector<double> g(3 * Nat, 0.0), ref(3 * Nat);
  int2e_gradient_stored("VNNNN", g.data(), b, thr);
  // The comparison is the master's, but every process has to take part in the calls above, so the
  // others leave only here.
  if (!msg_master) return;
  store_read("Gradient", 0, ref.data(), 24 * Nat);
  double big = 0.0;
  for (int x = 0; x < 3 * Nat; ++x) {
    EXPECT_NEAR(g[x], ref[x], 1e-12) << x;
    big = std::max(big, std::fabs(ref[x]));
  }
  // Two zero gradients would agree as well; this makes sure there was something to compare.
  EXPECT_GT(big, 1e-2);
}

class DensityRefusals : public Density {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running. TearDown still runs, which is harmless as
    // it only resets the two limits.
    if (msg_nproc > 1) GTEST_SKIP() << "death tests on one process";
    Density::SetUp();
  }
};

TEST_F(DensityRefusals, BothOrdersMarkedStreamsAndMemory) {
  const int NN = kN * (kN + 1) / 2;
  store("D0", std::vector<double>(NN, 0.1));
  // This setting alone triggers the first refusal. It is freed afterwards because the next call
  // must succeed on the same stream.
  store_write_int("v_typ", 2);
  EXPECT_FATAL(tran_stored_density_pass("VNNNN", "D0", "D0", kN),
               "tran_stored_density_pass: the integral stream 'VNNNN' holds every quartet in both orders");
  store_free("v_typ");
  // A stream that holds a density no longer gives the Lagrangian's last index.
  tran_stored_density_pass("VNNNN", "D0", "D0", kN);
  tc_create_array("ci.Gnnno", kN, -1, kN, 1, 1);
  ta::put("ci.Gnnno", {kN, -1, kN, 1, 1}, 0, std::vector<double>(NN * kN, 0.5));
  tc_create_array("ci.Wno", kN, kN, 1, 0, 1);
  EXPECT_FATAL(tran_density_block_pass("ci.Gnnno", "VNNNN", "ci.Wno", kN, 0, 1),
               "integral stream 'VNNNN' holds a two-particle density, not integrals");
  // No room for one orbital's batch.
  store("Cd", ta::values(89, kN * kN));
  // Takes all but about 4096 bytes of the work memory, so that even a batch of one orbital cannot
  // fit. The block is given back before the test ends.
  void* hog = mem_alloc(mem_left() - 4096);
  EXPECT_FATAL(tran_values_to_ao_file("ci.Gnnno", "VNNNN", "Cd", kN, 0, 1),
               "tran_values_to_ao_file: one orbital needs [0-9]+ bytes of work memory; [0-9]+ bytes are free");
  mem_free(hog);
}

}  // namespace
