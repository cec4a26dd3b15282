// Helpers shared by the family solvers: whole-array reads into one arena
// block, element counts, and the small dense operations of the closed-shell
// perturbation methods.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "correlation/solvers/sd_common.hpp"
#include "runtime/linalg/vec_loops.hpp"

namespace fam_detail {

// Reads the named arrays (count doubles each) into consecutive parts of buf
// and sets *dst[k] to part k; returns the doubles used.
struct Part {
  const char* name;  // null: a zero-filled work part
  int64_t count;
  double** dst;
};
int64_t parts_total(std::initializer_list<Part> parts);
void parts_read(double* buf, std::initializer_list<Part> parts);

// The opening of the closed-shell MP2 family drivers: refuses a parallel
// run and a doubles count beyond the arrays' reach (naming routine), then
// Foo, Fvv and K (No^2 Nv^2 doubles) read, doo, dvv, t, p zeroed, in one new
// block followed by the parts of `more`; returns the block.
struct Mp2Parts {
  double *foo, *fvv, *doo, *dvv, *k, *t, *p;
};
double* mp2_parts_read(Mp2Parts& m, const char* routine, const char* Foo, const char* Fvv, const char* K, int No,
                       int Nv, std::initializer_list<Part> more);

// The vector operations and the closed-shell contractions e1, e2 of the
// singles-doubles solvers.
using sd_detail::axpy;
using sd_detail::copy;
using sd_detail::dot;
using sd_detail::e1r;
using sd_detail::e2r;
using sd_detail::zero;
// x *= a for every a (scal; the solvers' scale writes 0 for a = 0 whatever x
// holds).
using ::scal;

// Refuses a parallel run of a family routine.
void one_process(const char* routine);

// Number of doubles amplitudes, No^2 Nv^2.
inline int64_t doubles(int No, int Nv) { return static_cast<int64_t>(No) * No * Nv * Nv; }

// Packed lower triangle (element (p, q), q <= p, at p(p+1)/2 + q) of the
// full n x n A; A(p,q) read at p + q n. unpack writes both triangles.
void pack(double* P, const double* A, int n);
void unpack(double* A, const double* P, int n);
// Unit direction of the packed parameter (p, q), q <= p: 1 on a diagonal
// element, 0.5 on both mirror elements of an off-diagonal pair.
void unit_direction(double* X, int n, int p, int q);

// Closed-shell MP2 on the integrals k: solves the amplitudes t, sets and
// prints *E, forms the contravariant amplitudes p and the unrelaxed
// densities doo, dvv (prints the pair orbitals) and writes doo, dvv and p to
// the arrays Doo, Dvv and P.
void solve_mp2_and_write_r(double* t, double* p, double* doo, double* dvv, const double* k, const double* foo,
                           const double* fvv, const char* Doo, const char* Dvv, const char* P, double* E, int No,
                           int Nv);

}  // namespace fam_detail
