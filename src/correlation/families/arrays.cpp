// Names and element counts of the family arrays.
#include <cstdio>
#include <cstring>

#include "correlation/families/families.hpp"
#include "runtime/msg.hpp"

// Joins "ci_", the kind letter, the index letters and an optional spin suffix; a null spin adds
// nothing. out must hold 17 bytes, 16 characters and the terminator.
void fam_array_name(char* out, char kind, const char* letters, const char* spin) {
  const size_t nl = std::strlen(letters), ns = spin != nullptr ? std::strlen(spin) : 0;
  if (4 + nl + ns > 16) {
    std::printf("\n fam_array_name: 'ci_%c%s%s' is longer than 16 characters\n", kind, letters,
                spin != nullptr ? spin : "");
    msg_abort();
  }
  std::snprintf(out, 17, "ci_%c%s%s", kind, letters, spin != nullptr ? spin : "");
}

// Returns the count unchanged so that a call can stand inside an expression. 2147483647 passes,
// 2147483648 and negative counts are refused, and zero is valid.
int64_t fam_check_count(int64_t count, const char* what) {
  // The kernels index arrays with 32-bit lengths in places; refusing here
  // beats a silent wrap-around.
  if (count < 0 || count >= (int64_t{1} << 31)) {
    std::printf("\n %s: %lld elements; arrays of the method families must hold fewer than 2^31\n", what,
                static_cast<long long>(count));
    msg_abort();
  }
  return count;
}

int64_t fam_array_count(const char* letters, int no, int nv, int n, const char* what) {
  int64_t count = 1;
  for (const char* c = letters; *c != '\0'; ++c) {
    const int d = *c == 'o' ? no : *c == 'v' ? nv : n;
    count *= d;
    // Testing after each factor keeps the running product below 2^31, so the next multiplication
    // by an int cannot overflow 64 bits.
    if (count >= (int64_t{1} << 31)) fam_check_count(count, what);
  }
  return fam_check_count(count, what);
}
