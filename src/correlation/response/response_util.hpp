// Small shared pieces of the orbital-response code: store access in units
// of doubles and the orbital transformations of packed AO matrices that
// every solver phase needs. The transformations are collective (they go
// through the parallel matrix product); their pointers are read on the
// master only and may be null elsewhere.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/store.hpp"

// The z-vector conjugate gradients (closed and open shells) reach the
// threshold within a few dozen steps for every bound state; the limit only
// stops a solve that makes no progress. The recurrence restarts every
// kRestart steps.
inline constexpr int kMaxIterations = 256;
inline constexpr int kRestart = 48;

// Master-side store access: n doubles at double offset off.
inline void resp_get(const char* name, int64_t off, double* buf, int64_t n) { store_read(name, 8 * off, buf, 8 * n); }
inline void resp_put(const char* name, int64_t off, const double* buf, int64_t n) {
  store_write(name, 8 * off, buf, 8 * n);
}
inline int64_t resp_tri(int64_t n) { return n * (n + 1) / 2; }

// Master: the orbitals C (N x N, by columns) and energies of the stored c
// and e into arena blocks (C first).
void resp_read_orbitals(const char* c, const char* e, int N, double** C, double** E);
// L = C^T Y (N x N) of the stored N x N Y (name y) and the orbitals of c
// and e: the master reads them into arena blocks C, E, Y, L in this order
// (null elsewhere); the product is collective.
void resp_orbital_product(const char* c, const char* e, const char* y, int N, double** C, double** E, double** L);
// out (packed N) = C X C^T with X packed symmetric (N); work N^2 doubles.
void resp_back_transform(double* out, const double* C, const double* X, double* work, int N);
// B (n1 x n2 by columns) = C1^T G C2 with G packed symmetric (N), C1 N x n1,
// C2 N x n2 by columns; work N n2 doubles.
void resp_mo_block(double* B, const double* C1, int n1, const double* G, const double* C2, int n2, double* work,
                   int N);
// out (packed N) = beta out + C1 X C2^T + C2 X^T C1^T with X n1 x n2 by
// columns; work N n2 + N^2 doubles.
void resp_sym_outer(double* out, const double* C1, int n1, const double* X, const double* C2, int n2, double* work,
                    int N, double beta);
// Full N x N copy F of the packed symmetric matrix P.
void resp_unpack(double* F, const double* P, int N);
// For every lambda of a half-transformed block B: M_j(mu, lambda) = sum_nu
// (mu nu|lambda i) C_{nu j} for the n columns of Co; M holds n matrices
// N x N (matrix j at j N^2). Gf: N^2 work doubles. Serial.
void resp_half_back(double* M, const double* B, const double* Co, int n, double* Gf, int N);
// Ends the run with a message when two orbital energies of a denominator
// lie closer than 1e-10 (what names the denominator, p and q the orbitals,
// counted from 1). Master only.
void resp_check_gap(double ep, double eq, int p, int q, const char* what);

// Null directions of the orbital Hessian met by the conjugate-gradient
// solvers. A state with a continuous degeneracy (a Pi state of a linear
// molecule: its singly occupied pi orbital may point anywhere around the
// axis) makes the orbital Hessian singular: turning the occupied pi orbital
// into its empty partner costs nothing. The right-hand side has no
// component along such a direction (the energy does not change), but a
// search direction dominated by it has a Rayleigh quotient near zero, and a
// step along it is arbitrarily large and spoils the residual. The solvers
// keep such directions, never step along them, and solve in the orthogonal
// complement. Master only.
struct RespNullSpace {
  std::vector<std::vector<double>> v;  // orthonormal null directions
};
// Rayleigh quotient (hartree) below which a search direction counts as a
// null direction: far below every orbital-energy gap of a bound state.
constexpr double kRespNullQuotient = 1e-6;
// True when the direction p (n doubles) with p.(A p) = pAp has a Rayleigh
// quotient pAp / (p.p) below kRespNullQuotient; the direction is then
// orthonormalised against those kept and kept too.
bool resp_null_direction(RespNullSpace& ns, const double* p, double pAp, int64_t n);
// v minus its components along the kept directions (twice, for round-off).
void resp_null_project(const RespNullSpace& ns, double* v, int64_t n);
// Master: one step of the preconditioned conjugate gradients on the records
// Z (residual r in slot 1, A p in slot 2) and X (solution x in slot 0,
// direction p in slot 1), nrot doubles a slot: alpha = p.r / p.(A p), none
// along a null direction (then true: the recurrence restarts); x += alpha p
// and r -= alpha A p, projected off the null space, written back. *g the
// largest residual left, *pAp = p.(A p).
bool resp_pcg_step(const char* Z, const char* X, RespNullSpace& ns, int64_t nrot, double* g, double* pAp);
