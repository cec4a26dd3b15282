// Basis sets: the per-element AtomBasis record, the per-molecule Basis block,
// the basis-set library reader and the basis printers.
//
// Functions are real solid harmonics, 2l + 1 per contraction, in the order
// m = 0, +1, -1, +2, -2, ...; they are numbered atom by atom and, within an
// atom, contraction by contraction. Contraction coefficients multiply
// unnormalised primitives sqrt(4 pi) Y_lm r^l exp(-alpha r^2).
//
// Both records are single relocatable blocks with fixed byte layouts; the
// pointer fields are rebuilt whenever a block is read (bas_record_read) or
// laid out (bas_record_layout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "moldata/units.hpp"

struct Molecule;

constexpr int kBasMaxL = 9;          // highest angular momentum of the engine
constexpr int kBasMaxPrim = 64;      // primitives per shell
constexpr int kBasMaxShells = 512;   // shells per (element, set) pair
constexpr int kBasNameLen = 32;      // basis-set name field, with its zero

// Head of an element's basis record (208 bytes); the arrays follow it in
// the order: exponents, c1, c2, c3, c4, extents, F x F matrix, two F
// vectors, then the ints: highest l, lowest l, l per contraction, first
// function per contraction, nonzero counts, nonzero lists, contractions per
// l, first contraction per l. E exponents, S contractions, F functions
// (twice the number of functions when four >= 2).
struct AtomBasis {
  int32_t size;        // block bytes, a multiple of 8 (bas_atom_basis_size)
  int32_t four;        // the four option at build time
  int32_t lmax;        // highest l
  int32_t E;           // exponents
  int32_t S;           // contractions
  int32_t nonzero;     // nonzero c1 coefficients
  int32_t nfunc;       // functions, sum of 2l + 1
  // Filled by the atomic calculations (spherical atoms of the SCF engine):
  int32_t n_minimal;   // core plus valence atomic orbitals
  int32_t n_core;      // core atomic orbitals
  int32_t l_valence;   // highest valence angular momentum
  char unset0[8];
  int32_t* l_high;     // [E] highest l using each exponent
  int32_t* l_low;      // [E] lowest l using each exponent (0 when none)
  int32_t* con_l;      // [S] l of each contraction (ascending)
  int32_t* con_first;  // [S+1] first function of each contraction
  int32_t* l_count;    // [lmax+1] contractions per l
  int32_t* l_first;    // [lmax+2] first contraction of each l
  int32_t* nz_count;   // [E] contractions with a nonzero c1 at each exponent
  int32_t* nz_list;    // [E S] those contractions, row e first
  double* exps;        // [E] exponents, ascending
  double* c1_matrix;   // same address as c1
  double* c2_matrix;   // same address as c2
  double* c1;          // [E S] element (e, c) at e S + c
  double* c3;          // [E S]
  double* c2;          // [E S]
  double* c4;          // [E S]
  double* ext;         // [E] squared extent -ln(eps) / alpha of each exponent
  // Atomic orbitals of the atomic calculations: orbital p is row p, its F
  // coefficients over the atom's functions contiguous at p F; rows ordered
  // core [0, n_core), valence [n_core, n_minimal), virtual [n_minimal, F),
  // each class by ascending energy. The first n_minimal rows are the atom's
  // minimal basis (functions as rows, minimal orbitals as columns, the row
  // index fastest).
  double* atomic_orbitals;     // [F F]
  double* atomic_energies;     // [F] orbital energies (hartree)
  double* atomic_occupations;  // [F] (n_alpha + n_beta)/(2l + 1) of the orbital's shell
  char unset1[8];
};
static_assert(sizeof(AtomBasis) == 208);
static_assert(offsetof(AtomBasis, n_minimal) == 28 && offsetof(AtomBasis, l_valence) == 36);
static_assert(offsetof(AtomBasis, l_high) == 48 && offsetof(AtomBasis, c1) == 136 &&
              offsetof(AtomBasis, c4) == 160 && offsetof(AtomBasis, atomic_occupations) == 192);

// One contracted shell (2600 bytes); in the library reader a working record
// with all four coefficient columns.
struct ShellRecord {
  int32_t l;
  int32_t nprim;                 // at most kBasMaxPrim
  int32_t first;                 // first function of the shell
  int32_t atom;                  // 0-based
  double exps[kBasMaxPrim];
  double c1[kBasMaxPrim];
  double c2[kBasMaxPrim];
  double c3[kBasMaxPrim];        // library reader only
  double c4[kBasMaxPrim];        // library reader only
  double ext2;                   // squared extent of the shell
  const double* pos;             // the atom's position (three doubles)
  char unset[8];
};
static_assert(sizeof(ShellRecord) == 2600 && offsetof(ShellRecord, ext2) == 2576);

// Head of a molecule's basis block (136 bytes). The body follows from offset
// 136: the AtomBasis table (P pointers, P = 2 floor((N + 2) / 2), entry N the
// end of the last record), the N atom records, S + 1 shell records (the last
// a terminator with 0 primitives whose first function is the function
// count), the first-shell table (P pointers), the extents (N doubles), the
// int arrays atom_first, atom_first2, atom_sq, atom_first_shell,
// shell_first, and the N + 1 ints of the minimal offsets
// (bas_minimal_offset).
struct Basis {
  int32_t size;               // L, block bytes
  int32_t n_minimal;          // sum of the atoms' n_minimal (atomic calculations)
  int32_t general;            // library type "general"
  int32_t N;                  // atoms
  int32_t S;                  // contractions (shells) in all
  int32_t n_core;             // sum of the atoms' n_core (atomic calculations)
  int32_t nfunc;              // basis functions
  int32_t n_valence_functions;  // sum over atoms of (l_valence + 1)^2 (atomic calculations)
  char unset2[8];
  int32_t lmax;               // highest l of all shells
  int32_t max_atom_func;      // largest number of functions on one atom
  char unset3[8];
  const double* xyz;          // the Molecule's positions
  AtomBasis** atoms;          // [P] element record of each atom
  ShellRecord* shells;        // [S+1]
  ShellRecord** atom_shells;  // [P] first shell record of each atom
  double* atom_ext;           // [N] largest shell extent of each atom
  int32_t* atom_first;        // [N+1] first function of each atom, entry N the total
  int32_t* atom_sq;           // [N+1] sum of squared function counts of the atoms before
  int32_t* atom_first2;       // [N+1] first function of each atom (second copy)
  int32_t* atom_first_shell;  // [N+1] first shell of each atom
  int32_t* shell_first;       // [S+1] first function of each shell
};
static_assert(sizeof(Basis) == 136 && offsetof(Basis, xyz) == 56 && offsetof(Basis, shell_first) == 128);
static_assert(offsetof(Basis, n_minimal) == 4 && offsetof(Basis, n_core) == 20 &&
              offsetof(Basis, n_valence_functions) == 28);

// [N+1] first minimal-basis orbital of each atom, entry N the total
// n_minimal: the last int array of the block body, after shell_first.
inline int32_t* bas_minimal_offset(const Basis* basis) { return basis->shell_first + basis->S + 1; }

// ---- records --------------------------------------------------------------

// Bytes of an AtomBasis block with these counts (nfunc = sum of 2l + 1).
int32_t bas_atom_basis_size(int four, int lmax, int E, int S, int nfunc);
// Sets the pointer fields of a record from its counts and its own address.
void bas_record_layout(AtomBasis* record);
// Assembles a molecule's block (arena) from each atom's element record
// pair_records[atom_pair[a]]; positions are the molecule's xyz.
Basis* bas_assemble(int N, const int* atom_pair, AtomBasis* const* pair_records, const double* positions);
// One shell record per contraction of record (primitives with nonzero c1,
// ascending exponents; exponent, c1, c2 copied). Returns the number written.
int bas_shell_records(ShellRecord* shells, const AtomBasis* record);
// Squared extents -ln(eps) / alpha of every exponent of the record.
void bas_extent(AtomBasis* record, double eps);
// Stores the block under store_name as its length L followed by its L bytes.
void bas_record_write(const char* store_name, const Basis* block);
// Reads a stored block into the arena (caller frees it) and rebuilds its
// pointers against molecule's positions. With broadcast nonzero every
// process calls and receives the block.
Basis* bas_record_read(int broadcast, const char* store_name, const Molecule* molecule);
// Counts the free parameters of the basis for a parameter optimiser and,
// when the pointer lists are given, lists their addresses and slots.
void bas_count(Basis* basis, double* exponent_slots, double* coefficient_slots, double** exponent_ptrs,
               double** slot_ptrs, int* n_exponents, int* n_coefficients, int* n_free);

// ---- library reader -----------------------------------------------------

// Builds and stores one basis of the molecule in "Molecule" from the group
// group_name of library_file (empty: the input file): store_name (the
// block), count_name (one int, functions) and index_name (N + 1 ints, first
// function of each atom). second selects the name after "&"; coulomb_norm
// nonzero normalises in the Coulomb metric.
void bas_read_input(const char* library_file, const char* group_name, const char* store_name,
                    const char* count_name, const char* index_name, int second, int four, int coulomb_norm);
// Distinct (Z, name) pairs of the atoms in order of first appearance (names
// of kBasNameLen bytes, compared in full); atom_pair[a] gets the pair index.
int bas_distinct_sets(int N, const int* Z, const char* names, int* pair_Z, char* pair_names, int* atom_pair);
// Reads the library group into each pair's working shells (kBasMaxShells
// per pair) and counts; general_out gets the "general" flag.
void bas_read_library(ShellRecord* shells, int* counts, int* general_out, int four, int npairs,
                      const int* pair_Z, const char* pair_names, const char* library_file,
                      const char* group_name, int second);
// 1 when name (its part before "&", or after it when second) equals one of
// the "|"-separated alternatives of set_list.
int bas_set_match(const char* set_list, const char* name, int second);
// The ng Gaussians (ng = 2, 3, 4; n = 1..7; l < n) of a Slater function of
// exponent zeta: exponents and coefficients of unnormalised primitives.
void bas_sto_ng_expand(double* exponents, double* coefficients, int n, int l, int ng, double zeta);
// Builds an element's record (arena) from its working shells.
AtomBasis* bas_build_element(const ShellRecord* shells, int nshells, int four);
// Normalises every contraction of the record (Coulomb metric when coulomb).
void bas_normalise(AtomBasis* record, int coulomb);

// ---- printers -----------------------------------------------------------

// One summary line per atom (four and print_basis are accepted, not used).
void bas_print_summary(const Basis* basis, const int* Z, int four, int print_basis);
// " %4d %3d %2s : %3d/%-3d : {n_l...}/{p_l...}" for atom (0-based).
void bas_print_atom_summary(const AtomBasis* record, int Z, int atom);
// The "bas>" block: one library entry per element in order of first appearance.
void bas_print(const Molecule* molecule, Basis* basis, int coulomb);
// Listing of one record's exponents and coefficients.
void bas_print_record(const AtomBasis* record, int second);
