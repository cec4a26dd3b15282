// Determinant CI over excitation-level blocks.
//
// Space (Noa, Nob, N, L): N active orbitals, Noa alpha and Nob beta
// electrons; the reference determinant occupies alpha 0..Noa-1 and beta
// 0..Nob-1. A determinant is described per spin by its holes (emptied
// reference orbitals, values 0..Noa-1) and particles (filled other orbitals,
// value p stands for orbital Noa + p); the number of holes is the spin's
// level k. Block (ka, kb) holds every determinant of alpha level ka and beta
// level kb; only blocks with ka + kb <= L exist.
//
// Sets are addressed by co-lexical rank: sum over sorted elements c_i of
// C(c_i, i+1). Inside a block the coefficient of (beta holes hb, alpha holes
// ha, beta particles pb, alpha particles pa) is at
//   ((hb C(Noa,ka) + ha) C(N-Nob,kb) + pb) C(N-Noa,ka) + pa.
// Blocks follow one another by total level ascending, within a level by kb
// ascending: (0,0); (1,0), (0,1); (2,0), (1,1), (0,2); ...; empty blocks
// take no room. Vector j of a store entry occupies doubles j NT .. j NT+NT-1.
//
// Phase: a coefficient belongs to the determinant whose creators follow its
// occupation list, alpha then beta; per spin the list is 0..Noa-1 with the
// i-th hole replaced by the orbital of the i-th particle (not re-sorted).
//
// Integrals: h packed lower triangle (p(p+1)/2 + q, q <= p), m = N(N+1)/2
// doubles; (pq|rs) pair of pairs, m(m+1)/2 doubles. Every Hamiltonian
// product is a product with H - E0, E0 the reference determinant's energy.
//
// Kernels are collective: every process calls them with the same integers,
// only the master's arrays are valid; inputs are broadcast, rows (pairs of
// hole sets) divided by index modulo the number of processes and outputs
// summed onto the master, which holds its old contents plus the whole
// contribution on return.
#pragma once

#include <cstdint>
#include <vector>

// Dimension table of a space. Sizes and offsets are 64-bit.
struct DciDimensions {
  int L = -1;
  std::vector<int64_t> level;   // level[l]: determinants of total level l
  std::vector<int64_t> na_;     // na_[k + 2] = C(Noa,k) C(N-Noa,k); two guard zeros
  std::vector<int64_t> nb_;     // likewise for beta
  std::vector<int64_t> off;     // off[kb (L+1) + ka]: start of block (ka, kb); -1 if absent
  int64_t NT = 1;               // determinants in the space
  int64_t MT = 1;               // largest block (at least 1)
  int64_t na(int k) const { return k < -2 || k > L ? 0 : na_[k + 2]; }
  int64_t nb(int k) const { return k < -2 || k > L ? 0 : nb_[k + 2]; }
  int64_t size(int ka, int kb) const { return ka < 0 || kb < 0 ? 0 : na(ka) * nb(kb); }
  int64_t offset(int ka, int kb) const { return off[kb * (L + 1) + ka]; }
};

// Dimension table of (Noa, Nob, N, L). L < 0 gives NT = MT = 1 and no
// tables. A space with more than INT32_MAX determinants ends the run with a
// message.
DciDimensions dci_block_dimensions(int Noa, int Nob, int N, int L);

// Reference Fock matrices and energy (master only; other processes return
// at once): Fa = h + sum_i<Noa ((pq|ii) - (pi|qi)) + sum_i<Nob (pq|ii), Fb
// likewise, E0 = 1/2 sum_i<Noa (h_ii + Fa_ii) + 1/2 sum_i<Nob (h_ii + Fb_ii).
void dci_prepare_integrals(double* Fa, double* Fb, double* E0, const double* h, const double* R, int Noa, int Nob,
                           int N);

// Occupation lists of every determinant of block (ka, kb) in coefficient
// order, Noa + Nob orbitals each (master only).
void dci_block_occupations(int32_t* out, int Noa, int Nob, int N, int ka, int kb);

// Writes the occupation lists of every determinant of the space to the
// store entry name (master) and returns their number in count (every
// process). L < 0 selects the full CI; an impossible electron count gives
// count 0 and a 4-byte entry. A space with no electrons holds one empty
// determinant and writes one zero word.
void dci_create_vector(const char* name, int64_t* count, int Noa, int Nob, int N, int L);

// Prints " |alpha|beta|  c" for every determinant of the block with |c| >=
// threshold (master only).
void dci_print_block(const double* c, int Noa, int Nob, int N, int ka, int kb, double threshold);

// Diagonal of H - E0 over block (ka, kb), overwritten on the master.
void dci_diagonal_block(double* out, const double* Fa, const double* Fb, const double* R, int Noa, int Nob, int N,
                        int ka, int kb);

// Sigma kernels: S (target block) += (H - E0) C (source block (ka, kb)).
// (ka, kb) are the levels of the block the outer loop visits: the source for
// the same-block and lowering kernels, the target for the raising kernels.
void dci_sigma_same_block(double* S, const double* C, const double* Fa, const double* Fb, const double* R, int Noa,
                          int Nob, int N, int ka, int kb);
void dci_sigma_alpha_down_beta_up(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                  int kb);  // S: (ka-1, kb+1)
void dci_sigma_alpha_up_beta_down(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                  int kb);  // S: (ka+1, kb-1)
void dci_sigma_alpha_single_down(double* S, const double* C, const double* Fa, const double* R, int Noa, int Nob,
                                 int N, int ka, int kb);  // S: (ka-1, kb)
void dci_sigma_beta_single_down(double* S, const double* C, const double* Fb, const double* R, int Noa, int Nob,
                                int N, int ka, int kb);  // S: (ka, kb-1)
void dci_sigma_alpha_double_down(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                 int kb);  // S: (ka-2, kb)
void dci_sigma_alpha_beta_double_down(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                      int kb);  // S: (ka-1, kb-1)
void dci_sigma_beta_double_down(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                int kb);  // S: (ka, kb-2)
void dci_sigma_alpha_single_up(double* S, const double* C, const double* Fa, const double* R, int Noa, int Nob,
                               int N, int ka, int kb);  // C: (ka-1, kb)
void dci_sigma_beta_single_up(double* S, const double* C, const double* Fb, const double* R, int Noa, int Nob,
                              int N, int ka, int kb);  // C: (ka, kb-1)
void dci_sigma_alpha_double_up(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                               int kb);  // C: (ka-2, kb)
void dci_sigma_alpha_beta_double_up(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                    int kb);  // C: (ka-1, kb-1)
void dci_sigma_beta_double_up(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                              int kb);  // C: (ka, kb-2)

// Vector i of store entry sigma = (H - E0) vector i of store entry basis;
// h and R name the integral entries; E0 is left on the master. Both
// vectors are held whole when the memory allows (each then crosses the
// store once), else block by block.
void dci_sigma_blocks(const char* sigma, const char* basis, const char* h, const char* R, double* E0, int i, int Noa,
                      int Nob, int N, int L);

// P = (H - E0) C for whole vectors the master holds (NT doubles each;
// workers pass null); h and R name the integral entries; E0 is left on the
// master. Collective.
void dci_sigma_vector(double* P, const double* C, const char* h, const char* R, double* E0, int Noa, int Nob, int N,
                      int L);

// K start vectors (vectors 0..K-1 of out) from the exact Hamiltonian over
// the M0 determinants of lowest diagonal (all of them when M0 >= NT); the K
// lowest eigenvalues (relative to E0) go to energies on the master.
void dci_start_vectors(const char* h, const char* R, const char* out, double* E0, double* energies, int Noa, int Nob,
                       int N, int L, int K, int M0);

// Density kernels of one pair of blocks: T is block (ka, kb) of a state's
// vector, S the other block of the pair (the name says which; for the same
// block a second copy of T). Each adds the contributions of its coupled
// determinant pairs, relative to the reference determinant, to the packed
// one-particle densities Da, Db (N(N+1)/2) and the packed two-particle
// density P (M(M+1)/2, M = N(N+1)/2), in the units dci_density_finish
// expects: an off-diagonal one-particle element holds D_pq + D_qp, a packed
// two-particle element the sum over the index orders it stands for. Pairs
// of blocks at different levels are met once, from the higher block, and
// count twice. Collective: the master's arrays are the valid ones.
void dci_density_same_block(const double* S, const double* T, double* Da, double* Db, double* P, int Noa, int Nob,
                            int N, int ka, int kb);  // S: (ka, kb)
void dci_density_alpha_down_beta_up(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                                    int kb);  // S: (ka-1, kb+1)
void dci_density_alpha_up_beta_down(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                                    int kb);  // S: (ka+1, kb-1)
void dci_density_alpha_single(const double* S, const double* T, double* Da, double* P, int Noa, int Nob, int N,
                              int ka, int kb);  // S: (ka-1, kb)
void dci_density_beta_single(const double* S, const double* T, double* Db, double* P, int Noa, int Nob, int N, int ka,
                             int kb);  // S: (ka, kb-1)
void dci_density_alpha_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                              int kb);  // S: (ka-2, kb)
void dci_density_alpha_beta_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                                   int kb);  // S: (ka-1, kb-1)
void dci_density_beta_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                             int kb);  // S: (ka, kb-2)

// Adds the reference determinant's part to the accumulations of the
// kernels over a whole normalised state and brings them to their final
// normalisation (D_pq; P such that the energy is sum h D + sum over all
// index orders of (pq|rs) P). Master only.
void dci_density_finish(double* Da, double* Db, double* P, int Noa, int Nob, int N);

// One- and two-particle densities of state k of the store entry vectors:
// alpha, beta and total one-particle densities (m doubles at k m of Da, Db,
// D), the two-particle density (m(m+1)/2 at its k offset of P), normalised
// so that sum over all p, q of h_pq D_pq + sum over all p, q, r, s of
// (pq|rs) P_pqrs is the state's energy within the active space; with non-
// null Paa, Pbb, Pab the pair occupations; and w times each array added to
// the weighted sums Daw, Dbw, Dw, Pw (set for k = 0). Collective.
void dci_state_densities(const char* vectors, const char* Da, const char* Db, const char* D, const char* P,
                         const char* Daw, const char* Dbw, const char* Dw, const char* Pw, const char* Paa,
                         const char* Pbb, const char* Pab, const double* w, int k, int Noa, int Nob, int N, int L);

// Adds the occupation products of block (ka, kb) with coefficients c (master
// only): c^2 to Paa(tri(o_i, o_j)) for alpha-occupied pairs j <= i, Pbb
// likewise, Pab[beta q][alpha p] for every occupied beta q and alpha p.
void dci_pair_occupations(const double* c, double* Paa, double* Pbb, double* Pab, int Noa, int Nob, int N, int ka,
                          int kb);

// The K lowest states of the space by subspace (Davidson) iteration. h, R:
// integral entries; vectors: K x NT coefficients (start vectors on entry
// when start is set, eigenvectors on return); Da .. Pw: density entries of
// dci_state_densities (Paa, Pbb, Pab may be null); Ecore is added to the
// energies (master); weights[k] weighs state k in the weighted densities;
// threshold is the residual-norm convergence threshold and the acceptance
// threshold of new basis vectors. print > 0 adds the header, the state
// energies, leading determinants and densities to the iteration lines;
// print < 0 leaves out the iteration lines and the line of a state that
// did not converge. K must lie in 1..NT. A state left above the threshold
// ends the run (status 1, msg_require_converged_in) when the solution is
// required; else (a step of an outer iteration that checks its own
// convergence) a line per such state says so. Collective.
void dci_driver(const char* h, const char* R, const char* vectors, const char* Da, const char* Db, const char* D,
                const char* P, const char* Daw, const char* Dbw, const char* Dw, const char* Pw, const char* Paa,
                const char* Pbb, const char* Pab, const double* Ecore, double* energies, const double* weights,
                int Noa, int Nob, int N, int L, int K, int start, int print, double threshold, int required = 1);

// Vector k of X = the preconditioned residual, vector k of G, block by
// block (the reference determinant's component is 0). Collective.
void dci_block_update(const char* h, const char* R, const char* X, const char* G, int k, int Noa, int Nob, int N,
                      int L);

// U += G / d over block (ka, kb), d the sum of particle minus hole orbital
// energies (diagonals of Fa, Fb) minus shift; |d| is floored at 1e-4 with
// its sign kept. Collective; U complete on the master on return.
void dci_block_precondition(double* U, const double* G, const double* Fa, const double* Fb, int Noa, int Nob, int N,
                            int ka, int kb, double shift);
