/*
 * Stops the run when an iterative or single step has failed to converge. Both public forms pass
 * through one helper, which either returns on every process or aborts on every process.
 */
#include "runtime/converge.hpp"

#include <cstdint>
#include <cstdio>

#include "runtime/msg.hpp"

namespace {

// iterations < 0: the line names no iteration count.
void require(int converged, const char* step, int iterations, const char* measure, double residual, double threshold,
             const char* consequence) {
  int32_t flag = converged != 0 ? 1 : 0;
  // Shared before the test so that all processes take the same branch; with local verdicts some
  // could return while others wait in the barrier.
  msg_op(&flag, 1, MSG_INT, 0, 'b');
  if (flag != 0) return;
  if (msg_master) {
    std::printf("\n %s did not converge", step);
    if (iterations >= 0) std::printf(" in %d iterations", iterations);
    std::printf(": %s %.3e above the threshold %.3e; %s\n", measure, residual, threshold, consequence);
  }
  std::fflush(stdout);
  // Holds the other processes until the master has printed and flushed its message.
  msg_barrier();
  msg_abort();
}

}  // namespace

void msg_require_converged(int converged, const char* step, const char* measure, double residual, double threshold,
                           const char* consequence) {
  require(converged, step, -1, measure, residual, threshold, consequence);
}

void msg_require_converged_in(int converged, const char* step, int iterations, const char* measure, double residual,
                              double threshold, const char* consequence) {
  // Clamped because a negative count selects the wording without one.
  require(converged, step, iterations < 0 ? 0 : iterations, measure, residual, threshold, consequence);
}
