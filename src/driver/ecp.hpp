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

#include "moldata/ecp_record.hpp"

// Master only, before the molecule is read. Writes "ECPcore" (kElemCount
// int32: the core electrons of every element's potential in the `ecp`
// group of file, 0 for an element without one) when file has the group; the
// molecule reader counts the electrons outside these cores against the
// multiplicity.
void inp_write_ecp_cores(const char* file);

// Master only. Reads the `ecp` group of file (empty: the input file on
// standard input) for the atoms of "Molecule". Always writes "Necp" (two
// ints: the core electrons of all atoms, and of the first fragment's own
// atoms, halved and rounded up; a core may hold an odd number). The
// electrons outside the cores must fit the multiplicity. When the first is nonzero it also sets every
// atom's nuclear charge in "Molecule" to Z - Ncore, prints the table once per
// element and writes "ECP" (one record per atom, atom order). Without an
// `ecp` group "Necp" is {0, 0}. Ends the run when the file cannot be opened
// and on a block beyond the record (Lmax above kEcpMaxL, more than
// kEcpMaxTerms terms in a part) or one that cannot be read.
void inp_read_ecp(const char* file);
