// The stored two-electron integral stream (Int2eFile): one named-array store
// entry per process holding the shell quartets this process computed.
//
// Layout (little-endian; a unit is 8 bytes, 16 in the complex form):
//   byte 0    int64  R   records in this entry
//   byte 8    int64  V   values (units) in all records together
//   byte 16   int32  M   largest number of values of one record
//   byte 20   int32  S   shells
//   byte 24   int32  first[0 .. S]: first function of every shell, then n
//                        (2 f(s) in the complex form)
//   byte 28+4S        R records, R + V units in all, back to back
// Record: one record unit, then its values. Real forms: the record word's
// lower 4 bytes hold the ket code 65536 c + d (c >= d), its upper 4 bytes
// the bra code 65536 a + b (a >= b). Complex form: four int32 d, c, b, a.
// Values: (f(a)+ia, f(b)+ib | f(c)+ic, f(d)+id) at
// ((ia nf(b) + ib) nf(c) + ic) nf(d) + id, times the weight w = 1/2 if c = d,
// times 1/2 if a = b, times 1/2 if (a, b) = (c, d); the both-orders form
// (storage mode 2) carries a further 1/2 and no pair-pair factor. The
// magnetic form holds six such blocks per record.
//
// The writer collects records in a buffer of W = max(32768, M + 2) units
// and appends it to the entry when full, splitting a record across the
// buffer end when it does not fit; the record area is one contiguous run of
// R + V units whatever W is. The entry is created with S + 5 + Rp + Vp units
// from the plan's counts (Rp, Vp) and the header holds them until the
// writer's final rewrite of R and V; so at least 4S + 12 bytes behind the
// last record stay unwritten and a reader may read one unit beyond it.
//
// Shell indices are 16-bit fields: a basis of more than 65536 shells is
// refused with a message before anything is written.
#pragma once

#include <cstdint>

struct Basis;

inline constexpr int kInt2eMaxShells = 65536;

// Units of a record and read buffer for records of at most M values.
inline int64_t int2e_buffer_units(int64_t M) { return M + 2 > 32768 ? M + 2 : 32768; }

// Record word of the real forms.
inline uint64_t int2e_record_word(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint64_t ket = (c << 16) + d, bra = (a << 16) + b;
  return ket | (bra << 32);
}
inline void int2e_record_shells(uint64_t word, int* a, int* b, int* c, int* d) {
  const uint32_t ket = static_cast<uint32_t>(word), bra = static_cast<uint32_t>(word >> 32);
  *a = static_cast<int>(bra >> 16);
  *b = static_cast<int>(bra & 0xffffu);
  *c = static_cast<int>(ket >> 16);
  *d = static_cast<int>(ket & 0xffffu);
}
// Weight of the canonical forms.
inline double int2e_quartet_weight(int a, int b, int c, int d) {
  double w = 1.0;
  if (c == d) w *= 0.5;
  if (a == b) w *= 0.5;
  if (a == c && b == d) w *= 0.5;
  return w;
}

// Ends the run with a message when S shells do not fit the 16-bit fields
// (routine names the caller).
void int2e_check_shell_count(int S, const char* routine);

// ---- writer -------------------------------------------------------------------

struct Int2eStreamWriter {
  const char* name;   // store entry (not owned)
  int unit;           // doubles per unit: 1 real, 2 complex
  int64_t W;          // buffer units
  int64_t fill;       // units in the buffer
  int64_t R, V;       // records and values written
  double* buffer;     // arena, W units
};

// Creates the entry (S + 5 + Rp + Vp units; the magnetic and complex
// writers pass their Vp already multiplied), writes the header with Rp and
// Vp and takes the buffer from the arena. first: S+1 entries as stored.
void int2e_stream_begin(Int2eStreamWriter* w, const char* name, const int32_t* first, int S, int32_t M, int64_t Rp,
                        int64_t Vp, int unit);
// Appends one record: its record unit (unit doubles' worth of bytes) and m
// values (units).
void int2e_stream_append(Int2eStreamWriter* w, const void* record_unit, const double* values, int64_t m);
// Appends the partly filled buffer, rewrites R and V in the header and frees
// the buffer.
void int2e_stream_end(Int2eStreamWriter* w);

// ---- density mark --------------------------------------------------------------

// A pass that overwrites the values of this process's entry with a
// two-particle density marks the entry (on = 1); a writer of integrals
// clears the mark (on = 0; int2e_stream_begin does). A reader that needs
// integrals refuses a marked entry. The mark is kept per process, for at
// most 16 names.
void int2e_stream_mark_density(const char* name, int on);
int int2e_stream_holds_density(const char* name);

// ---- reader -------------------------------------------------------------------

struct Int2eStreamReader {
  const char* name;
  int unit;
  int64_t R, V;
  int32_t M, S;
  int32_t* first;      // arena, S+1 entries (the first block of the reader)
  double* record;      // the current record's values: in the buffer, or in storage
  double* storage;     // arena, M units: a record that runs over the buffer's end
  double* buffer;      // arena, W units
  int64_t W;
  int64_t left;        // records not yet read
  int64_t remaining;   // units of the stream not yet read into the buffer
  int64_t pos, avail;  // position of the next record unit, units available from it
};

// The header of this process's entry, for callers that size their work from
// it: the counts and the S+1 entries of the function table (first, taken
// from the arena; the caller frees it). A header that cannot be a stream's
// ends the run with a message naming the entry.
struct Int2eStreamHead {
  int64_t R, V;
  int32_t M, S;
  int32_t* first;
};
Int2eStreamHead int2e_stream_head(const char* name);

// Reads the header of this process's entry and takes the reader's arena
// blocks (freed by int2e_stream_close, or with the first table). The header
// is compared with what the caller reads it for: n functions (first[S]; the
// complex form counts 2n) and, when shell_first is given, the S+1 entries of
// that table; a mismatch ends the run with a message naming the entry.
void int2e_stream_open(Int2eStreamReader* r, const char* name, int unit, int32_t n, const int32_t* shell_first,
                       int32_t nshell);
// Next record: 0 when none is left; else 1 with its shells, its values in
// r->record and *m their number, per_quartet nf(a) nf(b) nf(c) nf(d) (1
// plain, 6 magnetic, 2 complex with the doubled function table).
int int2e_stream_next(Int2eStreamReader* r, int* a, int* b, int* c, int* d, int64_t* m, int per_quartet);
void int2e_stream_close(Int2eStreamReader* r);

// ---- stream held in memory ----------------------------------------------------
// A caller that reads one real stream many times may hold this process's
// records in the arena (R + V + 1 units, the last one zero, so that every
// record, the last included, is read in place). Readers opened on that name
// while its store stamp is unchanged take the records from there instead of
// reading the store; the same values in the same order. At most one stream
// is held. int2e_stream_hold takes the block only when it and reserve bytes
// more fit in the free arena, and returns 1 when it holds the stream. The
// block lies below everything the caller allocates later: release it (which
// frees every later arena block) when nothing after it is live.
int int2e_stream_hold(const char* name, int64_t reserve);
void int2e_stream_release(const char* name);

// Reference reader: sums this process's entry of the plain form named stream
// into the packed supermatrix of all distinct integrals over n functions,
// element (ij|kl) at Q(Q(i,j), Q(k,l)), and lets the master store it under
// out. Collective.
void int2e_read_supermatrix(const char* out, const char* stream, int n);
