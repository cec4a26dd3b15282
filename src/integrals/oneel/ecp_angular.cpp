// Projections of basis functions onto the channel harmonics of an ECP centre
// at the radii of the semi-local quadrature.
//
// For a primitive c exp(-alpha |x - A|^2) (x - A)^a and a monomial w^m of the
// unit vector, x = C + r w on the sphere of radius r about C, D = A - C:
//   mean over the sphere of (x - C)^m (x - A)^a c exp(-alpha |x - A|^2)
//     = sum_tuv E^{a_x m_x}_t E^{a_y m_y}_u E^{a_z m_z}_v R_tuv(D),
// the McMurchie-Davidson expansion of the product about A (the projector
// monomial carries exponent 0, so the product Gaussian is the primitive
// itself) and R_tuv the D-derivatives d^t/dX d^u/dY d^v/dZ of the sphere mean
// G(|D|^2) of c exp(-alpha |x - A|^2). (x - C)^m = r^g w^m for a monomial of
// degree g, hence the division by r^g. herm_rtuv needs
// (2 d/d|D|^2)^n G, which ecp_radial_factors gives up to (-alpha)^n.
//
// That expansion sums terms of size |D|^g for a mean that is only of size r^g
// at the monomials of degree g, so at a radius small against |D| its
// rounding error, 1e-16 (|D| / r)^g of the function's size, outgrows the
// projection; a channel term of power n = 0 (r^-2 against the r^2 of the
// volume) weights those radii fully (3e-8 in matrix elements of an f channel
// from the first point of the extended grid, r = 1.4e-4). Radii below
// kNearFraction |D| therefore expand about C instead:
// with x - A = r w - D,
//   (x - A)^a = prod_q sum_j e^{a_q}_j w_q^j,  e^a_j = binom(a, j) r^j (-D_q)^(a-j),
//   mean of w^s c exp(-alpha |r w - D|^2) = c exp(-alpha (r^2 + |D|^2)) d^s/dk^s i_0(|k|),
// k = 2 alpha r D, i_0(z) = sinh(z)/z; (d/d(|k|^2/2))^n i_0 = F_n(|k|) =
// i_n(|k|)/|k|^n, so herm_rtuv at k with the values c exp(...) F_n gives the
// means. Every term is then of the size of the function itself (the
// binomial terms at most ((|D| + r)/(|D| - r))^l of it), whatever r.
#include <cmath>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/herm.hpp"
#include "integrals/engine/herm_deriv.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/engine/sph.hpp"
#include "integrals/oneel/ecp.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

constexpr int kMaxN = 40;  // highest Lproj + l + deriv: the RtuvCube and the table T

// T[j][k]: (-(1/a) d/da)^j = sum_k T[j][k] a^-(2j-k) (-d/da)^k.
struct RadialFactorTable {
  double T[kMaxN + 1][kMaxN + 1];
  bool built = false;
};
RadialFactorTable radial_table;

void build_radial_table() {
  double(&T)[kMaxN + 1][kMaxN + 1] = radial_table.T;
  for (auto& row : T)
    for (double& x : row) x = 0.0;
  T[0][0] = 1.0;
  T[1][0] = 0.0;
  T[1][1] = 1.0;
  // -(1/a) d/da applied to a^-(2m-k) (-d/da)^k gives the term k + 1 and
  // (2m - k) a^-(2m+2-k) (-d/da)^k.
  for (int m = 1; m < kMaxN; ++m) {
    T[m + 1][0] = 0.0;
    for (int k = 1; k <= m; ++k) T[m + 1][k] = (2 * m - k) * T[m][k] + T[m][k - 1];
    T[m + 1][m + 1] = T[m][m];
  }
  radial_table.built = true;
}

// Below this a = sqrt(x) the sum over T[j][k] a^-(2j-k) G_k cancels badly
// (relative errors of 1e-7 at a = 0.6 for j = 8, of order one at a = 0.1),
// and so it does where b/a is small; there the factors come from the series.
constexpr double kSeriesBelow = 2.0;

// F[i] = F_i(z) = i_i(z)/z^i = (1/z d/dz)^i i_0(z), i = 0 .. n + 1, from z^2:
// F_i(z) = sum_k (z^2/2)^k / (k! (2i+2k+1)!!) (positive terms) for i = n and
// n + 1, the others by the stable downward recurrence
// F_(i-1) = (2i+1) F_i + z^2 F_(i+1). n <= kMaxN.
void bessel_ratios(double z2, int n, double* F) {
  for (int i = n; i <= n + 1; ++i) {
    double t = 1.0;
    for (int m = 3; m <= 2 * i + 1; m += 2) t /= m;
    double sum = t;
    for (int k = 0; t > 1e-18 * sum; ++k) {
      t *= 0.5 * z2 / ((k + 1.0) * (2 * i + 2 * k + 3));
      sum += t;
    }
    F[i] = sum;
  }
  for (int i = n; i >= 1; --i) F[i - 1] = (2 * i + 1) * F[i] + z2 * F[i + 1];
}

// G0(x) = exp(-x - b^2) i_0(z), z = 2b sqrt(x), i_0(z) = sinh(z)/z, and
// -2 d/dx = -4b^2 (1/z) d/dz on functions of z, so by Leibniz' rule over
// exp(-x) and i_0
//   (-2 d/dx)^j G0 = exp(-x - b^2) sum_i binom(j,i) 2^(j-i) (-4b^2)^i F_i(z).
void radial_factors_series(double x, double b, double z, double* out, int n) {
  // exp(-(a - b)^2) of 40 or more: zero, as in the closed form (and F would
  // overflow where exp(-x - b^2) underflows).
  const double d = std::sqrt(x) - b;
  if (d * d >= 40.0) {
    for (int j = 0; j <= n; ++j) out[j] = 0.0;
    return;
  }
  double F[kMaxN + 2];
  bessel_ratios(z * z, n, F);
  const double e = std::exp(-(x + b * b)), m4b2 = -4.0 * b * b;
  for (int j = 0; j <= n; ++j) {
    double sum = 0.0, binom = 1.0, pw = 1.0, p2 = std::ldexp(1.0, j);
    for (int i = 0; i <= j; ++i) {
      sum += binom * p2 * pw * F[i];
      binom = binom * (j - i) / (i + 1);
      pw *= m4b2;
      p2 *= 0.5;
    }
    out[j] = e * sum;
  }
}

constexpr int mono_count(int Lproj) { return (Lproj + 1) * (Lproj + 2) * (Lproj + 3) / 6; }
constexpr int comp_count(int deriv) { return deriv == 0 ? 1 : deriv == 1 ? 4 : 10; }

// sum over t <= tx, u <= ty, v <= tz with t + u + v <= N of
// ex[t] ey[u] ez[v] R(t, u, v).
inline double etab_sum(const double* ex, const double* ey, const double* ez, const double* R, int tx, int ty, int tz,
                       int N) {
  double sum = 0.0;
  for (int v = 0; v <= tz; ++v) {
    const double fz = ez[v];
    if (fz == 0.0) continue;
    for (int u = 0; u <= ty && u + v <= N; ++u) {
      const double fyz = ey[u] * fz;
      if (fyz == 0.0) continue;
      const double* Ruv = R + kCubeDim * u + kCubeDim * kCubeDim * v;
      double s = 0.0;
      for (int t = 0; t <= tx && t + u + v <= N; ++t) s += ex[t] * Ruv[t];
      sum += fyz * s;
    }
  }
  return sum;
}

// Radii below kNearFraction |D| take the expansion about C (see the top):
// there the expansion about A keeps an error of up to 1e-16 4^g of the
// function's size, the one about C one of 1e-16 (5/3)^l.
constexpr double kNearFraction = 0.25;
constexpr int kNearMaxA = 12;  // the tables e^a_j reach a = l + deriv <= 11 (l <= 9)

// Adds primitive (alpha, c) of a shell of degree l to the kernel block out at
// radius r < kNearFraction |D| by the expansion about C; same layout and
// components as ecp_semilocal_kernel. rf holds 41 doubles followed by the cube.
void near_centre_primitive(double r, const double* D, double R2, double alpha, double c, int Lproj, int l,
                           int deriv, double* rf, double* out) {
  const double R = std::sqrt(R2), d = R - r;
  // The sphere mean is below exp(-alpha (|D| - r)^2): 40 or more gives 0.
  if (alpha * d * d >= 40.0) return;
  const int N = Lproj + l + deriv;
  double F[kMaxN + 2];
  const double z = 2.0 * alpha * r * R;
  bessel_ratios(z * z, N, F);
  const double g = std::exp(-alpha * (r * r + R2));
  // The same test as rf[0] of the expansion about A: g F_0 is the sphere mean of exp(-alpha |x - A|^2).
  if (g * F[0] < 1e-15) return;
  for (int n = 0; n <= N; ++n) rf[n] = c * g * F[n];
  double* cube = rf + (kRtuvMaxDegree + 1);
  const double k[3] = {2.0 * alpha * r * D[0], 2.0 * alpha * r * D[1], 2.0 * alpha * r * D[2]};
  herm_rtuv(N, k, rf, cube);

  // e[q][a][j]: coefficient of w_q^j in (r w_q - D_q)^a; derivatives with
  // respect to A_q act on (x - A)^a exp(-alpha (x - A)^2) of direction q as
  // f_a -> 2 alpha f_(a+1) - a f_(a-1), so de^a = 2 alpha e^(a+1) - a e^(a-1)
  // and d2e^a = 2 alpha de^(a+1) - a de^(a-1). Zero beyond j = a (+1, +2).
  double e[3][kNearMaxA][kNearMaxA] = {}, de[3][kNearMaxA][kNearMaxA] = {}, d2e[3][kNearMaxA][kNearMaxA] = {};
  const int amax = l + deriv;
  for (int q = 0; q < 3; ++q) {
    e[q][0][0] = 1.0;
    for (int a = 0; a < amax; ++a)
      for (int j = 0; j <= a + 1; ++j)
        e[q][a + 1][j] = -D[q] * (j <= a ? e[q][a][j] : 0.0) + (j >= 1 ? r * e[q][a][j - 1] : 0.0);
    for (int a = 0; a + 1 <= amax && deriv >= 1; ++a)
      for (int j = 0; j <= a + 1; ++j) de[q][a][j] = 2.0 * alpha * e[q][a + 1][j] - (a > 0 ? a * e[q][a - 1][j] : 0.0);
    for (int a = 0; a + 2 <= amax && deriv == 2; ++a)
      for (int j = 0; j <= a + 2; ++j)
        d2e[q][a][j] = 2.0 * alpha * de[q][a + 1][j] - (a > 0 ? a * de[q][a - 1][j] : 0.0);
  }

  const int* const* lx;
  const int* const* ly;
  const int* const* lz;
  cart_exponent_tables(&lx, &ly, &lz, nullptr, nullptr);
  const int ncart = cart_count(l), nmono = mono_count(Lproj);
  const int64_t cblock = static_cast<int64_t>(ncart) * nmono;
  for (int jc = 0; jc < ncart; ++jc) {
    const int ax = lx[l][jc], ay = ly[l][jc], az = lz[l][jc];
    for (int gdeg = 0, i = 0; gdeg <= Lproj; ++gdeg)
      for (int m = 0; m < cart_count(gdeg); ++m, ++i) {
        // Cube element (m + j): the monomial w^m times the w^j of the expansion.
        const double* Rm = cube + lx[gdeg][m] + kCubeDim * ly[gdeg][m] + kCubeDim * kCubeDim * lz[gdeg][m];
        const int64_t at = static_cast<int64_t>(jc) * nmono + i;
        const int top = ax + ay + az + deriv;  // no degree limit inside etab_sum
        out[at] += etab_sum(e[0][ax], e[1][ay], e[2][az], Rm, ax, ay, az, top);
        if (deriv == 0) continue;
        out[cblock + at] += etab_sum(de[0][ax], e[1][ay], e[2][az], Rm, ax + 1, ay, az, top);
        out[2 * cblock + at] += etab_sum(e[0][ax], de[1][ay], e[2][az], Rm, ax, ay + 1, az, top);
        out[3 * cblock + at] += etab_sum(e[0][ax], e[1][ay], de[2][az], Rm, ax, ay, az + 1, top);
        if (deriv == 1) continue;
        // xx, xy, yy, xz, yz, zz.
        out[4 * cblock + at] += etab_sum(d2e[0][ax], e[1][ay], e[2][az], Rm, ax + 2, ay, az, top);
        out[5 * cblock + at] += etab_sum(de[0][ax], de[1][ay], e[2][az], Rm, ax + 1, ay + 1, az, top);
        out[6 * cblock + at] += etab_sum(e[0][ax], d2e[1][ay], e[2][az], Rm, ax, ay + 2, az, top);
        out[7 * cblock + at] += etab_sum(de[0][ax], e[1][ay], de[2][az], Rm, ax + 1, ay, az + 1, top);
        out[8 * cblock + at] += etab_sum(e[0][ax], de[1][ay], de[2][az], Rm, ax, ay + 1, az + 1, top);
        out[9 * cblock + at] += etab_sum(e[0][ax], e[1][ay], d2e[2][az], Rm, ax, ay, az + 2, top);
      }
  }
}

}  // namespace

void ecp_hermite_poly(double* out, int n, double x) {
  out[0] = 1.0;
  out[1] = 2.0 * x;
  for (int k = 1; k < n; ++k) out[k + 1] = 2.0 * (x * out[k] - k * out[k - 1]);
}

void ecp_radial_factors(double x, double y, double* out, int n) {
  if (!radial_table.built) build_radial_table();
  const double a = std::sqrt(x), b = y, z = 2.0 * a * b;
  if (a < kSeriesBelow || z < 1.0) {
    radial_factors_series(x, b, z, out, n);
    return;
  }
  double G[kMaxN + 2], Hs[kMaxN + 2], Hd[kMaxN + 2], P[2 * kMaxN + 2];
  if (b / a <= 1e-4) {
    // Radius small against the distance: the sphere mean is the value at C.
    const double E = a * a < 40.0 ? std::exp(-a * a) : 0.0;
    ecp_hermite_poly(Hs, n, a);
    for (int k = 0; k <= n; ++k) G[k] = Hs[k] * E;
  } else {
    // G0 = (exp(-(a-b)^2) - exp(-(a+b)^2)) / (4ab); (-d/dz)^k exp(-z^2) =
    // H_k(z) exp(-z^2) and -d/da (1/a) = 1/a^2 give the recurrence.
    const double s = a + b, d = a - b;
    const double es = s * s < 40.0 ? std::exp(-s * s) : 0.0;
    const double ed = d * d < 40.0 ? std::exp(-d * d) : 0.0;
    ecp_hermite_poly(Hs, n, s);
    ecp_hermite_poly(Hd, n, d);
    const double f = 0.25 / (a * b);
    G[0] = (ed - es) * f;
    for (int k = 1; k <= n; ++k) G[k] = (k / a) * G[k - 1] + (Hd[k] * ed - Hs[k] * es) * f;
  }
  P[0] = 1.0;
  for (int m = 1; m <= 2 * n; ++m) P[m] = P[m - 1] / a;
  for (int j = 0; j <= n; ++j) {
    double sum = 0.0;
    for (int k = 0; k <= j; ++k) sum += radial_table.T[j][k] * P[2 * j - k] * G[k];
    out[j] = sum;
  }
}

void ecp_semilocal_kernel(double r, const double* D, int nprim, const double* alpha, const double* c, int Lproj,
                          int l, int deriv, double* out) {
  const int N = Lproj + l + deriv;
  const int ncart = cart_count(l), nmono = mono_count(Lproj);
  const int64_t cblock = static_cast<int64_t>(ncart) * nmono;
  const double R2 = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
  const int* const* lx;
  const int* const* ly;
  const int* const* lz;
  cart_exponent_tables(&lx, &ly, &lz, nullptr, nullptr);

  if (R2 < 1e-6) {
    // One centre: the mean of w^s over the sphere is
    // (s_x-1)!! (s_y-1)!! (s_z-1)!! / (s_x+s_y+s_z+1)!! for even s_q, else 0:
    // g[s] = (s-1)!!/2^(s/2), h[S+2] = 2^(S/2)/(S+1)!!.
    double* gh = mem_alloc_n<double>(4 * N + 6);
    double* g = gh;
    double* h = gh + 2 * N + 3;
    g[0] = 1.0;
    h[0] = 0.5;
    for (int k = 1; 2 * k <= 2 * N + 2; ++k) {
      g[2 * k - 1] = 0.0;
      g[2 * k] = ((2 * k - 1) / 2.0) * g[2 * k - 2];
      h[2 * k - 1] = 1.0;
      h[2 * k] = 1.0 / (2.0 * g[2 * k]);
    }
    for (int p = 0; p < nprim; ++p) {
      if (alpha[p] * r * r > 40.0) continue;
      const double f = std::pow(r, l) * c[p] * std::exp(-alpha[p] * r * r);
      for (int j = 0; j < ncart; ++j) {
        const int ax = lx[l][j], ay = ly[l][j], az = lz[l][j];
        double* o = out + static_cast<int64_t>(j) * nmono;
        for (int gdeg = 0, i = 0; gdeg <= Lproj; ++gdeg)
          for (int k = 0; k < cart_count(gdeg); ++k, ++i) {
            const int sx = ax + lx[gdeg][k], sy = ay + ly[gdeg][k], sz = az + lz[gdeg][k];
            o[i] += f * g[sx] * g[sy] * g[sz] * h[sx + sy + sz + 2];
          }
      }
    }
    mem_free(gh);
    return;
  }

  // Two centres. Work: radial factors and cube, then the E tables of x, y, z
  // (plain, first and second derivative with respect to A).
  double* rf = mem_alloc_n<double>(kRtuvBlockSize + 9 * static_cast<int64_t>(kEtabSize));
  double* cube = rf + (kRtuvMaxDegree + 1);
  double* E[3] = {rf + kRtuvBlockSize, rf + kRtuvBlockSize + kEtabSize, rf + kRtuvBlockSize + 2 * kEtabSize};
  double* dE[3] = {E[2] + kEtabSize, E[2] + 2 * kEtabSize, E[2] + 3 * kEtabSize};
  double* d2E[3] = {dE[2] + kEtabSize, dE[2] + 2 * kEtabSize, dE[2] + 3 * kEtabSize};
  double rg[4] = {1.0, r, r * r, r * r * r};  // r^g, g <= Lproj <= 3
  for (int gdeg = 1; gdeg <= Lproj; ++gdeg) rg[gdeg] = rg[gdeg - 1] * r;

  const bool near = r < kNearFraction * std::sqrt(R2);
  for (int p = 0; p < nprim; ++p) {
    const double al = alpha[p];
    if (near) {
      near_centre_primitive(r, D, R2, al, c[p], Lproj, l, deriv, rf, out);
      continue;
    }
    ecp_radial_factors(al * R2, r * std::sqrt(al), rf, N);
    if (rf[0] < 1e-15) continue;
    // (2 d/d|D|^2)^n of c G = c (-alpha)^n (-2 d/dx)^n G, x = alpha |D|^2.
    double fac = c[p];
    rf[0] *= fac;
    for (int n = 1; n <= N; ++n) {
      fac *= -al;
      rf[n] *= fac;
    }
    herm_rtuv(N, D, rf, cube);
    for (int q = 0; q < 3; ++q) {
      herm_etab(E[q], Lproj, l + deriv, -D[q], 0.0, al);
      if (deriv >= 1) herm_etab_db(dE[q], E[q], Lproj, l, al);
      if (deriv == 2) herm_etab_db2(d2E[q], E[q], Lproj, l, al);
    }
    for (int j = 0; j < ncart; ++j) {
      const int ax = lx[l][j], ay = ly[l][j], az = lz[l][j];
      for (int gdeg = 0, i = 0; gdeg <= Lproj; ++gdeg) {
        const double inv = 1.0 / rg[gdeg];
        for (int k = 0; k < cart_count(gdeg); ++k, ++i) {
          const int mx = lx[gdeg][k], my = ly[gdeg][k], mz = lz[gdeg][k];
          const int sx = ax + mx, sy = ay + my, sz = az + mz;
          const int ox = kEtabStrideI * mx + kEtabStrideJ * ax, oy = kEtabStrideI * my + kEtabStrideJ * ay,
                    oz = kEtabStrideI * mz + kEtabStrideJ * az;
          const int64_t at = static_cast<int64_t>(j) * nmono + i;
          out[at] += etab_sum(E[0] + ox, E[1] + oy, E[2] + oz, cube, sx, sy, sz, N) * inv;
          if (deriv == 0) continue;
          out[cblock + at] += etab_sum(dE[0] + ox, E[1] + oy, E[2] + oz, cube, sx + 1, sy, sz, N) * inv;
          out[2 * cblock + at] += etab_sum(E[0] + ox, dE[1] + oy, E[2] + oz, cube, sx, sy + 1, sz, N) * inv;
          out[3 * cblock + at] += etab_sum(E[0] + ox, E[1] + oy, dE[2] + oz, cube, sx, sy, sz + 1, N) * inv;
          if (deriv == 1) continue;
          // xx, xy, yy, xz, yz, zz.
          out[4 * cblock + at] += etab_sum(d2E[0] + ox, E[1] + oy, E[2] + oz, cube, sx + 2, sy, sz, N) * inv;
          out[5 * cblock + at] += etab_sum(dE[0] + ox, dE[1] + oy, E[2] + oz, cube, sx + 1, sy + 1, sz, N) * inv;
          out[6 * cblock + at] += etab_sum(E[0] + ox, d2E[1] + oy, E[2] + oz, cube, sx, sy + 2, sz, N) * inv;
          out[7 * cblock + at] += etab_sum(dE[0] + ox, E[1] + oy, dE[2] + oz, cube, sx + 1, sy, sz + 1, N) * inv;
          out[8 * cblock + at] += etab_sum(E[0] + ox, dE[1] + oy, dE[2] + oz, cube, sx, sy + 1, sz + 1, N) * inv;
          out[9 * cblock + at] += etab_sum(E[0] + ox, E[1] + oy, d2E[2] + oz, cube, sx, sy, sz + 2, N) * inv;
        }
      }
    }
  }
  mem_free(rf);
}

void ecp_atom_block(const Basis* basis, int atom, const double* C, int Lproj, int npts, const double* radii,
                    int deriv, double* out) {
  const double* A = basis->xyz + 3 * atom;
  const double D[3] = {A[0] - C[0], A[1] - C[1], A[2] - C[2]};
  const int nf = basis->atom_first[atom + 1] - basis->atom_first[atom];
  const int Lm = Lproj + 1, nrow = npts * Lm * Lm;
  const int nmono = mono_count(Lproj), ncomp = comp_count(deriv);
  const int64_t comp_stride = static_cast<int64_t>(nrow) * nf;
  const ShellRecord* first = basis->atom_shells[atom];
  const int nshell = basis->atom_first_shell[atom + 1] - basis->atom_first_shell[atom];
  if (nshell == 0) return;

  // Kernel block of the largest shell, a Cartesian and a harmonic scratch.
  double* kern = mem_alloc_n<double>(static_cast<int64_t>(kSphMaxCart) * nmono * ncomp + kSphMaxCart * kSphMaxCart +
                                     kSphMaxHarm * kSphMaxHarm);
  double* cart = kern + static_cast<int64_t>(kSphMaxCart) * nmono * ncomp;
  double* sph = cart + kSphMaxCart * kSphMaxCart;
  int f = 0;
  for (int s = 0; s < nshell; ++s) {
    const ShellRecord& sh = first[s];
    const int l = sh.l, ncart = cart_count(l);
    const int64_t cblock = static_cast<int64_t>(ncart) * nmono;
    for (int k = 0; k < npts; ++k) {
      vec_set(kern, static_cast<int>(cblock * ncomp), 0.0);
      ecp_semilocal_kernel(radii[k], D, sh.nprim, sh.exps, sh.c1, Lproj, l, deriv, kern);
      for (int L = 0; L <= Lproj; ++L) {
        const int row0 = k * Lm * Lm + L * L;
        for (int comp = 0; comp < ncomp; ++comp) {
          // Rows of the degree-L monomials (all Cartesian columns), then both
          // indices to solid harmonics: (2L+1) x (2l+1), projector index fastest.
          mat_block_copy(kern + comp * cblock, cart, nmono, ncart, 1, cart_start(L), 0, cart_count(L), ncart, 1);
          sph_cart_transform_pair(cart, sph, L, l, 0);
          double* dst = out + comp * comp_stride;
          for (int mu = 0; mu < 2 * l + 1; ++mu)
            for (int M = 0; M < 2 * L + 1; ++M)
              dst[static_cast<int64_t>(f + mu) * nrow + row0 + M] = sph[M + (2 * L + 1) * mu];
        }
      }
    }
    f += 2 * l + 1;
  }
  mem_free(kern);
}
