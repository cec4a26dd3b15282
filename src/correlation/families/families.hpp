// Method families over correlated occupied and virtual orbitals: the naming
// of their stored arrays, their integral transformations, and their
// perturbation-theory solvers (MP2 to MP4, MP4 with iterated triples, the
// closed-shell first-order doubles solvers, local and orbital-specific MP2,
// optimised zeroth-order operators, MP2 pair diagonalisation).
//
// Array naming: "ci_" + kind letter (F Fock, R integrals, S overlap, V
// zeroth-order operator stack, T amplitudes, Z left-hand amplitudes, D and P
// one- and two-particle densities, X and Y intermediates, C coefficients) +
// one letter per index (o occupied, v virtual, n all functions, m a second
// function set) from the fastest-running index to the slowest + in the
// unrestricted family a spin suffix ("a"/"b" for two indices; "xy" for four:
// letters 1 and 3 of spin x, 2 and 4 of spin y). Element (x1, x2, x3, x4),
// x1 fastest, sits at x1 + d1 (x2 + d2 (x3 + d3 x4)) and holds <x1 x2||x3 x4>
// (spin orbitals and same-spin blocks) or <x1 x2|x3 x4> = (x1 x3|x2 x4)
// (closed shell, opposite-spin blocks). Written slowest first "ci_Rvvoo" is
// R[i][j][a][b] at ((i No + j) Nv + a) Nv + b, the layout of the doubles
// amplitudes (correlation/sdk/sdk.hpp). Spin-orbital spaces hold the alpha
// orbitals first, then the beta ones.
//
// Every routine here runs on the calling process alone. Routines taking
// store names read each input whole from offset 0 and write each result
// whole at offset 0; work memory comes from the arena in one block per
// routine and is released before return. Element counts are 64-bit; an array
// of 2^31 elements or more is refused with a message naming it.
#pragma once

#include <cstdint>
#include <string>

// ------------------------------------------------------------ array names
// Writes "ci_" + kind + letters + spin (spin may be null) into out (at least
// 17 bytes); a name longer than the store's 16 significant characters ends
// the run with a message.
void fam_array_name(char* out, char kind, const char* letters, const char* spin);
// Element count of an array with the given index letters: o counts no, v nv,
// n and m count n. Refuses (message, end of run) a count of 2^31 or more,
// naming what.
int64_t fam_array_count(const char* letters, int no, int nv, int n, const char* what);
// The same check on a count formed by the caller; returns it.
int64_t fam_check_count(int64_t count, const char* what);

// ---------------------------------------------------- integral transformations
// dst (ni x nj x nk x nl window at (p0, q0, r0, s0) of a D1 x D2 x D3 array,
// first index fastest) += src(i0 + i, j0 + j, k0 + k, l0 + l) (mode > 0),
// -= src(j0 + j, i0 + i, ...) (mode < 0), or += the difference of the two
// (mode 0); src is a full m^4 array, first index fastest. D4 is not used.
void sdk_reorder_mo_block(double* dst, const double* src, int i0, int j0, int k0, int l0, int ni, int nj, int nk,
                          int nl, int p0, int q0, int r0, int s0, int D1, int D2, int D3, int D4, int m, int mode);
// Spin-orbital blocks: the nine outputs must exist with their sizes. Ca, Cb
// coefficient arrays (orbital p at p N), Fa, Fb packed Fock matrices, ints
// the stored atomic-orbital integrals.
void fam_tran_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Ca,
                const char* Cb, const char* Fa, const char* Fb, const char* ints, int N, int Nc, int Noa, int Nob);
// Unrestricted blocks; names[0..5] the Fock blocks Fooa, Foob, Fvoa, Fvob,
// Fvva, Fvvb, names[6..29] the integral blocks by class oooo, vooo, vvoo,
// vovo, vvvo, vvvv and within a class aa, ba, bb, ab. Creates all 30.
void fam_tran_u(const char* const* names, const char* Ca, const char* Cb, const char* Fa, const char* Fb,
                const char* ints, int N, int Nc, int Noa, int Nob);
// Closed-shell blocks (creates its 12 outputs): plain <pq|rs>, "ci_Svv", and
// blocks 0 to 5 of the Voo / Vvv stacks from H1, F - H2 and the first four
// packed matrices of Hset (zero when Hset is null; each occupied block printed). local: the virtual
// space is the N columns of Cloc.
void fam_tran_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Svv, const char* Roooo,
                const char* Rvooo, const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv,
                const char* Voo, const char* Vvv, const char* C, const char* Cloc, const char* S, const char* F,
                const char* ints, const char* H1, const char* H2, const char* Hset, int N, int Nc, int No,
                int local);

// ----------------------------------------------------------- MP2 and MP4
// Prints " E2=..." (spin orbitals) from the antisymmetrised block.
void mp_mp2_s(const char* Foo, const char* Fvv, const char* Rvvoo, int No, int Nv);
// Prints "\n E2=...\n\n" from the three unrestricted vvoo blocks.
void mp_mp2_u(const char* Fooa, const char* Foob, const char* Fvva, const char* Fvvb, const char* Rvvooaa,
              const char* Rvvoobb, const char* Rvvooab, int Noa, int Nob, int Nva, int Nvb);
// MP4 of the spin-orbital family from its nine blocks (Foo, Fvo, Fvv, Roooo,
// Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv): prints every energy piece; *E =
// E(2) + E(3) + E(4). The _n8 form takes its quadruples energy from the
// explicit eight-index sum and leaves *E alone.
void mp_mp4_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
              const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, double* E, int No, int Nv);
void mp_mp4_n8_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, double* E, int No,
                 int Nv);
// Unrestricted MP4 from its 27 blocks (Fooa, Foob, Fvoa, Fvob, Fvva, Fvvb,
// Rooooaa, Roooobb, Rooooab, Rvoooaa, Rvooobb, Rvoooab, Rvoooba, Rvvooaa,
// Rvvoobb, Rvvooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba, Rvvvoaa, Rvvvobb,
// Rvvvoab, Rvvvoba, Rvvvvaa, Rvvvvbb, Rvvvvab); *E = E(2) + E(3) + E(4).
void mp_mp4_u(const char* const* names, double* E, int Noa, int Nob, int Nva, int Nvb);
// Closed-shell MP4: prints the pieces, *E = E(4)3 alone, and writes zero
// blocks of the nine input sizes under the nine output names.
void mp_mp4_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
              const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Doo,
              const char* Dvo, const char* Dvv, const char* Poooo, const char* Pvooo, const char* Pvvoo,
              const char* Pvovo, const char* Pvvvo, const char* Pvvvv, double* E, int No, int Nv);

// ---------------------------------------------------- MP4 iterated triples
// Spin-orbital E(4)3 from explicit triples, the factorised triples fit
// (conjugate gradients, one line per step) and E(5)3 three ways. E unused.
void mp_mp4t_s(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvooo, const char* Rvovo,
               const char* Rvvoo, const char* Rvvvo, const char* Rvvvv, double* E, int No, int Nv);
// The fit functional F(A) = Y.X/36 + W.X/18 (X the factorised triples of
// T2 and A, Y the Fock operator on X), its gradient (helper_b), a
// central-difference check of that gradient, and the operator alone.
double mp_helper_a(const double* Foo, const double* Fvv, const double* W, const double* T2, const double* Avooo,
                   const double* Avvvo, int No, int Nv);
double mp_helper_b(double* Gvooo, double* Gvvvo, const double* Foo, const double* Fvv, const double* W,
                   const double* T2, const double* Avooo, const double* Avvvo, int No, int Nv);
void mp_mp4t_grad_test(const double* Foo, const double* Fvv, const double* W, const double* T2, double* Avooo,
                       double* Avvvo, int No, int Nv);
void mp_mp4t_operator(double* Qvooo, double* Qvvvo, const double* Foo, const double* Fvv, const double* T2,
                      const double* Avooo, const double* Avvvo, int No, int Nv);

// --------------------------------------- closed-shell first-order doubles
// Solves sum_k (F(i,k) X(k,j,a,b) + F(j,k) X(i,k,a,b)) - sum_c (F(a,c)
// X(i,j,c,b) + F(b,c) X(i,j,a,c)) = B(i,j,a,b) for pair-symmetric B with
// full symmetric Fock blocks: preconditioned line search (at most 64 steps;
// a line when it stops unconverged). X overwritten.
void sdk_t2_solve_r(double* X, const double* B, const double* Foo, const double* Fvv, int No, int Nv);
// The same equation solved in the eigenbases of Foo and Fvv.
void sdk_t2_solve_eigen_r(double* X, const double* B, const double* Foo, const double* Fvv, int No, int Nv);
// X in place: dir 1 into the eigenvector basis (Uo^T . Uo over occupied
// pairs, Uv^T . Uv over virtual pairs; columns of U the vectors), -1 back.
void sdk_t2_eigen_tran_r(double* X, const double* Uo, const double* Uv, int No, int Nv, int dir);
// Q[i Nv + a] = X(i,i,a,a).
void sdk_t2_diag_extract_r(double* Q, const double* X, int No, int Nv);
// Prints "o(i):" and the occupation numbers of the orbital-specific
// virtuals of every occupied orbital.
void sdk_osv_print_r(const double* T, int No, int Nv);
// Closed-shell MP2 with full Fock blocks: *E = E2; writes Doo, Dvv and the
// vvoo density block P = 2 (2 T - T swapped).
void mp_mp2_r(const char* Foo, const char* Fvv, const char* K, const char* Doo, const char* Dvv, const char* P,
              double* E, int No, int Nv);

// ------------------------------------------------------------- local MP2
void mp_lmp2_r(const char* Foo, const char* Fvv, const char* Svv, const char* K, const char* offsets, double* E,
               int Nat, int No, int Nv);
// Y += the pair-exact preconditioned image of R (pair domains Mk, virtual
// overlap Svv).
void sdk_t2_pair_precond_r(double* Y, const double* R, const double* Mk, const double* Foo, const double* Fvv,
                           const double* Svv, int No, int Nv);
// Y_ij += S G S + F T_ij S + S T_ij F, G = -sum_k (Foo(j,k) T_ik + Foo(i,k) T_kj).
void sdk_t2_pair_op_r(double* Y, const double* T, const double* Foo, const double* Fvv, const double* Svv, int No,
                      int Nv);
void sdk_t2_solve_pair_r(double* X, const double* B, const double* Foo, const double* Fvv, const double* Svv,
                         const double* Mk, int No, int Nv);
// Domain fractions q (No x Nat) and orbital masks m (No x Nv) from the
// per-orbital values Q (No x Nv) over functions grouped by atom (offsets,
// Nat + 1 entries); an atom counts when its fraction exceeds thr.
void sdk_lmp2_domains(double* q, double* m, const double* Q, const int32_t* offsets, int Nat, int No, int Nv,
                      double thr);
// Mk(i,j,a,b) = max(m(i,a), m(j,a)) max(m(i,b), m(j,b)).
void sdk_lmp2_pair_mask(double* Mk, const double* m, int No, int Nv);
void mp_olmp2_r(const char* Foo, const char* Fvv, const char* K, const char* Doo, const char* Dvv, const char* P,
                double* E, int No, int Nv);
void sdk_osv_build_r(const double* Foo, const double* Fvv, const double* K, double* C, double* w, int* nv, int No,
                     int Nv, double thr);
// *E = 2 e2(T, K) + e2(T, A(T)), A the Fock operator of the first-order
// equation: the Hylleraas functional.
void mp_olmp2_helper(const double* Foo, const double* Fvv, const double* K, const double* T, double* E, int No,
                     int Nv);

// -------------------------------------------- optimised zeroth-order operator
void mp_mmp2_r(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
               const char* Rvvvv, const char* Voo, const char* Vvv, double* E, int No, int Nv);
void mp_mmp2_step_a(const double* Foo, const double* Fvv, const double* Roooo, const double* Rvvoo,
                    const double* Rvovo, const double* Rvvvv, const double* Voo, const double* Vvv, double* Goo,
                    double* Gvv, double* E, int No, int Nv);
void mp_mmp2_step_b(const double* Foo, const double* Fvv, const double* Roooo, const double* Rvvoo,
                    const double* Rvovo, const double* Rvvvv, const double* Voo, const double* Vvv, const double* Xoo,
                    const double* Xvv, double* Hoo, double* Hvv, int No, int Nv);
void mp_mmp2_ccd_oo_r(const char* Foo, const char* Fvv, const char* Voo, const char* Vvv, const char* K,
                      const char* T, const char* Doo, const char* Dvv, int No, int Nv);
void mp_oo_helper_c(const double* Aoo, const double* Avv, const double* Voo, const double* Vvv, const double* K,
                    double* Goo, double* Gvv, double* f, int No, int Nv);
void mp_oo_helper_d(const double* Aoo, const double* Avv, const double* Voo, const double* Vvv, const double* K,
                    const double* Xoo, const double* Xvv, double* Hoo, double* Hvv, int No, int Nv);
// Central differences (steps 1e-4 on both mirror elements, halved for a
// pair) of the density objective against its analytic gradient, printed.
void mp_oo_helper_grad_test(const double* Aoo, const double* Avv, double* Voo, double* Vvv, const double* K, int No,
                            int Nv);
void mp_mmp2c_ccd_oo_r(const char* Foo, const char* Fvv, const char* Voo, const char* Vvv, const char* K,
                       const char* T, int No, int Nv);
void mp_oo_helper_b(const double* K, const double* Tc, const double* Foo, const double* Fvv, const double* Voo,
                    const double* Vvv, double* Goo, double* Gvv, double* f, int No, int Nv);
void mp_oo_helper_a(const double* K, const double* Tc, const double* Foo, const double* Fvv, const double* Voo,
                    const double* Vvv, const double* Xoo, const double* Xvv, double* Hoo, double* Hvv, int No,
                    int Nv);

// ------------------------------------------------ MP2 pair diagonalisation
void mp_mp2_diag_r(const char* Foo, const char* Fvv, const char* K, double* E, int No, int Nv);
void mp_pair_u(const char* Fooa, const char* Foob, const char* Fvva, const char* Fvvb, const char* Raa,
               const char* Rbb, const char* Rab, int Noa, int Nob, int Nva, int Nvb);

// ------------------------------------- closed-shell MP3, MP4DQ, MP4SDQ, PT4SDQ
// MP3 and MP4DQ: *E = E(2) + E(3) (MP3) or E(c); the densities are the
// derivatives of that energy with respect to the stored blocks.
void mp_mp3_r(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
              const char* Rvvvv, const char* Doo, const char* Dvv, const char* Poooo, const char* Pvvoo,
              const char* Pvovo, const char* Pvvvv, double* E, int No, int Nv);
void mp_mp4dq_r(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                const char* Rvvvv, const char* Doo, const char* Dvv, const char* Poooo, const char* Pvvoo,
                const char* Pvovo, const char* Pvvvv, double* E, int No, int Nv);
void mp_mp4sdq_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Doo,
                 const char* Dvo, const char* Dvv, const char* Poooo, const char* Pvooo, const char* Pvvoo,
                 const char* Pvovo, const char* Pvvvo, const char* Pvvvv, double* E, int No, int Nv);
// Zeroth-order blocks Hoo, Hvv (block 0 of the stored stacks); Xoo, Xvv the
// parts of the one-particle density that belong to H.
void mp_pt4sdq_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Hoo,
                 const char* Hvv, const char* Doo, const char* Dvo, const char* Dvv, const char* Poooo,
                 const char* Pvooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvo, const char* Pvvvv,
                 const char* Xoo, const char* Xvv, double* E, int No, int Nv);
// H = (Foo, diag(ev)), ev the Nv stored virtual energies.
void mp_pt4sdq_v_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                   const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* ev,
                   const char* Doo, const char* Dvo, const char* Dvv, const char* Xvv, const char* Poooo,
                   const char* Pvooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvo, const char* Pvvvv,
                   double* E, int No, int Nv);

// ------------------------------------------------------------ method tables
// One solver call of a method table: the solver's name, its store-name
// arguments in order, the energy destination (null when the solver takes
// none), its integer arguments in order and the threshold (has_thr).
// Every solver of the tables takes its arguments in this order.
struct FamCall {
  char solver[32];
  const char* names[64];
  int nnames;
  double* energy;
  int ints[8];
  int nints;
  double thr;
  int has_thr;
};
// Runs one call; the program's registry calls the solvers themselves, a
// test's registry may record the calls.
struct FamRegistry {
  void (*run)(const FamCall& call, void* context);
  void* context;
};
const FamRegistry& fam_solvers();

// The method tables. The method name is compared exactly (case, length)
// with every entry in table order; the calls of the matching entry run in
// order; a name that matches nothing runs nothing. names: the table's store
// names in order (spin orbitals: the 22 of Foo, Fvo, Fvv, Roooo, Rvooo,
// Rvvoo, Rvovo, Rvvvo, Rvvvv, Tvo, Tvvoo, Zvo, Zvvoo, Doo, Dvo, Dvv, Poooo,
// Pvooo, Pvvoo, Pvovo, Pvvvo, Pvvvv; unrestricted: the 59 of the six Fock
// blocks, 21 integral blocks, five amplitude blocks, six D and 21 P blocks;
// closed shell: the 28 of Foo, Fvo, Fvv, Svv, pt_ev, Roooo, Rvooo, Rvvoo,
// Rvovo, Rvvvo, Rvvvv, Voo, Vvv, Tvo, Tvvoo, Doo, Dvo, Dvv, Poooo, Pvooo,
// Pvvoo, Pvovo, Pvvvo, Pvvvv, Xoo, Xvv, Yvo, Yvvoo). State arguments that a
// solver cannot take (reduced states below zero, a selected state beyond the
// states computed) end the run with a message.
void fam_table_s(const char* const* names, const char* method, double* E, int No, int Nv, int IE, int NE,
                 const FamRegistry& reg = fam_solvers());
void fam_table_u(const char* const* names, const char* method, double* E, int Noa, int Nob, int Nva, int Nvb,
                 int IE, int NE, int last, const FamRegistry& reg = fam_solvers());
// k: 0 runs the ground state, the several-state solver and the left-hand
// step of "CCSDSD"; -1 leaves out the left-hand step; 1 runs the
// several-state solver alone. For IE > 0 the energy of state IE reaches *E
// when the entry is done; the left-hand step reads the CCSD energy there.
void fam_table_r(const char* const* names, const char* method, double* E, int Natom, int No, int Nv, int IE, int NE,
                 int k, const FamRegistry& reg = fam_solvers());

// The method words of a family (prefix "S_", "U_" or "R_"), space-separated
// and with the prefix, in table order: the entries of its method table and,
// for "U_", the methods its driver runs before the table (MP2, CIS and
// MP2_DIAG). Empty for another prefix.
std::string fam_method_words(const char* prefix);
// Whether the word (prefix and method, "S_CCSD") is one of those.
bool fam_has_method(const char* word);

// ------------------------------------------------------------------ drivers
// The drivers of the three families end the program (status 0) after their
// method, printing the energy the method reported (if any) with 12
// decimals; fam_calc_* do the same work and return that energy (NaN when the
// method reports none). Every one refuses a run
// on more than one process with a message.
// Ca, Cb orbitals (orbital p at p N), Fa, Fb packed Fock matrices, Int the
// stored atomic-orbital integrals, Method the theory name after its prefix,
// Noa = Na - Nc, Nob = Nb - Nc; NE, IE the number of states and the
// selected state (from 0).
double fam_calc_s(const char* Ca, const char* Cb, const char* Fa, const char* Fb, const char* Int, const char* Method,
                int N, int Nc, int Noa, int Nob, int NE, int IE);
double fam_calc_u(const char* Ca, const char* Cb, const char* Fa, const char* Fb, const char* Int, const char* Method,
                int N, int Nc, int Noa, int Nob, int NE, int IE);
[[noreturn]] void fam_run_s(const char* Ca, const char* Cb, const char* Fa, const char* Fb, const char* Int,
                            const char* Method, int N, int Nc, int Noa, int Nob, int NE, int IE);
[[noreturn]] void fam_run_u(const char* Ca, const char* Cb, const char* Fa, const char* Fb, const char* Int,
                            const char* Method, int N, int Nc, int Noa, int Nob, int NE, int IE);
// Closed shell: Ca, ea orbitals and energies, S, Fa packed overlap and Fock
// matrix, Sxyz the packed dipole matrices, T the one-electron matrix, FJ a
// second packed Fock-type matrix, Vloc at least four packed potential
// matrices (null: the transformation's potential blocks 2 to 5 are zero);
// No = Na - Nc. "PT4SDQ_V" rewrites Ca and ea (virtual orbitals
// re-diagonalised over FJ). After the method the densities of "CID", "MP3",
// "MP4DQ", "CCD", "MP4" and "PT4SDQ_V" are checked by central differences.
double fam_calc_r(const char* Ca, const char* ea, const char* S, const char* Fa, const char* Int, const char* Sxyz,
                const char* T, const char* FJ, const char* Vloc, const char* Method, int Natom, int N, int Nc, int No,
                int NE, int IE, const FamRegistry& reg = fam_solvers());
[[noreturn]] void fam_run_r(const char* Ca, const char* ea, const char* S, const char* Fa, const char* Int,
                            const char* Sxyz, const char* T, const char* FJ, const char* Vloc, const char* Method,
                            int Natom, int N, int Nc, int No, int NE, int IE);
// The density check of a closed-shell method over the driver's arrays: each
// unique element of the method's density blocks against the central
// difference (step 5e-5) of the table's energy in the matching input
// element, printed element by element and as numeric and difference
// matrices. Returns the largest difference (Xvv: on the diagonal; 0 for a
// method without check).
double fam_fd_check_r(const char* method, int Natom, int No, int Nv, int IE, int NE,
                      const FamRegistry& reg = fam_solvers());
// Orbitals k .. n-1 of CName (orbital j at j n) replaced by the eigenvectors
// of the packed n x n AName within their span, their energies in eName.
void fam_diagonalize_stored_block(const char* AName, const char* CName, const char* eName, int n, int k);

// ------------------------------------------------ density-fitted family
// Arrays (M fitting functions, N basis functions, Nc core, No occupied, Nv
// virtual orbitals; NN = N (N + 1) / 2): "ri_Foo" (i, j) at j No + i,
// "ri_Fvo" (a, i) at i Nv + a, "ri_Fvv" (a, b) at b Nv + a; fitted
// B(r, s, Q) = sum C(r,p) C(s,q) (pq|P) V^-1/2(P,Q): "ri_Room" at
// (Q No + j) No + i, "ri_Rvom" at (Q No + i) Nv + a, "ri_Rvvm" at
// (Q Nv + b) Nv + a; "ri_Rnnm" the unfitted (pq|P) at P NN + pq, pq =
// p (p + 1) / 2 + q, p >= q.
//
// (pq|P) from the stored three-centre file (index and data entries), pair
// major (P fastest), written to RnnmName.
void fam_fitted_transform_step(const char* Im3cName, const char* Vm3cName, const char* RnnmName);
// Creates and fills the seven arrays above (Fock from the packed FName and
// the orbitals CName; V^-1/2 the second packed matrix of MetricName).
void fam_ri_mo_integrals(const char* FooName, const char* FvoName, const char* FvvName, const char* RoomName,
                         const char* RvomName, const char* RvvmName, const char* CName, const char* FName,
                         const char* RnnmName, const char* MetricName, const char* Vm3cName, const char* Im3cName,
                         int M, int N, int Nc, int No);
// MP2 by explicit four-index sums over all ordered pairs: prints " Eab=",
// " Eaa=" (one spin's same-spin part) and " E2 ="; *E = E2. Denominators
// from the Fock diagonals.
void mp_ri_mp2(const char* FooName, const char* FvvName, const char* RvomName, double* E, int M, int No, int Nv);
// Opposite-spin MP2 with factorised amplitudes T(ai, bj) = sum_Q X(a,i,Q)
// X(b,j,Q): 24 preconditioned Newton-type steps on the Hylleraas functional
// E(X) = T.(Delta T) - 2 T.V, four lines per step. E is not written.
void mp_ri_mp2_vom(const char* FooName, const char* FvvName, const char* RvomName, double* E, int M, int No, int Nv);
// X = B / sqrt(2 (Fvv(a,a) - Foo(i,i))) (vom layout).
void sdk_denom_sqrt(const double* Foo, const double* Fvv, double* X, const double* B, int M, int No, int Nv);
// *E = the functional at X, G = a quarter of its gradient.
void mp_ri_vom_a(const double* Foo, const double* Fvv, const double* B, const double* X, double* G, double* E, int M,
                 int No, int Nv);
// Y = (G (X^T X)^+) / (Fvv(a,a) - Foo(i,i)); the pseudo-inverse drops
// eigenvalues below 1e-10 of the largest and prints how many.
void mp_ri_vom_c(const double* Foo, const double* Fvv, const double* X, double* Y, const double* G, int M, int No,
                 int Nv);
// Z = a quarter of the functional's Hessian at X applied to Y.
void mp_ri_vom_b(const double* Foo, const double* Fvv, const double* B, const double* X, const double* Y, double* Z,
                 int M, int No, int Nv);
// The closed-shell CID energy functional of T(i,j,a,b) = -sum_Q X(a,i,Q)
// X(b,j,Q) at X = B / sqrt(2 (Fvv - Foo)): prints " Eab=" and " g=" (0).
void mp_ri_cid_vom(const char* FooName, const char* FvvName, const char* RoomName, const char* RvomName,
                   const char* RvvmName, double* E, int M, int No, int Nv);
// *E = (2 e2(K, T) + Qd) / (1 + e2(T, T)) for the amplitudes of X; G = 0.
void mp_ri_cid_vom_a(const double* Foo, const double* Fvv, const double* Room, const double* Rvom, const double* Rvvm,
                     const double* X, double* G, double* E, int M, int No, int Nv);
// R(x1, x2, x3, x4) = sum_Q P1(x1, x3, Q) P2(x2, x4, Q), x1 fastest; P1 is
// d1 x d3 and P2 d2 x d4 per Q (first index fastest).
void mp_ri_cid_vom_b(double* R, const double* P1, const double* P2, int M, int d1, int d2, int d3, int d4);
// *out = the closed-shell doubles-doubles sum <T|H - E0|T> of the
// amplitudes T (doubles layout) with Fock blocks Foo, Fvv and the integrals
// Koooo(i,j,k,l) = (ik|jl), Jvovo(a,i,b,j) = (ab|ij), K(i,j,a,b) = (ia|jb),
// Kvvvv(a,b,c,d) = (ac|bd), each first index fastest but K.
void sdk_vom_pair_sum_r(const double* T, const double* Foo, const double* Fvv, const double* Koooo,
                        const double* Jvovo, const double* K, const double* Kvvvv, double* out, int No, int Nv);
// The closed-shell SCF (ref_dense_scf from the orbitals CName) on the
// globally fitted integrals (pq|P) V^-1 (P|rs) and then on the
// atom-quartet-locally fitted ones, printing "eo:" and the Nocc occupied
// orbital energies after each; RnnmName is left holding the atom-pair-local
// fit coefficients. Local metrics drop eigenvalues below the stored "ricut"
// (a line tells how many). The dipole and moment names are not read.
void fam_ri_test(const char* CName, const char* SName, const char* HName, const char* DipName, const char* RnnmName,
                 const char* MetricName, const char* ChargeName, const char* NfitName, const char* NbasisName,
                 int Natom, int M, int N, int Nocc);
// Overwrites the packed four-index Eri with the atom-quartet-local fit;
// returns the number of dropped metric eigenvalues (below cut).
int fam_ri_test_a(double* Eri, const double* R, const double* V, const int32_t* nfit, const int32_t* nbasis, int Natom,
                  double cut);
// Rloc (layout of "ri_Rnnm") = the atom-pair-local fit coefficients;
// returns the number of dropped metric eigenvalues.
int fam_ri_test_b(double* Rloc, const double* R, const double* V, const int32_t* nfit, const int32_t* nbasis,
                  int Natom, int M, int N, double cut);
// Least-squares decomposition of every slice of RnnmName into sum_k
// a_P(k) c_k c_k^T over one growing vector set (at most Lmax vectors, 32
// cycles, threshold thr), printing "iter=", "q:", "ff=" per slice and the
// residual analysis ("vv:", "f:", "C:"). N > Lmax ends the run with a
// message.
void decomp(const char* RnnmName, int M, int N, int Lmax, double thr);
// The density-fitted family driver: one process (msg_abort otherwise),
// the dimension line, the arrays, the method named ("MP2", "MP2_VOM",
// "CID_VOM", "DECOMP", "TEST"; any other runs nothing), the arrays freed.
void fam_run_ri(const char* CName, const char* FName, const char* SName, const char* HName, const char* DipName,
                const char* Vm3cName, const char* Im3cName, const char* MetricName, const char* ChargeName,
                const char* Method, int Natom, int M, int N, int Nc, int No, int NE, int IE);
