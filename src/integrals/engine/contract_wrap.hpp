// Contraction wrappers: integrals over contracted real solid harmonics of one
// combination of angular-momentum blocks, from the primitive kernels
// (prim4c.hpp, kern3c.hpp) over two expanded record lists.
//
// Blocks: for angular momentum l on atom X, ncX(l) contractions starting at
// first(l) (AtomBasis l_count / l_first); the coefficient of primitive i in
// the block's contraction j is element (i, first(l) + j) of c1 (c2, c3, c4
// where named). A pair record's prim_a / prim_b select the rows, an
// auxiliary record's prim_a its row.
//
// Output of the forward wrappers: one copy of the kernel's block per
// combination of contractions, bra's first contraction fastest:
//   four-centre   ((jd ncC + jc) ncB + jb) ncA + ja
//   three-centre  (jb ncA + ja) ncK + jk
//   metric        jl ncK + jk
// Forward wrappers zero their whole output first; the gradient wrappers read
// their density in the same layout and add into grad (4c: 12 values, bra
// pair's atoms then ket pair's; 3c: 6 values, the pair's atoms).
// Kernel block per record pair (nab = (2la+1)(2lb+1), ncd = (2lc+1)(2ld+1),
// nK = 2lK+1, nL = 2lL+1): 4c nab ncd; magnetic 6 nab ncd; 4c complex one
// block of (8la+4)(4lb+2)(4lc+2)(4ld+2) complex values per combination; metric
// nK nL C(d+3,3); 3c nK nab; 3c_d1 7 nK nab; 3c complex (4la+2)(4lb+2) nK
// complex values. Two-set members: output of 4c_2set and 3c_2set is one
// block per combination, the sets combined with c1 (first set) and c2 / 2 on
// each side (second set). Spinor members: j = l - 1/2 spinors take c1 (first
// quadruple) or c3, the others c2 / 2 or c4 / 2.
// Each wrapper uses one arena block for its accumulators, released.
#pragma once

#include <complex>
#include <cstdint>

#include "integrals/engine/prim.hpp"

struct AtomBasis;

void herm_contract_4c(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket, const AtomBasis* basis_A,
                      const AtomBasis* basis_B, const AtomBasis* basis_C, const AtomBasis* basis_D, int32_t n_bra,
                      int32_t n_ket, int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold);
void herm_contract_4c_magnetic(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                               const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                               const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb,
                               int32_t lc, int32_t ld, double threshold);
void herm_contract_4c_2set(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                           const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                           const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb, int32_t lc,
                           int32_t ld, double threshold);
void herm_contract_4c_complex(std::complex<double>* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                              const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                              const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb,
                              int32_t lc, int32_t ld, double threshold);
void herm_contract_4c_grad(const double* density, double* grad, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                           const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                           const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb, int32_t lc,
                           int32_t ld, double threshold);
void herm_contract_4c_2set_grad(const double* density, double* grad, const PrimitiveRecord* bra,
                                const PrimitiveRecord* ket, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                const AtomBasis* basis_C, const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket,
                                int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold);
void herm_contract_4c_complex_grad(const std::complex<double>* density, double* grad, const PrimitiveRecord* bra,
                                   const PrimitiveRecord* ket, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                   const AtomBasis* basis_C, const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket,
                                   int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold);
// Schwarz-type estimate of each contracted pair (ja, jb) of the blocks la of
// A and lb of B, at jb ncA + ja: sum over its records of |c_A c_B|
// sqrt(max |(ab|ab)|) (diagonal primitive quartet of the record with itself).
void herm_contract_4c_estimate(double* out, const PrimitiveRecord* records, const AtomBasis* basis_A,
                               const AtomBasis* basis_B, int32_t n, int32_t la, int32_t lb, double threshold);
// d: 0 (value) or 1 (value and d/dK_x, y, z); no screening.
void herm_contract_metric(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                          const AtomBasis* basis_K, const AtomBasis* basis_L, int32_t n_bra, int32_t n_ket, int32_t d,
                          int32_t lK, int32_t lL);
void herm_contract_3c(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs, const AtomBasis* basis_K,
                      const AtomBasis* basis_A, const AtomBasis* basis_B, int32_t n_aux, int32_t n_pairs, int32_t lK,
                      int32_t la, int32_t lb, double threshold);
void herm_contract_3c_2set(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs,
                           const AtomBasis* basis_K, const AtomBasis* basis_A, const AtomBasis* basis_B, int32_t n_aux,
                           int32_t n_pairs, int32_t lK, int32_t la, int32_t lb, double threshold);
void herm_contract_3c_complex(std::complex<double>* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs,
                              const AtomBasis* basis_K, const AtomBasis* basis_A, const AtomBasis* basis_B,
                              int32_t n_aux, int32_t n_pairs, int32_t lK, int32_t la, int32_t lb, double threshold);
void herm_contract_3c_d1(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs,
                         const AtomBasis* basis_K, const AtomBasis* basis_A, const AtomBasis* basis_B, int32_t n_aux,
                         int32_t n_pairs, int32_t lK, int32_t la, int32_t lb, double threshold);
void herm_contract_3c_grad(const double* density, double* grad, const PrimitiveRecord* aux,
                           const PrimitiveRecord* pairs, const AtomBasis* basis_K, const AtomBasis* basis_A,
                           const AtomBasis* basis_B, int32_t n_aux, int32_t n_pairs, int32_t lK, int32_t la, int32_t lb,
                           double threshold);
void herm_contract_3c_2set_grad(const double* density, double* grad, const PrimitiveRecord* aux,
                                const PrimitiveRecord* pairs, const AtomBasis* basis_K, const AtomBasis* basis_A,
                                const AtomBasis* basis_B, int32_t n_aux, int32_t n_pairs, int32_t lK, int32_t la,
                                int32_t lb, double threshold);

// acc += block with the value at [k][b][a] (a < 8la+4 fastest, b < 4lb+2, k
// over (4lc+2)(4ld+2) ket indices) scaled by (a < 4la ? fA1 : fA2)
// (b < 2lb ? fB1 : fB2).
void spinor_block_axpy_bra(std::complex<double>* acc, const std::complex<double>* block, int32_t la, int32_t lb,
                           int32_t lc, int32_t ld, double fA1, double fA2, double fB1, double fB2);
// out += acc with the bra part (8la+4)(4lb+2) at ket index d (4lc+2) + c
// scaled by (c < 2lc ? fC1 : fC2) (d < 2ld ? fD1 : fD2).
void spinor_block_axpy_ket(std::complex<double>* out, const std::complex<double>* acc, int32_t la, int32_t lb,
                           int32_t lc, int32_t ld, double fC1, double fC2, double fD1, double fD2);
