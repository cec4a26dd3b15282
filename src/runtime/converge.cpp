#include "runtime/converge.hpp"

#include <cstdint>
#include <cstdio>

#include "runtime/msg.hpp"

void msg_require_converged(int converged, const char* step, const char* measure, double residual,
                           double threshold, const char* consequence) {
  int32_t flag = converged != 0 ? 1 : 0;
  msg_op(&flag, 1, MSG_INT, 0, 'b');
  if (flag != 0) return;
  if (msg_master)
    std::printf("\n %s did not converge: %s %.3e above the threshold %.3e; %s\n", step, measure, residual, threshold,
                consequence);
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}
