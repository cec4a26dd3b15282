/*
 * Matches the head of a theory word, then reads the bracketed number behind it in a single scan.
 */
#include "correlation/reference/ci_word.hpp"

#include <cstring>

int ci_word_level(const char* theory, const char* head) {
  const size_t h = std::strlen(head);
  if (std::strncmp(theory, head, h) != 0) return -1;
  const char* p = theory + h;
  int n = 0, digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    // A tenth digit could overflow int; 999999999 still fits.
    if (digits == 9) return -2;
    n = 10 * n + (*p - '0');
  }
  if (digits == 0 || p[0] != ')' || p[1] != '\0') return -2;
  return n;
}
