// Checks shared by the transformation passes (internal to the
// transformations).
#pragma once

#include <cstdio>
#include <initializer_list>

#include "correlation/arrays/arrays.hpp"
#include "runtime/msg.hpp"

// Refuses a dimension below zero (tc_check_dims), naming routine.
inline void check(const char* routine, std::initializer_list<int> dims) {
  tc_check_dims(routine, "a dimension", dims.begin(), static_cast<int>(dims.size()));
}

// Refuses a transformation level outside 2 .. 4, naming routine.
inline void check_level(int level, const char* routine) {
  if (level >= 2 && level <= 4) return;
  std::printf("\n%d: %s: transformation level %d; levels 2 to 4 are defined\n", msg_rank, routine, level);
  msg_abort();
}
