// Fock-type builds from the stored integral stream (stream.hpp): every pass
// reads its process's stream once, digests each record into shell-blocked
// result slots (blocks.hpp), folds the results back into packed or square
// matrices, sums them onto the master and lets the master store them.
//
// J(D)[mu][nu] = sum_ls (mu nu|l s) D[l][s], K(D)[mu][l] = sum_ns (mu nu|l s) D[nu][s].
// Densities and results: k matrices one after another in one store entry
// (matrix t at t times the matrix size), packed symmetric (N(N+1)/2
// doubles), packed antisymmetric or square (N^2, row by row). N must be the
// stream's function count (checked: a mismatch ends the run with a
// message). All passes are collective; only the master's store receives the
// results.
#pragma once

#include <cstdint>

// out[t] = 2J(D_t) - K(D_t), packed.
void corr_fock_from_file(const char* out, const char* in, const char* stream, int N, int k);
// outA[t] = J(A_t + B_t) - K(A_t), outB[t] = J(A_t + B_t) - K(B_t), packed.
void corr_fock_pair_from_file(const char* outA, const char* outB, const char* inA, const char* inB,
                              const char* stream, int N, int k);
// Magnetic exchange-type matrices of the magnetic stream: out x, y, z at
// offsets 0, 1, 2 times N(N+1)/2, packed antisymmetric; each printed after
// "F%c:" on the master.
void corr_fock_magnetic_from_file(const char* out, const char* in, const char* stream, int N);
// outJ = 2J(D), outK = -K(D); the one matrix 2J(D) - K(D) when both names are
// the same.
void corr_fock_jk_from_file(const char* outJ, const char* outK, const char* in, const char* stream, int N);
// outJ = J(D1 + D2), outK1 = -K(D1), outK2 = -K(D2), packed.
void corr_fock_open_from_file(const char* outJ, const char* outK1, const char* outK2, const char* in1,
                              const char* in2, const char* stream, int N);
// Square, non-symmetric densities: out[t] = 2J(D_t) - K(D_t).
void corr_fock_general_from_file(const char* out, const char* in, const char* stream, int N, int k);
// Square: outA[t] = J(A_t + B_t) - K(A_t), outB[t] = J(A_t + B_t) - K(B_t).
void corr_fock_general_pair_from_file(const char* outA, const char* outB, const char* inA, const char* inB,
                                      const char* stream, int N, int k);
// Square: out[t] = -K(D_t).
void corr_exchange_general_from_file(const char* out, const char* in, const char* stream, int N, int k);

// ---- digestion kernels -----------------------------------------------------------
// One record's values v (a slowest, d fastest, weights included) against
// the density blocks D and into the result blocks F, each pointer at the
// start of its block's slot group (offs[X ns + Y] times the slot count).
// Blocks, densities then results in the same order:
//   a..e: (c,d), (a,b), (b,d), (b,c), (a,d), (a,c)
//   f, g: (c,d), (d,c), (a,b), (b,a), (b,d), (d,b), (b,c), (c,b), (a,d), (d,a), (a,c), (c,a)
//   h:    (b,d), (d,b), (b,c), (c,b), (a,d), (d,a), (a,c), (c,a)
// Symmetric rule (F, D of one slot): F(c,d) += f v D(a,b); F(a,b) += f v
// D(c,d); F(b,d) -= v D(a,c); F(b,c) -= v D(a,d); F(a,d) -= v D(b,c);
// F(a,c) -= v D(b,d) (the fold adds the transposed positions).
//   b: f = 4, k slots;  a: f = 2, 2k slots in pairs, Coulomb of the pair sum
//   into both;  d: one density, Coulomb into slot 0, exchange into slot 1;
//   e: two densities, Coulomb of their sum into 0, exchange into 1 and 2;
//   f, g, h: general densities, no fold (f: g = 2v per slot, g: g = v with
//   the pair summed, h: exchange only); c: magnetic, six values per element.
void int2e_digest_jk_a(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na,
                       int k);
void int2e_digest_jk_b(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na,
                       int k);
void int2e_digest_jk_c(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na);
void int2e_digest_jk_d(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na);
void int2e_digest_jk_e(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na);
// d and e with the values of one (a, b) in a row of nc nd, rows ld apart
// (a record's values within a larger block).
void int2e_digest_jk_d_rows(const double* v, int64_t ld, const double* const* D, double* const* F, int nd, int nc,
                            int nb, int na);
void int2e_digest_jk_e_rows(const double* v, int64_t ld, const double* const* D, double* const* F, int nd, int nc,
                            int nb, int na);
void int2e_digest_jk_f(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na,
                       int k);
void int2e_digest_jk_g(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na,
                       int k);
void int2e_digest_jk_h(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na,
                       int k);
