/*
 * Turns two-electron integrals (ab|cd) into half-transformed ones, with b and d replaced by
 * orbitals, and stores them per shell pair a >= c. For such a pair, Coulomb blocks W over the
 * shells b and d are contracted over d into H, then H over b into Q, and Q is transposed into T so
 * that one orbital pair's values lie together. Rows of T above the threshold become records. Atom
 * pairs are divided among the processes by owner, and the header is written twice, before and
 * after the records.
 */
#include "integrals/twoel/transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/quartet.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// W runs as [ia][ib][ic][id] and H as [ia][ic][ib][i], which puts b next to the orbital index for
// the second quarter. The result is added to H, so the caller clears H before the first shell d.
void int2e_transform_first_quarter(double* H, const double* W, const double* Cd, int nd, int nc, int nb, int na,
                                   int m) {
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib)
      for (int ic = 0; ic < nc; ++ic) {
        double* h = H + ((static_cast<int64_t>(ia) * nc + ic) * nb + ib) * m;
        const double* w = W + ((static_cast<int64_t>(ia) * nb + ib) * nc + ic) * nd;
        for (int id = 0; id < nd; ++id) {
          const double x = w[id];
          if (x == 0.0) continue;
          const double* c = Cd + static_cast<int64_t>(id) * m;
          for (int i = 0; i < m; ++i) h[i] += x * c[i];
        }
      }
}

// Adds the share of one shell b: element (j, i) of the m by m block of (ia, ic) gains Cs[ib][j]
// h[i] summed over ib, with j from b and i from d.
void int2e_transform_second_quarter(double* Q, const double* Hs, const double* Cs, int nc, int ns_s, int na, int m) {
  for (int ia = 0; ia < na; ++ia)
    for (int ic = 0; ic < nc; ++ic) {
      const int64_t ac = static_cast<int64_t>(ia) * nc + ic;
      double* q = Q + ac * m * m;
      for (int ib = 0; ib < ns_s; ++ib) {
        const double* h = Hs + (ac * ns_s + ib) * m;
        const double* cs = Cs + static_cast<int64_t>(ib) * m;
        for (int j = 0; j < m; ++j) {
          const double x = cs[j];
          if (x == 0.0) continue;
          double* qj = q + static_cast<int64_t>(j) * m;
          for (int i = 0; i < m; ++i) qj[i] += x * h[i];
        }
      }
    }
}

namespace {

// Null lists stand for an atom pair without shells, which the pass skips and does not free.
struct Lists {
  PrimitiveRecord** lists = nullptr;
  int32_t* counts = nullptr;
  int nY = 0;
};

// Lists of the shells (i of X, j of Y) at i nY + j, Y's basis first.
Lists pair_lists(AtomBasis* const* atoms, const double* xyz, int X, int Y, double t) {
  Lists l;
  l.nY = atoms[Y]->S;
  if (atoms[X]->S == 0 || atoms[Y]->S == 0) return l;
  prim_pair_list_contr(&l.lists, &l.counts, atoms[Y], atoms[X], xyz + 3 * Y, xyz + 3 * X, 0, 1, t);
  prim_pair_expand_4c(l.lists, atoms[Y], atoms[X], xyz + 3 * Y, xyz + 3 * X);
  return l;
}

}  // namespace

void int2e_transform_pass(const char* name, AtomBasis* const* atoms, const double* xyz, const double* C,
                          const double* E, const int32_t* first, double thr, const int32_t* fs,
                          const int32_t* owner, int64_t* records, int64_t* values, int Nat, int ns, int m) {
  if (ns > 65536 || m > 65536) {
    std::printf("\n int2e_transform_pass: %d shells and %d orbitals; the stream holds at most 65536 of each\n", ns, m);
    msg_abort();
  }
  const int64_t N = first[ns];
  int L = 0;
  for (int s = 0; s < ns; ++s) L = std::max(L, first[s + 1] - first[s]);
  const int64_t L2 = static_cast<int64_t>(L) * L, mm = static_cast<int64_t>(m) * m;
  // A record takes at most 1 + L2 units, so an emptied buffer has room for one.
  const int64_t B = std::max<int64_t>(65536, L2 + 2);
  int32_t* recs = mem_alloc_n<int32_t>(mm);
  int32_t* vals = mem_alloc_n<int32_t>(mm);
  std::fill(recs, recs + mm, 0);
  std::fill(vals, vals + mm, 0);
  double* Q = mem_alloc_n<double>(L2 * mm);
  double* H = mem_alloc_n<double>(m * N * L2);
  double* T = mem_alloc_n<double>(mm * L2);
  double* W = mem_alloc_n<double>(L2 * L2);
  double* out = mem_alloc_n<double>(B);
  Lists* side_a = mem_alloc_n<Lists>(Nat);
  Lists* side_c = mem_alloc_n<Lists>(Nat);
  // The list threshold tightens with the largest coefficient and estimate: thr = 1e-9, cmax = 2
  // and emax = 5 give t = 1.25e-11.
  const double cmax = int2e_max_abs(C, N * m), emax = int2e_max_abs(E, int2e_pair_index(ns, 0));
  // All-zero orbitals or estimates: nothing passes.
  const double t = cmax > 0 && emax > 0 ? thr / (8 * cmax * emax) : HUGE_VAL;
  records[msg_rank] = values[msg_rank] = 0;
  // The header: record and value counts, block size, shells, their first
  // functions, the per-orbital-pair counts; provisional (zero counts) here,
  // rewritten at the end.
  const int32_t l2 = static_cast<int32_t>(L2);
  auto write_header = [&](const int64_t* r, const int64_t* v) {
    store_write(name, 0, r, 8);
    store_write(name, -1, v, 8);
    store_write(name, -1, &l2, 4);
    store_write(name, -1, &ns, 4);
    store_write(name, -1, first, 4 * (static_cast<int64_t>(ns) + 1));
    store_write(name, -1, recs, 4 * mm);
    store_write(name, -1, vals, 4 * mm);
  };
  const int64_t zero64 = 0;
  // Claims the header's bytes so that records append behind it. The rewrite has the same length
  // and picks up the final recs and vals.
  write_header(&zero64, &zero64);
  int64_t pos = 0, R = 0, V = 0;
  for (int A = 0; A < Nat && t < HUGE_VAL; ++A) {
    for (int Bt = 0; Bt < Nat; ++Bt) side_a[Bt] = pair_lists(atoms, xyz, A, Bt, t);
    for (int Ct = 0; Ct <= A; ++Ct) {
      if (owner[int2e_pair_index(A, Ct)] != msg_rank) continue;
      for (int Dt = 0; Dt < Nat; ++Dt) side_c[Dt] = pair_lists(atoms, xyz, Ct, Dt, t);
      for (int i = 0; i < atoms[A]->S; ++i)
        for (int k = 0; k < atoms[Ct]->S; ++k) {
          const int a = fs[A] + i, c = fs[Ct] + k;
          // c grows with k, so the remaining shells lie above a too. Their values follow from the
          // pair (c, a) with o1 and o2 exchanged.
          if (c > a) break;
          const int na = first[a + 1] - first[a], nc = first[c + 1] - first[c];
          const int64_t nac = static_cast<int64_t>(na) * nc;
          int2e_clear(H, nac * m * N);
          for (int Bt = 0; Bt < Nat; ++Bt) {
            const Lists& la = side_a[Bt];
            if (!la.lists) continue;
            for (int Dt = 0; Dt < Nat; ++Dt) {
              const Lists& lc = side_c[Dt];
              if (!lc.lists) continue;
              for (int j = 0; j < atoms[Bt]->S; ++j) {
                const int b = fs[Bt] + j;
                const int32_t cab = la.counts[i * la.nY + j];
                if (cab == 0) continue;
                const int nb = first[b + 1] - first[b];
                for (int l = 0; l < atoms[Dt]->S; ++l) {
                  const int d = fs[Dt] + l;
                  const int32_t ccd = lc.counts[k * lc.nY + l];
                  if (ccd == 0) continue;
                  if (!(thr < E[int2e_pair_index(a, b)] * E[int2e_pair_index(c, d)])) continue;
                  const int nd = first[d + 1] - first[d];
                  // The (c, d) list goes in as the bra because bra components run fastest in the
                  // block: W then has d fastest and a slowest, as the first quarter reads it.
                  int2e_coulomb_block(W, lc.lists[k * lc.nY + l], la.lists[i * la.nY + j], ccd, cab, nc * nd, na * nb,
                                     thr);
                  // Shell b has its own slab of H, starting at first[b] m nac, where the sum over
                  // d builds up.
                  int2e_transform_first_quarter(H + first[b] * m * nac, W, C + static_cast<int64_t>(first[d]) * m, nd,
                                                nc, nb, na, m);
                }
              }
            }
          }
          int2e_clear(Q, mm * nac);
          // Placed after the loops over d, so that a shell b is contracted once per (a, c) and not
          // once per d.
          for (int s = 0; s < ns; ++s)
            int2e_transform_second_quarter(Q, H + first[s] * m * nac, C + static_cast<int64_t>(first[s]) * m, nc,
                                           first[s + 1] - first[s], na, m);
          // T: row o1 m + o2 holds the nac values (mu of a slowest).
          for (int64_t e = 0; e < nac; ++e)
            for (int64_t o = 0; o < mm; ++o) T[o * nac + e] = Q[e * mm + o];
          // o1 comes from b and o2 from d, so (o1, o2) and (o2, o1) are different rows and both
          // are tested.
          for (int o1 = 0; o1 < m; ++o1)
            for (int o2 = 0; o2 < m; ++o2) {
              const int64_t o = static_cast<int64_t>(o1) * m + o2;
              const double* row = T + o * nac;
              if (!(int2e_max_abs(row, nac) > thr)) continue;
              // Records stay whole here: the buffer goes out early instead of splitting one.
              if (pos + 1 + nac > B) {
                store_write(name, -1, out, 8 * pos);
                pos = 0;
              }
              // For a = 3 and c = 1 the first word is 3 * 65536 + 1 = 196609; the orbitals are
              // packed likewise in the second.
              const uint32_t w[2] = {(static_cast<uint32_t>(a) << 16) + static_cast<uint32_t>(c),
                                     (static_cast<uint32_t>(o1) << 16) + static_cast<uint32_t>(o2)};
              std::memcpy(out + pos, w, 8);
              std::memcpy(out + pos + 1, row, 8 * nac);
              pos += 1 + nac;
              recs[o] += 1;
              vals[o] += static_cast<int32_t>(nac);
              R += 1;
              V += nac;
            }
        }
      // Last taken, first freed, because freeing an arena block also releases those taken after
      // it.
      for (int Dt = Nat - 1; Dt >= 0; --Dt)
        if (side_c[Dt].lists) mem_free(side_c[Dt].lists);
    }
    for (int Bt = Nat - 1; Bt >= 0; --Bt)
      if (side_a[Bt].lists) mem_free(side_a[Bt].lists);
  }
  // The tail must precede the header rewrite, whose write at offset 0 moves the append position.
  if (pos > 0) store_write(name, -1, out, 8 * pos);
  records[msg_rank] = R;
  values[msg_rank] = V;
  write_header(&R, &V);
  // recs was the first block taken, so this releases the other work arrays too.
  mem_free(recs);
}
