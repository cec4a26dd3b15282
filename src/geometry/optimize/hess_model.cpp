// Model Cartesian Hessian: a sum of F g g^T over the primitive coordinates
// that atoms within 10 bohr of each other can form, g the coordinate's
// Cartesian gradient and F its model force constant.
#include <cmath>
#include <cstdint>
#include <utility>

#include "geometry/intcoord/ic_model.hpp"
#include "geometry/intcoord/ic_prim.hpp"
#include "geometry/optimize/optimize.hpp"

namespace {

constexpr double kCutoff = 10.0;   // bohr, on every consecutive pair
constexpr double kStraight = 0.1;  // sine at or below which an angle is nearly straight

// One term F g g^T over up to four atoms.
void add_term(double* H, int count, const int* atoms, double (*g)[3], double F) {
  for (int a = 0; a < count; ++a) {
    hess_add_pair_block(H, g[a], g[a], atoms[a], atoms[a], F);
    for (int b = 0; b < a; ++b) hess_add_pair_block(H, g[a], g[b], atoms[a], atoms[b], F);
  }
}

// The two linear-bend terms of the chain b-c-d with reference atom a
// (a == b: a coordinate axis), force constant F.
void add_linear_bend(double* H, const double* xyz, int a, int b, int c, int d, double F) {
  const double *xa = xyz + 3 * a, *xb = xyz + 3 * b, *xc = xyz + 3 * c, *xd = xyz + 3 * d;
  double g[4][3];
  if (a == b) {
    const int atoms[3] = {b, c, d};
    ic_bend1_value_grad(xb, xb, xc, xd, g[0], g[0], g[1], g[2]);
    add_term(H, 3, atoms, g, F);
    ic_bend2_value_grad(xb, xb, xc, xd, g[0], g[0], g[1], g[2]);
    add_term(H, 3, atoms, g, F);
  } else {
    const int atoms[4] = {a, b, c, d};
    ic_bend1_value_grad(xa, xb, xc, xd, g[0], g[1], g[2], g[3]);
    add_term(H, 4, atoms, g, F);
    ic_bend2_value_grad(xa, xb, xc, xd, g[0], g[1], g[2], g[3]);
    add_term(H, 4, atoms, g, F);
  }
}

}  // namespace

void hess_add_pair_block(double* H, const double* u, const double* v, int i, int j, double f) {
  for (int s = 0; s < 3; ++s) {
    for (int t = 0; t < 3; ++t) {
      if (i == j) {
        if (t > s) continue;
        const int64_t r = 3 * i + s;
        H[r * (r + 1) / 2 + 3 * i + t] += f * u[s] * u[t];
      } else {
        int64_t r = 3 * i + s, c = 3 * j + t;
        if (r < c) std::swap(r, c);
        H[r * (r + 1) / 2 + c] += f * u[s] * v[t];
      }
    }
  }
}

void hess_model_cartesian(double* H, const double* xyz, const int* Z, int natoms) {
  const int n = 3 * natoms;
  const int64_t np = int64_t(n) * (n + 1) / 2;
  for (int64_t e = 0; e < np; ++e) H[e] = 0.0;
  for (int r = 0; r < n; ++r) H[int64_t(r) * (r + 3) / 2] = 0.001;
  auto x = [xyz](int a) { return xyz + 3 * a; };
  auto dist = [&](int a, int b) { return ic_stretch_value(x(a), x(b)); };
  double g[4][3];

  // Stretches.
  for (int b = 0; b < natoms; ++b) {
    for (int a = 0; a < b; ++a) {
      const double r = dist(a, b);
      if (r > kCutoff) continue;
      const double F = ic_model_force_constant(Z[a], Z[b], 0, 0, 1, r, 0.0, 0.0);
      ic_stretch_value_grad(x(a), x(b), g[0], g[1]);
      const int atoms[2] = {a, b};
      add_term(H, 2, atoms, g, F);
    }
  }

  // Bends, or linear-bend pairs about a coordinate axis when nearly straight.
  for (int j = 0; j < natoms; ++j) {
    for (int k = 0; k < natoms; ++k) {
      if (k == j || dist(j, k) > kCutoff) continue;
      for (int i = 0; i < k; ++i) {
        if (i == j || dist(i, j) > kCutoff) continue;
        const double F = ic_model_force_constant(Z[i], Z[j], Z[k], 0, 2, dist(i, j), dist(j, k), 0.0);
        const double theta = ic_bend_value_grad(x(i), x(j), x(k), g[0], g[1], g[2]);
        if (std::sin(theta) > kStraight) {
          const int atoms[3] = {i, j, k};
          add_term(H, 3, atoms, g, F);
        } else {
          add_linear_bend(H, xyz, i, i, j, k, F);
        }
      }
    }
  }

  // Torsions a-b-c-d, or linear-bend pairs when one of the angles is nearly
  // straight.
  for (int c = 0; c < natoms; ++c) {
    for (int b = 0; b < c; ++b) {
      if (dist(b, c) > kCutoff) continue;
      for (int d = 0; d < natoms; ++d) {
        if (d == b || d == c || dist(c, d) > kCutoff) continue;
        const double sin2 = std::sin(ic_bend_value(x(b), x(c), x(d)));
        for (int a = 0; a < natoms; ++a) {
          if (a == b || a == c || a == d || dist(a, b) > kCutoff) continue;
          const double sin1 = std::sin(ic_bend_value(x(a), x(b), x(c)));
          const double F = ic_model_force_constant(Z[a], Z[b], Z[c], Z[d], 3, dist(a, b), dist(b, c), dist(c, d));
          if (sin1 > kStraight && sin2 > kStraight) {
            ic_torsion_value_grad(x(a), x(b), x(c), x(d), g[0], g[1], g[2], g[3]);
            const int atoms[4] = {a, b, c, d};
            add_term(H, 4, atoms, g, F);
          } else if (sin2 > kStraight) {
            add_linear_bend(H, xyz, d, c, b, a, F);
          } else if (sin1 > kStraight) {
            add_linear_bend(H, xyz, a, b, c, d, F);
          }
        }
      }
    }
  }

  // Out-of-plane torsions r-p-c-q about the centre c.
  for (int c = 0; c < natoms; ++c) {
    for (int p = 0; p < natoms; ++p) {
      if (p == c || dist(p, c) > kCutoff) continue;
      for (int q = 0; q < natoms; ++q) {
        if (q == p || q == c || dist(c, q) > kCutoff) continue;
        if (!(std::sin(ic_bend_value(x(p), x(c), x(q))) >= kStraight)) continue;
        for (int r = 0; r < q; ++r) {
          if (r == p || r == c || dist(r, c) > kCutoff) continue;
          if (!(std::sin(ic_bend_value(x(r), x(c), x(p))) >= kStraight)) continue;
          const double F = ic_model_force_constant(Z[r], Z[c], Z[p], Z[q], -3, dist(r, c), dist(p, c), dist(c, q));
          ic_torsion_value_grad(x(r), x(p), x(c), x(q), g[0], g[1], g[2], g[3]);
          const int atoms[4] = {r, p, c, q};
          add_term(H, 4, atoms, g, F);
        }
      }
    }
  }
}
