// Excited states, response and molecular properties: the entries the task
// dispatcher and the calculation driver call. Arguments naming store
// entries take the entry's name (nullptr: none). Collective unless marked.
#pragma once

#include <cstdint>

struct Basis;
struct Functional;

// NMR shielding tensors after the SCF (closed shells; group `nmr`: reference
// shieldings "standard" by element, extra "points" in angstrom).
void nmr_shielding();
// Master arrays (other processes pass null): the diamagnetic and
// paramagnetic shielding tensors (9 per point, au; element (r, c) of the
// printed tensor at r + 3 c) at npoints points (bohr) with finite-nucleus
// exponents zeta (0 a point), from the closed-shell SCF in the store.
void nmr_shielding_tensors(double* dia, double* para, const double* points, const double* zeta, int npoints);
// Master: prints the tensors (ppm) with principal values and axes, iso gets
// the isotropic values; with standards (by Z, index 1 .. 99) the shifts of
// the atoms.
void nmr_print_tensors(const double* tensors, double* iso, const double* standards, const int* Z, int natoms,
                       int npoints);

// Dynamic polarisabilities of a closed shell at the nwave photon energies
// wave (hartree, master's array).
void pol_dynamic(double cutij0, double convergence0, const char* molecule, const char* basis, const char* basis2,
                 const char* grid, const char* Ca, const char* ea, const char* invA, const char* da,
                 const char* db, const char* fa, const char* fb, const char* grid_W, const Functional* functional,
                 const double* wave, int nwave, int na, int nbasis, int nfit);

// Prints " ra=" and " rb=": the Coulomb self-energies 1/2 (d|d) of the
// differences d = Da0 - Da1 and Db0 - Db1 (hartree); out, when given,
// receives both on the master.
void prop_compare_densities(const char* molecule, const char* basis, const char* Da0, const char* Db0,
                            const char* Da1, const char* Db1, double* out);

// Task DIPOLE: energies, dipoles and gradients at zero field and at 18
// fields of strength F (|first component of "field"|, else 1e-4) along and
// between the axes; prints the dipole, the polarisability (alpha, positive),
// the first hyperpolarisability and the atomic polar tensors, and writes
// "Polariz" (33 doubles: packed d2E/dF2 = -alpha, then zeros), "DipoleX"
// (3 per nuclear coordinate: dg/dF) and "PolarizX" (33 per coordinate: the
// packed d2g/dF2, then zeros) and their "num>" results group. "field" ends
// zero.
void prop_finite_field();

// Second step of task NUMERIC, after an energy: numeric radial functions
// per centre.
void prop_numeric_radial_task();

// Master: reads two packed density matrices (variables alpha_var, beta_var
// of group, order from the entry nbasis_name) and stores them as alpha_name
// and beta_name (beta = alpha when beta is all zero); returns 0, 1 or 2 by
// which were given. Workers return at once.
int prop_read_density_text(const char* alpha_name, const char* beta_name, const char* group,
                           const char* alpha_var, const char* beta_var, const char* nbasis_name);

// Task VXC: does nothing.
void prop_vxc_task();

// Solves the coupled-perturbed Kohn-Sham equations for nperturb
// perturbations (3 Natom + 3); cutij two doubles.
void resp_cpks_solve(double convergence1, const char* molecule, const char* basis, const char* basis2,
                     const char* Ca, const char* Cb, const char* ea, const char* eb, const double* cutij, int four,
                     int closed, int na, int nb, int nbasis, int nperturb);

// Ends the run unless the SCF model has analytic second derivatives: the
// Coulomb-metric fit with the exchange-correlation energy of the fitted
// density, and closed shells or unrestricted orbitals. Collective.
void resp_hessian_check_model(int closed);

// Creates "Hessian" and the explicit second-derivative terms.
void resp_hessian_analytic(const char* molecule, const char* basis, const char* basis2, const char* ecp,
                           const char* grid, const Functional* functional, const double* cutij, int four,
                           int closed, int natom, int na, int nb, int nbasis, int nfit);

// Completes "Hessian", "DipoleX" and "Polariz".
void resp_hessian_assemble();

// Writes hessian (packed over 3 Natom + 3 perturbations): nuclear
// repulsion, the one-electron and core-potential second derivatives with
// the densities D and W, and the field rows Z_a delta - d<r>/dx.
void resp_hessian_one_electron(const char* molecule, const char* basis, const char* ecp, const char* D,
                               const char* W, const char* hessian, int four, double cutoff);

// Adds the fitted Coulomb and exchange-correlation second derivatives to
// the nuclear block of hessian and leaves the explicit first-order fitted
// densities (da1, db1), potential vectors (fa1, fb1) and the kernels over
// the fitting functions (faa; fbb, fab with two spins).
void resp_second_derivatives_two_electron(const char* molecule, const char* basis, const char* basis2,
                                          const char* grid, const char* hessian, const char* Da, const char* Db,
                                          const char* invA, const char* da, const char* db, const char* fa,
                                          const char* fb, const char* atomic_d, const char* faa, const char* fbb,
                                          const char* fab, const char* da1, const char* db1, const char* fa1,
                                          const char* fb1, const Functional* functional, int four, int closed,
                                          double cutoff);

// Packed m x m: A_ij -= (e_i + e_j)/2 S_ij.
void resp_subtract_energy_overlap(double* A, const double* e, const double* S, int m);

// First-derivative matrices and right-hand sides of the coupled-perturbed
// equations.
void resp_hessian_first_derivatives(const char* molecule, const char* basis, const char* basis2,
                                    const char* ecp, const char* Ca, const char* Cb, const char* ea,
                                    const char* eb, const double* cutij, int four, int closed, int na, int nb);

// CIS-DFT excited states; state_energies (master's, nstates doubles) gets
// their energies (hartree).
void td_cis_dft(double convergence0, const char* molecule, const char* basis, const char* basis2,
                const char* grid, const char* Ca, const char* ea, const char* S, const char* H0,
                const char* invA, const char* grid_W, const Functional* functional, double enuc, double escf,
                double* state_energies, const double* cutij, int nstates, int na, int nbasis, int nfit,
                int iterations);

// TDDFT excited states: *excitation gets the excitation energy of state
// (0-based) in hartree; with gradient_flag it leaves the relaxed densities
// Da, Db, W for the gradient.
void td_excitation_energies(double convergence0, const char* molecule, const char* basis, const char* basis2,
                            const char* grid, const char* Ca, const char* Cb, const char* ea, const char* eb,
                            const char* Da, const char* Db, const char* D, const char* W, const char* gradient,
                            const char* invA, const char* da, const char* db, const char* fa, const char* fb,
                            const char* atomic_d, const char* grid_W, const Functional* functional, double escf,
                            double* excitation, const double* cutij, int na, int nb, int nbasis, int nfit,
                            int nstates, int state, int four, int restricted, int iterations, int gradient_flag);

// ---- export blocks (master only; the other processes return at once) -----

// "dm>" block: group `group`, variable `variable`, the packed N x N matrix of
// the store entry source row by row (|x| < 1e-20 printed as 0).
void prop_print_matrix(const char* source, const char* group, const char* variable, int N);
// "esp>" block of N surface points: the entry surface holds 3N coordinates
// then N weights, the entry potential N values.
void prop_print_esp(const char* surface, const char* potential, int N);
// "ce>"-type block behind prefix: n orbitals of n coefficients (orbital
// after orbital) and their n energies; spin "" (restricted), "a" or "b".
void prop_print_projected_orbitals(const char* coefficients, const char* energies, const char* prefix,
                                   const char* spin, int n);

// ---- isodensity surface, electrostatic potential, field gradients --------

// Task-independent kernel: adds per point a block of (L+1)(L+2)(L+3)/6
// values (L = 0, 1, 2: potential; x, y, z; xx, yy, zz, xy, xz, yz) of
// -sum_A Z_A/|p - R_A| and its derivatives by p; an atom at the point is
// skipped. points 3 npts, R 3 natom (bohr), Z natom.
void prop_nuclear_potential_points(double* out, const double* points, const double* R, const double* Z, int L,
                                   int npts, int natom);
// Moves r (3, bohr) along the unit vector u until the density of the packed
// matrix D (over every atom's functions within their extents) equals f: at
// most 64 Newton steps of at most 0.1 bohr, stopped when a step is below tol;
// a slope below 1e-8 steps 0.1 inwards. grad (3) gets the last gradient;
// returns the steps made. One process: prints "it= f= d=".
int prop_isodensity_line_search(const Basis* basis, const double* D, double* r, const double* u, double* grad,
                                double f, double tol);
// Collective: the surface of density f as n rays (a Lebedev rule of n
// points in the principal-axes frame) from the centre of the atoms, started
// 4 bohr beyond the farthest atom; writes output (master): 3n points, n area
// weights (bohr^2), 3n unit outward normals; prints area and volume.
void prop_isodensity_surface(const char* molecule, const char* basis, const char* density, const char* output,
                             int n, double f, double tol, double extent_eps);
// Collective: the electrostatic potential (nuclei minus electrons, au) of the
// packed density at the first n points of the entry points, written under
// output on the master; flag 1 adds the scalar-relativistic density term.
void prop_esp_points(const char* molecule, const char* basis, const char* density, const char* points,
                     const char* output, int n, int flag, double threshold);
// Master: prints the potentials and fits atomic point charges to them.
void prop_esp_fit(const char* molecule, const char* surface, const char* potential, int n);
// PRINT=ISODENSITY: group `espmap` (d density, default 1e-4; n a Lebedev
// order, default 302), the surface "iso_rwg", the potential "iso_v", the
// "esp>" block and the fitted charges. four 1 takes the scalar-relativistic
// density for the potential; four above 1 is skipped with a message.
void prop_isodensity(int four);
// Replaces each atom's block of ten (V, x, y, z, xx, yy, zz, xy, xz, yz;
// V minus the potential) by the density -lap V / (4 pi) in place of V and
// the traceless tensor packed xx, xy, yy, xz, yz, zz in the last six.
void prop_efg_tensors(double* V, int natom);
// PRINT=EFG (sign 1: density first + second, with the other nuclei) and
// ESR (sign -1: first - second, electrons only): the density at every
// nucleus and the traceless field-gradient tensors with their principal
// axes. four 0 non-relativistic potential, else scalar-relativistic.
void prop_efg(const char* molecule, const char* basis, const char* first, const char* second, int sign, int four);

// ---- dispersion integral, one-electron excitations -----------------------

// The pair sum of E6 over M grid points (positions 3M, weights, densities):
// rows dealt over the processes, the total returned on the master.
double prop_vdw_kernel(const double* xyz, const double* w, const double* rho, int M);
// PRINT=VDW: E6 and the integrated density of the fitted density alpha +
// beta on the fine grid of the record grid (weights from atomic).
void prop_vdw_e6(const char* molecule, const char* basis2, const char* grid, const char* atomic, const char* alpha,
                 const char* beta);
// pairs (2 no nv): the (virtual, occupied) index pairs, 0-based within
// their blocks, by ascending ev[v] - eo[o] for ascending ev (the lower
// occupied orbital first on ties).
void prop_excitation_order(int32_t* pairs, const double* eo, const double* ev, int no, int nv);
// PRINT=DIPOLE: the table of orbital-energy differences and transition
// dipoles <v| r |o> of one spin (orbitals coefficients, energies; no
// occupied). four nonzero: the dipole matrices of the two-set basis.
void prop_one_electron_excitations(const char* molecule, const char* basis, const char* coefficients,
                                   const char* energies, int no, int four, double thr);

// ---- critical points and density plot ------------------------------------

// Box over n positions: centre (3), axes (9: e1, e2, e3, the eigenvectors of
// the unit-mass inertia tensor), half-widths (3) of the ranges of the
// projections (each range taken with 0, the mean, included); the centre
// moves to the middle of the ranges.
void prop_point_axes(const double* xyz, double* centre, double* axes, double* half, int n);
// Newton search for a critical point from p (in/out, bohr) in the fitted
// density coef over basis (fitting basis) or the packed density D: at most
// 16 steps in the Hessian's eigenbasis, each and the whole path within
// maxstep; rho and the packed Hessian (xx, xy, yy, xz, yz, zz) at the end.
// Returns 1 when the last step was at most tol.
int prop_cp_newton_fit(double tol, double maxstep, const Basis* basis, const double* coef, double* p, double* rho,
                       double* H);
int prop_cp_newton_matrix(double tol, double maxstep, const Basis* basis, const double* D, double* p, double* rho,
                          double* H);
// rho, gradient g (3), packed Hessian H (6) and, when t is given, the
// kinetic term sum_c phi_c . (D phi_c) of the packed density D from m
// functions (values: 10 per function as grid_ao_values_d2 gives them; idx
// ascending global numbers).
void prop_density_points_kernel(double* rho, double* g, double* H, double* t, const double* D, const double* values,
                                const int32_t* idx, int m);
// out (11): rho, gradient, packed Hessian and the kinetic term of the packed
// density D at point, over the atoms whose extent reaches it.
void grid_orbital_density_point(const Basis* basis, const double* D, const double* point, double* out);
// PRINT=DENSITY: critical points of the density (mode 1: fitted first +
// second over the fitting basis; mode 2: the packed matrix first), printed
// with rho and the Hessian eigenvalues; nuclei left out.
void prop_critical_points(const char* molecule, const char* basis, const char* first, const char* second, int mode);
// PRINT=PLOT: "f>" lines of rho, |g| rho^-4/3, lap rho rho^-5/3,
// g.H.g rho^-13/3 and |g|^2/(rho t) on a 0.005-bohr grid over the molecule
// (sources as prop_critical_points); more than 10^7 points is refused.
void grid_density_plot(const char* molecule, const char* basis, const char* first, const char* second, int mode);

// ---- numeric radial functions (task NUMERIC) ------------------------------

// Radial grid of one centre: n intervals (n + 1 points r, bohr), half-width
// h of the interpolation (2h + 2 nodes), highest harmonic degree lmax,
// count = (n + 1)(lmax + 1)^2 table entries per orbital.
struct NumericRadial {
  int32_t n, h, lmax, count;
  const double* r;
};
// Per centre with atomic number Z: n = ceil(ln(Z (q - 1) rmax / a + 1) /
// ln q) (0 for Z = 0); r not set.
void prop_numeric_grid_setup(NumericRadial* rec, const int* Z, int lmax, int h, int natom, double a, double rmax,
                             double q);
// Master: the entry name: 32 bytes per centre (n, h, lmax, count), then the
// points r_k = rmax (q^k - 1)/(q^n - 1) of every centre.
void prop_numeric_grid_write(const char* name, const NumericRadial* rec, int natom, double rmax, double q);
// Collective: the records (arena, with the points behind them; freed with
// the returned pointer) and the total count of table entries.
NumericRadial* prop_numeric_grid_read(const char* name, int64_t* total_count, int natom);
// Master: the grid table.
void prop_numeric_print(const NumericRadial* rec, const double* xyz, const int* Z, int natom);
// Master: builds and prints the table F (layout in numeric.cpp) of the no
// occupied orbitals C (N per orbital); functions above lmax are left out.
void prop_numeric_coefficients(const NumericRadial* rec, const Basis* basis, double* F, const double* C, int no,
                               int natom);
// The reconstructed orbitals u (no) at point p: per centre within its last
// radial point, Lagrange interpolation of the table times the harmonics.
void prop_numeric_orbital_values(const NumericRadial* rec, const double* xyz, const double* p, const double* F,
                                 double* u, int no, int natom);
// Collective (F broadcast, total doubles): prints per inner radial point of
// every centre (dealt over the processes) the packed overlap S of the
// reconstructed orbitals on the 26-point sphere.
void prop_numeric_centre(const NumericRadial* rec, const double* xyz, double* F, double* S, int no, int natom,
                         int64_t total);
