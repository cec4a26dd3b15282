// Stored three-centre integrals: the work plan that gives every orbital atom
// an owner process, the per-process three-centre file and its writers, the
// passes that recompute three-centre integrals over the plan (contractions
// with coefficient columns, gradients) and the two-centre fit.
//
// Terms: N atoms, P processes; S orbital shells (n functions), S2 auxiliary
// shells (Naux functions), nf(a) the functions of shell a; shells numbered
// atom by atom, by l and contraction within an atom (Basis::shell_first,
// Basis::atom_first_shell). est: the packed triangle of orbital shell-pair
// estimates (int2e_estimates), est(a, b) at max(max+1)/2 + min; the pair is
// significant when est >= thr.
//
// Plan (Fit3cPlan): owner[N] (process of every atom, -1 none), partners[N x
// N] (row A at A N: the atoms B with significant shell pairs with A,
// ascending, then -1 when fewer than N), planned blocks and values (int64
// [P + 1]: significant shell pairs and their function pairs per process;
// slot P a total filled by the writers).
//
// Three-centre file (Fit3cFile), index entry (int32): S, S2, the S + 1
// orbital shell offsets, the S2 + 1 auxiliary shell offsets, nowned, the
// owned shells in S slots (unused slots -1), then per owned shell a record
// of S + S2 + 2 ints: n_orb, the listed orbital shells (S slots), n_aux, the
// listed auxiliary shells (S2 slots). Data entry (doubles): per owned shell
// the dense block nf(a) x F_orb x F_aux, value (i, j, k) at (i F_orb + j)
// F_aux + k over the functions of the listed shells. A shell b is listed
// only for a significant pair (a, b) with some |(ab|K)| > thr, so the data
// never exceed Naux x planned values of the process, the entry's size; an
// auxiliary shell when some |(ab|K)| > thr.
//
// Half-transformed array (Fit3cHalfArray): the index head (as above, 2S +
// S2 + 5 ints) then per owned shell n_K and the auxiliary list (S2 + 1
// ints) followed, per function a of the shell, by n_col N_K doubles
// V(a, i, K), column i outer.
#pragma once

#include <complex>
#include <cstdint>

struct AtomBasis;
struct Basis;
struct PrimitiveRecord;

// ---- work plan ---------------------------------------------------------------

// Master: counts, partner rows, the balance of the start assignment in owner
// (ri_partition_blocks) and the planned blocks and values of slots 0 .. P-1.
// A NaN estimate ends the run with a message.
void ri_assign_block_owners(const double* est, const int32_t* shell_first, const int32_t* atom_first_shell,
                            int32_t* partners, int32_t* owner, int64_t* planned_blocks, int64_t* planned_values,
                            int N, int P, double thr);
// Master: rebalances owner (N atoms, P processes) under the function-pair
// counts w (N x N) and prints "p:", the loads, "f:" and the P x P link table.
void ri_partition_blocks(const int32_t* w, int32_t* owner, int N, int P);
// Collective greedy plans (least planned values first, ties to the lowest
// process; an atom without significant pairs gets owner -1). The small plan
// also fills the partner rows (est needed on the master only); the other
// needs est on every process.
void fit_3c_plan_small(const double* est, const int32_t* shell_first, const int32_t* atom_first_shell,
                       int32_t* partners, int32_t* owner, int64_t* planned_blocks, int64_t* planned_values, int S,
                       int N, double thr);
void ri_gather_block_counts(const double* est, const int32_t* shell_first, const int32_t* atom_first_shell,
                            int32_t* owner, int64_t* planned_blocks, int64_t* planned_values, int S, int N, double thr);
// Prints the atoms grouped by group[] as a molecule group (angstrom).
void out_molecule_cart(const double* xyz, const int32_t* Z, const int32_t* group, int N, int m);

// ---- three-centre file and its writers ------------------------------------------

// Collective: each process writes the records of its owned shells (owner ==
// rank) to the entries named index and data. values[rank] holds the planned
// value count on entry (it sizes the data entry); on return the master holds
// every process's written blocks and values and their totals in slot P. est
// (the significance of shell pairs) is read on every process. relativistic
// nonzero: two-set integrals (herm_contract_3c_2set). The whole writer
// computes an owned atom at once, the alt writer one l block of it, the
// alt_atom writer whole atoms from l-block lists; their files are identical.
void ri_3c_compute_store(const char* data, const char* index, const Basis* orb, const Basis* aux,
                         const int32_t* owner, const int32_t* partners, int64_t* values, int64_t* blocks,
                         const double* est, int relativistic, double thr);
void ri_3c_compute_store_alt(const char* data, const char* index, const Basis* orb, const Basis* aux,
                             const int32_t* owner, const int32_t* partners, int64_t* values, int64_t* blocks,
                             const double* est, int relativistic, double thr);
void ri_3c_compute_store_alt_atom(const char* data, const char* index, const Basis* orb, const Basis* aux,
                                  const int32_t* owner, const int32_t* partners, int64_t* values, int64_t* blocks,
                                  const double* est, int relativistic, double thr);
// Complex two-component writer over the small plan (fit_3c_plan_small) and
// the three-component magnetic writer with its own greedy plan (estimates
// from int2e_pair_maxima, stored under est_name when named); same file
// layout with complex values, respectively three planes per function.
void fit_3c_write_complex(const char* data, const char* index, const Basis* orb, const Basis* aux,
                          const int32_t* owner, const int32_t* partners, int64_t* values, int64_t* blocks,
                          const double* est, double thr);
void ri_3c_compute_store_magnetic(const char* data, const char* index, const char* est_name, const Basis* orb,
                                  const Basis* aux, int64_t* values, int64_t* blocks, double thr);

// The dense n_A x n_B x n_C block (fA n_B + fB) n_C + fC of auxiliary atom C
// with the orbital pair (B first, A second): lists_C per l of
// prim_aux_list_atom with harmonics, pair lists of prim_pair_list_lsets
// (entry lB + 10 lA), expanded. Shell triples not above thr1 stay zero.
void ri_3c_triple(double* block, const AtomBasis* basis_C, const AtomBasis* basis_B, const AtomBasis* basis_A,
                  PrimitiveRecord* const* lists_C, PrimitiveRecord* const* pairs, const int32_t* counts_C,
                  const int32_t* pair_counts, double thr1);
void ri_3c_triple_2set(double* block, const AtomBasis* basis_C, const AtomBasis* basis_B, const AtomBasis* basis_A,
                       PrimitiveRecord* const* lists_C, PrimitiveRecord* const* pairs, const int32_t* counts_C,
                       const int32_t* pair_counts, double thr1);
// Scatters a contracted block (contractions of A, B, C outermost to
// innermost, then components of A, B, C) into target (fA n_B + fB) n_C + fC
// at the offsets o_A, o_B, o_C; sub-blocks whose largest modulus is not
// above thr1 are skipped.
void ri_3c_block_scatter(double* target, const double* cblock, int n_C, int n_B, int n_A, int o_C, double thr1,
                         int o_B, int o_A, int m_C, int m_B, int m_A, int c_C, int c_B, int c_A);
// Over the slice of shell a (rows of a, all functions of atom B, all
// auxiliary functions; (i n_B + j) Naux + K) flags the auxiliary shells and
// B's orbital shells holding a value above thr. orb_flags and orb_offsets
// start at B's first shell. A NaN value ends the run with a message.
void ri_3c_flag_significant(const double* slice, int32_t* aux_flags, int32_t* orb_flags, const int32_t* aux_offsets,
                            const int32_t* orb_offsets, int S2, int nshell_B, int nf_a, double thr);
// Copies the values of the flagged shells of B and flagged auxiliary shells
// out of the slice into the gather block nf_a x F_orb x F_aux (all flagged
// orbital shells of the molecule, orb_flags[S] whole).
void ri_3c_gather_significant(double* out, const double* slice, const int32_t* aux_flags, const int32_t* orb_flags,
                              const int32_t* aux_offsets, const int32_t* orb_offsets, int S2, int first_shell_B,
                              int nshell_B, int S, int nf_a);

// The complex twins over two-component orbital functions (orbital offsets
// doubled, 16-byte values); the scatter takes its threshold last.
void ri_3c_block_scatter_complex(std::complex<double>* target, const std::complex<double>* cblock, int n_C, int n_B,
                                 int n_A, int o_C, int o_B, int o_A, int m_C, int m_B, int m_A, int c_C, int c_B,
                                 int c_A, double thr1);
void ri_3c_flag_significant_complex(const std::complex<double>* slice, int32_t* aux_flags, int32_t* orb_flags,
                                    const int32_t* aux_offsets, const int32_t* orb_offsets, int S2, int nshell_B,
                                    int nf_a, double thr);
void ri_3c_gather_significant_complex(std::complex<double>* out, const std::complex<double>* slice,
                                      const int32_t* aux_flags, const int32_t* orb_flags, const int32_t* aux_offsets,
                                      const int32_t* orb_offsets, int S2, int first_shell_B, int nshell_B, int S,
                                      int nf_a);
// Puts the nr x nc block (columns contiguous) into the matrix of leading
// dimension ld at row r0, column c0.
void ri_3c_block_put(double* matrix, const double* block, int ld, int r0, int c0, int nr, int nc);
// Copies the ni x nj x nk sub-block at (i0, j0, k0) out of a three-index
// array (i n_j + j) n_k + k into dest (i nj + j) nk + k.
void ri_3c_extract_block(double* dest, const double* source, int n_j, int n_k, int i0, int j0, int k0, int ni, int nj,
                         int nk);
void ri_3c_extract_block_complex(std::complex<double>* dest, const std::complex<double>* source, int n_j, int n_k,
                                 int i0, int j0, int k0, int ni, int nj, int nk);

// ---- contraction passes ----------------------------------------------------------

// Collective. Direction 1 (forward): the array receives V(a, i, K) = sum_b
// (ab|K) C(b, i) over columns k0 .. k0 + ncol - 1 of the matrix; direction 0
// (reverse): X(b, i) = sum_{a,K} (ab|K) W(a, i, K) from the array, summed onto
// the master and written to the matrix columns.
void fit_3c_pass_front(const char* array, const char* matrix, const char* molecule, const char* basis,
                       const char* basis2, const char* owner_name, const char* partner_name, int k0, int ncol,
                       int direction, int relativistic, double thr);
void ri_3c_compute_a(const char* array, const char* matrix, const Basis* orb, const Basis* aux,
                     const int32_t* owner, const int32_t* partners, double thr, int k0, int ncol, int relativistic);
void ri_3c_compute_b(const char* array, const char* matrix, const Basis* orb, const Basis* aux,
                     const int32_t* owner, const int32_t* partners, double thr, int k0, int ncol, int relativistic);

// ---- gradients over the plan --------------------------------------------------------

// Master's G (3N) += sum Gamma(a, b, K) d(ab|K)/dR with Gamma the values of
// the stored file (same layout); three schedules, one result. Other
// processes pass null.
void ri_3c_gradient_stored(const char* data, const char* index, const Basis* orb, const Basis* aux, double* G,
                           const int32_t* owner, const int32_t* partners, int relativistic, double thr);
void ri_3c_gradient_alt(const char* data, const char* index, const Basis* orb, const Basis* aux, double* G,
                        const int32_t* owner, const int32_t* partners, int relativistic, double thr);
void ri_3c_gradient_alt_atom(const char* data, const char* index, const Basis* orb, const Basis* aux, double* G,
                             const int32_t* owner, const int32_t* partners, int relativistic, double thr);
// Direct mode: Gamma(a, b, K) = sum_i V(a, i, K) C(b, i) from the half
// array V and occupied columns first .. first + nocc - 1 of C.
void ri_3c_gradient_c(const char* array, const char* coefficients, const Basis* orb, const Basis* aux, double* G,
                      const int32_t* owner, const int32_t* partners, int first, int nocc, int relativistic,
                      double thr);
// Scatters the part of one stored shell block (rows x N_J x N_K) that
// belongs to atom P (shells first_shell_P .. end_shell_P - 1) into dest,
// P's partner slab from the block's first row on: element (r n_P + b) naux
// + K, b counted from P's first function. Other values stay untouched.
void ri_3c_unpack_shell(const double* block, double* dest, const int32_t* K_list, const int32_t* J_list,
                        const int32_t* aux_offsets, const int32_t* orb_offsets, int naux, int nK, int first_shell_P,
                        int end_shell_P, int nJ, int rows);
// Copies one angular-momentum block (contractions A, P, C, components A, P,
// C; C innermost) out of a dense block whose C index runs fastest
// (extents E_C, E_P).
void ri_3c_extract_lblock(const double* source, double* dest, int E_C, int E_P, int o_C, int o_P, int o_A, int m_C,
                          int m_P, int m_A, int c_C, int c_P, int c_A);
// grad[0..5] = sum over the l blocks of Gamma . d(ab|K)/d(P, then A) for the
// atom-triple block n_A x n_P x n_C (pair lists of (P, A) with derivative
// expansions, entry lP + 10 lA).
void ri_3c_grad_triple(const double* block, double* grad, const AtomBasis* basis_C, const AtomBasis* basis_P,
                       const AtomBasis* basis_A, PrimitiveRecord* const* lists_C, PrimitiveRecord* const* pairs,
                       const int32_t* counts_C, const int32_t* pair_counts, double thr1);
void ri_3c_grad_triple_2set(const double* block, double* grad, const AtomBasis* basis_C, const AtomBasis* basis_P,
                            const AtomBasis* basis_A, PrimitiveRecord* const* lists_C, PrimitiveRecord* const* pairs,
                            const int32_t* counts_C, const int32_t* pair_counts, double thr1);

// ---- two-centre fit -----------------------------------------------------------------

// Collective: the constrained local fits of every product phi_a phi_b (a on
// an owned atom A, b on a partner P) on the auxiliary functions of P and A,
// into the entries coefficients and index of this process's store.
void ri_two_center_fit(const char* coefficients, const char* index, const Basis* orb, const Basis* aux,
                       const int32_t* owner, const int32_t* partners, int relativistic, double thr, double cut);
// Master's G += sum W dX/dR for the values array W in the layout of the
// coefficients (the index entry gives owned atoms and partners).
void ri_two_center_fit_gradient(const char* values, const char* index, const Basis* orb, const Basis* aux, double* G,
                                int relativistic, double thr, double cut);
// One pair (A, P): coefficients on P's auxiliary functions (n'_P x n_pair)
// and, for two atoms, on A's (n'_A x n_pair); product p = b + n_P a.
// same_atom: P and A are one atom (by index: ghost centres can share a
// position). Returns the number of dropped eigenvectors of the local metric.
int ri_pair_fit_block(double* XP, double* XA, const AtomBasis* basis_P, const AtomBasis* basis_A,
                      const AtomBasis* aux_P, const AtomBasis* aux_A, const double* centre_P, const double* centre_A,
                      int same_atom, int relativistic, double thr1, double cut);
// Their derivatives along x, y, z of the position of P (three blocks each;
// zero for one atom).
int ri_pair_fit_block_d1(double* dXP, double* dXA, const AtomBasis* basis_P, const AtomBasis* basis_A,
                         const AtomBasis* aux_P, const AtomBasis* aux_A, const double* centre_P,
                         const double* centre_A, int same_atom, int relativistic, double thr1, double cut);
// X = constrained fit: V+ B plus the charge correction that makes Q^T X_p =
// s(p) (V+ the pseudo-inverse over eigenvalues >= cut; no correction when
// Q^T V+ Q < cut). Returns the number of dropped eigenvectors.
int ri_metric_solve(double* X, const double* B, const double* V, const double* s, const double* Q, int M, int npair,
                    double cut);
int ri_metric_solve_d1(double* dX, const double* B, const double* dB, const double* V, const double* dV,
                       const double* s, const double* ds, const double* Q, const double* dQ, int M, int npair,
                       double cut);
// B (M x n_pair, K + M p) of the pair, M = n'_P (+ n'_A); with d1 also dB_x,
// dB_y, dB_z by the position of P after B.
void ri_pair_fit_3c(double* B, const AtomBasis* basis_P, const AtomBasis* basis_A, const AtomBasis* aux_P,
                    const AtomBasis* aux_A, const double* centre_P, const double* centre_A, int same_atom,
                    int relativistic, double thr1);
void ri_pair_fit_3c_d1(double* B, const AtomBasis* basis_P, const AtomBasis* basis_A, const AtomBasis* aux_P,
                       const AtomBasis* aux_A, const double* centre_P, const double* centre_A, int same_atom,
                       int relativistic, double thr1);
// Dense metric blocks (K|L), K of X, L of Y (r + c n'_X); d = 1 adds the
// derivatives along x, y, z of the position of X (four blocks).
void ri_metric_pair_block_deriv(double* block, const AtomBasis* aux_X, const AtomBasis* aux_Y, const double* centre_X,
                                const double* centre_Y, int d);
