// Pair expansions: a density (or any coefficient) block over the contracted
// real solid-harmonic functions of atoms A and B into the Hermite vectors of
// the atoms' primitive-pair list (prim.hpp), one record at a time.
//
// Density blocks: ncomp matrices of nA x nB doubles one after another, element
// (a, b) at a + nA b, functions in the atoms' order with 2l+1 harmonics each
// (m = 0, +1, -1, ...). Spinor densities: per component two complex matrices
// of (2 nA) x (2 nB) (column-major), each contracted function giving 2l
// spinors of j = l - 1/2 and then 2l + 2 of j = l + 1/2 (spinor.hpp).
//
// Output: buffer 1 of every record, vector s of component c at (c S + s) N,
// N = herm_count(record degree), S the member's vectors per component:
//   member                          density input              S   list extra degree
//   prim_pair_expand_density        ncomp real                 1   0
//   prim_pair_expand_density_d1     ncomp real                 6   1  (A_x A_y A_z B_x B_y B_z)
//   prim_pair_expand_density_d2     ncomp real                 21  2  (AA xx xy yy xz yz zz, BB, 12 + 3b + a)
//   prim_pair_expand_rel            ncomp nsets real or null   1   2  (sum_k set k x block c nsets + k)
//   prim_pair_expand_spinor         ncomp complex pairs        1   2
//   prim_pair_expand_rel_grad       2 ncomp real               6   3
//   prim_pair_expand_spinor_grad    ncomp complex pairs        6   3
//   prim_pair_expand_rel_deriv2     2 ncomp real               21  4
// Relativistic sets: 0 plain, 1 grad_A . grad_B, 2, 3, 4 the z, x, y
// components of grad_A x grad_B. Their real blocks use the c1 coefficients
// (component q a multiple of nsets, 2 for grad and deriv2) or the c2 ones;
// the spinor members use c1/c3 (first matrix) and c2/c4 (second matrix).
// The rel and spinor members also re-lay the list as a one-buffer list of
// exactly ncomp S N doubles per record.
//
// charge (may be null): charge[v] += K/(2 pi) times coefficient (0,0,0) of
// output vector v of every record, i.e. the overlap of each expanded set with
// a constant. A and B: positions (bohr); the records' centres are rewritten
// from them. Scratch: one arena block per call, freed before return.
// A record whose degree is below what its primitives' products need, or
// above 22, ends the run with a message naming the routine.
#pragma once

#include <complex>
#include <cstdint>

#include "integrals/engine/prim.hpp"

void prim_pair_expand_density(PrimitiveRecord* list, int32_t n, double* charge, const double* A, const double* B,
                              const AtomBasis* basis_a, const AtomBasis* basis_b, const double* D, int32_t ncomp);
void prim_pair_expand_density_d1(PrimitiveRecord* list, int32_t n, double* charge, const double* A,
                                 const double* B, const AtomBasis* basis_a, const AtomBasis* basis_b,
                                 const double* D, int32_t ncomp);
void prim_pair_expand_density_d2(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                 const AtomBasis* basis_a, const AtomBasis* basis_b, const double* D, int32_t ncomp);
void prim_pair_expand_rel(PrimitiveRecord* list, int32_t n, double* charge, const double* A, const double* B,
                          const AtomBasis* basis_a, const AtomBasis* basis_b, const double* D, int32_t nsets,
                          int32_t ncomp);
void prim_pair_expand_spinor(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                             const AtomBasis* basis_a, const AtomBasis* basis_b, const std::complex<double>* D,
                             int32_t ncomp);
void prim_pair_expand_rel_grad(PrimitiveRecord* list, int32_t n, double* charge, const double* A, const double* B,
                               const AtomBasis* basis_a, const AtomBasis* basis_b, const double* D, int32_t ncomp);
void prim_pair_expand_spinor_grad(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                  const AtomBasis* basis_a, const AtomBasis* basis_b,
                                  const std::complex<double>* D, int32_t ncomp);
void prim_pair_expand_rel_deriv2(PrimitiveRecord* list, int32_t n, double* charge, const double* A,
                                 const double* B, const AtomBasis* basis_a, const AtomBasis* basis_b,
                                 const double* D, int32_t ncomp);
