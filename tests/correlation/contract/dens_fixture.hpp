// A small closed-shell model for the density tests: random orbital
// integrals (pq|rs) with the eightfold permutational symmetry over no
// occupied and nv virtual orbitals, orbital energies with a gap, a random
// virtual-occupied Fock block, and random pair-symmetric doubles. The
// integral arrays are filled in the layouts of the transformed integrals
// ("R" + pqrs holds <pq|rs> at (p,q,r,s); Rvovo holds (ab|ij) at (a,b,i,j)).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/contract/contract_fixture.hpp"

namespace tdf {

using I = int64_t;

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
  const std::vector<double> v = ta::values(seed, n * n * n * n);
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
  const std::vector<double> v = ta::values(seed, I{nv} * nv * no * no);
  auto at = [&](I a, I b, I i, I j) { return a + nv * (b + nv * (i + I{no} * j)); };
  return fill4(nv, nv, no, no, [&](I a, I b, I i, I j) { return 0.5 * f * (v[at(a, b, i, j)] + v[at(b, a, j, i)]); });
}

// The plain sum of the elementwise products of two gathered arrays.
inline double plain_dot(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0.0;
  for (size_t p = 0; p < x.size() && p < y.size(); ++p) s += x[p] * y[p];
  return s;
}

}  // namespace tdf
