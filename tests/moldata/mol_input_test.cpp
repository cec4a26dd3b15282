// The molecule group reader: both sections, units, header, fragments,
// connections, the printed summary, the writer read back, and every refused
// input.
#include "moldata/mol_input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "moldata/basis.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "moldata/zmatrix.hpp"
#include "moldata/ic_value.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

constexpr double kBohr = 1.8897259885789233;  // bohr per angstrom, the reader's factor
constexpr double kDeg = 0.017453292519943295;

class MolInput : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    set_point(0);
  }
  void TearDown() override {
    for (const std::string& p : paths_) unlink(p.c_str());
  }
  static void set_point(int point) { store_write("point", 0, &point, 4); }

  std::string file(const std::string& text) {
    paths_.push_back(test_temp_file(text));
    return paths_.back();
  }
  // Reads the first molecule group of text into store_name; returns what
  // was printed.
  std::string read(const char* store_name, const std::string& text, int print = 1) {
    const std::string path = file(text);
    testing::internal::CaptureStdout();
    const int rc = mol_read(store_name, path.c_str(), "molecule", 1, print);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  static std::vector<char> record_bytes(const char* name, int N, int M) {
    std::vector<char> b(static_cast<size_t>(mol_record_bytes(N, M)));
    store_read(name, 0, b.data(), static_cast<int64_t>(b.size()));
    return b;
  }
  static std::vector<int> two_ints(const char* name) {
    std::vector<int> v(2);
    store_read(name, 0, v.data(), 8);
    return v;
  }
  static std::string write_group(const Molecule* m, const char* prefix, int form) {
    testing::internal::CaptureStdout();
    mol_write_input(m, prefix, form);
    return testing::internal::GetCapturedStdout();
  }

  std::vector<std::string> paths_;
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const char* kWaterZmatrix =
    "$molecule\n"
    " z-matrix\n"
    "   8\n"
    "   1  1 0.96\n"
    "   1  1 0.96  2 104.5\n"
    "$end\n";

TEST_F(MolInput, WaterZmatrixPrintsAndStores) {
  const std::string out = read("MolZW", kWaterZmatrix);
  EXPECT_TRUE(contains(out, " 3 atoms, 10 electrons\n")) << out;
  EXPECT_TRUE(contains(out, "  formula: H2O\n")) << out;
  EXPECT_TRUE(contains(out, "\n Atomic Coordinates:\n")) << out;
  // The echo of the z-matrix, values recomputed from the positions.
  EXPECT_TRUE(contains(out,
                       "<$molecule\n< z-matrix\n<   8\n<   1    1    0.96000000\n"
                       "<   1    1    0.96000000    2    104.500000\n<$end\n"))
      << out;
  // Finite nuclei, one line per element in order of first appearance.
  const size_t o = out.find(" atomic number   8:  a = "), h = out.find(" atomic number   1:  a = ");
  EXPECT_NE(o, std::string::npos);
  EXPECT_NE(h, std::string::npos);
  EXPECT_LT(o, h);
  EXPECT_TRUE(contains(out, " atomic masses:\n    8  15.99491000\n    1   1.00782500\n")) << out;

  EXPECT_EQ(two_ints("Natom"), (std::vector<int>{3, 3}));
  EXPECT_EQ(two_ints("Na"), (std::vector<int>{5, 5}));
  EXPECT_EQ(two_ints("Nb"), (std::vector<int>{5, 5}));
  EXPECT_EQ(two_ints("Ncore"), (std::vector<int>{0, 0}));
  Molecule* m = mol_record_read(0, "MolZW");
  EXPECT_EQ(m->N, 3);
  EXPECT_EQ(m->M, 1);
  EXPECT_EQ(m->zmat[0], 1);
  EXPECT_EQ(m->zmat[5 * 3], 0);  // terminator after 3N - 6 entries
  // Principal axes: the centre at the origin; bonds and angle kept.
  for (int x = 0; x < 3; ++x) EXPECT_NEAR(m->xyz[x] + m->xyz[3 + x] + m->xyz[6 + x], 0.0, 1e-14);
  EXPECT_NEAR(ic_stretch_value(m->xyz, m->xyz + 3), 0.96 * kBohr, 1e-14);
  EXPECT_NEAR(ic_stretch_value(m->xyz, m->xyz + 6), 0.96 * kBohr, 1e-14);
  EXPECT_NEAR(ic_bend_value(m->xyz + 3, m->xyz, m->xyz + 6), 104.5 * kDeg, 1e-14);
  EXPECT_EQ(m->charge[0], 8.0);
  double a, c;
  elem_nucleus_exponent(&a, &c, 8);
  EXPECT_EQ(m->exponent[0], a);
  EXPECT_EQ(m->normalisation[0], c);
  mem_free(m);
}

TEST_F(MolInput, CartesianAngstromAndBohr) {
  const std::string body =
      " cartesian\n"
      "  8   0.0  0.0  0.1173\n"
      "  1   0.0  0.7572 -0.4692\n"
      "  1   0.0 -0.7572 -0.4692\n"
      "$end\n";
  const double given[9] = {0.0, 0.0, 0.1173, 0.0, 0.7572, -0.4692, 0.0, -0.7572, -0.4692};
  struct Case {
    const char* header;
    double factor;
    const char* note;  // the summary's line on a units word read as the other unit, or nullptr
  };
  // Only the first letter decides; a word that names the other unit is
  // read by the rule and the summary says so.
  const char* as_bohr = "units=angstrom begins with a lower-case letter, so these coordinates are read in bohr";
  const char* as_angstrom = "units=AU begins with an upper-case A, so these coordinates are read in angstrom";
  const Case cases[] = {{"$molecule\n", kBohr, nullptr},
                        {"$molecule units=Angstrom\n", kBohr, nullptr},
                        {"$molecule units=bohr\n", 1.0, nullptr},
                        {"$molecule units=angstrom\n", 1.0, as_bohr},  // lower-case a means bohr
                        {"$molecule units=AU\n", kBohr, as_angstrom},
                        {"$molecule units=au\n", 1.0, nullptr}};
  for (const Case& c : cases) {
    const std::string out = read("MolCart", std::string(c.header) + body);
    EXPECT_EQ(contains(out, "coordinates are read in"), c.note != nullptr) << c.header << out;
    if (c.note != nullptr) EXPECT_TRUE(contains(out, c.note)) << out;
    Molecule* m = mol_record_read(0, "MolCart");
    for (int s = 0; s < 9; ++s) EXPECT_EQ(m->xyz[s], given[s] * c.factor) << c.header << s;
    EXPECT_EQ(m->zmat[0], 0);  // Cartesian input: no coordinate list
    mem_free(m);
    EXPECT_TRUE(contains(out, " 3 atoms, 10 electrons\n")) << out;
    EXPECT_TRUE(contains(out, "  formula: H2O\n")) << out;
    if (c.factor != 1.0) {
      EXPECT_TRUE(contains(out, "\n Atomic Coordinates:\n   8     0.00000000   0.00000000   0.11730000\n"
                                "   1     0.00000000   0.75720000  -0.46920000\n"))
          << out;
      // The O-H distance 0.95778 A; H-H 1.5144 A is beyond bonding reach
      // but is the largest.
      EXPECT_TRUE(contains(out, "  internuclear distances:\n  O1    |  H1   : 0.95778  H2   : 0.95778\n"
                                "  H1    |  O1   : 0.95778\n  H2    |  O1   : 0.95778\n"
                                "     largest =    1.51440\n"))
          << out;
    }
  }
}

TEST_F(MolInput, CationCountsAndStore) {
  const std::string out = read("MolCat",
                               "$molecule charge=1 multiplicity=2\n cartesian\n"
                               "  8 0 0 0\n  1 0 0.8 0.6\n  1 0 -0.8 0.6\n$end\n");
  EXPECT_TRUE(contains(out, " 3 atoms, 9 electrons\n")) << out;
  EXPECT_EQ(two_ints("Na"), (std::vector<int>{5, 5}));
  EXPECT_EQ(two_ints("Nb"), (std::vector<int>{4, 4}));
  Molecule* m = mol_record_read(0, "MolCat");
  EXPECT_EQ(m->alpha, 5);
  EXPECT_EQ(m->beta, 4);
  EXPECT_EQ(m->frag_charge[0], 1);
  EXPECT_EQ(m->frag_mult[0], 2);
  mem_free(m);
}

TEST_F(MolInput, HeaderKeysAndSections) {
  // All five header entries, abbreviated; radius in bohr units.
  read("MolHdr", "$molecule c=1 m=2 u=b r=2.5 connect\n ca\n 1 0 0 0\n 1 0 0 1.4\n$end\n", 0);
  Molecule* m = mol_record_read(0, "MolHdr");
  EXPECT_EQ(m->frag_charge[0], 1);
  EXPECT_EQ(m->frag_mult[0], 2);
  EXPECT_EQ(m->radius, 2.5);
  EXPECT_EQ(m->k[0], 1);  // connect: the two hydrogens are bonded
  EXPECT_EQ(m->k[32], 0);
  mem_free(m);
  // "z" opens the z-matrix section.
  read("MolHdr2", "$molecule z\n 1\n 1 1 0.74\n$end\n", 0);
  m = mol_record_read(0, "MolHdr2");
  EXPECT_EQ(m->zmat[0], 1);
  EXPECT_NEAR(ic_stretch_value(m->xyz, m->xyz + 3), 0.74 * kBohr, 1e-15);
  mem_free(m);
}

TEST_F(MolInput, ConnectFromDistances) {
  read("MolConn",
       "$molecule connect\n cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n", 0);
  Molecule* m = mol_record_read(0, "MolConn");
  // O-H 0.957 A is within reach (0.6 + 0.35 + 1.2 * 0.21 / 0.95 = 1.215 A
  // scaled by 1.89 / 1.8897), H-H 1.514 A is not (0.7 + 0.147 = 0.847 A).
  EXPECT_EQ(m->k[0], 1);
  EXPECT_EQ(m->k[1], 2);
  EXPECT_EQ(m->k[2], -1);
  EXPECT_EQ(m->k[32], 0);
  EXPECT_EQ(m->k[33], -1);
  EXPECT_EQ(m->k[64], 0);
  mem_free(m);
}

TEST_F(MolInput, FragmentsTakeTheHeaderCharge) {
  const std::string out = read("MolFrag",
                               "$molecule charge=1 mult=2\n cartesian\n"
                               "  8 0 0 0\n  1 0 0.8 0.6\n  1 0 -0.8 0.6\n /\n"
                               "  8 5 0 0\n  1 5 0.8 0.6\n  1 5 -0.8 0.6\n$end\n");
  EXPECT_TRUE(contains(out, " 6 atoms, 19 electrons\n fragment  1: 3 atoms, 9 electrons\n"
                            " fragment  2: 3 atoms, 10 electrons\n"))
      << out;
  Molecule* m = mol_record_read(0, "MolFrag");
  EXPECT_EQ(m->M, 2);
  EXPECT_EQ(m->frag_charge[1], 1);
  EXPECT_EQ(m->frag_charge[2], 0);
  EXPECT_EQ(m->frag_alpha[0], 5);
  EXPECT_EQ(m->frag_beta[0], 4);
  EXPECT_EQ(m->frag_alpha[1], 5);
  EXPECT_EQ(m->fragment[3], 1);
  EXPECT_EQ(m->list_len[0], 3);
  EXPECT_EQ(m->first_atoms, 3);
  mem_free(m);
  EXPECT_EQ(two_ints("Natom"), (std::vector<int>{6, 3}));
  EXPECT_EQ(two_ints("Na"), (std::vector<int>{10, 5}));
  EXPECT_EQ(two_ints("Nb"), (std::vector<int>{9, 4}));
}

TEST_F(MolInput, OptionsSetsAndMutualConnections) {
  read("MolOpt",
       "$molecule\n cartesian\n set=sto-3g\n"
       "  6 0 0 0 mass=13.00335 type=CT k=2\n"
       "  1 0 0 1.09 type=HC\n"
       " set = 6-31g*\n"
       "  1 1.03 0 -0.36 K = 1\n$end\n",
       0);
  Molecule* m = mol_record_read(0, "MolOpt");
  EXPECT_EQ(m->mass[0], 13.00335);
  EXPECT_EQ(m->mass[1], elem_mass(1));
  EXPECT_STREQ(m->type_names, "CT");
  EXPECT_STREQ(m->type_names + 32, "HC");
  EXPECT_STREQ(m->type_names + 64, "");
  EXPECT_STREQ(m->set_names, "sto-3g");
  EXPECT_STREQ(m->set_names + 64, "6-31g*");
  EXPECT_EQ(m->set_index[0], 0);
  EXPECT_EQ(m->set_index[1], 0);
  EXPECT_EQ(m->set_index[2], 1);
  // Atom 1 lists 2 and 3 (0-based 1, 2); both list atom 1.
  EXPECT_EQ(m->k[0], 1);
  EXPECT_EQ(m->k[1], 2);
  EXPECT_EQ(m->k[2], -1);
  EXPECT_EQ(m->k[32], 0);
  EXPECT_EQ(m->k[64], 0);
  mem_free(m);
}

TEST_F(MolInput, SetNamesFillTheirWholeField) {
  // A shorter name after a longer one: the atoms under the two "sto-3g"
  // lines carry the same 32 bytes, so the basis reader sees one
  // (element, set) pair for them and gives both its library entry.
  read("MolSets",
       "$molecule\n cartesian\n set=sto-3g\n  1 0 0 0\n set=def2-svp\n  1 0 0 1.4\n"
       " set=sto-3g\n  1 0 0 2.8\n  1 0 0 4.2\n$end\n",
       0);
  Molecule* m = mol_record_read(0, "MolSets");
  EXPECT_STREQ(m->set_names + 64, "sto-3g");
  EXPECT_EQ(std::memcmp(m->set_names, m->set_names + 64, 32), 0);
  EXPECT_EQ(std::memcmp(m->set_names, m->set_names + 96, 32), 0);
  int pair_Z[4], atom_pair[4];
  char pair_names[4 * kBasNameLen];
  EXPECT_EQ(bas_distinct_sets(m->N, m->Z, m->set_names, pair_Z, pair_names, atom_pair), 2);
  EXPECT_EQ(atom_pair[2], atom_pair[0]);
  EXPECT_EQ(atom_pair[3], atom_pair[0]);
  mem_free(m);
}

TEST_F(MolInput, PointNucleiPrintNoNucleusLines) {
  set_point(1);
  const std::string out = read("MolPoint", "$molecule\n cartesian\n 2 0 0 0\n$end\n");
  set_point(0);
  EXPECT_FALSE(contains(out, "Finite nucleus")) << out;
  // A single atom: coordinates and " #" only.
  EXPECT_TRUE(contains(out, " Atomic Coordinates:\n   2     0.00000000   0.00000000   0.00000000\n #\n\n")) << out;
  EXPECT_FALSE(contains(out, "formula")) << out;
  Molecule* m = mol_record_read(0, "MolPoint");
  EXPECT_EQ(m->point, 1);
  EXPECT_EQ(m->exponent[0], 0.0);
  EXPECT_EQ(m->normalisation[0], 0.0);
  mem_free(m);
}

TEST_F(MolInput, MissingOccurrenceReturnsOne) {
  const std::string path = file("$molecule\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n");
  EXPECT_EQ(mol_read("MolMiss", path.c_str(), "molecule", 2, 0), 1);
  EXPECT_EQ(store_exists("MolMiss"), 0);
  // The second group of a file of structures.
  const std::string two = file(
      "$molecule\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n"
      "$molecule units=bohr\n cartesian\n 1 0 0 0\n 1 0 0 2\n$end\n");
  EXPECT_EQ(mol_read("MolTwo", two.c_str(), "molecule", 2, 0), 0);
  Molecule* m = mol_record_read(0, "MolTwo");
  EXPECT_EQ(m->xyz[5], 2.0);
  mem_free(m);
}

// Writing a Cartesian molecule and reading the group back gives the same
// record bit for bit (coordinates of at most eight decimals in angstrom),
// masses given to atoms included (an isotopologue stays one when a printed
// structure is read back for its frequencies).
TEST_F(MolInput, CartesianWriterReadBackBitForBit) {
  read("MolRW1",
       "$molecule charge=1 mult=2\n cartesian\n set=sto-3g\n"
       "  8 0.0 0.0 0.1173 mass=17.99916 type=OW k=2,3\n"
       "  1 0.0 0.7572 -0.4692 mass=2.01410178\n"
       "  1 0.0 -0.7572 -0.4692\n /\n set=6-31g\n"
       "  7 3.12345678 -1.5 2.25\n"
       "  1 3.5 -1.1 2.0 type=H1\n  1 2.9 -1.9 2.6\n  1 3.3 -1.0 3.0\n$end\n",
       0);
  Molecule* m = mol_record_read(0, "MolRW1");
  const std::string text = write_group(m, "", 1);
  EXPECT_TRUE(contains(text, "$molecule\n charge=1 mult=2\n cartesian\n set=sto-3g\n"
                             "   8     0.00000000   0.00000000   0.11730000 mass=17.99916 type=OW  k=2,3\n"
                             "   1     0.00000000   0.75720000  -0.46920000 mass=2.01410178  k=1\n"
                             "   1     0.00000000  -0.75720000  -0.46920000  k=1\n"))
      << text;
  EXPECT_TRUE(contains(text, " /\n set=6-31g\n   7     3.12345678  -1.50000000   2.25000000\n")) << text;
  const int N = m->N, M = m->M;
  mem_free(m);
  read("MolRW2", text, 0);
  EXPECT_EQ(record_bytes("MolRW1", N, M), record_bytes("MolRW2", N, M));
}

// Groups of charged or open-shell fragments: the Cartesian writer gives each
// fragment's charge and multiplicity where they differ from what the reader
// starts the fragment with, so the written group reads back to the same
// record; groups whose fragments keep those starting values are written
// without such lines.
struct FragmentGroup {
  const char* header;
  const char* first;   // lines before the water of the first fragment
  const char* second;  // lines after the "/", before the atom of the second
  const char* atom;    // the second fragment's atom
  const char* written_first;
  const char* written_second;
};

const FragmentGroup kFragmentGroups[] = {
    {"charge=-1", " charge=0\n", " charge=-1\n", "  9 5 0 0\n", " charge=0\n", " charge=-1\n"},  // water, F-
    {"charge=1 mult=2", " charge=0 mult=1\n", " charge=1 mult=2\n", "  8 5 0 0\n",                // water, O+
     " charge=0\n mult=1\n", " charge=1\n mult=2\n"},
    {"mult=3", " mult=1\n", " mult=3\n", "  8 5 0 0\n", " mult=1\n", " mult=3\n"},  // water, triplet O
    {"charge=1 mult=2", "", "", "  10 5 0 0\n", "", ""},  // the water cation takes the header's values
    {"", "", "", "  10 5 0 0\n", "", ""},                 // neutral fragments
};

// Lines with the prefix "mol>" put in front of each.
std::string with_prefix(const std::string& lines) {
  std::string out;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    out += "mol>" + lines.substr(at, end + 1 - at);
    at = end + 1;
  }
  return out;
}

// The lines of text with their four-character prefix cut off.
std::string without_prefix(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    out += text.substr(at + 4, end + 1 - at - 4);
    at = end + 1;
  }
  return out;
}

TEST_F(MolInput, FragmentChargesWrittenAndReadBack) {
  for (const FragmentGroup& g : kFragmentGroups) {
    const std::string text = std::string("$molecule ") + g.header + "\n cartesian\n" + g.first +
                             "  8 0 0 0\n  1 0 0.8 0.6\n  1 0 -0.8 0.6\n /\n" + g.second + g.atom + "$end\n";
    read("MolFragRW1", text, 0);
    Molecule* m = mol_record_read(0, "MolFragRW1");
    const std::string written = write_group(m, "mol>", 1);
    const int N = m->N, M = m->M;
    mem_free(m);
    EXPECT_TRUE(contains(written, "mol> cartesian\n" + with_prefix(g.written_first) + "mol>  "))
        << g.header << "\n" << written;
    EXPECT_TRUE(contains(written, "mol> /\n" + with_prefix(g.written_second) + "mol>  "))
        << g.header << "\n" << written;
    const std::string cut = without_prefix(written);
    read("MolFragRW2", cut, 0);
    EXPECT_EQ(record_bytes("MolFragRW1", N, M), record_bytes("MolFragRW2", N, M)) << g.header << "\n" << cut;
  }
}

// Ethanol as a z-matrix: the placed atoms carry the z-matrix values, and the
// group written in z-matrix form reads back to the same lines.
const char* kEthanol =
    "$molecule\n z-matrix\n"
    "  6\n"
    "  6  1 1.52\n"
    "  8  2 1.43  1 109.5\n"
    "  1  3 0.96  2 108.5  1 -61.0\n"
    "  1  1 1.09  2 110.0  3 60.0\n"
    "  1  1 1.09  2 110.0  3 -60.0\n"
    "  1  1 1.09  2 110.0  3 180.0\n"
    "  1  2 1.09  1 110.0  3 120.0\n"
    "  1  2 1.09  1 109.0 -3 108.0\n"
    "$end\n";

TEST_F(MolInput, EthanolValuesMeasuredBack) {
  read("MolEt", kEthanol, 0);
  Molecule* m = mol_record_read(0, "MolEt");
  ASSERT_EQ(m->N, 9);
  // Each entry: value in angstrom or degrees as given in the group.
  struct Entry {
    int atom, type, j, k, l;
    double value;
  };
  const Entry expected[] = {
      {1, 1, 0, 0, 0, 1.52},     {2, 1, 1, 0, 0, 1.43},     {2, 2, 1, 0, 0, 109.5},
      {3, 1, 2, 0, 0, 0.96},     {3, 2, 2, 1, 0, 108.5},    {3, 3, 2, 1, 0, -61.0},
      {4, 1, 0, 0, 0, 1.09},     {4, 2, 0, 1, 0, 110.0},    {4, 3, 0, 1, 2, 60.0},
      {5, 1, 0, 0, 0, 1.09},     {5, 2, 0, 1, 0, 110.0},    {5, 3, 0, 1, 2, -60.0},
      {6, 1, 0, 0, 0, 1.09},     {6, 2, 0, 1, 0, 110.0},    {6, 3, 0, 1, 2, 180.0},
      {7, 1, 1, 0, 0, 1.09},     {7, 2, 1, 0, 0, 110.0},    {7, 3, 1, 0, 2, 120.0},
      {8, 1, 1, 0, 0, 1.09},     {8, 2, 1, 0, 0, 109.0},    {8, 2, 1, 2, 0, 108.0},
  };
  const double* x = m->xyz;
  int e = 0;
  for (const Entry& want : expected) {
    const int* z = m->zmat + 5 * e++;
    EXPECT_EQ(z[0], want.type) << e;
    EXPECT_EQ(z[1], want.atom) << e;
    EXPECT_EQ(z[2], want.j) << e;
    const double* xi = x + 3 * want.atom;
    if (want.type == 1) {
      EXPECT_NEAR(ic_stretch_value(xi, x + 3 * z[2]), want.value * kBohr, 1e-13) << e;
    } else if (want.type == 2) {
      EXPECT_EQ(z[3], want.k) << e;
      EXPECT_NEAR(ic_bend_value(xi, x + 3 * z[2], x + 3 * z[3]), want.value * kDeg, 1e-13) << e;
    } else {
      EXPECT_EQ(z[3], want.k) << e;
      EXPECT_EQ(z[4], want.l) << e;
      const double t = ic_torsion_value(xi, x + 3 * z[2], x + 3 * z[3], x + 3 * z[4]);
      EXPECT_NEAR(std::remainder(t - want.value * kDeg, 2 * M_PI), 0.0, 1e-12) << e;
    }
  }
  EXPECT_EQ(m->zmat[5 * 21], 0);

  const std::string first = write_group(m, "mol>", 0);
  mem_free(m);
  EXPECT_TRUE(contains(first, "mol>$molecule\nmol> z-matrix\nmol>   6\nmol>   6    1    1.52000000\n"
                              "mol>   8    2    1.43000000    1    109.500000\n"
                              "mol>   1    3    0.96000000    2    108.500000    1    -61.000000\n"))
      << first;
  EXPECT_TRUE(contains(first, "mol>   1    2    1.09000000    1    109.000000   -3    108.000000\n")) << first;
  // Cut the prefix and read the group back.
  read("MolEt2", without_prefix(first), 0);
  Molecule* b = mol_record_read(0, "MolEt2");
  EXPECT_EQ(write_group(b, "mol>", 0), first);
  mem_free(b);
}

// An atom on the line of its bond and angle partners (a bend of 180 or 0
// degrees) has no torsion; the group written back must still read back to
// the same structure. Tolerance: the written precision (1e-8 angstrom,
// 1e-6 degrees over bonds of about 2 angstrom).
TEST_F(MolInput, StraightAndZeroBendsReadBack) {
  const char* const kGroups[] = {
      // CH3Cl about a dummy atom on the C3 axis, Cl opposite the dummy.
      "$molecule\n z-matrix\n 6\n 0 1 1.0\n 1 1 1.09 2 70.5\n 1 1 1.09 2 70.5 3 120.0\n"
      " 1 1 1.09 2 70.5 3 -120.0\n 17 1 1.78 2 180.0 3 0.0\n$end\n",
      // Water with a dummy atom on the O-H bond beyond the hydrogen (a bend
      // of 0), and an oxygen placed from it.
      "$molecule\n z-matrix\n 8\n 1 1 0.96\n 1 1 0.96 2 104.5\n 0 1 2.0 2 0.0 3 33.0\n"
      " 8 4 1.0 1 100.0 3 50.0\n$end\n",
  };
  int n = 0;
  for (const char* text : kGroups) {
    const std::string first = "MolLin" + std::to_string(++n), second = first + "b";
    read(first.c_str(), text, 0);
    Molecule* m = mol_record_read(0, first.c_str());
    const std::string group = write_group(m, "", 0);
    ASSERT_FALSE(contains(group, "nan")) << group;
    read(second.c_str(), group, 0);
    Molecule* b = mol_record_read(0, second.c_str());
    ASSERT_EQ(b->N, m->N);
    for (int i = 0; i < m->N; ++i)
      for (int j = 0; j < i; ++j)
        EXPECT_NEAR(ic_stretch_value(b->xyz + 3 * i, b->xyz + 3 * j), ic_stretch_value(m->xyz + 3 * i, m->xyz + 3 * j),
                    1e-7)
            << group << i << " " << j;
    mem_free(b);
    mem_free(m);
  }
}

TEST_F(MolInput, ThreeStretchLine) {
  read("MolStr",
       "$molecule\n z-matrix\n 7\n 1 1 1.1\n 1 1 1.1 -2 1.8\n 1 1 1.1 -2 1.8 -3 1.75\n$end\n", 0);
  Molecule* m = mol_record_read(0, "MolStr");
  // Third atom: {1,2,0}, {1,2,1}; fourth: three stretches.
  const int want[6][5] = {{1, 1, 0, 0, 0}, {1, 2, 0, 0, 0}, {1, 2, 1, 0, 0},
                          {1, 3, 0, 0, 0}, {1, 3, 1, 0, 0}, {1, 3, 2, 0, 0}};
  for (int e = 0; e < 6; ++e)
    for (int w = 0; w < 5; ++w) EXPECT_EQ(m->zmat[5 * e + w], want[e][w]) << e << " " << w;
  const std::string text = write_group(m, "", 0);
  mem_free(m);
  EXPECT_TRUE(contains(text, "   1    1    1.10000000   -2    1.80000000\n"
                             "   1    1    1.10000000   -2    1.80000000   -3    1.75000000\n"))
      << text;
}

// ---- refused input --------------------------------------------------------

struct Refusal {
  const char* name;
  const char* group;
  const char* message;  // regex on the printed message
};

class MolInputRefused : public MolInput, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MolInputRefused, EndsTheRunWithItsMessage) {
  const Refusal& r = GetParam();
  const std::string path = file(r.group);
  EXPECT_FATAL(mol_read("MolBad", path.c_str(), "molecule", 1, 0), r.message);
}

const Refusal kRefusals[] = {
    {"AtomicNumberAboveTable", "$molecule\n cartesian\n 106 0 0 0\n$end\n", "atom 1: atomic number 106 outside"},
    {"NegativeAtomicNumber", "$molecule\n z-matrix\n -1\n$end\n", "atomic number -1 outside"},
    {"ConnectionToMissingAtom", "$molecule\n cartesian\n 1 0 0 0 k=5\n 1 0 0 1\n$end\n",
     "atom 1: connection 5 names no atom"},
    {"ConnectionZero", "$molecule\n cartesian\n 1 0 0 0 k=0\n 1 0 0 1\n$end\n", "atom 1: connection 0 names no atom"},
    {"ZmatReferenceZero", "$molecule\n z-matrix\n 8\n 1 1 0.96\n 1 1 0.96 0 104.5\n$end\n",
     "z-matrix atom 3: reference 0 names no atom"},
    {"ZmatReferenceNotPlaced", "$molecule\n z-matrix\n 8\n 1 2 0.96\n$end\n",
     "z-matrix atom 2: reference 2 names no atom placed"},
    {"ZmatNegativeReferenceNotPlaced", "$molecule\n z-matrix\n 8\n 1 1 0.96\n 1 1 0.96 -3 1.5\n$end\n",
     "z-matrix atom 3: reference -3 names no atom placed"},
    {"ZmatCollinearTorsionPartner",
     "$molecule\n z-matrix\n 6\n 6 1 1.2\n 1 2 1.0 1 180.0\n 1 1 1.0 2 100.0 3 30.0\n$end\n",
     "z-matrix atom 4: its reference atoms"},
    {"SetNameTooLong", "$molecule\n cartesian\n set=abcdefghijabcdefghijabcdefghij12\n 1 0 0 0\n 1 0 0 1\n$end\n",
     "basis-set name 'abcdefghijabcdefghijabcdefghij12' longer than 31"},
    {"TypeNameTooLong", "$molecule\n cartesian\n 1 0 0 0 type=abcdefghijabcdefghijabcdefghij12\n 1 0 0 1\n$end\n",
     "type name 'abcdefghijabcdefghijabcdefghij12' longer than 31"},
    {"MultiplicityZero", "$molecule mult=0\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n", "illegal charge/multiplicity"},
    {"MultiplicityNegative", "$molecule mult=-1\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n",
     "illegal charge/multiplicity"},
    // Two electrons with multiplicity 5 would need -1 beta electrons.
    {"NegativeBeta", "$molecule mult=5\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n", "illegal charge/multiplicity"},
    {"NegativeElectrons", "$molecule charge=4\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n",
     "illegal charge/multiplicity"},
    {"OddElectronsSinglet", "$molecule\n cartesian\n 1 0 0 0\n$end\n", "illegal charge/multiplicity"},
    {"FragmentParity", "$molecule\n cartesian\n 1 0 0 0\n /\n 1 0 0 1\n$end\n",
     "illegal charge/multiplicity\n fragment 1: 1 electrons \\(charge 0\\) cannot have multiplicity 1"},
    {"FragmentSums", "$molecule\n cartesian\n m=2\n 1 0 0 0\n /\n m=2\n 1 0 0 1\n$end\n",
     "charge/multiplicity\\?\\?\\?"},
    {"HeaderValueUnreadable", "$molecule charge=x\n cartesian\n 1 0 0 0\n$end\n", "charge\\?"},
    {"SixthHeaderEntry", "$molecule c=0 m=1 u=A r=0 connect charge=0\n cartesian\n 1 0 0 0 \n 1 0 0 1\n$end\n",
     "'charge' \\?"},
    // "c" is the charge: as the token after five header entries it opens no
    // section (the Cartesian keyword needs at least "ca").
    {"SixthHeaderEntryC", "$molecule c=0 m=1 u=A r=0 connect c\n 1 0 0 0\n 1 0 0 1\n$end\n", "'c' \\?"},
    {"NoSection", "$molecule\n 8 0 0 0\n$end\n", "'8' \\?"},
    {"NoAtoms", "$molecule\n cartesian\n$end\n", "'\\$end' \\?"},
    {"UnknownCartesianToken", "$molecule\n cartesian\n 1 0 0 0\n xyz\n$end\n", "'xyz' \\?"},
    {"MissingCoordinate", "$molecule\n cartesian\n 1 0 0\n$end\n", "'\\$end' \\?"},
    {"TypeBeforeMass", "$molecule\n cartesian\n 1 0 0 0 type=H mass=2.0\n$end\n", "'mass' \\?"},
    {"UnknownZmatrixToken", "$molecule\n z-matrix\n 1\n xyz\n$end\n",
     "'xyz' \\?\n expected an atom line 'Z j r k v l w'"},
    {"ZmatrixLineShort", "$molecule\n z-matrix\n 8\n 1 1 0.96\n 1 1 0.96 2\n$end\n",
     "z-matrix atom 3: '\\$end' \\?\n its line holds Z j r k v"},
    {"ZmatrixEndOfFile", "$molecule\n z-matrix\n 8\n", "'end of file' \\?\n expected \\$end"},
    {"SetWithoutName", "$molecule\n cartesian\n set\n 1 0 0 0\n 1 0 0 1\n$end\n",
     "'1' \\?\n expected '= name' \\(the basis-set name"},
    // A coordinate missing: the next line's atomic number became the z
    // coordinate and its first coordinate stands where a line begins.
    {"CoordinateMissing", "$molecule\n cartesian\n 1 0.0 0.0\n 1 0.0 0.0 0.7\n$end\n",
     "'0.0' \\?\n a number where a line begins.*coordinate missing"},
    {"CoordinateOverflow", "$molecule\n cartesian\n 1 0 0 1e999\n 1 0 0 1\n$end\n",
     "atom 1: z inf outside -1e\\+06..1e\\+06"},
    {"CoordinateHuge", "$molecule\n cartesian\n 1 0 0 1e308\n 1 0 0 1\n$end\n", "atom 1: z 1e\\+308 outside"},
    {"CoordinateNotANumber", "$molecule\n cartesian\n 1 0 0 nan\n 1 0 0 1\n$end\n",
     "'nan' \\?\n expected three coordinates"},
    {"ZmatrixDistanceOverflow", "$molecule\n z-matrix\n 1\n 1 1 1e999\n$end\n",
     "atom 2: z-matrix distance inf outside"},
    {"ZmatrixAngleOverflow", "$molecule\n z-matrix\n 8\n 1 1 0.96\n 1 1 0.96 2 1e999\n$end\n",
     "z-matrix atom 3: angle inf is not a finite number"},
    {"ZmatrixZeroBond", "$molecule\n z-matrix\n 1\n 1 1 0.0\n$end\n",
     "atoms 1 and 2 are 0 bohr apart; atoms closer than 0.0001 bohr are refused"},
    {"SamePosition", "$molecule\n cartesian\n 8 0 0 0\n 1 0 0 1\n 1 0 0 0.00001\n$end\n",
     "atoms 1 and 3 are 1.89e-05 bohr apart"},
    {"NegativeMass", "$molecule\n cartesian\n 1 0 0 0 mass=-1\n 1 0 0 1\n$end\n",
     "atom 1: mass -1, a mass must be a positive number"},
    {"ZeroMass", "$molecule\n cartesian\n 1 0 0 0 mass=0\n 1 0 0 1\n$end\n", "atom 1: mass 0, a mass must"},
    {"NegativeRadius", "$molecule radius=-1\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n", "radius -1 outside 0"},
    {"ChargeNear2To31", "$molecule charge=-2147483648\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n",
     "illegal charge/multiplicity\n the molecule: charge -2147483648 leaves 2147483650 electrons"},
    {"ChargeAbove2To31Electrons", "$molecule charge=2147483647\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n",
     "illegal charge/multiplicity\n the molecule: charge 2147483647 leaves -2147483645 electrons"},
    {"MultiplicityNear2To31", "$molecule mult=2147483647\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n",
     "2 electrons \\(charge 0\\) cannot have multiplicity 2147483647; it must be odd from 1 to 3"},
    {"MissingEnd", "$molecule\n cartesian\n 1 0 0 0\n 1 0 0 1\n", "'end of file' \\?"},
    // A number that runs into letters (the Fortran exponent 0.74D0) is
    // refused whole, with the reason; "d0" was the text named before.
    {"CoordinateFortranExponent", "$molecule\n cartesian\n 1 0 0 0\n 1 0 0 0.74D0\n$end\n",
     "'0\\.74D0' \\?\n expected three coordinates x y z after the atomic number\n a number ends at a blank.*"
     "the Fortran form 1d-6 is not read"},
    {"MassRunsIntoLetters", "$molecule\n cartesian\n 1 0 0 0 mass=2.014u\n 1 0 0 1\n$end\n",
     "'mass' \\?\n expected 'mass = number'\n a number ends at a blank"},
    {"ZmatrixAngleFortranExponent", "$molecule\n z-matrix\n 8\n 1 1 0.96\n 1 1 0.96 2 104.5d0\n$end\n",
     "z-matrix atom 3: '104\\.5d0' \\?\n its line holds Z j r k v .*\n a number ends at a blank"},
    {"HeaderChargeFortranExponent", "$molecule charge=1d0\n cartesian\n 1 0 0 0\n$end\n",
     "charge\\?\n expected 'charge = integer'\n a number ends at a blank"},
};

INSTANTIATE_TEST_SUITE_P(Input, MolInputRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(MolInput, UnreadableFileRefused) {
  EXPECT_FATAL(mol_read("MolBad", "/nonexistent/molecule.inp", "molecule", 1, 0), "'/nonexistent/molecule.inp': error!");
}

TEST_F(MolInput, MoreAtomsThanTheRecordHolds) {
  std::string text = "$molecule units=bohr\n cartesian\n";
  for (int i = 0; i <= kMolMaxAtoms; ++i) text += " 1 " + std::to_string(i) + " 0 0\n";
  text += "$end\n";
  const std::string path = file(text);
  EXPECT_FATAL(mol_read("MolBig", path.c_str(), "molecule", 1, 0), "more than 16384 atoms");
}

TEST_F(MolInput, MoreFragmentsThanTheRecordHolds) {
  std::string text = "$molecule\n cartesian\n 2 0 0 0\n";
  for (int i = 0; i < kMolMaxFragments; ++i) text += " /\n";
  text += " 2 0 0 5\n$end\n";
  const std::string path = file(text);
  EXPECT_FATAL(mol_read("MolBig", path.c_str(), "molecule", 1, 0), "more than 16384 fragments");
}

TEST_F(MolInput, MoreThan32Connections) {
  std::string text = "$molecule units=bohr\n cartesian\n 1 0 0 0 k=2";
  for (int i = 3; i <= 35; ++i) text += "," + std::to_string(i);
  text += "\n";
  for (int i = 1; i < 35; ++i) text += " 1 0 0 " + std::to_string(i) + "\n";
  text += "$end\n";
  const std::string path = file(text);
  EXPECT_FATAL(mol_read("MolBig", path.c_str(), "molecule", 1, 0), "atom 1: more than 32 connections");
}

// Atom 2 names 32 others but not atom 1, which names atom 2: the connection
// cannot be made mutual.
TEST_F(MolInput, ConnectionIntoAFullList) {
  std::string text = "$molecule units=bohr\n cartesian\n 1 0 0 0 k=2\n 1 0 0 1 k=3";
  for (int i = 4; i <= 34; ++i) text += "," + std::to_string(i);
  text += "\n";
  for (int i = 3; i <= 34; ++i) text += " 1 0 0 " + std::to_string(i) + "\n";
  text += "$end\n";
  const std::string path = file(text);
  EXPECT_FATAL(mol_read("MolBig", path.c_str(), "molecule", 1, 0),
               "atom 1 lists atom 2, whose connection list is full \\(32 atoms\\) without it");
}

}  // namespace
