// Functionals of the exchange-correlation tests and benchmark, built from
// their type codes: one of every exchange and correlation type the
// evaluator integrates.
#pragma once

#include <cstring>
#include <vector>

#include "dft/functional.hpp"

// A functional of exchange type x (fraction fx) and correlation type c with
// parameters p[0..2], density and gradient (deriv_order 1), the rest zero.
inline Functional make_functional(int x, int c, double fx, double p0 = 0.0, double p1 = 0.0, double p2 = 0.0) {
  Functional f;
  std::memset(&f, 0, sizeof f);
  f.dft_exchange = fx;
  f.exchange = x;
  f.correlation = c;
  f.p[0] = p0;
  f.p[1] = p1;
  f.p[2] = p2;
  f.deriv_order = 1;
  return f;
}

struct XcCase {
  const char* label;
  Functional f;
};

// The first three are the local (Slater + PW92), PBE and B3LYP-type
// (B88 x 0.8 + LYP/VWN RPA) functionals the benchmark times.
inline std::vector<XcCase> xc_cases() {
  return {
      {"Slater + PW92", make_functional(XC_X_SLATER, XC_C_PW92, 1.0)},
      {"PBE x + PBE c", make_functional(XC_X_PBE, XC_C_PBE, 1.0)},
      {"B88(0.00378, 0.0042) x 0.8 + LYP/VWN RPA", make_functional(XC_X_B88, XC_C_LYP_VWN_RPA, 0.8, 0.00378, 0.0042, 0.81)},
      {"mPBE + VWN RPA", make_functional(XC_X_MPBE, XC_C_VWN_RPA, 1.0)},
      {"B88+PBE x + PW92/weighted PBE", make_functional(XC_X_BPBE, XC_C_PW92_PBE, 1.0, 0.0, 0.0, 0.81)},
      {"OPTX + LYP", make_functional(XC_X_OPTX, XC_C_LYP, 1.0)},
      {"one-parameter B88 x 0.7 + LYP/PW92", make_functional(XC_X_B88_A, XC_C_LYP_PW92, 0.7, 0.0, 0.0, 0.81)},
      {"VWN5 only", make_functional(XC_X_NONE, XC_C_VWN5, 0.0)},
      {"Slater + local LYP", make_functional(XC_X_SLATER, XC_C_LYP_LOCAL, 1.0)},
  };
}
