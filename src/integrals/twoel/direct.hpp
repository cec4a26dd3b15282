// Integral-direct Fock-type build: the Coulomb- and exchange-type matrices
// of one (closed shell) or two (open shell) packed densities from integrals
// computed anew and digested at once, with the results that the passes over
// a stored stream give (fock.hpp).
#pragma once

#include <cstdint>

struct AtomBasis;

// Collective. Closed shell (closed != 0): outJ = 2J(D1), outK1 = -K(D1);
// open shell: outJ = J(D1 + D2), outK1 = -K(D1), outK2 = -K(D2); packed, in
// the master's store. est_name: the shell-pair estimates (master's store).
// quartets, integrals: nproc + 1 int64 each; on return the master holds the
// quartets and integrals computed per process and their totals at nproc.
// A quartet is computed when thr < E(ab) E(cd) (sum of the density norms of
// its six shell-pair blocks); densities that are zero everywhere compute
// nothing and give zero matrices.
void corr_fock_direct(const char* molecule, const char* basis, const char* D1, const char* D2, const char* outJ,
                      const char* outK1, const char* outK2, const char* est_name, int64_t* quartets,
                      int64_t* integrals, int closed, double thr);

// Units of atom pairs that processes sharing one node's memory claim: unit
// k holds the atom pairs order[first[k]] .. order[first[k + 1] - 1] (packed
// indices) and its results go to its own result slots at F + k slot (nd + 1
// slots of the shell-blocked layout each), which the claiming process
// clears first. counter: a round of claims (msg_shared_claim_round).
struct DirectUnits {
  int64_t* counter;
  const int32_t* order;
  const int32_t* first;
  int units;
  double* F;
  int64_t slot;
};

// The shell quartets of the atom pairs the owner table gives this process
// (and every partner atom pair not after them), screened with E and the
// density norms Nrm (both packed over shell pairs), digested into the
// result slots F (nd + 1 slots) from the density slots D (nd slots); adds
// to the counters at this process's rank. With units, the atom pairs of the
// units this process claims instead, each unit into its own slots (owner
// and F are not used).
void int2e_direct_digest(AtomBasis* const* atoms, const double* xyz, double* F, const double* D, const double* E,
                         const double* Nrm, double thr, const int32_t* sizes, const int64_t* offs, const int32_t* fs,
                         const int32_t* owner, int64_t* quartets, int64_t* integrals, int Nat, int ns, int nd,
                         const DirectUnits* units = nullptr);

