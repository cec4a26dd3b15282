#include "runtime/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

constexpr int kMaxEntries = 4095;
constexpr int kMaxFiles = 511;
constexpr int kFileNameLen = 128;  // at most 127 characters
constexpr int64_t kSegment = 1073741824;  // 1 GiB per scratch file

// The line after a full directory's message: the limit, the new name and
// what makes a run need so many.
void print_directory_full(const char* name) {
  std::printf(" the store of a process holds at most %d named arrays, all in use when '%.16s' was asked for: a task"
              " that keeps arrays for each structure or state (such as the orbitals of every point of a path) needs"
              " fewer of them\n",
              kMaxEntries, name);
}

// The line after a scratch write that found no room (a full disk, a quota
// or the file-size limit): where the store may go instead.
void print_scratch_full(const char* file) {
  const char* slash = std::strrchr(file, '/');
  const int dir_len = slash != nullptr ? static_cast<int>(slash - file) : 0;
  std::printf(" the scratch folder '%.*s' has no room for this process's store (its disk is full, or a quota or the"
              " file-size limit is reached): free space there, or name a folder with more room in path= of the system"
              " group (one per process, separated by ':'), or keep the store in memory with disk=-MB\n",
              dir_len, file);
}

struct StoreEntry {
  char name[kStoreNameLen];  // not zero-terminated at 16 characters
  int64_t start;        // byte address in the store
  int64_t position;     // current position relative to start
  int64_t stamp;        // value of the write counter at the last write or creation
};

struct ScratchFile {
  int fd;
  char name[kFileNameLen];
};

struct Store {
  int count = 0;
  StoreEntry entries[kMaxEntries + 1];  // entries[count].start = end of the last array
  int cache[8] = {};
  bool memory_mode = true;
  int64_t capacity = 0;
  int nfiles = 0;
  ScratchFile files[kMaxFiles];
  char* block = nullptr;
  int64_t high_water = 0;
  int64_t written = 0;
  int64_t read = 0;
};

Store store;

// Counts creations and writes over the whole run (never reset, so an array
// freed and made again never gets an earlier stamp back).
int64_t write_counter = 0;

// Copies of shared reads. Every process makes the same sequence of shared
// reads, so every process's table holds the same keys, stamps and use order
// and takes the same hit or miss decision; the master keeps the keys and
// stamps alone, as it reads its own store. The copies outlive any stack
// order of the arena or the store, so they live on the heap.
struct SharedCopy {
  char name[kStoreNameLen];
  int64_t offset = 0, size = 0;
  int64_t stamp = -1;      // -1: slot empty
  int64_t last_use = 0;
  std::vector<char> bytes;  // workers only
};
constexpr int kSharedSlots = 32;
constexpr int64_t kSharedKeptBytes = int64_t{512} << 20;  // all copies together; a larger range is not kept
SharedCopy shared[kSharedSlots];
int64_t shared_clock = 0;
int64_t shared_bytes = 0;  // sum of the kept sizes

void shared_drop(SharedCopy* c) {
  shared_bytes -= c->size;
  *c = SharedCopy{};
}

// The least recently used kept copy, or null.
SharedCopy* shared_oldest() {
  SharedCopy* oldest = nullptr;
  for (SharedCopy& c : shared)
    if (c.stamp >= 0 && (oldest == nullptr || c.last_use < oldest->last_use)) oldest = &c;
  return oldest;
}

void make_key(const char* name, char key[kStoreNameLen]) {
  std::memset(key, 0, kStoreNameLen);
  std::memcpy(key, name, strnlen(name, kStoreNameLen));
}

// Puts entry e first in the cache of recent names, moving slots 0 .. i-1
// one down (slot i is dropped); returns e.
int cache_first(int i, int e) {
  for (int j = i; j > 0; --j) store.cache[j] = store.cache[j - 1];
  store.cache[0] = e;
  return e;
}

// Index of the named array, or -1.
int lookup(const char* name) {
  char key[kStoreNameLen];
  make_key(name, key);
  for (int i = 0; i < 8; ++i) {
    const int e = store.cache[i];
    if (e < store.count && std::memcmp(store.entries[e].name, key, kStoreNameLen) == 0) return cache_first(i, e);
  }
  for (int e = 0; e < store.count; ++e)
    if (std::memcmp(store.entries[e].name, key, kStoreNameLen) == 0) return cache_first(7, e);
  return -1;
}

// Index of the named array; a missing one ends the run with a message
// naming what was asked ("read", "seek").
int lookup_or_abort(const char* name, const char* what) {
  const int e = lookup(name);
  if (e < 0) {
    std::printf("\n%d: %s '%.16s'\n", msg_rank, what, name);
    msg_abort();
  }
  return e;
}

int64_t entry_length(int e) { return store.entries[e + 1].start - store.entries[e].start; }

// Appends an array of size bytes; the capacity test is the caller's.
int create(const char* name, int64_t size) {
  const int e = store.count;
  make_key(name, store.entries[e].name);
  store.entries[e].position = 0;
  store.entries[e].stamp = ++write_counter;
  store.entries[e + 1].start = store.entries[e].start + size;
  store.count += 1;
  if (store.entries[e + 1].start > store.high_water) store.high_water = store.entries[e + 1].start;
  return e;
}

// Moves size bytes between buf and store address a, piece by piece across
// the 1-GiB scratch files; partial transfers and interruptions are resumed.
void transfer(const char* name, int64_t a, char* buf, int64_t size, bool writing) {
  if (size == 0) return;
  if (store.memory_mode) {
    if (writing) std::memcpy(store.block + a, buf, static_cast<size_t>(size));
    else std::memcpy(buf, store.block + a, static_cast<size_t>(size));
    (writing ? store.written : store.read) += size;
    return;
  }
  int64_t f = a / kSegment;
  int64_t p = a % kSegment;
  while (size > 0) {
    const int64_t n = size < kSegment - p ? size : kSegment - p;
    const ScratchFile& file = store.files[f];
    int64_t done = 0;
    while (done < n) {
      const ssize_t got = writing ? pwrite(file.fd, buf + done, static_cast<size_t>(n - done), p + done)
                                  : pread(file.fd, buf + done, static_cast<size_t>(n - done), p + done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        const int err = got < 0 ? errno : 0;
        const char* why = got == 0 ? "end of data" : std::strerror(err);
        std::printf("\n%d: %s file %s (%.16s): fd=%d buf=%p siz=%lld lpos=%lld: bytes %lld to %lld: %s\n",
                    msg_rank, writing ? "write" : "read", file.name, name, file.fd,
                    static_cast<void*>(buf), static_cast<long long>(n), static_cast<long long>(p),
                    static_cast<long long>(f * kSegment + p + done),
                    static_cast<long long>(f * kSegment + p + n), why);
        if (writing && (err == ENOSPC || err == EDQUOT || err == EFBIG))
          print_scratch_full(file.name);
        msg_abort();
      }
      done += got;
    }
    (writing ? store.written : store.read) += n;
    buf += n;
    size -= n;
    f += 1;
    p = 0;
  }
}

void check_capacity(const char* name, int64_t size, bool in_kb) {
  const int64_t end = store.entries[store.count].start + size;
  if (end > store.capacity) {
    if (in_kb)
      std::printf("\n%d: out of disk space (%.16s), %lldKB\n", msg_rank, name,
                  static_cast<long long>(end / 1024));
    else
      std::printf("\n%d: out of disk space (%.16s), %lldMB\n", msg_rank, name,
                  static_cast<long long>(end / 1048576));
    // A store in memory is sized by a negative disk (-MB), which "raise"
    // would shrink.
    if (store.memory_mode)
      std::printf(" this process's store in memory holds %lld MB: give disk a larger size in the system group (-MB of"
                  " memory, or GB of scratch files)\n",
                  static_cast<long long>(store.capacity / 1048576));
    else
      std::printf(" this process's store holds %lld MB: raise disk (GB per process) in the system group\n",
                  static_cast<long long>(store.capacity / 1048576));
    msg_abort();
  }
}

// True when [offset, offset + size) lies inside array e.
bool inside(int e, int64_t offset, int64_t size) {
  return offset >= 0 && size >= 0 && offset <= entry_length(e) && size <= entry_length(e) - offset;
}

void open_store(const char* path, int64_t nfiles) {
  if (nfiles > kMaxFiles) {
    // The same disk value reaches every process: the master says it once.
    if (msg_master) {
      std::printf("\n%d: too many tmp files (%lld)\n", msg_rank, static_cast<long long>(nfiles));
      std::printf(" the store takes one scratch file per GB, at most %d: lower disk (GB per process) in the system "
                  "group\n",
                  static_cast<int>(kMaxFiles));
    }
    msg_abort();
  }
  store.count = 0;
  store.entries[0].start = 0;
  std::memset(store.cache, 0, sizeof store.cache);
  store.high_water = store.written = store.read = 0;
  store.nfiles = 0;
  if (nfiles <= 0) {
    store.memory_mode = true;
    store.capacity = -nfiles * 1048576;
    store.block = nullptr;
    if (store.capacity > 0) {
      // Zeroed, as the never-written parts of a scratch file read: an entry
      // read before it is written gives zeros, not an earlier store's bytes.
      store.block = static_cast<char*>(std::calloc(static_cast<size_t>(store.capacity), 1));
      if (store.block == nullptr) {
        std::printf("%d: malloc(%lld) failed\n", msg_rank, static_cast<long long>(store.capacity));
        std::printf(" the machine does not give this process %lld MB for the store in memory: give disk (-MB of "
                    "memory, or GB of scratch files) a smaller size in the system group\n",
                    static_cast<long long>(-nfiles));
        msg_abort();
      }
    }
    return;
  }
  store.memory_mode = false;
  // One directory per process when the path is a ":" separated list.
  char dir[kFileNameLen];
  const char* start = path;
  size_t len = std::strlen(path);
  if (std::strchr(path, ':') != nullptr) {
    for (int r = 0; r < msg_rank; ++r) {
      start = std::strchr(start, ':');
      if (start == nullptr) break;
      start += 1;
    }
    if (start == nullptr) {
      std::printf("%d: path?\n%d: the scratch path list '%s' names no folder for process %d\n", msg_rank, msg_rank,
                  path, msg_rank);
      msg_abort();
    }
    const char* end = std::strchr(start, ':');
    len = end ? static_cast<size_t>(end - start) : std::strlen(start);
  }
  // An empty entry would put the scratch files into the root folder.
  if (len == 0) {
    std::printf("%d: path?\n%d: the scratch folder of process %d in '%s' is empty\n", msg_rank, msg_rank, msg_rank,
                path);
    msg_abort();
  }
  if (len >= sizeof dir) {
    std::printf("\n%d: scratch directory name too long (%zu characters, at most %zu)\n", msg_rank,
                len, sizeof dir - 1);
    msg_abort();
  }
  std::memcpy(dir, start, len);
  dir[len] = '\0';
  for (int i = 0; i < nfiles; ++i) {
    ScratchFile& file = store.files[i];
    // The rank joins the process id so that processes on different hosts
    // sharing one directory never meet.
    const int w = std::snprintf(file.name, sizeof file.name, "%s/tmp%d.%d.%d", dir,
                                static_cast<int>(getpid()), msg_rank, i);
    if (w < 0 || w >= static_cast<int>(sizeof file.name)) {
      std::printf("\n%d: scratch file name too long in directory '%s'\n", msg_rank, dir);
      std::printf(" a scratch file's name (the folder, then '/tmp', the process id, the rank and the file number)"
                  " has at most %d characters (%d here): name a shorter folder in path= of the system group (or in"
                  " TMPDIR, without path), or keep the store in memory with disk=-MB\n",
                  kFileNameLen - 1, w);
      msg_abort();
    }
    file.fd = ::open(file.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_TRUNC, 0600);
    if (file.fd < 0) {
      const int err = errno;
      std::printf("\n%d: opening file %s: %s\n", msg_rank, file.name, std::strerror(err));
      if (err == EMFILE || err == ENFILE)
        std::printf(" the store keeps one scratch file open for each GB of disk, %lld here: lower disk (GB per process)"
                    " in the system group, or allow more open files (ulimit -n)\n",
                    static_cast<long long>(nfiles));
      else if (err == EEXIST)
        // The names hold this process's id, and each file is removed as
        // soon as it is open: the name was taken by someone else, and is
        // neither written through nor removed.
        std::printf(" a file or link of that name is already in the scratch folder '%s', not made by this run (the"
                    " names hold the process id): remove it, or name another folder in path= of the system group (or"
                    " in TMPDIR, without path), or keep the store in memory with disk=-MB\n",
                    dir);
      else
        std::printf(" the scratch folder '%s' cannot take the store's files: name one that exists and may be written"
                    " in path= of the system group (or in TMPDIR, without path), or keep the store in memory with"
                    " disk=-MB\n",
                    dir);
      msg_abort();
    }
    // Unlinked at once: the file lives while it is open and never survives
    // an abort or a crash.
    unlink(file.name);
    store.nfiles = i + 1;
  }
  store.capacity = nfiles * kSegment;
}

void close_store() {
  if (store.memory_mode) {
    std::free(store.block);
    store.block = nullptr;
  } else {
    for (int i = 0; i < store.nfiles; ++i) close(store.files[i].fd);
    store.nfiles = 0;
  }
  store.count = 0;
  store.capacity = 0;
  store.memory_mode = true;
}

}  // namespace

void store_op(const char* name, int64_t offset, void* buf, int64_t size, int op) {
  char* bytes = static_cast<char*>(buf);
  switch (op) {
    case 'r': {
      const int e = lookup_or_abort(name, "read");
      StoreEntry& en = store.entries[e];
      if (offset < 0) offset = en.position;
      en.position = offset + size;
      if (!inside(e, offset, size)) {
        std::printf("\n%d: read  %.16s(%lld:%lld)\n", msg_rank, name, static_cast<long long>(offset),
                    static_cast<long long>(offset + size));
        msg_abort();
      }
      transfer(name, en.start + offset, bytes, size, false);
      return;
    }
    case 'w': {
      int e = lookup(name);
      if (e < 0) {
        if (offset != 0) {
          std::printf("%d: write '%.16s'?\n", msg_rank, name);
          msg_abort();
        }
        if (store.count + 1 > kMaxEntries) {
          std::printf("\n max dic?\n");
          print_directory_full(name);
          msg_abort();
        }
        if (size < 0) {
          std::printf("\n%d: write %.16s(%lld:%lld)?\n", msg_rank, name, 0LL,
                      static_cast<long long>(size));
          msg_abort();
        }
        check_capacity(name, size, false);
        e = create(name, size);
      }
      StoreEntry& en = store.entries[e];
      if (offset < 0) offset = en.position;
      en.position = offset + size;
      if (!inside(e, offset, size)) {
        std::printf("\n%d: write %.16s(%lld:%lld)?\n", msg_rank, name,
                    static_cast<long long>(offset), static_cast<long long>(offset + size));
        msg_abort();
      }
      en.stamp = ++write_counter;
      transfer(name, en.start + offset, bytes, size, true);
      return;
    }
    case 'a': {
      if (store.count + 1 > kMaxEntries) {
        std::printf("\n%d: max dic?\n", msg_rank);
        print_directory_full(name);
        msg_abort();
      }
      const int e = lookup(name);
      if (e >= 0) {
        if (entry_length(e) != size) {
          std::printf("\n%d: size('%.16s')=%lld (%lld)\n", msg_rank, name,
                      static_cast<long long>(size), static_cast<long long>(entry_length(e)));
          msg_abort();
        }
        return;
      }
      if (size < 0) {
        std::printf("\n%d: size('%.16s')=%lld\n", msg_rank, name, static_cast<long long>(size));
        msg_abort();
      }
      check_capacity(name, size, true);
      create(name, size);
      return;
    }
    case 'f': {
      const int e = lookup(name);
      if (e >= 0 && e == store.count - 1) {
        store.count -= 1;
        return;
      }
      std::printf("\n%d: free '%.16s' ?\n", msg_rank, name);
      if (e >= 0)
        for (int i = e; i < store.count; ++i) std::printf(" %d %16.16s\n", i, store.entries[i].name);
      msg_abort();
    }
    case 's': {
      const int e = lookup_or_abort(name, "seek");
      StoreEntry& en = store.entries[e];
      if (offset < 0) offset = en.position;
      en.position = offset + size;
      return;
    }
    case 'i': {
      const int32_t found = lookup(name) >= 0 ? 1 : 0;
      std::memcpy(buf, &found, sizeof found);
      return;
    }
    case 'o':
      open_store(name, size);
      return;
    case 'c':
      close_store();
      return;
    case 'u': {
      const int64_t use[3] = {store.high_water / 1024, store.written / 1024, store.read / 1024};
      std::memcpy(buf, use, sizeof use);
      return;
    }
    default:
      std::printf("%d: op=%d?\n", msg_rank, op);
      msg_abort();
  }
}

void store_open(const char* path, int64_t nfiles) { store_op(path, 0, nullptr, nfiles, 'o'); }

int store_exists(const char* name) {
  int32_t found = 0;
  store_op(name, 0, &found, 0, 'i');
  return found;
}

int64_t store_size(const char* name) {
  const int e = lookup(name);
  return e < 0 ? -1 : entry_length(e);
}

int64_t store_stamp(const char* name) {
  const int e = lookup(name);
  return e < 0 ? -1 : store.entries[e].stamp;
}

int64_t store_room() {
  const int64_t room = store.capacity - store.entries[store.count].start;
  return room > 0 ? room : 0;
}

void store_alloc(const char* name, int64_t size) { store_op(name, 0, nullptr, size, 'a'); }

void store_free(const char* name) { store_op(name, 0, nullptr, 0, 'f'); }

void store_write(const char* name, int64_t offset, const void* buf, int64_t size) {
  store_op(name, offset, const_cast<void*>(buf), size, 'w');
}

void store_read(const char* name, int64_t offset, void* buf, int64_t size) {
  store_op(name, offset, buf, size, 'r');
}

void store_seek(const char* name, int64_t offset, int64_t size) {
  store_op(name, offset, nullptr, size, 's');
}

void store_close() { store_op(nullptr, 0, nullptr, 0, 'c'); }

namespace {

// The shared read of [offset, offset + size) of name into buf (size < 0:
// the whole array, its size sent with the stamp and buf resized to it).
void read_shared(const char* name, int64_t offset, void* fixed, int64_t size, std::vector<char>* whole) {
  const bool entire = whole != nullptr;
  if (msg_nproc == 1) {
    if (entire) {
      const int e = lookup(name);
      whole->resize(static_cast<size_t>(e < 0 ? 0 : std::max<int64_t>(entry_length(e) - offset, 0)));
    }
    store_read(name, offset, entire ? whole->data() : fixed, entire ? static_cast<int64_t>(whole->size()) : size);
    return;
  }
  if (offset < 0 || (!entire && size < 0)) {
    std::printf("\n%d: shared read %.16s(%lld:%lld)?\n", msg_rank, name, static_cast<long long>(offset),
                static_cast<long long>(size));
    msg_abort();
  }
  // The master's stamp of the array and, for a whole array, its size.
  int64_t head[2] = {0, size};
  if (msg_master) {
    const int e = lookup_or_abort(name, "read");
    head[0] = store.entries[e].stamp;
    if (entire) head[1] = entry_length(e) - offset;
  }
  msg_op(head, entire ? 2 : 1, MSG_INT64, 0, 'b');
  const int64_t stamp = head[0];
  size = head[1];
  if (entire) whole->resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  char* buf = entire ? whole->data() : static_cast<char*>(fixed);
  if (msg_master) store_read(name, offset, buf, size);  // ends the run if the range is not there

  char key[kStoreNameLen];
  make_key(name, key);
  SharedCopy* slot = nullptr;
  for (SharedCopy& c : shared)
    if (c.stamp >= 0 && c.offset == offset && c.size == size && std::memcmp(c.name, key, kStoreNameLen) == 0) slot = &c;
  ++shared_clock;
  if (slot != nullptr && slot->stamp == stamp) {
    if (!msg_master) std::memcpy(buf, slot->bytes.data(), static_cast<size_t>(size));
    slot->last_use = shared_clock;
    return;
  }
  // msg_op counts are 32-bit: the range crosses in 1-GiB pieces.
  constexpr int64_t kPiece = int64_t{1} << 30;
  for (int64_t done = 0; done < size; done += kPiece)
    msg_op(buf + done, static_cast<int>(std::min(kPiece, size - done)), MSG_BYTE, 0, 'b');
  if (slot != nullptr) shared_drop(slot);
  if (size > kSharedKeptBytes) return;
  for (;;) {
    SharedCopy* free_slot = nullptr;
    for (SharedCopy& c : shared)
      if (c.stamp < 0) free_slot = &c;
    if (free_slot != nullptr && shared_bytes + size <= kSharedKeptBytes) {
      slot = free_slot;
      break;
    }
    shared_drop(shared_oldest());
  }
  shared_bytes += size;
  std::memcpy(slot->name, key, kStoreNameLen);
  slot->offset = offset;
  slot->size = size;
  slot->stamp = stamp;
  slot->last_use = shared_clock;
  if (!msg_master) slot->bytes.assign(buf, buf + size);
}

}  // namespace

void store_read_shared(const char* name, int64_t offset, void* buf, int64_t size) {
  read_shared(name, offset, buf, size, nullptr);
}

void store_read_shared_from(const char* name, int64_t offset, std::vector<char>* bytes) {
  read_shared(name, offset, nullptr, -1, bytes);
}

void store_report() {
  int64_t use[3];
  store_op(nullptr, 0, use, 0, 'u');
  if (!msg_master) {
    msg_op(use, 3, MSG_INT64, 0, 's');
    return;
  }
  std::printf("  Disk  used = %8lld KB,  %12lld KB written, %12lld KB read\n", static_cast<long long>(use[0]),
              static_cast<long long>(use[1]), static_cast<long long>(use[2]));
  for (int p = 1; p < msg_nproc; ++p) {
    msg_op(use, 3, MSG_INT64, p, 'r');
    std::printf("  Disk  used = %8lld KB,  %12lld KB written, %12lld KB read\n", static_cast<long long>(use[0]),
                static_cast<long long>(use[1]), static_cast<long long>(use[2]));
  }
}

void store_copy(const char* dst, const char* src, int64_t dst_offset, int64_t src_offset,
                int64_t size) {
  void* block = mem_alloc(size);
  store_read(src, src_offset, block, size);
  store_write(dst, dst_offset, block, size);
  mem_free(block);
}
