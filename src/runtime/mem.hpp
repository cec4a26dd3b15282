// The memory arena: one block per process, handed out in strict stack order.
//
// Every block starts on a 64-byte boundary and its length is the requested
// size rounded up to 64 bytes. Freeing a block frees every block allocated
// after it. The peak use is kept for the final report. Blocks are owned by
// the arena; callers free them in reverse order of allocation.
#pragma once

#include <cstdint>

// Core entry: op 0 initialise with size bytes, 1 allocate size bytes (address
// stored through ptr_ptr), -1 free the block at *ptr_ptr, 'l' bytes left,
// 'u' peak use in bytes, 'c' the arena's size in bytes, 'b' the number of
// further blocks the arena can hand out (it holds at most 65536 live
// blocks at once), 'h' the highest use in bytes since the last 'h' (or
// since op 0), the watch then restarting at the present use. Any other op
// returns 0.
int64_t mem_op(void** ptr_ptr, int64_t size, int op);

void mem_init(int64_t size);     // op 0
void* mem_alloc(int64_t size);   // op 1; size in bytes, 0 or more
void mem_free(void* ptr);        // op -1: releases ptr and every later block
int64_t mem_left();              // largest size a following mem_alloc obtains
int64_t mem_block_bytes(int64_t size);  // arena bytes a block of size bytes takes (size rounded up to 64)
int64_t mem_peak();              // op 'u'
int64_t mem_watch();             // op 'h': highest use since the last call
int64_t mem_capacity();          // op 'c': the size given to mem_init
int64_t mem_blocks_left();       // op 'b': live blocks a following mem_alloc may add
void mem_report();               // collective; master prints each peak in KB
// Asks for 4 KB pages over the whole pages of the block [p, p + n) before
// it is first touched (the arena asks for 2 MB pages): for a large block
// that is filled once and then only read. A hint; nothing changes where it
// is not supported.
void mem_advise_small_pages(void* p, int64_t n);
// The line after a request for memory beside the arena that the machine
// refused (a container's heap block, a mapping): the arena's size and what
// to change.
void mem_print_beside_arena();

// Typed allocation of n elements from the arena.
template <class T>
T* mem_alloc_n(int64_t n) {
  return static_cast<T*>(mem_alloc(n * static_cast<int64_t>(sizeof(T))));
}
