// Spherical atoms: closed-form radial integrals over one atom's basis
// functions, the per-angular-momentum block builders, the radial point
// evaluators, the screening-density table, the model-potential atom and its
// fitted density, and the atomic calculations that fill the per-atom orbital
// data of the "Basis" record.
//
// Conventions (all routines here):
// - An atom's functions are r^l exp(-a r^2) times a real solid harmonic
//   normalised like sqrt(4 pi) Y_lm; for spherically symmetric operators
//   every matrix is block-diagonal in l and the same for every m, so the
//   atom code keeps one packed block per l (AtomBasis, moldata/basis.hpp).
// - Packed block of l: n_l(n_l+1)/2 doubles, n_l = number of contractions
//   of l; element (t, u), u <= t, at t(t+1)/2 + u, t and u counting the
//   contractions of l in record order.
// - Two-component (spin-orbit) blocks: k = 0 for l = 0 (j = 1/2); for l >= 1
//   k = 2l - 1 holds j = l - 1/2 and k = 2l holds j = l + 1/2; block k has
//   dimension n_l with l = (k + 1)/2; 2 lmax + 1 blocks.
// - Coefficient matrices of the record: "first" c1, "second" c2, "third"
//   c3, "fourth" c4 ([E][S], element (e, c) at e S + c). Non-relativistic
//   builders use c1; scalar-relativistic ones c1 (large) and c2 (small);
//   two-component ones all four, (c1, c2) for blocks 0 and 2l - 1, (c3, c4)
//   for blocks 2l.
// - Per-block outputs are passed as an array of block pointers (blocks[l]
//   or blocks[k]), each caller-owned.
#pragma once

#include "moldata/gaussian.hpp"
#include "moldata/units.hpp"

struct AtomBasis;

constexpr int kAtomMaxBlocks = 10;               // l = 0 .. 9 (or 2 lmax + 1 spin-orbit blocks)
constexpr int kAtomTableL = 8;                   // highest l the moment and Coulomb tables serve
constexpr int kAtomMaxScreening = 6;             // screening terms of one element
constexpr int kAtomMaxFitS = 64;                 // s-type fitting functions on one atom

// ---- radial integrals ----------------------------------------------------

// Coulomb interaction of r^(2i) exp(-a r^2) and r^(2j) exp(-b r^2) (both
// spherical, weight 1): (-d/da)^i (-d/db)^j of 2 pi^(5/2) / (a b sqrt(a+b)),
// 0 <= i, j <= 10; negative i or j give 0.
double atom_gaussian_coulomb(int i, int j, double a, double b);

// 2 pi^(5/2) (2l-1)!! / (2^l (a b) (a+b)^(l+1/2)), the Coulomb-metric
// integral of two Gaussians of angular momentum l; the basis normaliser's
// atom_radial_overlap under the atom code's name (one implementation).
inline double atom_solid_gaussian_coulomb(int l, double a, double b) { return atom_radial_overlap(l, a, b); }

// ---- radial functions at one radius ---------------------------------------

// values[l][t]: the contracted radial function t of l (c1 coefficients) at
// radius r, r^l sum_p c_pt exp(-a_p r^2); primitives with a_p r^2 > 40 left
// out. Blocks l = 0 .. lmax are cleared first.
void atom_radial_values(double* const* values, const AtomBasis* basis, double r);
// The values and their radial derivatives (l - 2 a r^2) r^(l-1) exp(-a r^2).
void atom_radial_values_d1(double* const* values, double* const* derivs, const AtomBasis* basis, double r);
// The same for the s-type contractions only (nfs values and derivatives).
void atom_s_values_d1(double* values, double* derivs, const AtomBasis* basis, double r);

// ---- block builders --------------------------------------------------------
// Each clears its blocks first, except the screening builders (which add).

// Overlap: g(2l+2, P), P = a_p + a_q, g = atom_gaussian_moment.
void atom_overlap_blocks(double* const* S, const AtomBasis* basis);
// Scalar-relativistic metric: LL g(2l+2, P) + SS a_p a_q g(2l+4, P).
void atom_overlap_blocks_sr(double* const* S, const AtomBasis* basis);
// Two-component metric, 2 lmax + 1 blocks.
void atom_overlap_blocks_rel(double* const* S, const AtomBasis* basis);
// Kinetic energy: 2 a_p a_q g(2l+4, P).
void atom_kinetic_blocks(double* const* T, const AtomBasis* basis);
// Scalar-relativistic kinetic-type blocks c w (LS - c SS), w = 2 a_p a_q
// g(2l+4, P), LS the mixed large-small pair sum.
void atom_kinetic_blocks_sr(double* const* T, const AtomBasis* basis);
void atom_kinetic_blocks_rel(double* const* T, const AtomBasis* basis);
// Nuclear attraction of charge Z: a point nucleus (zeta = 0) or a Gaussian
// charge of exponent zeta.
void atom_nuclear_blocks(double* const* V, const AtomBasis* basis, double Z, double zeta);
void atom_nuclear_blocks_sr(double* const* V, const AtomBasis* basis, double Z, double zeta);
void atom_nuclear_blocks_rel(double* const* V, const AtomBasis* basis, double Z, double zeta);
// Adds the repulsion of the screening density sum_k w_k exp(-alpha_k r^2)
// (nterms terms, w_k the weights of atom_gaussian_expansion).
void atom_screening_blocks(double* const* V, const AtomBasis* basis, int nterms, const double* alpha,
                           const double* w);
void atom_screening_blocks_sr(double* const* V, const AtomBasis* basis, int nterms, const double* alpha,
                              const double* w);
void atom_screening_blocks_rel(double* const* V, const AtomBasis* basis, int nterms, const double* alpha,
                               const double* w);
// Three-index Coulomb blocks (pq|f) of the s-type contracted functions f of
// fit (nfs of them): block l holds element (f, pair) at f n_l(n_l+1)/2 + pair.
void atom_coulomb3_blocks(double* const* B3, const AtomBasis* basis, const AtomBasis* fit);
void atom_coulomb3_blocks_sr(double* const* B3, const AtomBasis* basis, const AtomBasis* fit);
void atom_coulomb3_blocks_rel(double* const* B3, const AtomBasis* basis, const AtomBasis* fit);
// Packed nfs x nfs Coulomb metric (f|g) of the s-type functions of fit.
void atom_fit_metric(double* A, const AtomBasis* fit);
// Four-index Coulomb blocks (l, l'), l' <= l, at B4[l(l+1)/2 + l']: element
// (pair of l, pair of l') at (pair of l) n_l'(n_l'+1)/2 + (pair of l').
void atom_coulomb4_blocks(double* const* B4, const AtomBasis* basis);

// Number of s-type contracted functions of a record (0 for none).
int atom_s_count(const AtomBasis* fit);
// Packed size n(n+1)/2.
inline int atom_packed(int n) { return n * (n + 1) / 2; }

// ---- screening-density table -------------------------------------------

// The spherical density of Z - 1 electrons that screens the nucleus of
// element Z (2 .. 102): returns m (1 .. 6) and writes the exponents alpha_k
// (decreasing) and weights w_k = q_k (alpha_k/pi)^(3/2), so that
// sum_k w_k exp(-alpha_k r^2) holds sum q_k = Z - 1 electrons. Z <= 1: 0
// (nothing written); Z > 102: -1.
int atom_gaussian_expansion(double* alpha, double* w, int Z);
// The table entry itself: m and the pairs (alpha_k, q_k); -1 outside 2..102.
int atom_screening_entry(int Z, const double** pairs);

// ---- model-potential atom --------------------------------------------------

// Orbitals of the atom in the screened nuclear potential (four 0 or 1):
// C[l] (n_l x n_l, orbital k the k-th group of n_l values) and e[l] (n_l,
// ascending), each orbital's r R(r) made positive at its largest excursion.
void atom_one_electron(double* const* C, double* const* e, const AtomBasis* basis, int Z, int four, double zeta);
// The same per spin-orbit block (four 2 or more), 2 lmax + 1 blocks.
void atom_one_electron_rel(double* const* C, double* const* e, const AtomBasis* basis, int Z, double zeta);
// Coefficients c (nfs) of the atomic density over the s-type functions of
// fit in the Coulomb metric: sum over l, orbitals k of (2l+1) occ[l][k]
// C_k C_k^T, stopping at the first empty orbital of each l.
void atom_fit_density(double* const* C, double* const* occ, double* c, const AtomBasis* basis,
                      const AtomBasis* fit, int four);
void atom_fit_density_rel(double* const* C, double* const* occ, double* c, const AtomBasis* basis,
                          const AtomBasis* fit);

// ---- spherical-atom SCF -------------------------------------------------------

struct EcpRecord;
struct Functional;
struct AtomsEntry;

// Kohn-Sham SCF of one spherically averaged atom with the fixed alpha and
// beta counts na[l][k], nb[l][k] of every radial orbital, nuclear charge
// Z - Ncore of the record plus its potential terms (four 0; the
// scalar-relativistic integrals and the reduced charge alone otherwise),
// the functional f (already adjusted), exact Coulomb (fitxc 0) or Coulomb
// fitted to the s-type functions of fit. Writes C[l], e[l] and, with fit,
// the fitted density coefficients fit_c (nfs); returns the total energy.
double atom_scf(int Z, int four, const EcpRecord* ecp, const Functional* f, const AtomBasis* basis,
                const AtomBasis* fit, double zeta, int fitxc, double* const* na, double* const* nb, double* const* C,
                double* const* e, double* fit_c);
// Adds the effective-core-potential terms of the record to the blocks
// (nothing without a record or with Ncore 0).
void atom_ecp_blocks(double* const* V, const AtomBasis* basis, const EcpRecord* ecp);

// ---- atomic calculations ----------------------------------------------------

// Solves one atom (Z <= 0: nothing) and fills its record's n_minimal,
// n_core, l_valence, atomic_orbitals, atomic_energies and
// atomic_occupations; with a fitting record also its slice fit_c of the
// fitted atomic density (the j-th s contraction gets the j-th value). ecp
// null: the model-potential atom; given: the spherical-atom SCF. functional
// is the atom's private copy.
void atom_one(AtomBasis* basis, const AtomBasis* fit, const EcpRecord* ecp, const AtomsEntry* atoms, double* fit_c,
              int Z, double zeta, Functional functional, int fitxc, int four);
// Rows of the atom's orbital data from its per-l orbitals: every radial
// orbital k of l takes 2l + 1 rows (one per m) of its class, core (k <
// core[l]), valence (k < active[l]) or virtual; classes sorted by energy.
void atom_density_blocks(AtomBasis* basis, double* const* C, double* const* e, double* const* occ, const int* active,
                         const int* core);
// The same from spin-orbit blocks (four 2 or more): 4l + 2 rows per radial
// orbital of l, 2l from j = l - 1/2 and 2l + 2 from j = l + 1/2, over 2nf
// spinor functions; n_core and n_minimal stored halved.
void atom_density_blocks_b(AtomBasis* basis, double* const* C, double* const* e, double* const* occ,
                           const int* active, const int* core);
// Selection sort by ascending energy (first on ties) of the rows [0, ncore),
// [ncore, nmin) and [nmin, nf) of the nf x nf row matrix with its energies
// and occupations.
void atom_sort_classes(double* rows, double* energies, double* occupations, int nf, int ncore, int nmin);
