// Walk of this process's stored integral stream (integrals/twoel/stream.hpp)
// record by record, for the passes that contract the stored values or
// rewrite them in place (the two-particle density passes). Internal to the
// transformations.
//
// The stream is read in chunks of W words; a record that does not fit in
// the rest of the chunk starts the next chunk at its code word (W >= L + 2
// words hold any record), so every record's values lie in the chunk. A
// rewriting walk writes back the part of the chunk it has passed before it
// moves on, and the rest at tran_ao_walk_finish: every value goes back to
// its own place, header and code words unchanged.
#pragma once

#include <cstdint>

// Offset of the shell triple (x, y, z), x >= y, in a table over the packed
// shell pairs (x, y) by nshell shells z.
inline int64_t triple(int x, int y, int z, int nshell) {
  return (static_cast<int64_t>(x) * (x + 1) / 2 + y) * nshell + z;
}

struct TranAoWalk {
  const char* name;     // not owned
  const char* routine;  // for messages
  int64_t R, V;
  int32_t L, S;
  int32_t* first;   // arena, S + 1 (the walk's first block)
  double* chunk;    // arena, W words
  int64_t W;
  int64_t base;     // byte offset of the first record
  int64_t cstart;   // word of the record area at chunk[0]
  int64_t clen;     // words in the chunk
  int64_t pos;      // next code word in the chunk
  int64_t record;   // records taken
  int rewrite;
};

// Reads and checks the header of the own entry name (N functions in its
// shell table) and takes the shell table and a chunk of max(L + 2,
// min_chunk) words (or the test override of tran_set_stream_chunk). With
// integrals != 0 a stream that holds a two-particle density is refused. A
// broken header ends the run with "corrupt integral stream".
void tran_ao_walk_open(TranAoWalk* w, const char* name, int N, int64_t min_chunk, int integrals, int rewrite,
                       const char* routine);
// Back to the first record (a rewriting walk must have finished).
void tran_ao_walk_rewind(TranAoWalk* w);
// The next record: its shells and *values (n_a n_b n_c n_d doubles in the
// chunk; a rewriting walk keeps what the caller leaves there). 0 after the
// last record.
int tran_ao_walk_next(TranAoWalk* w, int* a, int* b, int* c, int* d, double** values);
// Writes back what a rewriting walk has not yet written and checks that
// the records end where the stream ends.
void tran_ao_walk_finish(TranAoWalk* w);
// Frees the walk's arena blocks (and every later one).
void tran_ao_walk_close(TranAoWalk* w);

// Shell-pair blocks of a walk's shell table (arena, taken after the walk's
// blocks): block (I, J) starts at element offs[I S + J], offs[S S] the
// total; sizes[I] the functions of shell I.
struct TranPairBlocks {
  int64_t* offs;
  int32_t* sizes;
};
TranPairBlocks tran_pair_blocks(const TranAoWalk& w);

// Functions of the own stream's shell table (first[S] of its header); a
// missing entry or a broken header ends the run.
int tran_ao_stream_functions(const char* ao, const char* routine);

// Chunk words of a stream walk: the test override when set, else dflt;
// never below L + 2.
int64_t tran_stream_chunk_words(int64_t dflt, int64_t L);

// Ends the run when the run's integrals are stored in both orders (stored
// setting "v_typ" 2): a density written into both copies would count twice.
void tran_refuse_both_orders(const char* routine, const char* name);
