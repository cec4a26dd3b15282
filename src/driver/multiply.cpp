// The MULTIPLY task: reads the sizes of the timing test and runs it.
#include <cstdio>

#include "driver/task.hpp"
#include "runtime/input.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/msg.hpp"

void task_multiply() {
  // Triples NA NB NC; the list ends at the first triple with a zero.
  int nabc[96] = {1024, 1024, 1024};
  int nnn = 500;
  if (msg_master) inp_read_group(stdin, "test", {{"nabc", VAR_INT, 96, nabc}, {"nnn", VAR_INT, 1, &nnn}});
  mat_mult_test(nabc, nnn);
}
