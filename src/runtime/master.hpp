// Small helpers of the master-and-workers pattern: arena arrays that only the
// master holds, and broadcasts of values from the master.
#pragma once

#include <algorithm>
#include <cstdint>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

// Master: a new arena array of count doubles (at least one); nullptr on the
// other processes (which pass null to the collective routines).
inline double* master_alloc(int64_t count) {
  return msg_master ? mem_alloc_n<double>(std::max<int64_t>(count, 1)) : nullptr;
}

// Broadcasts n values from the master (collective).
inline void bcast_int(int32_t* v, int n = 1) { msg_op(v, n, MSG_INT, 0, 'b'); }
inline void bcast_double(double* v, int n = 1) { msg_op(v, n, MSG_DOUBLE, 0, 'b'); }
