// Block-pair work plan of the four-centre integral passes.
//
// Blocks: G contiguous ranges of shells given by a first-shell table of G+1
// entries: the atoms (the Basis record's atom_first_shell) or the shell
// groups (all shells of one l on one atom; int2e_group_table). Block pair
// (I, J), J <= I, has the packed index I(I+1)/2 + J.
//
// The plan (Int2ePlan), identical on every process after planning:
//   owner   int32 x G(G+1)/2   process that does the bra work of the block
//                              pair, -1 when the plan counted no quartet with
//                              a bra pair in it. -1 only means "no bra work":
//                              such a block pair still takes part as the ket
//                              (partner) side of later block pairs.
//   records int64 x (nproc+1)  quartets planned per process, total at nproc
//   values  int64 x (nproc+1)  function quartets planned per process, total at nproc
// All three arrays belong to the caller.
//
// The plan counts the quartets (p, q) of significant shell pairs (est(p)
// emax > thr) with est(p) est(q) > thr: with the triangular flag set only q
// not after p in the order of block pairs and, within one, of pair index
// (the canonical set of the stream), else every ordered pair. A caller's
// threshold must therefore not exceed the smallest value the product of two
// estimates can have in a quartet that the caller computes, so that the
// counts bound what is written and no computed quartet has its bra in a
// block pair of owner -1.
#pragma once

#include <cstdint>

struct Basis;

// Collective. est: the same S(S+1)/2 estimates on every process.
// first_function: S+1 entries; first_shell: G+1 entries.
void int2e_plan_blocks(const double* est, const int32_t* first_function, const int32_t* first_shell,
                       int32_t* owner, int64_t* records, int64_t* values, int S, int G, int triangular,
                       double thr);

// Collective. Plan of the orbital-pair transformation: m column estimates
// per shell (shell a, column k at a m + k); a block pair counts, for every
// shell a of I and b of J (all combinations, also b > a when I = J) and
// column pair (k1, k2), one quartet of nf(a) nf(b) values when est(a, k1)
// est(b, k2) > thr. records and values: nproc entries, no totals. S is not
// used.
void int2e_plan_blocks_transform(const double* col_est, const int32_t* first_function,
                                 const int32_t* first_shell, int32_t* owner, int64_t* records, int64_t* values,
                                 int m, int S, int G, double thr);

// Threshold of a plan by estimates alone for the direct build: every
// quartet test thr < E E (sum of six norms, each at most nmax) implies
// E E > this value, so such a plan counts (and gives an owner to) every
// pair with a quartet to compute. 0 when nmax is 0.
double int2e_direct_plan_threshold(double thr, double nmax);

// Collective. Owners of the atom pairs (owner: Nat(Nat+1)/2 entries) for
// the integral-direct Fock build. Quartets are counted as int2e_plan_blocks
// counts them (triangular), at the build's test with every density norm at
// its largest, thr / (6 max Nrm) (rounding margin included), and each is
// priced by what it costs to compute and digest: a fixed part, its function
// quartets, and its primitive pair counts times the Hermite functions of
// the two pairs' degrees. The atom pairs' prices are dealt by
// int2e_deal_dearest_first: only the dealing, not the results, depends on
// them, and every atom pair gets an owner (one without quartets costs
// nothing where it goes). With one process every owner is 0 and nothing is
// priced; with zero densities every price is 0. E and Nrm: the same
// S(S+1)/2 values on every process.
void int2e_plan_direct(const Basis* basis, const double* E, const double* Nrm, double thr, int32_t* owner);

// Collective. The atom pairs (their packed indices, Nat(Nat+1)/2 entries on
// every process) by the prices of int2e_plan_direct, dearest first (the
// lower index among equal prices).
void int2e_plan_direct_order(const Basis* basis, const double* E, const double* Nrm, double thr, int32_t* order);

// Collective. The atom pairs priced as by int2e_plan_direct and dealt by
// int2e_deal_dearest_first into `units` units (as if to that many
// processes), on every process: order (Nat(Nat+1)/2 entries) holds the
// packed indices of unit 0's atom pairs, ascending, then unit 1's, and so
// on; unit k's start at first[k] (first: units + 1 entries, the last the
// count of atom pairs).
void int2e_plan_direct_units(const Basis* basis, const double* E, const double* Nrm, double thr, int units,
                             int32_t* order, int32_t* first);

// Deals n items of the given prices to nproc processes: dearest first (the
// lower index among equal prices), each to the process of least price so
// far (the first among equals). Local.
void int2e_deal_dearest_first(const double* price, int64_t n, int nproc, int32_t* owner);

// Number of shell groups of the basis: the sum over atoms with functions of
// (highest l + 1).
int int2e_group_count(const Basis* basis);
// First-shell table of the shell groups (G+1 entries): over the atoms and,
// per atom, l = 0 .. its highest l, the running sum of its contraction
// counts (a group may be empty).
void int2e_group_table(const Basis* basis, int32_t* first_shell);
