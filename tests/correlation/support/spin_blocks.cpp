// Model Hamiltonians, block slicing and the spin assembler of the tests.
#include "correlation/support/spin_blocks.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

namespace {

using Get = std::function<double(int, int, int, int)>;

// X[l][k][j][i] = get(L1[i], L2[j], L3[k], L4[l]).
std::vector<double> slice(const Get& get, const std::vector<int>& L1, const std::vector<int>& L2,
                          const std::vector<int>& L3, const std::vector<int>& L4) {
  std::vector<double> X(L1.size() * L2.size() * L3.size() * L4.size());
  // The running offset equals ((l * n3 + k) * n2 + j) * n1 + i in list positions, with n1, n2, n3
  // the lengths of L1, L2, L3, so the nesting of the loops defines the layout. An empty list gives
  // an empty block.
  size_t o = 0;
  for (int l : L4)
    for (int k : L3)
      for (int j : L2)
        for (int i : L1) X[o++] = get(i, j, k, l);
  return X;
}

std::vector<double> fock(const std::vector<double>& f, int n, const std::vector<int>& rows,
                         const std::vector<int>& cols) {
  // cols runs fastest. A caller that wants the virtual index fastest therefore passes the occupied
  // list as rows.
  std::vector<double> X;
  for (int p : rows)
    for (int q : cols) X.push_back(f[static_cast<int64_t>(p) * n + q]);
  return X;
}

std::vector<int> range(int first, int count) {
  // A count of zero or less gives an empty list, which in turn makes empty blocks.
  std::vector<int> r(count > 0 ? count : 0);
  for (int k = 0; k < count; ++k) r[k] = first + k;
  return r;
}

// Symmetric random matrix: diagonal -gap/2 + noise below nocc, +gap/2 above.
std::vector<double> random_fock(int n, int nocc, double scale, double gap, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-scale, scale);
  std::vector<double> F(static_cast<size_t>(n) * n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      double v = u(rng);
      // With gap = 2 and nocc = 2 the diagonal centres are -1.0, -1.1, 1.2, 1.3, so the occupied
      // levels stay below the virtual ones as long as the noise is small against the gap.
      if (p == q) v += p < nocc ? -0.5 * gap - 0.1 * p : 0.5 * gap + 0.1 * p;
      F[p * n + q] = F[q * n + p] = v;
    }
  return F;
}

// Random (pq|rs) with (pq|rs) = (qp|rs) = (pq|sr), and = (rs|pq) if pairsym.
std::vector<double> random_eri(int n, double scale, bool pairsym, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-scale, scale);
  const int64_t N = n;
  std::vector<double> v(N * N * N * N);
  auto at = [&](int p, int q, int r, int s) -> double& { return v[((p * N + q) * N + r) * N + s]; };
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s) {
          // Skips the mirrored pair before drawing; otherwise a later draw would overwrite the
          // copies written for the first one. Without pairsym both orders are drawn independently.
          if (pairsym && (r * (r + 1) / 2 + s > p * (p + 1) / 2 + q)) continue;
          const double x = u(rng);
          at(p, q, r, s) = at(q, p, r, s) = at(p, q, s, r) = at(q, p, s, r) = x;
          if (pairsym) at(r, s, p, q) = at(s, r, p, q) = at(r, s, q, p) = at(s, r, q, p) = x;
        }
  return v;
}

}  // namespace

SpatialSystem spatial_random(int n, int Noa, int Nob, bool closed, double scale, double gap, std::mt19937& rng) {
  SpatialSystem s;
  s.n = n;
  s.Noa = Noa;
  // A closed system ignores the Nob argument.
  s.Nob = closed ? Noa : Nob;
  // The order of the draws is part of the result: moving a call changes the system that a given
  // seed produces.
  s.Fa = random_fock(n, Noa, scale, gap, rng);
  s.aa = random_eri(n, scale, true, rng);
  if (closed) {
    s.Fb = s.Fa;
    s.bb = s.aa;
    s.ab = s.aa;
  } else {
    s.Fb = random_fock(n, Nob, scale, gap, rng);
    s.bb = random_eri(n, scale, true, rng);
    // The first pair is alpha and the second beta, so exchanging the pairs is no symmetry here and
    // pairsym is off.
    s.ab = random_eri(n, scale, false, rng);
  }
  return s;
}

std::vector<double> eri_unpack8(const double* packed, int n) {
  const int64_t N = n;
  std::vector<double> v(N * N * N * N);
  // Maps (p, q) and (q, p) to one index. For n = 2, (01|11) has pairs 1 and 2; the larger goes
  // first, so the element is packed[2 * 3 / 2 + 1] = packed[4] of six.
  auto pair = [](int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; };
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          const int64_t a = pair(p, q), b = pair(r, s);
          v[((p * N + q) * N + r) * N + s] = a >= b ? packed[a * (a + 1) / 2 + b] : packed[b * (b + 1) / 2 + a];
        }
  return v;
}

std::vector<double> eri_unpack4(const double* packed, int n) {
  // m is the number of orbital pairs. The packed array is a full m x m rectangle, since the alpha
  // and beta pairs cannot be exchanged: for n = 2, (11|10) is packed[2 * 3 + 1] = packed[7] of
  // nine.
  const int64_t N = n, m = N * (N + 1) / 2;
  std::vector<double> v(N * N * N * N);
  auto pair = [](int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; };
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) v[((p * N + q) * N + r) * N + s] = packed[pair(p, q) * m + pair(r, s)];
  return v;
}

SoModel so_from_spatial(const SpatialSystem& s) {
  SoModel so;
  so.Noa = s.Noa;
  so.Nob = s.Nob;
  so.Nva = s.Nva();
  so.Nvb = s.Nvb();
  so.No = s.Noa + s.Nob;
  so.Nv = so.Nva + so.Nvb;
  const int n = so.n();
  // sp is the spatial orbital behind a spin orbital, and spin is 0 for alpha, 1 for beta.
  std::vector<int> sp(n), spin(n);
  for (int p = 0; p < n; ++p) {
    // With n = 3 per spin, Noa = 2 and Nob = 1, spin orbitals 0 to 5 map to spatial 0, 1 (alpha),
    // 0 (beta), 2 (alpha), 1, 2 (beta). Virtual orbitals start after the occupied ones of their
    // own spin.
    if (p < s.Noa) sp[p] = p, spin[p] = 0;
    else if (p < so.No) sp[p] = p - s.Noa, spin[p] = 1;
    else if (p < so.No + so.Nva) sp[p] = s.Noa + p - so.No, spin[p] = 0;
    else sp[p] = s.Nob + p - so.No - so.Nva, spin[p] = 1;
  }
  so.f.assign(static_cast<size_t>(n) * n, 0.0);
  // Elements between unlike spins keep the zero from the assignment above.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      if (spin[p] == spin[q]) so.f[p * n + q] = (spin[p] ? s.Fb : s.Fa)[sp[p] * s.n + sp[q]];
  // <pq|rs> = (pr|qs) within matching spins.
  auto phys = [&](int p, int q, int r, int t) {
    // Each electron keeps its spin, p with r and q with t; other combinations vanish.
    if (spin[p] != spin[r] || spin[q] != spin[t]) return 0.0;
    if (spin[p] == 0 && spin[q] == 0) return s.eri(s.aa, sp[p], sp[r], sp[q], sp[t]);
    if (spin[p] == 1 && spin[q] == 1) return s.eri(s.bb, sp[p], sp[r], sp[q], sp[t]);
    // ab stores the alpha pair first. When p is beta, the next return passes the pair of q first,
    // which is the same integral with the electrons relabelled.
    if (spin[p] == 0) return s.eri(s.ab, sp[p], sp[r], sp[q], sp[t]);
    return s.eri(s.ab, sp[q], sp[t], sp[p], sp[r]);
  };
  const int64_t N = n;
  so.g.assign(N * N * N * N, 0.0);
  // When p and q have unlike spins, at most one of the two terms is nonzero, so the antisymmetric
  // element reduces to a single plain integral up to its sign.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < n; ++t) so.g[((p * N + q) * N + r) * N + t] = phys(p, q, r, t) - phys(p, q, t, r);
  return so;
}

SoModel so_random(int No, int Nv, double scale, double gap, std::mt19937& rng) {
  // The spin counts keep their zero defaults, so u_blocks would return empty blocks for this
  // model.
  SoModel so;
  so.No = No;
  so.Nv = Nv;
  const int n = No + Nv;
  so.f = random_fock(n, No, scale, gap, rng);
  // Pair symmetry is needed here: it makes <pq||rs> equal to <rs||pq>, as for real orbitals.
  const std::vector<double> v = random_eri(n, scale, true, rng);
  const int64_t N = n;
  auto chem = [&](int p, int q, int r, int s) { return v[((p * N + q) * N + r) * N + s]; };
  so.g.assign(N * N * N * N, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) so.g[((p * N + q) * N + r) * N + s] = chem(p, r, q, s) - chem(p, s, q, r);
  return so;
}

double* Blocks::operator[](const std::string& name) {
  auto it = m.find(name);
  // A plain map lookup would insert an empty vector under a mistyped name; find and abort stop the
  // test at once with the name printed.
  if (it == m.end()) {
    std::fprintf(stderr, "test blocks: no block %s\n", name.c_str());
    std::abort();
  }
  return it->second.data();
}

const double* Blocks::operator[](const std::string& name) const {
  // The cast just reuses the lookup above, which does not modify the map.
  return const_cast<Blocks*>(this)->operator[](name);
}

Blocks s_blocks(const SoModel& so) {
  Blocks B;
  // Virtual orbitals follow the occupied ones, so V starts at so.No.
  const std::vector<int> O = range(0, so.No), V = range(so.No, so.Nv);
  Get g = [&](int p, int q, int r, int s) { return so.G(p, q, r, s); };
  const int n = so.n();
  B.m["Foo"] = fock(so.f, n, O, O);
  B.m["Fvv"] = fock(so.f, n, V, V);
  // The occupied list goes in as rows so that the virtual index, the first letter of the name,
  // runs fastest.
  B.m["Fvo"] = fock(so.f, n, O, V);
  // The lists follow the letters of the name. With No = 2 and Nv = 3, Rvooo has 3 * 2 * 2 * 2 = 24
  // elements and its first three differ only in the virtual index.
  B.m["Roooo"] = slice(g, O, O, O, O);
  B.m["Rvooo"] = slice(g, V, O, O, O);
  B.m["Rvvoo"] = slice(g, V, V, O, O);
  B.m["Rvovo"] = slice(g, V, O, V, O);
  B.m["Rvvvo"] = slice(g, V, V, V, O);
  B.m["Rvvvv"] = slice(g, V, V, V, V);
  return B;
}

Blocks u_blocks(const SoModel& so) {
  Blocks B;
  // Index 0 is alpha and 1 is beta. The beta lists start behind the alpha ones of the same kind,
  // at Noa and at No + Nva.
  const std::vector<int> O[2] = {range(0, so.Noa), range(so.Noa, so.Nob)};
  const std::vector<int> V[2] = {range(so.No, so.Nva), range(so.No + so.Nva, so.Nvb)};
  Get g = [&](int p, int q, int r, int s) { return so.G(p, q, r, s); };
  const int n = so.n();
  const char* sfx[2] = {"a", "b"};
  for (int x = 0; x < 2; ++x) {
    B.m[std::string("Foo") + sfx[x]] = fock(so.f, n, O[x], O[x]);
    B.m[std::string("Fvv") + sfx[x]] = fock(so.f, n, V[x], V[x]);
    B.m[std::string("Fvo") + sfx[x]] = fock(so.f, n, O[x], V[x]);
  }
  const char* names[6] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};
  // Both mixed orders are built because the letters are not symmetric: Rvoooab has its virtual
  // index in alpha, Rvoooba in beta.
  const int pairs[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
  const char* psfx[4] = {"aa", "bb", "ab", "ba"};
  for (const char* nm : names)
    for (int t = 0; t < 4; ++t) {
      const int x = pairs[t][0], y = pairs[t][1];
      auto L = [&](char c, int spin) { return c == 'o' ? O[spin] : V[spin]; };
      // For "vooo" with "ba" the lists are beta virtual, alpha occupied, beta occupied, alpha
      // occupied.
      B.m[std::string("R") + nm + psfx[t]] = slice(g, L(nm[0], x), L(nm[1], y), L(nm[2], x), L(nm[3], y));
    }
  return B;
}

Blocks r_blocks(const SpatialSystem& s) {
  Blocks B;
  const std::vector<int> O = range(0, s.Noa), V = range(s.Noa, s.n - s.Noa);
  // The middle indices are swapped to turn (pr|qt) into <pq|rt>. No exchange term is subtracted,
  // unlike in g of the spin-orbital model.
  Get g = [&](int p, int q, int r, int t) { return s.eri(s.aa, p, r, q, t); };
  B.m["Foo"] = fock(s.Fa, s.n, O, O);
  B.m["Fvv"] = fock(s.Fa, s.n, V, V);
  B.m["Fvo"] = fock(s.Fa, s.n, O, V);
  B.m["Roooo"] = slice(g, O, O, O, O);
  B.m["Rvooo"] = slice(g, V, O, O, O);
  B.m["Rvvoo"] = slice(g, V, V, O, O);
  B.m["Rvovo"] = slice(g, V, O, V, O);
  B.m["Rvvvo"] = slice(g, V, V, V, O);
  B.m["Rvvvv"] = slice(g, V, V, V, V);
  return B;
}

std::vector<double> s_singles(const double* Xa, const double* Xb, const UDims& d) {
  const int No = d.No(), Nv = d.Nv();
  std::vector<double> X(static_cast<size_t>(No) * Nv, 0.0);
  for (int i = 0; i < d.Noa; ++i)
    for (int a = 0; a < d.Nva; ++a) X[i * Nv + a] = Xa[i * d.Nva + a];
  // Beta rows and columns are shifted past the alpha ones. With Noa = 2, Nva = 1, Nvb = 2, the
  // element I = 0, A = 1 goes to X[2 * 3 + 1 + 1] = X[8].
  for (int I = 0; I < d.Nob; ++I)
    for (int A = 0; A < d.Nvb; ++A) X[(d.Noa + I) * Nv + d.Nva + A] = Xb[I * d.Nvb + A];
  return X;
}

std::vector<double> s_doubles(const double* Xaa, const double* Xbb, const double* Xab, const UDims& d) {
  const int64_t No = d.No(), Nv = d.Nv();
  std::vector<double> X(No * No * Nv * Nv, 0.0);
  auto at = [&](int64_t i, int64_t j, int64_t a, int64_t b) -> double& { return X[((i * No + j) * Nv + a) * Nv + b]; };
  // Same-spin blocks are copied as given, so X is antisymmetric only if Xaa and Xbb already are.
  for (int i = 0; i < d.Noa; ++i)
    for (int j = 0; j < d.Noa; ++j)
      for (int a = 0; a < d.Nva; ++a)
        for (int b = 0; b < d.Nva; ++b) at(i, j, a, b) = Xaa[((i * d.Noa + j) * d.Nva + a) * d.Nva + b];
  for (int I = 0; I < d.Nob; ++I)
    for (int J = 0; J < d.Nob; ++J)
      for (int A = 0; A < d.Nvb; ++A)
        for (int B = 0; B < d.Nvb; ++B)
          at(d.Noa + I, d.Noa + J, d.Nva + A, d.Nva + B) = Xbb[((I * d.Nob + J) * d.Nvb + A) * d.Nvb + B];
  // Xab is stored with the beta index first in both pairs, as [I][j][A][b], and the loops follow
  // that order.
  for (int I = 0; I < d.Nob; ++I)
    for (int j = 0; j < d.Noa; ++j)
      for (int A = 0; A < d.Nvb; ++A)
        for (int b = 0; b < d.Nva; ++b) {
          const double v = Xab[((static_cast<int64_t>(I) * d.Noa + j) * d.Nvb + A) * d.Nva + b];
          // Exchanging both the occupied and the virtual pair keeps the sign; exchanging just one
          // of them flips it.
          at(d.Noa + I, j, d.Nva + A, b) = v;
          at(j, d.Noa + I, b, d.Nva + A) = v;
          at(d.Noa + I, j, b, d.Nva + A) = -v;
          at(j, d.Noa + I, d.Nva + A, b) = -v;
        }
  return X;
}

void u_singles(const std::vector<double>& X, const UDims& d, std::vector<double>* Xa, std::vector<double>* Xb) {
  const int Nv = d.Nv();
  // Previous contents and sizes of the outputs are discarded. For arrays built by s_singles this
  // returns the original blocks.
  Xa->assign(static_cast<size_t>(d.Noa) * d.Nva, 0.0);
  Xb->assign(static_cast<size_t>(d.Nob) * d.Nvb, 0.0);
  for (int i = 0; i < d.Noa; ++i)
    for (int a = 0; a < d.Nva; ++a) (*Xa)[i * d.Nva + a] = X[i * Nv + a];
  for (int I = 0; I < d.Nob; ++I)
    for (int A = 0; A < d.Nvb; ++A) (*Xb)[I * d.Nvb + A] = X[(d.Noa + I) * Nv + d.Nva + A];
}

void u_doubles(const std::vector<double>& X, const UDims& d, std::vector<double>* Xaa, std::vector<double>* Xbb,
               std::vector<double>* Xab) {
  const int64_t No = d.No(), Nv = d.Nv();
  auto at = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return X[((i * No + j) * Nv + a) * Nv + b]; };
  // The blocks are appended below, so old contents must go first. X must not be one of the
  // outputs, since they are cleared before it is read.
  Xaa->clear();
  Xbb->clear();
  Xab->clear();
  for (int i = 0; i < d.Noa; ++i)
    for (int j = 0; j < d.Noa; ++j)
      for (int a = 0; a < d.Nva; ++a)
        for (int b = 0; b < d.Nva; ++b) Xaa->push_back(at(i, j, a, b));
  for (int I = 0; I < d.Nob; ++I)
    for (int J = 0; J < d.Nob; ++J)
      for (int A = 0; A < d.Nvb; ++A)
        for (int B = 0; B < d.Nvb; ++B) Xbb->push_back(at(d.Noa + I, d.Noa + J, d.Nva + A, d.Nva + B));
  // Reads one of the four signed copies that s_doubles writes, the one with a plus sign and beta
  // first. The push order is the storage order of Xab.
  for (int I = 0; I < d.Nob; ++I)
    for (int j = 0; j < d.Noa; ++j)
      for (int A = 0; A < d.Nvb; ++A)
        for (int b = 0; b < d.Nva; ++b) Xab->push_back(at(d.Noa + I, j, d.Nva + A, b));
}

std::vector<double> r_same_spin(const std::vector<double>& X, int No, int Nv) {
  std::vector<double> Y(X.size());
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          // Offset of the row with fixed i, j, a, in which b runs fastest.
          const int64_t o = ((static_cast<int64_t>(i) * No + j) * Nv + a) * Nv;
          // The result is zero for a == b and changes sign when a and b are swapped. For a
          // pair-symmetric X it also changes sign when i and j are swapped.
          Y[o + b] = X[o + b] - X[((static_cast<int64_t>(i) * No + j) * Nv + b) * Nv + a];
        }
  return Y;
}

std::vector<double> random_vec(int64_t n, double scale, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-scale, scale);
  std::vector<double> x(n);
  for (auto& v : x) v = u(rng);
  return x;
}

std::vector<double> random_antisym(int No, int Nv, double scale, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-scale, scale);
  const int64_t o = No, v = Nv;
  std::vector<double> X(o * o * v * v, 0.0);
  auto at = [&](int i, int j, int a, int b) -> double& { return X[((i * o + j) * v + a) * v + b]; };
  // One value is drawn for each i > j and a > b and copied to the four signed positions. Elements
  // with i == j or a == b keep their zero, as antisymmetry demands.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < a; ++b) {
          const double x = u(rng);
          at(i, j, a, b) = at(j, i, b, a) = x;
          at(j, i, a, b) = at(i, j, b, a) = -x;
        }
  return X;
}

std::vector<double> random_pairsym(int No, int Nv, double scale, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-scale, scale);
  const int64_t o = No, v = Nv;
  std::vector<double> X(o * o * v * v, 0.0);
  auto at = [&](int i, int j, int a, int b) -> double& { return X[((i * o + j) * v + a) * v + b]; };
  // The condition takes one of the two orders of the pairs (i, a) and (j, b), so the mirrored
  // element is not drawn again. For No = Nv = 2 there are 4 pairs and 10 draws fill the 16
  // elements.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b)
          if (i * Nv + a >= j * Nv + b) at(i, j, a, b) = at(j, i, b, a) = u(rng);
  return X;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  // Infinity makes a comparison against a finite tolerance fail, so a wrong length shows up as a
  // large difference. Two empty arrays give 0.
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double m = 0.0;
  for (size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}
