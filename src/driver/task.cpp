#include "driver/task.hpp"

// No tasks are available yet: the run sets up its arena and store and ends
// with the final report.
void task_dispatch() {}
