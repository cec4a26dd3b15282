// Sizes formed from counts the input controls (orbitals, states, points,
// excitation levels): 64-bit products, sums and binomial coefficients that
// never wrap, and the refusal of a size beyond the memory given.
//
// A result that does not fit a signed 64-bit integer becomes kSizeTooLarge,
// and every helper passes kSizeTooLarge on, so a chain of products ends in
// it and size_check_memory refuses it like any other size beyond memory.
#pragma once

#include <cstdint>
#include <initializer_list>

inline constexpr int64_t kSizeTooLarge = INT64_MAX;

// a * b and a + b for counts a, b >= 0; kSizeTooLarge when the result does
// not fit, when an operand is kSizeTooLarge or when an operand is negative
// (a negative count has no size).
int64_t size_mul(int64_t a, int64_t b);
int64_t size_add(int64_t a, int64_t b);
// The product of the factors, with the rules of size_mul (1 for none).
int64_t size_product(std::initializer_list<int64_t> factors);
// The binomial coefficient C(n, k): 0 outside 0 <= k <= n, kSizeTooLarge
// when it does not fit.
int64_t size_binomial(int64_t n, int64_t k);

// Writes into line (at most n characters with the zero) the refusal
// " <what> needs <size> MB; the memory given is <memory> MB" (with a
// leading newline) and returns 1 when bytes exceeds limit bytes, else
// writes nothing and returns 0. kSizeTooLarge prints as "more than
// 8796093022207 MB".
int size_beyond(char* line, int n, const char* what, int64_t bytes, int64_t limit);

// Ends the run with the message of size_beyond when bytes exceeds the
// memory arena of the calling process (the system group's memory). Any
// process may call it; a process other than the master prefixes its rank.
void size_check_memory(const char* what, int64_t bytes);

// The same for a size every process computes alike (from the input, not
// from its own share of the work): every process ends the run, and the
// master alone prints the message, once.
void size_check_memory_alike(const char* what, int64_t bytes);
