// Shared pieces of the several-state CI solvers: the nine Fock and integral
// arrays of the spin-orbital and closed-shell families, the checks made on
// entry, the CIS guesses and the run of the subspace iteration.
#pragma once

#include <array>
#include <cstdint>

struct SubspaceStateLoop;

// x = 0, y = x and y += a x over n doubles.
inline void hx_zero(double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k) x[k] = 0.0;
}
inline void hx_copy(double* y, const double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k) y[k] = x[k];
}
inline void hx_axpy(double* y, const double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) y[k] += a * x[k];
}

// Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv.
struct HxArrays {
  const char* name[9] = {};
  int64_t size[9] = {};
  const double* A[9] = {};
  int64_t total() const;
  // The nine arrays by value, for a structured binding.
  std::array<const double*, 9> arrays() const {
    return {A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8]};
  }
};

// Sizes and arrays shared by the work records of the coupled-cluster
// singles-doubles state solvers: m = No·Nv singles, d = m² doubles, the
// nine arrays in HxArrays order and the ground-state amplitudes.
struct HxSdWork {
  int No = 0, Nv = 0;
  int64_t m = 0, d = 0;
  const double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  double *T1, *T2;
  void set_sizes(int no, int nv) {
    No = no;
    Nv = nv;
    m = static_cast<int64_t>(no) * nv;
    d = m * m;
  }
  template <class Array>
  void bind(const Array& A) {
    Foo = A[0], Fvo = A[1], Fvv = A[2], Roooo = A[3], Rvooo = A[4], Rvvoo = A[5];
    Rvovo = A[6], Rvvvo = A[7], Rvvvv = A[8];
  }
};

// The nine arrays of a record with the fields Foo .. Rvvvv, in HxArrays order.
template <class W>
std::array<const double*, 9> hx_arrays_of(const W& w) {
  return {w.Foo, w.Fvo, w.Fvv, w.Roooo, w.Rvooo, w.Rvvoo, w.Rvovo, w.Rvvvo, w.Rvvvv};
}

// S1, S2 and S3 += the singles, doubles and triples rows of the
// spin-orbital H (arrays A in HxArrays order) on x1, x2 and x3, without the
// reference column; each row adds its blocks in column order. A null target
// skips its row; a null x3 skips the triples column (S3 must then be null).
void hx_rows_s(double* S1, double* S2, double* S3, const double* x1, const double* x2, const double* x3,
               const std::array<const double*, 9>& A, int No, int Nv);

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
// The same from a CIS matrix M (packed, m singles) already built, with its
// eigenvector block V (m x m) and values e allocated after it; frees M and
// what follows it.
void hx_cis_guesses_from(double* M, double* V, double* e, int64_t m, int NE, int64_t len, int64_t off1,
                         double scale);
// Start vectors of the coupled-cluster solvers: Jacobi eigenpairs of the
// packed CIS matrix A (m singles) into V and e, then " E1:" with the first
// n values and " T1:" with their vectors.
void hx_cis_start_vectors(double* A, double* V, double* e, int64_t m, int n);
// Prints the first n values e (after the line e_label) and their vectors of
// m elements in V (after v_label).
void hx_print_pairs(const char* e_label, const double* e, const char* v_label, const double* V, int64_t m, int n);
// The same for the spin-orbital CIS matrix: allocates V (returned), the
// values and the matrix in this order (arena), the caller frees V.
double* hx_cis_starts_s(const double* Foo, const double* Fvv, const double* Rvovo, int No, int Nv, int n);

// Runs the frame and keeps the NE energies for ion_last_energies().
void hx_run(const SubspaceStateLoop& F);
