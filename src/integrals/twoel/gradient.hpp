// Two-electron parts of the nuclear gradient: the passes over a stored
// integral stream whose values were overwritten with the coefficients of a
// two-particle density (quartet by quartet in the stream's own record
// layout), their energy twin, and the integral-direct gradient of a
// Hartree-Fock ground state or of an excited state from one-particle
// density matrices.
//
// Gradients are 3N doubles, atom-major (element 3A + k: derivative with
// respect to coordinate k of atom A). Every routine here is collective: the
// stream passes walk this process's entry (the writer's division of work)
// and sum onto the master's buffer, which they add to; the buffer is not
// used on the other processes. Each runs in the timer section
// "Two-Electron Gradient".
#pragma once

#include <cstdint>

struct AtomBasis;
struct Basis;

// ---- stored two-particle density ------------------------------------------------
// A record (ab|cd) of the stream holds Gamma over its function quartets; the
// passes add sum w Gamma d(ab|cd)/dR, w the record weight of the stream.
// thr: the integral threshold of the stream's writer; the primitive-pair
// lists are cut at thr / 1024 (per record) or thr / 1000 (per block of
// records; also the contraction kernel's threshold).
//
// Per contracted shell quartet (any basis without general contractions).
void int2e_gradient_stored(const char* name, double* grad, const Basis* basis, double thr);
// Per block of consecutive records of one quartet of l-blocks (all shells
// of one l on one atom): lists of every l pair of an atom pair (general) or
// of one l pair (general_shell; the stream of a shell-group plan). The
// contraction of a generally contracted basis shares each primitive
// quartet's derivative integrals between its contractions.
void int2e_gradient_stored_general(const char* name, double* grad, const Basis* basis, double thr);
void int2e_gradient_stored_general_shell(const char* name, double* grad, const Basis* basis, double thr);
// The relativistic members (two coefficient sets: c1 and c2 / 2 on each side)
// and the complex two-component member (16-byte values, the doubled function
// table of the complex stream).
void int2e_gradient_stored_option(const char* name, double* grad, const Basis* basis, double thr);
void int2e_gradient_stored_option_shell(const char* name, double* grad, const Basis* basis, double thr);
void int2e_gradient_stored_complex(const char* name, const Basis* basis, double* grad, double thr);
// *result = sum over this process's records of w times the dot product of
// the values with the quartet's integrals; after the sum the master's slot
// holds the total over all processes.
void int2e_energy_stored(const char* name, double* result, const Basis* basis, double thr);

// ---- direct, from density matrices ----------------------------------------------
// Collective. Adds the two-electron gradient to the stored entry gradient
// (master reads and writes). Densities (master's store, broadcast): Da, Db
// packed symmetric; for an excited state DaN, DbN (packed, one per state)
// and DaT, DbT (square, row by row, one per state) of state index state
// (0-based). closed: one spin (Da; the transition matrix is scaled by
// 1/sqrt 2); excited 0 or 1. est: the shell-pair estimates. records,
// values: nproc + 1 int64 each, the plan's counts (zero where the
// processes share memory and claim the atom pairs).
void resp_gradient_two_electron(const char* molecule, const char* basis, const char* gradient, const char* Da,
                                const char* Db, const char* DaN, const char* DbN, const char* DaT, const char* DbT,
                                const char* est, int64_t* records, int64_t* values, int state, int closed,
                                int excited, double thr);

// The canonical quartets of the atom pairs the owner table gives this
// process against every partner atom pair not after them, screened by
// est(ab) est(cd) (Pn(ab) Pn(cd) + Pn(ac) Pn(bd) + Pn(ad) Pn(bc)) > thr;
// adds to grad. D: s density slots in the shell-blocked layout (blocks.hpp);
// Pn the sums of the slots' block norms. The kernel is chosen by excited
// and closed (below). records, values: the plan's counts (not changed).
// Zero densities or estimates compute nothing. With a counter of a round
// of claims (msg_shared_claim_round), owner is instead the order of the
// atom pairs (their packed indices), the process computes those it claims,
// and the call is collective: every atom pair's terms are kept apart and
// added to the master's grad in the order of the atom pairs (nothing is
// added elsewhere), so that the result does not depend on who claimed what.
void int2e_gradient_direct(AtomBasis* const* atoms, const double* xyz, double* grad, const double* D,
                           const double* est, const double* Pn, double thr, const int32_t* sizes, const int64_t* offs,
                           const int32_t* first_shell, const int32_t* owner, int64_t* records, int64_t* values,
                           int N, int S, int closed, int excited, int s, int64_t* counter = nullptr);

// As int2e_gradient_direct (same quartets, same screens). Each quartet's
// derivative integrals are contracted with its two-particle density as they
// are made (int2e_gradient_contract). With families nonzero the shell
// quartets of one family quartet (general contractions: the shells of one l
// on an atom over the same primitives) share one pass over the family-pair
// lists, record pairs that only some quartets keep added pair by pair, so
// that every quartet sums the record pairs its own lists give; with
// families 0 every quartet is computed from its own shell-pair lists.
// int2e_gradient_direct passes 1.
void int2e_gradient_direct_pass(AtomBasis* const* atoms, const double* xyz, double* grad, const double* D,
                                const double* est, const double* Pn, double thr, const int32_t* sizes,
                                const int64_t* offs, const int32_t* first_shell, const int32_t* owner, int N, int S,
                                int closed, int excited, int s, int families, int64_t* counter = nullptr);

// Threshold of the gradient plan: every quartet test est est (three
// products of norms, each at most nmax^2) > thr implies est est > this
// value. 0 when nmax is 0 (nothing to compute).
double int2e_gradient_plan_threshold(double thr, double nmax);

// Two-particle density of one quartet added to buf (nf(a) nf(b) nf(c) nf(d)
// values, d fastest). Blocks point at the first slot of a shell-pair block
// of the slot array (element (i, j) of block (X, Y) at (i nf(Y) + j) s +
// slot). Closed shell ground state (s = 1), D the one spin density:
//   16 D_ab D_cd - 4 D_ac D_bd - 4 D_ad D_bc;
// open shell ground state (s = 2), P = Da + Db:
//   4 P_ab P_cd - 2 sum_spin (D_ac D_bd + D_ad D_bc).
// D: blocks (c,d), (a,b), (b,d), (b,c), (a,d), (a,c).
void resp_gradient_kernel_a(double* buf, const double* const* D, int nd, int nc, int nb, int na);
void resp_gradient_kernel_b(double* buf, const double* const* D, int nd, int nc, int nb, int na);
// Excited states: ground density D, state density E, transition matrix T
// (not symmetric). Closed shell (s = 3: D, E, T / sqrt 2):
//   16 D_ab D_cd + 16 (D_ab E_cd + E_ab D_cd) + 8 (T_ab + T_ba)(T_cd + T_dc)
//   - 4 (D_ac D_bd + D_ac E_bd + E_ac D_bd) - 4 (D_ad D_bc + D_ad E_bc + E_ad D_bc)
//   - 4 (T_ac T_bd + T_ca T_db) - 4 (T_ad T_bc + T_da T_cb);
// open shell (s = 6: Da, Db, Ea, Eb, Ta, Tb; P, F, U the spin sums of D, E, T):
//   4 (P_ab P_cd + P_ab F_cd + F_ab P_cd) + 2 (U_ab + U_ba)(U_cd + U_dc)
//   - 2 sum_spin (D_ac D_bd + D_ac E_bd + E_ac D_bd + T_ac T_bd + T_ca T_db)
//   - 2 sum_spin (D_ad D_bc + D_ad E_bc + E_ad D_bc + T_ad T_bc + T_da T_cb).
// D: blocks (c,d), (d,c), (a,b), (b,a), (b,d), (d,b), (b,c), (c,b), (a,d),
// (d,a), (a,c), (c,a).
void resp_gradient_kernel_c(double* buf, const double* const* D, int nd, int nc, int nb, int na);
void resp_gradient_kernel_d(double* buf, const double* const* D, int nd, int nc, int nb, int na);
