// Relativistic component sets. Each set is a short sum of signed products of
// one row per direction; the derivative sets follow from the five by the
// product rule. The term lists are built at compile time from the five sets,
// and every routine evaluates its list at each triple of its box.
#include "integrals/engine/herm_rel.hpp"

#include <array>

#include "integrals/engine/herm_box.hpp"
#include "runtime/linalg/vec.hpp"

namespace {

// Row kinds by derivative order (in A, in B) of one direction.
enum RowKind { k00, k10, k01, k20, k11, k02, k21, k12, k31, k22, k13, kKinds };

constexpr int row_kind(int a, int b) {
  constexpr int table[4][4] = {{k00, k01, k02, -1}, {k10, k11, k12, k13}, {k20, k21, k22, -1}, {-1, k31, -1, -1}};
  return (a < 4 && b < 4) ? table[a][b] : -1;
}

// A signed product: order in A and in B of the x, y, z factors.
struct RelTerm {
  int set;
  double sign;
  int a[3], b[3];
};

// The five sets (see herm_rel.hpp).
constexpr std::array<RelTerm, 10> kFive = {{
    {0, 1.0, {0, 0, 0}, {0, 0, 0}},   // X Y Z
    {1, 1.0, {1, 0, 0}, {1, 0, 0}},   // X_ab Y Z
    {1, 1.0, {0, 1, 0}, {0, 1, 0}},   // X Y_ab Z
    {1, 1.0, {0, 0, 1}, {0, 0, 1}},   // X Y Z_ab
    {2, 1.0, {1, 0, 0}, {0, 1, 0}},   // X_a Y_b Z
    {2, -1.0, {0, 1, 0}, {1, 0, 0}},  // - X_b Y_a Z
    {3, 1.0, {0, 1, 0}, {0, 0, 1}},   // X Y_a Z_b
    {3, -1.0, {0, 0, 1}, {0, 1, 0}},  // - X Y_b Z_a
    {4, 1.0, {0, 0, 1}, {1, 0, 0}},   // X_b Y Z_a
    {4, -1.0, {1, 0, 0}, {0, 0, 1}},  // - X_a Y Z_b
}};

// d/d(coordinate d), d = 0..5 for A_x .. B_z: raise one order of one factor.
constexpr RelTerm derive(RelTerm t, int d, int set) {
  if (d < 3)
    ++t.a[d];
  else
    ++t.b[d - 3];
  t.set = set;
  return t;
}

// Set 6k + d: derivative d of five-set k; ordered by set.
constexpr std::array<RelTerm, 60> make_thirty() {
  std::array<RelTerm, 60> out{};
  int n = 0;
  for (int k = 0; k < 5; ++k)
    for (int d = 0; d < 6; ++d)
      for (const RelTerm& t : kFive)
        if (t.set == k) out[n++] = derive(t, d, 6 * k + d);
  return out;
}

// Coordinate pairs of the second-derivative sets: A-A and B-B packed lower
// triangles (xx, xy, yy, xz, yz, zz), then A_p B_q at 12 + 3q + p.
constexpr std::array<std::array<int, 2>, 21> make_pairs() {
  std::array<std::array<int, 2>, 21> pr{};
  for (int blk = 0; blk < 2; ++blk)
    for (int q = 0, r = 0; q < 3; ++q)
      for (int p = 0; p <= q; ++p, ++r) pr[6 * blk + r] = {3 * blk + p, 3 * blk + q};
  for (int q = 0; q < 3; ++q)
    for (int p = 0; p < 3; ++p) pr[12 + 3 * q + p] = {p, 3 + q};
  return pr;
}

constexpr std::array<RelTerm, 84> make_forty_two() {
  constexpr auto pairs = make_pairs();
  std::array<RelTerm, 84> out{};
  int n = 0;
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 21; ++r)
      for (const RelTerm& t : kFive)
        if (t.set == k) out[n++] = derive(derive(t, pairs[r][0], 0), pairs[r][1], 21 * k + r);
  return out;
}

// A term list with its row kinds resolved.
struct KindTerm {
  int set;
  double sign;
  int kx, ky, kz;
};

template <std::size_t N>
constexpr std::array<KindTerm, N> resolve(const std::array<RelTerm, N>& terms) {
  std::array<KindTerm, N> out{};
  for (std::size_t q = 0; q < N; ++q) {
    const RelTerm& t = terms[q];
    out[q] = {t.set, t.sign, row_kind(t.a[0], t.b[0]), row_kind(t.a[1], t.b[1]), row_kind(t.a[2], t.b[2])};
  }
  return out;
}

template <std::size_t N>
constexpr bool all_kinds_exist(const std::array<KindTerm, N>& terms) {
  for (const KindTerm& t : terms)
    if (t.kx < 0 || t.ky < 0 || t.kz < 0) return false;
  return true;
}

constexpr auto kRel5 = resolve(kFive);
constexpr auto kRel30 = resolve(make_thirty());
constexpr auto kRel42 = resolve(make_forty_two());
static_assert(all_kinds_exist(kRel5) && all_kinds_exist(kRel30) && all_kinds_exist(kRel42),
              "every product uses one of the eleven tables");
// Sets 0..11 of the thirty (derivatives of sets 0 and 1) come first and use
// neither the A-A nor the B-B rows.
constexpr int kRel30First12 = 24;
static_assert(kRel30[kRel30First12 - 1].set == 11 && kRel30[kRel30First12].set == 12);
constexpr bool avoids_pure_second(int count) {
  for (int q = 0; q < count; ++q)
    for (int k : {kRel30[q].kx, kRel30[q].ky, kRel30[q].kz})
      if (k == k20 || k == k02) return false;
  return true;
}
static_assert(avoids_pure_second(kRel30First12));

// Rows of one direction by kind (null where the routine has none).
using RowSet = const double* [kKinds];

// The common frame: clear, then at every triple of the box read the rows of
// the kinds in `kinds` and add each term to its set.
template <std::size_t N, std::size_t K>
void rel_assemble(double* out, int nsets, int e, const RowSet rows[3], const std::array<KindTerm, N>& terms,
                  int nterms, const std::array<int, K>& kinds, int nkinds, int Lx, int Ly, int Lz, const int* index,
                  int n) {
  vec_set(out, nsets * n, 0.0);
  herm_for_box(e, Lx, Ly, Lz, [&](int t, int u, int v, int slot) {
    const int pos = index[slot];
    double val[3][kKinds];
    for (int q = 0; q < nkinds; ++q) {
      const int k = kinds[q];
      val[0][k] = rows[0][k][t];
      val[1][k] = rows[1][k][u];
      val[2][k] = rows[2][k][v];
    }
    for (int q = 0; q < nterms; ++q) {
      const KindTerm& term = terms[q];
      out[term.set * n + pos] += term.sign * val[0][term.kx] * val[1][term.ky] * val[2][term.kz];
    }
  });
}

}  // namespace

void herm_assemble_rel5(double* out, const double* X, const double* Y, const double* Z, const double* Xa,
                        const double* Ya, const double* Za, const double* Xb, const double* Yb, const double* Zb,
                        const double* Xab, const double* Yab, const double* Zab, int Lx, int Ly, int Lz,
                        const int* index, int n) {
  RowSet rows[3] = {};
  const double* given[4][3] = {{X, Y, Z}, {Xa, Ya, Za}, {Xb, Yb, Zb}, {Xab, Yab, Zab}};
  constexpr std::array<int, 4> kinds = {k00, k10, k01, k11};
  for (int g = 0; g < 4; ++g)
    for (int c = 0; c < 3; ++c) rows[c][kinds[g]] = given[g][c];
  rel_assemble(out, 5, 2, rows, kRel5, static_cast<int>(kRel5.size()), kinds, 4, Lx, Ly, Lz, index, n);
}

void herm_assemble_rel30(double* out, const double* X, const double* Y, const double* Z, const double* Xa,
                         const double* Ya, const double* Za, const double* Xb, const double* Yb, const double* Zb,
                         const double* Xaa, const double* Yaa, const double* Zaa, const double* Xab,
                         const double* Yab, const double* Zab, const double* Xbb, const double* Ybb,
                         const double* Zbb, const double* Xaab, const double* Yaab, const double* Zaab,
                         const double* Xabb, const double* Yabb, const double* Zabb, int Lx, int Ly, int Lz,
                         const int* index, int n) {
  RowSet rows[3] = {};
  const double* given[8][3] = {{X, Y, Z},       {Xa, Ya, Za},       {Xb, Yb, Zb},       {Xaa, Yaa, Zaa},
                               {Xab, Yab, Zab}, {Xbb, Ybb, Zbb},    {Xaab, Yaab, Zaab}, {Xabb, Yabb, Zabb}};
  // The kinds without the pure second derivatives first, so that a call
  // without them reads the first six only.
  constexpr std::array<int, 8> kinds = {k00, k10, k01, k11, k21, k12, k20, k02};
  constexpr int slot_of[8] = {0, 1, 2, 4, 6, 7, 3, 5};  // kinds[g] is given[slot_of[g]]
  for (int g = 0; g < 8; ++g)
    for (int c = 0; c < 3; ++c) rows[c][kinds[g]] = given[slot_of[g]][c];
  const bool full = Xaa != nullptr;
  rel_assemble(out, 30, 3, rows, kRel30, full ? static_cast<int>(kRel30.size()) : kRel30First12, kinds, full ? 8 : 6,
               Lx, Ly, Lz, index, n);
}

void herm_assemble_rel42(double* out, const double* X, const double* Y, const double* Z, const double* Xa,
                         const double* Ya, const double* Za, const double* Xb, const double* Yb, const double* Zb,
                         const double* Xaa, const double* Yaa, const double* Zaa, const double* Xab,
                         const double* Yab, const double* Zab, const double* Xbb, const double* Ybb,
                         const double* Zbb, const double* Xaab, const double* Yaab, const double* Zaab,
                         const double* Xabb, const double* Yabb, const double* Zabb, const double* Xaaab,
                         const double* Yaaab, const double* Zaaab, const double* Xaabb, const double* Yaabb,
                         const double* Zaabb, const double* Xabbb, const double* Yabbb, const double* Zabbb, int Lx,
                         int Ly, int Lz, const int* index, int n) {
  RowSet rows[3] = {};
  const double* given[11][3] = {{X, Y, Z},          {Xa, Ya, Za},          {Xb, Yb, Zb},          {Xaa, Yaa, Zaa},
                                {Xab, Yab, Zab},    {Xbb, Ybb, Zbb},       {Xaab, Yaab, Zaab},    {Xabb, Yabb, Zabb},
                                {Xaaab, Yaaab, Zaaab}, {Xaabb, Yaabb, Zaabb}, {Xabbb, Yabbb, Zabbb}};
  constexpr std::array<int, 11> kinds = {k00, k10, k01, k20, k11, k02, k21, k12, k31, k22, k13};
  for (int g = 0; g < 11; ++g)
    for (int c = 0; c < 3; ++c) rows[c][kinds[g]] = given[g][c];
  rel_assemble(out, 42, 4, rows, kRel42, static_cast<int>(kRel42.size()), kinds, 11, Lx, Ly, Lz, index, n);
}
