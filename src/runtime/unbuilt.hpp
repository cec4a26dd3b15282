// Entries into subsystems that this build does not contain yet.
//
// Each such entry is defined, with its own name and signature, in a file
// unbuilt.cpp in its subsystem's folder (src/scf/unbuilt.cpp, ...), and
// its body is a single call of task_unbuilt("name"). Building the subsystem
// replaces that file and nothing else. No entry returns a made-up result.
#pragma once

// Prints " %s: not available in this build" and ends the run with status 1.
[[noreturn]] void task_unbuilt(const char* name);
