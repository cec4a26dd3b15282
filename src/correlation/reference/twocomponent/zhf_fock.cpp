// Two-electron part of the two-component Fock matrix from the complex
// integral stream, and the dense expansion of the stream.
#include <algorithm>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "correlation/reference/twocomponent/zhf_stream.hpp"
#include "integrals/twoel/blocks.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Sum of n complex values onto the master.
void zsum_to_master(cplx* v, int64_t n) {
  double* d = reinterpret_cast<double*>(v);
  // The message count is an int, so long arrays go in pieces of 2^24 doubles. For n = 10000000
  // complex values, 20000000 doubles travel as 16777216 and then 3222784.
  for (int64_t k = 0; k < 2 * n; k += 1 << 24) {
    const int64_t m = std::min<int64_t>(1 << 24, 2 * n - k);
    msg_op(d + k, static_cast<int>(m), MSG_DOUBLE, 0, '+');
  }
}

// Spreads the master's values to all processes in the same pieces as the sum above. Each process
// has to call it with the same n, or the piecewise calls no longer match.
void zbcast(cplx* v, int64_t n) {
  double* d = reinterpret_cast<double*>(v);
  for (int64_t k = 0; k < 2 * n; k += 1 << 24) {
    const int64_t m = std::min<int64_t>(1 << 24, 2 * n - k);
    msg_op(d + k, static_cast<int>(m), MSG_DOUBLE, 0, 'b');
  }
}

}  // namespace

// Copies a matrix between a plain layout and one stored shell block by shell block, into the
// blocks if direction is nonzero and out of them otherwise. Code 1 means a full matrix by columns,
// any other code a packed Hermitian triangle. For the triangle the two directions are not
// inverses: unpacking and packing again doubles each element, because packing adds both halves.
void ref_zhf_block_layout(cplx* plain, cplx* blocked, const int32_t* off, const int64_t* T, int S, int offset,
                          int stride, int code, int direction) {
  const int64_t n = off[S];
  auto at = [&](int X, int Y, int r, int c) -> cplx& {
    // Within block (X, Y) the row r in Y runs fastest. With off = {0, 2, 5}, X = 1, Y = 0, c = 3
    // and r = 1, the element lies (3 - 2) * 2 + 1 = 3 past the block start. Stride and offset let
    // several matrices interleave in one array.
    const int64_t nY = off[Y + 1] - off[Y];
    return blocked[(T[static_cast<int64_t>(X) * S + Y] + (c - off[X]) * nY + (r - off[Y])) * stride + offset];
  };
  if (code == 1) {
    for (int X = 0; X < S; ++X)
      for (int Y = 0; Y < S; ++Y)
        for (int c = off[X]; c < off[X + 1]; ++c)
          for (int r = off[Y]; r < off[Y + 1]; ++r) {
            if (direction)
              at(X, Y, r, c) = plain[c * n + r];
            else
              plain[c * n + r] = at(X, Y, r, c);
          }
    return;
  }
  for (int X = 0; X < S; ++X)
    for (int Y = 0; Y <= X; ++Y)
      for (int c = off[X]; c < off[X + 1]; ++c)
        for (int r = off[Y]; r < off[Y + 1] && r <= c; ++r) {
          cplx& p = plain[tri(c) + r];
          if (direction) {
            at(X, Y, r, c) = p;
            at(Y, X, c, r) = std::conj(p);
          } else {
            // The digestion adds each contribution to one block order only, so the Hermitian
            // result is an element plus the conjugate of its mirror. On the diagonal, 0.5 + 0.3i
            // becomes 1.0.
            p = at(X, Y, r, c) + std::conj(at(Y, X, c, r));
          }
        }
}

// Adds one shell quartet to six blocks of W: the ij and kl blocks take the Coulomb terms, the
// other four the exchange terms with a minus sign. Values come as pairs x, y with i fastest and l
// slowest. W blocks may coincide, as W_ik and W_jk do when a equals b; since every update adds,
// both contributions survive.
void ref_zhf_digest_quartets(const cplx* values, const cplx* D_ij, const cplx* D_kl, const cplx* D_ik,
                             const cplx* D_jk, const cplx* D_il, const cplx* D_jl, cplx* W_ij, cplx* W_kl,
                             cplx* W_ik, cplx* W_jk, cplx* W_il, cplx* W_jl, int n_a, int n_b, int n_c, int n_d) {
  const cplx* v = values;
  for (int l = 0; l < n_d; ++l)
    for (int k = 0; k < n_c; ++k) {
      const cplx dkl = D_kl[l * n_c + k];
      cplx wkl = 0.0;
      for (int j = 0; j < n_b; ++j) {
        const cplx djk = D_jk[k * n_b + j];
        cplx wjk = 0.0, wjl = 0.0;
        for (int i = 0; i < n_a; ++i, v += 2) {
          const cplx x = v[0], y = v[1];
          W_ij[j * n_a + i] += x * std::conj(dkl) + std::conj(y) * dkl;
          const cplx dij = D_ij[j * n_a + i];
          wkl += std::conj(dij) * x + dij * y;
          W_ik[k * n_a + i] -= std::conj(y) * D_jl[l * n_b + j];
          wjk += std::conj(x) * D_il[l * n_a + i];
          W_il[l * n_a + i] -= x * djk;
          wjl += y * D_ik[k * n_a + i];
        }
        W_jk[k * n_b + j] -= wjk;
        W_jl[l * n_b + j] -= wjl;
      }
      W_kl[l * n_c + k] += wkl;
    }
}

// Builds only the two-electron part and overwrites fock_out with it. The master's density is
// unpacked into full shell blocks on every process, each process digests the quartets its walk
// delivers, and the partial results are summed on the master.
void ref_zhf_fock_two_electron(const char* fock_out, const char* density, const char* integrals) {
  ZhfStreamWalk w;
  zhf_walk_open(&w, integrals, 32768, false);
  const int S = w.S;
  const int64_t n = w.off[S], t = tri(n);
  int32_t* sizes = mem_alloc_n<int32_t>(S);
  int64_t* T = mem_alloc_n<int64_t>(static_cast<int64_t>(S) * S + 1);
  int2e_block_pair_offsets(T, sizes, w.off, S);
  cplx* packed = mem_alloc_n<cplx>(t);
  cplx* D = mem_alloc_n<cplx>(n * n);
  cplx* W = mem_alloc_n<cplx>(n * n);
  if (msg_master) store_read(density, 0, packed, 16 * t);
  zbcast(packed, t);
  ref_zhf_block_layout(packed, D, w.off, T, S, 0, 1, 0, 1);
  std::fill(W, W + n * n, cplx(0.0, 0.0));
  int a, b, c, d;
  cplx* v;
  // The first shell is the column and the second the row, so blk(b, a) matches the j * n_a + i
  // indexing of the digestion.
  auto blk = [&](int X, int Y) { return T[static_cast<int64_t>(X) * S + Y]; };
  while (zhf_walk_next(&w, &a, &b, &c, &d, &v))
    ref_zhf_digest_quartets(v, D + blk(b, a), D + blk(d, c), D + blk(c, a), D + blk(c, b), D + blk(d, a),
                            D + blk(d, b), W + blk(b, a), W + blk(d, c), W + blk(c, a), W + blk(c, b), W + blk(d, a),
                            W + blk(d, b), sizes[a], sizes[b], sizes[c], sizes[d]);
  // Folding to the triangle before the sum nearly halves the message: n = 1000 sends 500500 values
  // instead of 1000000.
  ref_zhf_block_layout(packed, W, w.off, T, S, 0, 1, 0, 0);
  zsum_to_master(packed, t);
  if (msg_master) store_write(fock_out, 0, packed, 16 * t);
  zhf_walk_close(&w);
}

// Writes all n^4 integrals as a dense array, which each process holds in full: n = 100 already
// takes 1.6 GB.
void ref_expand_complex_integrals(const char* dense_out, const char* stream) {
  ZhfStreamWalk w;
  zhf_walk_open(&w, stream, 32768, false);
  const int32_t* off = w.off;
  const int64_t n = off[w.S];
  const int64_t n4 = n * n * n * n;
  cplx* R = mem_alloc_n<cplx>(std::max<int64_t>(n4, 1));
  std::fill(R, R + n4, cplx(0.0, 0.0));
  auto at = [&](int64_t p, int64_t q, int64_t r, int64_t s) -> cplx& { return R[((p * n + q) * n + r) * n + s]; };
  int a, b, c, d;
  cplx* v;
  while (zhf_walk_next(&w, &a, &b, &c, &d, &v)) {
    // Stream values carry a factor 1/2 for each coincidence of shells, which keeps the digestion
    // from counting them twice. This undoes it: four equal shells give 2 * 2 * 2 = 8.
    const double f = (a == b ? 2.0 : 1.0) * (c == d ? 2.0 : 1.0) * (a == c && b == d ? 2.0 : 1.0);
    for (int l = off[d]; l < off[d + 1]; ++l)
      for (int k = off[c]; k < off[c + 1]; ++k)
        for (int j = off[b]; j < off[b + 1]; ++j)
          for (int i = off[a]; i < off[a + 1]; ++i, v += 2) {
            const cplx x = f * v[0], y = f * v[1];
            // Plain assignment, not addition: with equal shells several of the eight permutations
            // hit the same element, and adding would count it repeatedly.
            at(l, k, j, i) = x;
            at(l, k, i, j) = y;
            at(k, l, i, j) = std::conj(x);
            at(k, l, j, i) = std::conj(y);
            at(j, i, l, k) = x;
            at(i, j, l, k) = y;
            at(i, j, k, l) = std::conj(x);
            at(j, i, k, l) = std::conj(y);
          }
  }
  zsum_to_master(R, n4);
  if (msg_master) store_write(dense_out, 0, R, 16 * n4);
  zhf_walk_close(&w);
}
