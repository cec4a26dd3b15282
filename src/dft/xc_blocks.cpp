// Block layouts of a point, the density floor, the chain rule through it and
// the derivative contractions.
#include <cmath>
#include <cstdio>
#include <utility>

#include "dft/xc.hpp"
#include "dft/xc_blocks.hpp"
#include "runtime/msg.hpp"

namespace {

// d2ab element for alpha component ca and beta component cb.
int slot_ab(int ca, int cb) {
  // Slot 0 is r with r, 1..3 pair alpha r with a beta gradient component, 4..6 are the reverse,
  // and 7..15 hold gradient pairs with alpha running fastest: ca = 2, cb = 3 gives 7 + 1 + 6 = 14.
  if (ca == 0) return cb == 0 ? 0 : cb;
  return cb == 0 ? 3 + ca : 7 + (ca - 1) + 3 * (cb - 1);
}

// d3aab element for alpha components a1 <= a2 and beta component b.
int slot_aab(int a1, int a2, int b) {
  // Relies on a1 <= a2: a2 == 0 then means both alpha components are the density. From 22 on there
  // are six alpha gradient pairs for each beta component.
  if (a2 == 0) return b == 0 ? 0 : 3 + b;
  if (a1 == 0) return b == 0 ? a2 : 13 + (a2 - 1) + 3 * (b - 1);
  const int p = xc_pair_index(a1 - 1, a2 - 1);
  return b == 0 ? 7 + p : 22 + p + 6 * (b - 1);
}

// d3abb element for alpha component a and beta components b1 <= b2.
int slot_abb(int a, int b1, int b2) {
  // Same numbering as slot_aab with the spins exchanged: slot_abb(a, b1, b2) equals slot_aab(b1,
  // b2, a).
  if (b2 == 0) return a == 0 ? 0 : 3 + a;
  if (b1 == 0) return a == 0 ? b2 : 13 + 3 * (a - 1) + (b2 - 1);
  const int p = xc_pair_index(b1 - 1, b2 - 1);
  return a == 0 ? 7 + p : 22 + p + 6 * (a - 1);
}

void sort2(int& u, int& v) {
  if (u > v) std::swap(u, v);
}

// Three exchanges suffice: 2, 1, 0 becomes 1, 2, 0, then 1, 0, 2, then 0, 1, 2.
void sort3(int& u, int& v, int& w) {
  sort2(u, v);
  sort2(v, w);
  sort2(u, v);
}

// Second derivative in point variables u, v (any order) from the blocks.
double read2(const double* const* b2, int u, int v) {
  sort2(u, v);
  int blk;
  const int e = xc_slot2(u, v, &blk);
  return b2[blk][e];
}

// Third-derivative counterpart of read2, with b3[0] the aaa block. It sorts its own copies of the
// indices because xc_slot3 needs them ascending.
double read3(const double* const* b3, int u, int v, int w) {
  sort3(u, v, w);
  int blk;
  const int e = xc_slot3(u, v, w, &blk);
  return b3[blk][e];
}

// The floored variables of both spins, u = g(r), v_i = g'(r) G_i, as jets in
// the raw variables; guard_d holds g' .. g'''' at each raw density.
template <int K>
void floor_map(Jet<8, K> (&t)[8], const double* rho_a, const double* rho_b, const double* guard_da,
               const double* guard_db) {
  for (int s = 0; s < 2; ++s) {
    const double* raw = s == 0 ? rho_a : rho_b;
    const double* g = s == 0 ? guard_da : guard_db;
    const int o = 4 * s;
    const Jet<8, K> r = jet_var<8, K>(raw[0], o);
    // The value is left at 0 since only derivatives go back to the blocks.
    t[o] = jet_apply(r, 0.0, g[0], g[1], g[2]);
    // g' is itself a function of r, so its jet starts one derivative higher; at K = 3 this reaches
    // g'''' in g[3].
    const Jet<8, K> gp = jet_apply(r, g[0], g[1], g[2], g[3]);
    for (int i = 1; i < 4; ++i) t[o + i] = gp * jet_var<8, K>(raw[i], o + i);
  }
}

// Exact comparison works because xc_density_guard assigns the literals 1.0 and 0.0 from x = 36 up.
bool is_identity(const double* g) { return g[0] == 1.0 && g[1] == 0.0 && g[2] == 0.0 && g[3] == 0.0; }

// Turns derivatives by the floored variables into derivatives by the raw ones, in place. Every
// order up to K must come in untransformed, since a second derivative also picks up the first
// derivative times g''; a second pass would apply the floor's factors twice.
template <int K>
void guard_chain(double* const* blocks, const double* rho_a, const double* rho_b, const double* guard_da,
                 const double* guard_db) {
  // Both densities at or above 36 times the cut-off (most points that
  // matter): the floor is the identity and so is the transform.
  if (is_identity(guard_da) && is_identity(guard_db)) return;
  Jet<8, K> t[8];
  floor_map<K>(t, rho_a, rho_b, guard_da, guard_db);
  // Copies the blocks out before any of them is overwritten below.
  const Jet<8, K> f = xc_blocks_to_jet<K>(blocks);
  const Jet<8, K> h = jet_compose(f, t);
  xc_jet_to_blocks<K>(blocks, h, K, 1.0, 1);
}

}  // namespace

// Needs u <= v, so v < 4 means both are alpha and u >= 4 both beta. For u = 2, v = 7 the block is
// 1 (ab) and the element slot_ab(2, 3) = 14.
int xc_slot2(int u, int v, int* block) {
  if (v < 4) {
    *block = 0;
    return xc_slot_same2(u, v);
  }
  if (u < 4) {
    *block = 1;
    return slot_ab(u, v - 4);
  }
  *block = 2;
  return xc_slot_same2(u - 4, v - 4);
}

// Needs u <= v <= w, which puts alpha indices first; two of them give block 1 (aab) with w as the
// beta index.
int xc_slot3(int u, int v, int w, int* block) {
  const int nalpha = (u < 4) + (v < 4) + (w < 4);
  *block = 3 - nalpha;
  switch (nalpha) {
    case 3: return xc_slot_same3(u, v, w);
    case 2: return slot_aab(u, v, w - 4);
    case 1: return slot_abb(u, v - 4, w - 4);
    default: return xc_slot_same3(u - 4, v - 4, w - 4);
  }
}

// Returns g(rho) and fills guard_d with g' .. g''''. Below 1e-16, negative input included, g is
// constant, so its derivatives are 0 and guard_chain zeroes the derivatives by that spin's
// variables.
double xc_density_guard(double rho, double c, double* guard_d) {
  if (rho < 1e-16) {
    guard_d[0] = guard_d[1] = guard_d[2] = guard_d[3] = 0.0;
    return 1e-16;
  }
  const double x = rho / c;
  // Here e^x - x is so close to 1 that its logarithm loses digits, so the leading quadratic and
  // its own derivatives are used: rho = 0.0005 c gives 1.25e-7 c with slope 0.0005.
  if (x < 0.001) {
    guard_d[0] = x;
    guard_d[1] = 1.0 / c;
    guard_d[2] = guard_d[3] = 0.0;
    return c * x * x / 2.0;
  }
  if (x < 36.0) {
    // g = c ln(e^x - x): a softplus-like floor that meets the identity to
    // below rounding at x = 36 and rho^2/(2c) at small x.
    const double e = std::exp(x), t = e - x;
    // t is at least 1, so the logarithm and divisions are well defined. Each further derivative
    // brings a factor 1/c. The slope may exceed 1: x = 2 gives t = 5.389, g = 1.684 c and g' =
    // 1.186.
    guard_d[0] = (e - 1.0) / t;
    guard_d[1] = ((2.0 - x) * e - 1.0) / (c * t * t);
    guard_d[2] = (e * ((e + x) * (x - 3.0) + 6.0) - 2.0) / (c * c * t * t * t);
    guard_d[3] = (e * e * ((4.0 * x + e) * (4.0 - x) - 24.0) + e * (x * ((4.0 - x) * x - 12.0) + 24.0) - 6.0) /
                 (c * c * c * t * t * t * t);
    return c * std::log(t);
  }
  guard_d[0] = 1.0;
  guard_d[1] = guard_d[2] = guard_d[3] = 0.0;
  return rho;
}

// Value of xc_density_guard without the derivatives; thresholds and formulas must stay equal in
// both, or one point gets two different densities.
double xc_density_floor(double rho, double c) {
  if (rho < 1e-16) return 1e-16;
  const double x = rho / c;
  if (x < 0.001) return c * x * x / 2.0;
  if (x < 36.0) return c * std::log(std::exp(x) - x);
  return rho;
}

// The null entries are not reached, because K = 1 compiles out the higher orders of the jet
// conversions.
void xc_guard_chain1(double* d1a, double* d1b, const double* rho_a, const double* rho_b, const double* guard_da,
                     const double* guard_db) {
  double* const blocks[9] = {d1a, d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  guard_chain<1>(blocks, rho_a, rho_b, guard_da, guard_db);
}

void xc_guard_chain2(double* d1a, double* d1b, double* d2aa, double* d2ab, double* d2bb, const double* rho_a,
                     const double* rho_b, const double* guard_da, const double* guard_db) {
  double* const blocks[9] = {d1a, d1b, d2aa, d2ab, d2bb, nullptr, nullptr, nullptr, nullptr};
  guard_chain<2>(blocks, rho_a, rho_b, guard_da, guard_db);
}

void xc_guard_chain3(double* d1a, double* d1b, double* d2aa, double* d2ab, double* d2bb, double* d3aaa,
                     double* d3aab, double* d3abb, double* d3bbb, const double* rho_a, const double* rho_b,
                     const double* guard_da, const double* guard_db) {
  double* const blocks[9] = {d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb};
  guard_chain<3>(blocks, rho_a, rho_b, guard_da, guard_db);
}

// First-order change of the energy density for changes da, db of the point variables; grad = 0
// keeps only the density component.
double xc_contract_d1(const double* d1a, const double* d1b, const double* da, const double* db, int grad) {
  const int nv = grad ? 4 : 1;
  double s = 0.0;
  for (int n = 0; n < nv; ++n) s += d1a[n] * da[n];
  for (int n = 0; n < nv; ++n) s += d1b[n] * db[n];
  return s;
}

// Multiplies the full second-derivative matrix by (da, db) and assigns the result. The outputs
// must not overlap da or db, which are read again for each m. Without grad only element 0 is
// written.
void xc_contract_d2(double* out_a, double* out_b, const double* d2aa, const double* d2ab, const double* d2bb,
                    const double* da, const double* db, int grad) {
  const double* const b2[3] = {d2aa, d2ab, d2bb};
  const int nv = grad ? 4 : 1;
  for (int m = 0; m < nv; ++m) {
    double sa = 0.0, sb = 0.0;
    for (int n = 0; n < nv; ++n) sa += read2(b2, m, n) * da[n];
    for (int n = 0; n < nv; ++n) sa += read2(b2, m, 4 + n) * db[n];
    for (int n = 0; n < nv; ++n) sb += read2(b2, 4 + m, 4 + n) * db[n];
    // The alpha index n goes first because the mixed block is not symmetric: (n, 4 + m) and (m, 4
    // + n) are different elements unless n == m.
    for (int n = 0; n < nv; ++n) sb += read2(b2, n, 4 + m) * da[n];
    out_a[m] = sa;
    out_b[m] = sb;
  }
}

// The outputs have the layouts of d2aa, d2ab and d2bb.
void xc_contract_d3(double* out_aa, double* out_ab, double* out_bb, const double* d3aaa, const double* d3aab,
                    const double* d3abb, const double* d3bbb, const double* da, const double* db, int grad) {
  const double* const b3[4] = {d3aaa, d3aab, d3abb, d3bbb};
  const int nv = grad ? 4 : 1;
  // The derivative with point variables u, v contracted over the third.
  auto change = [&](int u, int v) {
    // n may be below u or v: 5, 6, 2 is read as 2, 5, 6 from d3abb.
    double s = 0.0;
    for (int n = 0; n < nv; ++n) s += read3(b3, u, v, n) * da[n];
    for (int n = 0; n < nv; ++n) s += read3(b3, u, v, 4 + n) * db[n];
    return s;
  };
  for (int m1 = 0; m1 < nv; ++m1)
    for (int m2 = m1; m2 < nv; ++m2) {
      out_aa[xc_slot_same2(m1, m2)] = change(m1, m2);
      out_bb[xc_slot_same2(m1, m2)] = change(4 + m1, 4 + m2);
    }
  // Unlike the same-spin blocks, swapping ma and mb gives another derivative, so the full square
  // is filled.
  for (int ma = 0; ma < nv; ++ma)
    for (int mb = 0; mb < nv; ++mb) out_ab[slot_ab(ma, mb)] = change(ma, 4 + mb);
}

// xc_functional returns zero exchange energy for XC_X_VGGA, so without this check an integrated
// energy would silently lack it. pass only labels the message.
void xc_functional_require(const Functional* f, const char* pass) {
  if (f->exchange == XC_X_VGGA || f->deriv_order == 2) {
    std::printf(
        "\n %s: functional exchange type %d, derivative order %d cannot be integrated: the model potentials VGGA, "
        "VGGA#1 and VT2 have no exchange-correlation energy to integrate; name "
        "an exchange-correlation functional (PBE, BLYP, ...) in the dft group\n",
        pass, f->exchange, f->deriv_order);
    msg_abort();
  }
}
