#include "integrals/twoel/direct.hpp"

#include <algorithm>
#include <cmath>

#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/quartet.hpp"
#include "integrals/twoel/fock.hpp"
#include "integrals/twoel/pair_cache.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/stream.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

double int2e_direct_plan_threshold(double thr, double nmax) {
  // The computed sum of six norms is at most 6 nmax (1 + 6 eps): the margin
  // 1e-10 covers its rounding and that of the products.
  return nmax > 0 ? thr / (6.0 * (1.0 + 1e-10) * nmax) : 0.0;
}

void int2e_direct_digest(AtomBasis* const* atoms, const double* xyz, double* F, const double* D, const double* E,
                         const double* Nrm, double thr, const int32_t* sizes, const int64_t* offs, const int32_t* fs,
                         const int32_t* owner, int64_t* quartets, int64_t* integrals, int Nat, int ns, int nd) {
  const int64_t npair = int2e_pair_index(ns, 0);
  const double emax = int2e_max_abs(E, npair), nmax = int2e_max_abs(Nrm, npair);
  // Zero densities (or estimates): nothing passes, nothing is computed.
  if (!(emax > 0) || !(nmax > 0)) return;
  int L = 0;
  for (int s = 0; s < ns; ++s) L = std::max(L, sizes[s]);
  double* block = mem_alloc_n<double>(static_cast<int64_t>(L) * L * L * L);
  const double tlist = thr / (8 * emax * nmax);
  // Atom-pair maxima bound every quartet test of a pair of atom pairs with
  // the same expression, evaluated in the same order (rounding is
  // monotone), so a pair of atom pairs whose bound fails holds no quartet.
  double* eat = int2e_atom_pair_maxima(E, fs, Nat);
  double* nat = int2e_atom_pair_maxima(Nrm, fs, Nat);
  const AtomPairListCache cache(atoms, xyz, Nat, 0, tlist);
  const int nF = nd + 1;
  auto Dblk = [&](int X, int Y) { return D + offs[static_cast<int64_t>(X) * ns + Y] * nd; };
  auto Fblk = [&](int X, int Y) { return F + offs[static_cast<int64_t>(X) * ns + Y] * nF; };
  for (int A = 0; A < Nat; ++A)
    for (int B = 0; B <= A; ++B) {
      if (owner[int2e_pair_index(A, B)] != msg_rank) continue;
      const AtomPairLists ab = cache.get(A, B);
      if (!ab.lists) continue;
      const double eAB = eat[int2e_pair_index(A, B)];
      for (int C = 0; C <= A; ++C)
        for (int Dt = 0; Dt <= (C < A ? C : B); ++Dt) {
          // Every atom pair is a partner, whatever its owner.
          const double bound = eAB * eat[int2e_pair_index(C, Dt)] *
                               (nat[int2e_pair_index(A, B)] + nat[int2e_pair_index(C, Dt)] +
                                nat[int2e_pair_index(B, Dt)] + nat[int2e_pair_index(B, C)] +
                                nat[int2e_pair_index(A, Dt)] + nat[int2e_pair_index(A, C)]);
          if (!(thr < bound)) continue;
          const bool same = C == A && Dt == B;
          const AtomPairLists cd = same ? ab : cache.get(C, Dt);
          if (!cd.lists) continue;
          for (int i = 0; i < atoms[A]->S; ++i)
            for (int j = 0; j < atoms[B]->S; ++j) {
              const int a = fs[A] + i, b = fs[B] + j;
              if (b > a) break;
              const int32_t nab_rec = ab.counts[i * ab.nY + j];
              if (nab_rec == 0) continue;
              const int64_t ab_pair = int2e_pair_index(a, b);
              for (int k = 0; k < atoms[C]->S; ++k)
                for (int l = 0; l < atoms[Dt]->S; ++l) {
                  const int c = fs[C] + k, d = fs[Dt] + l;
                  if (d > c) break;
                  const int32_t ncd_rec = cd.counts[k * cd.nY + l];
                  if (ncd_rec == 0) continue;
                  const int64_t cd_pair = int2e_pair_index(c, d);
                  const double dens = Nrm[ab_pair] + Nrm[cd_pair] + Nrm[int2e_pair_index(b, d)] +
                                      Nrm[int2e_pair_index(b, c)] + Nrm[int2e_pair_index(a, d)] +
                                      Nrm[int2e_pair_index(a, c)];
                  const double q = E[ab_pair] * E[cd_pair] * dens;
                  if (!(thr < q)) continue;
                  if (same && cd_pair > ab_pair) continue;
                  const int na = sizes[a], nb = sizes[b], nc = sizes[c], ndd = sizes[d];
                  // Primitive pairs are screened relative to the densities the
                  // quartet meets: a pair's contribution to the results scales
                  // with dens, so for small densities (the changes of the
                  // incremental builds) its threshold rises to a hundredth of
                  // thr / dens; never below thr itself, which quartets with
                  // dens >= 0.01 (most of a build of whole densities) keep.
                  int2e_coulomb_block(block, cd.lists[k * cd.nY + l], ab.lists[i * ab.nY + j], ncd_rec, nab_rec,
                                     nc * ndd, na * nb, std::max(thr, 1e-2 * thr / dens));
                  const int64_t m = static_cast<int64_t>(na) * nb * nc * ndd;
                  quartets[msg_rank] += 1;
                  integrals[msg_rank] += m;
                  const double w = int2e_quartet_weight(a, b, c, d);
                  if (w != 1.0)
                    for (int64_t e = 0; e < m; ++e) block[e] *= w;
                  const double* Db[6] = {Dblk(c, d), Dblk(a, b), Dblk(b, d), Dblk(b, c), Dblk(a, d), Dblk(a, c)};
                  double* Fb[6] = {Fblk(c, d), Fblk(a, b), Fblk(b, d), Fblk(b, c), Fblk(a, d), Fblk(a, c)};
                  if (nd == 1)
                    int2e_digest_jk_d(block, Db, Fb, ndd, nc, nb, na);
                  else
                    int2e_digest_jk_e(block, Db, Fb, ndd, nc, nb, na);
                }
            }
          if (!same) cache.put(C, Dt, cd);
        }
      cache.put(A, B, ab);
    }
  mem_free(block);
}

void corr_fock_direct(const char* molecule, const char* basis_name, const char* D1, const char* D2, const char* outJ,
                      const char* outK1, const char* outK2, const char* est_name, int64_t* quartets,
                      int64_t* integrals, int closed, double thr) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int Nat = basis->N, ns = basis->S, N = basis->nfunc, nd = closed ? 1 : 2;
  const int64_t npair = int2e_pair_index(ns, 0), N2 = static_cast<int64_t>(N) * N;
  int32_t* owner = mem_alloc_n<int32_t>(int2e_pair_index(Nat, 0));
  double* E = mem_alloc_n<double>(npair);
  double* Nrm = mem_alloc_n<double>(npair);
  int32_t* sizes = mem_alloc_n<int32_t>(ns + 1);
  int64_t* offs = mem_alloc_n<int64_t>(static_cast<int64_t>(ns) * ns + 1);
  int2e_block_pair_offsets(offs, sizes, basis->shell_first, ns);
  double* slots = mem_alloc_n<double>((2 * nd + 1) * N2);
  double* Dslots = slots;
  double* Fslots = slots + nd * N2;
  double* staging = mem_alloc_n<double>(static_cast<int64_t>(N) * (N + 1) / 2);
  const int64_t packed = static_cast<int64_t>(N) * (N + 1) / 2;
  int2e_clear(Nrm, npair);
  for (int t = 0; t < nd; ++t) {
    if (msg_master) store_read(t == 0 ? D1 : D2, 0, staging, 8 * packed);
    int2e_broadcast(staging, packed, MSG_DOUBLE);
    int2e_block_gather_scatter(staging, Dslots, basis->shell_first, offs, t, ns, nd, 0, 1);
    int2e_block_norms(staging, Nrm, basis->shell_first, ns, 0);
  }
  int2e_clear(Fslots, (nd + 1) * N2);
  if (msg_master) store_read(est_name, 0, E, 8 * npair);
  int2e_broadcast(E, npair, MSG_DOUBLE);
  // The plan's threshold bounds every quartet test from below.
  const double nmax = int2e_max_abs(Nrm, npair);
  if (nmax > 0) {
    int2e_plan_blocks(E, basis->shell_first, basis->atom_first_shell, owner, quartets, integrals, ns, Nat, 1,
                      int2e_direct_plan_threshold(thr, nmax));
  } else {
    std::fill(owner, owner + int2e_pair_index(Nat, 0), -1);
  }
  for (int p = 0; p <= msg_nproc; ++p) quartets[p] = integrals[p] = 0;
  int2e_direct_digest(basis->atoms, basis->xyz, Fslots, Dslots, E, Nrm, thr, sizes, offs, basis->atom_first_shell,
                      owner, quartets, integrals, Nat, ns, nd);
  quartets[msg_nproc] = quartets[msg_rank];
  integrals[msg_nproc] = integrals[msg_rank];
  int2e_sum_to_master(quartets, msg_nproc + 1, MSG_INT64);
  int2e_sum_to_master(integrals, msg_nproc + 1, MSG_INT64);
  const char* out[3] = {outJ, outK1, outK2};
  for (int t = 0; t <= nd; ++t) {
    int2e_block_gather_scatter(staging, Fslots, basis->shell_first, offs, t, ns, nd + 1, 0, 0);
    int2e_sum_to_master(staging, packed, MSG_DOUBLE);
    if (msg_master) {
      if (t == 0) {
        const double f = closed ? 4.0 : 2.0;
        for (int64_t e = 0; e < packed; ++e) staging[e] *= f;
      }
      store_write(out[t], 0, staging, 8 * packed);
    }
  }
  mem_free(mol);
}
