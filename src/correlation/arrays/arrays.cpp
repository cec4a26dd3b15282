/*
 * Keeps a per-process table of array shapes beside the named store and checks uses against it.
 * Creation works out this process's byte count, allocates the entry and then records its shape.
 * tc_array later compares a caller's shape with that record and with the entry's size, and returns
 * the derived sizes that block reads and writes turn into byte offsets. Creation must therefore
 * come before tc_array, and tc_array before any block access.
 */
#include "correlation/arrays/arrays.hpp"

#include <cstdio>
#include <cstring>

#include "runtime/msg.hpp"
#include "runtime/size.hpp"
#include "runtime/store.hpp"

namespace {

// Shapes recorded at creation, by name (16 significant characters, as the
// store compares them). Records of arrays freed with a plain store_free are
// dropped when the table needs room or the name is made again.
constexpr int kRecords = 4096;

struct ShapeRecord {
  char name[kStoreNameLen];
  TcShape shape;
};

ShapeRecord records[kRecords];
int nrecords = 0;

bool same_name(const char* a, const char* b) { return std::strncmp(a, b, kStoreNameLen) == 0; }

int find_record(const char* name) {
  for (int i = nrecords - 1; i >= 0; --i)
    if (same_name(records[i].name, name)) return i;
  return -1;
}

// Fills the gap with the last record, so the table order is not kept and an index held for the
// last record becomes stale.
void drop_record(int i) {
  records[i] = records[nrecords - 1];
  --nrecords;
}

void put_record(const char* name, const TcShape& s) {
  int i = find_record(name);
  if (i < 0) {
    // Runs downwards because drop_record moves the last record into slot j: that record has
    // already been examined, so none is skipped.
    if (nrecords == kRecords)
      for (int j = nrecords - 1; j >= 0; --j)
        if (!store_exists(records[j].name)) drop_record(j);
    if (nrecords == kRecords) {
      std::printf("\n%d: tc_create_array: more than %d distributed arrays\n", msg_rank, kRecords);
      msg_abort();
    }
    i = nrecords++;
  }
  // A name that fills all kStoreNameLen characters is stored without a terminator, hence the
  // bounded compares and prints.
  std::memset(records[i].name, 0, kStoreNameLen);
  std::strncpy(records[i].name, name, kStoreNameLen);
  records[i].shape = s;
}

void check_shape_dims(const char* routine, const char* name, const TcShape& s) {
  if (s.rows >= 0 && s.cols >= -1 && s.slices >= 0 && s.nblocks >= 0 && s.nvec >= 0) return;
  std::printf("\n%d: %s: array '%.16s' with a negative dimension (rows %d, cols %d, slices %d, blocks %d,"
              " vectors %d)\n",
              msg_rank, routine, name, s.rows, s.cols, s.slices, s.nblocks, s.nvec);
  msg_abort();
}

}  // namespace

int64_t tc_slice_size(int rows, int cols) {
  const int64_t r = rows;
  if (cols != -1) return size_mul(r, cols);
  // Packed triangle: rows = 3 gives 3 * 4 / 2 = 6 doubles. The overflow marker is returned
  // unhalved, or callers would not recognise it.
  const int64_t square = size_mul(r, r + 1);
  return square == kSizeTooLarge ? square : square / 2;
}

// Rounds up for the low ranks: 10 blocks on 4 processes give 3, 3, 2, 2. A rank beyond the last
// block owns 0.
int64_t tc_own_blocks(int nblocks, int nproc, int rank) {
  return (static_cast<int64_t>(nblocks) + nproc - rank - 1) / nproc;
}

int64_t tc_entry_doubles(const TcShape& s, int nproc, int rank) {
  const int64_t S = tc_slice_size(s.rows, s.cols);
  if (S == kSizeTooLarge) return S;
  if (s.nblocks != 0) return size_product({S, s.slices, tc_own_blocks(s.nblocks, nproc, rank), s.nvec});
  return rank == 0 ? size_mul(S, s.nvec) : 1;
}

void tc_check_dims(const char* routine, const char* what, const int* dims, int n) {
  for (int i = 0; i < n; ++i)
    if (dims[i] < 0) {
      std::printf("\n%d: %s: negative dimension %d of %s\n", msg_rank, routine, dims[i], what);
      msg_abort();
    }
}

void tc_create_array(const char* name, int rows, int cols, int slices, int nblocks, int nvec) {
  const TcShape s{rows, cols, slices, nblocks, nvec};
  check_shape_dims("tc_create_array", name, s);
  const int64_t bytes = size_mul(8, tc_entry_doubles(s, msg_nproc, msg_rank));
  if (bytes == kSizeTooLarge) {
    char what[64];
    std::snprintf(what, sizeof what, "array '%.16s'", name);
    size_check_memory(what, bytes);
  }
  const int i = find_record(name);
  if (store_exists(name) && i >= 0) {
    const TcShape& r = records[i].shape;
    // Equal sizes can hide different shapes, such as 2 x 6 and 3 x 4, so the record decides. A
    // different size is left to store_alloc.
    if (store_size(name) == bytes &&
        (r.rows != rows || r.cols != cols || r.nblocks != nblocks || r.nvec != nvec ||
         (nblocks != 0 && r.slices != slices))) {
      std::printf("\n%d: tc_create_array: array '%.16s' exists as (%d, %d, %d, %d, %d), not (%d, %d, %d, %d, %d)\n",
                  msg_rank, name, r.rows, r.cols, r.slices, r.nblocks, r.nvec, rows, cols, slices, nblocks, nvec);
      msg_abort();
    }
  }
  store_alloc(name, bytes);
  put_record(name, s);
}

void tc_free_array(const char* name) {
  store_free(name);
  const int i = find_record(name);
  if (i >= 0) drop_record(i);
}

TcArray tc_array(const char* name, int rows, int cols, int slices, int nblocks, int nvec, const char* routine) {
  TcShape s{rows, cols, slices, nblocks, nvec};
  check_shape_dims(routine, name, s);
  TcArray a;
  a.name = name;
  a.shape = s;
  a.S = tc_slice_size(rows, cols);
  a.B = nblocks != 0 ? a.S * slices : a.S;
  a.nown = nblocks != 0 ? tc_own_blocks(nblocks, msg_nproc, msg_rank) : 1;
  // Master-only arrays are touched by the master alone.
  if (nblocks == 0 && !msg_master) return a;
  const int64_t have = store_size(name);
  if (have < 0) {
    std::printf("\n%d: %s: no array '%.16s'\n", msg_rank, routine, name);
    msg_abort();
  }
  const int i = find_record(name);
  bool exact = false;
  if (i >= 0) {
    const TcShape& r = records[i].shape;
    // A view of the leading blocks of a one-vector array addresses them as
    // the whole array does.
    const bool leading = nblocks > 0 && nblocks < r.nblocks && r.nvec == 1;
    // The one-vector condition matters because fewer blocks can shrink nown, which would shift the
    // start of every vector k > 0.
    if (r.rows != rows || r.cols != cols || (r.nblocks != nblocks && !leading) ||
        (nblocks != 0 && r.slices != slices) || r.nvec < nvec) {
      std::printf("\n%d: %s: array '%.16s' was made as (%d, %d, %d, %d, %d), used as (%d, %d, %d, %d) with %d"
                  " vectors\n",
                  msg_rank, routine, name, r.rows, r.cols, r.slices, r.nblocks, r.nvec, rows, cols, slices, nblocks,
                  nvec);
      msg_abort();
    }
    // Size the entry by the recorded vector count, not the caller's, so that the comparison below
    // can be exact.
    s.nvec = r.nvec;
    exact = !leading;
  }
  // The entry must hold the vectors addressed (all recorded ones when known).
  const int64_t need = 8 * tc_entry_doubles(s, msg_nproc, msg_rank);
  // A leading view or an unrecorded array may sit in a larger entry, so only a lower bound is
  // checked there.
  if (exact ? have != need : have < need) {
    std::printf("\n%d: %s: array '%.16s' holds %lld bytes, its shape (%d, %d, %d, %d, %d) needs %lld\n", msg_rank,
                routine, name, static_cast<long long>(have), rows, cols, slices, nblocks, s.nvec,
                static_cast<long long>(need));
    msg_abort();
  }
  a.shape.nvec = s.nvec;
  return a;
}

void tc_read_block(const TcArray& a, int64_t k, int64_t b, double* buf) {
  // With 10 blocks on 4 processes, rank 1 has nown = 3; its block 5 of vector 1 starts at (1 * 3 +
  // 5 / 4) * B = 4B. Block b must be this process's own, since the slot is computed without the
  // rank. Master-only arrays ignore b.
  const int64_t off = a.shape.nblocks != 0 ? tc_block_offset(k, b, a.nown, a.B, msg_nproc) : k * a.S;
  store_read(a.name, 8 * off, buf, 8 * a.B);
}

void tc_write_block(const TcArray& a, int64_t k, int64_t b, const double* buf) {
  const int64_t off = a.shape.nblocks != 0 ? tc_block_offset(k, b, a.nown, a.B, msg_nproc) : k * a.S;
  store_write(a.name, 8 * off, buf, 8 * a.B);
}

int64_t tc_min_over_processes(int64_t v) {
  // Both steps work in place on the local copy of v, so every process has to enter them in this
  // order.
  msg_op(&v, 1, MSG_INT64, 0, '<');
  msg_op(&v, 1, MSG_INT64, 0, 'b');
  return v;
}
