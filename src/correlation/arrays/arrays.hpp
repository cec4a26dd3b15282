// Distributed arrays of the correlated methods and their primitives: creation
// and block addressing, orbital-energy denominator updates, linear
// combinations and scalar products, printers, and the canonicalisation of an
// orbital block.
//
// A distributed array is one named-array store entry per process with the
// same name everywhere. Its shape (rows, cols, slices, nblocks, nvec):
// - slice size S = rows cols, or rows(rows+1)/2 for a packed lower triangle
//   (cols = -1; element (p, q), q <= p, at p(p+1)/2 + q);
// - block size B = S slices; block b (0 <= b < nblocks) lives on process
//   b mod P in that process's local slot b div P; a process owns
//   nown = (nblocks + P - rank - 1) div P blocks;
// - element (p, q, r, s) of an array with letters p q r s sits in block s,
//   slice r, at p + rows q inside the slice: the first letter runs fastest;
// - nvec vectors of this shape share the entry: own block b of vector k
//   starts at double (k nown + b div P) B;
// - nblocks = 0: a master-only array of nvec vectors of S doubles (vector k
//   at k S, slices ignored); every other process holds 8 bytes.
// Counts and offsets are 64-bit (a vvvv array over 300 virtual orbitals has
// 8.1e9 doubles); dimensions are 32-bit.
//
// Every process creates and frees the same arrays in the same order (the
// store is a stack). The shape is recorded beside the name when the array
// is made by tc_create_array, and every routine here checks the shape it is
// called with against it (and the entry's size against the shape); a
// mismatch, a missing array or a negative dimension ends the run with a
// message naming the array. Routines marked collective are entered by every
// process with the same arguments; block loops run in increasing b.
#pragma once

#include <cstdint>

// ---- shape, ownership and addressing ----------------------------------------

struct TcShape {
  int32_t rows, cols, slices, nblocks, nvec;
};

// One array as a routine sees it: its name and the derived sizes of this
// process (in doubles).
struct TcArray {
  const char* name;  // not owned
  TcShape shape;
  int64_t S;     // slice size
  int64_t B;     // block size (S for a master-only array)
  int64_t nown;  // own blocks (1 for a master-only array)
};

int64_t tc_slice_size(int rows, int cols);
int64_t tc_own_blocks(int nblocks, int nproc, int rank);
// Doubles of the entry of process rank (the 8-byte workers' entry of a
// master-only array counts as 1).
int64_t tc_entry_doubles(const TcShape& s, int nproc, int rank);
// Double offset of own block b of vector k.
inline int64_t tc_block_offset(int64_t k, int64_t b, int64_t nown, int64_t B, int nproc) {
  return (k * nown + b / nproc) * B;
}

// Collective by convention (no message). Creates the entry with store_alloc;
// an existing entry of the same size is kept with its contents (its shape
// must be the same), one of another size ends the run with the store's
// message. The contents of a new entry are undefined.
void tc_create_array(const char* name, int rows, int cols, int slices, int nblocks, int nvec);
// Frees the entry (which must be the store's most recent) and its record.
void tc_free_array(const char* name);
// The array name checked against the shape given (nvec: the vectors the
// caller addresses, at most the recorded count); routine names the caller
// in the message. Fewer blocks than recorded view the leading blocks of a
// one-vector array.
TcArray tc_array(const char* name, int rows, int cols, int slices, int nblocks, int nvec, const char* routine);
// Block b (own) of vector k, B doubles; master-only arrays: vector k.
void tc_read_block(const TcArray& a, int64_t k, int64_t b, double* buf);
void tc_write_block(const TcArray& a, int64_t k, int64_t b, const double* buf);
// Ends the run with "%d: routine: message" when a dimension is negative
// (cols = -1 allowed where packed says so).
void tc_check_dims(const char* routine, const char* what, const int* dims, int n);
// The smallest of v over the processes, on every process ("<" then "b").
int64_t tc_min_over_processes(int64_t v);

// ---- orbital-energy denominator updates -------------------------------------
// T = f_old T + f_new R / D (flag < 0) or f_old T + f_new D R (flag >= 0),
// the quotient formed as (1/D) f_new R; T is read only when f_old != 0; R is
// never changed. Every call checks the orbital-energy gap once (largest
// occupied energy below the smallest virtual one by at least 1e-10) and
// ends the run naming the two orbitals otherwise.
//   singles D(a,i) = ev(a) - eo(i); one hole D(i) = -eo(i); doubles
//   D(a,b,i,j) = ev(a) + ev(b) - eo(i) - eo(j); two holes one particle
//   D(a,i,j) = ev(a) - eo(i) - eo(j).

// Master only: T(a,i) at a + nv i.
void tc_update_singles(const char* T, const char* R, const char* eo, const char* ev, int no, int nv, int flag,
                       double f_old, double f_new);
// Master only: X(i), no values.
void tc_update_one_hole(const char* X, const char* G, const char* eo, int no, int flag, double f_old, double f_new);
// Collective: (nv, nv, no, no) arrays.
void tc_update_doubles(const char* T, const char* R, const char* eo, const char* ev, int no, int nv, int flag,
                       double f_old, double f_new);
// Collective: (1, nv, no, no) arrays, X(a,i,j) at a + nv i in block j.
void tc_update_two_hole_one_particle(const char* X, const char* G, const char* eo, const char* ev, int no, int nv,
                                     int flag, double f_old, double f_new);
// Collective: (na, nb, ni, nj) arrays, each index with its own energies.
void tc_update_doubles_os(const char* T, const char* R, const char* ei, const char* ej, const char* ea,
                          const char* eb, int ni, int nj, int na, int nb, int flag, double f_old, double f_new);

// Diagonal one-particle densities: for each element t = f X Y (singles),
// f X(a,b,i,j) (Y(a,b,i,j) - Y(b,a,i,j)/2) (doubles) or f X Y (open shell):
// Do(i) -= t (and Do(j)), Dv(a) += t (and Dv(b)). Singles: master only,
// adds to the stored densities when g != 0, starts from zeros when g = 0.
// Doubles: collective, start from g times the stored densities (zeros for
// g = 0), summed onto the master which writes them. Same names for Do_i and
// Do_j (and Dv_a, Dv_b) make a same-spin call.
void tc_singles_density_diagonal(const char* X, const char* Y, const char* Do, const char* Dv, int no, int nv,
                                 double f, double g);
void tc_doubles_density_diagonal(const char* X, const char* Y, const char* Do, const char* Dv, int no, int nv,
                                 double f, double g);
void tc_doubles_density_diagonal_os(const char* X, const char* Y, const char* Do_i, const char* Do_j,
                                    const char* Dv_a, const char* Dv_b, int ni, int nj, int na, int nb, double f,
                                    double g);

// ---- linear combinations and scalar products ---------------------------------
// Y[y] = f Y[y] + sum_{k<n} c_k X[x+k]; a zero c_k skips X[x+k], f = 0 does
// not read Y; X and Y may be one array; c (n values) and f are the
// master's, broadcast by the distributed forms.

void tc_lincomb_master(const char* Y, const char* X, const double* c, int y, int x, int n, int rows, int cols,
                       double f);
// Closed-shell doubles (nv, nv, no, no); flag != 0 adds 2A - A^T of every
// slice A of X.
void tc_lincomb(const char* Y, const char* X, const double* c, int y, int x, int n, int no, int nv, int flag,
                double f);
void tc_lincomb_general(const char* Y, const char* X, const double* c, int y, int x, int n, int slices, int nblocks,
                        int rows, int cols, double f);
void tc_lincomb_voo(const char* Y, const char* X, const double* c, int y, int x, int n, int no, int nv, double f);

// Scalar products between vector x+k of X and vector y of Y, k < n; the
// distributed forms leave the result on the master only.
// out[k] = 2 <X|Y> (master only, overwrites).
void tc_dots_master(const char* X, const char* Y, double* out, int x, int y, int n, int rows, int cols);
// out[k] += <X|Y> over len doubles (master only).
void tc_dots_one_index(const char* X, const char* Y, double* out, int x, int y, int n, int len);
// out[k] = sum X(a,b,i,j) (2 Y(a,b,i,j) - Y(b,a,i,j)) (overwrites).
void tc_dots(const char* X, const char* Y, double* out, int x, int y, int n, int no, int nv);
// out[k] += sum X(a,i,j) (2 Y(a,i,j) - Y(a,j,i)).
void tc_dots_voo(const char* X, const char* Y, double* out, int x, int y, int n, int no, int nv);
// out[k] = plain product (overwrites).
void tc_dots_general(const char* X, const char* Y, double* out, int x, int y, int n, int slices, int nblocks,
                     int rows, int cols);

// Zeroes T(a,b,i,j) unless a and b are both in the domain of pair (i,j);
// L: (no nv + no) no int32, counts at i + no j, then nv slots per pair.
void tc_project_pair_domains(const char* T, const char* L, int no, int nv);
// A (m, m, sA, no), B (n, n, no, no), n <= m: dir > 0 copies the leading
// n x n part of A's slices i < no into B, dir <= 0 the reverse.
void tc_copy_virtual_subblock(const char* A, const char* B, int sA, int m, int no, int n, int dir);

// ---- printers (master prints) -------------------------------------------------
// Occupied orbital i prints as off + i + 1, virtual a as off + no + a + 1.

// Collective: every slice of every block, "%s(%d,%d):" then the slice
// (packed slices as triangles).
void tc_print_blocks(const char* name, int rows, int cols, int slices, int nblocks);
// Master only: the count largest |t_i^a| down to thr.
void tc_print_largest_singles(const char* name, int off, int no, int nv, int count, double thr);
void tc_print_largest_one_index(const char* name, int off, int n, int count, double thr);
// Collective: the count largest |T(a,b,i,j)| down to thr.
void tc_print_largest_doubles(const char* name, int off, int no, int nv, int count, double thr);

// ---- canonicalisation -----------------------------------------------------------
// Collective: rotates the m orbitals first .. first+m-1 of C (N coefficients
// per orbital) so that the packed Fock matrix F becomes diagonal among them,
// writes the eigenvalues (ascending) into E at first and, when V is given,
// the m x m rotation. Master reads and writes the store.
void tc_canonicalize_block(const char* F, const char* C, const char* V, const char* E, int n, int first, int m);
