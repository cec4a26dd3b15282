// Built-in element data (atomic numbers Z = 0 .. 105) and the "Atoms" table.
//
// Symbols, atomic masses, the mass numbers of the finite-nucleus model
// (Z = 0 .. 118), the default shell structure of every element and the rules
// that reset core shells by a numeric mode. Everything here is constant data
// and pure functions, except elem_read_atoms, which reads the `atoms` input
// group and writes the store on the master.
#pragma once

#include <cstdio>

constexpr int kElemCount = 106;       // table entries, Z = 0 .. 105 (entry 0 is "?")
constexpr int kElemMaxL = 10;         // angular momenta l = 0 .. 9 per element in the working arrays
constexpr int kAtomsEntryWords = 28;  // 32-bit words per element in "Atoms"
constexpr int kAtomsBytes = kElemCount * kAtomsEntryWords * 4;  // = 11872

// One element's entry of the stored "Atoms" table (entry Z at byte 112 Z).
struct AtomsEntry {
  int active_orbitals;  // sum over l = 0..7 of active[l] (2l + 1)
  int core_orbitals;    // sum over l = 0..7 of core[l] (2l + 1)
  int max_valence_l;    // (first l with active[l] == core[l]) - 1; 7 if none; -1 if l = 0
  int reserved;         // written as 0, read by nobody
  int active[8];        // active shells per l (core shells included)
  int core[8];          // core shells per l
  int electrons[8];     // ground-state electrons over all shells of l
};
static_assert(sizeof(AtomsEntry) == kAtomsEntryWords * 4, "Atoms entry is 28 ints");

// Symbol of element Z ("H", "He", ... "Lr", "Ku", "Ns"), "?" outside 1..105.
// Static storage, never fails.
const char* elem_symbol(int Z);

// Atomic mass in amu of the most abundant isotope; 0.0 outside 1..105.
double elem_mass(int Z);

// Mass number A of the finite-nucleus model, Z = 0 .. 118; 0 outside.
int elem_mass_number(int Z);

// Finite nucleus of element Z (0 .. 118) as the Gaussian charge density
// Z (a/pi)^(3/2) exp(-a r^2): with r_n = (0.836 A^(1/3) + 0.570) fm the rms
// radius in bohr, a = 3 / (2 r_n^2) (bohr^-2) and c = Z (a/pi)^(3/2).
// Z outside 0 .. 118 is taken with A = 0.
void elem_nucleus_exponent(double* exponent_out, double* normalisation_out, int Z);

// Default shells of element Z (0 .. 105) for l = 0..3 into active[4], core[4]
// and electrons[4]; zeros outside 0..105.
void elem_default_shells(int* active, int* core, int* electrons, int Z);

// Resets core shell counts of element Z by mode: core points at the ten
// counts l = 0..9 of Z, and the entries of the mode's table (at most l = 0..3)
// are overwritten. mode <= 0 restores the defaults of those entries; mode 1
// to 5 leave 1 to 5 fewer outer shells in the core; mode >= 6 and Z outside
// 0..105 change nothing.
void elem_core_shells(int* core, int Z, int mode);

// Master only (other processes return at once): the defaults, merged with
// every `atoms` group of input (variables active, core, occupation with
// 1-based index 10 Z + l, and mcore), written as the 11872-byte table
// (106 AtomsEntry records) under store_name with store_write at offset 0.
// Arena memory is used and released before return.
void elem_read_atoms(const char* store_name, FILE* input = stdin);
