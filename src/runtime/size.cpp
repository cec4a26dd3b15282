/*
 * Computes sizes with saturating arithmetic and ends the run when one exceeds the arena. Products
 * and binomials go through size_mul, so one overflow carries to the final check. Both checks let
 * size_beyond decide and format the message, then differ only in which processes print it.
 */
#include "runtime/size.hpp"

#include <cstdio>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

int64_t size_mul(int64_t a, int64_t b) {
  if (a < 0 || b < 0 || a == kSizeTooLarge || b == kSizeTooLarge) return kSizeTooLarge;
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r) || r == kSizeTooLarge) return kSizeTooLarge;
  return r;
}

int64_t size_add(int64_t a, int64_t b) {
  if (a < 0 || b < 0 || a == kSizeTooLarge || b == kSizeTooLarge) return kSizeTooLarge;
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return kSizeTooLarge;
  return r;
}

// A zero factor after an overflow does not bring the product back to 0.
int64_t size_product(std::initializer_list<int64_t> factors) {
  int64_t r = 1;
  for (int64_t f : factors) r = size_mul(r, f);
  return r;
}

int64_t size_binomial(int64_t n, int64_t k) {
  if (n < 0 || k < 0 || k > n) return 0;
  if (k > n - k) k = n - k;
  // r = C(n - k + i, i) after step i; each step is exact, and r * (n - k + i)
  // is formed without wrapping by dividing the common factor out first.
  int64_t r = 1;
  // Euclid's algorithm cancels d against a, then b. For C(5, 2), step 2 has a = 4, b = 5, d = 2,
  // which reduces to 2 * 5 = 10.
  for (int64_t i = 1; i <= k; ++i) {
    const int64_t m = n - k + i;
    int64_t a = r, b = m, d = i;
    for (int64_t* x : {&a, &b}) {
      int64_t p = *x, q = d;
      while (q != 0) {
        const int64_t t = p % q;
        p = q;
        q = t;
      }
      *x /= p;
      d /= p;
    }
    r = size_mul(a, b);
    // C(m, i) never falls from step to step, so an overflow here means the result cannot fit
    // either.
    if (r == kSizeTooLarge) return r;
    r /= d;  // d is 1 here: C(m, i) is an integer and a, b hold every factor
  }
  return r;
}

int size_beyond(char* line, int n, const char* what, int64_t bytes, int64_t limit) {
  if (bytes >= 0 && bytes <= limit) return 0;
  constexpr int64_t kMB = 1048576;
  const long long memory = static_cast<long long>(limit / kMB);
  // The size is rounded up, so one byte over 5 MB prints as 6 MB, while the limit is truncated.
  if (bytes < 0 || bytes == kSizeTooLarge)
    std::snprintf(line, static_cast<size_t>(n), "\n %s needs more than %lld MB; the memory given is %lld MB\n", what,
                  static_cast<long long>(kSizeTooLarge / kMB), memory);
  else
    std::snprintf(line, static_cast<size_t>(n), "\n %s needs %lld MB; the memory given is %lld MB\n", what,
                  static_cast<long long>(bytes / kMB + (bytes % kMB != 0 ? 1 : 0)), memory);
  return 1;
}

void size_check_memory(const char* what, int64_t bytes) {
  char line[400];
  if (!size_beyond(line, sizeof line, what, bytes, mem_capacity())) return;
  // line + 1 skips the leading newline, which puts the rank on the same line as the message.
  if (msg_master)
    std::printf("%s", line);
  else
    std::printf("\n%d:%s", msg_rank, line + 1);
  msg_abort();
}

void size_check_memory_alike(const char* what, int64_t bytes) {
  char line[400];
  if (!size_beyond(line, sizeof line, what, bytes, mem_capacity())) return;
  // A worker ends the run silently, so a size that only one process computes belongs in
  // size_check_memory.
  if (msg_master) std::printf("%s", line);
  msg_abort();
}
