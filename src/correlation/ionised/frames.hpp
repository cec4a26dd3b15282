// The two iteration frames of the several-state and per-state solvers.
//
// SubspaceStateLoop: the NE lowest eigenpairs at once by a subspace
// (Davidson-type) iteration whose trial and sigma vectors are records of len
// doubles in the stored arrays "ci_TN" and "ci_GN". The subspace grows by
// the corrections of the states not yet converged, up to
// ion_subspace_size(NE) records, and restarts from the NE Ritz vectors when
// the next corrections do not fit; the NE records beyond it hold the Ritz
// vectors of an iteration. The iteration ends when every state has
// converged; the run ends with status 1 when a state has not converged
// within the iteration limit (the `ci` group's iterations) or its
// correction adds no new direction.
//
// StateDiisLoop: one state after the other, from its own start vector:
// Rayleigh quotient, residual, DIIS over the last m (vector, residual)
// pairs and a Jacobi step.
#pragma once

#include <cstdint>

struct SubspaceStateLoop {
  const char* method = "";   // name in messages
  int64_t len = 0;           // record length in doubles
  int NE = 1;                // number of states
  // A state has converged when its residual measure is at most this.
  double stop_threshold = 1e-12;
  int max_iterations = 32;   // when the input sets no ci iterations
  // Residual measure: <r|r>, or with root_residual its square root.
  bool root_residual = false;
  bool print_L = false;      // " L=%2d" after the residuals
  double* energy = nullptr;  // receives E[IE] after every diagonalisation
  int IE = 0;
  void* ctx = nullptr;
  // Allocates and reads the arrays of one iteration (stack order); the
  // frame frees the returned block at the end of the iteration.
  void* (*load)(void* ctx) = nullptr;
  // S = H X (S is cleared by the frame).
  void (*sigma)(void* ctx, double* S, const double* X) = nullptr;
  // Metric <x|y>.
  double (*dot)(void* ctx, const double* x, const double* y) = nullptr;
  // X += R / D level by level (X is cleared by the frame).
  void (*precondition)(void* ctx, double* X, const double* R) = nullptr;
  // State line of state k with its Ritz vector X.
  void (*state_line)(void* ctx, int k, double E, const double* X) = nullptr;
};

// Runs the iteration from the NE guesses the caller has written to slots
// 0..NE-1 of "ci_TN" (both arrays created by the caller, who frees them
// afterwards) and prints the state lines; the states are left in records
// 0..NE-1. Energies go to E (NE values).
void ion_subspace_run(const SubspaceStateLoop& F, double* E);
// Runs F with the energies in an arena block and keeps the NE of them from
// state 0 (ion_keep_energies).
void ion_subspace_keep(const SubspaceStateLoop& F);

// Guesses: the NE lowest eigenvectors of the packed guess matrix G (n x n)
// in the first n values of records 0..NE-1 of "ci_TN" (len doubles each,
// zero beyond n); prints " E:" and the NE lowest eigenvalues one per line.
void ion_write_guesses(double* G, int n, int NE, int64_t len);

// The largest subspace of NE states (records), and the bytes of the arena
// block the iteration keeps besides its two records and the solver's arrays.
inline constexpr int kSubspaceStates = 3;
int ion_subspace_size(int NE);
int64_t ion_subspace_block(int NE);

// Creates "ci_TN" and "ci_GN" for the subspace of NE states of len doubles,
// refusing a request whose size does not fit.
void ion_subspace_create(const char* method, int64_t len, int NE);
void ion_subspace_free();

struct StateDiisLoop {
  const char* method = "";
  int64_t len = 0;          // state vector X and residual S
  int m = 5;                // ring size
  int max_iterations = 32;
  double threshold = 1e-6;  // on g = sqrt(<S|S>)
  bool renormalise = true;
  bool print_matrix = false;       // "A:" and the packed DIIS matrix
  bool weights_own_line = true;    // "w:\n" or "w:" / "w: " before the row
  const char* weights_label = "w:";
  void* ctx = nullptr;
  // Zeroes S and C, sets S = sigma(X) and C (C may be X itself).
  void (*sigma)(void* ctx, double* S, const double* X) = nullptr;
  // The quotient vector after sigma (X or a work array of len doubles).
  const double* (*quotient)(void* ctx, const double* X) = nullptr;
  double (*dot)(void* ctx, const double* x, const double* y) = nullptr;
  void (*precondition)(void* ctx, double* X, const double* S) = nullptr;
};

// One state: X holds its start vector on entry and the final vector on
// return; the ring (2 m len + m^2 + m doubles) is the caller's. Returns the
// energy of the last quotient; the iteration limit reached above the
// threshold ends the run (status 1, msg_require_converged_in).
double ion_diis_state(const StateDiisLoop& F, double* X, double* S, double* ring);
int64_t ion_diis_ring_size(const StateDiisLoop& F);
// One extrapolation of the ring: the pair (X, S) into slot *slot (then the
// next, around the m slots; *count of them filled), the DIIS weights of the
// stored residuals printed as F says, and X and S overwritten by the
// weighted sums of the stored vectors and residuals.
void ion_diis_extrapolate(const StateDiisLoop& F, double* ring, int* slot, int* count, double* X, double* S);

// Checks an orbital-energy denominator on entry: refuses a zero or
// non-finite value with a line naming the method.
void ion_check_divisor(const char* method, double d, const char* what);
// Checks that n doubles fit one 32-bit section.
void ion_check_section(const char* method, int64_t n, const char* what);
// Checks that the arena can give bytes more.
void ion_check_arena(const char* method, int64_t bytes);

// Keeps the energies of a solver run for ion_last_energies.
void ion_keep_energies(const double* E, int n, int first);
