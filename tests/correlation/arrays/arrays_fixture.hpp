// Whole logical distributed arrays in plain vectors for the tests: filling
// the own blocks from a full array known to every process, and gathering
// an array back onto every process.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace ta {

// Deterministic values in (-1, 1) that differ with seed and position.
inline double value(int seed, int64_t p) { return std::sin(0.37 * seed + 1.618 * p + 0.1 * p * p / (p + 7.0)); }

inline std::vector<double> values(int seed, int64_t n) {
  std::vector<double> v(n);
  for (int64_t p = 0; p < n; ++p) v[p] = value(seed, p);
  return v;
}

// Vector k of the array (full: nblocks B doubles, block after block; a
// master-only array: its S doubles) into the own blocks.
inline void put(const char* name, const TcShape& s, int k, const std::vector<double>& full) {
  const TcArray a = tc_array(name, s.rows, s.cols, s.slices, s.nblocks, k + 1, "test");
  if (s.nblocks == 0) {
    if (msg_master) tc_write_block(a, k, 0, full.data());
    return;
  }
  for (int b = msg_rank; b < s.nblocks; b += msg_nproc) tc_write_block(a, k, b, full.data() + a.B * b);
}

// Vector k of the array on every process.
inline std::vector<double> get(const char* name, const TcShape& s, int k) {
  const TcArray a = tc_array(name, s.rows, s.cols, s.slices, s.nblocks, k + 1, "test");
  const int64_t n = s.nblocks == 0 ? a.S : a.B * s.nblocks;
  std::vector<double> full(n > 0 ? n : 1, 0.0);
  if (s.nblocks == 0) {
    if (msg_master) tc_read_block(a, k, 0, full.data());
  } else {
    for (int b = msg_rank; b < s.nblocks; b += msg_nproc) tc_read_block(a, k, b, full.data() + a.B * b);
    la_msg_doubles(full.data(), n, 0, '+');
  }
  la_msg_doubles(full.data(), n, 0, 'b');
  full.resize(n);
  return full;
}

}  // namespace ta
