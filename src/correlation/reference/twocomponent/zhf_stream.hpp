// Sequential walk over this process's complex integral stream, reading it in
// windows and (read-modify-write form) writing each window back to where it
// was read from. Used by the Fock build, the dense expansion, the quarter
// transformation and its adjoint, and the separable two-particle density.
#pragma once

#include <complex>
#include <cstdint>

using cplx = std::complex<double>;

struct ZhfStreamWalk {
  const char* name = nullptr;
  int64_t R = 0, V = 0;     // records, value units
  int32_t L = 0, S = 0;     // largest record (values), shells
  int32_t* off = nullptr;   // S+1 first spinor functions (arena)
  int64_t header_bytes = 0; // where the records start
  int64_t total = 0;        // R + V units
  int64_t W = 0;            // window units
  cplx* window = nullptr;   // arena
  int64_t base = 0, len = 0;  // window start (unit index) and units held
  int64_t pos = 0;          // next record unit
  int64_t left = 0;         // records not yet visited
  bool write_back = false;
};

// Reads the header and takes the table and the window (W = max(min_window,
// L + 2) units) from the arena; write_back selects the read-modify-write
// form.
void zhf_walk_open(ZhfStreamWalk* w, const char* name, int64_t min_window, bool write_back);
// Next record: false when none is left; else its shells a, b, c, d (as stored)
// and a pointer to its 2 n_a n_b n_c n_d values inside the window, valid (and,
// in the write-back form, changed in place) until the next call.
bool zhf_walk_next(ZhfStreamWalk* w, int* a, int* b, int* c, int* d, cplx** values);
// Writes back what is left (write-back form) and frees the arena blocks.
void zhf_walk_close(ZhfStreamWalk* w);
