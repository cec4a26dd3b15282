// Integrals over the correlated orbitals (all but a frozen core) for the
// multireference CI with singles and doubles and the CI with second-order
// corrections.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "correlation/arrays/arrays.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "correlation/mcscf/mrci.hpp"
#include "runtime/loops.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Each process whose condition is false aborts, but only the master prints. The flush gets the
// text out before msg_abort is called.
void refuse_unless(bool ok, const char* text) {
  if (ok) return;
  if (msg_master) {
    std::printf("%s", text);
    std::fflush(stdout);
  }
  msg_abort();
}

}  // namespace

// Treats all M = N - Nc orbitals above the core as the active space, so mc.Hm and mc.Rmm span
// every correlated orbital. The results stay in the store under these fixed names, so each call
// needs its mc_correlated_integrals_free once the CI has used them.
void mc_correlated_integrals(const char* H, const char* ints, const char* Ca, double* Ecore, int Nc, int N) {
  refuse_unless(ints != nullptr && *ints != '\0',
                "\n the correlated-orbital integrals need the stored two-electron integrals (direct=0)\n");
  refuse_unless(Nc >= 0 && Nc < N, "\n the frozen core leaves no correlated orbital\n");
  const int M = N - Nc;
  // Both counts are of packed pairs, and mc.Rmm packs pairs of pairs: N = 10 and Nc = 2 give M =
  // 8, Pm = 36 and tri(36) = 666 doubles.
  const int64_t PN = tri(N), Pm = tri(M);
  if (msg_master) {
    store_alloc("mc.Dc", 8 * PN);
    store_alloc("mc.Fc", 8 * PN);
    store_alloc("mc.Hm", 8 * Pm);
    store_alloc("mc.Rmm", 8 * tri(Pm));
  }
  mc_active_integrals("mc.Hm", "mc.Fc", "mc.Dc", Ca, H, ints, Ecore, "mc.Rmm",
                      {"Rnnnm", "Rnmnm", "Rnnmm", "Rnmmm", "Rmmmm"}, N, Nc, M);
}

void mc_correlated_integrals_free() {
  for (const char* name : {"Rmmmm", "Rnmmm", "Rnnmm", "Rnmnm", "Rnnnm"}) tc_free_array(name);
  // Only the master allocated these, and they go in the reverse order of their allocation.
  if (msg_master)
    for (const char* name : {"mc.Rmm", "mc.Hm", "mc.Fc", "mc.Dc"}) store_free(name);
}

void corr_mrcisd(const char* H, const char* ints, const char* Ca, const double* Enn, double* E, int Nc, int Nd,
                 int No, int na, int nb, int N, int Nst, int maxit) {
  (void)E, (void)maxit;
  const int M = N - Nc;
  // Keeps M - Nd - No, passed on below, from going negative: M = 10, Nd = 3 and No = 4 leave 3
  // orbitals.
  refuse_unless(Nd >= 0 && No >= 0 && Nd + No <= M,
                "\n MRCISD: the doubly occupied and active orbitals do not fit the correlated orbitals\n");
  refuse_unless(na >= 0 && nb >= 0 && na <= No && nb <= No,
                "\n MRCISD: the active orbitals do not hold the active electrons\n");
  // The master alone dereferences Enn; the other processes start from zero.
  double Ecore = msg_master ? *Enn : 0.0;
  mc_correlated_integrals(H, ints, Ca, &Ecore, Nc, N);
  mrci_mrcisd_counts("mc.Hm", "mc.Rmm", &Ecore, Nd, No, na, nb, M - Nd - No, Nst);
  mc_correlated_integrals_free();
}

void corr_cispt2(const char* H, const char* ints, const char* Ca, const double* Enn, double* E, int Nc, int na,
                 int nb, int N, int Nst) {
  (void)E;
  const int M = N - Nc;
  refuse_unless(na >= 0 && nb >= 0 && na <= M && nb <= M,
                "\n CISPT2: the electrons outside the frozen core do not fit the correlated orbitals\n");
  double Ecore = msg_master ? *Enn : 0.0;
  mc_correlated_integrals(H, ints, Ca, &Ecore, Nc, N);
  mrci_cispt2_states("mc.Hm", "mc.Rmm", &Ecore, na, nb, M, Nst);
  mc_correlated_integrals_free();
}
