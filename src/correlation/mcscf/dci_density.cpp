// Densities of the determinant CI: one- and two-particle densities of one
// state from its stored vector, the state-weighted sums and the pair
// occupations.
#include <algorithm>
#include <bit>
#include <vector>

#include "correlation/mcscf/dci.hpp"
#include "correlation/mcscf/dci_strings.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Turns stored CI vectors into one- and two-particle densities and pair occupations. For state k,
// dci_state_densities takes the blocks in turn and lets the density kernels add each block's
// products with itself and its partners; after the last block the master has dci_density_finish
// add the reference determinant's share, then writes the results. Pair occupations are summed
// separately from squared coefficients, into arrays the caller has zeroed. The kernels are
// collective, so every process must run the same block loop, while the store is used by the master
// alone.
void dci_pair_occupations(const double* c, double* Paa, double* Pbb, double* Pab, int Noa, int Nob, int N, int ka,
                          int kb) {
  if (!msg_master) return;
  using namespace dci_str;
  const BlockShape b(Noa, Nob, N, ka, kb);
  const auto ha = colex_subsets(Noa, ka), pa = colex_subsets(N - Noa, ka);
  const auto hb = colex_subsets(Nob, kb), pb = colex_subsets(N - Nob, kb);
  for (size_t ib = 0; ib < hb.size(); ++ib)
    for (size_t ia = 0; ia < ha.size(); ++ia)
      for (size_t jb = 0; jb < pb.size(); ++jb)
        for (size_t ja = 0; ja < pa.size(); ++ja) {
          const double x = c[b.alpha_index(ia, ja) + b.beta_index(ib, jb)];
          const double w = x * x;
          const uint64_t ma = string_mask(ha[ia], pa[ja], Noa), mb = string_mask(hb[ib], pb[jb], Nob);
          for (int spin = 0; spin < 2; ++spin) {
            double* acc = spin == 0 ? Paa : Pbb;
            const uint64_t m = spin == 0 ? ma : mb;
            // v starts at u itself, so the diagonal collects single occupations: bits 0 and 2 give
            // the pairs (0, 0), (0, 2) and (2, 2).
            for (uint64_t u = m; u; u &= u - 1)
              for (uint64_t v = u; v; v &= v - 1) acc[tri(std::countr_zero(u), std::countr_zero(v))] += w;
          }
          // Pab is a full N by N array, beta orbital as row and alpha as column, because swapping
          // the two spins gives a different pair.
          for (uint64_t u = mb; u; u &= u - 1)
            for (uint64_t v = ma; v; v &= v - 1) Pab[int64_t{std::countr_zero(u)} * N + std::countr_zero(v)] += w;
        }
}

// Expects the raw kernel sums, in which an off-diagonal packed element holds both index orders.
// The steps must keep their order: the pair terms have to see Da and Db before the reference adds
// its ones to the diagonals.
void dci_density_finish(double* Da, double* Db, double* P, int Noa, int Nob, int N) {
  if (!msg_master) return;
  auto el = [&](int64_t a, int64_t b) -> double& { return P[a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a]; };
  // Pair terms of every one-particle weight with the reference orbitals.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      const int64_t pq = tri(p, q);
      const double a = Da[pq], b = Db[pq];
      for (int i = 0; i < Noa; ++i) {
        // The direct term couples each weight to reference orbitals of both spins, the exchange
        // term after it only to those of its own spin.
        el(pq, tri(i, i)) += a + b;
        el(tri(p, i), tri(q, i)) -= a;
      }
      for (int i = 0; i < Nob; ++i) {
        el(pq, tri(i, i)) += a + b;
        el(tri(p, i), tri(q, i)) -= b;
      }
    }
  // The reference determinant itself.
  for (int i = 0; i < Noa; ++i) Da[tri(i, i)] += 1.0;
  for (int i = 0; i < Nob; ++i) Db[tri(i, i)] += 1.0;
  for (int s = 0; s < 2; ++s) {
    const int n = s == 0 ? Noa : Nob;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        el(tri(i, i), tri(j, j)) += 1.0;
        el(tri(i, j), tri(i, j)) -= 1.0;
      }
  }
  // For different i and j, (i, j) and (j, i) share one packed element: with Noa = Nob = 2 the
  // element of orbitals 1 and 0 gets 2 here, after 1 from each spin in the loop before.
  for (int i = 0; i < Nob; ++i)
    for (int j = 0; j < Noa; ++j) el(tri(i, i), tri(j, j)) += 1.0;
  // Packed sums over index orders to densities.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < p; ++q) {
      Da[tri(p, q)] *= 0.5;
      Db[tri(p, q)] *= 0.5;
    }
  mc_pair_density_orders(P, N);
}

// State 0 must come first, as later states read back and extend the weighted sums it starts. w is
// read on the master only.
void dci_state_densities(const char* vectors, const char* Da, const char* Db, const char* D, const char* P,
                         const char* Daw, const char* Dbw, const char* Dw, const char* Pw, const char* Paa,
                         const char* Pbb, const char* Pab, const double* w, int k, int Noa, int Nob, int N, int L) {
  const DciDimensions d = dci_block_dimensions(Noa, Nob, N, L);
  if (L < 0) return;
  const int64_t m = int64_t{N} * (N + 1) / 2, m2 = m * (m + 1) / 2, NT = d.NT, MT = d.MT;
  // Master: the target block A, the other block B of each pair, and the
  // accumulators; the kernels take their own buffers on the other processes.
  double* buf = msg_master ? static_cast<double*>(mem_alloc((2 * MT + 3 * m + m2) * 8)) : nullptr;
  double *A = buf, *B = nullptr, *da = nullptr, *db = nullptr, *dt = nullptr, *pp = nullptr;
  if (buf) {
    B = A + MT;
    da = B + MT;
    db = da + m;
    dt = db + m;
    pp = dt + m;
    std::fill(da, da + 3 * m + m2, 0.0);
  }
  auto read = [&](double* x, int ka, int kb) {
    if (msg_master) store_read(vectors, (int64_t{k} * NT + d.offset(ka, kb)) * 8, x, d.size(ka, kb) * 8);
  };
  auto exists = [&](int ka, int kb) { return ka >= 0 && kb >= 0 && ka + kb <= L && d.size(ka, kb) > 0; };
  for (int l = 0; l <= L; ++l)
    for (int kb = 0; kb <= l; ++kb) {
      const int ka = l - kb;
      if (d.size(ka, kb) == 0) continue;
      read(A, ka, kb);
      read(B, ka, kb);
      dci_density_same_block(B, A, da, db, pp, Noa, Nob, N, ka, kb);
      // Same-level neighbours meet twice, once from each side: (1, 0) finds (0, 1) here, and (0,
      // 1) finds (1, 0) in the next branch. Pairs on different levels meet only from the higher
      // block, and their kernels carry a factor 2 for the reverse pair, so a branch to a higher
      // level would count them double.
      if (exists(ka - 1, kb + 1)) {
        read(B, ka - 1, kb + 1);
        dci_density_alpha_down_beta_up(B, A, pp, Noa, Nob, N, ka, kb);
      }
      if (exists(ka + 1, kb - 1)) {
        read(B, ka + 1, kb - 1);
        dci_density_alpha_up_beta_down(B, A, pp, Noa, Nob, N, ka, kb);
      }
      if (exists(ka - 1, kb)) {
        read(B, ka - 1, kb);
        dci_density_alpha_single(B, A, da, pp, Noa, Nob, N, ka, kb);
      }
      if (exists(ka, kb - 1)) {
        read(B, ka, kb - 1);
        dci_density_beta_single(B, A, db, pp, Noa, Nob, N, ka, kb);
      }
      if (exists(ka - 2, kb)) {
        read(B, ka - 2, kb);
        dci_density_alpha_double(B, A, pp, Noa, Nob, N, ka, kb);
      }
      if (exists(ka - 1, kb - 1)) {
        read(B, ka - 1, kb - 1);
        dci_density_alpha_beta_double(B, A, pp, Noa, Nob, N, ka, kb);
      }
      if (exists(ka, kb - 2)) {
        read(B, ka, kb - 2);
        dci_density_beta_double(B, A, pp, Noa, Nob, N, ka, kb);
      }
    }
  if (msg_master) {
    dci_density_finish(da, db, pp, Noa, Nob, N);
    for (int64_t i = 0; i < m; ++i) dt[i] = da[i] + db[i];
    store_write(Da, int64_t{k} * m * 8, da, m * 8);
    store_write(Db, int64_t{k} * m * 8, db, m * 8);
    store_write(D, int64_t{k} * m * 8, dt, m * 8);
    store_write(P, int64_t{k} * m2 * 8, pp, m2 * 8);
    // Weighted sums: set by state 0, added to by later states.
    const double wk = *w;
    const char* names[4] = {Daw, Dbw, Dw, Pw};
    double* src[4] = {da, db, dt, pp};
    const int64_t sizes[4] = {m, m, m, m2};
    std::vector<double> sum;
    for (int t = 0; t < 4; ++t) {
      sum.assign(sizes[t], 0.0);
      if (k > 0) store_read(names[t], 0, sum.data(), sizes[t] * 8);
      for (int64_t i = 0; i < sizes[t]; ++i) sum[i] += wk * src[t][i];
      store_write(names[t], 0, sum.data(), sizes[t] * 8);
    }
    // Skipped unless all three names are given. A is free for reuse by now, and Pab takes N * N
    // values per state against m for the packed arrays: 16 against 10 for N = 4.
    if (Paa && Pbb && Pab) {
      std::vector<double> paa(m, 0.0), pbb(m, 0.0), pab(int64_t{N} * N, 0.0);
      for (int l = 0; l <= L; ++l)
        for (int kb = 0; kb <= l; ++kb) {
          const int ka = l - kb;
          if (d.size(ka, kb) == 0) continue;
          store_read(vectors, (int64_t{k} * NT + d.offset(ka, kb)) * 8, A, d.size(ka, kb) * 8);
          dci_pair_occupations(A, paa.data(), pbb.data(), pab.data(), Noa, Nob, N, ka, kb);
        }
      store_write(Paa, int64_t{k} * m * 8, paa.data(), m * 8);
      store_write(Pbb, int64_t{k} * m * 8, pbb.data(), m * 8);
      store_write(Pab, int64_t{k} * N * N * 8, pab.data(), int64_t{N} * N * 8);
    }
  }
  if (buf) mem_free(buf);
}
