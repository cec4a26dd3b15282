// Primitive lists of the stored-integral and semiempirical paths: pairs of
// primitives grouped by the contractions (or angular-momentum blocks) they
// serve, and one-primitive lists of auxiliary atoms.
//
// Every list is an array of PrimitiveRecords (prim.hpp) ended by one spare
// record, with one Hermite buffer per record (buffer2 == buffer1). The
// Hermite storage is one arena block allocated after the records (and after
// any pointer and count tables), record after record in list order; it is
// not zeroed here except by prim_atom_list_sph, which fills its own records.
// The expansions of pair_stored.hpp fill the others.
//
// Pair records: exponent p = a + b, prefactor K = 2 pi^(5/2) exp(-mu R^2) /
// p^(3/2) (mu = ab/p, R = A - B), centre P = (a A + b B)/p, prim_a / prim_b
// the primitives' positions in their exponent lists. Storage of a pair
// record of angular momenta (la, lb) and degree L: C(L+3,3)(2la+1)(2lb+1)
// ncomp doubles.
//
// Pair screen (threshold t): cut-off c = -ln t (t > 0) or 50; a pair with
// mu R^2 > c is dropped; otherwise it enters when t <= |W K|, W the
// builder's weight. The block builders (lblock, lsets) keep every pair with
// nonzero weights when R^2 <= 1e-16. A pair of weight 0 never enters.
//
// Block weight w_i(l): the largest |c1| of primitive i over the contractions
// of angular momentum l (0 for an empty block).
//
// Allocation: every builder allocates from the arena and leaves it to the
// caller, who releases everything of a call with one mem_free of the first
// block the builder names.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

struct AtomBasis;

// Pointer table (ncA ncB + 1 pointers; first block, the one to free), record
// array, count table (ncA ncB ints), storage. List k = jB ncA + jA of
// contractions jA of A and jB of B runs from (*lists_out)[k] to
// (*lists_out)[k+1]; (*counts_out)[k] records. Weight c_A c_B (c1); degree
// l_jA + l_jB + extra_degree; buffers chained through all lists.
void prim_pair_list_contr(PrimitiveRecord*** lists_out, int32_t** counts_out, const AtomBasis* basis_A,
                          const AtomBasis* basis_B, const double* centre_A, const double* centre_B,
                          int32_t extra_degree, int32_t ncomp, double threshold);

// One list of the l blocks la of A and lb of B (weight w_A(la) w_B(lb)),
// degree la + lb + extra_degree, buffer 1 per record. Nothing kept: count 0,
// null list and the arena as before. Free with mem_free(*list_out).
void prim_pair_list_lblock(PrimitiveRecord** list_out, int32_t* count_out, const AtomBasis* basis_A,
                           const AtomBasis* basis_B, const double* centre_A, const double* centre_B, int32_t la,
                           int32_t lb, int32_t extra_degree, int32_t ncomp, double threshold);

// Every (la, lb) of the two atoms in one record array: lists[10 lb + la] its
// first record, counts[10 lb + la] its count (caller tables of 100 entries;
// slots beyond the atoms' lmax untouched). Nothing kept at all: lists[0]
// null and the arena as before. Free with mem_free(lists[0]).
void prim_pair_list_lsets(PrimitiveRecord** lists, int32_t* counts, const AtomBasis* basis_A,
                          const AtomBasis* basis_B, const double* centre_A, const double* centre_B,
                          int32_t extra_degree, int32_t ncomp, double threshold);

// Two plain primitive sets (n_A, n_B exponents and coefficients of the
// semiempirical functions, angular momenta la, lb); weight the coefficient
// product; buffers chained. Empty result as prim_pair_list_lblock.
void prim_pair_list_nddo(PrimitiveRecord** list_out, int32_t* count_out, const double* centre_A,
                         const double* centre_B, const double* exponents_A, const double* exponents_B,
                         const double* coefficients_A, const double* coefficients_B, int32_t n_A, int32_t n_B,
                         int32_t la, int32_t lb, int32_t extra_degree, int32_t ncomp, double threshold);

// One record per primitive of the atom (count = nprim), filled: exponent
// alpha, prefactor 1, degree l_high; components the harmonics of every l from
// l_low to l_high ((l_high+1)^2 - l_low^2 of them, harmonic l at l^2 -
// l_low^2), each alpha^(-3/2) (2 alpha)^(-l) times the Cartesian
// coefficients of the solid harmonic in its degree-l part. Chained.
void prim_atom_list_sph(PrimitiveRecord** list_out, const double* centre, const AtomBasis* basis);

// One list per contraction j (records of primitives with c1(i, j) != 0,
// prefactor 2 pi^(5/2) / alpha^(3/2), degree l_j, prim_a = i); storage
// C(l+extra+3,3)(2l+1) ncomp per record, chained. Pointer table (nc + 1;
// the block to free), records, count table (nc ints), storage.
void prim_aux_list_direct(PrimitiveRecord*** lists_out, int32_t** counts_out, const AtomBasis* basis,
                          const double* centre, int32_t extra_degree, int32_t ncomp);

// One list per l = 0..lmax (primitives with w(l) != 0): list l from lists[l]
// to lists[l+1] (caller table of lmax + 2), counts[l] (caller table of lmax +
// 1). Storage C(l+3,3)(2l+1) ncomp per record, chained. Free mem_free(lists[0]).
void prim_aux_list_atom(PrimitiveRecord** lists, int32_t* counts, const AtomBasis* basis, const double* centre,
                        int32_t ncomp);

// The list of prim_aux_list_atom for one l. Free mem_free(*list_out).
void prim_aux_list_atom_b(PrimitiveRecord** list_out, int32_t* count_out, const AtomBasis* basis,
                          const double* centre, int32_t l, int32_t ncomp);

// Block weight w_i(l) of primitive i over coefficient matrix coef (c1..c4).
double prim_block_weight(const AtomBasis* basis, const double* coef, int i, int l);
