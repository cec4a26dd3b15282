// Helpers of the full-space solvers and drivers (this folder only): the
// orbital classes of a coefficient array, one arena block of class blocks
// cut from H and V, the eight permutational positions of an integral and
// the unpacking of a triangle.
#pragma once

#include <cstdint>

// The classes c, o, v of the coefficient rows: first row and count of each.
struct FsClasses {
  const double* C[3];
  int n[3];
  int slot(char c) const { return c == 'c' ? 0 : c == 'o' ? 1 : 2; }
};
// Nc core rows, then No occupied rows, then the virtual rows of C (N rows
// of N).
FsClasses fs_classes(const double* C, int N, int Nc, int No);

// One arena block with the class blocks named (class letters fastest index
// first: "vvoo", "oc"); fill: two letters from H by ook_tran2, four from V by
// ook_tran4 with the flags; else every block zeroed. The caller frees base.
struct FsBlocks {
  double* base = nullptr;
  double* p[32] = {};
};
FsBlocks fs_make_blocks(const char* const* names, int count, const FsClasses& k, const double* H, const double* V,
                        int N, bool fill, int flags);
// Adds the blocks back over the basis: two-letter blocks into D by
// ook_back_tran2, four-letter ones into P by ook_back_tran4 with the flags,
// in the order of the index list.
void fs_back_blocks(const FsBlocks& b, const char* const* names, const int* order, int count, const FsClasses& k,
                    double* D, double* P, int N, int flags);

// Element count of a block.
int64_t fs_block_size(const char* name, const FsClasses& k);

// The eight positions of (ij|kl) in an n^4 array (Mulliken order):
// (ij|kl), (ji|kl), (ij|lk), (ji|lk), (kl|ij), (lk|ij), (kl|ji), (lk|ji).
void fs_eight_positions(int64_t i, int64_t j, int64_t k, int64_t l, int64_t n, int64_t* at);
// The packed triangle T (n(n+1)/2) as the full symmetric n x n A.
void fs_unpack_square(double* A, const double* T, int64_t n);
// Refuses (message, status 1) a full-space run that cannot be held: n^4
// elements of 2^31 or more, or less arena than need bytes.
void fs_check_size(const char* theory, int n, int64_t need);
