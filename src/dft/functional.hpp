// The stored exchange-correlation functional record "functional".
//
// Written once by the input set-up from the `dft` group's functional name and
// read (and broadcast as 312 raw bytes) by the SCF, response and grid code.
// The layout is the stored one, little-endian, with no padding: the record is
// copied byte for byte between the store, the processes and this struct.
#pragma once

#include <cstddef>
#include <cstdint>

// Exchange type codes of the record (field `exchange`). The evaluator, the
// name table and the record checks use these names; a code outside the list
// contributes no exchange.
enum XcExchangeType : int32_t {
  XC_X_NONE = 0,        // exact exchange only (or none)
  XC_X_SLATER = 1,      // Slater (local spin-density) exchange
  XC_X_PBE = 2,         // PBE exchange
  XC_X_B88 = 3,         // Becke 88, parameters p[0], p[1]
  XC_X_MPBE = 4,        // modified PBE exchange
  XC_X_BPBE = 5,        // Becke term plus the PBE enhancement in x, parameters p[0], p[1]
  XC_X_OPTX = 6,        // OPTX
  XC_X_B88_A = 7,       // one-parameter Becke form (denominator 3 beta), parameter p[0]
  XC_X_VGGA = 16,       // the VGGA model potentials (kinetic-type and Laplacian terms)
};

// Correlation type codes of the record (field `correlation`); a code outside
// the list contributes no correlation. p[2] is the weight of the
// gradient-corrected part of the mixed types 5, 6, 7.
enum XcCorrelationType : int32_t {
  XC_C_NONE = 0,
  XC_C_PW92 = 1,        // PW92 local correlation
  XC_C_VWN_RPA = 2,     // VWN with the RPA parameter sets
  XC_C_PBE = 3,         // PBE correlation
  XC_C_LYP = 4,         // Lee-Yang-Parr
  XC_C_PW92_PBE = 5,    // PW92 + p[2] times the PBE gradient correction
  XC_C_LYP_VWN_RPA = 6, // p[2] LYP + (1 - p[2]) VWN RPA
  XC_C_LYP_PW92 = 7,    // p[2] LYP + (1 - p[2]) PW92
  XC_C_VWN5 = 8,        // VWN5
  XC_C_LYP_LOCAL = 9,   // the gradient-free terms of LYP
};

struct Functional {
  double exact_exchange;  // byte   0: fraction of exact (Hartree-Fock) exchange, applied by the SCF code
  double dft_exchange;    // byte   8: fraction f_x of the density-functional exchange
  double p[32];           // byte  16: parameters; p[0], p[1] of exchange types 3, 5, 7 (0 selects the
                          //           built-in default), p[2] weight of the gradient-corrected
                          //           correlation of types 5, 6, 7; all of them for the VGGA models
  int32_t exchange;       // byte 272: exchange type code, an XcExchangeType
  int32_t correlation;    // byte 276: correlation type code, an XcCorrelationType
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
