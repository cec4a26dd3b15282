// Pair expansions of the stored-integral paths: the Hermite vectors of all
// products of real solid harmonics of the two primitives of each record of a
// list of prim_stored.hpp, normalised so that the prefactor becomes a
// screening magnitude; fills of one-primitive auxiliary lists; and two
// builders that make and expand a list in one call.
//
// Expanded pair record (angular momenta la on A, lb on B, kind with nset
// sets and extra degree e): degree L' = la + lb + e, n = C(L'+3,3); buffer 1
// holds (2la+1)(2lb+1) harmonic pairs c = ma + (2la+1) mb (harmonics m = 0,
// +1, -1, ...), each with nset consecutive vectors of n doubles: vector s of
// pair c at (nset c + s) n. Kinds (sets in order):
//   plain       1   S                                        e 0
//   d1          7   S, d_q S (q = A_x A_y A_z B_x B_y B_z)   e 1
//   magnetic    4   S, M_x, M_y, M_z ((B - A) x r products)   e 1
//   rel2        2   S, N (grad_A . grad_B)                   e 2
//   rel2_d1    14   S, N, d_q S (6), d_q N (6)               e 3
//   rel5        5   S, N, C_z, C_x, C_y (grad_A x grad_B)    e 2
//   rel5_d1    35   the five, then d_q of each (6 per set)   e 3
// Normalisation: s_r = herm_self_coulomb_norm(vectors) w; the vectors are
// multiplied by f / s_r and the prefactor by s_r, w the record's weight and
// f the coefficient product folded in (lists per pair of contractions and
// semiempirical lists) or 1. A record whose s_r is 0 cannot be normalised:
// it is made inert (prefactor 0, vectors 0); the builders never keep records
// of weight 0, so this only guards against underflow.
//
// A and B positions in bohr; every routine takes its scratch from the arena
// and releases it before returning.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

struct AtomBasis;

// ---- harmonic-pair routines ------------------------------------------------
// Each zeroes out (nset (2la+1)(2lb+1) n doubles) and writes the sets of its
// kind. Tables are HermiteETables of one pair, given as (x, y, z) triples:
// E up to la + dA, lb + dB ((dA, dB) = (0,0) plain, (1,0) magnetic, (1,1)
// d1, rel2 and rel5, (2,2) the derivative relativistic kinds), derivative
// tables for la, lb. index, lx, ly, lz: cart_exponent_tables' reverse index
// and per-degree exponent lists. n >= C(la+lb+e+3, 3); la, lb <= 9.
void sph_pair_hermite(double* out, const double* const E[3], const int* index, const int* const* lx,
                      const int* const* ly, const int* const* lz, int32_t n, int32_t la, int32_t lb);
void sph_pair_hermite_d1(double* out, const double* const E[3], const double* const DA[3], const double* const DB[3],
                         const int* index, const int* const* lx, const int* const* ly, const int* const* lz, int32_t n,
                         int32_t la, int32_t lb);
// A, B: the two atoms' absolute positions (the M sets depend on them).
void sph_pair_hermite_magnetic(double* out, const double* const E[3], const int* index, const int* const* lx,
                               const int* const* ly, const int* const* lz, int32_t n, int32_t la, int32_t lb,
                               const double* A, const double* B);
void sph_pair_hermite_rel2(double* out, const double* const E[3], const double* const DA[3],
                           const double* const DB[3], const double* const DAB[3], const int* index,
                           const int* const* lx, const int* const* ly, const int* const* lz, int32_t n, int32_t la,
                           int32_t lb);
void sph_pair_hermite_rel2_d1(double* out, const double* const E[3], const double* const DA[3],
                              const double* const DB[3], const double* const DAB[3], const double* const DAAB[3],
                              const double* const DABB[3], const int* index, const int* const* lx,
                              const int* const* ly, const int* const* lz, int32_t n, int32_t la, int32_t lb);
void sph_pair_hermite_rel5(double* out, const double* const E[3], const double* const DA[3],
                           const double* const DB[3], const double* const DAB[3], const int* index,
                           const int* const* lx, const int* const* ly, const int* const* lz, int32_t n, int32_t la,
                           int32_t lb);
void sph_pair_hermite_rel5_d1(double* out, const double* const E[3], const double* const DA[3],
                              const double* const DB[3], const double* const DAA[3], const double* const DAB[3],
                              const double* const DBB[3], const double* const DAAB[3], const double* const DABB[3],
                              const int* index, const int* const* lx, const int* const* ly, const int* const* lz,
                              int32_t n, int32_t la, int32_t lb);

// sqrt(max(0, d_v)) over the nvec vectors h_v of degree L (stride
// C(L+3,3)), d_v = sum h_v[n] (-1)^|m| h_v[m] R(n + m) the Coulomb
// self-interaction of h_v as the Hermite Gaussians of exponent p/2 pair with
// each other (Boys values (-p)^k / (2k+1)), without constant factors. 2L
// above 40 ends the run with a message.
double herm_self_coulomb_norm(const double* h, int32_t L, int32_t nvec, double p);

// ---- list expansion drivers -------------------------------------------------
// Lists per pair of contractions (prim_pair_list_contr; lists = its pointer
// table): weight |c_A c_B|, c_A c_B folded in.
void prim_pair_expand_4c(PrimitiveRecord** lists, const AtomBasis* basis_A, const AtomBasis* basis_B,
                         const double* centre_A, const double* centre_B);
void prim_pair_expand_4c_d1(PrimitiveRecord** lists, const AtomBasis* basis_A, const AtomBasis* basis_B,
                            const double* centre_A, const double* centre_B);
void prim_pair_expand_contr_magnetic(PrimitiveRecord** lists, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                     const double* centre_A, const double* centre_B);
// One l-block list (prim_pair_list_lblock): weight w_A(la) w_B(lb) over c1
// (rel: c1 and c2; rel_b: c1 .. c4), nothing folded.
void prim_pair_expand_lblock(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                             const double* centre_A, const double* centre_B, int32_t count, int32_t la, int32_t lb);
void prim_pair_expand_lblock_d1(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                const double* centre_A, const double* centre_B, int32_t count, int32_t la,
                                int32_t lb);
void prim_pair_expand_lblock_rel(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                 const double* centre_A, const double* centre_B, int32_t count, int32_t la,
                                 int32_t lb);
void prim_pair_expand_lblock_rel_d1(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                    const double* centre_A, const double* centre_B, int32_t count, int32_t la,
                                    int32_t lb);
void prim_pair_expand_lblock_rel_b(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                   const double* centre_A, const double* centre_B, int32_t count, int32_t la,
                                   int32_t lb);
void prim_pair_expand_lblock_rel_b_d1(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                      const double* centre_A, const double* centre_B, int32_t count, int32_t la,
                                      int32_t lb);
// All l-block lists of prim_pair_list_lsets (tables of 100, slot 10 lb + la);
// lists[0] null: nothing to do.
void prim_pair_expand_lsets(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis_A,
                            const AtomBasis* basis_B, const double* centre_A, const double* centre_B);
void prim_pair_expand_lsets_d1(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis_A,
                               const AtomBasis* basis_B, const double* centre_A, const double* centre_B);
void prim_pair_expand_lsets_magnetic(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis_A,
                                     const AtomBasis* basis_B, const double* centre_A, const double* centre_B);
void prim_pair_expand_lsets_rel(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis_A,
                                const AtomBasis* basis_B, const double* centre_A, const double* centre_B);
void prim_pair_expand_lsets_rel_d1(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis_A,
                                   const AtomBasis* basis_B, const double* centre_A, const double* centre_B);
// Semiempirical list (prim_pair_list_nddo): weight |c_A c_B|, c_A c_B folded.
void prim_pair_expand_nddo_b(PrimitiveRecord* list, const double* centre_A, const double* centre_B,
                             const double* exponents_A, const double* exponents_B, const double* coefficients_A,
                             const double* coefficients_B, int32_t la, int32_t lb, int32_t count);
void prim_pair_expand_nddo_c(PrimitiveRecord* list, const double* centre_A, const double* centre_B,
                             const double* exponents_A, const double* exponents_B, const double* coefficients_A,
                             const double* coefficients_B, int32_t la, int32_t lb, int32_t count);

// ---- builders that expand ---------------------------------------------------
// All harmonics of two primitives of atoms A and B (components of primitive i:
// l_low(i) .. l_high(i), prim_sph_count), blocks (lb, la) with lb
// outer, every vector of degree L = l_high(iA) + l_high(iB). c_A, c_B: the
// signed c1 of largest modulus in the primitive's row; a pair enters when
// threshold <= |c_A c_B K| (weight 0 never). s_r = norm c_A c_B (signed).
// n = 0: null list. Free with mem_free(*list_out).
void prim_pair_list_sph_norm(PrimitiveRecord** list_out, int32_t* count_out, const double* centre_A,
                             const double* centre_B, const AtomBasis* basis_A, const AtomBasis* basis_B,
                             double threshold);
// All n_A n_B one-centre products at centre (prefactor 2 pi^(5/2) / p^(3/2),
// vectors times c_A c_B, no screening, no normalisation). Free with
// mem_free(*list_out).
void prim_pair_expand_nddo_a(PrimitiveRecord** list_out, const double* centre, const double* exponents_A,
                             const double* exponents_B, const double* coefficients_A, const double* coefficients_B,
                             int32_t n_A, int32_t n_B, int32_t la, int32_t lb);

// ---- auxiliary fills --------------------------------------------------------
// Vector m of a record of angular momentum l (exponent alpha): (2 alpha)^(-l)
// times the Cartesian coefficients of harmonic (l, m) in its degree-l part
// (stride C(l+3,3)); the _c fill also multiplies by c1(i, j) of its list's
// contraction j.
void prim_aux_hermite_sph(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis);
void prim_aux_hermite_sph_b(PrimitiveRecord* list, int32_t count, const AtomBasis* basis, int32_t l);
void prim_aux_hermite_sph_c(PrimitiveRecord** lists, const AtomBasis* basis);
