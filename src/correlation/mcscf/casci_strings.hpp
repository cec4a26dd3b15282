// Strings and replacement enumeration of the complete-active-space CI
// (internal to the CAS-CI and first-order interaction code).
//
// Replacements of one string are enumerated afresh for every determinant:
// the address of a changed string is assembled from the binomial table out
// of the remaining orbitals and the inserted ones, with the partial sums of
// the remaining orbitals formed once per removed set.
#pragma once

#include <cstdint>

namespace cas_str {

inline int64_t pair(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// One replacement of a string: electrons p (and p2) leave, q (and q2)
// enter; sign is the phase of the new string relative to the old one and
// addr the new string's address.
struct Rep1 {
  int32_t p, q, sign, addr;
};
struct Rep2 {
  int32_t p1, p2, a, b, sign, addr;
};

// Binomial table T (R rows of W = No + 1 entries, T[k][n] = C(n, k+1)) and
// the strings of n electrons in address order.
struct Tables {
  int No = 0, W = 0, R = 0;
  const int32_t* T = nullptr;
  int32_t t(int row, int orb) const { return T[row * W + orb]; }
};

// Number of strings of n electrons over No orbitals (1 for n = 0).
int32_t count(int No, int n);
// Writes every string of n electrons in address order (n per string).
void enumerate(int32_t* out, int No, int n);
// Co-lexical address of the ascending list s of n orbitals.
int32_t address(const Tables& tb, const int32_t* s, int n);

// Every single replacement of string s (n electrons): for each electron at
// position k and every orbital q not held by the other n-1 (q = p
// included), sign (-1)^(k+g) with g the gap of q in the remaining string.
// work: 3n + 2 integers. Returns the count, n (No - n + 1).
int singles(Rep1* out, const Tables& tb, const int32_t* s, int n, int32_t* work);
// Every double replacement: electrons at positions k1 < k2 leave, a < b not
// held by the other n-2 enter (gaps gA <= gB); sign +1 when k1+k2+gA+gB is
// odd. work: 4n + 4 integers. Returns the count, C(n,2) C(No-n+2,2).
int doubles(Rep2* out, const Tables& tb, const int32_t* s, int n, int32_t* work);

// Largest counts of the lists above.
int64_t singles_size(int No, int n);
int64_t doubles_size(int No, int n);

}  // namespace cas_str
