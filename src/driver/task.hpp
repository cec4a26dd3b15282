// The task dispatcher.
#pragma once

// Reads the control group and runs the task named in it.
void task_dispatch();
