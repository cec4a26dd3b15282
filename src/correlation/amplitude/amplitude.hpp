// Distributed closed-shell amplitude solvers: the shared iteration with its
// DIIS history, and the residual assemblers of the doubles methods.
//
// Arrays are named-array store entries in the closed-shell layouts of the
// distributed arrays: a doubles array (nv, nv, no, no) holds X(i,j,a,b) in
// block i, slice j, row a, column b; "ci.eo" and "ci.ev" are the master's
// orbital energies; "ci.Roooo", "ci.Rvvoo", "ci.Rvovo" and "ci.Rvvvv" the
// transformed integrals. Every process calls every routine with the same
// arguments. Energies and norms use the closed-shell product
// <X|Y> = sum X(i,j,a,b) (2 Y(i,j,a,b) - Y(i,j,b,a)).
#pragma once

#include <cstdint>
#include <functional>

// One iteration loop of a doubles solver (CCD, CID): first-order start
// T = -K/D with the " E(2)" line, then per iteration the residual G of
// residual(), the energy functional E = (<T|G> + <T|K>) / (1 + <T|T>),
// G <- G - E T, the norm |G|, the master's convergence decision (broadcast),
// DIIS over the last K pairs (T, G) in "ci.T2K"/"ci.G2K" and the update
// T <- T - G/D. The total energy E + *eref is written behind etot on the
// master in every iteration. When the iteration limit ends the loop with
// |G| above the threshold it prints "<method>: not converged after N
// iterations, |G| = x" and sets *missed to 1 (else 0); the solvers then
// write it into the store flag "ci_not_converged" (amp_flag_convergence). A non-finite
// energy or norm ends the run. Returns the correlation energy of the last
// iteration (master; 0 when the loop did not run) and in *t2 its <T|T>.
struct AmpDoublesLoop {
  const char* method;  // the name printed in messages
  const char *eo, *ev, *K, *T, *G;
  int no, nv, iterations, ndiis;
  double threshold;
  const double* eref;
  double* etot;
};
double amp_doubles_loop(const AmpDoublesLoop& p, const std::function<void()>& residual, double* t2,
                        int* missed);

// Sets the store's "ci_not_converged" to missed where the entry exists (the
// input reader of the "ci" group creates it, so that a solver adds no
// entry to the store's stack).
void amp_flag_convergence(int missed);

// Writes one " diis:" line of the n weights w, newest slot s first and
// wrapping: w(s), w(s-1), ..., w(0), w(n-1), ..., w(s+1). Master only.
void amp_print_diis(const double* w, int n, int s);

// Number of doubles amplitudes no^2 nv^2 without overflow.
inline int64_t amp_nvvoo(int no, int nv) {
  return static_cast<int64_t>(no) * no * nv * nv;
}

// Residual of closed-shell CCD in canonical orbitals (energies eo, ev):
// integrals K, Fock (through D), hole and particle ladders, ring terms and
// the quadratic terms through the work arrays Qoo (no x no, master), Qvv
// (nv x nv, master), Qoooo (no, no, no, no) and Qvvoo (doubles-shaped);
// G is overwritten and pair-symmetric. Rvvvv may be null (ladder skipped).
void amp_resid_ccd(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const char* G, const char* Qoo, const char* Qvv, const char* Qoooo,
                   const char* Qvvoo, int no, int nv);

// Residual of closed-shell CID: the terms of amp_resid_ccd linear in T.
void amp_resid_cid(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const char* G, int no, int nv);

// Closed-shell CCD: the loop above around amp_resid_ccd; prints the final
// energy line and the largest amplitudes. Creates and frees G and the work
// arrays under the names passed. The ladder flag selects the ladder from
// basis-function integrals, which this build does not provide (the run
// ends with a message); Tnnoo, Gnnoo, VNNNN, Ca, N and Nc serve only it.
void amp_ccd_solve(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const char* G, const char* Qoooo, const char* Qvvoo,
                   const char* Qoo, const char* Qvv, const char* Tnnoo, const char* Gnnoo, const char* VNNNN,
                   const char* Ca, const double* eref, double* etot, int N, int Nc, int no, int nv, int ladder,
                   int iterations, int ndiis, double threshold);

// Closed-shell CID: the loop above around amp_resid_cid, with the residual
// in "ci.Gvvoo"; no final energy line (the last iteration line carries it).
void amp_cid_solve(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const double* eref, double* etot, int no, int nv,
                   int iterations, int ndiis, double threshold);

// Closed-shell MP3 on canonical orbitals, without iteration: first-order
// amplitudes T = -K/D and E(2) = <T|K>, the third-order residual G of T
// (hole and particle ladders, rings; pair-symmetric) and E(3) = <T|G>; the
// total energy eref + E(2) + E(3) is written on the master. Afterwards the
// outputs (which may be the integral arrays of the same letters) receive
// the second-order quantities: Z = Z2 + T/2 with Z2 = -G/D; Pvvoo =
// 2(2T - T^T) + 2(2Z2 - Z2^T) + rings of T; Doo, Dvv the symmetrised oo and
// vv contractions of Z with T (-4, +4); Poooo, Pvvvv, Pvovo the oooo, vvvv
// and ring contractions of T with T. T and Z must exist with the doubles
// shape. The ladder flag (basis-function ladder) is not available in this
// build and ends the run with a message.
void amp_mp3_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                    const char* Rvvvv, const char* T, const char* Z, const char* Doo, const char* Dvv,
                    const char* Poooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvv, const char* Tnnoo,
                    const char* Gnnoo, const char* VNNNN, const char* Ca, const double* eref, double* etot, int N,
                    int Nc, int no, int nv, int ladder);
