// Block-index utilities: sizing block selections and moving the selected
// blocks between a full array and a packed sequence.
//
// Offset table off (B + 1 entries for B blocks): block b occupies positions
// off[b] .. off[b+1]-1 of the full array. A selection list names blocks; the
// sizing routines stop at its first negative entry, the transfer routines use
// exactly count entries. The packed sequence holds the selected blocks in
// list order, each contiguous, without gaps. A block of size 0 or less
// contributes nothing and consumes nothing of the packed sequence. The
// destination is the first argument of every transfer.
#pragma once

#include <complex>
#include <cstdint>

using cplx = std::complex<double>;

// Sum of the sizes of the first count listed blocks (stops at a negative
// entry); 0 for count < 1.
int64_t la_blk_total_size(const int* off, const int* list, int count);
// Largest block size, from 0: over blocks 0 .. count-1 when list is null,
// else over the listed blocks (stops at a negative entry); 0 for count < 1.
int la_blk_max_size(const int* off, const int* list, int count);
// full[off[b] ..] = next elements of packed, for each listed b in order.
void la_blk_scatter(double* full, const double* packed, const int* off, const int* list, int count);
void la_zblk_scatter(cplx* full, const cplx* packed, const int* off, const int* list, int count);
// full[off[b] + t] += a (next element of packed).
void la_blk_scatter_add(double* full, const double* packed, const int* off, const int* list, int count, double a);
// Appends full[off[b]] .. full[off[b+1]-1] to packed for each listed b.
void la_blk_gather(double* packed, const double* full, const int* off, const int* list, int count);
// packed element += a full[off[b] + t], in the same order.
void la_blk_gather_add(double* packed, const double* full, const int* off, const int* list, int count, double a);
