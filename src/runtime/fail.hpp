// The refusal of a value read from the input: the message on standard
// output, then the end of every process with code 1 (msg_abort).
#pragma once

[[noreturn]] __attribute__((format(printf, 1, 2))) void msg_fail(const char* format, ...);
