// Quarter transformation of the complex integral stream to one occupied
// orbital, and its adjoint adding a three-index density to the stream.
//
// Accumulator of a batch of nb orbitals (internal layout): R(u, v, w; k) at
// ((u N + v) N + w) nb + k, the batch orbital innermost so that the eight
// placements of one element run over contiguous orbitals.
#include <algorithm>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "correlation/reference/twocomponent/zhf_stream.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

void zbcast(cplx* v, int64_t n) {
  double* d = reinterpret_cast<double*>(v);
  for (int64_t k = 0; k < 2 * n; k += 1 << 24)
    msg_op(d + k, static_cast<int>(std::min<int64_t>(1 << 24, 2 * n - k)), MSG_DOUBLE, 0, 'b');
}

void zsum_to(cplx* v, int64_t n, int node) {
  double* d = reinterpret_cast<double*>(v);
  for (int64_t k = 0; k < 2 * n; k += 1 << 24)
    msg_op(d + k, static_cast<int>(std::min<int64_t>(1 << 24, 2 * n - k)), MSG_DOUBLE, node, '+');
}

void zbcast_from(cplx* v, int64_t n, int node) {
  double* d = reinterpret_cast<double*>(v);
  for (int64_t k = 0; k < 2 * n; k += 1 << 24)
    msg_op(d + k, static_cast<int>(std::min<int64_t>(1 << 24, 2 * n - k)), MSG_DOUBLE, node, 'b');
}

// Stream header fields without a walk: S and the function count.
int64_t stream_functions(const char* stream) {
  int32_t S = 0;
  store_read(stream, 20, &S, 4);
  int32_t n = 0;
  store_read(stream, 24 + 4 * static_cast<int64_t>(S), &n, 4);
  return n;
}

// Coefficients of orbitals first+k0 .. +b-1 function-major: c[u nb + k].
void batch_coefficients(cplx* c, cplx* col, const char* orbitals, int64_t N, int first, int k0, int b, int nb) {
  for (int k = 0; k < b; ++k) {
    if (msg_master) store_read(orbitals, 16 * N * (first + k0 + k), col, 16 * N);
    zbcast(col, N);
    for (int64_t u = 0; u < N; ++u) c[u * nb + k] = col[u];
  }
}

int64_t batch_size(int No, int64_t N, int64_t extra) {
  int64_t nb = (mem_left() / 16 - extra) / (N * N * N);
  nb = std::max<int64_t>(1, std::min<int64_t>(No, nb));
  msg_op(&nb, 1, MSG_INT64, 0, 'b');
  return nb;
}

// Every stored element pair v = ((al be|g d), its partner) of the stream,
// with the coefficient rows of its four functions and the eight accumulator
// rows it meets: R(d, g, al), R(d, g, be), R(g, d, al), R(g, d, be),
// R(be, al, g), R(be, al, d), R(al, be, g), R(al, be, d). write_back: the
// values visit changes go back to the stream.
template <class Visit>
void walk_quartets(const char* stream, int64_t window, bool write_back, cplx* acc, const cplx* c, int64_t N,
                   int64_t nb, Visit visit) {
  ZhfStreamWalk w;
  zhf_walk_open(&w, stream, window, write_back);
  const int32_t* off = w.off;
  int A, B, C, D;
  cplx* v;
  auto R = [&](int64_t u, int64_t vv, int64_t ww) { return acc + ((u * N + vv) * N + ww) * nb; };
  while (zhf_walk_next(&w, &A, &B, &C, &D, &v))
    for (int64_t d = off[D]; d < off[D + 1]; ++d)
      for (int64_t g = off[C]; g < off[C + 1]; ++g)
        for (int64_t be = off[B]; be < off[B + 1]; ++be)
          for (int64_t al = off[A]; al < off[A + 1]; ++al, v += 2) {
            const cplx *ca = c + al * nb, *cb = c + be * nb, *cg = c + g * nb, *cd = c + d * nb;
            cplx* const r[8] = {R(d, g, al), R(d, g, be), R(g, d, al), R(g, d, be),
                                R(be, al, g), R(be, al, d), R(al, be, g), R(al, be, d)};
            visit(v, ca, cb, cg, cd, r);
          }
  zhf_walk_close(&w);
}

// The orbitals first .. first+count-1 in batches of at most nb: for each,
// c holds the batch's coefficients (batch_coefficients), acc (nb N^3) is
// cleared, then batch(k0, b, acc, c, slice) runs with slice N^2 scratch.
template <class Batch>
void for_each_batch(const char* orbitals, int first, int count, int64_t N, int64_t nb, Batch batch) {
  const int64_t N2 = N * N, N3 = N2 * N;
  cplx* acc = mem_alloc_n<cplx>(nb * N3);
  cplx* c = mem_alloc_n<cplx>(N * nb);
  cplx* slice = mem_alloc_n<cplx>(N2);
  for (int k0 = 0; k0 < count; k0 += static_cast<int>(nb)) {
    const int b = static_cast<int>(std::min<int64_t>(nb, count - k0));
    batch_coefficients(c, slice, orbitals, N, first, k0, b, static_cast<int>(nb));
    std::fill(acc, acc + nb * N3, cplx(0.0, 0.0));
    batch(k0, b, acc, c, slice);
  }
  mem_free(acc);
}

}  // namespace

void ref_mp2_quarter_transform(const char* output, const char* stream, const char* orbitals, int first, int count) {
  const int64_t N = stream_functions(stream), N2 = N * N, N3 = N2 * N;
  const int64_t own = count > msg_rank ? (count - msg_rank + msg_nproc - 1) / msg_nproc : 0;
  store_alloc(output, std::max<int64_t>(16 * N3 * own, 16));
  if (count < 1) return;
  const int64_t nb = batch_size(count, N, N2 + N + 300000);
  for_each_batch(orbitals, first, count, N, nb, [&](int k0, int b, cplx* acc, const cplx* c, cplx* slice) {
    walk_quartets(stream, 32768, false, acc, c, N, nb,
                  [&](const cplx* v, const cplx* ca, const cplx* cb, const cplx* cg, const cplx* cd,
                      cplx* const* r) {
                    const cplx x = v[0], y = v[1], xc = std::conj(x), yc = std::conj(y);
                    for (int k = 0; k < b; ++k) {
                      r[0][k] += cb[k] * x;
                      r[1][k] += ca[k] * y;
                      r[2][k] += cb[k] * yc;
                      r[3][k] += ca[k] * xc;
                      r[4][k] += cd[k] * x;
                      r[5][k] += cg[k] * yc;
                      r[6][k] += cd[k] * y;
                      r[7][k] += cg[k] * xc;
                    }
                  });
    // Slices to their owners: slice p of orbital i holds (v, u) = R(u, v, p).
    for (int k = 0; k < b; ++k) {
      const int i = k0 + k, owner = i % msg_nproc;
      for (int64_t p = 0; p < N; ++p) {
        for (int64_t u = 0; u < N; ++u)
          for (int64_t vv = 0; vv < N; ++vv) slice[vv + u * N] = acc[((u * N + vv) * N + p) * nb + k];
        zsum_to(slice, N2, owner);
        if (msg_rank == owner) store_write(output, 16 * ((i / msg_nproc) * N + p) * N2, slice, 16 * N2);
      }
    }
  });
}

void ref_mp2_back_transform(const char* density, const char* stream, const char* orbitals, int first, int count) {
  if (count < 1) return;
  const int64_t N = stream_functions(stream), N2 = N * N;
  const int64_t nb = batch_size(count, N, N * count + N2 + 300000);
  for_each_batch(orbitals, first, count, N, nb, [&](int k0, int b, cplx* acc, const cplx* c, cplx* slice) {
    for (int k = 0; k < b; ++k) {
      const int i = k0 + k, owner = i % msg_nproc;
      for (int64_t p = 0; p < N; ++p) {
        if (msg_rank == owner) store_read(density, 16 * ((i / msg_nproc) * N + p) * N2, slice, 16 * N2);
        zbcast_from(slice, N2, owner);
        for (int64_t u = 0; u < N; ++u)
          for (int64_t vv = 0; vv < N; ++vv) acc[((u * N + vv) * N + p) * nb + k] = slice[vv + u * N];
      }
    }
    walk_quartets(stream, 262144, true, acc, c, N, nb,
                  [&](cplx* v, const cplx* ca, const cplx* cb, const cplx* cg, const cplx* cd, cplx* const* p) {
                    cplx tx = 0.0, ty = 0.0;
                    for (int k = 0; k < b; ++k) {
                      tx += p[0][k] * cb[k] + std::conj(p[3][k] * ca[k]) + p[4][k] * cd[k] +
                            std::conj(p[7][k] * cg[k]);
                      ty += p[1][k] * ca[k] + std::conj(p[2][k] * cb[k]) + std::conj(p[5][k] * cg[k]) +
                            p[6][k] * cd[k];
                    }
                    v[0] += tx;
                    v[1] += ty;
                  });
  });
}
