// Closed-shell local MP2 with density-fitted integrals on localised occupied
// and virtual orbitals: virtual domains from an energy estimate, pair
// domains as unions, and the first-order amplitudes from the Hylleraas
// functional by preconditioned steepest descent over per-process pair
// blocks (layouts in rihf/sparse/sparse_kernels.hpp).
//
// Pair arrays follow the pair list "Innoo": per held orbital j (index order)
// and partner k = 0 .. o-1 one m x m block over D(j, k), element (a, b) at
// a m + b, a on j's side. Pair inner product (A, B) = sum over blocks of
// sum_ab A_ab (2 B_ab - B_ba). All operations are collective unless marked.
#pragma once

// out = b out + a in for every block (a, b broadcast from the master; a = 0
// reads no in, b = 0 starts from zero); out is created with the list's size.
void ri_pair_axpby(const char* out, const char* in, const char* list, double a, double b);
// X(j,k)_ab = b X + a G_ab / (f_aa + f_bb - f_jj - f_kk + s) with the local
// Fock diagonals and s = max(0, 0.25 - smallest such gap).
void ri_pair_precondition(const char* X, const char* G, const char* list, const char* Foo, const char* Fvv, double a,
                          double b);
// Y(j, l) = sum over k and the l with |f_kl| >= thr (l = k included) of
// -2 f_kl X(j, k) on the entries common to the two pair domains.
void ri_pair_occ_coupling(const char* Y, const char* X, const char* list, const char* Foo, double thr);
// Y(j, k) += F_D X(j, k) + X(j, k) F_D, F_D the local virtual Fock matrix on
// the pair domain.
void ri_pair_fock_vv(const char* Y, const char* X, const char* list, const char* Fvv);
// Y(j, k) = (Y(j, k) + Y(k, j)^T) / 2 and Y(k, j) its transpose; blocks of
// pairs held by two processes are exchanged.
void ri_pair_symmetrize(const char* Y, const char* list);
// The pair inner product (A, B), stored through result on the master.
void ri_pair_dot(const char* A, const char* B, const char* list, double* result);
// out (master) = C^T F C, packed count x count, C the count columns of the
// n x n coefficients from column first, F packed n x n.
void ri_transform_block_two_sided(const char* out, const char* F, const char* C, int n, int first, int count);
// Master: virtual domains. E(i, a) = R(i, a)^2 / (f_aa - f_ii) (a gap of
// 1e-8 or less puts a in the domain); the domain of i is every a with
// E(i, a) >= thr; writes o counts and o rows of v (-1 after a shorter row).
void ri_evo_kvo_step(const char* Rvo, const char* Foo, const char* Fvv, const char* Kvo, int o, int v, double thr);

// The local MP2 driver; *energy (master) receives the correlation energy
// (the Hylleraas functional of the last iteration).
void ri_lmp2(const char* Fa, const char* S, const char* Sxyz, const char* Ca, const char* Foo, const char* Fvv,
             const char* Doo, const char* Dvv, const char* Cna, const char* Yna, const char* index, const char* data,
             const char* VMM, const char* PMM, const char* Rvo, const char* Kvo, const char* Iman, const char* Rman,
             const char* Imna, const char* Rmna, const char* IMNa, const char* RMNa, const char* Imva,
             const char* Rmva, const char* Pmva, const char* Innoo, const char* Rnnoo, const char* Cnnoo,
             const char* Tnnoo, const char* Gnnoo, const char* Xnnoo, const char* Ynnoo, double* energy, int c, int o,
             int n, int nfit, int iterations, double ecut, double convergence, double thr);
