// The contraction engine of the class-block kernels (terms.hpp).
#include "correlation/fullspace/terms.hpp"

#include <cstdio>

#include "runtime/msg.hpp"

void fs_ctx_clear(FsCtx& c) {
  for (int& e : c.ext) e = -1;
}

void fs_ctx_set(FsCtx& c, const char* cl, int nc, const char* ol, int no, const char* vl, int nv) {
  for (const char* s = cl; *s; ++s) c.ext[static_cast<unsigned char>(*s)] = nc;
  for (const char* s = ol; *s; ++s) c.ext[static_cast<unsigned char>(*s)] = no;
  for (const char* s = vl; *s; ++s) c.ext[static_cast<unsigned char>(*s)] = nv;
}

namespace {

constexpr int kMaxLetters = 12;

struct Walk {
  char letter[kMaxLetters];
  int64_t ext[kMaxLetters];
  int64_t stride[3][kMaxLetters];
  int n = 0;
};

int letter_extent(const FsCtx& c, char l) {
  const int e = (l > 0) ? c.ext[static_cast<unsigned char>(l)] : -1;
  if (e < 0) {
    std::printf("\n class-block kernel: index letter '%c' has no extent\n", l);
    msg_abort();
  }
  return e;
}

// Registers the letters of idx (permuted by sw) with their strides in slot k.
void add_operand(const FsCtx& c, Walk& w, int k, const char* idx, bool sw) {
  char s[8];
  int r = 0;
  for (; idx[r]; ++r) s[r] = idx[r];
  if (sw) {
    if (r != 4) {
      std::printf("\n class-block kernel: exchanged order needs four indices, got \"%s\"\n", idx);
      msg_abort();
    }
    // requested [w][x][y][z] is stored [x][w][z][y]
    const char t0 = s[0], t2 = s[2];
    s[0] = s[1];
    s[1] = t0;
    s[2] = s[3];
    s[3] = t2;
  }
  int64_t st[8];
  int64_t acc = 1;
  for (int m = r - 1; m >= 0; --m) {
    st[m] = acc;
    acc *= letter_extent(c, s[m]);
  }
  // Letters in order of appearance: the last new letter of the last operand
  // (mostly a fastest index) runs innermost.
  for (int m = 0; m < r; ++m) {
    int slot = 0;
    while (slot < w.n && w.letter[slot] != s[m]) ++slot;
    if (slot == w.n) {
      if (w.n == kMaxLetters) msg_abort();
      w.letter[slot] = s[m];
      w.ext[slot] = letter_extent(c, s[m]);
      for (auto& row : w.stride) row[slot] = 0;
      ++w.n;
    }
    w.stride[k][slot] += st[m];
  }
}

}  // namespace

int64_t fs_size(const FsCtx& c, const char* idx) {
  int64_t n = 1;
  for (const char* s = idx; *s; ++s) n *= letter_extent(c, *s);
  return n;
}

void fs_zero(const FsCtx& c, double* p, const char* idx) {
  const int64_t n = fs_size(c, idx);
  for (int64_t k = 0; k < n; ++k) p[k] = 0.0;
}

void fs_term(const FsCtx& c, double* out, const char* oi, double f, FsIn A, const char* ai, FsIn B,
             const char* bi) {
  Walk w;
  add_operand(c, w, 0, oi, false);
  const int ntarget = w.n;
  if (A.given) add_operand(c, w, 1, ai, A.sw);
  if (B.given) add_operand(c, w, 2, bi, B.sw);
  for (int l = 0; l < w.n; ++l)
    if (w.ext[l] == 0) return;
  const double one = 1.0;
  const double* a = A.given ? A.p : &one;
  const double* b = B.given ? B.p : &one;
  if (w.n == 0) {
    out[0] += f * a[0] * b[0];
    return;
  }
  // Odometer over every letter but the last, which runs innermost: a sum
  // when it is a summed letter, a sweep over the output otherwise.
  const int last = w.n - 1;
  const int64_t ne = w.ext[last];
  const int64_t so = w.stride[0][last], sa = w.stride[1][last], sb = w.stride[2][last];
  const bool inner_sum = last >= ntarget;
  int64_t cnt[kMaxLetters] = {};
  int64_t po = 0, pa = 0, pb = 0;
  for (;;) {
    if (inner_sum) {
      double s = 0.0;
      for (int64_t t = 0; t < ne; ++t) s += a[pa + t * sa] * b[pb + t * sb];
      out[po] += f * s;
    } else {
      for (int64_t t = 0; t < ne; ++t) out[po + t * so] += f * (a[pa + t * sa] * b[pb + t * sb]);
    }
    int l = last - 1;
    for (; l >= 0; --l) {
      if (++cnt[l] < w.ext[l]) {
        po += w.stride[0][l];
        pa += w.stride[1][l];
        pb += w.stride[2][l];
        break;
      }
      po -= (w.ext[l] - 1) * w.stride[0][l];
      pa -= (w.ext[l] - 1) * w.stride[1][l];
      pb -= (w.ext[l] - 1) * w.stride[2][l];
      cnt[l] = 0;
    }
    if (l < 0) break;
  }
}
