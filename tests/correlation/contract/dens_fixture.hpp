// A small closed-shell model for the density tests: random orbital
// integrals (pq|rs) with the eightfold permutational symmetry over no
// occupied and nv virtual orbitals, orbital energies with a gap, a random
// virtual-occupied Fock block, and random pair-symmetric doubles. The
// integral arrays are filled in the layouts of the transformed integrals
// ("R" + pqrs holds <pq|rs> at (p,q,r,s); Rvovo holds (ab|ij) at (a,b,i,j)).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/contract/contract_fixture.hpp"

namespace tdf {

using I = int64_t;

// Independent uniform values in (-1, 1) for each seed.
inline std::vector<double> rnd(int seed, I n) {
  std::mt19937_64 g(static_cast<uint64_t>(seed) * 7919u + 17u);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(g);
  return v;
}

struct Model {
  int no, nv;
  std::vector<double> eri;  // (pq|rs) over n = no + nv orbitals, p fastest
  double operator()(I p, I q, I r, I s) const {
    const I n = no + nv;
    return eri[p + n * (q + n * (r + n * s))];
  }
};

inline Model make_model(int no, int nv, int seed) {
  Model m{no, nv, {}};
  const I n = no + nv;
  const std::vector<double> v = rnd(seed, n * n * n * n);
  m.eri.assign(n * n * n * n, 0.0);
  auto at = [&](I p, I q, I r, I s) { return p + n * (q + n * (r + n * s)); };
  for (I p = 0; p < n; ++p)
    for (I q = 0; q < n; ++q)
      for (I r = 0; r < n; ++r)
        for (I s = 0; s < n; ++s) {
          const double x = 0.125 * (v[at(p, q, r, s)] + v[at(q, p, r, s)] + v[at(p, q, s, r)] + v[at(q, p, s, r)] +
                                    v[at(r, s, p, q)] + v[at(s, r, p, q)] + v[at(r, s, q, p)] + v[at(s, r, q, p)]);
          m.eri[at(p, q, r, s)] = 0.3 * x;
        }
  return m;
}

// Writes the full array (p fastest) into the distributed or master array.
inline void put_full(const char* name, int d1, int d2, int d3, int d4, const std::vector<double>& full) {
  ta::put(name, TcShape{d1, d2, d3, d4, 1}, 0, full);
}

template <class F>
std::vector<double> fill4(int d1, int d2, int d3, int d4, F f) {
  std::vector<double> x(I{d1} * d2 * d3 * d4);
  for (I s = 0; s < d4; ++s)
    for (I r = 0; r < d3; ++r)
      for (I q = 0; q < d2; ++q)
        for (I p = 0; p < d1; ++p) x[p + d1 * (q + I{d2} * (r + I{d3} * s))] = f(p, q, r, s);
  return x;
}

// Creates and fills the integral arrays "ci.Roooo" ... "ci.Rvvvv".
inline void put_integrals(const Model& m) {
  const int no = m.no, nv = m.nv;
  const I o = no;
  tc_create_array("ci.Roooo", no, no, no, no, 1);
  put_full("ci.Roooo", no, no, no, no, fill4(no, no, no, no, [&](I k, I l, I i, I j) { return m(k, i, l, j); }));
  tc_create_array("ci.Rvooo", nv, no, no, no, 1);
  put_full("ci.Rvooo", nv, no, no, no, fill4(nv, no, no, no, [&](I a, I k, I i, I j) { return m(o + a, i, k, j); }));
  tc_create_array("ci.Rvvoo", nv, nv, no, no, 1);
  put_full("ci.Rvvoo", nv, nv, no, no, fill4(nv, nv, no, no, [&](I a, I b, I i, I j) { return m(o + a, i, o + b, j); }));
  tc_create_array("ci.Rvovo", nv, nv, no, no, 1);
  put_full("ci.Rvovo", nv, nv, no, no, fill4(nv, nv, no, no, [&](I a, I b, I i, I j) { return m(o + a, o + b, i, j); }));
  tc_create_array("ci.Rvvvo", nv, nv, nv, no, 1);
  put_full("ci.Rvvvo", nv, nv, nv, no,
           fill4(nv, nv, nv, no, [&](I a, I b, I c, I i) { return m(o + a, o + c, o + b, i); }));
  tc_create_array("ci.Rvvvv", nv, nv, nv, nv, 1);
  put_full("ci.Rvvvv", nv, nv, nv, nv,
           fill4(nv, nv, nv, nv, [&](I a, I b, I c, I d) { return m(o + a, o + c, o + b, o + d); }));
}

// Random pair-symmetric doubles X(a,b,i,j) = X(b,a,j,i), scaled by f.
inline std::vector<double> pair_symmetric(int no, int nv, int seed, double f) {
  const std::vector<double> v = rnd(seed, I{nv} * nv * no * no);
  auto at = [&](I a, I b, I i, I j) { return a + nv * (b + nv * (i + I{no} * j)); };
  return fill4(nv, nv, no, no, [&](I a, I b, I i, I j) { return 0.5 * f * (v[at(a, b, i, j)] + v[at(b, a, j, i)]); });
}

// The plain sum of the elementwise products of two gathered arrays.
inline double plain_dot(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0.0;
  for (size_t p = 0; p < x.size() && p < y.size(); ++p) s += x[p] * y[p];
  return s;
}


// Open shell over one set of spatial orbitals: alpha occupies the first oa,
// beta the first ob of the n = oa + va = ob + vb orbitals. Array "ci.R" +
// four letters + two spin letters holds <pq|rs> with letters 1, 3 of the
// first spin and 2, 4 of the second, antisymmetrised <pq||rs> for the same
// spin; the vovo arrays hold <ai|bj> at (a,b,i,j).
struct OpenSpaces {
  int oa, ob, va, vb;
  int o(int spin) const { return spin ? ob : oa; }
  int v(int spin) const { return spin ? vb : va; }
};

inline const char* kOpenInts[] = {"ci.Rooooaa", "ci.Roooobb", "ci.Rooooab", "ci.Rvoooaa", "ci.Rvooobb", "ci.Rvoooba",
                                  "ci.Rvoooab", "ci.Rvvooaa", "ci.Rvvoobb", "ci.Rvvooab", "ci.Rvovoaa", "ci.Rvovobb",
                                  "ci.Rvovoba", "ci.Rvovoab", "ci.Rvvvoaa", "ci.Rvvvobb", "ci.Rvvvoba", "ci.Rvvvoab",
                                  "ci.Rvvvvaa", "ci.Rvvvvbb", "ci.Rvvvvab"};

// The stored shape of an open-shell array named "<stem><letters><spins>".
inline TcShape open_shape(const std::string& name, const OpenSpaces& sp) {
  const std::string L = name.substr(name.size() - 6, 4), S = name.substr(name.size() - 2);
  const int X = S[0] == 'b', Y = S[1] == 'b';
  auto dim = [&](char l, int spin) { return l == 'o' ? sp.o(spin) : sp.v(spin); };
  if (L == "vovo") return {sp.v(X), sp.v(X), sp.o(Y), sp.o(Y), 1};
  return {dim(L[0], X), dim(L[1], Y), dim(L[2], X), dim(L[3], Y), 1};
}

inline void put_open_integrals(const Model& m, const OpenSpaces& sp) {
  for (const char* name : kOpenInts) {
    const std::string n = name;
    const std::string L = n.substr(n.size() - 6, 4), S = n.substr(n.size() - 2);
    const int X = S[0] == 'b', Y = S[1] == 'b';
    const bool same = X == Y, vovo = L == "vovo";
    const TcShape sh = open_shape(n, sp);
    // spatial index of letter k's index x
    auto orb = [&](char l, int spin, I x) { return l == 'o' ? x : sp.o(spin) + x; };
    auto phys = [&](I p, I q, I r, I s) { return m(p, r, q, s); };  // <pq|rs>
    const std::vector<double> full = fill4(sh.rows, sh.cols, sh.slices, sh.nblocks, [&](I w, I x, I y, I z) {
      I p, q, r, s;
      if (vovo) {  // (a,b,i,j) = <a i|b j>
        p = orb('v', X, w), r = orb('v', X, x), q = orb('o', Y, y), s = orb('o', Y, z);
      } else {
        p = orb(L[0], X, w), q = orb(L[1], Y, x), r = orb(L[2], X, y), s = orb(L[3], Y, z);
      }
      return phys(p, q, r, s) - (same ? phys(p, q, s, r) : 0.0);
    });
    tc_create_array(name, sh.rows, sh.cols, sh.slices, sh.nblocks, 1);
    ta::put(name, sh, 0, full);
  }
}
}  // namespace tdf
