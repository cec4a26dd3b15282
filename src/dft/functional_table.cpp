#include "dft/functional_table.hpp"

#include <cstring>
#include <string_view>

namespace {

// How a name sets the fractions and the VGGA fields.
enum class Kind { plain, pbe0, vgga, vgga1, vt2 };

struct FunctionalName {
  std::string_view name;
  int exchange, correlation, order;
  double exact, dft;   // exact-exchange and density-functional exchange fractions
  int nfixed;          // leading parameters set here (0: the `p` values are kept)
  double fixed[3];
  Kind kind;
};

// Exchange and correlation codes are those of xc_functional (functional.hpp).
// The hybrids mix 0.2 exact exchange; their p[0], p[1] are the B88 beta
// values of the exchange part and p[2] the weight of the gradient-corrected
// correlation.
constexpr FunctionalName kNames[] = {
    {"VGGA", 16, 0, 1, 0.0, 1.0, 0, {}, Kind::vgga},
    {"VGGA#1", 16, 0, 1, 0.0, 1.0, 0, {}, Kind::vgga1},
    {"VT2", 16, 0, 2, 0.0, 1.0, 0, {}, Kind::vt2},
    {"HF", 0, 0, 0, 1.0, 1.0, 0, {}, Kind::plain},
    {"S", 1, 0, 0, 0.0, 1.0, 0, {}, Kind::plain},
    {"LSD", 1, 1, 0, 0.0, 1.0, 0, {}, Kind::plain},
    {"VWN", 1, 2, 0, 0.0, 1.0, 0, {}, Kind::plain},
    {"VWN5", 1, 8, 0, 0.0, 1.0, 0, {}, Kind::plain},
    {"B", 3, 0, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"A", 7, 0, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"BLYP", 3, 4, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"SLYP0", 1, 9, 0, 0.0, 1.0, 0, {}, Kind::plain},
    {"OLYP", 6, 4, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"PBE", 2, 3, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"MPBE", 4, 3, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"BPBE", 5, 3, 1, 0.0, 1.0, 0, {}, Kind::plain},
    {"PBE1", 2, 3, 1, 0.25, 0.75, 0, {}, Kind::pbe0},
    {"HFLSD", 0, 1, 0, 1.0, 0.0, 0, {}, Kind::plain},
    {"HFPBE", 0, 3, 1, 1.0, 0.0, 0, {}, Kind::plain},
    {"B2PBE", 3, 5, 1, 0.2, 0.8, 3, {0.00378, 0.0042, 1.0}, Kind::plain},
    {"B3PBE", 3, 5, 1, 0.2, 0.8, 3, {0.00378, 0.0042, 0.81}, Kind::plain},
    {"HFLYP", 0, 4, 1, 1.0, 0.0, 0, {}, Kind::plain},
    {"B1LYP", 3, 6, 1, 0.2, 0.8, 3, {0.0042, 0.0042, 1.0}, Kind::plain},
    {"B2LYP", 3, 6, 1, 0.2, 0.8, 3, {0.00378, 0.0042, 1.0}, Kind::plain},
    {"B3LYP", 3, 6, 1, 0.2, 0.8, 3, {0.00378, 0.0042, 0.81}, Kind::plain},
    {"B3LYP_PW", 3, 7, 1, 0.2, 0.8, 3, {0.00378, 0.0042, 0.81}, Kind::plain},
};

}  // namespace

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
