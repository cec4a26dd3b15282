// Shared pieces of the CI-singles drivers: the spin blocks of a vector and
// the master's store and vector helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/loops.hpp"

// One spin's orbital blocks: C (N x N by columns; master), orbital energies
// e (N; master), no occupied and nv virtual orbitals, the block's offset in
// a CI-singles vector.
struct CisSpin {
  const double* C = nullptr;
  const double* e = nullptr;
  int no = 0, nv = 0;
  int64_t off = 0;
  const double* Cv(int N) const { return C + static_cast<int64_t>(no) * N; }
};

// The data of one corr_cis call that the stages share.
struct CisRun {
  const char *ao, *sxyz, *d, *dt[2], *dn[2], *wc[2], *ft[2], *dx[2], *tcis, *ycis, *xcis, *tcism, *ycism;
  double conv;
  double* E;
  const double* w;
  int Na, Nb, N, NE, closed, nspin, nst, nsub, nvo;
  int64_t npk, n2;
  CisSpin s[2];
  double* diag;  // master: the diagonal (nvo)
};

namespace cis {

// Master: slot k of a vector array of length n.
void read_slot(const char* name, int64_t k, double* v, int64_t n);
void write_slot(const char* name, int64_t k, const double* v, int64_t n);

// Collective: T = C_v X C_o^T (full N x N, by columns), X the spin's block
// of vector x; work: N no doubles.
void transition_density(const CisSpin& s, const double* x, double* T, double* work, int N);
// Collective: the spin's block of out = C_v^T F C_o (F full, by columns);
// work: N no doubles.
void occ_virt_block(const CisSpin& s, const double* F, double* out, double* work, int N);
// Collective: packed P = C_1 A C_2^T + C_2 A^T C_1^T for the orbital column
// blocks C_1 (N x n1) and C_2 (N x n2) of one spin, A n1 x n2 by columns,
// times f and added to P when add; work: N n2 + N^2 doubles.
void packed_sandwich(const double* C1, const double* A, const double* C2, double* P, double* work, int N, int n1,
                     int n2, double f, int add);

// Master: corrections (each n doubles, count *m) scaled to unit length,
// then made orthogonal to the nb vectors of basis and to the corrections
// kept before them, in two passes; those that keep at least kNewDirection
// of their length are normalised and kept (the later ones move up), the
// others carry no new direction and are dropped. tmp: n doubles.
inline constexpr double kNewDirection = 1e-4;
void orthonormalize(double* c, int* m, const char* basis, int nb, int64_t n, double* tmp);

// Collective: (ii|aa) into jd and (ia|ia) into kd (master, at i nv + a) for
// every occupied i and virtual a of one spin, through the square densities
// c_i c_i^T in dens and the matrices of one Fock-type pass and one exchange
// pass in gmat and kmat (chunk slots each).
void pair_integrals(const CisSpin& s, const char* ao, const char* dens, const char* gmat, const char* kmat, int chunk,
                    int N, double* jd, double* kd);

// The residual threshold of the CI-singles iterations: the SCF's
// threshold conv, but not below kResidualFloor, the size of the rounding
// errors of the matrix-vector products (a few 1e-12 in the largest element
// of a residual): below it a correction is rounding noise and the residuals
// grow again as the subspace fills with it.
inline constexpr double kResidualFloor = 1e-10;
double residual_threshold(double conv);

// The number of start vectors of the Davidson iteration for nst states:
// more than the states, so that the states' symmetries are reached, at
// least min(2 nst, nst + 4) and at most nvo.
int start_count(int nst, int nvo);

// Two sets of roots that differ by less than this (hartree) are the same
// roots: far above the error of converged roots, far below the change a
// root of a symmetry not reached before brings in.
inline constexpr double kStableRoots = 1e-8;

// Master: the unit vectors that start and widen a Davidson subspace, taken
// in the order of the diagonal (ascending; ties: lower index first).
struct UnitSource {
  int nvo = 0, block = 0;
  std::vector<int> order;     // the diagonal's indices, ascending
  int next = 0;               // first entry of order not given yet
  std::vector<double> prev;   // the lowest roots when the last block was added
  std::vector<char> given_again;  // per element: given again after leaving the subspace
};
// Orders the nvo elements of diag; blocks of block vectors.
void unit_order(UnitSource& u, const double* diag, int nvo, int block);
// Unit vectors (nvo doubles each) at the next block smallest diagonal
// elements into out, continued over elements equal to the last one (a
// degenerate set is taken whole, up to 2 block vectors); returns their
// number.
int unit_block(UnitSource& u, const double* diag, double* out);
// Twice the largest amount by which a converged root lies below the
// diagonal expectation value of its Ritz vector (the nst vectors of X, nvo
// doubles each): how far the couplings lower a state below the diagonal
// elements it is made of, and so how far above the highest root a diagonal
// element can be and still belong to a lower state of another symmetry.
double coupling_margin(const double* diag, const double* X, const double* lam, int nst, int nvo);
// When the nst lowest roots lam of the subspace (the nb vectors of basis)
// have converged: whether they are final. They are when every unit vector
// has been given, or when the next block was added once, the roots did not
// move since (kStableRoots), and the diagonal elements left out all lie more
// than margin above the highest root (a symmetry's lowest root lies below
// its smallest diagonal element, by about as much as the couplings lower
// the roots found), and no unit vector given earlier below that bound has
// left the subspace in a restart (those go back once). Otherwise the next
// block, orthonormalised against the basis, goes to out (2 block vectors of room; their number to *nnew) and
// the roots are remembered. tmp: nvo doubles.
bool roots_final(UnitSource& u, const double* diag, const double* lam, int nst, double margin, const char* basis,
                 int nb, double* out, double* tmp, int* nnew);

}  // namespace cis

// The relaxed difference densities and the state-weighted density.
void cis_relaxed_densities(const CisRun& r);
// The table of states, the dominant configurations.
void cis_report(const CisRun& r);
