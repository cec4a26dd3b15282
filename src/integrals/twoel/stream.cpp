/*
 * Moves shell-quartet records between the store and one fixed buffer, so that a stream of any
 * length passes through memory in pieces. Writing goes begin, append, end; reading goes open, next
 * until it returns 0, close. Offset -1 continues after the previous transfer, so header and
 * records must be touched in layout order. Two process-wide states sit beside this: the density
 * marks, cleared when a stream is begun, and the one held stream, from which open serves readers
 * while name and stamp agree.
 */
#include "integrals/twoel/stream.hpp"

#include <cstdio>
#include <cstring>

#include "integrals/twoel/common.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void int2e_check_shell_count(int S, const char* routine) {
  if (S <= kInt2eMaxShells) return;
  std::printf("\n %s: the basis has %d shells; the integral stream holds at most %d\n", routine, S, kInt2eMaxShells);
  msg_abort();
}

// ---- writer -------------------------------------------------------------------

void int2e_stream_begin(Int2eStreamWriter* w, const char* name, const int32_t* first, int S, int32_t M, int64_t Rp,
                        int64_t Vp, int unit) {
  w->name = name;
  w->unit = unit;
  int2e_stream_mark_density(name, 0);
  w->W = int2e_buffer_units(M);
  w->fill = 0;
  w->R = 0;
  w->V = 0;
  const int64_t ubytes = 8 * static_cast<int64_t>(unit);
  // With S = 3 and unit 1 the header takes 28 + 12 = 40 of the 64 bytes set aside ahead of the
  // planned Rp + Vp units.
  store_alloc(name, ubytes * (S + 5 + Rp + Vp));
  store_write(name, 0, &Rp, 8);
  store_write(name, -1, &Vp, 8);
  store_write(name, -1, &M, 4);
  store_write(name, -1, &S, 4);
  store_write(name, -1, first, 4 * (static_cast<int64_t>(S) + 1));
  w->buffer = mem_alloc_n<double>(w->W * unit);
}

void int2e_stream_append(Int2eStreamWriter* w, const void* record_unit, const double* values, int64_t m) {
  const int u = w->unit;
  const int64_t ubytes = 8 * static_cast<int64_t>(u);
  double* buf = w->buffer;
  ++w->R;
  w->V += m;
  // Strictly less, so that fill stays below W between calls. With W = 32768, fill = 32760 and m =
  // 10, room is 8, head is 7 and the last 3 values start the next buffer; with m = 7 the buffer
  // goes out full and fill becomes 0.
  if (1 + m < w->W - w->fill) {
    std::memcpy(buf + w->fill * u, record_unit, ubytes);
    std::memcpy(buf + (w->fill + 1) * u, values, m * ubytes);
    w->fill += 1 + m;
    return;
  }
  // The record runs over the buffer end: its first units fill the buffer,
  // the rest begins the next one (1 + m < W, so one append suffices).
  const int64_t room = w->W - w->fill;  // >= 1
  std::memcpy(buf + w->fill * u, record_unit, ubytes);
  const int64_t head = room - 1;
  std::memcpy(buf + (w->fill + 1) * u, values, head * ubytes);
  store_write(w->name, -1, buf, w->W * ubytes);
  std::memcpy(buf, values + head * u, (m - head) * ubytes);
  w->fill = m - head;
}

void int2e_stream_end(Int2eStreamWriter* w) {
  const int64_t ubytes = 8 * static_cast<int64_t>(w->unit);
  // The tail goes out before the header rewrite: the write at offset 0 moves the position, and an
  // append after it would land behind R and V.
  if (w->fill > 0) store_write(w->name, -1, w->buffer, w->fill * ubytes);
  store_write(w->name, 0, &w->R, 8);
  store_write(w->name, -1, &w->V, 8);
  mem_free(w->buffer);
  w->buffer = nullptr;
}

// ---- density mark --------------------------------------------------------------

namespace {
constexpr int kMarks = 16;
char density_marks[kMarks][24];  // names significant to 16 characters
}  // namespace

int int2e_stream_holds_density(const char* name) {
  for (auto& m : density_marks)
    if (m[0] && std::strncmp(m, name, 16) == 0) return 1;
  return 0;
}

// The name is looked up first, so marking twice uses one slot and clearing an unmarked name does
// nothing. Names that agree in 16 characters share a mark.
void int2e_stream_mark_density(const char* name, int on) {
  for (auto& m : density_marks)
    if (m[0] && std::strncmp(m, name, 16) == 0) {
      if (!on) m[0] = 0;
      return;
    }
  if (!on) return;
  for (auto& m : density_marks)
    if (!m[0]) {
      std::snprintf(m, sizeof m, "%.16s", name);
      return;
    }
  std::printf("\n%d: more than %d integral streams marked as densities\n", msg_rank, kMarks);
  msg_abort();
}

// ---- stream held in memory ----------------------------------------------------

namespace {
// records null means that nothing is held. The stamp is the store's when the records were read;
// once it differs, held_records returns null and readers go back to the store.
struct Held {
  char name[24] = {};
  int64_t stamp = -1;
  double* records = nullptr;  // arena, R + V + 1 units
};
Held held;

// The held records of name, or nullptr when it is not held or was written since.
double* held_records(const char* name) {
  if (held.records == nullptr || std::strncmp(held.name, name, 16) != 0) return nullptr;
  return store_stamp(name) == held.stamp ? held.records : nullptr;
}
}  // namespace

int int2e_stream_hold(const char* name, int64_t reserve) {
  if (held.records != nullptr) return std::strncmp(held.name, name, 16) == 0 ? 1 : 0;
  Int2eStreamHead h = int2e_stream_head(name);
  // Units are 8 bytes here, as in the real forms. base is the header length, 40 bytes for S = 3.
  const int64_t units = h.R + h.V + 1, base = 24 + 4 * (int64_t{h.S} + 1);
  // Freed first, so that the table neither counts against the free arena nor lies under the held
  // block.
  mem_free(h.first);
  if (mem_block_bytes(8 * units) > mem_left() - reserve) return 0;
  held.records = mem_alloc_n<double>(units);
  // Read once and then only read: 4 KB pages, whose first touch here costs
  // a small part of what the arena's 2 MB pages cost (193 MB: 0.15 s
  // against 2.8-3.1 s).
  mem_advise_small_pages(held.records, 8 * units);
  if (units > 1) store_read(name, base, held.records, 8 * (units - 1));
  // This extra unit makes n < after true for the last record as well, so int2e_stream_next has no
  // refill to do on a held stream.
  held.records[units - 1] = 0.0;
  held.stamp = store_stamp(name);
  std::snprintf(held.name, sizeof held.name, "%.16s", name);
  return 1;
}

void int2e_stream_release(const char* name) {
  if (held.records == nullptr || std::strncmp(held.name, name, 16) != 0) return;
  mem_free(held.records);
  held = Held{};
}

// ---- reader -------------------------------------------------------------------

Int2eStreamHead int2e_stream_head(const char* name) {
  Int2eStreamHead h{};
  store_read(name, 0, &h.R, 8);
  store_read(name, -1, &h.V, 8);
  store_read(name, -1, &h.M, 4);
  store_read(name, -1, &h.S, 4);
  if (h.S < 0 || h.S > kInt2eMaxShells || h.R < 0 || h.V < 0 || h.M < 0) {
    std::printf("\n%d: integral stream '%s' has no valid header (%d shells)\n", msg_rank, name, h.S);
    msg_abort();
  }
  h.first = mem_alloc_n<int32_t>(h.S + 1);
  store_read(name, -1, h.first, 4 * (static_cast<int64_t>(h.S) + 1));
  return h;
}

void int2e_stream_open(Int2eStreamReader* r, const char* name, int unit, int32_t n, const int32_t* shell_first,
                       int32_t nshell) {
  r->name = name;
  r->unit = unit;
  store_read(name, 0, &r->R, 8);
  store_read(name, -1, &r->V, 8);
  store_read(name, -1, &r->M, 4);
  store_read(name, -1, &r->S, 4);
  const int32_t S = r->S;
  bool ok = S >= 0 && S <= kInt2eMaxShells && r->R >= 0 && r->V >= 0 && r->M >= 0;
  r->first = mem_alloc_n<int32_t>(ok ? S + 1 : 1);
  int32_t stream_n = -1;
  if (ok) {
    store_read(name, -1, r->first, 4 * (static_cast<int64_t>(S) + 1));
    // The complex form stores doubled function numbers: 7 functions end its table at 14.
    const int32_t scale = unit == 2 ? 2 : 1;
    stream_n = r->first[S] / scale;
    ok = r->first[S] == scale * n;
    if (ok && shell_first) {
      ok = S == nshell;
      for (int s = 0; ok && s <= S; ++s) ok = r->first[s] == scale * shell_first[s];
    }
  }
  if (!ok) {
    std::printf("\n%d: integral stream '%s' does not match the basis it is read with"
                " (%d shells, %d functions in the stream; %d functions expected)\n",
                msg_rank, name, S, stream_n, n);
    msg_abort();
  }
  r->storage = mem_alloc_n<double>((static_cast<int64_t>(r->M) + 1) * unit);
  r->record = r->storage;
  if (double* in_memory = unit == 1 ? held_records(name) : nullptr) {
    // Every record and the zero unit after the last lie in the buffer.
    r->W = r->R + r->V + 1;
    r->buffer = in_memory;
    r->left = r->R;
    r->remaining = 0;
    r->pos = 0;
    r->avail = r->R > 0 ? r->W : 0;
    return;
  }
  r->W = int2e_buffer_units(r->M);
  r->buffer = mem_alloc_n<double>(r->W * unit);
  // The first record unit. A stream without records (a process that owns
  // no blocks) ends at its header: on scratch files nothing lies beyond it.
  const int64_t ubytes = 8 * static_cast<int64_t>(unit);
  // One unit is enough to start: the first int2e_stream_next finds after = 0 and its refill brings
  // in the values and what follows them.
  if (r->R > 0) store_read(name, -1, r->buffer, ubytes);
  r->left = r->R;
  r->remaining = r->R > 0 ? r->R + r->V - 1 : 0;
  r->pos = 0;
  r->avail = r->R > 0 ? 1 : 0;
}

// While records are left, the record unit at pos is in the buffer. The values at r->record last
// until the next call, which may overwrite them.
int int2e_stream_next(Int2eStreamReader* r, int* a, int* b, int* c, int* d, int64_t* m, int per_quartet) {
  if (r->left <= 0) return 0;
  const int u = r->unit;
  const int64_t ubytes = 8 * static_cast<int64_t>(u);
  double* word = r->buffer + r->pos * u;
  if (u == 1) {
    uint64_t w;
    std::memcpy(&w, word, 8);
    int2e_record_shells(w, a, b, c, d);
  } else {
    int32_t s[4];
    std::memcpy(s, word, 16);
    *d = s[0];
    *c = s[1];
    *b = s[2];
    *a = s[3];
  }
  const int32_t* f = r->first;
  if (*a >= r->S || *b >= r->S || *c >= r->S || *d >= r->S || *a < 0 || *b < 0 || *c < 0 || *d < 0) {
    std::printf("\n%d: integral stream '%s': record %lld names the shells (%d %d|%d %d), the header %d shells\n",
                msg_rank, r->name, static_cast<long long>(r->R - r->left), *a, *b, *c, *d, r->S);
    msg_abort();
  }
  const int64_t n = static_cast<int64_t>(per_quartet) * (f[*a + 1] - f[*a]) * (f[*b + 1] - f[*b]) *
                    (f[*c + 1] - f[*c]) * (f[*d + 1] - f[*d]);
  const int64_t after = r->avail - 1;
  // Strictly less keeps the next record's unit in the buffer too: with n = 5, after = 6 is read in
  // place and leaves one unit, while after = 5 takes the other branch.
  if (n < after) {
    // The whole record lies in the buffer: read in place.
    r->record = word + u;
    r->pos += 1 + n;
    r->avail = after - n;
  } else {
    r->record = r->storage;
    // The values in hand are saved before the refill overwrites them. With n = 10 and after = 4,
    // the refill supplies the other 6 and the next record starts at pos 6.
    std::memcpy(r->record, word + u, after * ubytes);
    const int64_t t = r->remaining < r->W ? r->remaining : r->W;
    store_read(r->name, -1, r->buffer, t * ubytes);
    r->remaining -= t;
    std::memcpy(r->record + after * u, r->buffer, (n - after) * ubytes);
    r->pos = n - after;
    r->avail = t - (n - after);
  }
  *m = n;
  --r->left;
  return 1;
}

void int2e_stream_close(Int2eStreamReader* r) {
  // first is the lowest of the reader's arena blocks, so freeing it releases storage and buffer as
  // well; a held stream was taken earlier and stays.
  mem_free(r->first);
  r->first = nullptr;
}

// ---- reference reader ---------------------------------------------------------

void int2e_read_supermatrix(const char* out, const char* stream, int n) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, size = P * (P + 1) / 2;
  double* X = mem_alloc_n<double>(size);
  int2e_clear(X, size);
  Int2eStreamReader r;
  int2e_stream_open(&r, stream, 1, n, nullptr, 0);
  int a, b, c, d;
  int64_t m;
  const int32_t* f = r.first;
  while (int2e_stream_next(&r, &a, &b, &c, &d, &m, 1)) {
    // Undoes the stored weight: (aa|aa) carries 1/8, so g is 8.
    const double g = 1.0 / int2e_quartet_weight(a, b, c, d);
    const double* v = r.record;
    for (int i = f[a]; i < f[a + 1]; ++i)
      for (int j = f[b]; j < f[b + 1]; ++j) {
        const int64_t ij = int2e_pair_index(i, j);
        // l runs fastest, as the values were stored. Coinciding shells reach one element several
        // times with the same integral, hence an assignment and not a sum.
        for (int k = f[c]; k < f[c + 1]; ++k)
          for (int l = f[d]; l < f[d + 1]; ++l) X[int2e_pair_index(ij, int2e_pair_index(k, l))] = g * *v++;
      }
  }
  int2e_stream_close(&r);
  // Elements of quartets held by other processes are still zero here, so the sum merges the parts.
  int2e_sum_to_master(X, size, MSG_DOUBLE);
  if (msg_master) store_write(out, 0, X, 8 * size);
  mem_free(X);
}
