/*
 * Cuts long reductions and broadcasts into int-sized messages, lets all processes agree on whether
 * an array fits in memory, and scans or clears arrays with 64-bit counts.
 */
#include "integrals/twoel/common.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

int64_t element_bytes(int type) {
  switch (type) {
    case MSG_BYTE: return 1;
    case MSG_INT: return 4;
    // Every other type code is stepped over as 8 bytes wide, which suits doubles and 64-bit
    // integers.
    default: return 8;
  }
}

void in_pieces(void* buf, int64_t n, int type, int op) {
  constexpr int64_t kPiece = int64_t{1} << 28;
  char* p = static_cast<char*>(buf);
  const int64_t size = element_bytes(type);
  // Each piece is one msg_op call, so processes must pass the same n; n = 0 makes no call.
  for (int64_t done = 0; done < n; done += kPiece) {
    const int64_t m = std::min(kPiece, n - done);
    msg_op(p + done * size, static_cast<int>(m), type, 0, op);
  }
}

}  // namespace

void int2e_sum_to_master(void* buf, int64_t n, int type) { in_pieces(buf, n, type, '+'); }

void int2e_broadcast(void* buf, int64_t n, int type) { in_pieces(buf, n, type, 'b'); }

bool int2e_fits_everywhere(int64_t bytes, int part) {
  int32_t fits = bytes <= mem_left() / part ? 1 : 0;
  // The reduction leaves its result on process 0 only, hence the broadcast after it.
  msg_op(&fits, 1, MSG_INT, 0, '<');
  msg_op(&fits, 1, MSG_INT, 0, 'b');
  return fits != 0;
}

double int2e_max_abs(const double* x, int64_t n) {
  double m = 0.0;
  for (int64_t i = 0; i < n; ++i) m = std::max(m, std::fabs(x[i]));
  return m;
}

void int2e_clear(double* x, int64_t n) { std::fill(x, x + std::max<int64_t>(n, 0), 0.0); }

double* int2e_atom_pair_maxima(const double* x, const int32_t* first, int N) {
  // Index (N, 0) equals the number of atom pairs, 6 for N = 3.
  double* m = mem_alloc_n<double>(int2e_pair_index(N, 0));
  for (int A = 0; A < N; ++A)
    for (int B = 0; B <= A; ++B) {
      // Starting at zero, an atom without shells yields 0.
      double v = 0.0;
      for (int a = first[A]; a < first[A + 1]; ++a)
        for (int b = first[B]; b < first[B + 1] && b <= a; ++b) v = std::fmax(v, x[int2e_pair_index(a, b)]);
      m[int2e_pair_index(A, B)] = v;
    }
  return m;
}
