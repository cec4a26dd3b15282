// The stored exchange-correlation functional record "functional".
//
// Written once by the input set-up from the `dft` group's functional name and
// read (and broadcast as 312 raw bytes) by the SCF, response and grid code.
// The layout is the stored one, little-endian, with no padding: the record is
// copied byte for byte between the store, the processes and this struct.
#pragma once

#include <cstddef>
#include <cstdint>

struct Functional {
  double exact_exchange;  // byte   0: fraction of exact (Hartree-Fock) exchange, applied by the SCF code
  double dft_exchange;    // byte   8: fraction f_x of the density-functional exchange
  double p[32];           // byte  16: parameters; p[0], p[1] of exchange types 3, 5, 7 (0 selects the
                          //           built-in default), p[2] weight of the gradient-corrected
                          //           correlation of types 5, 6, 7; all of them for the VGGA models
  int32_t exchange;       // byte 272: exchange type code (0 none, 1 Slater, 2 PBE, 3 B88, 4 mPBE,
                          //           5 B88+PBE, 6 OPTX, 7 one-parameter B88, 16 VGGA models)
  int32_t correlation;    // byte 276: correlation type code (0 none, 1 PW92, 2 VWN RPA, 3 PBE,
                          //           4 LYP, 5 PW92 + weighted PBE gradient correction,
                          //           6 LYP + VWN RPA, 7 LYP + PW92, 8 VWN5, 9 local LYP terms)
  int32_t deriv_order;    // byte 280: 0 density only, 1 density and gradient, 2 the "VT2" model
  int32_t kinetic;        // byte 284: 1 for the VGGA family (kinetic-type and Laplacian terms), else 0
  int32_t n[5];           // byte 288: the `dft` key "n"; n[4] the VGGA variant (0, 1, 2)
  int32_t nparam;         // byte 308: parameter count of the VGGA family, 0 for the others
};

static_assert(sizeof(Functional) == 312, "the stored functional record is 312 bytes");
static_assert(offsetof(Functional, dft_exchange) == 8);
static_assert(offsetof(Functional, p) == 16);
static_assert(offsetof(Functional, exchange) == 272);
static_assert(offsetof(Functional, correlation) == 276);
static_assert(offsetof(Functional, deriv_order) == 280);
static_assert(offsetof(Functional, kinetic) == 284);
static_assert(offsetof(Functional, n) == 288);
static_assert(offsetof(Functional, nparam) == 308);
