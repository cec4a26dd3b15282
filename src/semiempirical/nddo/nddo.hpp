// The semiempirical NDDO model: the element parameter table with its file
// reader and writer, and the integral blocks over Gaussian-expanded Slater
// functions.
//
// Units: lengths in bohr, Slater exponents in 1/bohr, energies in hartree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

// Parameters of one element, stored and broadcast as raw bytes. An l-list
// holds one value per angular momentum l = 0..L.
struct NddoElementRecord {
  int32_t ne_total;      // valence electrons; also the core charge
  int32_t L;             // highest angular momentum, 0..3
  int32_t nfunc;         // (L+1)^2
  int32_t ncore_sum;     // nc[0] + 3 nc[1] + 5 nc[2] + 7 nc[3]
  int32_t ne[4];         // electrons per shell
  int32_t nr[4];         // principal quantum number per shell
  int32_t kg;            // row of br, 0-based
  int32_t ng;            // rows of br
  int32_t model[3];      // presence (-1 absent), variant, multipole flag
  int32_t na2, na3, na1; // Gaussian expansion lengths (stored in this order)
  double E0;             // energy constant of the atom
  double h[4];           // one-centre one-electron energies
  double ah[4];          // exponents: overlap, resonance, two-centre distributions
  double at[4];          // exponents: kinetic energy
  double ct[4];          // scale of the kinetic energy
  double au[4];          // exponents: one-centre two-electron integrals
  double av[4];          // exponents: one-centre distributions against another atom
  double aq[4];          // exponents: monopole of a one-centre distribution in another core's field
  double bh[4];          // resonance parameters
  double br[4][4];       // ng rows, one value per l (fitted, used by no calculation)
  double cq[4];          // core-attraction scale of two-centre pairs
  double ap[4];          // exponents: one-centre distributions against mixed ones
  double cw[4];          // screening-factor amplitudes
  double bw[4];          // screening-factor ranges
  double a0[4];          // exponents of the start matrix
  double f0[4];          // diagonal of the start matrix
  int32_t nc[4];         // core shells per l
  double ac[4][6];       // core exponents
  double ec[4][6];       // core orbital energies (negative)
};
static_assert(sizeof(NddoElementRecord) == 1064);
static_assert(offsetof(NddoElementRecord, E0) == 80);
static_assert(offsetof(NddoElementRecord, br) == 344);
static_assert(offsetof(NddoElementRecord, cq) == 472);
static_assert(offsetof(NddoElementRecord, nc) == 664);
static_assert(offsetof(NddoElementRecord, ac) == 680);
static_assert(offsetof(NddoElementRecord, ec) == 872);

constexpr int kNddoMaxZ = 54;                 // highest element of the table
constexpr int kNddoRecords = kNddoMaxZ + 1;   // records 0..54
constexpr int kNddoMaxVariant = 5;            // model variants 0..5 (the second model number)
constexpr int64_t kNddoTableBytes = kNddoRecords * static_cast<int64_t>(sizeof(NddoElementRecord));
static_assert(kNddoTableBytes == 58520);

// The table: record Z for element Z; record 0 carries the header (model
// numbers, ng, expansion lengths) and no element. An element record is
// absent when its model[0] is negative.
struct NddoParameterTable {
  NddoElementRecord rec[kNddoRecords];
};
static_assert(sizeof(NddoParameterTable) == kNddoTableBytes);

// ---- parameter file --------------------------------------------------------

// Master: reads the nddo group from the named file (the input file on
// standard input, rewound, when file is empty) and writes the table to the
// store under store_name. Every error ends the run with a one-line cause
// naming the keyword and the atom.
void nddo_read_data(const char* file, const char* store_name);

// Parses the nddo group from an open file positioned anywhere before it.
void nddo_parse_data(std::FILE* file, NddoParameterTable* table);

// Checks the values of the record's shells (l = 0..L) that the integrals
// divide by: the Slater exponents ah, at, au, av, ap, aq and a0, and the
// screening range bw of a shell with an amplitude cw, must be positive.
// Returns false with the first offending value described in why ("keyword
// 'au': ..."); true when all are sound.
bool nddo_check_shell_values(const NddoElementRecord& r, char* why, size_t size);

// Prints the table as a group opened by header (e.g. "$nddo"); the reader
// accepts what it writes.
void nddo_write_data(const NddoParameterTable* table, const char* header);

// ---- primitive blocks over Gaussian-expanded Slater shells ------------------
// A shell: principal quantum number nr (1..7), angular momentum l < nr,
// Slater exponent zeta, centre R; all shells of one call share the
// expansion length ng (2, 3 or 4). Components in the order of the real
// solid harmonics of the integral engine. Two-shell blocks: element (a, b)
// of set s at (s (2lB+1) + b)(2lA+1) + a. Four-shell blocks (1 2|3 4):
// (((s (2l4+1) + m4)(2l3+1) + m3)(2l2+1) + m2)(2l1+1) + m1. Derivative
// sets: x, y, z of one centre, the others held fixed.

// mode 0: overlap; mode 1: its derivatives with respect to RA (3 sets);
// mode < 0: overlap, first moments about RA (x, y, z), second moments about
// RA (xx, yy, zz, xy, xz, yz): 10 sets.
void nddo_sto_overlap(double* out, const double* RA, const double* RB, int nrA, int nrB, int lA, int lB, int mode,
                      int ng, double zetaA, double zetaB);
// Kinetic energy <a| -1/2 nabla^2 |b> (mode 0) or its derivatives with
// respect to RA (mode 1).
void nddo_sto_kinetic(double* out, const double* RA, const double* RB, int nrA, int nrB, int lA, int lB, int mode,
                      int ng, double zetaA, double zetaB);
// Potential of the product a b at the point RC: integral a b / |r - RC|.
void nddo_sto_pair_potential(double* out, const double* RA, const double* RB, const double* RC, int nrA, int nrB,
                             int lA, int lB, int ng, double zetaA, double zetaB);
// As above, 7 sets: value, d/dRA (x, y, z), d/dRB (x, y, z).
void nddo_sto_pair_potential_grad(double* out, const double* RA, const double* RB, const double* RC, int nrA,
                                  int nrB, int lA, int lB, int ng, double zetaA, double zetaB);
// Coulomb integral (1 2|3 4).
void nddo_sto_coulomb(double* out, const double* R1, const double* R2, const double* R3, const double* R4, int nr1,
                      int nr2, int nr3, int nr4, int l1, int l2, int l3, int l4, int ng, double zeta1, double zeta2,
                      double zeta3, double zeta4);
// 13 sets: value, then d/dR1, d/dR2, d/dR3, d/dR4 (x, y, z each).
void nddo_sto_coulomb_grad(double* out, const double* R1, const double* R2, const double* R3, const double* R4,
                           int nr1, int nr2, int nr3, int nr4, int l1, int l2, int l3, int l4, int ng, double zeta1,
                           double zeta2, double zeta3, double zeta4);
// 7 sets: value, d/dR1, d/dR2.
void nddo_sto_coulomb_bra_grad(double* out, const double* R1, const double* R2, const double* R3, const double* R4,
                               int nr1, int nr2, int nr3, int nr4, int l1, int l2, int l3, int l4, int ng,
                               double zeta1, double zeta2, double zeta3, double zeta4);
// Both shells on RA: potential of their product at RC (mode 0) or its
// derivatives with respect to RA (mode 1).
void nddo_sto_local_potential(double* out, const double* RA, const double* RC, int nr1, int nr2, int l1, int l2,
                              int mode, int ng, double zeta1, double zeta2);
// Shells 1, 2 on RA, 3, 4 on RB: (1 2|3 4) (mode 0) or its derivatives with
// respect to RA (mode 1).
void nddo_sto_local_coulomb(double* out, const double* RA, const double* RB, int nr1, int nr2, int nr3, int nr4,
                            int l1, int l2, int l3, int l4, int mode, int ng, double zeta1, double zeta2,
                            double zeta3, double zeta4);

// ---- atom blocks ---------------------------------------------------------
// An atom is given by its centre R, its record and its index in the
// molecule; two arguments are the same atom exactly when their indices are
// equal (atoms at equal positions are still two atoms). Two-atom layout: set
// s, element (mu of A, nu of B) at s nfuncA nfuncB + mu + nu nfuncA. Shell l
// of an atom holds its functions l^2 .. l^2 + 2l. Derivative sets: x, y, z of
// the first atom unless stated otherwise.

// nfunc x nfunc diagonal: h[l] (kind 1) or f0[l] (other kinds) per shell.
void nddo_diag_block(double* out, const NddoElementRecord* rec, int kind);
// (bhA + bhB)/2 times the overlap with ah exponents (kind nonzero), or
// (f0A + f0B)/2 times the overlap with a0 exponents (kind 0); order 0 or 1.
void nddo_resonance_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                          const NddoElementRecord* recB, int kind, int order);
// Overlap with ah exponents (order 0, 1); order -1: 10 moment sets about RA,
// with av exponents when A and B are the same atom.
void nddo_overlap_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                        const NddoElementRecord* recB, int order, int iA, int iB);
// Kinetic energy with at exponents, scaled by ctA ctB.
void nddo_kinetic_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                        const NddoElementRecord* recB, int order);
// nfuncA x ncore_sumB per set: sqrt(-ec) times the overlap of A's valence
// functions (ah) with B's core functions (ac).
void nddo_core_projection_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                                const NddoElementRecord* recB, int order);
// Attraction of the core of C on the products of A's and B's functions;
// deriv 0: one set; deriv 1: six sets, d/dA then d/dB (d/dC is minus their
// sum).
void nddo_attraction_block(double* out, const double* RA, const double* RB, const double* RC,
                           const NddoElementRecord* recA, const NddoElementRecord* recB,
                           const NddoElementRecord* recC, int deriv, int iA, int iB, int iC);
// Attraction of the core of B on the one-centre products of A: full
// symmetric nfuncA x nfuncA sets; order 1: d/dA (d/dB is its negative).
void nddo_local_attraction_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                                 const NddoElementRecord* recB, int order, int iA, int iB);

// Screening factor f of (1 2|3 4) and its gradient with respect to each
// centre (d1..d4, three values each).
void nddo_screen_factor(double c1, double c2, double c3, double c4, double b1, double b2, double b3, double b4,
                        double* f, double* d1, double* d2, double* d3, double* d4, const double* R1,
                        const double* R2, const double* R3, const double* R4);
// (1 2|3 4) over all functions of four atoms, element (mu1 mu2|mu3 mu4) of
// set s at mu1 + n1 (mu2 + n2 (mu3 + n3 (mu4 + n4 s))); mode 1: twelve sets,
// d/dR1, d/dR2, d/dR3, d/dR4.
void nddo_coulomb_block(double* out, const double* R1, const double* R2, const double* R3, const double* R4,
                        const NddoElementRecord* rec1, const NddoElementRecord* rec2, const NddoElementRecord* rec3,
                        const NddoElementRecord* rec4, int mode, int i1, int i2, int i3, int i4);
// (1 2|3 3') with the ket pair on atom 3, complete in both ket orders;
// mode 1: six sets, d/dR1 and d/dR2.
void nddo_coulomb_local_ket_block(double* out, const double* R1, const double* R2, const double* R3,
                                  const NddoElementRecord* rec1, const NddoElementRecord* rec2,
                                  const NddoElementRecord* rec3, int mode, int i1, int i2, int i3);
// NDDO integrals (A A|B B) over local pairs x >= y (pair x(x+1)/2 + y):
// element (pair of A, pair of B) of set s at pairA + pA (pairB + pB s);
// deriv 1: three sets d/dRA.
void nddo_local_coulomb_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                              const NddoElementRecord* recB, int deriv, int iA, int iB);

// ---- molecule-level matrices, arrays and their gradients --------------------
// N atoms with coordinates coords (3N, bohr) and records recs; atom i owns
// nfunc_i consecutive functions. Symmetric matrices are packed lower
// triangles (element (mu, nu), mu >= nu, at mu(mu+1)/2 + nu). Gradient
// routines add to grad (3N) the derivative of sum over all elements of the
// full symmetric weight matrix times the matrix (of the list layout times
// the list for the two-electron arrays).

// Core energy: sum of E0, Z_A Z_B / R (minus the s-s correction in model
// variant 0), plus Z_A F.R_A with a field.
void nddo_core_energy(double* E, const double* coords, const NddoElementRecord* const* recs, const double* field,
                      int N);
// -Z_A Z_B (s_A s_A|s_B s_B) (deriv 0) or its derivatives with respect to RA.
void nddo_core_correction(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                          const NddoElementRecord* recB, int deriv);
// Overwrites grad with the core gradient and moments (9) with the nuclear
// moments x, y, z, xx, yy, zz, xy, xz, yz.
void nddo_core_gradient(double* grad, double* moments, const double* coords, const NddoElementRecord* const* recs,
                        const double* field, int N);
// Three packed matrices <mu|x|nu>, <mu|y|nu>, <mu|z|nu> about the origin.
void nddo_dipole_matrices(double* M, const double* coords, const NddoElementRecord* const* recs, int N);
// Adds the derivative of -F . tr(D r) (the field term of the one-electron
// matrix, D packed) with respect to the nuclear coordinates; nothing when
// field is null or zero.
void nddo_dipole_field_gradient(const double* D, const double* field, double* grad, const double* coords,
                                const NddoElementRecord* const* recs, int N);
// Subtracts the electronic moments of the packed density D (one-centre
// blocks only unless all_pairs).
void nddo_electronic_moments(const double* D, double* moments, const double* coords,
                             const NddoElementRecord* const* recs, int N, int all_pairs);

void nddo_guess_matrix(double* F0, const double* coords, const NddoElementRecord* const* recs, int N);
void nddo_overlap_matrix(double* S, const double* coords, const NddoElementRecord* const* recs, int N);
void nddo_kinetic_matrix(double* H, const double* coords, const NddoElementRecord* const* recs, int N, int flag);
void nddo_resonance_matrix(double* H, const double* coords, const NddoElementRecord* const* recs, int N, int flag);
void nddo_core_projection_matrix(double* H, const double* coords, const NddoElementRecord* const* recs, int N,
                                 int flag);
void nddo_attraction_matrix(double* H, const double* coords, const NddoElementRecord* const* recs, int N, int flag);
void nddo_local_attraction_matrix(double* H, const double* coords, const NddoElementRecord* const* recs, int N,
                                  int kind);

void nddo_overlap_gradient(const double* W, double* grad, const double* coords, const NddoElementRecord* const* recs,
                           int N);
void nddo_kinetic_gradient(const double* D, double* grad, const double* coords, const NddoElementRecord* const* recs,
                           int N);
void nddo_resonance_gradient(const double* D, double* grad, const double* coords,
                             const NddoElementRecord* const* recs, int N);
void nddo_core_projection_gradient(const double* D, double* grad, const double* coords,
                                   const NddoElementRecord* const* recs, int N);
void nddo_attraction_gradient(const double* D, double* grad, const double* coords,
                              const NddoElementRecord* const* recs, int N);
void nddo_local_attraction_gradient(const double* D, double* grad, const double* coords,
                                    const NddoElementRecord* const* recs, int N);

// The NDDO integral list: for atoms i (outer) and j <= i, the block
// (j j|i i) over local pairs, whole (p_j x p_i, j's pair fastest) for j < i,
// as a packed triangle for j = i.
void nddo_integral_list_build(double* G, const double* coords, const NddoElementRecord* const* recs, int N);
void nddo_integral_list_gradient(const double* X, double* grad, const double* coords,
                                 const NddoElementRecord* const* recs, int N);

// ---- contractions over the NDDO integral list and the orthogonaliser -------
// first: the N+1 function offsets of the atoms; matrices packed over n =
// first[N] functions; G and Gam in the layout of the integral list.

// F += J[D]: F_ab += sum over all (c, d) of (ab|cd) D_cd.
void nddo_coulomb_add(double* F, const double* D, const double* G, const int* first, int N);
// F -= K[D]: F_ab -= sum over all (c, d) of (ac|bd) D_cd.
void nddo_exchange_sub(double* F, const double* D, const double* G, const int* first, int N);
// Gam = the Coulomb part of the two-particle density of the total density D
// (one-centre entries at half weight).
void nddo_pair_density_coulomb(double* Gam, const double* D, const int* first, int N);
// Gam -= the exchange part of the two-particle density of one spin density D.
void nddo_pair_density_exchange(double* Gam, const double* D, const int* first, int N);

// X = S^-1/2 (S replaced by X, packed), Hx = X H X; U (n x n, column k the
// eigenvector k) and s the eigenvalues of S. A non-positive eigenvalue ends
// the run with a message.
void nddo_orthogonalize(double* Hx, const double* H, double* S, double* U, double* s, int n);
// D (orthogonal basis) is replaced by X D X; W gets the weight with
// d tr(D X H X) = sum over all p, q of W_pq dS_pq.
void nddo_orth_overlap_weight(double* W, double* D, const double* X, const double* H, const double* U,
                              const double* s, int n);

// The full array: (mu nu|la si) at max(p, q)(max(p, q)+1)/2 + min(p, q), p and
// q the global pair indices; each distinct integral once. The gradient is
// that of the sum over all ordered index quadruples of X times the integral.
void nddo_full_coulomb_build(double* G, const double* coords, const NddoElementRecord* const* recs, int N);
void nddo_full_coulomb_gradient(const double* X, double* grad, const double* coords,
                                const NddoElementRecord* const* recs, int N);
// The mixed array: row = one-centre pair of an atom (rows of atom i after
// those of atoms before it), column = global pair: (la si|mu nu), mu, nu on
// the row's atom, at row(mu, nu) P + pair(la, si). The gradient is that of
// the sum over all ordered (la, si) and ordered one-centre (mu, nu) of Y
// times the integral.
void nddo_mixed_coulomb_build(double* X, const double* coords, const NddoElementRecord* const* recs, int N);
void nddo_mixed_coulomb_gradient(const double* Y, double* grad, const double* coords,
                                 const NddoElementRecord* const* recs, int N);

// ---- model variant 2: pairwise-orthogonalised integrals ------------------------
// The diatomic basis of a pair (j, i), j < i, holds j's functions, then i's.
// A pair has nine blocks, in this order: Hjj, Hii (full), Hji (j's index
// fastest) and the two-electron blocks (jj|jj), (ii|ii), (jj|ii), (jj|ji),
// (ji|ii), (ji|ji) with element (p q|r s) at ((s' nr + r') nq + q') np + p'
// (p' the offset of p in its atom, np the function count of p's atom).
// Derivative blocks hold three sets (x, y, z of R_j), the set slowest.

// Adds the dense nr x nc block blk (element (r, c) at c nr + r) into the
// packed H at rows r0.., columns c0..; only elements with r0 + r <= c0 + c.
void nddo_packed_add_block(double* H, const double* blk, int r0, int c0, int nr, int nc);
// Adds a dense block of (a b|c d), a = o1 + a' and so on, element at
// ((d' size3 + c') size2 + b') size1 + a', into a packed pair-of-pairs array
// (the layout of the full array), each distinct integral once: elements with
// a > b or c > d are skipped, and so are those with pair(a, b) > pair(c, d)
// when the block is its own mirror image (o1 = o3, o2 = o4).
void nddo_packed_pairs_add_block(double* G, const double* blk, int o1, int o2, int o3, int o4, int size1, int size2,
                                 int size3, int size4);
// Reads every element of such a block out of a packed pair-of-pairs array.
void nddo_packed_pairs_get_block(const double* G, double* blk, int o1, int o2, int o3, int o4, int size1, int size2,
                                 int size3, int size4);
// One atom's h diagonal (full nfunc x nfunc) and its one-centre block (ii|ii).
void nddo_onecentre_integrals(double* Hii, double* Eiiii, const NddoElementRecord* rec);
// The nine blocks of the pair (j, i) after orthogonalisation with the inverse
// square root of the diatomic overlap (unit one-centre blocks): the core
// Hamiltonian blocks without the h diagonals, the one-centre two-electron
// blocks minus their untransformed values. A pair overlap without a positive
// spectrum ends the run naming the atoms.
void nddo_pair_orthogonal_integrals(double* Hjj, double* Hii, double* Hji, double* Ejjjj, double* Eiiii,
                                    double* Ejjii, double* Ejjji, double* Ejiii, double* Ejiji, const double* Rj,
                                    const double* Ri, const NddoElementRecord* recj, const NddoElementRecord* reci,
                                    int j, int i);
// Their derivatives with respect to R_j (R_i fixed), three sets each.
void nddo_pair_orthogonal_gradient(double* dHjj, double* dHii, double* dHji, double* dEjjjj, double* dEiiii,
                                   double* dEjjii, double* dEjjji, double* dEjiii, double* dEjiji, const double* Rj,
                                   const double* Ri, const NddoElementRecord* recj, const NddoElementRecord* reci,
                                   int j, int i);
// Overwrites the packed H (P) and the full array G (P(P+1)/2) of variant 2:
// each atom's h diagonal and one-centre integrals once, plus the blocks of
// every pair.
void nddo_full_integrals_model2(double* H, double* G, const double* coords, const NddoElementRecord* const* recs,
                                int N);
// grad += the derivative of sum over all ordered pairs of D times H plus sum
// over all ordered quadruples of G times the integrals, for the arrays of
// nddo_full_integrals_model2 (D packed, G in the full-array layout).
void nddo_full_gradient_model2(const double* D, const double* G, double* grad, const double* coords,
                               const NddoElementRecord* const* recs, int N);

// Smallest overlap eigenvalue accepted by the orthogonalisers (molecule and
// atom pair; overlap matrices have a unit diagonal): atoms on top of each
// other give an eigenvalue of zero up to rounding, of either sign.
constexpr double kNddoMinOverlapEigenvalue = 1e-12;

// ---- SCF of variants 2 and 4 ----------------------------------------------------

// Over the full array G (n functions, packed matrices): J = Coulomb matrix of
// Da + Db, Ka = minus the exchange matrix of Da and, when Kb is another
// array, Kb = minus that of Db (all overwritten).
void nddo_full_coulomb_exchange(double* J, double* Ka, double* Kb, const double* Da, const double* Db,
                                const double* G, int n);
// Overwrites G with the two-particle density of Da, Db: the derivative of the
// two-electron energy with respect to each ordered integral.
void nddo_full_pair_density(double* G, const double* Da, const double* Db, int n);
// How an NDDO SCF ended: the iterations it ran, the largest element of its
// last orbital gradient and the value that element had to fall below.
// Every SCF below that takes a status fills it when it is not null.
struct NddoScfStatus {
  int iterations = 0;
  double gmax = 0.0;
  double threshold = 0.0;
  // The ground-state test of the final orbitals (nddo_ground_state_test):
  // how far the highest occupied level lies above the lowest empty one
  // (negative when every occupied level is below every empty one), of
  // which spin (0 for a closed shell, 1 alpha, 2 beta), the two levels
  // and, for a closed shell, the two orbitals (from 0).
  double excess = -1.0;
  int spin = 0;
  double e_occ = 0.0, e_empty = 0.0;
  int occ = -1, empty = -1;
};

// Fills the ground-state test of status (when not null) for the orbitals C
// (n x n, orthonormal basis) with Na alpha and Nb beta electrons. A closed
// shell compares its canonical orbital energies e (occupied first). A
// restricted open shell, whose orbital energies come from one averaged
// operator and need not be ordered, compares each spin's levels of its own
// Fock matrix (oFa, oFb, packed, of the density of C) within the orbitals
// it occupies (alpha: doubly and singly occupied; beta: doubly occupied)
// and those it leaves empty.
void nddo_ground_state_test(const double* oFa, const double* oFb, const double* C, const double* e, int Na, int Nb,
                            int n, NddoScfStatus* status);

// SCF over the full array in the basis orthogonalised with S^-1/2 (S = 1 for
// variant 2). E holds the core energy on entry, the total energy on return; C
// holds orthonormal start orbitals. Out: W (packed) with dE = sum W_pq dS_pq,
// Dt = Da + Db (atomic basis); G is overwritten by the two-particle density.
// maxit 1 evaluates a one-atom molecule once. open_form runs the open-shell
// equations also when Na = Nb. Returns 1 when converged.
int nddo_scf_model24(const double* S, const double* H, double* G, double* W, double* Dt, double* C, double* e,
                     double* E, const int* first, int Na, int Nb, int n, int N, int maxit, int print,
                     int open_form = 0, NddoScfStatus* status = nullptr);
// Variant 2 or 4 of one molecule from the start orbitals C (orthogonalised
// basis): energy E, gradient (3N, overwritten) and dipole record (9). The
// work block is taken from the arena after checking its size. Returns 1 when
// the SCF converged.
int nddo_calculate_model24(int variant, const double* coords, const NddoElementRecord* const* recs, const int* first,
                           int Na, int Nb, int N, double* C, double* e, double* E, double* gradient, double* dipole,
                           int print, NddoScfStatus* status = nullptr);

// ---- SCF of model variant 5 -------------------------------------------------

// Closed-shell (Na = Nb) or restricted open-shell SCF by plane rotations of
// the orbitals with a quasi-Newton step. Hx (P) is the orthogonal-basis
// one-electron matrix and must be followed by the start matrix F0 (P); G the
// integral list; E holds the core energy on entry and the total energy on
// return; C (n x n, orbital k in column k) and e receive the canonical
// orbitals and their energies. order: start-orbital order list or null.
// Returns 1 when converged.
int nddo_scf_model5(const double* Hx, const double* G, double* C, double* e, double* E, const int* first,
                    const int* order, int Na, int Nb, int n, int N, int print, NddoScfStatus* status = nullptr);
// Dout = Da + Db of the orbitals; Gam (the integral list) is overwritten by
// the two-particle density.
void nddo_pair_density_model5(double* Dout, double* Gam, const double* C, const int* first, int Na, int Nb, int n,
                              int N);

// ---- the quasi-Newton line-search iteration of variants 1 to 4 ----------------

// Parameters: variants 2 and 4 {32, 0, 0.01, 0, 1e-9, maxit}; variants 1
// and 3 {24, 2, 1e-11, 1, 1e-10, 256}.
struct NddoQnParams {
  int history;          // inverse-Hessian pairs kept before a restart
  int first_pair_it;    // a pair is added only from this iteration on
  double accept_size;   // a trial with max |x| at or below this is accepted
  int full_step;        // nonzero: such a trial gives way to the whole step
  double gconv;         // convergence: largest gradient element below this
  int maxit;            // iteration limit (1 or less: one evaluation)
};

// Optimises the orbitals C (n x n, orthonormal columns: Nb doubly, Na - Nb
// singly occupied, then virtual) by plane rotations. evaluate() reads C and
// writes the energy *E and the packed Fock matrices oFa and oFb of the
// orthonormal basis (oFb the same array as oFa for a closed shell). Prints the iteration
// lines with print; on return C and e are canonical within each orbital
// range and *E, oFa, oFb belong to C. Returns 1 when converged, else 0
// after printing " no convergence!"; converged means a largest gradient
// element below gconv (or a single evaluation asked for). A trial step is
// accepted when the energy does not rise or when its largest element is
// down to accept_size; with full_step the whole quasi-Newton step is then
// taken instead, since the energy cannot tell steps that small apart, and
// the iteration goes on. A line search whose sixteen trials all raise the
// energy returns to its starting point and restarts the history; two such
// searches in a row end the iteration unconverged.
int nddo_qn_line_search(const NddoQnParams& prm, const std::function<void()>& evaluate, const double* oFa,
                        const double* oFb, double* C, double* e, const double* E, int Na, int Nb, int n, int print,
                        NddoScfStatus* status = nullptr);

// D = C_k C_k^T (packed) of the first k columns of C (n x n).
void nddo_orbital_density(double* D, const double* C, int k, int n);
// Symmetric orthogonaliser of the packed overlap S (read only): U (n x n)
// and s its eigenvectors and eigenvalues, X = S^-1/2 (packed). A
// non-positive eigenvalue ends the run naming the atoms (first: N+1 function
// offsets).
void nddo_sym_orthogonaliser(double* X, double* U, double* s, const double* S, const int* first, int N, int n);
// B = X A X + beta B, all packed (beta 0: B need not be initialised).
void nddo_transform_packed(double* B, const double* X, const double* A, int n, double beta);
// Overlap weight W (packed) with dE = sum W_pq dS_pq for an energy whose
// derivative with respect to X = S^-1/2 is W2 + W2^T (W2 full n x n): W = U M
// U^T, M = U^T (W2 + W2^T) U times the divided differences of s^-1/2.
void nddo_overlap_weight(double* W, const double* W2, const double* U, const double* s, int n);

// ---- model variant 1 ------------------------------------------------------------

// SCF of variant 1 (quasi-Newton line search, 256 iterations at most): S, H
// packed atomic-basis overlap and one-electron matrix, H2 the
// orthogonal-basis correction, G the NDDO integral list applied to the
// orthogonal-basis densities. Out: W the overlap weight, Dt and oPt the total
// density in the atomic and the orthogonal basis, G2 the pair density of the
// list. C, e, E as for variant 3. Returns 1 when converged.
int nddo_scf_model1(const double* S, const double* H, const double* H2, const double* G, double* W, double* Dt,
                    double* oPt, double* G2, double* C, double* e, double* E, const int* first, int Na, int Nb, int n,
                    int N, int print, NddoScfStatus* status = nullptr);

// ---- model variant 3 ------------------------------------------------------------
// A3: the mixed array (row K = one-centre pair (mu, nu) of an atom, P
// columns); oP, oD orthogonal-basis densities, Pt the total atomic-basis
// density (packed); XD = X oD (n x n). Sums over "ordered" pairs run over
// both orders of two different functions.

// T_pq = sum over ordered one-centre (mu nu) of (pq|mu nu) oP_mu nu (every
// pq); J_mu nu = sum over ordered pq of (mu nu|pq) Pt_pq minus the same sum
// over ordered one-centre pq with oP, for one-centre mu nu (J = 0 elsewhere).
void nddo_mixed_coulomb(double* J, double* T, const double* oP, const double* Pt, const double* A3, const int* first,
                        int N);
// Fx_ij = sum over mu on i's atom and la on j's atom of (i mu|j la) oD_mu la
// (packed); Kx(q, nu) = -2 sum over p and mu on nu's atom of (qp|nu mu)
// XD(p, mu) (n x n, element (q, nu) at q + nu n).
void nddo_mixed_exchange(double* Fx, double* Kx, const double* oD, const double* XD, const double* A3,
                         const int* first, int N);
// B3[K, pq] = Pt_pq oP_K, minus oP_pq oP_K / 2 where pq is a one-centre pair.
void nddo_mixed_pair_density_coulomb(const double* oP, const double* Pt, double* B3, const int* first, int N);
// B3[K, pq] -= (XD(p,mu) XD(q,nu) + XD(q,mu) XD(p,nu)) / 2, and for one-centre
// pq += (oD_mu p oD_nu q + oD_mu q oD_nu p) / 4 (K = (mu, nu)), for one spin.
void nddo_mixed_pair_density_exchange(const double* oD, const double* XD, double* B3, const int* first, int N);
// SCF of variant 3 (quasi-Newton line search, 256 iterations at most): S, H
// packed atomic-basis overlap and one-electron matrix; A3 the mixed array;
// out W the overlap weight, Dt the total atomic-basis density and B3 the
// pair density of the mixed array (the energy derivative by each element
// over the pair multiplicities). C (orthogonal basis) holds the start
// orbitals and receives the canonical orbitals, e their energies; E holds
// the core energy on entry. Returns 1 when converged.
int nddo_scf_model3(const double* S, const double* H, const double* A3, double* W, double* Dt, double* B3, double* C,
                    double* e, double* E, const int* first, int Na, int Nb, int n, int N, int print,
                    NddoScfStatus* status = nullptr);
// Static dipole response of a closed shell: R (9, element (i, j) at i + 3j)
// = dmu_i/dF_j with the field term -F.r of the one-electron matrix (negative
// definite); zero for an open shell. M: the three packed dipole matrices; C
// and e the orbitals and energies left by nddo_scf_model3. H is not used.
void nddo_response_model3(const double* S, const double* H, const double* A3, const double* M, const double* C,
                          const double* e, double* R, const int* first, int Na, int Nb, int n, int N, int print);

// ---- the calculation of one molecule ------------------------------------------

struct Molecule;

// Highest angular momentum of the atomic minimal basis over which start
// orbitals are given, by atomic number 0..105 (-1 for 0).
extern const int32_t nddo_guess_lmax[106];

// Per atom A: rec[A] = the record of Z[A], first[A+1] = first[A] + (L+1)^2;
// n the number of functions, Nff the number of one-centre function pairs,
// Nel the sum of the valence electrons (before any charge). Absent records
// are not detected here.
void nddo_basis_layout(const NddoElementRecord** rec, const NddoParameterTable* table, const int* Z, int* Nel,
                       int* first, int* n, int* Nff, int N);
// Start orbitals from guess_Ca (m x m, column j orbital j over the minimal
// basis of nddo_guess_lmax, m = sum of (lmax+1)^2): column j < m gets the
// coefficients of each atom in that atom's first rows, every further
// function of an atom a unit column of its own; the m embedded columns are
// then orthonormalised. C is n x n. A start set of another dimension, an atom
// with more minimal-basis functions than NDDO functions, or a linearly
// dependent set ends the run with a message.
void nddo_embed_guess_orbitals(double* C, const double* guess_Ca, int m, const NddoElementRecord* const* rec,
                               const int* Z, int N);

// What the sequence of one model variant reads and writes. Arrays are the
// caller's; packed and column-major layouts as above.
struct NddoCalcFrame {
  int N;                                // atoms
  const double* xyz;                    // 3N coordinates, bohr
  const NddoElementRecord* const* rec;  // N element records
  const int* first;                     // N+1 function offsets
  int n;                                // functions
  int Nff;                              // one-centre function pairs
  int Na, Nb;                           // alpha and beta electrons, Na >= Nb
  const double* field;                  // 3: external field (zero when none)
  const int* order;                     // start-orbital order list (first n entries) or null
  double* C;                            // n x n: start orbitals in, final orbitals out
  double* e;                            // n orbital energies
  double* E;                            // out: total energy
  double* gradient;                     // out: 3N, dE/dR
  double* dipole;                       // out: 9, nuclear minus electronic moments
  double* response;                     // out: 9 or null (dipole response, variant 3 only)
  int print;                            // nonzero: the SCF lines, orbitals and populations
  NddoScfStatus* status;                // out or null: how the SCF ended
};

// Work storage of a variant's sequence from the arena: doubles values, the
// block the caller frees. The run ends with a message naming the variant
// when the arena cannot hold them and the scratch doubles that the SCF will
// take after them.
double* nddo_work_alloc(int64_t doubles, int64_t scratch, int variant);
// The start shared by the variants in a field: returns the core-core
// energy (with the field's terms), fills S and adds the kinetic and
// core-projection parts into H.
double nddo_core_start(const NddoCalcFrame& f, double* S, double* H);
// The three dipole matrices into M (3 packed matrices) and the field's
// terms added into H.
void nddo_dipole_field(const NddoCalcFrame& f, double* M, double* H);
// The gradient and dipole terms shared by the variants in a field: the
// core-core terms, the overlap term of the energy-weighted density W, the
// electronic moments and the kinetic, field and core-projection terms of
// the density Dt.
void nddo_core_field_gradient(const NddoCalcFrame& f, const double* W, const double* Dt);
// The same check alone: the run ends naming the variant unless the arena
// can hold doubles more values.
void nddo_work_check(int64_t doubles, int variant);

// Ends the run, naming the two atoms that carry most of the eigenvector,
// when an eigenvalue s (n, eigenvectors U, column k at U + k n) of the
// overlap matrix is not positive.
void nddo_check_overlap_spectrum(const double* U, const double* s, const int* first, int N, int n);

// The variants: integrals, SCF (or the single diagonalisation of variant 0),
// energy, dipole record and gradient. C holds start orbitals (orthonormal
// columns) on entry for variants 1 to 4. Return 1 when the SCF converged
// (variant 0 always), else 0 after printing " no convergence!".
int nddo_run_model0(const NddoCalcFrame& f);
int nddo_run_model1(const NddoCalcFrame& f);
int nddo_run_model3(const NddoCalcFrame& f);
int nddo_run_model5(const NddoCalcFrame& f);

// One molecule (mol: N, Z, xyz, frag_charge[0], frag_mult[0]): energy E,
// gradient (3N), dipole record (9: x, y, z, xx, yy, zz, xy, xz, yz, nuclear
// minus electronic) and, when response is given, the dipole response (9).
// field: 3 values or null. cache: null, or a pointer that is empty (then a
// block of (16N)^2 doubles is allocated from the arena and receives the
// final orbitals) or holds start orbitals. guess_Ca (m x m) and order (at
// least n entries) or null: start orbitals of the input. Refuses with a
// one-line cause what cannot be computed (absent elements, impossible
// electron counts, a field in variants without one, a bad order list or
// start set, too little memory). Returns 1 when the SCF converged, else 0;
// status (or null) receives how the SCF ended (variant 0: no iteration).
int nddo_calculate(const Molecule* mol, const NddoParameterTable* table, const double* field, double* E,
                    double* gradient, double* dipole, double* response, double** cache, const double* guess_Ca,
                    int m, const int* order, int print, NddoScfStatus* status = nullptr);

// Prints " pop:", the shell populations of every atom (one line per atom),
// " bond:" and the packed matrix of bond orders 2 (sum Da_ij^2 + Db_ij^2)
// over the atom-pair blocks (zero diagonal). Da and Db may be one array.
void nddo_print_populations(const double* Da, const double* Db, const int* first, int N);
