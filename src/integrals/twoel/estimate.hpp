// Shell-pair estimates of the four-centre two-electron integrals.
//
// Estimate array: one double per unordered pair of the S shells of a Basis,
// est(a, b) at int2e_pair_index(a, b) (S(S+1)/2 entries, shells numbered as
// in the Basis: atom by atom, by angular momentum and contraction within an
// atom). It bounds every component of every quartet:
//   |(ab|cd)| <= est(ab) est(cd).
// A pair that no primitive pair survives for keeps the estimate 0.
//
// Both routines are collective. On the master the caller's array receives
// the sum over all processes; the other processes work in an arena array of
// their own, freed before returning, and ignore (may pass null for) theirs.
// Callers that need the estimates everywhere broadcast the master's array.
//
// The shell extents (int2e_shell_extents) live with the Basis record in
// moldata/extent.hpp.
#pragma once

struct Basis;

// Bound summed over primitive pairs: for each shell-group pair (atom A, lA;
// atom B <= A, lB; lB <= lA when B = A), dealt round-robin over processes by
// a running block counter, the primitive pairs of the two groups screened at
// thr^2 and est(ab) = sum over primitive pairs of |c_a c_b| sqrt(largest
// |element| of the primitive pair's self-interaction block).
void int2e_estimates(const Basis* basis, double* est, double thr);

// Exact Schwarz values: est(ab) = sqrt(largest |(ab|ab)| element) from the
// contracted diagonal block, primitive pairs screened at 0.01 thr^2; atoms A
// dealt round-robin over processes.
void int2e_pair_maxima(double thr, const Basis* basis, double* est);
