// Pair contractions: the adjoints of the pair expansions (pair_expand.hpp).
// After a kernel has added into buffer 2 of every record of a pair list ncomp
// Hermite vectors of a potential (vector c at c N, N = herm_count(degree)),
// a contraction forms for every pair of contracted real solid-harmonic
// functions of atoms A and B the integral of their product (or of a
// derivative or operator product of them) with each component, and writes
// the whole block.
//
// Output: S blocks per component, each nA x nB doubles (A index fastest),
// block v of component c at (c S + v) nA nB; zeroed before adding.
//   member                          S   block
//   prim_pair_contract              1   c: the matrix of component c
//   prim_pair_contract_d1           6   6c + d: derivative d (A_x .. B_z)
//   prim_pair_contract_rel          nsets  c nsets + k: relativistic set k
//   prim_pair_contract_rel_d1       12  12c + 2d + k: derivative d of set k (k = 0 plain, 1 grad.grad)
//   prim_pair_contract_spinor       2 complex (2nA x 2nB spinors): spin-free first matrix from set 0,
//                                   second from sets 1..4 (c1/c3 and c2/c4 coefficients)
//   prim_pair_contract_antisym      3   3c + k: half the k-th component of (B - A) x r
//   prim_pair_contract_antisym_b    3   3c + k: component k (x, y, z) of grad_A x grad_B
//   prim_pair_contract_antisym_c    9   9c + s: set s of herm_from_etab_tensor
// The relativistic members use the c1 coefficients for blocks q that are a
// multiple of nsets (2 for rel_d1), else c2. charge (plain and rel, may be
// null): K/(2 pi) charge[c] is first added to coefficient (0,0,0) of every
// record's vector c in buffer 2 (the list changes). A and B: positions (bohr);
// the records' stored centres are used. One arena block per call, freed before
// return. Record degrees must cover the products (as for the expansions).
#pragma once

#include <complex>
#include <cstdint>

#include "integrals/engine/prim.hpp"

void prim_pair_contract(PrimitiveRecord* list, int32_t n, const double* charge, const double* A, const double* B,
                        const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp);
void prim_pair_contract_d1(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                           const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp);
void prim_pair_contract_rel(PrimitiveRecord* list, int32_t n, const double* charge, const double* A,
                            const double* B, const AtomBasis* basis_a, const AtomBasis* basis_b, double* out,
                            int32_t nsets, int32_t ncomp);
void prim_pair_contract_rel_d1(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                               const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp);
void prim_pair_contract_spinor(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                               const AtomBasis* basis_a, const AtomBasis* basis_b, std::complex<double>* out,
                               int32_t ncomp);
void prim_pair_contract_antisym(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp);
void prim_pair_contract_antisym_b(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                  const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp);
void prim_pair_contract_antisym_c(PrimitiveRecord* list, int32_t n, const double* A, const double* B,
                                  const AtomBasis* basis_a, const AtomBasis* basis_b, double* out, int32_t ncomp);
