// The item loops of the sparse steps on owned-orbital arrays, shared by the
// variants whose second index runs over orbital columns and over atom
// blocks: the caller gives each item's widths and how its coefficient block
// is expanded or its product scattered.
#pragma once

#include <cstdint>

#include "rihf/sparse/sparse_index.hpp"
#include "rihf/sparse/sparse_util.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/store.hpp"

// Widths of item i: M auxiliary functions, Ns functions of its shells and V
// functions of its second index.
struct RiItemWidths {
  int M, Ns, V;
};

// The widths of item i of the owned-orbital index R with V second-index
// functions.
inline RiItemWidths ri_owned_widths(const RiOwnedIndex& R, int i, int64_t V) {
  using ri_sparse_util::at;
  using ri_sparse_util::wid;
  return {static_cast<int>(wid(R.off2, R.klist + at(i, R.c2), R.kcount[i])),
          static_cast<int>(wid(R.off1, R.slist + at(i, R.c1), R.scount[i])), static_cast<int>(V)};
}

// Forward step: per item, R_i (M x Ns, from the current position of inData)
// times the block C (Ns x V, column-major) that expand(i) fills, appended
// to outData (M x V). Items without output are read past.
template <class Widths, class Expand>
void ri_items_forward(const char* inData, const char* outData, const double* C, double* in, double* out, int n,
                      Widths&& widths, Expand&& expand) {
  using namespace ri_sparse_util;
  for (int i = 0; i < n; ++i) {
    const RiItemWidths w = widths(i);
    read_seq(inData, in, static_cast<int64_t>(w.M) * w.Ns);
    if (static_cast<int64_t>(w.M) * w.V == 0) continue;
    expand(i);
    mat_mult_kernel(in, C, out, w.M, w.Ns, w.V, 1, -1, 1, 1.0, 0.0);
    write_seq(outData, out, static_cast<int64_t>(w.M) * w.V);
  }
}

// Runs body(i, widths(i)) for the n items with the entries rData and pData
// read from the start.
template <class Widths, class Body>
void ri_items_each(const char* rData, const char* pData, int n, Widths&& widths, Body&& body) {
  store_seek(rData, 0, 0);
  store_seek(pData, 0, 0);
  for (int i = 0; i < n; ++i) body(i, widths(i));
}

// Backward step: per item, R_i = P_i D^T with P_i (M x V) read from pData
// and D (Ns x V, row-major) filled by expand(i); R_i (M x Ns) written over
// rData.
template <class Widths, class Expand>
void ri_items_backward(const char* pData, const char* rData, const double* C, double* pin, double* rout, int n,
                       Widths&& widths, Expand&& expand) {
  using namespace ri_sparse_util;
  ri_items_each(rData, pData, n, widths, [&](int i, const RiItemWidths& w) {
    read_seq(pData, pin, static_cast<int64_t>(w.M) * w.V);
    expand(i);
    mat_mult_kernel(pin, C, rout, w.M, w.V, w.Ns, 1, 1, 1, 1.0, 0.0);
    write_seq(rData, rout, static_cast<int64_t>(w.M) * w.Ns);
  });
}

// Contraction: per item, T = P_i^T R_i (V x Ns) into y, which add(i) then
// adds to the packed pieces; R_i (M x Ns) from rData, P_i (M x V) from pData.
template <class Widths, class Add>
void ri_items_contract(const char* rData, const char* pData, double* y, double* rin, double* pin, int n,
                       Widths&& widths, Add&& add) {
  using namespace ri_sparse_util;
  ri_items_each(rData, pData, n, widths, [&](int i, const RiItemWidths& w) {
    read_seq(rData, rin, static_cast<int64_t>(w.M) * w.Ns);
    read_seq(pData, pin, static_cast<int64_t>(w.M) * w.V);
    if (static_cast<int64_t>(w.Ns) * w.V == 0) return;
    mat_mult_kernel(pin, rin, y, w.V, w.M, w.Ns, -1, 1, 1, 1.0, 0.0);
    add(i);
  });
}
