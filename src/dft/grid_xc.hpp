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

// Reads "Molecule", "Grid", "functional", "closed", "grid_fine", "Basis2",
// "da", "db" (open shell) and the weights of the chosen grid; writes "Ex",
// "Ec" (one double each), "fa" = dExc/d da_i and "fb" = dExc/d db_i (the
// contents of "fa" in a closed-shell run). Timer "Numerical Integration".
void grid_integrate_xc();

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
