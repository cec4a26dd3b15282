// Determinant walk of the complete-active-space CI (internal): the
// determinant tables of one space in one arena block, and the visit of every
// replacement of the owned determinants.
#pragma once

#include <cstdint>

#include "correlation/mcscf/casci_strings.hpp"
#include "runtime/msg.hpp"

namespace cas_str {

struct Space {
  int Na = 0, Nb = 0, No = 0;
  int32_t nA = 1, nB = 1;
  int64_t ndet = 1;
  Tables tb;
  int32_t *sa = nullptr, *sb = nullptr;  // strings in address order
  Rep1 *a1 = nullptr, *b1 = nullptr;
  Rep2 *a2 = nullptr, *b2 = nullptr;
  int32_t* work = nullptr;
  void* block = nullptr;  // the arena block holding all of the above
};

// Allocates the tables of (Na, Nb, No) with a binomial table of at least
// rows rows (max(Na, Nb) when rows is smaller); released by space_close.
Space space_open(int Na, int Nb, int No, int rows = 0);
void space_close(Space& sp);

// Broadcast from / sum onto the master of n doubles, n 64-bit.
void bcast_doubles(double* x, int64_t n);
void sum_doubles(double* x, int64_t n);

// Calls, for every determinant I owned by this process (I modulo the number
// of processes equal to its rank) for which v.want(I) holds, the visitor
// with every replacement of I (rules of the CAS-CI Hamiltonian):
//   v.one(J, p, q, sign)            alpha or beta p -> q (q = p included);
//   v.two(J, p1, p2, a, b, sign)    same spin p1 < p2 -> a < b;
//   v.ab(J, p, q, r, s, sign)       alpha p -> q with beta r -> s.
template <class V>
void walk(Space& sp, V& v) {
  const int32_t nA = sp.nA;
  for (int32_t Ib = 0; Ib < sp.nB; ++Ib) {
    const int32_t* sb = sp.sb + int64_t{Ib} * sp.Nb;
    int nb1 = -1, nb2 = 0;
    for (int32_t Ia = 0; Ia < nA; ++Ia) {
      const int64_t I = int64_t{Ib} * nA + Ia;
      if (I % msg_nproc != msg_rank || !v.want(I)) continue;
      if (nb1 < 0) {
        nb1 = singles(sp.b1, sp.tb, sb, sp.Nb, sp.work);
        nb2 = doubles(sp.b2, sp.tb, sb, sp.Nb, sp.work);
      }
      const int32_t* sa = sp.sa + int64_t{Ia} * sp.Na;
      const int na1 = singles(sp.a1, sp.tb, sa, sp.Na, sp.work);
      const int na2 = doubles(sp.a2, sp.tb, sa, sp.Na, sp.work);
      const int64_t rowA = int64_t{Ib} * nA;
      for (int x = 0; x < na1; ++x) v.one(rowA + sp.a1[x].addr, sp.a1[x].p, sp.a1[x].q, sp.a1[x].sign);
      for (int y = 0; y < nb1; ++y) v.one(int64_t{sp.b1[y].addr} * nA + Ia, sp.b1[y].p, sp.b1[y].q, sp.b1[y].sign);
      for (int x = 0; x < na2; ++x) {
        const Rep2& d = sp.a2[x];
        v.two(rowA + d.addr, d.p1, d.p2, d.a, d.b, d.sign);
      }
      for (int y = 0; y < nb2; ++y) {
        const Rep2& d = sp.b2[y];
        v.two(int64_t{d.addr} * nA + Ia, d.p1, d.p2, d.a, d.b, d.sign);
      }
      for (int y = 0; y < nb1; ++y) {
        const Rep1& rb = sp.b1[y];
        const int64_t rowB = int64_t{rb.addr} * nA;
        for (int x = 0; x < na1; ++x) {
          const Rep1& ra = sp.a1[x];
          v.ab(rowB + ra.addr, ra.p, ra.q, rb.p, rb.q, ra.sign * rb.sign);
        }
      }
    }
  }
}

}  // namespace cas_str
