// Effective core potentials: the `ecp` group of the basis library file (or of
// the input) and the stored "ECP" record, one EcpRecord per atom.
//
// Group body, repeated per element while three integers can be read:
//   Z Ncore Lmax
//   nlocal  then nlocal terms "c n a"          (the local channel, L = Lmax)
//   for l = 0 .. Lmax-1: nterms, then nterms terms "c n a"
// A term is (c, n, a): coefficient, power of r and Gaussian exponent; the
// one-electron integral code fixes how the power enters.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kEcpMaxL = 4;      // semi-local channels l = 0 .. 3
constexpr int kEcpMaxTerms = 8;  // terms per channel and of the local part

// Stored layout (840 bytes, little-endian as in memory). An atom whose
// element has no block has an all-zero record.
struct EcpRecord {
  int32_t ncore;                      // core electrons replaced
  int32_t lmax;                       // semi-local channels l < lmax; local part L = lmax
  int32_t nlocal;                     // terms of the local part
  int32_t nterms[kEcpMaxL];           // terms of channel l
  int32_t local_n[kEcpMaxTerms];      // power n of each local term
  int32_t n[kEcpMaxL][kEcpMaxTerms];  // power n of term k of channel l
  int32_t reserved0;                  // not read
  double local_c[kEcpMaxTerms];       // coefficient of each local term
  double c[kEcpMaxL][kEcpMaxTerms];   // coefficient of term k of channel l
  double local_a[kEcpMaxTerms];       // exponent (bohr^-2) of each local term
  double a[kEcpMaxL][kEcpMaxTerms];   // exponent of term k of channel l
  double reserved1;                   // not read
};
static_assert(sizeof(EcpRecord) == 840 && offsetof(EcpRecord, local_n) == 28 && offsetof(EcpRecord, n) == 60 &&
              offsetof(EcpRecord, local_c) == 192 && offsetof(EcpRecord, c) == 256 &&
              offsetof(EcpRecord, local_a) == 512 && offsetof(EcpRecord, a) == 576);

// Master only. Reads the `ecp` group of file (empty: the input file on
// standard input) for the atoms of "Molecule". Always writes "Necp" (two
// ints: sum over all atoms of Ncore/2, and the same over the first
// fragment's own atoms). When the first is nonzero it also sets every
// atom's nuclear charge in "Molecule" to Z - Ncore, prints the table once per
// element and writes "ECP" (one record per atom, atom order). Without an
// `ecp` group "Necp" is {0, 0}. Ends the run when the file cannot be opened
// and on a block beyond the record (Lmax above 4, more than 8 terms in a
// part) or one that cannot be read.
void inp_read_ecp(const char* file);
