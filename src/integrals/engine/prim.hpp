// Primitive records and screened primitive-pair lists.
//
// Every integral of the engine is computed over primitive Gaussians by the
// McMurchie-Davidson scheme. The product of a primitive of exponent a on atom
// A and one of exponent b on atom B is one Gaussian of exponent p = a + b at
// P = (a A + b B) / p; everything an integral needs of it is carried by one
// PrimitiveRecord and its Hermite vectors (HermiteVector, cart.hpp).
//
// Lists: n records followed by one spare record whose only set field is
// buffer1, the end of record n - 1's storage; so record k's storage runs from
// its buffer1 to the buffer1 of record k + 1. All Hermite storage of a list is
// one arena block allocated directly after the record array, record after
// record; record k owns ncomp herm_count(L_k) doubles (one-buffer list,
// buffer2 == buffer1) or twice that (two-buffer list: buffer2 begins where
// buffer1's ncomp vectors end). The caller owns both blocks and releases them
// together with one mem_free of the record array.
//
// Component sets: with S consecutive vectors per component, set s of
// component j starts at herm_count(L) (S j + s). Expansions write buffer 1,
// kernels add into buffer 2, contractions read buffer 2.
#pragma once

#include <cstddef>
#include <cstdint>

struct AtomBasis;

// One primitive or one primitive pair (72 bytes).
struct PrimitiveRecord {
  double exponent;     // p = a + b for a pair; the primitive's own exponent otherwise
  double prefactor;    // pair: K = 2 pi^(5/2) exp(-mu R^2) / p^(3/2), mu = ab/p, R = A - B; one primitive: as its builder states
  double centre[3];    // pair: P = (a A + b B) / p (bohr); one primitive: its atom's position
  int32_t degree;      // L, highest t + u + v of the record's Hermite vectors
  int32_t prim_a;      // position of the primitive in atom A's exponent list
  int32_t prim_b;      // position of the primitive in atom B's exponent list
  double* buffer1;     // ncomp Hermite vectors of degree L (stride herm_count(L)); not owned
  double* buffer2;     // a second set of ncomp vectors, or equal to buffer1; not owned
};
static_assert(sizeof(PrimitiveRecord) == 72);
static_assert(offsetof(PrimitiveRecord, exponent) == 0 && offsetof(PrimitiveRecord, prefactor) == 8 &&
              offsetof(PrimitiveRecord, centre) == 16 && offsetof(PrimitiveRecord, degree) == 40 &&
              offsetof(PrimitiveRecord, prim_a) == 44 && offsetof(PrimitiveRecord, prim_b) == 48 &&
              offsetof(PrimitiveRecord, buffer1) == 56 && offsetof(PrimitiveRecord, buffer2) == 64);

inline constexpr double kPrimPi52x2 = 2.0 * 17.493418327624862;  // 2 pi^(5/2), overlap prefactor of a pair
inline constexpr double kPrimInv2Pi = 0.15915494309189535;       // 1/(2 pi): K/(2 pi) is the pair's overlap factor
inline constexpr double kPrimInv2Pi52 = 0.028582178201868143;    // 1/(2 pi^(5/2)): Coulomb scale of two records
inline constexpr double kPrimMaxMuR2 = 40.0;                     // pairs with mu R^2 above this are dropped

// Screened primitive-pair list of atoms A and B (arena; caller frees with
// mem_free(*list_out)). centre_a, centre_b: positions (bohr). Pairs with
// mu R^2 > 40, and on distinct atoms (R^2 > 1e-16) those with
// threshold > |c_A c_B K| (c the largest |c1| of each primitive's row), are
// dropped. Records are B-major (B's primitive in the outer loop, A's inner,
// both ascending); degree L = l_high_A(i) + l_high_B(j) + extra_degree;
// ncomp vectors per buffer, two_buffers nonzero gives separate buffer 2.
// All storage comes back zeroed. n = 0 leaves *list_out null and the arena as
// it was.
void prim_pair_list(PrimitiveRecord** list_out, int32_t* count_out, const double* centre_a, const double* centre_b,
                    const AtomBasis* basis_a, const AtomBasis* basis_b, double threshold, int32_t extra_degree,
                    int32_t ncomp, int32_t two_buffers);
