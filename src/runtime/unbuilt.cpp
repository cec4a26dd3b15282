/*
 * Reports an unavailable entry by name, then stops the run.
 */
#include "runtime/unbuilt.hpp"

#include <cstdio>

#include "runtime/msg.hpp"

void task_unbuilt(const char* name) {
  std::printf(" %s: not available in this build\n", name);
  // Must not return: the declaration is [[noreturn]].
  msg_abort();
}
