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

// ---- local MP2 in the projected virtual space ------------------------------
//
// The virtual space of an occupied orbital is spanned by the basis functions
// of its domain atoms projected against the occupied space: column mu of
// P = 1 - C_o C_o^T S. Pair blocks (atom-domain pair list, pair_list.hpp) are
// m x m over the projected functions of D(j, k), m its number of functions.
// The operations below act on that layout; the unsuffixed ones of the same
// name on the virtual-domain layout.

void ri_pair_axpby_projected(const char* out, const char* in, const char* list, double a, double b);
void ri_pair_symmetrize_projected(const char* Y, const char* list);
void ri_pair_dot_projected(const char* A, const char* B, const char* list, double* result);
// Collective, data on the master: P = 1 - C_o C_o^T S (n x n) into outP,
// packed P^T S P into outS and packed P^T F P into outF, C_o the first N
// columns of C.
void ri_projected_virtual_basis(const char* S, const char* F, const char* C, const char* outS, const char* outF,
                                const char* outP, int n, int N);
// For every column (rows values) of table the rows whose value reaches t_rel
// times the column's largest value, ascending: lists [columns][rows] (0 after
// the last entry), counts [columns].
void ri_select_relative(const double* table, int* lists, int* counts, int columns, int rows, double t_rel);
// Atom domains (master writes): Loewdin populations Q(i, A) of the o
// orbitals from column first of C over the atoms (S^(1/2) the first packed
// matrix of S12, atom offsets nr_b), every atom with Q >= t_rel max_A Q;
// writes o counts and o rows of nAtom to Kro; prints "Qro:" and "kro:".
void ri_qro_kro_step(double t_rel, const char* S12, const char* C, const char* nr_b, const char* Kro, int n,
                     int first, int o, int nAtom);
// Per pair: the pseudo-canonical orthonormal functions of the domain (the
// overlap eigenvectors with eigenvalue >= thr, scaled, then rotated to
// diagonalise the Fock matrix): m energies (r, ascending, then zeros) and
// an m x m matrix whose first r columns are the functions. Writes the
// r-table into the list and prints it ("nv:").
void ri_pair_domain_basis(const char* Cnnoo, const char* list, const char* Snn, const char* Fnn, double thr);
// X = V Z V^T with Z_ab = (V^T G V)_ab / (f_jj + f_kk - e_a - e_b - s), s =
// max(0, 0.25 - smallest gap e_0 + e_0 - f_jj - f_kk of the pair).
void ri_pair_precondition_projected(const char* X, const char* G, const char* Cnnoo, const char* list,
                                    const char* Foo);
// Y(j, l) = sum over k and the l with |f_kl| >= thr (l = k included) of
// -2 f_kl S X(j, k) S on the atoms that D(j, l) shares with the extended set
// of D(j, k) (atoms coupled to it by an overlap block of norm >= thr).
void ri_pair_occ_coupling_projected(const char* Y, const char* X, const char* list, const char* Snn,
                                    const char* Foo, double thr);
// Y(j, k) += F_D X S_D + S_D X F_D on the pair domain.
void ri_pair_fock_projected(const char* Y, const char* X, const char* list, const char* Snn, const char* Fnn);

// Densities of the projected pair amplitudes. Virtual: D = sum over pairs
// of 2 T~^T S_D T, W = sum of 2 T~^T F_D T (T~ = 2T - T^T), packed n x n,
// written and printed ("Wnn:", "Dnn:") by the master.
void ri_lmp2_virtual_density(const char* T, const char* list, const char* Snn, const char* Fnn, const char* Wnn,
                             const char* Dnn);
// Occupied: packed o x o Doo(k, l) = -2 sum_j T(j, l) . (S T~(j, k) S) over
// the Fock couplings |f_kl| >= thr; W gains the occupied coupling terms.
void ri_lmp2_occupied_density(const char* T, const char* list, const char* Snn, const char* Foo, const char* Wnn,
                              const char* Doo, double thr);
// Y = -(Yvv S + S Yvv^T) C_o (n x N) written over Yno and printed, C_o the
// first N columns of C.
void ri_projector_gradient_term(const char* Yno, const char* C, const char* S, const char* Fa, const char* Yvv,
                                const char* Dnn, const char* Wnn, int n, int N);

// The projected local MP2 driver. Stores "Energy" = "ESCF" + E2 and "Ec" =
// E2, forms the densities and the projector term of the orbital gradient,
// checks it against central differences for every occupied-virtual pair
// ("Y(a,i)" lines) and ends the run with exit status 0.
[[noreturn]] void ri_lmp2_projected(
    const char* Fa, const char* S, const char* S12, const char* Sxyz, const char* Ca, const char* Snn,
    double convergence, double thr, const char* Fnn, const char* Foo, const char* Wnn, const char* Dnn,
    const char* Doo, const char* locCa, const char* Caa, const char* Cnv, const char* Yno, const char* Yvv,
    const char* index, const char* data, const char* VMM, const char* PMM, const char* nr_b, const char* Kro,
    const char* Iman, const char* Rman, const char* Imna, const char* Rmna, const char* IMNa, const char* RMNa,
    const char* Imva, const char* Rmva, const char* Pmva, const char* Innoo, const char* Rnnoo, const char* Cnnoo,
    const char* Tnnoo, const char* Gnnoo, const char* Xnnoo, const char* Ynnoo, double* energy, int c, int o, int n,
    int nfit, int nAtom, int iterations);
