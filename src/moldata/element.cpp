// Element tables, the finite-nucleus model, core-shell modes and the "Atoms"
// table.
#include "moldata/element.hpp"

#include <cmath>
#include <numbers>

#include "runtime/input.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Indexed by Z; entry 0 doubles as the answer for an atomic number outside the table.
constexpr const char* kSymbol[kElemCount] = {
    "?",                                                                              //
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",
    "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh",
    "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re",
    "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",
    "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Ku", "Ns"};

// Mass of the most abundant isotope (amu), the mean mass for elements
// without a stable one where no isotope dominates.
constexpr double kMass[kElemCount] = {
    0.0,      1.007825, 4.0026,   7.016,    9.01218,  11.00931, 12.0,     14.00307, 15.99491, 18.9984,
    19.99244, 22.9898,  23.98504, 26.98153, 27.97693, 30.97376, 31.97207, 34.96885, 39.948,   38.96371,
    39.96259, 44.95592, 47.9,     50.944,   51.9405,  54.9381,  55.9349,  58.9332,  57.9353,  62.9298,
    63.9291,  68.9257,  73.9219,  74.9216,  79.9165,  78.9183,  83.9115,  84.9117,  87.9056,  89.9054,
    89.9043,  92.906,   97.9055,  97.0,     101.9037, 102.9048, 105.9032, 106.9041, 113.9036, 114.9041,
    119.9022, 120.9038, 129.9067, 126.9044, 131.9042, 132.9054, 137.9052, 138.9063, 139.9054, 140.9076,
    141.9077, 144.9127, 151.9197, 152.9212, 157.9241, 158.9253, 163.9292, 164.9303, 165.9303, 168.9342,
    173.9389, 174.9408, 179.9465, 180.948,  183.9509, 186.9557, 191.9615, 192.9629, 194.9648, 196.9665,
    201.9706, 204.9744, 207.9766, 208.9804, 208.9824, 209.9871, 222.0176, 223.0197, 226.0254, 227.0278,
    232.0381, 231.0359, 238.0508, 237.0482, 244.0642, 243.0614, 247.0703, 247.0703, 251.0796, 252.0829,
    257.0751, 258.0986, 259.1009, 260.1053, 261.1087, 262.0};

// Mass numbers of the nuclear model; a table of its own, not always the
// rounded mass above.
constexpr int kMassNumberCount = 119;
// Runs to Z = 118, further than the symbols and masses, so it has its own length and its own range
// check.
constexpr int kMassNumber[kMassNumberCount] = {
    0,   1,   4,   7,   9,   11,  12,  14,  16,  19,  20,  23,  24,  27,  28,  31,  32,  35,  40,  39,
    40,  45,  48,  51,  52,  55,  56,  59,  58,  63,  64,  69,  74,  75,  80,  79,  84,  85,  88,  89,
    90,  93,  98,  98,  102, 103, 106, 107, 114, 115, 120, 121, 130, 127, 132, 133, 138, 139, 140, 141,
    144, 145, 152, 153, 158, 159, 162, 162, 168, 169, 174, 175, 180, 181, 184, 187, 192, 193, 195, 197,
    202, 205, 208, 209, 209, 210, 222, 223, 226, 227, 232, 231, 238, 237, 244, 243, 247, 247, 251, 252,
    257, 258, 259, 262, 263, 262, 266, 264, 277, 268, 281, 272, 285, 287, 289, 289, 289, 291, 293};

// Default shells by runs of Z: active and core shells and electrons for
// l = 0..3; along a run the electron count of l = grow_l is Z - grow_offset.
struct ShellRun {
  // Both ends of the run are included.
  int zlo, zhi;
  // The active counts include the core shells, so a valence shell exists for l only where active
  // exceeds core. Neon has active {2, 1} and core {1, 0}, which leaves one s and one p shell as
  // valence.
  int active[4], core[4], electrons[4];
  // Carbon lies in the run 5 to 10 with grow_l = 1 and offset 4: its 4 s electrons are fixed and 6
  // - 4 = 2 go to p.
  int grow_l, grow_offset;  // grow_l -1: no entry grows
};
// The runs cover Z = 0 to 105 without gaps or overlaps. In every run the offset equals the sum of
// the fixed electrons, so the four counts add up to Z: iron has 8 + 12 + (26 - 20) = 26. A changed
// row must keep this balance.
constexpr ShellRun kShellRuns[] = {
    {0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, -1, 0},
    {1, 2, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0},
    {3, 4, {2, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0},
    {5, 10, {2, 1, 0, 0}, {1, 0, 0, 0}, {4, 0, 0, 0}, 1, 4},
    {11, 12, {3, 2, 0, 0}, {1, 0, 0, 0}, {0, 6, 0, 0}, 0, 6},
    {13, 18, {3, 2, 0, 0}, {2, 1, 0, 0}, {6, 0, 0, 0}, 1, 6},
    {19, 20, {4, 3, 0, 0}, {2, 1, 0, 0}, {0, 12, 0, 0}, 0, 12},
    {21, 30, {4, 3, 1, 0}, {2, 1, 0, 0}, {8, 12, 0, 0}, 2, 20},
    {31, 36, {4, 3, 1, 0}, {3, 2, 1, 0}, {8, 0, 10, 0}, 1, 18},
    {37, 38, {5, 4, 1, 0}, {3, 2, 1, 0}, {0, 18, 10, 0}, 0, 28},
    {39, 48, {5, 4, 2, 0}, {3, 2, 1, 0}, {10, 18, 0, 0}, 2, 28},
    {49, 54, {5, 4, 2, 0}, {4, 3, 2, 0}, {10, 0, 20, 0}, 1, 30},
    {55, 56, {6, 5, 2, 0}, {4, 3, 2, 0}, {0, 24, 20, 0}, 0, 44},
    {57, 57, {6, 5, 3, 0}, {4, 3, 2, 0}, {12, 24, 21, 0}, -1, 0},
    // The lanthanides keep a smaller core than La and Lu while 4f fills.
    {58, 70, {6, 5, 3, 1}, {3, 2, 1, 0}, {12, 24, 21, 0}, 3, 57},
    {71, 71, {6, 5, 3, 1}, {4, 3, 2, 1}, {12, 24, 21, 14}, -1, 0},
    {72, 80, {6, 5, 3, 1}, {4, 3, 2, 1}, {12, 24, 0, 14}, 2, 50},
    {81, 86, {6, 5, 3, 1}, {5, 4, 3, 1}, {12, 0, 30, 14}, 1, 56},
    {87, 88, {7, 6, 3, 1}, {5, 4, 3, 1}, {0, 30, 30, 14}, 0, 74},
    {89, 89, {7, 6, 4, 1}, {5, 4, 3, 1}, {14, 30, 31, 14}, -1, 0},
    {90, 102, {7, 6, 4, 2}, {4, 3, 2, 1}, {14, 30, 31, 0}, 3, 75},
    {103, 103, {7, 6, 4, 2}, {5, 4, 3, 2}, {14, 30, 31, 28}, -1, 0},
    {104, 105, {7, 6, 4, 2}, {5, 4, 3, 2}, {14, 30, 0, 28}, 2, 72},
};

// Core counts written by elem_core_shells: for a run of Z, the first n
// entries (l = 0 .. n-1) per mode column (mode <= 0, 1, 2, 3, 4, 5).
struct CoreRun {
  // n limits what is written, so core counts for l >= n keep the value they had before the call.
  int zlo, zhi, n;
  int v[6][4];
};
// The first column repeats the default core of kShellRuns, and the counts never rise from one
// column to the next. For Z = 31 to 36 the core shrinks from {3, 2, 1} through {2, 1, 0} and {1,
// 0, 0} to nothing at mode 3.
constexpr CoreRun kCoreRuns[] = {
    {0, 2, 1, {{0}, {0}, {0}, {0}, {0}, {0}}},
    {3, 4, 2, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {5, 10, 2, {{1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {11, 12, 2, {{1, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {13, 18, 2, {{2, 1}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {19, 30, 3, {{2, 1, 0}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {31, 36, 3, {{3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {37, 48, 3, {{3, 2, 1}, {3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {49, 54, 3, {{4, 3, 2}, {3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {55, 56, 3, {{4, 3, 2}, {4, 3, 2}, {3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}}},
    {57, 57, 4, {{4, 3, 2, 0}, {4, 3, 2, 0}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}},
    {58, 70, 4, {{3, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}},
    {71, 80, 4, {{4, 3, 2, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}},
    {81, 86, 4, {{5, 4, 3, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}},
    {87, 89, 4, {{5, 4, 3, 1}, {5, 4, 3, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}}},
    {90, 102, 4, {{4, 3, 2, 1}, {4, 3, 2, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}}},
    {103, 105, 4, {{5, 4, 3, 2}, {5, 4, 3, 2}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}}},
};

}  // namespace

const char* elem_symbol(int Z) { return (Z >= 1 && Z < kElemCount) ? kSymbol[Z] : kSymbol[0]; }

// An atomic number outside the table has mass 0, the same as entry 0.
double elem_mass(int Z) { return (Z >= 1 && Z < kElemCount) ? kMass[Z] : 0.0; }

int elem_mass_number(int Z) { return (Z >= 0 && Z < kMassNumberCount) ? kMassNumber[Z] : 0; }

// Models the nucleus as a Gaussian charge distribution. Such a density has a mean square radius of
// 3 / (2a), which gives the exponent from the rms radius, and the factor Z (a / pi)^1.5 makes it
// integrate to the charge Z. For hydrogen, A = 1 gives r of about 2.657e-5 bohr and an exponent of
// about 2.12e9. An atomic number outside the mass table gives A = 0, but the constant term keeps r
// above zero.
void elem_nucleus_exponent(double* exponent_out, double* normalisation_out, int Z) {
  const double A = elem_mass_number(Z);
  // rms radius (0.836 A^(1/3) + 0.570) fm, 1 bohr = 52917.7249 fm
  const double r = (8360.0 * std::cbrt(A) + 5700.0) / 529177249.0;
  // Follows from r^2 = 3 / (2a), solved for a.
  const double a = 3.0 / (2.0 * r * r);
  *exponent_out = a;
  *normalisation_out = Z * std::pow(a / std::numbers::pi, 1.5);
}

// Fills exactly four entries, l = 0 to 3, of each array. They are cleared first, so an atomic
// number outside the runs yields zeros and not leftovers.
void elem_default_shells(int* active, int* core, int* electrons, int Z) {
  for (int l = 0; l < 4; ++l) active[l] = core[l] = electrons[l] = 0;
  for (const ShellRun& run : kShellRuns) {
    if (Z < run.zlo || Z > run.zhi) continue;
    for (int l = 0; l < 4; ++l) {
      active[l] = run.active[l];
      core[l] = run.core[l];
      electrons[l] = run.electrons[l];
    }
    // The table holds 0 for the growing shell, and the actual count replaces it here.
    if (run.grow_l >= 0) electrons[run.grow_l] = Z - run.grow_offset;
    return;
  }
}

// Overwrites core counts that are already set. A mode of 6 or more, or an atomic number outside
// the runs, leaves them unchanged, so the caller must have given them values beforehand.
void elem_core_shells(int* core, int Z, int mode) {
  if (mode >= 6) return;
  // Negative modes share the first column with mode 0.
  const int column = mode <= 0 ? 0 : mode;
  for (const CoreRun& run : kCoreRuns) {
    if (Z < run.zlo || Z > run.zhi) continue;
    for (int l = 0; l < run.n; ++l) core[l] = run.v[column][l];
    return;
  }
}

// Builds the table in three steps on the master rank: default shells for each element, then the
// overrides of the "atoms" input group, then the derived values of each entry. The defaults have
// to be in place before the group is read, because the input variables point straight into the
// same arrays and entries not given there should keep them.
void elem_read_atoms(const char* store_name, FILE* input) {
  if (!msg_master) return;
  constexpr int kWork = kElemCount * kElemMaxL;  // position 10 Z + l
  // One allocation serves all three arrays, with core and electrons pointing into it.
  int* active = mem_alloc_n<int>(3 * kWork);
  int* core = active + kWork;
  int* electrons = core + kWork;
  // The defaults set only l = 0 to 3 of the ten positions per element, so the others need their
  // zeros from here.
  for (int i = 0; i < 3 * kWork; ++i) active[i] = 0;
  for (int Z = 0; Z < kElemCount; ++Z)
    elem_default_shells(active + kElemMaxL * Z, core + kElemMaxL * Z, electrons + kElemMaxL * Z, Z);

  // Index i (1-based) of the input addresses position i = 10 Z + l, so the
  // variables start one element into the arrays: position 0 (the s shell of
  // element 0) and element 105 (positions 1050 ..) are out of reach.
  int mcore = 0;
  // Positions 1 to 1049 can be reached. The p shell of carbon, for example, is index 10 * 6 + 1 =
  // 61.
  constexpr int kInputCount = kWork - kElemMaxL - 1;  // = 1049
  inp_read_group(input, "atoms",
                 {{"active", VAR_INT, kInputCount, active + 1},
                  {"core", VAR_INT, kInputCount, core + 1},
                  {"occupation", VAR_INT, kInputCount, electrons + 1},
                  {"mcore", VAR_INT, 1, &mcore}});

  // Shell and electron counts are never negative; the bound on the shells
  // keeps the orbital sums far from overflow.
  constexpr int kMaxShells = 1000;
  // Tests all ten positions of each element, including l = 8 and 9, which are not copied into the
  // table.
  for (int i = 0; i < kWork; ++i)
    if (active[i] < 0 || active[i] > kMaxShells || core[i] < 0 || core[i] > kMaxShells || electrons[i] < 0) {
      // The position is split back into element and l: i = 61 reports atomic number 6 and l = 1.
      std::printf("\n $atoms: atomic number %d, l = %d: active = %d, core = %d, occupation = %d (shells 0 to %d, "
                  "electrons 0 or more)\n",
                  i / kElemMaxL, i % kElemMaxL, active[i], core[i], electrons[i], kMaxShells);
      msg_abort();
    }

  AtomsEntry* table = static_cast<AtomsEntry*>(mem_alloc(kAtomsBytes));
  for (int Z = 0; Z < kElemCount; ++Z) {
    int* act = active + kElemMaxL * Z;
    int* cor = core + kElemMaxL * Z;
    const int* ele = electrons + kElemMaxL * Z;
    // A non-zero mcore takes precedence over core counts given in the input, for those l its run
    // covers. With mcore = 0 the defaults and the input stand, so the first column is reached only
    // through a negative value.
    if (mcore != 0) elem_core_shells(cor, Z, mcore);
    AtomsEntry& entry = table[Z];
    entry.active_orbitals = 0;
    entry.core_orbitals = 0;
    // Holds when every l from 0 to 7 has a valence shell; otherwise the loop below lowers it.
    entry.max_valence_l = 7;
    entry.reserved = 0;
    // Going downwards lets the lowest l without a valence shell have the last word. Carbon, with
    // active {2, 1} and core {1, 0}, matches for l = 7 down to 2 and ends at 1. If even s has no
    // valence shell, as for element 0 by default, the result is -1.
    for (int l = 7; l >= 0; --l)
      if (act[l] == cor[l]) entry.max_valence_l = l - 1;
    for (int l = 0; l < 8; ++l) {
      entry.active[l] = act[l];
      entry.core[l] = cor[l];
      entry.electrons[l] = ele[l];
      // Counts orbitals, not shells. Iron has active {4, 3, 1}, giving 4 + 9 + 5 = 18, and core
      // {2, 1, 0}, giving 2 + 3 = 5.
      entry.active_orbitals += act[l] * (2 * l + 1);
      entry.core_orbitals += cor[l] * (2 * l + 1);
    }
  }
  store_write(store_name, 0, table, kAtomsBytes);
  // Releases core and electrons as well, since they lie in the same allocation.
  mem_free(active);
}
