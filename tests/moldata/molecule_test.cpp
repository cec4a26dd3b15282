// The stored Molecule record (byte layout, write and read back), fragment
// neighbour lists, the group partition and the principal-axes frame.
#include "moldata/molecule.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// A Molecule with its own storage, filled with distinct values.
struct OwnedMolecule {
  // The object has to stay where it was built: m points into these vectors, and the pointers in a
  // copy would still lead to the storage of the first object.
  int N, M;
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<char> names;
  std::vector<int*> lists;
  // Value initialisation leaves the fields that the constructor does not set at zero; the
  // read-back test expects this of reserved.
  Molecule m{};

  OwnedMolecule(int n, int mf) : N(n), M(mf) {
    // One term per int array, in the order in which the pointers are laid out below. N = 3, M = 2
    // gives 170 ints. A new array needs a term here and a step there.
    ints.assign(static_cast<size_t>(N + 2 * (M + 1) + 2 * M + N + 2 * M + N * M + N + 15 * N + 32 * N), 0);
    doubles.assign(static_cast<size_t>(7 * N), 0.0);
    names.assign(static_cast<size_t>(64 * N), 0);
    lists.resize(static_cast<size_t>(M));
    int* p = ints.data();
    m.Z = p;
    // Each step moves p by the length of the array before it, so the arrays lie end to end. The
    // read-back test relies on this when it compares several arrays with one memcmp.
    m.frag_charge = (p += N);
    m.frag_mult = (p += M + 1);
    m.frag_alpha = (p += M + 1);
    m.frag_beta = (p += M);
    m.fragment = (p += M);
    m.list_len = (p += N);
    int* block = (p += 2 * M);
    m.set_index = (p += N * M);
    m.zmat = (p += N);
    m.k = (p += 15 * N);
    // Row f starts f * N ints into the block, so the row pointers step through one contiguous N by
    // M table.
    for (int f = 0; f < M; ++f) lists[f] = block + f * N;
    m.lists = lists.data();
    m.xyz = doubles.data();
    m.charge = m.xyz + 3 * N;
    m.exponent = m.charge + N;
    m.normalisation = m.exponent + N;
    m.mass = m.normalisation + N;
    m.set_names = names.data();
    m.type_names = names.data() + 32 * N;
    m.N = N;
    m.M = M;
    // Distinct values everywhere, so that a shifted field shows.
    for (size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<int>(1000 + i);
    // The step of 1.25 gives values that a double holds exactly, so the tests can compare them
    // with EXPECT_EQ.
    for (size_t i = 0; i < doubles.size(); ++i) doubles[i] = 0.5 + static_cast<double>(i) * 1.25;
    for (size_t i = 0; i < names.size(); ++i) names[i] = static_cast<char>('a' + i % 26);
    m.radius = 3.25;
    m.point = 1;
    m.first_atoms = 2;
    m.alpha = 5;
    m.beta = 4;
  }
};

// Reads one value straight from the store at a byte offset, without going through mol_record_read.
// T appears only in the return type, so callers must name it, and it must be a type that can be
// filled bytewise.
template <class T>
T stored(const char* name, int64_t offset) {
  T v;
  store_read(name, offset, &v, sizeof v);
  return v;
}

TEST(MolRecord, SizeOfThreeAtomsOneFragment) {
  // 44 + 320 N + 24 M + 4 N M with N = 3, M = 1.
  EXPECT_EQ(mol_record_bytes(3, 1), 1040);
  // The constant 44 is the 36 bytes of head plus 8 for the extra slot in frag_charge and in
  // frag_mult, which hold M + 1 ints each. This case comes to 1732 bytes.
  EXPECT_EQ(mol_record_bytes(5, 2), 44 + 1600 + 48 + 40);
}

TEST(MolRecord, ByteLayoutAndReadBack) {
  test_runtime_init();
  OwnedMolecule om(3, 2);
  const Molecule& m = om.m;
  mol_record_write("MolLayout", &m);
  const int64_t N = 3, M = 2;
  // Fields at the offsets of the stored layout.
  EXPECT_EQ(stored<double>("MolLayout", 0), 3.25);
  EXPECT_EQ(stored<int>("MolLayout", 8), 1);    // point
  EXPECT_EQ(stored<int>("MolLayout", 12), 3);   // N
  EXPECT_EQ(stored<int>("MolLayout", 16), 5);   // alpha
  EXPECT_EQ(stored<int>("MolLayout", 20), 4);   // beta
  EXPECT_EQ(stored<int>("MolLayout", 24), 2);   // M
  EXPECT_EQ(stored<int>("MolLayout", 28), 2);   // first fragment atoms
  // The head is one double and seven ints, 8 + 28 = 36 bytes, and the arrays follow without
  // alignment gaps.
  EXPECT_EQ(stored<int>("MolLayout", 36), m.Z[0]);
  EXPECT_EQ(stored<double>("MolLayout", 36 + 4 * N + 8), m.xyz[1]);
  EXPECT_EQ(stored<double>("MolLayout", 36 + 28 * N), m.charge[0]);
  EXPECT_EQ(stored<double>("MolLayout", 36 + 36 * N), m.exponent[0]);
  EXPECT_EQ(stored<double>("MolLayout", 36 + 44 * N), m.normalisation[0]);
  EXPECT_EQ(stored<double>("MolLayout", 36 + 52 * N + 16), m.mass[2]);
  EXPECT_EQ(stored<int>("MolLayout", 36 + 60 * N), m.frag_charge[0]);
  // frag_charge takes 4 * (M + 1) bytes, so the constant grows from 36 to 40 here and to 44 after
  // frag_mult. With N = 3, M = 2 frag_mult starts at 216 + 12 = 228.
  EXPECT_EQ(stored<int>("MolLayout", 40 + 60 * N + 4 * M), m.frag_mult[0]);
  EXPECT_EQ(stored<int>("MolLayout", 44 + 60 * N + 8 * M), m.frag_alpha[0]);
  EXPECT_EQ(stored<int>("MolLayout", 44 + 60 * N + 12 * M + 4), m.frag_beta[1]);
  EXPECT_EQ(stored<int>("MolLayout", 44 + 60 * N + 16 * M), m.fragment[0]);
  EXPECT_EQ(stored<int>("MolLayout", 44 + 64 * N + 16 * M + 12), m.list_len[3]);
  // Row 1 begins N ints after the start of the table: 284 + 12 = 296 here.
  EXPECT_EQ(stored<int>("MolLayout", 44 + 64 * N + 24 * M + 4 * N), m.lists[1][0]);
  // Names take 32 bytes per atom, so byte 33 is the second character of the second atom's name.
  EXPECT_EQ(stored<char>("MolLayout", 44 + 64 * N + 24 * M + 4 * N * M + 33), m.set_names[33]);
  EXPECT_EQ(stored<char>("MolLayout", 44 + 96 * N + 24 * M + 4 * N * M), m.type_names[0]);
  EXPECT_EQ(stored<int>("MolLayout", 44 + 128 * N + 24 * M + 4 * N * M), m.set_index[0]);
  EXPECT_EQ(stored<int>("MolLayout", 44 + 132 * N + 24 * M + 4 * N * M + 4), m.zmat[1]);
  EXPECT_EQ(stored<int>("MolLayout", 44 + 192 * N + 24 * M + 4 * N * M), m.k[0]);
  // The last k entry ends exactly at the record size, 1076 bytes here, which ties mol_record_bytes
  // to the layout checked above.
  EXPECT_EQ(stored<int>("MolLayout", mol_record_bytes(3, 2) - 4), m.k[32 * N - 1]);

  // Rewriting with the same counts reuses the entry.
  mol_record_write("MolLayout", &m);

  const int64_t left = mem_left();
  Molecule* r = mol_record_read(0, "MolLayout");
  EXPECT_EQ(r->radius, m.radius);
  EXPECT_EQ(r->point, 1);
  EXPECT_EQ(r->N, 3);
  EXPECT_EQ(r->M, 2);
  EXPECT_EQ(r->first_atoms, 2);
  EXPECT_EQ(r->reserved, 0);
  EXPECT_EQ(r->alpha, 5);
  EXPECT_EQ(r->beta, 4);
  EXPECT_EQ(std::memcmp(r->Z, m.Z, 12), 0);
  EXPECT_EQ(std::memcmp(r->xyz, m.xyz, 7 * N * 8), 0);  // xyz .. mass are one run in both
  // One comparison covers frag_charge through list_len: 6 + 4 + 3 + 4 = 17 ints, or 68 bytes. It
  // needs these arrays to be adjacent in both records.
  EXPECT_EQ(std::memcmp(r->frag_charge, m.frag_charge, 4 * (2 * (M + 1) + 2 * M + N + 2 * M)), 0);
  EXPECT_EQ(std::memcmp(r->lists[0], m.lists[0], 4 * N * M), 0);
  // The row pointers are not part of the stored bytes; the reader has to set them up again with a
  // stride of N.
  EXPECT_EQ(r->lists[1], r->lists[0] + N);
  // Per atom this is 1 int of set_index, 15 of zmat and 32 of k, which makes 48.
  EXPECT_EQ(std::memcmp(r->set_index, m.set_index, 4 * 48 * N), 0);  // set_index, zmat, k
  EXPECT_EQ(std::memcmp(r->set_names, m.set_names, 64 * N), 0);
  mem_free(r);
  EXPECT_EQ(mem_left(), left);  // releasing the head releases the record
}

TEST(MolGroupNeighbours, StrictRadius) {
  // Two one-atom fragments 2.0 bohr apart.
  const double xyz[6] = {0, 0, 0, 0, 0, 2.0};
  const int fragment[2] = {0, 1};
  int lists[4], len[4];
  // Each fragment gets a row of N entries in lists and a pair in len: own atoms, then own atoms
  // plus neighbours. Row 1 therefore starts at lists[2] and its pair at len[2].
  mol_group_neighbours(xyz, fragment, lists, len, 2, 2, 2.5);
  EXPECT_EQ(len[0], 1);
  EXPECT_EQ(len[1], 2);
  EXPECT_EQ(len[2], 1);
  EXPECT_EQ(len[3], 2);
  EXPECT_EQ(lists[0], 0);
  EXPECT_EQ(lists[1], 1);
  EXPECT_EQ(lists[2], 1);
  EXPECT_EQ(lists[3], 0);
  // The distance now equals the radius and no longer counts. The buffers are reused on purpose:
  // lists[1] still holds 1 from the first call, so reading 0 afterwards shows that unused entries
  // are reset.
  mol_group_neighbours(xyz, fragment, lists, len, 2, 2, 2.0);
  EXPECT_EQ(len[1], 1);
  EXPECT_EQ(len[3], 1);
  EXPECT_EQ(lists[1], 0);  // cleared
}

TEST(MolGroupNeighbours, OwnAtomsFirstThenNeighboursAscending) {
  // Fragment 0 = atoms 1 and 3; atom 0 is near atom 3, atom 2 near none.
  const double xyz[12] = {10, 0, 0, 0, 0, 0, -20, 0, 0, 11, 0, 0};
  const int fragment[4] = {1, 0, 1, 0};
  int lists[8], len[4];
  // Only atoms 0 and 3, at x = 10 and 11, lie within 1.5 of each other. Row 0 becomes 1, 3, 0: the
  // neighbour 0 comes last although its number is lowest. Row 1 starts at lists[4] and becomes 0,
  // 2, 3.
  mol_group_neighbours(xyz, fragment, lists, len, 4, 2, 1.5);
  EXPECT_EQ(len[0], 2);
  EXPECT_EQ(len[1], 3);
  EXPECT_EQ(lists[0], 1);
  EXPECT_EQ(lists[1], 3);
  EXPECT_EQ(lists[2], 0);
  EXPECT_EQ(len[2], 2);
  EXPECT_EQ(len[3], 3);
  EXPECT_EQ(lists[4], 0);
  EXPECT_EQ(lists[5], 2);
  EXPECT_EQ(lists[6], 3);
}

TEST(MolPartitionGroups, OneGroupAndTwoClusters) {
  test_runtime_init();
  // Clusters {0, 2} near the origin and {1, 3} far away; the start i mod 2
  // mixes them, the exchange separates them.
  const double xyz[12] = {0, 0, 0, 50, 0, 0, 1, 0, 0, 51, 0, 0};
  int group[4];
  mol_partition_groups(xyz, group, 4, 1);
  for (int g : group) EXPECT_EQ(g, 0);
  // Here the close pairs are {0, 1} and {2, 3}, so a start of 0, 1, 0, 1 splits both pairs and
  // atoms must change groups.
  const double mixed[12] = {0, 0, 0, 1, 0, 0, 50, 0, 0, 51, 0, 0};
  mol_partition_groups(mixed, group, 4, 2);
  // Only equality is checked, because either cluster may end up with either group number.
  EXPECT_EQ(group[0], group[1]);
  EXPECT_EQ(group[2], group[3]);
  EXPECT_NE(group[0], group[2]);
}

// Determinant by expansion along the first row. For orthonormal axes it is +1 for a rotation and
// -1 for a reflection, so the tests use it to demand a right-handed frame.
double det3(const double* R) {
  return R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) + R[2] * (R[3] * R[7] - R[4] * R[6]);
}

TEST(MolPrincipalAxes, LinearMoleculeOnOneAxis) {
  test_runtime_init();
  const double xyz[9] = {0, 0, -1.0, 0, 0, 0.5, 0, 0, 2.0};
  double out[9], centre[3], axes[9], extent;
  mol_principal_axes(xyz, out, centre, axes, &extent, 3);
  // The centre is the plain mean of the coordinates: (-1.0 + 0.5 + 2.0) / 3 = 0.5.
  EXPECT_NEAR(centre[2], 0.5, 1e-15);
  EXPECT_NEAR(det3(axes), 1.0, 1e-14);
  // The smallest moment is along the line: it becomes the first axis.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(out[3 * i + 1], 0.0, 1e-14);
    EXPECT_NEAR(out[3 * i + 2], 0.0, 1e-14);
    // Absolute values, because an axis and its opposite are equally valid and the sign of the
    // coordinate follows that choice.
    EXPECT_NEAR(std::fabs(out[3 * i]), std::fabs(xyz[3 * i + 2] - 0.5), 1e-14);
  }
  // The end atoms lie 1.5 from the centre at 0.5.
  EXPECT_NEAR(extent, 1.5, 1e-14);
}

TEST(MolPrincipalAxes, GeneralMoleculeFrame) {
  test_runtime_init();
  const double xyz[12] = {0.3, -1.2, 0.7, 0.1, 0.2, -0.3, 1.4, 0.5, 0.2, 1.9, 1.7, 1.1};
  double out[12], centre[3], axes[9];
  mol_principal_axes(xyz, out, centre, axes, nullptr, 4);
  EXPECT_NEAR(det3(axes), 1.0, 1e-14);
  // In the new frame the centre is the origin and the tensor is diagonal
  // with ascending moments; distances are kept.
  double T[3][3] = {}, c[3] = {};
  for (int i = 0; i < 4; ++i)
    for (int x = 0; x < 3; ++x) c[x] += out[3 * i + x] / 4;
  // The tensor below is taken about the origin, so it describes the molecule only if the centre
  // has been moved there.
  for (int x = 0; x < 3; ++x) EXPECT_NEAR(c[x], 0.0, 1e-14);
  for (int i = 0; i < 4; ++i) {
    const double* d = out + 3 * i;
    const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Inertia tensor with unit weight for each atom: squared distance on the diagonal, minus the
    // product of the components.
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) T[a][b] += (a == b ? d2 : 0.0) - d[a] * d[b];
  }
  // The tensor is symmetric, so the three elements above the diagonal are enough.
  EXPECT_NEAR(T[0][1], 0.0, 1e-13);
  EXPECT_NEAR(T[0][2], 0.0, 1e-13);
  EXPECT_NEAR(T[1][2], 0.0, 1e-13);
  EXPECT_LT(T[0][0], T[1][1]);
  EXPECT_LT(T[1][1], T[2][2]);
  // Visits each pair once and compares squared distances, which a rotation and a shift leave
  // unchanged.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < i; ++j) {
      double a = 0, b = 0;
      for (int x = 0; x < 3; ++x) {
        a += (xyz[3 * i + x] - xyz[3 * j + x]) * (xyz[3 * i + x] - xyz[3 * j + x]);
        b += (out[3 * i + x] - out[3 * j + x]) * (out[3 * i + x] - out[3 * j + x]);
      }
      EXPECT_NEAR(a, b, 1e-13);
    }
  // In place gives the same result.
  double same[12];
  std::memcpy(same, xyz, sizeof same);
  // Input and output are the same array, and the optional results are passed as null. The bytewise
  // comparison would show any coordinate that was overwritten before its last use.
  mol_principal_axes(same, same, nullptr, nullptr, nullptr, 4);
  EXPECT_EQ(std::memcmp(same, out, sizeof same), 0);
}

TEST(MolPrintKList, OneBasedUpToFirstEmpty) {
  int k[64];
  for (int& v : k) v = -1;
  // Each atom has 32 slots, so atom 1 starts at k[32]. The stored indices 0, 4, 2 print as 1, 5, 3
  // in stored order, and the -1 in the next slot ends the list.
  k[32] = 0;
  k[33] = 4;
  k[34] = 2;
  testing::internal::CaptureStdout();
  mol_print_k_list(k, 1);
  // Atom 0 has -1 in its first slot, so its output is just the line break, the second one in the
  // expected text.
  mol_print_k_list(k, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  k=1,5,3\n\n");
}

}  // namespace
