// Helpers of the full-space solvers and drivers (fsblocks.hpp).
#include "correlation/fullspace/fsblocks.hpp"

#include <cstdio>
#include <cstring>

#include "correlation/fullspace/fullspace.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

FsClasses fs_classes(const double* C, int N, int Nc, int No) {
  const int64_t n = N;
  return {{C, C + n * Nc, C + n * (Nc + No)}, {Nc, No, N - Nc - No}};
}

int64_t fs_block_size(const char* name, const FsClasses& k) {
  int64_t s = 1;
  for (const char* c = name; *c; ++c) s *= k.n[k.slot(*c)];
  return s;
}

FsBlocks fs_make_blocks(const char* const* names, int count, const FsClasses& k, const double* H, const double* V,
                        int N, bool fill, int flags) {
  FsBlocks b;
  if (count > 32) msg_abort();
  int64_t total = 0;
  for (int x = 0; x < count; ++x) total += fs_block_size(names[x], k);
  b.base = mem_alloc_n<double>(total > 0 ? total : 1);
  int64_t off = 0;
  for (int x = 0; x < count; ++x) {
    const char* s = names[x];
    const int64_t size = fs_block_size(s, k);
    b.p[x] = b.base + off;
    off += size;
    if (!fill) {
      for (int64_t t = 0; t < size; ++t) b.p[x][t] = 0.0;
    } else if (std::strlen(s) == 2) {
      const int a = k.slot(s[0]), c = k.slot(s[1]);
      ook_tran2(b.p[x], H, k.C[a], k.C[c], N, k.n[a], k.n[c]);
    } else {
      const int a = k.slot(s[0]), bb = k.slot(s[1]), c = k.slot(s[2]), d = k.slot(s[3]);
      ook_tran4(b.p[x], V, k.C[a], k.C[bb], k.C[c], k.C[d], N, k.n[a], k.n[bb], k.n[c], k.n[d], flags);
    }
  }
  return b;
}

void fs_back_blocks(const FsBlocks& b, const char* const* names, const int* order, int count, const FsClasses& k,
                    double* D, double* P, int N, int flags) {
  for (int y = 0; y < count; ++y) {
    const int x = order[y];
    const char* s = names[x];
    if (std::strlen(s) == 2) {
      const int a = k.slot(s[0]), c = k.slot(s[1]);
      ook_back_tran2(b.p[x], D, k.C[a], k.C[c], N, k.n[a], k.n[c]);
    } else {
      const int a = k.slot(s[0]), bb = k.slot(s[1]), c = k.slot(s[2]), d = k.slot(s[3]);
      ook_back_tran4(b.p[x], P, k.C[a], k.C[bb], k.C[c], k.C[d], N, k.n[a], k.n[bb], k.n[c], k.n[d], flags);
    }
  }
}

void fs_eight_positions(int64_t i, int64_t j, int64_t k, int64_t l, int64_t n, int64_t* at) {
  const auto idx = [n](int64_t a, int64_t b, int64_t c, int64_t d) { return ((a * n + b) * n + c) * n + d; };
  at[0] = idx(i, j, k, l);
  at[1] = idx(j, i, k, l);
  at[2] = idx(i, j, l, k);
  at[3] = idx(j, i, l, k);
  at[4] = idx(k, l, i, j);
  at[5] = idx(l, k, i, j);
  at[6] = idx(k, l, j, i);
  at[7] = idx(l, k, j, i);
}

void fs_unpack_square(double* A, const double* T, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) A[i * n + j] = A[j * n + i] = T[i * (i + 1) / 2 + j];
}

void fs_check_size(const char* theory, int n, int64_t need) {
  const int64_t nn = n, n4 = nn * nn * nn * nn;
  if (n4 >= (int64_t{1} << 31)) {
    if (msg_master)
      std::printf("\n %s: the array \"ci_Vnnnn\" of %lld integrals over %d functions is too large (at most 2^31 - 1"
                  " elements)\n", theory, static_cast<long long>(n4), n);
    std::fflush(stdout);
    msg_abort();
  }
  if (mem_left() < need) {
    if (msg_master)
      std::printf("\n %s: the arrays \"ci_Vnnnn\" and \"ci_Pnnnn\" and their work copies need %.1f MB of memory,"
                  " %.1f MB are left: raise the memory in the system group\n",
                  theory, need / 1048576.0, mem_left() / 1048576.0);
    std::fflush(stdout);
    msg_abort();
  }
}
