// Second-order correlation energies on the orbitals of a model-potential
// calculation: the occupied orbitals made semicanonical with the Fock
// matrix plus the model-potential matrix of the reference density, the
// virtual ones with the Fock matrix alone, then MP2 on stored four-index
// integrals, and the derivatives of that energy with respect to the
// parameters of the model-potential record.
//
// Counts: Nc core orbitals, noa, nob active occupied orbitals, N basis
// functions (= orbitals). restrict_ non-zero with noa = nob is a closed
// shell; an unrestricted reference runs with two spin sets (a restricted
// open shell is refused by the dispatcher). The energy slot holds the
// reference energy; the master adds E2 to it. Collective.
#pragma once

#include "runtime/timer.hpp"

// The stored orbitals ("Ca", "ea", "Cb", "eb") are rotated within their
// occupied and virtual blocks and their energies overwritten; "Da" ("Db")
// receive the MO-basis MP2 density. response names the array (parameter
// count doubles, master) that receives the parameter derivatives, or is
// null; rebuild 1 builds the grid from the reference density, 0 reuses the
// stored grid and weights.
void ri_mp2df_four_index(const char* molecule, const char* basis, const char* functional, const char* response,
                         const char* grid, const char* grid_w, const char* ao, const char* ca, const char* cb,
                         const char* ea, const char* eb, const char* fa, const char* fb, const char* da,
                         const char* db, double* energy, int Nc, int noa, int nob, int N, int restrict_, int rebuild);

// The energy with the analytic parameter derivatives, then central
// differences of the energy for every parameter (step 0.1 per cent, 0.001
// for a zero parameter), printed beside the analytic values; the stored
// record is restored exactly afterwards.
void ri_mp2df_param_four_index(const char* molecule, const char* basis, const char* functional, const char* grid,
                               const char* grid_w, const char* ao, const char* ca, const char* cb, const char* ea,
                               const char* eb, const char* fa, const char* fb, const char* da, const char* db,
                               double* energy, int Nc, int noa, int nob, int N, int restrict_);

// MP2 on stored four-index integrals (ao): energy with its spin parts (or
// the seven classes of a restricted open shell, restrict_ non-zero with noa
// != nob), then the orbital-relaxed densities. Afterwards "Da", "Db", "D"
// hold the relaxed AO densities, "W" the energy-weighted density, and the
// integral file the AO two-particle density that the gradient reads in
// place of the integrals. threshold: convergence of the response
// equations. Collective; the master adds E2 to the energy slot.
void corr_mp2_relaxed(double threshold, const char* ao, const char* ca, const char* cb, const char* ea,
                      const char* eb, const char* fa, const char* fb, const char* da, const char* db, const char* d,
                      const char* w, double* energy, int Nc, int noa, int nob, int N, int restrict_);

// Closed-shell MP2 on integrals computed on the fly from the records
// molecule and basis: the two occupied indices (orbitals Nc .. Nc + noa - 1
// of ca) are transformed with shell screening against threshold (qnn: the
// shell-pair estimates), sorted into occupied pairs and contracted with the
// virtual orbitals. The master adds E2 to the energy slot and prints it.
// N is the function count (the basis record's). Collective.
void mp_mp2_stored_transform(double threshold, const char* molecule, const char* basis, const char* qnn,
                             const char* ca, const char* ea, double* energy, int Nc, int noa, int N);

// Local MP2 entry: the integral-direct transformation with the pair
// threshold and the pair sort, then the run ends (exit status 0) on every
// process, without an energy. Of the arguments it reads the pair threshold,
// molecule, basis, qnn, ca, Nc and noa. Does not return.
[[noreturn]] void corr_lmp2(double pair_threshold, double convergence, const char* molecule, const char* basis,
                            const char* S, const char* Sxyz, const char* qnn, const char* ca, const char* da,
                            const char* db, const char* fa, const char* fb, const char* d, const char* w,
                            double* energy, int Nc, int noa, int nob, int N, int restrict_, int iterations);

// The fitted counterpart of ri_mp2df_four_index on the stored three-centre
// file (index, data), with the fitting metric vmm (the form the fitted
// kernels read) and the two-index array pmm, which receives the two-index
// density of the amplitudes; Nfit auxiliary functions. "Da" ("Db") receive
// the orbital-basis MP2 density of each spin (active-active, virtual-virtual
// and core-active blocks).
void ri_mp2df(const char* molecule, const char* basis, const char* functional, const char* response,
              const char* grid, const char* grid_w, const char* index, const char* data, const char* vmm,
              const char* pmm, const char* ca, const char* cb, const char* ea, const char* eb, const char* fa,
              const char* fb, const char* da, const char* db, double* energy, int Nc, int noa, int nob, int N,
              int Nfit, int restrict_, int rebuild);

// ri_mp2df with the analytic parameter derivatives, printed as "PT2>g="
// lines after the "PT2>E=" line of the second-order energy.
void ri_mp2df_param(const char* molecule, const char* basis, const char* functional, const char* grid,
                    const char* grid_w, const char* index, const char* data, const char* vmm, const char* pmm,
                    const char* ca, const char* cb, const char* ea, const char* eb, const char* fa, const char* fb,
                    const char* da, const char* db, double* energy, int Nc, int noa, int nob, int N, int Nfit,
                    int restrict_);

// One timer operation on the named section.
inline void section(const char* label, char op) { timer_op(label, op); }
