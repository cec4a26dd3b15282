// Shared pieces of the CI-singles drivers: the spin blocks of a vector and
// the master's store and vector helpers.
#pragma once

#include <cstdint>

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

inline int64_t tri(int64_t n) { return n * (n + 1) / 2; }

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

// Master: corrections (each n doubles, count *m) made orthogonal to the nb
// vectors of basis, then among themselves; those whose norm is at least
// 0.01 conv are normalised and kept (the later ones move up). tmp: n doubles.
void orthonormalize(double* c, int* m, const char* basis, int nb, int64_t n, double conv, double* tmp);

}  // namespace cis

// The relaxed difference densities and the state-weighted density.
void cis_relaxed_densities(const CisRun& r);
// The table of states, the dominant configurations.
void cis_report(const CisRun& r);
