// Sort of a process's orbital-pair stream into pair order: every record
// (one shell pair for one ordered pair of occupied orbitals) moved to the
// segment of its pair, records of one pair kept in stream order.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

[[noreturn]] void corrupt(const char* name, int64_t record, const char* fmt, ...) {
  char what[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(what, sizeof what, fmt, ap);
  va_end(ap);
  if (record < 0)
    std::printf("\n%d: tran_sort_pair_blocks: corrupt pair stream '%s': %s (header)\n", msg_rank, name, what);
  else
    std::printf("\n%d: tran_sort_pair_blocks: corrupt pair stream '%s': %s (record %lld)\n", msg_rank, name, what,
                static_cast<long long>(record));
  msg_abort();
}

}  // namespace

void tran_sort_pair_blocks(const char* out, const char* in, const char* scratch, int m, int print) {
  (void)scratch;  // the records go straight to their places: no scratch entry is needed
  tc_check_dims("tran_sort_pair_blocks", "the occupied count", &m, 1);
  const int64_t mm = static_cast<int64_t>(m) * m;
  int64_t RV[2];
  int32_t LS[2];
  store_read(in, 0, RV, 16);
  store_read(in, 16, LS, 8);
  const int64_t R = RV[0], V = RV[1];
  const int32_t L = LS[0], ns = LS[1];
  if (R < 0 || V < 0 || L < 0 || ns < 1 || ns > 65536 || m > 65536)
    corrupt(in, -1, "header R=%lld V=%lld L=%d nshell=%d for %d orbitals", static_cast<long long>(R),
            static_cast<long long>(V), L, ns, m);
  const int64_t hdr = 16 + 4 * (ns + 3 + 2 * mm), words = R + V;
  if (store_size(in) < hdr + 8 * words) corrupt(in, -1, "%lld words do not fit the entry", static_cast<long long>(words));

  // Header tables, offsets and fill cursors.
  int32_t* first = mem_alloc_n<int32_t>(ns + 1 + 2 * mm);
  int32_t *A = first + ns + 1, *B = A + mm;
  store_read(in, 24, first, 4 * (ns + 1 + 2 * mm));
  int64_t* off = mem_alloc_n<int64_t>(2 * mm + 1);
  int64_t* fill = off + mm + 1;
  off[0] = 0;
  int64_t sumA = 0, sumB = 0, biggest = 0;
  for (int64_t kl = 0; kl < mm; ++kl) {
    if (A[kl] < 0 || B[kl] < 0) corrupt(in, -1, "negative count of pair %lld", static_cast<long long>(kl));
    sumA += A[kl];
    sumB += B[kl];
    off[kl + 1] = off[kl] + A[kl] + B[kl];
    biggest = std::max<int64_t>(biggest, A[kl] + B[kl]);
    fill[kl] = 0;
  }
  if (sumA != R || sumB != V) corrupt(in, -1, "pair counts do not add up to the header's");
  if (first[0] != 0) corrupt(in, -1, "shell table does not start at 0");
  for (int s = 0; s < ns; ++s)
    if (first[s + 1] <= first[s]) corrupt(in, -1, "shell table not increasing");

  // The output: the same header (this process's counts), then the segments.
  store_alloc(out, 8 * (ns + 2 * mm + 5 + words));
  store_write(out, 0, RV, 16);
  store_write(out, 16, LS, 8);
  store_write(out, 24, first, 4 * (ns + 1 + 2 * mm));

  // One pass over the input in chunks of W words; a record running past
  // the end of a chunk is completed from the next.
  const int64_t W = std::max<int64_t>({std::min<int64_t>(words, 65536), biggest, static_cast<int64_t>(L) + 1, 1});
  double* chunk = mem_alloc_n<double>(W + L + 1);
  double* rec = chunk + W;
  int64_t read = 0, at = 0, have = 0;  // words read so far; place in the chunk; words in the chunk
  auto take = [&](double* dst, int64_t n) {
    while (n > 0) {
      if (at == have) {
        have = std::min(W, words - read);
        store_read(in, hdr + 8 * read, chunk, 8 * have);
        read += have;
        at = 0;
      }
      const int64_t k = std::min(n, have - at);
      std::memcpy(dst, chunk + at, 8 * k);
      dst += k;
      at += k;
      n -= k;
    }
  };
  int64_t done = 0;
  for (int64_t r = 0; done < words; ++r) {
    if (r >= R) corrupt(in, r, "more records than the header counts");
    take(rec, 1);
    uint32_t code[2];
    std::memcpy(code, rec, 8);
    const int64_t x = code[0] & 0xffffu, y = code[0] >> 16, k = code[1] >> 16, l = code[1] & 0xffffu;
    if (x >= ns || y >= ns) corrupt(in, r, "shell index beyond the shell table");
    if (k >= m || l >= m) corrupt(in, r, "orbital index beyond %d", m);
    const int64_t n = static_cast<int64_t>(first[x + 1] - first[x]) * (first[y + 1] - first[y]), kl = m * k + l;
    if (n > L) corrupt(in, r, "%lld values, more than the largest record %d", static_cast<long long>(n), L);
    if (done + 1 + n > words) corrupt(in, r, "the stream ends inside a record");
    if (fill[kl] + 1 + n > off[kl + 1] - off[kl])
      corrupt(in, r, "pair (%lld, %lld) holds more than its counts", static_cast<long long>(k),
              static_cast<long long>(l));
    take(rec + 1, n);
    if (print > 2 && msg_master) std::printf("ijkl=%2lld,%2lld,%2lld,%2lld\n", static_cast<long long>(x),
                                             static_cast<long long>(y), static_cast<long long>(l),
                                             static_cast<long long>(k));
    store_write(out, hdr + 8 * (off[kl] + fill[kl]), rec, 8 * (1 + n));
    fill[kl] += 1 + n;
    done += 1 + n;
  }
  for (int64_t kl = 0; kl < mm; ++kl)
    if (fill[kl] != off[kl + 1] - off[kl])
      corrupt(in, R, "pair %lld holds fewer words than its counts", static_cast<long long>(kl));
  mem_free(chunk);
  mem_free(off);
  mem_free(first);
}
