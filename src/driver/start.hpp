// Program start: command-line files, banner, node list, the system group
// and fatal-signal handling.
#pragma once

#include <cstdint>

// Puts /dev/null on any of the descriptors 0 to 2 that the program was
// started without, before anything else is opened; a closed standard
// output is remembered, and main_open_files refuses a report that would go
// there. Called before the message layer starts.
void main_hold_standard_files();
// Attaches the input file to standard input on the master (workers close
// theirs) and the output files to standard output.
void main_open_files(const char* input_name, char** output_names, int n_outputs);
// Exit handler: ends the run with status 1 when this process's report could
// not be written whole (a full disk), naming the cause on standard error.
void main_check_report();
void main_banner();
void main_print_nodes();
// Reads the system group on the master, broadcasts it, sizes the arena,
// opens the store and registers its clean-up as an exit handler.
void main_system_options();
// Defaults of the system group: memory 128 MB (workers: same), 1 scratch
// file, empty path. path holds 1024 bytes.
void main_system_defaults(int memory[2], int* disk, char* path);
// Installs main_signal_report for the fatal signals, ignores SIGXFSZ (a
// write beyond the file-size limit then fails with EFBIG) and makes a heap
// that operator new finds exhausted end the run with a message.
void main_signal_setup();
void main_signal_report(int signal);
