// Passes of the CAS-SCF drivers over the stored two-electron integral
// stream (Int2eFile, integrals/twoel/stream.hpp) of every process.
//
// Blocked matrix set (BlockedMatrixSet): nvec AO matrices in shell-pair
// blocks (int2e_block_pair_offsets), the members interleaved: element e of
// member v at e nvec + v. Active orbitals: columns Ni..Ni+No-1 of the
// coefficient entry (orbital j's nbf coefficients at j nbf); active pairs
// k = t(t+1)/2 + u, t >= u, np = No(No+1)/2. Packed AO matrices: nao =
// nbf(nbf+1)/2 doubles, (x, y), x >= y, at x(x+1)/2 + y.
#pragma once

#include <cstdint>

// One pass over the own integral stream. Writes on the master, at offset 0
// and increasing offsets: F (packed, nao) = sum_cd (2(xy|cd) - (xc|yd))
// Dinact(c, d) with Dinact the packed density entry D; R: per pair k the
// packed (xy|tu) at k nao; Q: per pair k the square (xt|yu) (row x, column
// y, nbf^2 doubles) at k nbf^2. Collective.
void mc_integral_blocks_a(const char* F, const char* R, const char* Q, const char* D, const char* C,
                          const char* stream, int nbf, int Ni, int No);
// Overwrites every value of the own integral stream with the AO
// two-particle density of the CAS-SCF state,
//   2 Dc(cd) X(ab) + 2 Dc(ab) X(cd) - 1/2 (Dc(bd) X(ac) + Dc(bc) X(ad) +
//   Dc(ac) X(bd) + Dc(ad) X(bc)) + 4 sum_k (d_k(cd) T_k(ab) + d_k(ab) T_k(cd)),
// X = 2 D - Dc, d_k the symmetrised active pair products, T_k the k-th
// packed matrix of the entry Poo; header and record words are kept. Refuses
// a stream written in both orders (stored setting "v_typ" 2) and marks the
// stream as holding a density. Collective.
void mc_integral_blocks_b(const char* Dc, const char* D, const char* Poo, const char* C, const char* stream,
                          int nbf, int Ni, int No);

// Digests the values v of one record (shells a, b, c, d of sizes na, nb,
// nc, nd; d fastest) into the output set (nvec = 2 np + 1): P and O hold
// the block bases of the shell pairs (c,d), (a,b), (b,d), (d,b), (b,c),
// (c,b), (a,d), (d,a), (a,c), (c,a) in the input and the output set.
void mc_digest_batch(const double* v, const double* const P[10], double* const O[10], int na, int nb, int nc, int nd,
                     int np);
// The density values of one record (order of the record) into out, from
// the block bases of (c,d), (a,b), (b,d), (b,c), (a,d), (a,c) of the input
// set (nvec = 2 np + 2).
void mc_density_batch(double* out, const double* const S[6], int na, int nb, int nc, int nd, int np);
// Members first + k of the blocked set B: (C_t(x) C_u(y) + C_u(x) C_t(y))/2
// (plain 0) or C_t(x) C_u(y) (plain 1) for every pair k, from the No active
// orbitals Ca (nbf coefficients each).
void mc_active_pair_products(const double* Ca, double* B, const int32_t* first, const int64_t* offs, int first_member,
                             int ns, int nvec, int No, int plain);
