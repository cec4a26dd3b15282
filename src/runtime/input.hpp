// The keyword-group input reader.
//
// A group opens with "$name" and closes with "$end", both case-insensitive.
// Inside: assignments "name = value", names abbreviable to any prefix (the
// first declared variable with that prefix wins), numeric arrays with an
// optional 1-based start index "name(i) = v1, v2 ...", strings as one word or
// a quoted text. Every occurrence of a group is read, in file order.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <span>

enum GroupVarType : int { VAR_STRING = 0, VAR_INT = 1, VAR_DOUBLE = 2 };

// Bytes of an option word (task, theory, procedure ...): its string buffer
// here and its store entry, written and read with this one size.
inline constexpr int kWordBytes = 64;

// Descriptor of one declared variable. count is the number of elements
// (VAR_INT, VAR_DOUBLE) or the size in bytes of the string buffer
// (VAR_STRING, at most count - 1 characters). dest is not owned.
struct GroupVar {
  const char* name;   // lower case
  int type;           // GroupVarType
  int count;
  void* dest;
};

// Reads every occurrence of group from file into vars; variables the input
// does not mention keep their values. Ends the run with a message naming
// the group (and variable) on any error, also before anything would be
// written past a buffer: an index outside 1..count, a text longer than
// count - 1 characters, a name of more than 63 characters. Returns 0.
int inp_read_group(FILE* file, const char* group, std::span<const GroupVar> vars);
int inp_read_group(FILE* file, const char* group, std::initializer_list<GroupVar> vars);

// mode 1: skip to the next "$name" (returns 0) or to the end of file (1).
// mode 0: 0 if the next non-blank text is "$name", else 1.
int inp_find_group(FILE* file, const char* name, int mode);

void inp_upper_case(char* text);
void inp_lower_case(char* text);
