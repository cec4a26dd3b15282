#include "correlation/reference/strci.hpp"

#include <cstdio>
#include <limits>

#include "runtime/msg.hpp"

namespace {

[[noreturn]] void binomial_too_large(int n, int k, const char* width) {
  std::printf("\n Error: the binomial coefficient C(%d, %d) does not fit in %s bits\n", n, k, width);
  msg_abort();
}

}  // namespace

void strci_binomial_table(int32_t* T, int W, int R) {
  if (W <= 0) return;
  for (int n = 0; n < W; ++n) T[n] = n;
  for (int k = 1; k < R; ++k) {
    int32_t* row = T + static_cast<int64_t>(k) * W;
    const int32_t* prev = row - W;
    for (int n = 0; n < W; ++n) {
      if (n <= k) {
        row[n] = 0;
        continue;
      }
      // (n - k) prev[n] stays below 2^31 * 2^31, so the product is exact.
      const int64_t v = static_cast<int64_t>(n - k) * prev[n] / (k + 1);
      if (v > std::numeric_limits<int32_t>::max()) binomial_too_large(n, k + 1, "32");
      row[n] = static_cast<int32_t>(v);
    }
  }
}

int64_t strci_binomial64(int n, int k) {
  if (k < 0) return 0;
  if (n >= 0 && k > n) return 0;
  // r = C(n, i) before step i, so r (n - i) / (i + 1) is exact; the product
  // is formed in 128 bits so that no intermediate overflows while the result
  // fits. C(n, k) = C(n, n - k) keeps the loop short.
  if (n >= 0 && n - k < k) k = n - k;
  __int128 r = 1;
  for (int i = 0; i < k; ++i) {
    r = r * (n - i) / (i + 1);
    if (r > std::numeric_limits<int64_t>::max() || r < std::numeric_limits<int64_t>::min())
      binomial_too_large(n, k, "64");
  }
  return static_cast<int64_t>(r);
}

int32_t strci_binomial(int n, int k) {
  if (k < 0) return 0;
  if (n >= 0 && k > n) return 0;
  const int64_t r = strci_binomial64(n, k);
  if (r > std::numeric_limits<int32_t>::max() || r < std::numeric_limits<int32_t>::min()) binomial_too_large(n, k, "32");
  return static_cast<int32_t>(r);
}

void strci_sort_with_sign(int32_t* alpha, int32_t* beta, int32_t* sign, int na, int nb) {
  int32_t s = 1;
  for (int spin = 0; spin < 2; ++spin) {
    int32_t* list = spin == 0 ? alpha : beta;
    const int len = spin == 0 ? na : nb;
    for (int i = 0; i < len; ++i) {
      int m = i;
      for (int j = i + 1; j < len; ++j)
        if (list[j] < list[m]) m = j;
      if (m != i) {
        const int32_t t = list[i];
        list[i] = list[m];
        list[m] = t;
        s = -s;
      }
    }
  }
  *sign = s;
}

void strci_occupation_difference(const int32_t* A, const int32_t* B, int32_t* onlyA, int32_t* onlyB,
                                 int32_t* count, int32_t* sign, int n) {
  int32_t s = 1;
  int k = 0;
  if (n > 0) {
    // Pass over A: the orbitals B lacks, and for each the number of common
    // orbitals before it (kept in onlyB until the pass over B replaces it).
    int common = 0;
    for (int i = 0, j = 0; i < n; ++i) {
      while (j < n && B[j] < A[i]) ++j;
      if (j < n && B[j] == A[i]) {
        ++j;
        ++common;
      } else {
        onlyA[k] = A[i];
        onlyB[k] = common;
        ++k;
      }
    }
    common = 0;
    int kb = 0;
    for (int i = 0, j = 0; i < n; ++i) {
      while (j < n && A[j] < B[i]) ++j;
      if (j < n && A[j] == B[i]) {
        ++j;
        ++common;
      } else {
        if (((onlyB[kb] - common) & 1) != 0) s = -s;
        onlyB[kb] = B[i];
        ++kb;
      }
    }
    k = kb;
  }
  *count = k;
  *sign = s;
}
