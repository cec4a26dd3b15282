// String enumeration and replacement lists of the complete-active-space CI.
#include "correlation/mcscf/casci_strings.hpp"

#include "correlation/reference/strci.hpp"

namespace cas_str {

// Numbers the strings of n electrons over No orbitals in co-lexical order and lists the
// replacements of one string with their signs and addresses. The parts rely on one shared order:
// the binomial sums formed in singles and doubles are positions in what enumerate writes. Output
// needs the room given by singles_size and doubles_size, since no bound is checked here.
int32_t count(int No, int n) { return strci_binomial(No, n); }

void enumerate(int32_t* out, int No, int n) {
  const int32_t ns = count(No, n);
  if (n == 0 || ns == 0) return;
  int32_t* s = out;
  for (int k = 0; k < n; ++k) s[k] = k;
  // Ending at ns - 1 keeps the search below from starting on the last string, where no element can
  // move. No = 4, n = 2 runs 01, 02, 12, 03, 13, 23.
  for (int32_t i = 1; i < ns; ++i) {
    int32_t* t = s + n;
    for (int k = 0; k < n; ++k) t[k] = s[k];
    // Raise the lowest element that can move; reset those below it.
    int k = 0;
    while (t[k] + 1 == (k + 1 < n ? t[k + 1] : No)) ++k;
    ++t[k];
    for (int j = 0; j < k; ++j) t[j] = j;
    s = t;
  }
}

int32_t address(const Tables& tb, const int32_t* s, int n) {
  int32_t a = 0;
  // For {1, 2} this gives C(1,1) + C(2,2) = 2, the third string.
  for (int k = 0; k < n; ++k) a += tb.t(k, s[k]);
  return a;
}

int64_t singles_size(int No, int n) { return n <= 0 ? 0 : int64_t{n} * (No - n + 1); }
int64_t doubles_size(int No, int n) {
  if (n < 2) return 0;
  const int64_t f = No - n + 2;
  return int64_t{n} * (n - 1) / 2 * (f * (f - 1) / 2);
}

int singles(Rep1* out, const Tables& tb, const int32_t* s, int n, int32_t* work) {
  const int m = n - 1;
  // low[g] = sum_{t<g} T[t][r_t]; high[g] = sum_{t>=g} T[t+1][r_t].
  int32_t *r = work, *low = work + n, *high = work + 2 * n + 1;
  int cnt = 0;
  for (int k = 0; k < n; ++k) {
    for (int t = 0, u = 0; t < n; ++t)
      if (t != k) r[u++] = s[t];
    low[0] = 0;
    for (int t = 0; t < m; ++t) low[t + 1] = low[t] + tb.t(t, r[t]);
    high[m] = 0;
    for (int t = m - 1; t >= 0; --t) high[t] = high[t + 1] + tb.t(t + 1, r[t]);
    int g = 0;
    for (int q = 0; q < tb.No; ++q) {
      if (g < m && r[g] == q) {
        ++g;
        continue;
      }
      // Putting back q = s[k] gives g = k, so the sign is +1 and the address is that of s.
      out[cnt++] = Rep1{s[k], q, ((k + g) & 1) ? -1 : 1, low[g] + tb.t(g, q) + high[g]};
    }
  }
  return cnt;
}

int doubles(Rep2* out, const Tables& tb, const int32_t* s, int n, int32_t* work) {
  const int m = n - 2;
  if (m < 0) return 0;
  int32_t *r = work, *L0 = work + n, *S1 = work + 2 * n + 1, *H2 = work + 3 * n + 2;
  int cnt = 0;
  for (int k2 = 1; k2 < n; ++k2)
    for (int k1 = 0; k1 < k2; ++k1) {
      for (int t = 0, u = 0; t < n; ++t)
        if (t != k1 && t != k2) r[u++] = s[t];
      // L0[g] = sum_{t<g} T[t][r_t], S1[g] = sum_{t<g} T[t+1][r_t],
      // H2[g] = sum_{t>=g} T[t+2][r_t]: the remaining orbitals below the
      // first gap, between the gaps (moved up one) and above the second.
      L0[0] = 0;
      S1[0] = 0;
      for (int t = 0; t < m; ++t) {
        L0[t + 1] = L0[t] + tb.t(t, r[t]);
        S1[t + 1] = S1[t] + tb.t(t + 1, r[t]);
      }
      H2[m] = 0;
      for (int t = m - 1; t >= 0; --t) H2[t] = H2[t + 1] + tb.t(t + 2, r[t]);
      int gB = 0;
      for (int b = 0; b < tb.No; ++b) {
        if (gB < m && r[gB] == b) {
          ++gB;
          continue;
        }
        // S1[gB] takes every remaining orbital below b as moved up one; the address below swaps
        // S1[gA] for L0[gA], returning those under a to their own rows.
        const int32_t hiB = tb.t(gB + 1, b) + H2[gB] + S1[gB];
        int gA = 0;
        for (int a = 0; a < b; ++a) {
          if (gA < m && r[gA] == a) {
            ++gA;
            continue;
          }
          // Putting the removed pair back has gA = k1 and gB = k2 - 1, an odd sum, so odd must
          // mean +1.
          out[cnt++] = Rep2{s[k1], s[k2], a, b, ((k1 + k2 + gA + gB) & 1) ? 1 : -1,
                            L0[gA] + tb.t(gA, a) - S1[gA] + hiB};
        }
      }
    }
  return cnt;
}

}  // namespace cas_str
