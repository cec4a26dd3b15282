// The stored effective-core-potential record "ECP": one EcpRecord per atom,
// in atom order, written by the input set-up and read by the integral and
// atom code.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kEcpMaxL = 4;      // semi-local channels l = 0 .. 3
constexpr int kEcpMaxTerms = 16;  // terms per channel and of the local part

// Stored layout (1640 bytes, little-endian as in memory). An atom whose
// element has no block has an all-zero record. Sixteen terms per part hold
// every published def2 potential in its own form (the largest, the d
// channel of iodine and xenon, has ten).
struct EcpRecord {
  int32_t ncore;                      // core electrons replaced
  int32_t lmax;                       // semi-local channels l < lmax; local part L = lmax
  int32_t nlocal;                     // terms of the local part
  int32_t nterms[kEcpMaxL];           // terms of channel l
  int32_t local_n[kEcpMaxTerms];      // power n of each local term
  int32_t n[kEcpMaxL][kEcpMaxTerms];  // power n of term k of channel l
  int32_t reserved0;                  // not read
  double local_c[kEcpMaxTerms];       // coefficient of each local term
  double c[kEcpMaxL][kEcpMaxTerms];   // coefficient of term k of channel l
  double local_a[kEcpMaxTerms];       // exponent (bohr^-2) of each local term
  double a[kEcpMaxL][kEcpMaxTerms];   // exponent of term k of channel l
  double reserved1;                   // not read
};
static_assert(sizeof(EcpRecord) == 1640 && offsetof(EcpRecord, local_n) == 28 && offsetof(EcpRecord, n) == 92 &&
              offsetof(EcpRecord, reserved0) == 348 && offsetof(EcpRecord, local_c) == 352 &&
              offsetof(EcpRecord, c) == 480 && offsetof(EcpRecord, local_a) == 992 && offsetof(EcpRecord, a) == 1120 &&
              offsetof(EcpRecord, reserved1) == 1632);
