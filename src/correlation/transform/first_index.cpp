// First-index transformation of the stored two-electron integrals and the
// second quarter into the exchange and Coulomb layouts.
#include <cstdio>
#include <cstring>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/ao_walk.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/stream.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Zero or a negative value leaves the default chunk size in force. A positive value set through
// tran_set_stream_chunk replaces it, still subject to the lower bound in tran_stream_chunk_words.
int64_t chunk_override = 0;

typedef double v2 __attribute__((vector_size(16)));
// Copying through memcpy lets p be any double address; a direct v2 dereference would demand
// 16-byte alignment, which an odd k offset or row start need not have.
inline v2 load2(const double* p) {
  v2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(double* p, v2 v) { std::memcpy(p, &v, sizeof v); }

// Does not return, so the checks in open_header and next_record can go straight on with values
// they have just tested.
[[noreturn]] void corrupt(const char* name, const char* what, long long record) {
  std::printf("\n%d: corrupt integral stream '%.16s': %s (record %lld)\n", msg_rank, name, what, record);
  msg_abort();
}

// This process's stream, read in chunks of W words; every record is
// checked while it is decoded.
struct StreamReader {
  const char* name;
  // The stream behind the header is R + V words: one code word for each of the R records and V
  // value words. L bounds the values of a single record and S counts the shells.
  int64_t R, V;
  int32_t L, S;
  int32_t* first;  // arena, S + 1
  double* values;  // arena, L: the current record's values
  double* chunk;   // arena, W words
  int64_t W;
  int64_t record;     // records decoded
  int64_t remaining;  // words of the stream not yet read into the chunk
  // pos is the chunk index of the next code word and avail the number of words loaded. Between
  // calls pos < avail holds unless the stream is used up.
  int64_t pos, avail;
};

// Two 8-byte counts, two 4-byte counts and S + 1 table entries of 4 bytes: 24 + 4 (S + 1). With S
// = 3 the records start at byte 40.
int64_t header_bytes(int32_t S) { return 28 + 4 * static_cast<int64_t>(S); }

// Reads and checks the header; takes the shell table (one arena block,
// first of the reader's blocks).
void open_header(StreamReader& r, const char* name, int N) {
  r.name = name;
  const int64_t size = store_size(name);
  if (size < 28) {
    std::printf("\n%d: no integral stream '%.16s' of this process\n", msg_rank, name);
    msg_abort();
  }
  if (int2e_stream_holds_density(name)) {
    std::printf("\n%d: integral stream '%.16s' holds a two-particle density, not integrals\n", msg_rank, name);
    msg_abort();
  }
  // The first read sets the position to 0; the reads with offset -1 carry on from there, so their
  // order is the layout of the header.
  store_read(name, 0, &r.R, 8);
  store_read(name, -1, &r.V, 8);
  store_read(name, -1, &r.L, 4);
  store_read(name, -1, &r.S, 4);
  // S is checked before it sizes the shell table, and the entry must be long enough for the whole
  // table, not just for the 28 bytes tested above.
  if (r.R < 0 || r.V < 0 || r.L < 0 || r.S < 1 || r.S > kInt2eMaxShells || size < header_bytes(r.S))
    corrupt(name, "header out of range", 0);
  if (r.R + r.V > (size - header_bytes(r.S)) / 8) corrupt(name, "more words than the entry holds", 0);
  r.first = mem_alloc_n<int32_t>(static_cast<int64_t>(r.S) + 1);
  store_read(name, -1, r.first, 4 * (static_cast<int64_t>(r.S) + 1));
  // The table must rise strictly from 0 to N. Each shell then has at least one function, every
  // record at least one value, and shell_of finds exactly one shell for each function.
  bool ok = r.first[0] == 0 && r.first[r.S] == N;
  for (int s = 0; ok && s < r.S; ++s) ok = r.first[s + 1] > r.first[s];
  if (!ok) {
    std::printf("\n%d: corrupt integral stream '%.16s': its shell table (%d shells, %d functions) does not fit"
                " the %d basis functions\n",
                msg_rank, name, r.S, r.first[r.S], N);
    msg_abort();
  }
  // The run's basis, when it is the one of N functions: the same shells.
  int32_t have = msg_master && store_exists("Basis") && store_exists("Molecule") ? 1 : 0;
  // The master's answer goes to every process, so all of them take the same branch and enter the
  // record reads below together.
  msg_op(&have, 1, MSG_INT, 0, 'b');
  if (have == 0) return;
  Molecule* mol = mol_record_read(1, "Molecule");
  const Basis* b = bas_record_read(1, "Basis", mol);
  // A basis with another number of functions is not comparable and passes. Otherwise the shell
  // counts must agree first, which keeps the loop from indexing shell_first with a foreign S.
  bool same = b->nfunc != N || b->S == r.S;
  for (int s = 0; same && b->nfunc == N && s <= r.S; ++s) same = b->shell_first[s] == r.first[s];
  // Saved before mem_free(mol), because b was read after mol and is not to be used once that block
  // is released.
  const int basis_shells = b->S;
  mem_free(mol);
  if (!same) {
    std::printf("\n%d: corrupt integral stream '%.16s': its %d shells are not those of the basis set (%d shells)\n",
                msg_rank, name, r.S, basis_shells);
    msg_abort();
  }
}

// Takes the value and chunk buffers.
void open_buffers(StreamReader& r) {
  const int64_t dflt = int2e_buffer_units(r.L);
  r.W = tran_stream_chunk_words(dflt, r.L);
  r.values = mem_alloc_n<double>(r.L > 0 ? r.L : 1);
  r.chunk = mem_alloc_n<double>(r.W);
}

// Back to the first record: reads its code word.
void rewind_records(StreamReader& r) {
  store_seek(r.name, header_bytes(r.S), 0);
  r.record = 0;
  r.remaining = r.R + r.V;
  r.pos = 0;
  r.avail = 0;
  // Only the first code word is loaded. The first next_record therefore sees w = 0 and goes
  // through the refill branch, which brings in the first full chunk.
  if (r.R > 0) {
    store_read(r.name, -1, r.chunk, 8);
    r.remaining -= 1;
    r.avail = 1;
  }
}

// Next record: its shells and values (r.values); false after the last.
bool next_record(StreamReader& r, int* a, int* b, int* c, int* d, int64_t* nv) {
  if (r.record >= r.R) return false;
  if (r.pos >= r.avail) corrupt(r.name, "stream ends before its records", r.record);
  uint64_t word;
  // The chunk is typed as doubles but this word is an integer code; memcpy takes over its bits
  // unchanged.
  std::memcpy(&word, r.chunk + r.pos, 8);
  int2e_record_shells(word, a, b, c, d);
  const int S = r.S;
  if (*a >= S || *b >= S || *c >= S || *d >= S) corrupt(r.name, "shell index beyond the shell table", r.record);
  // Blocks of H exist only for pairs with a >= b and c >= d, as tran_triple_block_offsets lays
  // them out, so a swapped pair would have no target.
  if (*a < *b || *c < *d) corrupt(r.name, "shell pair out of order", r.record);
  const int32_t* f = r.first;
  const int64_t n = static_cast<int64_t>(f[*a + 1] - f[*a]) * (f[*b + 1] - f[*b]) * (f[*c + 1] - f[*c]) *
                    (f[*d + 1] - f[*d]);
  // Keeps n within the L doubles of r.values before anything is copied; the partial copy of w
  // values below is covered too, since there w <= n.
  if (n > r.L) corrupt(r.name, "record longer than the header allows", r.record);
  const int64_t w = r.avail - r.pos - 1;  // words behind the code word
  // Equality also refills: the record is then complete, but the next code word is not loaded yet.
  // With avail = 10 and pos = 4, w is 5; n = 4 moves pos to 9, still inside the chunk, while n = 5
  // copies all five values, reads a new chunk and leaves pos = 0.
  if (n >= w) {
    vec_copy(r.values, r.chunk + r.pos + 1, static_cast<int>(w));
    const int64_t t = r.remaining < r.W ? r.remaining : r.W;
    if (t > 0) store_read(r.name, -1, r.chunk, 8 * t);
    r.remaining -= t;
    // t can be shorter than a chunk at the end of the stream, so the missing n - w values must be
    // among the words just read before they are copied.
    if (n - w > t) corrupt(r.name, "stream ends inside a record", r.record);
    vec_copy(r.values + w, r.chunk, static_cast<int>(n - w));
    r.pos = n - w;
    r.avail = t;
  } else {
    vec_copy(r.values, r.chunk + r.pos + 1, static_cast<int>(n));
    r.pos += 1 + n;
  }
  *nv = n;
  ++r.record;
  return true;
}

// Binary search for the last shell whose offset is <= k. Rounding mid up makes lo = mid an advance
// even when hi = lo + 1; rounding down would loop forever. With offsets {0, 1, 4, 6}, k = 3 gives
// shell 1 and k = 4 gives shell 2.
int shell_of(const int32_t* offsets, int nshell, int k) {
  int lo = 0, hi = nshell - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (offsets[mid] <= k) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// tran_pack_quartet (direction 0) for all m batch orbitals: slice j at
// slices + j NN.
void pack_batch(double* slices, const double* H, const int32_t* offsets, const int64_t* T, int k, int nshell, int m,
                int64_t NN) {
  const int sk = shell_of(offsets, nshell, k);
  const int ik = k - offsets[sk], nk = offsets[sk + 1] - offsets[sk];
  for (int a = 0; a < nshell; ++a)
    for (int b = 0; b <= a; ++b) {
      const int na = offsets[a + 1] - offsets[a], nb = offsets[b + 1] - offsets[b];
      const double* h = H + m * T[triple(a, b, sk, nshell)];
      // Diagonal shell pairs are doubled. tran_pack_quartet with direction 0 uses the same factor,
      // and the two must stay in step.
      const double f = a == b ? 2.0 : 1.0;
      for (int ip = 0; ip < na; ++ip) {
        const int64_t p = offsets[a] + ip;
        // In a diagonal shell pair only iq <= ip lies in the packed triangle. For b < a every q is
        // below p, so the full block is taken.
        const int nq = a == b ? ip + 1 : nb;
        for (int iq = 0; iq < nq; ++iq) {
          // Same element order as in tran_kernel_first_index: pair index, then the function of the
          // third shell, then the m orbitals contiguously. The inner loop reads one row of e and
          // scatters it over slices NN apart.
          const double* e = h + ((static_cast<int64_t>(ip) * nb + iq) * nk + ik) * m;
          double* out = slices + p * (p + 1) / 2 + offsets[b] + iq;
          for (int j = 0; j < m; ++j) out[j * NN] = f * e[j];
        }
      }
    }
}

}  // namespace

void tran_set_stream_chunk(int64_t words) { chunk_override = words; }

int64_t tran_stream_chunk_words(int64_t dflt, int64_t L) {
  const int64_t w = chunk_override > 0 ? chunk_override : dflt;
  // After a refill the chunk must hold up to L leftover values and the next code word, or
  // next_record would lose its place; L + 2 covers this with a word to spare. A request for 4
  // words with L = 10 gives 12.
  return w < L + 2 ? L + 2 : w;
}

// T needs nshell^2 (nshell + 1) / 2 + 1 entries, the last being the total length. Offsets count
// elements for one orbital, so users multiply by m. Shell sizes 1 and 3 give T = 0, 1, 4, 7, 16,
// 25, 52. The loop order has to agree with triple().
void tran_triple_block_offsets(int64_t* T, int32_t* sizes, const int32_t* offsets, int nshell) {
  for (int s = 0; s < nshell; ++s) sizes[s] = offsets[s + 1] - offsets[s];
  int64_t t = 0;
  T[0] = 0;
  for (int a = 0; a < nshell; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c < nshell; ++c, ++t) T[t + 1] = T[t] + static_cast<int64_t>(sizes[a]) * sizes[b] * sizes[c];
}

// Each value x of (ab|cd) is contracted at all four positions in turn: the shell missing from a
// target's name supplies the coefficient row. Values run with a slowest and d fastest. The targets
// are added to, so the caller clears them before the first record.
void tran_kernel_first_index(const double* values, const double* C_d, const double* C_c, const double* C_b,
                             const double* C_a, double* H_abd, double* H_abc, double* H_cdb, double* H_cda, int n_d,
                             int n_c, int n_b, int n_a, int m) {
  const double* v = values;
  for (int ia = 0; ia < n_a; ++ia)
    for (int ib = 0; ib < n_b; ++ib) {
      const int64_t ab = static_cast<int64_t>(ia) * n_b + ib;
      for (int ic = 0; ic < n_c; ++ic)
        for (int id = 0; id < n_d; ++id) {
          const double x = *v++;
          double* habd = H_abd + (ab * n_d + id) * m;
          double* habc = H_abc + (ab * n_c + ic) * m;
          double* hcdb = H_cdb + ((static_cast<int64_t>(ic) * n_d + id) * n_b + ib) * m;
          double* hcda = H_cda + ((static_cast<int64_t>(ic) * n_d + id) * n_a + ia) * m;
          const double* cc = C_c + static_cast<int64_t>(ic) * m;
          const double* cd = C_d + static_cast<int64_t>(id) * m;
          const double* ca = C_a + static_cast<int64_t>(ia) * m;
          const double* cb = C_b + static_cast<int64_t>(ib) * m;
          // Two orbitals at a time in vector registers; the targets are
          // whole rows of m values, either distinct or the same row, and
          // each is updated in the order of the scalar loop below.
          int k = 0;
          const v2 xv = {x, x};
          for (; k + 2 <= m; k += 2) {
            // Each row is loaded only after the previous store. For c = d and ic = id, habd and
            // habc are the same row, and loading both first would drop one contribution.
            store2(habd + k, load2(habd + k) + load2(cc + k) * xv);
            store2(habc + k, load2(habc + k) + load2(cd + k) * xv);
            store2(hcdb + k, load2(hcdb + k) + load2(ca + k) * xv);
            store2(hcda + k, load2(hcda + k) + load2(cb + k) * xv);
          }
          for (; k < m; ++k) {
            habd[k] += cc[k] * x;
            habc[k] += cd[k] * x;
            hcdb[k] += ca[k] * x;
            hcda[k] += cb[k] * x;
          }
        }
    }
}

// Direction 0 packs orbital j of H into the triangle of slice k, doubling diagonal shell pairs.
// Any other direction fills H from the slice without a factor and takes the upper half of a
// diagonal block from its mirror element.
void tran_pack_quartet(double* slice, double* H, const int32_t* offsets, const int64_t* T, int k, int j, int nshell,
                       int m, int direction) {
  const int sk = shell_of(offsets, nshell, k);
  const int ik = k - offsets[sk], nk = offsets[sk + 1] - offsets[sk];
  for (int a = 0; a < nshell; ++a)
    for (int b = 0; b <= a; ++b) {
      const int na = offsets[a + 1] - offsets[a], nb = offsets[b + 1] - offsets[b];
      double* h = H + m * T[triple(a, b, sk, nshell)];
      const double f = a == b ? 2.0 : 1.0;
      for (int ip = 0; ip < na; ++ip) {
        const int64_t p = offsets[a] + ip;
        for (int iq = 0; iq < nb; ++iq) {
          const int64_t q = offsets[b] + iq;
          double& e = h[((static_cast<int64_t>(ip) * nb + iq) * nk + ik) * m + j];
          if (direction == 0) {
            if (q <= p) slice[p * (p + 1) / 2 + q] = f * e;
          } else {
            e = p >= q ? slice[p * (p + 1) / 2 + q] : slice[q * (q + 1) / 2 + p];
          }
        }
      }
    }
}

// A holds functions down its columns (l + N k), B holds rows of m values (l m + k). Direction 0
// goes from B to A, any other from A to B; the two must not overlap.
void tran_copy_shell_columns(double* A, double* B, const int32_t* offsets, int nshell, int m, int direction) {
  const int64_t N = offsets[nshell];
  for (int s = 0; s < nshell; ++s)
    for (int64_t l = offsets[s]; l < offsets[s + 1]; ++l)
      for (int k = 0; k < m; ++k) {
        if (direction == 0) A[l + N * k] = B[l * m + k];
        else B[l * m + k] = A[l + N * k];
      }
}

void tran_first_index(const char* out, const char* ao, const char* C, int N, int first, int count) {
  const int dims[3] = {N, first, count};
  tc_check_dims("tran_first_index", "the orbital range", dims, 3);
  if (count == 0) {  // no blocks: the caller's entry as it is, else an empty one
    if (!store_exists(out)) store_alloc(out, 0);
    return;
  }
  tc_create_array(out, N, -1, N, count, 1);
  const TcArray o = tc_array(out, N, -1, N, count, 1, "tran_first_index");
  const int64_t NN = static_cast<int64_t>(N) * (N + 1) / 2;
  StreamReader r;
  open_header(r, ao, N);
  const int S = r.S;
  // Pairs a >= b times a third shell: S = 2 gives 3 * 2 = 6 triples.
  const int64_t ntrip = static_cast<int64_t>(S) * S * (S + 1) / 2;
  int64_t* T = mem_alloc_n<int64_t>(ntrip + 1);
  int32_t* sizes = mem_alloc_n<int32_t>(S);
  tran_triple_block_offsets(T, sizes, r.first, S);
  const int64_t Ttotal = T[ntrip];
  open_buffers(r);

  // Batch of orbitals: what the free arena holds beside the fixed buffers
  // (the coefficients of all orbitals), Ttotal values of H and one packed
  // slice per orbital; the smallest over the processes, at least 1.
  const int64_t Nc = static_cast<int64_t>(N) * count;
  const int64_t F = mem_left() / 8;
  // The guard keeps the numerator positive. With F = 2000, Nc = 80, Ttotal = 600 and NN = 55 this
  // is 1920 / 655 = 2 orbitals.
  int64_t nb = F > Nc ? (F - Nc) / (Ttotal + NN) : 0;
  if (nb > count) nb = count;
  if (nb < 1) nb = 1;
  // All processes need the same batch size, since the broadcasts and sums in the loop are joint
  // calls whose lengths depend on it.
  nb = tc_min_over_processes(nb);
  double* H = mem_alloc_n<double>(Ttotal * nb + (Nc > NN * nb ? Nc : NN * nb));
  double* buf = H + Ttotal * nb;  // the coefficient batch, later the packed slices of the batch

  for (int64_t start = 0; start < count; start += nb) {
    const int m = static_cast<int>(count - start < nb ? count - start : nb);
    if (msg_master) store_read(C, 8 * (first + start) * N, buf, 8 * static_cast<int64_t>(N) * m);
    la_msg_doubles(buf, static_cast<int64_t>(N) * m, 0, 'b');
    // AO-major rows: function l's m values contiguous (H as scratch).
    tran_copy_shell_columns(buf, H, r.first, S, m, 1);
    vec_copy(buf, H, N * m);
    // H is cleared only now, after serving as scratch for the transposition, because the kernel
    // only adds to it.
    for (int64_t p = 0; p < Ttotal * m; ++p) H[p] = 0.0;

    // Every batch reads the whole stream again from its first record.
    rewind_records(r);
    int a, b, c, d;
    int64_t nv;
    const int32_t* f = r.first;
    while (next_record(r, &a, &b, &c, &d, &nv)) {
      const int na = sizes[a], nbb = sizes[b], nc = sizes[c], nd = sizes[d];
      tran_kernel_first_index(r.values, buf + static_cast<int64_t>(f[d]) * m, buf + static_cast<int64_t>(f[c]) * m,
                              buf + static_cast<int64_t>(f[b]) * m, buf + static_cast<int64_t>(f[a]) * m,
                              H + m * T[triple(a, b, d, S)], H + m * T[triple(a, b, c, S)],
                              H + m * T[triple(c, d, b, S)], H + m * T[triple(c, d, a, S)], nd, nc, nbb, na, m);
    }
    // Slice k of every batch orbital at once (H holds the batch orbitals of
    // an element contiguously), each summed onto its orbital's owner.
    for (int k = 0; k < N; ++k) {
      // Overwrites the coefficients in buf, so packing can start only when the last record of the
      // batch has been contracted.
      pack_batch(buf, H, r.first, T, k, S, m, NN);
      for (int j = 0; j < m; ++j) {
        // g counts from the start of the requested range, without first. With 3 processes, g = 7
        // belongs to process 1 as its local block 2, whose N slices of NN words start at word 2 N
        // NN.
        const int64_t g = start + j;
        const int owner = static_cast<int>(g % msg_nproc);
        la_msg_doubles(buf + j * NN, NN, owner, '+');
        if (msg_rank == owner) store_write(o.name, 8 * ((g / msg_nproc) * N + k) * NN, buf + j * NN, 8 * NN);
      }
    }
  }
  // r.first is the lowest arena block taken here, so this one release also covers the tables,
  // buffers and H.
  mem_free(r.first);
}

// Takes the output of tran_first_index over the same orbital range and contracts a second index.
// Either A or B may be null and is then skipped. Each process handles only its own blocks s, so
// nothing but the coefficients is communicated.
void tran_second_half(const char* A, const char* B, const char* in, const char* C, int N, int first, int count) {
  const int dims[3] = {N, first, count};
  tc_check_dims("tran_second_half", "the orbital range", dims, 3);
  const TcArray x = tc_array(in, N, -1, N, count, 1, "tran_second_half");
  const int64_t NN = static_cast<int64_t>(N) * (N + 1) / 2, Nc = static_cast<int64_t>(N) * count;
  if (A != nullptr) tc_create_array(A, N, N, count, count, 1);
  if (B != nullptr) tc_create_array(B, N, -1, count, count, 1);
  // outb is sized for the larger result, N * N * count for A; the NN * count of B fits into it as
  // well.
  double* cb = mem_alloc_n<double>(Nc + NN * N + Nc * N + Nc);
  double *blk = cb + Nc, *outb = blk + NN * N, *scratch = outb + Nc * N;
  if (msg_master) store_read(C, 8 * static_cast<int64_t>(first) * N, cb, 8 * Nc);
  la_msg_doubles(cb, Nc, 0, 'b');
  for (int64_t s = msg_rank; s < count; s += msg_nproc) {
    const int64_t slot = s / msg_nproc;
    store_read(x.name, 8 * slot * x.B, blk, 8 * x.B);
    if (A != nullptr) {
      for (int k = 0; k < N; ++k) {
        // Slice k is a packed symmetric N x N matrix; its product with the coefficients is N x
        // count. Column c then becomes column k of the square matrix c, so the contracted index
        // ends up outermost.
        mat_mult_kernel(blk + NN * k, cb, scratch, N, N, count, 0, 1, 1, 1.0, 0.0);
        for (int c = 0; c < count; ++c)
          vec_copy(outb + static_cast<int64_t>(k) * N + static_cast<int64_t>(N) * N * c, scratch + static_cast<int64_t>(N) * c, N);
      }
      store_write(A, 8 * slot * Nc * N, outb, 8 * Nc * N);
    }
    if (B != nullptr) {
      // Here the N slices are read as the columns of one NN x N matrix, so the sum runs over the
      // slice index k and the packed pair stays untouched.
      mat_mult_kernel(blk, cb, outb, static_cast<int>(NN), N, count, 1, 1, 1, 1.0, 0.0);
      store_write(B, 8 * slot * NN * count, outb, 8 * NN * count);
    }
  }
  mem_free(cb);
}
