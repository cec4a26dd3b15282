// Section timers and the final report.
//
// Timers are collective: every process makes the same sequence of calls.
// The table lives on the master; each accumulator holds the CPU seconds of
// every process, their sum and the wall-clock seconds (nproc + 2 values).
#pragma once

// op '-' start (after a barrier), '+' stop, '0' reset the current values,
// 'r' print the current values (unless their CPU sum is 0), anything else
// (the system uses 't') only returns the value. Returns, on the master, the
// section's current CPU seconds summed over processes (0 on workers).
// timer_op(nullptr, 'r') prints every section's totals.
double timer_op(const char* label, int op);

// One report line: label, CPU sum, per-process CPU (more than one process),
// percentage and wall seconds; acc holds msg_nproc + 2 values.
void timer_print_line(const char* label, const double* acc);

// Exit handler: memory, disk and message reports, CPU and wall times, date,
// and every section.
void timer_final_report();
