// Configuration classes, the configuration list and the state table of the
// configuration-list CI.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/mcscf/casci_strings.hpp"
#include "correlation/mcscf/mrci.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/size.hpp"

namespace {

// A loop of a class: k holes (inactive) or particles (virtual) of one spin.
struct Loop {
  int beta;      // 0 alpha, 1 beta
  int particle;  // 0 hole, 1 particle
  int k;         // 1 or 2
};

struct ClassDef {
  int hA, hB, pA, pB;
  int nloops;
  Loop loops[4];  // outer to inner
};

constexpr Loop hA1{0, 0, 1}, hB1{1, 0, 1}, pA1{0, 1, 1}, pB1{1, 1, 1};
constexpr Loop hA2{0, 0, 2}, hB2{1, 0, 2}, pA2{0, 1, 2}, pB2{1, 1, 2};

constexpr ClassDef kClasses[26] = {
    {0, 0, 0, 0, 0, {}},
    {1, 0, 0, 0, 1, {hA1}},
    {0, 1, 0, 0, 1, {hB1}},
    {0, 0, 1, 0, 1, {pA1}},
    {0, 0, 0, 1, 1, {pB1}},
    {1, 0, 1, 0, 2, {hA1, pA1}},
    {0, 1, 0, 1, 2, {hB1, pB1}},
    {0, 1, 1, 0, 2, {hB1, pA1}},
    {1, 0, 0, 1, 2, {hA1, pB1}},
    {2, 0, 0, 0, 1, {hA2}},
    {0, 2, 0, 0, 1, {hB2}},
    {1, 1, 0, 0, 2, {hB1, hA1}},
    {0, 0, 2, 0, 1, {pA2}},
    {0, 0, 0, 2, 1, {pB2}},
    {0, 0, 1, 1, 2, {pB1, pA1}},
    {2, 0, 1, 0, 2, {hA2, pA1}},
    {0, 2, 0, 1, 2, {hB2, pB1}},
    {1, 1, 0, 1, 3, {hB1, hA1, pB1}},
    {1, 1, 1, 0, 3, {hA1, hB1, pA1}},
    {1, 0, 2, 0, 2, {hA1, pA2}},
    {0, 1, 0, 2, 2, {hB1, pB2}},
    {0, 1, 1, 1, 3, {hB1, pB1, pA1}},
    {1, 0, 1, 1, 3, {hA1, pA1, pB1}},
    {2, 0, 2, 0, 2, {hA2, pA2}},
    {0, 2, 0, 2, 2, {hB2, pB2}},
    {1, 1, 1, 1, 4, {hB1, hA1, pB1, pA1}},
};

// Next k-subset (ascending elements s) of 0..n-1 in co-lexical order;
// false after the last one.
bool next_subset(int32_t* s, int k, int n) {
  int i = 0;
  while (i < k && s[i] + 1 == (i + 1 < k ? s[i + 1] : n)) ++i;
  if (i == k) return false;
  ++s[i];
  for (int j = 0; j < i; ++j) s[j] = j;
  return true;
}
void first_subset(int32_t* s, int k) {
  for (int j = 0; j < k; ++j) s[j] = j;
}

}  // namespace

void mrci_configuration_classes(int32_t* list, int32_t* counts, int No, int Nf, int Na, int Nb, int Nv) {
  // Counted in checked 64-bit arithmetic: the list addresses its
  // configurations in 32 bits, so a larger list is refused.
  int64_t total = 0;
  for (int c = 0; c < 26; ++c) {
    const ClassDef& d = kClasses[c];
    const int64_t n = size_product({size_binomial(Nf, Na + d.hA - d.pA), size_binomial(Nf, Nb + d.hB - d.pB),
                                    size_binomial(No, d.hA), size_binomial(No, d.hB), size_binomial(Nv, d.pA),
                                    size_binomial(Nv, d.pB)});
    total = size_add(total, n);
    if (total > INT32_MAX) {
      if (msg_master)
        std::printf("\n GCI: the configuration list of %d active and %d virtual orbitals holds more than %d"
                    " configurations\n", No + Nf, Nv, INT32_MAX);
      msg_abort();
    }
    counts[c] = static_cast<int32_t>(n);
  }
  counts[26] = static_cast<int32_t>(total);
  if (!list) return;
  // Scratch: the two active strings, and holes/particles of each spin.
  int32_t* scr = mem_alloc_n<int32_t>(Na + Nb + 8 + 8);
  int32_t *sa = scr, *sb = scr + Na + 2;
  int32_t* sets = sb + Nb + 2;  // [spin][particle][2]
  int32_t* out = list;
  for (int c = 0; c < 26; ++c) {
    if (counts[c] == 0) continue;
    const ClassDef& d = kClasses[c];
    const int ka = Na + d.hA - d.pA, kb = Nb + d.hB - d.pB;
    auto set = [&](const Loop& l) { return sets + (l.beta * 2 + l.particle) * 2; };
    first_subset(sb, kb);
    do {
      first_subset(sa, ka);
      do {
        for (int i = 0; i < d.nloops; ++i) first_subset(set(d.loops[i]), d.loops[i].k);
        while (true) {
          for (int spin = 0; spin < 2; ++spin) {
            const int h = spin ? d.hB : d.hA, p = spin ? d.pB : d.pA, k = spin ? kb : ka;
            const int32_t* holes = sets + (spin * 2 + 0) * 2;
            const int32_t* parts = sets + (spin * 2 + 1) * 2;
            const int32_t* s = spin ? sb : sa;
            for (int i = 0, t = 0; i < No; ++i) {
              if (t < h && holes[t] == i) {
                ++t;
                continue;
              }
              *out++ = i;
            }
            for (int t = 0; t < k; ++t) *out++ = No + s[t];
            for (int t = 0; t < p; ++t) *out++ = No + Nf + parts[t];
          }
          // Odometer over the loops, the last one fastest.
          int i = d.nloops - 1;
          for (; i >= 0; --i) {
            const Loop& l = d.loops[i];
            if (next_subset(set(l), l.k, l.particle ? Nv : No)) break;
            first_subset(set(l), l.k);
          }
          if (i < 0) break;
        }
      } while (next_subset(sa, ka, Nf));
    } while (next_subset(sb, kb, Nf));
  }
  mem_free(scr);
}

void mrci_print_states(const double* V, const double* E, const int32_t* list, const int32_t* counts, int No, int Nf,
                       int Na, int Nb, int Nv, int last, int K, double threshold) {
  const int M = No + Nf + Nv, rec = 2 * No + Na + Nb;
  int64_t NT = 0;
  for (int c = 0; c <= last; ++c) NT += counts[c];
  int32_t* flag = mem_alloc_n<int32_t>(2 * int64_t{M} + 1);
  int32_t *fa = flag, *fb = flag + M;
  std::printf("\n%*s", M + 13, "");
  for (int k = 0; k < K; ++k) std::printf(" %11.5lf", E[k]);
  std::printf("\n");
  int64_t I = 0;
  for (int c = 0; c <= last; ++c) {
    std::printf(" %2d:\n", c);
    for (int64_t e = I + counts[c]; I < e; ++I) {
      double big = 0.0;
      for (int k = 0; k < K; ++k) big = std::max(big, std::fabs(V[k * NT + I]));
      if (big < threshold) continue;
      std::fill(flag, flag + 2 * M, 0);
      const int32_t* r = list + I * rec;
      for (int t = 0; t < No + Na; ++t) fa[r[t]] = 1;
      for (int t = 0; t < No + Nb; ++t) fb[r[No + Na + t]] = 1;
      std::printf(" %7lld |", static_cast<long long>(I));
      // Inactive, active and virtual groups, each closed by a bar.
      const int ends[3] = {No, No + Nf, M};
      for (int g = 0, p = 0; g < 3; ++g) {
        for (; p < ends[g]; ++p) std::putchar("0AB2"[fa[p] + 2 * fb[p]]);
        std::putchar('|');
      }
      for (int k = 0; k < K; ++k) {
        // A coefficient that rounds to zero prints unsigned: its sign is
        // rounding noise and would differ between process counts.
        const double x = V[k * NT + I];
        std::printf("  %10.7lf", std::fabs(x) < 5e-8 ? 0.0 : x);
      }
      std::printf("\n");
    }
  }
  mem_free(flag);
}
