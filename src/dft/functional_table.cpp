#include "dft/functional_table.hpp"

#include <cstring>
#include <string_view>

namespace {

// How a name sets the fractions and the VGGA fields.
enum class Kind { plain, pbe0, vgga, vgga1, vt2 };

struct FunctionalName {
  std::string_view name;
  XcExchangeType exchange;
  XcCorrelationType correlation;
  int order;
  double exact, dft;   // exact-exchange and density-functional exchange fractions
  int nfixed;          // leading parameters set here (0: the `p` values are kept)
  double fixed[3];
  Kind kind;
};

// The hybrids mix 0.2 exact exchange; their p[0], p[1] are the B88 beta
// values of the exchange part and p[2] the weight of the gradient-corrected
// correlation.
constexpr FunctionalName kNames[] = {
    {"VGGA", XC_X_VGGA, XC_C_NONE, 1, 0.0, 1.0, 0, {}, Kind::vgga},
    {"VGGA#1", XC_X_VGGA, XC_C_NONE, 1, 0.0, 1.0, 0, {}, Kind::vgga1},
    {"VT2", XC_X_VGGA, XC_C_NONE, 2, 0.0, 1.0, 0, {}, Kind::vt2},
    {"HF", XC_X_NONE, XC_C_NONE, 0, 1.0, 1.0, 0, {}, Kind::plain},
    {"S", XC_X_SLATER, XC_C_NONE, 0, 0.0, 1.0, 0, {}, Kind::plain},
    {"LSD", XC_X_SLATER, XC_C_PW92, 0, 0.0, 1.0, 0, {}, Kind::plain},
    {"VWN", XC_X_SLATER, XC_C_VWN_RPA, 0, 0.0, 1.0, 0, {}, Kind::plain},
    {"VWN5", XC_X_SLATER, XC_C_VWN5, 0, 0.0, 1.0, 0, {}, Kind::plain},
    {"B", XC_X_B88, XC_C_NONE, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"A", XC_X_B88_A, XC_C_NONE, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"BLYP", XC_X_B88, XC_C_LYP, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"SLYP0", XC_X_SLATER, XC_C_LYP_LOCAL, 0, 0.0, 1.0, 0, {}, Kind::plain},
    {"OLYP", XC_X_OPTX, XC_C_LYP, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"PBE", XC_X_PBE, XC_C_PBE, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"MPBE", XC_X_MPBE, XC_C_PBE, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"BPBE", XC_X_BPBE, XC_C_PBE, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"PBE1", XC_X_PBE, XC_C_PBE, 1, 0.25, 0.75, 0, {}, Kind::pbe0},
    {"HFLSD", XC_X_NONE, XC_C_PW92, 0, 1.0, 0.0, 0, {}, Kind::plain},
    {"HFPBE", XC_X_NONE, XC_C_PBE, 1, 1.0, 0.0, 0, {}, Kind::plain},
    {"B2PBE", XC_X_B88, XC_C_PW92_PBE, 1, 0.2, 0.8, 3, {0.00378, 0.0042, 1.0}, Kind::plain},
    {"B3PBE", XC_X_B88, XC_C_PW92_PBE, 1, 0.2, 0.8, 3, {0.00378, 0.0042, 0.81}, Kind::plain},
    {"HFLYP", XC_X_NONE, XC_C_LYP, 1, 1.0, 0.0, 0, {}, Kind::plain},
    {"B1LYP", XC_X_B88, XC_C_LYP_VWN_RPA, 1, 0.2, 0.8, 3, {0.0042, 0.0042, 1.0}, Kind::plain},
    {"B2LYP", XC_X_B88, XC_C_LYP_VWN_RPA, 1, 0.2, 0.8, 3, {0.00378, 0.0042, 1.0}, Kind::plain},
    {"B3LYP", XC_X_B88, XC_C_LYP_VWN_RPA, 1, 0.2, 0.8, 3, {0.00378, 0.0042, 0.81}, Kind::plain},
    {"B3LYP_PW", XC_X_B88, XC_C_LYP_PW92, 1, 0.2, 0.8, 3, {0.00378, 0.0042, 0.81}, Kind::plain},
};

}  // namespace

const char* xc_functional_name_at(int k) {
  constexpr int count = static_cast<int>(sizeof kNames / sizeof kNames[0]);
  return k >= 0 && k < count ? kNames[k].name.data() : nullptr;
}

int xc_functional_by_name(Functional* out, const char* name, const double* p, const int* n) {
  std::memset(out, 0, sizeof *out);
  out->exact_exchange = 0.0;
  out->dft_exchange = 1.0;
  if (p != nullptr) std::memcpy(out->p, p, sizeof out->p);
  if (n != nullptr)
    for (int i = 0; i < 5; ++i) out->n[i] = n[i];
  out->deriv_order = -1;
  out->kinetic = 0;

  const std::string_view key(name);
  for (const FunctionalName& f : kNames) {
    if (f.name != key) continue;
    out->exchange = f.exchange;
    out->correlation = f.correlation;
    out->deriv_order = f.order;
    out->exact_exchange = f.exact;
    out->dft_exchange = f.dft;
    for (int i = 0; i < f.nfixed; ++i) out->p[i] = f.fixed[i];
    // The VGGA models carry a table of n[0] x n[1] (x n[2]) coefficients
    // plus their scaling parameters in p.
    const int64_t n0 = out->n[0], n1 = out->n[1], n2 = out->n[2];
    switch (f.kind) {
      case Kind::plain:
        break;
      case Kind::pbe0:
        // A given p[0] is the exact-exchange fraction a; the rest, 1 - a, is PBE exchange.
        if (out->p[0] != 0.0) {
          out->exact_exchange = out->p[0];
          out->dft_exchange = 1.0 - out->p[0];
        }
        break;
      case Kind::vgga:
        out->kinetic = 1;
        out->n[4] = 0;
        out->nparam = static_cast<int32_t>(n0 * n1 * n2 + 2);
        break;
      case Kind::vgga1:
        out->kinetic = 1;
        out->n[4] = 1;
        out->nparam = static_cast<int32_t>(n0 * n1 * n2 + n2 + 2);
        break;
      case Kind::vt2:
        out->kinetic = 1;
        out->n[4] = 2;
        out->nparam = static_cast<int32_t>(n0 * n1);
        break;
    }
    return 1;
  }
  return 0;
}
