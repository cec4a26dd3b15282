// Entry point of vendrel.
#include <cstdlib>

#include "driver/start.hpp"
#include "driver/task.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

int main(int argc, char** argv) {
  main_hold_standard_files();
  msg_start(&argc, &argv);
  main_signal_setup();
  // Exit handlers run in reverse order: store clean-up (registered by
  // main_system_options), final report, the check that the report was
  // written whole, then the message layer's shut-down.
  std::atexit(msg_finalize);
  std::atexit(main_check_report);
  std::atexit(timer_final_report);
  main_open_files(argc > 1 ? argv[1] : nullptr, argv + 2, argc > 2 ? argc - 2 : 0);
  main_banner();
  main_print_nodes();
  main_system_options();
  task_dispatch();
  return 0;
}
