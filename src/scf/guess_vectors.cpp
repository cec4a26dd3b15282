// The orbital save file and its text block.
//
// One-component file (native little-endian, no padding): int32 N, then
// double[N] alpha energies, double[N N] alpha orbitals (orbital after
// orbital), double[N] beta energies, double[N N] beta orbitals; 4 + 16N +
// 16N^2 bytes. Two-component file: int32 n, double[n] energies, n n complex
// coefficients (real, imaginary), orbital after orbital; 4 + 8n + 16n^2
// bytes.
//
// The file comes from outside the run: the readers open it read-only, accept
// it only at exactly the length its count implies and with every value
// finite, and touch the store only after all of it has been read and
// checked; every refusal names its cause. The writer writes a temporary file
// beside the target and renames it over the target only when every write
// succeeded, so a failed save keeps the previous file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"

namespace {

int64_t one_component_bytes(int64_t n) { return 4 + 16 * n + 16 * n * n; }
int64_t two_component_bytes(int64_t n) { return 4 + 8 * n + 16 * n * n; }

// Moves exactly size bytes with io (::read or ::write) in pieces of at most
// 1 GiB, resuming after EINTR; false on an error or an early end.
template <class Byte, class Io>
bool transfer_all(int fd, Byte* p, int64_t size, Io io) {
  while (size > 0) {
    const ssize_t done = io(fd, p, static_cast<size_t>(size < (1 << 30) ? size : (1 << 30)));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    size -= done;
  }
  return true;
}

bool read_all(int fd, void* buf, int64_t size) { return transfer_all(fd, static_cast<char*>(buf), size, ::read); }

bool write_all(int fd, const void* buf, int64_t size) {
  return transfer_all(fd, static_cast<const char*>(buf), size, ::write);
}

// Index of the first value that is not finite, or -1.
int64_t first_not_finite(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return i;
  return -1;
}

// Opens the save file and checks its count and length against the layout
// the caller expects (two_component selects it, n its count); returns the
// descriptor, or -1 with the cause printed.
int open_checked(const char* file, int64_t n, bool two_component) {
  if (file == nullptr || file[0] == '\0') {
    std::printf(" orbital save file: no file name given (read=1 of the guess group reads the file that save= of the"
                " control group names)\n");
    return -1;
  }
  const int fd = ::open(file, O_RDONLY);
  if (fd < 0) {
    std::printf(" orbital save file '%s': %s\n", file, std::strerror(errno));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::printf(" orbital save file '%s': not a regular file\n", file);
    ::close(fd);
    return -1;
  }
  int32_t count = 0;
  if (!read_all(fd, &count, 4)) {
    std::printf(" orbital save file '%s': shorter than its 4-byte orbital count\n", file);
    ::close(fd);
    return -1;
  }
  const int64_t size = st.st_size;
  const int64_t want = two_component ? two_component_bytes(n) : one_component_bytes(n);
  if (count != n) {
    std::printf(" orbital save file '%s': holds %d orbitals, this run has %lld\n", file, count,
                static_cast<long long>(n));
    ::close(fd);
    return -1;
  }
  if (size != want) {
    const int64_t other = two_component ? one_component_bytes(n) : two_component_bytes(n);
    if (size == other)
      std::printf(" orbital save file '%s': written in the %s form, this run reads the %s form\n", file,
                  two_component ? "one-component" : "two-component", two_component ? "two-component" : "one-component");
    else
      std::printf(" orbital save file '%s': %lld bytes, %lld orbitals need exactly %lld (%s)\n", file,
                  static_cast<long long>(size), static_cast<long long>(n), static_cast<long long>(want),
                  size < want ? "truncated" : "data beyond the orbitals");
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads the rest of the file (bytes after the count) into buf and checks
// that every value is finite; closes fd.
bool read_body(int fd, const char* file, double* buf, int64_t ndouble) {
  const bool ok = read_all(fd, buf, 8 * ndouble);
  ::close(fd);
  if (!ok) {
    std::printf(" orbital save file '%s': read error or early end\n", file);
    return false;
  }
  const int64_t bad = first_not_finite(buf, ndouble);
  if (bad >= 0) {
    std::printf(" orbital save file '%s': double %lld after the count is not a finite number\n", file,
                static_cast<long long>(bad + 1));
    return false;
  }
  return true;
}

void print_block_set(const char* P, const char* en, const char* cn, const double* e, const double* C, int N) {
  for (int i = 0; i < N; ++i) {
    std::printf("%s %s(%d)=%+22.15e %s(%lld)=", P, en, i + 1, e[i], cn, static_cast<long long>(N) * i + 1);
    for (int k = 0; k < N; ++k) {
      if (k % 5 == 0) std::printf("\n%s", P);
      std::printf(" %+22.15e", C[static_cast<int64_t>(i) * N + k]);
    }
    std::printf("\n");
  }
}

}  // namespace

int guess_read_vectors(const char* file, int N) {
  const int fd = open_checked(file, N, false);
  if (fd < 0) return 1;
  const int64_t NN = static_cast<int64_t>(N) * N, set = N + NN;
  double* buf = mem_alloc_n<double>(2 * set);
  if (!read_body(fd, file, buf, 2 * set)) {
    mem_free(buf);
    return 1;
  }
  // An orbital without a nonzero coefficient (a file of zeros, as a
  // damaged one may be), or with coefficients so small that their squares
  // are 0 in double precision (a saved orbital is normalised, its
  // coefficients of order 1), ended the SCF's orthonormalisation at
  // " orthogonalize? s(0)= 0".
  for (int spin = 0; spin < 2; ++spin)
    for (int i = 0; i < N; ++i) {
      const double* c = buf + spin * set + N + static_cast<int64_t>(i) * N;
      const char* which = spin == 0 ? "alpha" : "beta";
      double norm2 = 0.0, largest = 0.0;
      for (int k = 0; k < N; ++k) {
        norm2 += c[k] * c[k];
        largest = std::fmax(largest, std::fabs(c[k]));
      }
      if (norm2 >= DBL_MIN) continue;
      if (largest == 0.0)
        std::printf(" orbital save file '%s': %s orbital %d has no nonzero coefficient; the file holds no orbitals"
                    " there (damaged?): save them again, or leave read out for the default start\n",
                    file, which, i + 1);
      else
        std::printf(" orbital save file '%s': %s orbital %d has coefficients of at most %.3e, too small to be"
                    " normalised in double precision (a saved orbital is normalised, its coefficients of order 1;"
                    " damaged?): save them again, or leave read out for the default start\n",
                    file, which, i + 1, largest);
      mem_free(buf);
      return 1;
    }
  int32_t* order = mem_alloc_n<int32_t>(N);
  const char* names[2][3] = {{"guess_na", "ea", "Ca"}, {"guess_nb", "eb", "Cb"}};
  for (int spin = 0; spin < 2; ++spin) {
    double* e = buf + spin * set;
    double* C = e + N;
    store_read(names[spin][0], 0, order, 4LL * N);
    mat_permute_rows(e, order, 1, N);
    mat_permute_rows(C, order, N, N);
    store_write(names[spin][1], 0, e, 8LL * N);
    store_write(names[spin][2], 0, C, 8 * NN);
  }
  mem_free(buf);
  return 0;
}

int guess_read_vectors_two_component(const char* file, const char* orbitals, const char* energies,
                                     const char* order_name, int n) {
  const int fd = open_checked(file, n, true);
  if (fd < 0) return 1;
  const int64_t ncoef = 2LL * n * n;
  double* buf = mem_alloc_n<double>(n + ncoef);
  if (!read_body(fd, file, buf, n + ncoef)) {
    mem_free(buf);
    return 1;
  }
  int32_t* order = mem_alloc_n<int32_t>(n);
  store_read(order_name, 0, order, 4LL * n);
  mat_permute_rows(buf, order, 1, n);
  mat_permute_rows(buf + n, order, 2 * n, n);  // an orbital is a row of 2n doubles
  store_write(energies, 0, buf, 8LL * n);
  store_write(orbitals, 0, buf + n, 8 * ncoef);
  mem_free(buf);
  return 0;
}

bool scf_write_all(int fd, const void* buf, int64_t size) { return write_all(fd, buf, size); }

bool scf_save_target_special(const char* file) {
  struct stat target;
  return ::lstat(file, &target) == 0 && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode);
}

void scf_write_vectors(const char* file, const char* Ca, const char* Cb, const char* ea, const char* eb,
                       int nbasis) {
  if (!msg_master || file == nullptr || file[0] == '\0') return;
  const int N = nbasis;
  const int64_t NN = static_cast<int64_t>(N) * N;
  double* buf = mem_alloc_n<double>(NN + N);
  double* e = buf;
  double* C = buf + N;
  if (std::strcmp(file, ".") == 0) {
    const char* P = "ce>";
    std::printf("%s$vector\n", P);
    store_read(ea, 0, e, 8LL * N);
    store_read(Ca, 0, C, 8 * NN);
    print_block_set(P, "ea", "Ca", e, C, N);
    store_read(eb, 0, e, 8LL * N);
    store_read(Cb, 0, C, 8 * NN);
    print_block_set(P, "eb", "Cb", e, C, N);
    std::printf("%s$end\n", P);
    mem_free(buf);
    return;
  }
  // Temporary file in the target's directory, renamed over the target. A
  // target that is neither a file nor a link (a device such as /dev/null,
  // a pipe, a folder) is not replaced: renaming over a device node would
  // put a plain file in its place for every program of the machine.
  if (scf_save_target_special(file)) {
    std::printf("\n orbital save file '%s': not a plain file (a device, pipe or folder), which saving would "
                "replace; the orbitals are not saved: name a file\n",
                file);
    mem_free(buf);
    return;
  }
  std::string tmp = std::string(file) + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  const char* cause = nullptr;
  int err = 0;
  if (fd < 0) {
    cause = "cannot create a file beside it";
    err = errno;
  } else {
    ::fchmod(fd, 0600);
    const int32_t n32 = N;
    bool ok = write_all(fd, &n32, 4);
    const char* names[2][2] = {{ea, Ca}, {eb, Cb}};
    for (int spin = 0; spin < 2 && ok; ++spin) {
      store_read(names[spin][0], 0, e, 8LL * N);
      store_read(names[spin][1], 0, C, 8 * NN);
      ok = write_all(fd, buf, 8 * (NN + N));
    }
    if (!ok) err = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (ok && ::rename(tmp.c_str(), file) != 0) {
      err = errno;
      cause = "cannot replace it";
    } else if (!ok) {
      cause = "write failed";
    }
    if (cause) ::unlink(tmp.c_str());
  }
  if (cause)
    std::printf("\n orbital save file '%s': %s (%s); the orbitals are not saved and a previous file is kept\n", file,
                cause, err ? std::strerror(err) : "no space");
  mem_free(buf);
}
