// Block-index utilities.
#include "runtime/linalg/blk.hpp"

#include "runtime/linalg/vec.hpp"

namespace {

// Offsets 0, 5, 3 give block 1 size 0, not -2, so the packed pointer never steps backwards.
inline int block_size(const int* off, int b) {
  const int s = off[b + 1] - off[b];
  return s > 0 ? s : 0;
}

}  // namespace

int64_t la_blk_total_size(const int* off, const int* list, int count) {
  int64_t total = 0;
  // The count is tested first, so list[count] is never read.
  for (int i = 0; i < count && list[i] >= 0; ++i) total += block_size(off, list[i]);
  return total;
}

int la_blk_max_size(const int* off, const int* list, int count) {
  int best = 0;
  for (int i = 0; i < count; ++i) {
    // Without a list the blocks are 0 to count - 1, so off needs count + 1 entries.
    const int b = list == nullptr ? i : list[i];
    if (b < 0) break;
    const int s = block_size(off, b);
    if (s > best) best = s;
  }
  return best;
}

// With offsets 0, 2, 5 and list {1, 0}, packed[0..2] goes to full[2..4] and packed[3..4] to
// full[0..1]. A negative entry does not end the list here; it would index before off.
void la_blk_scatter(double* full, const double* packed, const int* off, const int* list, int count) {
  for (int i = 0; i < count; ++i) {
    const int s = block_size(off, list[i]);
    vec_copy(full + off[list[i]], packed, s);
    packed += s;
  }
}

void la_zblk_scatter(cplx* full, const cplx* packed, const int* off, const int* list, int count) {
  for (int i = 0; i < count; ++i) {
    const int s = block_size(off, list[i]);
    vec_zcopy(full + off[list[i]], packed, s);
    packed += s;
  }
}

// A block listed twice receives both contributions, where the copying form keeps the last.
void la_blk_scatter_add(double* full, const double* packed, const int* off, const int* list, int count, double a) {
  for (int i = 0; i < count; ++i) {
    const int s = block_size(off, list[i]);
    vec_axpy(full + off[list[i]], packed, s, a);
    packed += s;
  }
}

// Undoes la_blk_scatter when given the same off, list and count.
void la_blk_gather(double* packed, const double* full, const int* off, const int* list, int count) {
  for (int i = 0; i < count; ++i) {
    const int s = block_size(off, list[i]);
    vec_copy(packed, full + off[list[i]], s);
    packed += s;
  }
}

// Adds to what packed already holds, so the caller must set it beforehand.
void la_blk_gather_add(double* packed, const double* full, const int* off, const int* list, int count, double a) {
  for (int i = 0; i < count; ++i) {
    const int s = block_size(off, list[i]);
    vec_axpy(packed, full + off[list[i]], s, a);
    packed += s;
  }
}
