// Record walk over this process's stored integral stream.
#include "correlation/transform/ao_walk.hpp"

#include <cstdio>
#include <cstring>

#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// The record printed is the count already handed out, so it is the zero-based index of the record
// being decoded, and 0 while the header is checked.
[[noreturn]] void corrupt(const TranAoWalk* w, const char* what) {
  std::printf("\n%d: %s: corrupt integral stream '%.16s': %s (record %lld)\n", msg_rank, w->routine, w->name, what,
              static_cast<long long>(w->record));
  msg_abort();
}

// Writes back the passed part of a rewriting walk's chunk and reads the
// chunk from the current code word on.
void advance(TranAoWalk* w) {
  // Only the words before pos go back: they belong to records already handed out, whose values the
  // caller may have changed. The rest are read again below, so a record cut off by the chunk's end
  // reappears whole at its start.
  if (w->rewrite && w->pos > 0) store_write(w->name, w->base + 8 * w->cstart, w->chunk, 8 * w->pos);
  w->cstart += w->pos;
  w->pos = 0;
  const int64_t left = w->R + w->V - w->cstart;
  w->clen = left < w->W ? left : w->W;
  if (w->clen > 0) store_read(w->name, w->base + 8 * w->cstart, w->chunk, 8 * w->clen);
}

}  // namespace

void tran_ao_walk_open(TranAoWalk* w, const char* name, int N, int64_t min_chunk, int integrals, int rewrite,
                       const char* routine) {
  // The name and routine pointers are kept, not copied, so both strings must outlive the walk.
  w->name = name;
  w->routine = routine;
  w->rewrite = rewrite;
  w->record = 0;
  const int64_t size = store_size(name);
  if (size < 28) {
    std::printf("\n%d: %s: no integral stream '%.16s' of this process\n", msg_rank, routine, name);
    msg_abort();
  }
  if (integrals && int2e_stream_holds_density(name)) {
    std::printf("\n%d: %s: integral stream '%.16s' holds a two-particle density, not integrals\n", msg_rank, routine,
                name);
    msg_abort();
  }
  store_read(name, 0, &w->R, 8);
  store_read(name, 8, &w->V, 8);
  store_read(name, 16, &w->L, 4);
  store_read(name, 20, &w->S, 4);
  // The shell table of S + 1 four-byte entries starts at byte 24 and the words follow it: with S =
  // 3 it fills bytes 24 to 39 and base is 40.
  w->base = 28 + 4 * static_cast<int64_t>(w->S);
  if (w->R < 0 || w->V < 0 || w->L < 0 || w->S < 1 || w->S > kInt2eMaxShells || size < w->base)
    corrupt(w, "header out of range");
  // Each record takes one code word plus its values, so the stream is R + V words of 8 bytes.
  if (w->R + w->V > (size - w->base) / 8) corrupt(w, "more words than the entry holds");
  w->first = mem_alloc_n<int32_t>(static_cast<int64_t>(w->S) + 1);
  store_read(name, 24, w->first, 4 * (static_cast<int64_t>(w->S) + 1));
  bool ok = w->first[0] == 0 && w->first[w->S] == N;
  // Strictly rising offsets give every shell at least one function, so no record is empty.
  for (int s = 0; ok && s < w->S; ++s) ok = w->first[s + 1] > w->first[s];
  if (!ok) {
    std::printf("\n%d: %s: corrupt integral stream '%.16s': its shell table (%d shells, %d functions) does not fit"
                " the %d basis functions\n",
                msg_rank, routine, name, w->S, w->first[w->S], N);
    msg_abort();
  }
  // At least L + 2 words are requested so that the longest record, 1 + L words, fits in one chunk.
  w->W = tran_stream_chunk_words(w->L + 2 > min_chunk ? w->L + 2 : min_chunk, w->L);
  w->chunk = mem_alloc_n<double>(w->W);
  tran_ao_walk_rewind(w);
}

// Changes not yet written back are dropped here, so a rewriting walk has to be finished before it
// is rewound.
void tran_ao_walk_rewind(TranAoWalk* w) {
  w->record = 0;
  w->cstart = 0;
  w->pos = 0;
  w->clen = 0;
  const int saved = w->rewrite;
  w->rewrite = 0;
  advance(w);
  w->rewrite = saved;
}

// Returns 0 once R records have been handed out. The values pointer leads into the chunk and holds
// only until the next call, which may refill it; a rewriting caller must make its changes before
// then.
int tran_ao_walk_next(TranAoWalk* w, int* a, int* b, int* c, int* d, double** values) {
  if (w->record >= w->R) return 0;
  if (w->pos >= w->clen) advance(w);
  if (w->pos >= w->clen) corrupt(w, "stream ends before its records");
  uint64_t word;
  std::memcpy(&word, w->chunk + w->pos, 8);
  int2e_record_shells(word, a, b, c, d);
  const int S = w->S;
  // These checks come before the shell table is indexed with the decoded numbers.
  if (*a >= S || *b >= S || *c >= S || *d >= S) corrupt(w, "shell index beyond the shell table");
  if (*a < *b || *c < *d) corrupt(w, "shell pair out of order");
  const int32_t* f = w->first;
  const int64_t n = static_cast<int64_t>(f[*a + 1] - f[*a]) * (f[*b + 1] - f[*b]) * (f[*c + 1] - f[*c]) *
                    (f[*d + 1] - f[*d]);
  if (n > w->L) corrupt(w, "record longer than the header allows");
  // With clen 100, pos 90 and n 16 the record would end at 107, so the chunk is reloaded from its
  // code word and pos becomes 0.
  if (w->pos + 1 + n > w->clen) {
    if (w->cstart + w->pos + 1 + n > w->R + w->V) corrupt(w, "stream ends inside a record");
    advance(w);
  }
  *values = w->chunk + w->pos + 1;
  // Stepping past the record now puts it in the range that the next write-back covers.
  w->pos += 1 + n;
  ++w->record;
  return 1;
}

// Call this after the last record: it checks that the records used up exactly R + V words, and
// stores the final chunk, which no later advance would write.
void tran_ao_walk_finish(TranAoWalk* w) {
  if (w->cstart + w->pos != w->R + w->V) corrupt(w, "words beyond the last record");
  if (w->rewrite && w->pos > 0) store_write(w->name, w->base + 8 * w->cstart, w->chunk, 8 * w->pos);
  w->cstart += w->pos;
  w->pos = 0;
  w->clen = 0;
}

void tran_ao_walk_close(TranAoWalk* w) { mem_free(w->first); }

void tran_refuse_both_orders(const char* routine, const char* name) {
  if (store_exists("v_typ") && store_read_int("v_typ") == 2) {
    std::printf("\n%d: %s: the integral stream '%.16s' holds every quartet in both orders (storage 2); its density"
                " would be counted twice: leave storage out of the integral group (storage=1) for this method\n",
                msg_rank, routine, name);
    msg_abort();
  }
}

// Takes N from the last shell table entry, at byte 24 + 4 S, without allocating anything, so a
// capacity query can be answered before a walk is opened.
int tran_ao_stream_functions(const char* ao, const char* routine) {
  int32_t S = 0, N = 0;
  if (store_size(ao) < 28) {
    std::printf("\n%d: %s: no integral stream '%.16s' of this process\n", msg_rank, routine, ao);
    msg_abort();
  }
  store_read(ao, 20, &S, 4);
  if (S < 1 || S > kInt2eMaxShells || store_size(ao) < 28 + 4 * static_cast<int64_t>(S)) {
    std::printf("\n%d: %s: corrupt integral stream '%.16s': header out of range (record 0)\n", msg_rank, routine, ao);
    msg_abort();
  }
  store_read(ao, 24 + 4 * static_cast<int64_t>(S), &N, 4);
  return N;
}

// Needs an opened walk for its shell table. Entry I * S + J of offs belongs to the ordered shell
// pair (I, J), and callers scale it by their number of components.
TranPairBlocks tran_pair_blocks(const TranAoWalk& w) {
  TranPairBlocks p;
  p.offs = mem_alloc_n<int64_t>(static_cast<int64_t>(w.S) * w.S + 1);
  p.sizes = mem_alloc_n<int32_t>(w.S);
  int2e_block_pair_offsets(p.offs, p.sizes, w.first, w.S);
  return p;
}
