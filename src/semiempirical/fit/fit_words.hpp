// Words of the fitting task's input groups (file, optimize, reaction), read
// from the input after the group's "$name": separated by blanks, and by the
// characters of `single`, each of which is a word of its own. A word longer
// than its buffer ends the run with a message.
#pragma once

#include <cstdio>
#include <string>

struct FitWords {
  FILE* file;
  const char* group;   // for messages
  const char* single;  // characters that are words of their own
  std::string pushed;
  bool has_pushed = false;

  FitWords(FILE* f, const char* g, const char* s) : file(f), group(g), single(s) {}

  // The next word into w; false at the end of the file.
  bool next(std::string& w, size_t max_chars);
  // The next word, which must exist (a message otherwise).
  std::string need(size_t max_chars);
  void push(const std::string& w) {
    pushed = w;
    has_pushed = true;
  }
};

// "$end" in any case.
bool fit_is_end(const std::string& w);
// The whole word as a finite number.
bool fit_number(const std::string& w, double* x);
