#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "moldata/gaussian.hpp"
#include "support/test_support.hpp"

namespace {

const double kPi = std::numbers::pi;

// Self-overlap of contraction c of a record: sum c_i c_j G(a_i + a_j, 2l + 2),
// the radial closed form of the overlap of r^l exp(-a r^2) functions.
double self_overlap(const AtomBasis* r, int c) {
  const int l = r->con_l[c];
  double s = 0;
  for (int i = 0; i < r->E; ++i)
    for (int j = 0; j < r->E; ++j)
      s += r->c1[i * r->S + c] * r->c1[j * r->S + c] * 2 * kPi * std::tgamma(l + 1.5) /
           std::pow(r->exps[i] + r->exps[j], l + 1.5);
  return s;
}

TEST(BasisMoments, GaussianMomentMatchesTheGammaFunction) {
  // 4 pi int r^n exp(-a r^2) dr = 2 pi Gamma((n+1)/2) / a^((n+1)/2).
  for (int n = 0; n < 22; ++n)
    for (double a : {0.05, 1.0, 3.7, 250.0}) {
      const double ref = 2 * kPi * std::tgamma((n + 1) / 2.0) / std::pow(a, (n + 1) / 2.0);
      EXPECT_NEAR(atom_gaussian_moment(n, a), ref, 1e-14 * ref) << n << " " << a;
    }
  EXPECT_EQ(atom_gaussian_moment(-1, 1.0), 0.0);
}

TEST(BasisMoments, CoulombOverlapOfSFunctions) {
  // (a | 1/r12 | b) of exp(-a r^2) and exp(-b r^2) is 2 pi^(5/2) / (a b sqrt(a + b)).
  const double a = 0.7, b = 2.3;
  EXPECT_NEAR(atom_radial_overlap(0, a, b), 2 * std::pow(kPi, 2.5) / (a * b * std::sqrt(a + b)), 1e-13);
  for (int l = 0; l <= 9; ++l) {
    EXPECT_DOUBLE_EQ(atom_radial_overlap(l, a, b), atom_radial_overlap(l, b, a));
    EXPECT_GT(atom_radial_overlap(l, a, b), 0.0);
  }
  // m_1 = m_0 / 2 / (a + b)
  EXPECT_NEAR(atom_radial_overlap(1, a, b) / atom_radial_overlap(0, a, b), 0.5 / (a + b), 1e-15);
}

TEST(BasisLibrary, SetMatchTakesWholeAlternatives) {
  struct Case {
    const char* list;
    const char* name;
    int second;
    int match;
  } cases[] = {
      {"def2-svp|def2-tzvp", "def2-svp", 0, 1}, {"def2-svp|def2-tzvp", "def2-tzvp", 0, 1},
      {"def2-svp|def2-tzvp", "def2", 0, 0},     {"def2-svp|def2-tzvp", "def2-svpd", 0, 0},
      {"a|b", "a&b", 0, 1},                     {"b", "a&b", 1, 1},
      {"b", "a&b", 0, 0},                       {"a", "a", 1, 1},  // no "&": the whole name
      {"cc-pvdz", "cc-pvdz", 0, 1},             {"x|", "", 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bas_set_match(c.list, c.name, c.second), c.match) << c.list << " / " << c.name;
}

TEST(BasisLibrary, StoNgRowsAndScaling) {
  double a[4], d[4];
  // The published n = 1, l = 0, ng = 3 row.
  bas_sto_ng_expand(a, d, 1, 0, 3, 1.0);
  EXPECT_NEAR(a[0], 2.2276605842799406, 1e-13);
  EXPECT_NEAR(d[2], 0.0604528786797137, 1e-13);
  bas_sto_ng_expand(a, d, 2, 1, 3, 1.0);
  EXPECT_NEAR(a[1], 0.23591945029558017, 1e-13);
  EXPECT_NEAR(d[0], 0.120291967911662, 1e-13);
  // Exponents scale with zeta^2, coefficients with zeta^(l + 3/2).
  double a2[4], d2[4];
  bas_sto_ng_expand(a2, d2, 2, 1, 3, 1.5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a2[i], a[i] * 2.25, 1e-14);
    EXPECT_NEAR(d2[i], d[i] * std::pow(1.5, 2.5), 1e-14);
  }
  // Every row is a normalised Gaussian sum: sum d_i d_j G(a_i + a_j, 2l + 2) = 1.
  for (int ng = 2; ng <= 4; ++ng)
    for (int n = 1; n <= 7; ++n)
      for (int l = 0; l < n; ++l) {
        bas_sto_ng_expand(a, d, n, l, ng, 1.0);
        double norm = 0;
        for (int i = 0; i < ng; ++i)
          for (int j = 0; j < ng; ++j) norm += d[i] * d[j] * atom_gaussian_moment(2 * l + 2, a[i] + a[j]);
        EXPECT_NEAR(norm, 1.0, 1e-13) << n << l << ng;
        for (int i = 1; i < ng; ++i) EXPECT_LT(a[i], a[i - 1]);
      }
}

// Reads the library text for the pairs given, four coefficients per the
// four option; returns the per-pair records.
struct ReadResult {
  std::vector<AtomBasis*> records;
  std::vector<int> counts;
  int general = 0;
};

ReadResult read_pairs(const std::string& text, const std::vector<std::pair<int, std::string>>& pairs,
                      int four, int second = 0) {
  const std::string path = test_temp_file(text);
  const int n = static_cast<int>(pairs.size());
  std::vector<int> Z(n);
  std::vector<char> names(kBasNameLen * n, 0);
  for (int p = 0; p < n; ++p) {
    Z[p] = pairs[p].first;
    std::strncpy(names.data() + kBasNameLen * p, pairs[p].second.c_str(), kBasNameLen - 1);
  }
  ShellRecord* shells = mem_alloc_n<ShellRecord>(kBasMaxShells * n);
  ReadResult r;
  r.counts.resize(n);
  bas_read_library(shells, r.counts.data(), &r.general, four, n, Z.data(), names.data(), path.c_str(),
                   "basis", second);
  for (int p = 0; p < n; ++p) r.records.push_back(bas_build_element(shells + kBasMaxShells * p, r.counts[p], four));
  std::remove(path.c_str());
  return r;
}

const char* kSmallLibrary = R"(
 free text before the group
$basis
 type = general
 default = tiny
 1 2
  0 2 0.5 1.0 2.0 0.5
  0 1 0.5 1.0
 set = a|b
 8 2
  1 1 s = 2.0 3.0 1.0
  0 2 3.0 0.7 12.0 0.3
 set=b
 8 1
  2 1 1.5 1.0
$end
)";

TEST(BasisLibrary, EntriesGoToTheFirstMatchingPairOnly) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  ReadResult r = read_pairs(kSmallLibrary, {{1, ""}, {8, "a"}, {8, "b"}}, 0);
  EXPECT_EQ(r.general, 1);
  ASSERT_EQ(r.counts, (std::vector<int>{2, 2, 1}));
  // Hydrogen: two s contractions over the shared exponents 0.5 and 2.0.
  const AtomBasis* h = r.records[0];
  EXPECT_EQ(h->E, 2);
  EXPECT_EQ(h->exps[0], 0.5);
  EXPECT_EQ(h->exps[1], 2.0);
  EXPECT_EQ(h->S, 2);
  EXPECT_EQ(h->nfunc, 2);
  EXPECT_EQ(h->nonzero, 3);
  // Oxygen of set a: contractions ordered by l (s first), scale 2 multiplies
  // the p exponent by 4.
  const AtomBasis* o = r.records[1];
  EXPECT_EQ(o->con_l[0], 0);
  EXPECT_EQ(o->con_l[1], 1);
  EXPECT_EQ(o->exps[0], 3.0);
  EXPECT_EQ(o->exps[1], 12.0);
  EXPECT_EQ(o->E, 2);  // 3.0 (s), 12.0 (s and p: 3 x 2^2) shared
  EXPECT_EQ(o->l_low[1], 0);
  EXPECT_EQ(o->l_high[1], 1);
  EXPECT_EQ(o->nfunc, 4);
  // The second oxygen entry under "b" alone went to the pair (8, b).
  EXPECT_EQ(r.records[2]->con_l[0], 2);
  // Primitive normalisation: c1 = c N, N = 1 / sqrt(G(2 alpha, 2l + 2)).
  EXPECT_NEAR(o->c1[1 * o->S + 1], 1.0 / std::sqrt(atom_gaussian_moment(4, 24.0)), 1e-15);
  mem_free(mark);
}

TEST(BasisLibrary, CoefficientColumnsFollowTheFourOption) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  // four 2: s shells carry two values (reused as c3, c4), others four.
  const char* lib = R"($basis
 1 2
  0 1 1.0 0.5 0.25
  1 1 2.0 1.0 2.0 3.0 4.0
 6 1
  1 1 2.0 1.0 2.0 3.0 4.0
$end)";
  ReadResult r = read_pairs(lib, {{1, ""}}, 2);
  const AtomBasis* h = r.records[0];
  const double n0 = 1.0 / std::sqrt(atom_gaussian_moment(2, 2.0));
  EXPECT_NEAR(h->c1[0], 0.5 * n0, 1e-15);
  EXPECT_NEAR(h->c2[0], 0.25 * n0 / kLightSpeedModelAu, 1e-17);
  EXPECT_NEAR(h->c3[0], 0.5 * n0, 1e-15);
  EXPECT_NEAR(h->c4[0], 0.25 * n0 / kLightSpeedModelAu, 1e-17);
  const double n1 = 1.0 / std::sqrt(atom_gaussian_moment(4, 4.0));
  EXPECT_NEAR(h->c3[1 * 2 + 1], 3.0 * n1, 1e-15);
  EXPECT_NEAR(h->c4[1 * 2 + 1], 4.0 * n1 / kLightSpeedModelAu, 1e-16);
  // The skipped carbon entry consumed five values per p primitive: "$end"
  // was found, no error. With four 0 the same text misreads and is refused.
  EXPECT_FATAL(read_pairs(lib, {{1, ""}}, 0), "");
  mem_free(mark);
}

TEST(BasisLibrary, RefusedLibraries) {
  test_runtime_init();
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"$basis\n 1 1\n 10 1 1.0 1.0\n$end", "element 1, set '': angular momentum 10"},
      {"$basis\n 1 1\n 0 65\n$end", "65 primitives, at most 64"},
      {"$basis\n 1 513\n$end", "513 shells, at most 512"},
      {"$basis\n type=sto\n 1 1\n 0 1 5 1.0\n$end", "Slater shell with 5 Gaussians"},
      {"$basis\n type=sto\n 1 1\n 0 8 3 1.0\n$end", "Slater shell n = 8"},
      {"$basis\n set = abcdefghijabcdefghijabcdefghijab\n$end", "set name too long"},
      {"$basis\n set = a|abcdefghijabcdefghijabcdefghijab\n$end", "set name too long"},
      {"$basis\n 1 1\n 0 1 1.0 1.0\n 1 1\n 0 1 1.0 1.0\n$end",
       "''\\?\n basis library '\\$basis': a second entry for atomic number 1 in set ''"},
      {"$basis\n 1 1\n 0 1 1.0 1.0\n x\n$end", " 1\\?\n basis library '\\$basis': 'x' where an entry begins"},
      {"no group here", " -1\\?\n no group '\\$basis' in the basis library '.*'"},
      {"$basis\n type=sto\n 1 1\n 0 1 3 -1.2\n$end", "Slater exponents must be positive"},
      {"$basis\n 1 1\n 0 1 -0.5 1.0\n$end", "exponents must be positive and finite"},
      {"$basis\n 1 1\n 0 1 s = 1e200 1.0 1.0\n$end", "exponents must be positive and finite"},
      // Self-overlaps Gamma(3/2) / (2 (2 alpha)^(3/2)) of about 2e449 and
      // 2e-451 (in double precision infinite and 0), and a Slater exponent
      // whose Gaussians' exponents, zeta^2 times the expansion's, overflow.
      {"$basis\n 1 1\n 0 1 1e-300 1.0\n$end",
       "exponent 1\\.000e-300 of an l = 0 shell cannot be normalised in double precision \\(its self-overlap is 0 "
       "or infinite\\); give it an exponent of physical size"},
      {"$basis\n 1 1\n 0 1 1e300 1.0\n$end", "exponent 1\\.000e\\+300 of an l = 0 shell cannot be normalised"},
      {"$basis\n type=sto\n 1 1\n 0 1 3 1e200\n$end",
       "Slater exponent 1\\.000e\\+200 of an l = 0 shell \\(a Gaussian of exponent inf\\) cannot be normalised"},
      {"$basis\n 1 1\n 0 1 nan 1.0\n$end", "exponent expected, found 'nan'"},
      {"$basis\n 1 1\n 0 1 1.0 inf\n$end", "coefficient expected, found 'inf'"},
      // The Fortran exponent letter is named as the reason, not the columns of another four.
      {"$basis\n 1 1\n 0 1 3.425D+00 1.0\n$end",
       "exponent expected, found '3\\.425D\\+00'; exponents of numbers are written with E \\(1\\.0E\\+00\\), the "
       "Fortran D is not read"},
  };
  for (const Case& c : cases) EXPECT_FATAL(read_pairs(c.text, {{1, ""}}, 0), c.message) << c.text;
  EXPECT_FATAL(read_pairs("$basis\n type = sto\n$end", {{1, ""}}, 1), "type = sto\\) need four = 0, not 1");
  EXPECT_FATAL(bas_read_library(nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, "/nonexistent/lib",
                                "basis", 0),
               "file '/nonexistent/lib'\\?\n No such file or directory");
  EXPECT_FATAL(bas_read_library(nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, "/tmp", "basis", 0),
               "file '/tmp'\\?\n it is not a plain file \\(a folder\\?\\)");
}

TEST(BasisLibrary, LongListsOfShortAlternatives) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  // 47 characters in all, each alternative well inside the name field.
  ReadResult r = read_pairs("$basis\n set = def2-svp|def2-tzvp|sto-3g|6-31g*|cc-pvdz|x\n 1 1\n 0 1 1.0 1.0\n$end",
                            {{1, "cc-pvdz"}}, 0);
  EXPECT_EQ(r.counts[0], 1);
  mem_free(mark);
}

TEST(BasisLibrary, JoinedNamesSelectTheFirstAndSecondBasis) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  const char* lib = "$basis\n default = x&y\n set = x\n 1 1\n 0 1 1.0 1.0\n set = y\n 1 1\n 1 1 2.0 1.0\n$end";
  // "x&y" on the atom: set x for the first basis, set y for the second.
  EXPECT_EQ(read_pairs(lib, {{1, "x&y"}}, 0, 0).records[0]->con_l[0], 0);
  EXPECT_EQ(read_pairs(lib, {{1, "x&y"}}, 0, 1).records[0]->con_l[0], 1);
  // Without a name: the default's part before "&" for both.
  EXPECT_EQ(read_pairs(lib, {{1, ""}}, 0, 0).records[0]->con_l[0], 0);
  EXPECT_EQ(read_pairs(lib, {{1, ""}}, 0, 1).records[0]->con_l[0], 0);
  mem_free(mark);
}

// Atoms of atomic number 0 carry no functions and are only reported; a
// real atom without an entry ends the run after the report.
TEST(BasisLibrary, PairsWithoutDataAreReported) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  ::testing::internal::CaptureStdout();
  ReadResult r = read_pairs(kSmallLibrary, {{1, ""}, {0, "a"}}, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "no data for   0,'a'\n");
  EXPECT_EQ(r.records[1]->S, 0);
  EXPECT_FATAL(read_pairs(kSmallLibrary, {{1, ""}, {6, "a"}, {0, ""}}, 0),
               "no data for   6,'a'\nno data for   0,'tiny'\n\n basis library '\\$basis' holds no functions for the "
               "atoms above");
  mem_free(mark);
}

// An entry under "a|b" serves the first of the pairs (1, a) and (1, b)
// only: the refusal of the other says where the entry went.
TEST(BasisLibrary, PairLeftWithoutAnEntryOfASharedListIsExplained) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  EXPECT_FATAL(read_pairs("$basis\n set = a|b\n 1 1\n 0 1 1.0 1.0\n$end", {{1, "a"}, {1, "b"}}, 0),
               "no data for   1,'b'\n \\(the library's entry for atomic number 1 under a list of set names holding "
               "'b' went to set 'a'");
  mem_free(mark);
}

TEST(BasisRecords, NormalisedContractionsHaveUnitSelfOverlap) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  ReadResult r = read_pairs(kSmallLibrary, {{1, ""}, {8, "a"}}, 0);
  for (AtomBasis* rec : r.records) {
    bas_normalise(rec, 0);
    for (int c = 0; c < rec->S; ++c) EXPECT_NEAR(self_overlap(rec, c), 1.0, 1e-14);
  }
  // Single primitive: c1^2 G(2 alpha, 2l + 2) = 1.
  const AtomBasis* o = r.records[1];
  const double c = o->c1[1 * o->S + 1];
  EXPECT_NEAR(c * c * atom_gaussian_moment(4, 24.0), 1.0, 1e-14);
  mem_free(mark);
}

// A shell that lists an exponent twice is the sum of its primitives: the
// same contraction as the exponent given once with the two coefficients
// added (1.0 = 0.5 + 0.5 here).
TEST(BasisRecords, RepeatedExponentOfAShellAddsItsCoefficients) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  ReadResult twice = read_pairs("$basis\n 1 1\n 0 3 1.0 0.5 2.0 0.5 1.0 0.5\n$end", {{1, ""}}, 0);
  ReadResult once = read_pairs("$basis\n 1 1\n 0 2 1.0 1.0 2.0 0.5\n$end", {{1, ""}}, 0);
  AtomBasis* a = twice.records[0];
  AtomBasis* b = once.records[0];
  bas_normalise(a, 0);
  bas_normalise(b, 0);
  ASSERT_EQ(a->E, 2);
  ASSERT_EQ(b->E, 2);
  for (int e = 0; e < 2; ++e) EXPECT_NEAR(a->c1[e], b->c1[e], 1e-14) << "exponent " << a->exps[e];
  mem_free(mark);
}

// Water in def2-SVP from the shipped library.
class WaterBasis : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    mark_ = mem_alloc(0);
    if (!store_exists("point")) {
      const int point = 1;
      store_write("point", 0, &point, 4);
      const std::string mol = test_temp_file(
          "$molecule cartesian\n 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n 1 0.0 -0.7572 -0.4692\n$end\n");
      mol_read("Molecule", mol.c_str(), "molecule", 1, 0);
      std::remove(mol.c_str());
    }
  }
  void TearDown() override { mem_free(mark_); }
  void* mark_;
};

TEST_F(WaterBasis, SummaryLinesAndRecordRoundTrip) {
  const std::string lib = test_source_path("data/basis.lib");
  ::testing::internal::CaptureStdout();
  if (!store_exists("BasisW")) bas_read_input(lib.c_str(), "basis", "BasisW", "NbasisW", "n_basisW", 0, 0, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("    1   8  O :  14/24  : {3,2,1}/{7,4,1}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    2   1  H :   5/7   : {2,1}/{4,1}\n"), std::string::npos) << out;
  int nbasis = 0;
  store_read("NbasisW", 0, &nbasis, 4);
  EXPECT_EQ(nbasis, 24);
  int first[4];
  store_read("n_basisW", 0, first, sizeof first);
  EXPECT_EQ(first[1], 14);
  EXPECT_EQ(first[3], 24);

  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* b = bas_record_read(0, "BasisW", mol);
  EXPECT_EQ(b->N, 3);
  EXPECT_EQ(b->nfunc, 24);
  EXPECT_EQ(b->S, 6 + 3 + 3);
  EXPECT_EQ(b->lmax, 2);
  EXPECT_EQ(b->max_atom_func, 14);
  for (int s = 0; s < b->S; ++s) {
    EXPECT_EQ(b->shells[s].pos, mol->xyz + 3 * b->shells[s].atom);
    EXPECT_EQ(b->shell_first[s], b->shells[s].first);
  }
  EXPECT_EQ(b->shells[b->S].nprim, 0);
  EXPECT_EQ(b->shells[b->S].first, 24);
  EXPECT_EQ(b->atom_shells[1], b->shells + 6);
  EXPECT_EQ(b->atom_sq[3], 14 * 14 + 25 + 25);
  // Every contraction of the stored record has unit self-overlap, and the
  // shell extents are -ln(1e-14) over the smallest exponent.
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < b->atoms[a]->S; ++c) EXPECT_NEAR(self_overlap(b->atoms[a], c), 1.0, 1e-13);
  const ShellRecord& s0 = b->shells[0];
  double smallest = s0.exps[0];
  for (int p = 1; p < s0.nprim; ++p) smallest = std::min(smallest, s0.exps[p]);
  EXPECT_NEAR(s0.ext2, -std::log(1e-14) / smallest, 1e-12);

  // The size formula of the block.
  int64_t records = 0;
  for (int a = 0; a < 3; ++a) records += b->atoms[a]->size;
  EXPECT_EQ(b->size, 136 + 16 * 4 + records + 2600 * (b->S + 1) + 28 * 3 + 4 * b->S + 24);
}

TEST_F(WaterBasis, BasBlockReadsBackAsALibrary) {
  const std::string lib = test_source_path("data/basis.lib");
  ::testing::internal::CaptureStdout();
  if (!store_exists("BasisW")) bas_read_input(lib.c_str(), "basis", "BasisW", "NbasisW", "n_basisW", 0, 0, 0);
  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* b = bas_record_read(0, "BasisW", mol);
  bas_print(mol, b, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Strip the prefix: the text is a library group again.
  std::string text = "$basis\n";
  size_t at = out.find("bas>");
  ASSERT_NE(at, std::string::npos);
  while (at != std::string::npos) {
    const size_t end = out.find('\n', at);
    text += out.substr(at + 4, end - at - 4) + "\n";
    at = out.find("bas>", end);
  }
  text += "$end\n";
  ReadResult r = read_pairs(text, {{8, ""}, {1, ""}}, 0);
  for (int p = 0; p < 2; ++p) {
    AtomBasis* again = r.records[p];
    bas_normalise(again, 0);
    const AtomBasis* orig = b->atoms[p];
    ASSERT_EQ(again->E, orig->E);
    ASSERT_EQ(again->S, orig->S);
    for (int e = 0; e < orig->E; ++e) EXPECT_NEAR(again->exps[e], orig->exps[e], 1e-7 * orig->exps[e]);
    for (int k = 0; k < orig->E * orig->S; ++k)
      EXPECT_NEAR(again->c1[k], orig->c1[k], 1e-7 * std::fabs(orig->c1[k]) + 1e-12);
  }
  // Oxygen first, hydrogen once.
  EXPECT_NE(out.find("bas>          08   6"), std::string::npos);
  EXPECT_EQ(out.find("bas>          01"), out.rfind("bas>          01"));
}

TEST(BasisRecords, CountListsFreeParameters) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  ReadResult r = read_pairs(kSmallLibrary, {{1, ""}}, 0);
  const int pair = 0;
  const double xyz[3] = {0, 0, 0};
  Basis* b = bas_assemble(1, &pair, r.records.data(), xyz);
  EXPECT_EQ(b->atom_first[1], 2);
  int ne, nc, nf;
  bas_count(b, nullptr, nullptr, nullptr, nullptr, &ne, &nc, &nf);
  EXPECT_EQ(ne, 2);
  EXPECT_EQ(nc, 4);
  EXPECT_EQ(nf, 2 + 3 - 2);
  std::vector<double> eslots(ne), cslots(nc);
  std::vector<double*> ptrs(ne + nf), slots(ne + nf);
  bas_count(b, eslots.data(), cslots.data(), ptrs.data(), slots.data(), &ne, &nc, &nf);
  EXPECT_EQ(ptrs[0], b->atoms[0]->exps);
  EXPECT_EQ(ptrs[2], b->atoms[0]->c1 + 1 * 2 + 0);  // second nonzero c1 of contraction 0
  mem_free(mark);
}

}  // namespace
