// Linear-response TDDFT: the amplitude-space kernels, the Coulomb and
// exchange-correlation responses of trial densities through the fitting
// basis, and the pieces of the excited-state gradient.
//
// Amplitude vectors (every "td." vector of length L): the alpha block with
// element (i, a) at i nva + a (occupied i < Na, virtual orbital Na + a, nva
// = N - Na), then for open shells the beta block at La = Na nva with nvb =
// N - Nb. Delta_ia = e_(Na+a) - e_i of the spin. Orbitals "Ca", "Cb": N x N,
// orbital k at k N. Orbital-basis matrices are packed lower triangles of NN
// = N (N + 1) / 2 doubles.
//
// Every entry is collective unless marked: the master reads and writes the
// store and does the element-wise work, the products, three-centre
// integrals and grid passes are shared by all processes.
#pragma once

#include <cstdint>

struct Functional;

// Collective, arrays on the master: the packed P_mn = scale sum_ia x_ia
// (C_ma C_ni + C_mi C_na) of one occupied-virtual block x (i nv + a, nv = N
// - no) over the orbitals C (N x N); T (N no) and F (N N) are work arrays.
void td_ov_density(double* P, const double* x, const double* C, double* T, double* F, int N, int no, double scale);

// In memory: x_ia *= sqrt(Delta_ia) (sign >= 0) or sqrt(1 / Delta_ia)
// (sign < 0), Delta_ia = ev[a] - eo[i], layout i nv + a.
void td_scale_by_denominator_root(double* x, const double* eo, const double* ev, int sign, int no, int nv);

// In memory: r_ia := sqrt(Delta_ia) r_ia + Delta_ia^2 x_ia.
void td_combine_products(double* r, const double* x, const double* eo, const double* ev, int no, int nv);

// For the trial vectors first .. first + count - 1 of xk_in: the packed
// transition density P_mn = sum_ia x'_ia (C_ma C_ni + C_mi C_na) of x' =
// Delta^(1/2) b per spin, vector k of the batch at k NN of xa_out (xb_out).
void td_transition_densities(const char* xa_out, const char* xb_out, const char* Ca, const char* Cb,
                             const char* ea, const char* eb, const char* xk_in, int N, int Na, int Nb, int closed,
                             int first, int count);

// For each vector of the batch: (Omega b)_ia = Delta_ia^2 b_ia + Delta_ia^(1/2)
// (C_v^T F C_o)_ai with F the response matrix at k NN of ya_in (yb_in),
// written at (first + k) L of yk_out.
void td_response_products(const char* ya_in, const char* yb_in, const char* Ca, const char* Cb, const char* ea,
                          const char* eb, const char* yk_out, const char* xk_in, int N, int Na, int Nb, int closed,
                          int first, int count);

// R_out (master, 3 nstates): transition dipoles x, y, z about the origin of
// the unit eigenvectors of Omega in x_name, R = sum (Delta/omega)^(1/2) x mu
// per spin (closed shells: sqrt(2) times the alpha sum). four non-zero: the
// dipole matrices of the two-set basis.
void td_transition_moments(const char* molecule, const char* basis, const char* x_name, const char* ea,
                           const char* eb, const char* Ca, const char* Cb, double* R_out, const double* omega,
                           int Na, int Nb, int nstates, int four, int closed, double cut);

// Response matrices of nvec packed densities per spin (xa_in, then xb_in
// for open shells; vector k at k NN): the fitted density c = V^-1 (K|rho)
// of each, the kernel at the fitted ground-state density (da, db) applied
// on grid 0 with the weights grid_w, and Y = sum_K (mn|K) w_K with w_alpha
// = V^-1 k_alpha + c_alpha + c_beta (closed shells: c_beta = c_alpha, the
// alpha output only). With fax_out given, the first vector's c_alpha,
// c_beta, w_alpha, w_beta go to dax_out, dbx_out, fax_out, fbx_out.
// inva: the packed factor of the fitting metric (la_cholesky).
void td_coulomb_xc_response(const char* molecule, const char* basis, const char* basis2, const char* grid,
                            const char* ya_out, const char* yb_out, const char* xa_in, const char* xb_in,
                            const char* inva, const char* da, const char* db, const char* dax_out,
                            const char* dbx_out, const char* fax_out, const char* fbx_out, const char* grid_w,
                            const Functional* functional, double cut, int four, int closed, int nvec,
                            int grid_choice);

// As td_coulomb_xc_response with the third functional derivative contracted
// twice with each fitted density and no Coulomb part; fax_out and fbx_out
// (always written) get w_alpha, w_beta of the first vector.
void td_xc_response_b(const char* molecule, const char* basis, const char* basis2, const char* grid,
                      const char* ya_out, const char* yb_out, const char* xa_in, const char* xb_in,
                      const char* inva, const char* da, const char* db, const char* dax_out, const char* dbx_out,
                      const char* fax_out, const char* fbx_out, const char* grid_w, const Functional* functional,
                      double cut, int four, int closed, int nvec, int grid_choice);

// Master: prints every state of x_name (nstates unit vectors of length L)
// with its excitations whose coefficient exceeds threshold in modulus.
void td_print_state(const char* x_name, const double* omega, int Na, int Nb, int nva, int nvb, int closed,
                    int nstates, double threshold);

// The gradient phase of the TDDFT driver for the state whose scaled vector
// is in "td.XI" (excitation energy omega): the relaxed excited-state
// densities "Da", "Db", "D", the energy-weighted matrix "W" and the fit
// coefficients "da", "db", "fa", "fb" (slots 1 to 3) that the density-based
// gradient reads. Kmax bounds the trial vectors of the orbital response.
void td_gradient_phase(const char* molecule, const char* basis, const char* basis2, const char* grid,
                       const char* Ca, const char* Cb, const char* ea, const char* eb, const char* Da,
                       const char* Db, const char* D, const char* W, const char* invA, const char* da,
                       const char* db, const char* fa, const char* fb, const char* grid_W,
                       const Functional* functional, double omega, double cut, double threshold, int N, int Na,
                       int Nb, int closed, int istate, int four, int Kmax);
