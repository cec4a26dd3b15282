// Shared pieces of the several-state CI solvers: the nine Fock and integral
// arrays of the spin-orbital and closed-shell families, the checks made on
// entry, the CIS guesses and the run of the subspace iteration.
#pragma once

#include <cstdint>

struct SubspaceStateLoop;

// Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv.
struct HxArrays {
  const char* name[9] = {};
  int64_t size[9] = {};
  const double* A[9] = {};
  int64_t total() const;
};

// Names and sizes over No occupied and Nv virtual orbitals.
void hx_arrays_s(HxArrays& a, const char* const names[9], int No, int Nv);
// Reads the arrays whole into one arena block (returned, freed by the frame).
void* hx_load(HxArrays& a);

// Refuses NE outside 1 .. m + 1 (the reference and the m CIS vectors).
void hx_check_states(const char* method, int NE, int64_t m);
// Refuses IE outside 0 .. NE - 1.
void hx_check_selected(const char* method, int NE, int IE);
// Refuses a section of more than 2147483647 doubles.
void hx_check_section(const char* method, int64_t n, int level);
// Refuses a run whose iteration block (arrays and two records of len) or
// guess block (CIS matrix of m singles) does not fit the arena.
void hx_check_memory(const char* method, const HxArrays& a, int64_t len, int64_t m, int NE);

// Writes the reference and the NE-1 lowest CIS vectors (times scale, at
// offset off1 of a record of len doubles) to slots 0..NE-1 of "ci_TN" and
// prints " E:" with the CIS values. closed: the closed-shell singlet CIS
// matrix (Rvvoo read too), else the spin-orbital one.
void hx_cis_guesses(const HxArrays& a, int No, int Nv, int NE, int64_t len, int64_t off1, double scale,
                    bool closed);

// Runs the frame and keeps the NE energies for ion_last_energies().
void hx_run(const SubspaceStateLoop& F);
