// Exchange-correlation passes over fitted densities (coefficient vectors over
// the fitting basis "Basis2"): the energy and potential step of the SCF, the
// response to perturbed densities and the atomic partitions of the density,
// with the point kernels they share.
//
// Every pass is collective: the master reads the store and broadcasts, each
// process evaluates the points of every shell whose index within the shell
// equals its rank modulo the number of processes, partial sums go onto the
// master, and the master alone writes the store. Grid choice by the store
// flag "grid_fine" (1 fine: order[.][0], "grid_W", cutoff[0]; 0 coarse:
// order[.][1], "grid_W1", cutoff[1]). Functional records of derivative order
// 0 and 1 are served; the others end the run (xc_functional_require).
//
// Density blocks (per spin, 4 doubles): rho, d rho/dx, d rho/dy, d rho/dz;
// potential blocks: de/d rho and de/d(d rho/dc), e = ex + ec (dft/xc.hpp).
#pragma once

#include <cstdint>

struct Basis;

// Reads "Molecule", "Grid", "functional", "closed", "grid_fine", "Basis2",
// "da", "db" (open shell) and the weights of the chosen grid; writes "Ex",
// "Ec" (one double each), "fa" = dExc/d da_i and "fb" = dExc/d db_i (the
// contents of "fa" in a closed-shell run) and "grid_electrons": the grid's
// sum of w (rho_a + rho_b), then the count the fitted density holds
// (grid_fitted_electrons). Timer "Numerical Integration".
void grid_integrate_xc();

// Master: the electrons the fitted density sum_k c_k phi_k of nspin
// coefficient vectors coef[0..nspin-1] over basis holds, sum_k c_k times
// the integral of phi_k; one vector stands for both spins (twice its
// count). The Coulomb-metric fit holds its own count, a few 1e-3 off the
// molecule's, so a grid's count is measured against this one.
double grid_fitted_electrons(const Basis* basis, int nspin, const double* const* coef);

// Largest miss |integrated - held| of a grid's electron count, relative to
// the count held (at least 1). The default fine grids of PBE/def2-SVP runs
// miss by at most 1.3e-6 of the count (water, also 1000 angstrom from the
// origin, with a dummy atom and with a ghost atom's functions; benzene, HI,
// I2, LiH, NaCl, KF, TiF4, Fe(CO)5, H2O+, OH- in aug-cc-pVDZ, HBr
// scalar-relativistic and with a small component; the fitted-exchange,
// localized-exchange and open-shell singlet SCFs), the coarse grids of
// their first iterations by up to 2.1e-4 (OH-). Radial shells that lose
// density miss by 2e-3 and more: water with size(1)=0.5 by 0.23 electrons
// (0.05 hartree), with nradial(8)=5 by 0.027 (0.9 hartree).
inline constexpr double GRID_ELECTRON_TOLERANCE = 1e-3;

// Whether a grid's electron count integrated misses the count held by more
// than GRID_ELECTRON_TOLERANCE (relative, as above). A count that is not a
// finite number is not judged here: its energy is not finite either, which
// the calculation driver refuses on its own.
bool grid_electron_count_missed(double integrated, double held);

// Collective: the master decides from its counts (the other processes'
// values are not read) and broadcasts the decision; a miss
// (grid_electron_count_missed) ends the run on every process with a message
// that names both counts, the molecule's electrons and the grid keys that
// mend the grid.
void grid_require_electron_count(double integrated, double held, int electrons);

// out[0] = sum_k ao[k stride] coef[index[k]] and, for order != 0, out[c] =
// sum_k ao[k stride + c] coef[index[k]], c = 1..3 (0 otherwise); sums in k order.
void grid_point_density_fit(int order, int n, const int32_t* index, const double* ao, int stride,
                            const double* coef, double* out);

// vec[index[k]] += ao[k stride] (w f0) + ao[k stride + c] (w f_c) for c = 1..3
// when order != 0, else ao[k stride] (f0 w).
void grid_point_potential_fit(int order, int n, const int32_t* index, const double* ao, int stride, double* vec,
                              const double* f, const double* w);

// The exchange-correlation kernel contracted with ND1 perturbed fitted
// densities: reads "da", "db", "ND1", "da1", "db1" (ND1 x Nfit each),
// "d2loc", "closed", "grid_fine"; writes "fa1", "fb1" (ND1 x Nfit; "fb1" =
// "fa1" when closed). Density cut-off small[1]. With "d2loc" non-zero the
// kernel is that of Slater exchange alone (a local kernel), never switched
// off. Timers "Ex. - Corr.  Response" and "Numerical Integration".
void grid_xc_response();

// QA[b] = Kaa PA[b] + Kab PB[b], QB[b] = Kbb PB[b] + Kab^T PA[b] for b < n
// (4-component blocks), K the second-derivative blocks d2aa, d2ab, d2bb of
// the evaluator read as 4 x 4 matrices (Kab rows alpha, columns beta). With
// gga 0 only component 0 is formed and written.
void xc_contract_d2_batch(const double* d2aa, const double* d2ab, const double* d2bb, const double* PA,
                          const double* PB, double* QA, double* QB, int gga, int n);

// Prints the charge and spin of every atom from nset fitted spin-density
// sets (alpha entry a_name, beta b_name, nset x Nfit each) divided among
// the atoms in proportion to the superposed atomic densities part_name
// (Hirshfeld shares), each atom's share integrated on its own fine-grid
// shells with the shell weights alone. Timer "Numerical Integration".
void grid_atomic_partitions(const char* part_name, const char* a_name, const char* b_name, int nset);

// The same sums without printing: Qa, Qb (nset x natom each, set s atom A at
// s natom + A) receive the alpha and beta electrons assigned to each atom,
// on the master (collective).
void grid_atomic_partition_sums(const char* part_name, const char* a_name, const char* b_name, int nset,
                                double* Qa, double* Qb);
