// Moving derivatives between jets and the XcPoint blocks (internal to the
// functional code). Jets over the eight variables of a point use the order
// ra, gax, gay, gaz, rb, gbx, gby, gbz; jets over one spin use r, gx, gy, gz.
#pragma once

#include "dft/xc.hpp"
#include "dft/xc_jet.hpp"

// Element of a within-spin second-derivative block for components c1 <= c2
// (0 r, 1..3 x, y, z).
constexpr int xc_slot_same2(int c1, int c2) {
  return c2 == 0 ? 0 : (c1 == 0 ? c2 : 4 + xc_pair_index(c1 - 1, c2 - 1));
}
// Element of a within-spin third-derivative block for c1 <= c2 <= c3.
constexpr int xc_slot_same3(int c1, int c2, int c3) {
  return c3 == 0 ? 0
                 : (c2 == 0 ? c3
                            : (c1 == 0 ? 4 + xc_pair_index(c2 - 1, c3 - 1)
                                       : 10 + xc_triple_index(c1 - 1, c2 - 1, c3 - 1)));
}

// The eight point variables as jets at the values of the two spin blocks.
template <int K>
inline void xc_point_vars(Jet<8, K> (&x)[8], const double* rho_a, const double* rho_b) {
  for (int c = 0; c < 4; ++c) {
    x[c] = jet_var<8, K>(rho_a[c], c);
    x[4 + c] = jet_var<8, K>(rho_b[c], 4 + c);
  }
}

// The four variables of one spin block as jets.
template <int K>
inline void xc_spin_vars(Jet<4, K> (&x)[4], const double* s) {
  for (int c = 0; c < 4; ++c) x[c] = jet_var<4, K>(s[c], c);
}

// blocks[0..8] = d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb.
// Adds w times the derivatives of h of orders 1..k (k <= K) into the blocks;
// with put nonzero it assigns h's entries instead (w ignored).
template <int K>
inline void xc_jet_to_blocks(double* const* blocks, const Jet<8, K>& h, int k, double w, int put) {
  if constexpr (K >= 1)
    if (k >= 1)
      for (int u = 0; u < 8; ++u) {
        double* d = blocks[u / 4] + u % 4;
        *d = put ? h.d1[u] : *d + w * h.d1[u];
      }
  if constexpr (K >= 2)
    if (k >= 2)
      for (int u = 0; u < 8; ++u)
        for (int v = u; v < 8; ++v) {
          int blk;
          const int e = xc_slot2(u, v, &blk);
          double* d = blocks[2 + blk] + e;
          *d = put ? h.d2[u * 8 + v] : *d + w * h.d2[u * 8 + v];
        }
  if constexpr (K >= 3)
    if (k >= 3)
      for (int u = 0; u < 8; ++u)
        for (int v = u; v < 8; ++v)
          for (int t = v; t < 8; ++t) {
            int blk;
            const int e = xc_slot3(u, v, t, &blk);
            double* d = blocks[5 + blk] + e;
            *d = put ? h.d3[(u * 8 + v) * 8 + t] : *d + w * h.d3[(u * 8 + v) * 8 + t];
          }
}

// The derivatives of orders 1..K held in the blocks, as a jet (value 0).
template <int K>
inline Jet<8, K> xc_blocks_to_jet(const double* const* blocks) {
  Jet<8, K> f;
  if constexpr (K >= 1)
    for (int u = 0; u < 8; ++u) f.d1[u] = blocks[u / 4][u % 4];
  if constexpr (K >= 2)
    for (int u = 0; u < 8; ++u)
      for (int v = u; v < 8; ++v) {
        int blk;
        const int e = xc_slot2(u, v, &blk);
        f.d2[u * 8 + v] = f.d2[v * 8 + u] = blocks[2 + blk][e];
      }
  if constexpr (K >= 3)
    for (int u = 0; u < 8; ++u)
      for (int v = u; v < 8; ++v)
        for (int t = v; t < 8; ++t) {
          int blk;
          const int e = xc_slot3(u, v, t, &blk);
          const double x = blocks[5 + blk][e];
          f.d3[(u * 8 + v) * 8 + t] = f.d3[(u * 8 + t) * 8 + v] = f.d3[(v * 8 + u) * 8 + t] = x;
          f.d3[(v * 8 + t) * 8 + u] = f.d3[(t * 8 + u) * 8 + v] = f.d3[(t * 8 + v) * 8 + u] = x;
        }
  return f;
}

// Assigns the derivatives of a one-spin jet to that spin's d1, d2, d3 blocks
// (orders 1..k).
template <int K>
inline void xc_spin_jet_to_blocks(double* d1, double* d2, double* d3, const Jet<4, K>& h, int k) {
  if constexpr (K >= 1)
    if (k >= 1)
      for (int u = 0; u < 4; ++u) d1[u] = h.d1[u];
  if constexpr (K >= 2)
    if (k >= 2)
      for (int u = 0; u < 4; ++u)
        for (int v = u; v < 4; ++v) d2[xc_slot_same2(u, v)] = h.d2[u * 4 + v];
  if constexpr (K >= 3)
    if (k >= 3)
      for (int u = 0; u < 4; ++u)
        for (int v = u; v < 4; ++v)
          for (int t = v; t < 4; ++t) d3[xc_slot_same3(u, v, t)] = h.d3[(u * 4 + v) * 4 + t];
}

// Calls body.template operator()<K>() with the compile-time order K = k
// (0..3; larger k is taken as 3).
template <class Body>
inline auto xc_by_order(int k, Body&& body) {
  switch (k <= 0 ? 0 : (k >= 3 ? 3 : k)) {
    case 0: return body.template operator()<0>();
    case 1: return body.template operator()<1>();
    case 2: return body.template operator()<2>();
    default: return body.template operator()<3>();
  }
}
