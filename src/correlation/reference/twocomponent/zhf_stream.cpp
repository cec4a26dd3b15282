/*
 * Steps through a stored stream in 16-byte units, where each record is one unit of four shell
 * numbers followed by its values. Opening checks the header and takes the shell table and the
 * window; each further call hands out a pointer into the window and moves pos past that record,
 * reloading when the record is not wholly held. In write-back form a reload first stores the units
 * already passed, so the last window's changes reach the file only through the close.
 */
#include "correlation/reference/twocomponent/zhf_stream.hpp"

#include <algorithm>
#include <cstdio>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

void flush(ZhfStreamWalk* w) {
  // Only units before pos are written; a record cut off by the window end is read again by the
  // reload.
  const int64_t done = w->pos - w->base;
  if (w->write_back && done > 0) store_write(w->name, w->header_bytes + 16 * w->base, w->window, 16 * done);
}

void reload(ZhfStreamWalk* w) {
  flush(w);
  w->base = w->pos;
  w->len = std::min(w->W, w->total - w->pos);
  if (w->len > 0) store_read(w->name, w->header_bytes + 16 * w->base, w->window, 16 * w->len);
}

}  // namespace

void zhf_walk_open(ZhfStreamWalk* w, const char* name, int64_t min_window, bool write_back) {
  w->name = name;
  w->write_back = write_back;
  int32_t LS[2];
  store_read(name, 0, &w->R, 8);
  store_read(name, 8, &w->V, 8);
  store_read(name, 16, LS, 8);
  w->L = LS[0];
  w->S = LS[1];
  if (w->R < 0 || w->V < 0 || w->L < 0 || w->S < 0) {
    std::printf("\n%d: integral stream '%s' has a damaged header\n", msg_rank, name);
    msg_abort();
  }
  w->off = mem_alloc_n<int32_t>(w->S + 1);
  store_read(name, 24, w->off, 4 * (static_cast<int64_t>(w->S) + 1));
  w->header_bytes = 24 + 4 * (static_cast<int64_t>(w->S) + 1);
  w->total = w->R + w->V;
  w->W = std::max<int64_t>(min_window, static_cast<int64_t>(w->L) + 2);
  w->window = mem_alloc_n<cplx>(w->W);
  w->base = w->pos = 0;
  w->len = 0;
  w->left = w->R;
}

bool zhf_walk_next(ZhfStreamWalk* w, int* a, int* b, int* c, int* d, cplx** values) {
  if (w->left <= 0) return false;
  if (w->pos >= w->base + w->len) reload(w);
  int32_t s[4];
  // Four 32-bit shell numbers fill exactly one complex unit, which is why the values start one
  // unit later.
  const cplx* head = w->window + (w->pos - w->base);
  std::copy_n(reinterpret_cast<const int32_t*>(head), 4, s);
  *a = s[0];
  *b = s[1];
  *c = s[2];
  *d = s[3];
  for (int k = 0; k < 4; ++k)
    if (s[k] < 0 || s[k] >= w->S) {
      std::printf("\n%d: integral stream '%s': record %lld names shell %d of %d\n", msg_rank, w->name,
                  static_cast<long long>(w->R - w->left), s[k], w->S);
      msg_abort();
    }
  const int32_t* f = w->off;
  const int64_t m = 2LL * (f[*a + 1] - f[*a]) * (f[*b + 1] - f[*b]) * (f[*c + 1] - f[*c]) * (f[*d + 1] - f[*d]);
  if (w->pos + 1 + m > w->base + w->len) {
    // The record runs past the window: the window restarts at its header,
    // which a window of at least L + 2 units always holds whole.
    reload(w);
  }
  *values = w->window + (w->pos - w->base) + 1;
  w->pos += 1 + m;
  --w->left;
  return true;
}

void zhf_walk_close(ZhfStreamWalk* w) {
  flush(w);
  mem_free(w->off);
  w->off = nullptr;
  w->window = nullptr;
}
