// The named-array store: per-process byte arrays addressed by name, offset
// and size, kept end to end on scratch files of 1 GiB each or in one memory
// block, created and freed in stack order.
//
// A name is significant to 16 characters. A negative offset means the
// array's current position; after a read, write or seek the position is
// offset + size. A write at offset 0 to a missing name creates the array
// with the size of that write; store_alloc of an existing name with its own
// size is a no-op. Every misuse ends the run through msg_abort.
#pragma once

#include <cstdint>

// Characters of a name that count (names compare equal on their first
// kStoreNameLen characters).
constexpr int kStoreNameLen = 16;
#include <vector>

// Core entry: op 'r' read, 'w' write, 'a' allocate, 'f' free, 's' seek,
// 'i' exists (writes a 32-bit 0/1 into buf), 'o' open (name = path,
// size = number of files, <= 0: memory block of -size MB), 'c' close,
// 'u' use figures (three 64-bit KB counts into buf: high water, written,
// read).
void store_op(const char* name, int64_t offset, void* buf, int64_t size, int op);

void store_open(const char* path, int64_t nfiles);
int store_exists(const char* name);
// Bytes of the named array, -1 when there is none.
int64_t store_size(const char* name);
// The array's write stamp: a run-wide count that every creation and write
// raises (so an unchanged stamp means unchanged contents), -1 when there is
// none. This process's store only.
int64_t store_stamp(const char* name);
// Bytes a new array can still take in this process's store.
int64_t store_room();
void store_alloc(const char* name, int64_t size);
void store_free(const char* name);
void store_write(const char* name, int64_t offset, const void* buf, int64_t size);
void store_read(const char* name, int64_t offset, void* buf, int64_t size);
void store_seek(const char* name, int64_t offset, int64_t size);
void store_close();
// Collective: bytes [offset, offset + size) of the master's array name into
// buf on every process (offset >= 0 and size the same on every process; the
// master's position moves as in store_read). Each process keeps a copy of
// the ranges it received this way, and the bytes cross again only when the
// master has written, re-created or freed and re-made the array since the
// last shared read of the same range: otherwise a single 8-byte broadcast
// tells every process to take its own copy. With one process it is
// store_read.
void store_read_shared(const char* name, int64_t offset, void* buf, int64_t size);
// The same from offset to the end of the master's array, whatever its size:
// bytes is resized to it on every process (the size travels with the stamp,
// so a record of unknown length costs one 16-byte broadcast while unchanged).
void store_read_shared_from(const char* name, int64_t offset, std::vector<char>* bytes);
void store_report();   // collective; master prints every process's use
void store_copy(const char* dst, const char* src, int64_t dst_offset,
                int64_t src_offset, int64_t size);

// One 32-bit integer or one double at offset 0 of an entry: the form of the
// run's scalar settings ("four", "Nbasis", "ricut", ...).
inline int32_t store_read_int(const char* name) {
  int32_t value = 0;
  store_read(name, 0, &value, 4);
  return value;
}
inline double store_read_double(const char* name) {
  double value = 0.0;
  store_read(name, 0, &value, 8);
  return value;
}
inline void store_write_int(const char* name, int32_t value) { store_write(name, 0, &value, 4); }
inline void store_write_double(const char* name, double value) { store_write(name, 0, &value, 8); }
