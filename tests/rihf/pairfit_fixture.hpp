// Whole tensors gathered from the per-process fitted files, for tests that
// compare the fitted steps with naive sums: the three-centre integrals
// (mn|K) and the pair-fit coefficients C^K_mn as full N x N x M arrays
// ([m][n][K], K fastest), the same on every process. Every helper runs on
// every process.
#pragma once

#include <cstdint>
#include <vector>

#include "rihf/ri_common.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace pf {

using Vec = std::vector<double>;

struct Dims {
  int N = 0, M = 0, no = 0;  // basis functions, fitting functions, alpha electrons
};

inline void allreduce(Vec& x) {
  if (msg_nproc == 1) return;
  msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, '+');
  msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b');
}

// n doubles of the master's entry from the doubles offset, on every process.
inline Vec master_read(const char* name, int64_t n, int64_t offset = 0) {
  Vec v(n > 0 ? n : 1, 0.0);
  if (msg_master && n > 0) store_read(name, 8 * offset, v.data(), 8 * n);
  msg_op(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, 'b');
  return v;
}

inline double packed_at(const Vec& p, int i, int j) {
  return i >= j ? p[static_cast<size_t>(i) * (i + 1) / 2 + j] : p[static_cast<size_t>(j) * (j + 1) / 2 + i];
}

inline Dims dims() {
  int32_t d[3] = {0, 0, 0};
  if (msg_master) {
    d[0] = store_read_int("Nbasis");
    d[1] = store_read_int("Nfit");
    int32_t na[2];
    store_read("Na", 0, na, 8);
    d[2] = na[0];
  }
  msg_op(d, 3, MSG_INT, 0, 'b');
  return {d[0], d[1], d[2]};
}

// The pair-fit file (index, data) of every process: values, or ones where
// the file holds a value (pattern set).
inline Vec gather_pairfit(const Dims& dm, const char* index, const char* data, bool pattern) {
  const int N = dm.N, M = dm.M;
  Vec out(static_cast<size_t>(N) * N * M, 0.0);
  int32_t head[2];
  store_read(index, 0, head, 8);
  const int nA = head[0], nown = head[1];
  std::vector<int32_t> ints(2 + 2 * (nA + 1) + nA + nA * nA);
  store_read(index, 0, ints.data(), 4 * static_cast<int64_t>(ints.size()));
  const int32_t* boff = ints.data() + 2;
  const int32_t* koff = boff + nA + 1;
  const int32_t* owned = koff + nA + 1;
  const int32_t* partners = owned + nA;
  int64_t off = 0;
  for (int k = 0; k < nown; ++k) {
    const int a = owned[k];
    for (int s = 0; s < nA && partners[a * nA + s] >= 0; ++s) {
      const int b = partners[a * nA + s];
      for (int pass = 0; pass < (a == b ? 1 : 2); ++pass) {
        const int u = pass == 0 ? b : a;
        const int na = boff[a + 1] - boff[a], nb = boff[b + 1] - boff[b], nf = koff[u + 1] - koff[u];
        Vec blk(static_cast<size_t>(na) * nb * nf);
        store_read(data, 8 * off, blk.data(), 8 * static_cast<int64_t>(blk.size()));
        off += static_cast<int64_t>(blk.size());
        for (int m = 0; m < na; ++m)
          for (int n = 0; n < nb; ++n)
            for (int K = 0; K < nf; ++K)
              out[(static_cast<size_t>(boff[a] + m) * N + boff[b] + n) * M + koff[u] + K] =
                  pattern ? 1.0 : blk[(static_cast<size_t>(m) * nb + n) * nf + K];
      }
    }
  }
  allreduce(out);
  return out;
}

// The three-centre file (index, data) of every process; pairs the screening
// dropped stay zero.
inline Vec gather_three_centre(const Dims& dm, const char* index, const char* data) {
  Vec T(static_cast<size_t>(dm.N) * dm.N * dm.M, 0.0);
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  const int rec_ints = h.A + h.B + 2;
  std::vector<int32_t> rec(rec_ints), pf(h.nbf + 1), kf(h.naux + 1);
  Vec blk(static_cast<size_t>(h.nbf) * h.naux + 1);
  int64_t ioff = h.head_bytes, doff = 0;
  for (int r = 0; r < h.R; ++r) {
    store_read(index, ioff, rec.data(), 4 * static_cast<int64_t>(rec_ints));
    ioff += 4 * static_cast<int64_t>(rec_ints);
    const int Np = ri_expand(h.boff, rec.data() + 1, rec[0], pf.data());
    const int Nk = ri_expand(h.koff, rec.data() + 2 + h.A, rec[1 + h.A], kf.data());
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
      store_read(data, doff, blk.data(), 8 * static_cast<int64_t>(Np) * Nk);
      doff += 8 * static_cast<int64_t>(Np) * Nk;
      for (int p = 0; p < Np; ++p)
        for (int k = 0; k < Nk; ++k)
          T[(static_cast<size_t>(mu) * dm.N + pf[p]) * dm.M + kf[k]] = blk[static_cast<size_t>(p) * Nk + k];
    }
  }
  mem_free(mark);
  allreduce(T);
  return T;
}

}  // namespace pf
