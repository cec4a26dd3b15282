// One contraction term of the class-block kernels, written as the formulas
// are: out[oi] += f * A[ai] * B[bi], summed over every letter that is not
// in oi. Each index string names the letters of a block from its slowest to
// its fastest index; the extent of a letter comes from the context, and a
// block's layout is the row-major one of its letters. A letter repeated in
// one string walks a diagonal (out "cicj" reaches the elements with equal
// first and third index). A missing operand counts as 1, so a term may be a
// copy (one operand) or a constant (none).
//
// The unrestricted kernels write their alpha-side formulas once and run them
// a second time with the extents of the two spins exchanged (lower-case
// letters alpha in the first run, beta in the second) and every block
// replaced by its spin partner. A mixed-spin block that exists only in one
// order is then read through `sw`: the element [w][x][y][z] of the
// requested order is element [x][w][z][y] of the stored one.
#pragma once

#include <cstdint>

struct FsCtx {
  int ext[128];  // extent of each index letter; -1 = letter not in use
};
// Extents of the letters of each string: cl letters of the core class, ol
// occupied, vl virtual, with the counts nc, no, nv. Other letters stay -1.
void fs_ctx_set(FsCtx& c, const char* cl, int nc, const char* ol, int no, const char* vl, int nv);
void fs_ctx_clear(FsCtx& c);

// An operand; a default-constructed one is absent (counts as 1), while a
// given pointer is an operand even when null (an empty block).
struct FsIn {
  const double* p = nullptr;
  bool sw = false;
  bool given = false;
  FsIn() = default;
  FsIn(const double* q, bool s = false) : p(q), sw(s), given(true) {}
};

void fs_term(const FsCtx& c, double* out, const char* oi, double f, FsIn A = {}, const char* ai = "", FsIn B = {},
             const char* bi = "");
// Element count of a block with the given letters.
int64_t fs_size(const FsCtx& c, const char* idx);
// Sets the block with the given letters to zero (64-bit count).
void fs_zero(const FsCtx& c, double* p, const char* idx);
