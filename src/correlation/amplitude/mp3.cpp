// Closed-shell third-order Moller-Plesset energy and the second-order
// quantities the driver uses after it.
#include <cinttypes>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

// Computes the MP3 energy and builds one- and two-particle quantities from the same amplitudes. T
// comes from K, G from the interaction acting on T, E(3) from their product, and Z from G. The
// outputs then reuse Z in changing roles, so the order of the steps matters. T and Z are created
// here and stay allocated on return, while G is freed.
void amp_mp3_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                    const char* Rvvvv, const char* T, const char* Z, const char* Doo, const char* Dvv,
                    const char* Poooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvv, const char* Tnnoo,
                    const char* Gnnoo, const char* VNNNN, const char* Ca, const double* eref, double* etot, int N,
                    int Nc, int no, int nv, int ladder) {
  if (msg_master) {
    std::printf("\n\n MP3:\n No=%d, Nv=%d, Nvvoo=%" PRId64 "\n", no, nv, amp_nvvoo(no, nv));
    std::fflush(stdout);
  }
  for (const char* f : {"vvoooo terms", "vvvooo terms", "vvvvoo terms"}) timer_op(f, '0');
  const char* G = "ci.Gvvoo";
  tc_create_array(T, nv, nv, no, no, 1);
  tc_create_array(G, nv, nv, no, no, 1);
  tc_create_array(Z, nv, nv, no, no, 1);

  tc_update_doubles(T, Rvvoo, eo, ev, no, nv, -1, 0.0, -1.0);  // T = -K/D
  double e2 = 0.0, e3 = 0.0;
  tc_dots(T, Rvvoo, &e2, 0, 0, 1, no, nv);
  if (msg_master) {
    std::printf(" E(2) = %15.10lf\n", e2);
    std::fflush(stdout);
  }
  // No input vectors and a factor 0.0 set G to zero before the interaction terms are added.
  tc_lincomb(G, G, nullptr, 0, 0, 0, no, nv, 0, 0.0);
  const AmpAoLadder ao{VNNNN, Ca, Tnnoo, Gnnoo, N, Nc};
  // Exactly one of Rvvvv and the AO ladder is passed, so the vvvv term enters once.
  amp_doubles_interaction(G, T, Roooo, Rvvoo, Rvovo, ladder != 0 ? nullptr : Rvvvv, ladder != 0 ? &ao : nullptr, no,
                          nv);
  Xbaji(G, no, nv, 0);
  tc_dots(T, G, &e3, 0, 0, 1, no, nv);
  if (msg_master) {
    *etot = *eref + e2 + e3;
    std::printf(" E(3) = %15.10lf\n E(c) = %15.10lf\n E    = %15.10lf\n", e3, e2 + e3, *etot);
    std::fflush(stdout);
  }

  const double two = 2.0, half = 0.5, one = 1.0;
  tc_update_doubles(Z, G, eo, ev, no, nv, -1, 0.0, -1.0);  // second-order amplitudes
  tc_lincomb(Pvvoo, T, &two, 0, 0, 1, no, nv, 1, 0.0);
  // Pvvoo = 2(T + Z) has to be formed before the next line changes Z.
  tc_lincomb(Pvvoo, Z, &two, 0, 0, 1, no, nv, 1, 1.0);
  // With Z + T/2, symmetrizing the product with T gives T T the same weight as each of the mixed
  // terms Z T and T Z.
  tc_lincomb(Z, T, &half, 0, 0, 1, no, nv, 0, 1.0);
  XabikYabjk(Z, T, Doo, no, nv, -4.0, 0.0);
  XacijYbcij(Z, T, Dvv, no, nv, 4.0, 0.0);
  tc_symmetrize_square(Doo, no);
  tc_symmetrize_square(Dvv, nv);
  XabklYabij(Poooo, T, T, no, nv, -2, 1.0, 0.0);
  if (ladder == 0)
    XabijYcdij(Pvvvv, T, T, no, nv, 1.0, 0.0);
  else
    tc_lincomb(Z, T, &one, 0, 0, 1, no, nv, 0, 0.0);  // no vvvv output; Z = T
  XacikYcbkj(Pvovo, T, T, no, nv, -1, 1, 2, -2.0, 0.0);
  XacikYcbkj(Pvovo, T, T, no, nv, -1, -1, -2, -2.0, 1.0);
  // Adds to the 2(T + Z) already in Pvvoo, hence the final factor 1.0.
  XacikYcbkj(Pvvoo, T, T, no, nv, 1, 2, 2, 2.0, 1.0);

  tc_free_array(G);
  for (const char* f : {"vvoooo terms", "vvvooo terms", "vvvvoo terms"}) timer_op(f, 'r');
}
