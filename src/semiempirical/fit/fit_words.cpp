// Words of the fitting task's input groups.
#include "semiempirical/fit/fit_words.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/msg.hpp"

// Splits an input group into words, with one word of push-back so that a caller can look ahead,
// and tests words for the end mark or a number; need is next with the end of the file made an
// error.
bool FitWords::next(std::string& w, size_t max_chars) {
  if (has_pushed) {
    has_pushed = false;
    w = pushed;
    return true;
  }
  w.clear();
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  if (c == EOF) return false;
  if (std::strchr(single, c) != nullptr) {
    w.push_back(static_cast<char>(c));
    return true;
  }
  while (c != EOF && !std::isspace(c) && std::strchr(single, c) == nullptr) {
    if (w.size() == max_chars) {
      std::printf("'%s...'?\n fit: a word of $%s has at most %zu characters\n", w.c_str(), group, max_chars);
      msg_abort();
    }
    w.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  // The character that ended the word goes back, since it may be a word of its own.
  if (c != EOF) std::ungetc(c, file);
  return true;
}

std::string FitWords::need(size_t max_chars) {
  std::string w;
  if (!next(w, max_chars)) {
    std::printf("\n fit: the input ends inside $%s (no $end)\n", group);
    msg_abort();
  }
  return w;
}

bool fit_is_end(const std::string& w) {
  if (w.size() != 4 || w[0] != '$') return false;
  for (int i = 1; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(w[i])) != "end"[i - 1]) return false;
  return true;
}

bool fit_number(const std::string& w, double* x) {
  if (w.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(w.c_str(), &end);
  // Trailing characters, as in 1.5x, and overflow to infinity are refused, and x is then left
  // unchanged.
  if (*end != '\0' || !std::isfinite(v)) return false;
  *x = v;
  return true;
}
