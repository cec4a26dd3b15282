#include "dft/grid_ao.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include "integrals/harmonics/solid.hpp"
#include "moldata/basis.hpp"
#include "runtime/msg.hpp"

namespace {

// Multi-indices (nx, ny, nz) of the 20 group components, in group order.
constexpr int kComp[20][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2},
                              {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0},
                              {2, 0, 1}, {1, 2, 0}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}};

constexpr int comp_of(int nx, int ny, int nz) {
  for (int c = 0; c < 20; ++c)
    if (kComp[c][0] == nx && kComp[c][1] == ny && kComp[c][2] == nz) return c;
  return -1;
}

constexpr int binom(int n, int k) { return k == 0 || k == n ? 1 : n == 2 ? 2 : 3; }  // n <= 3

// Leibniz rule d^a (g S) = sum over b <= a of binom(a, b) d^b g d^(a-b) S,
// one term list per component, terms in ascending order of the S component
// index reversed (b = 0 first: g S_a, ...).
struct Term {
  int g, s, coef;
};
struct Leibniz {
  Term terms[20][8];
  int count[20];
};

constexpr Leibniz make_leibniz() {
  Leibniz L{};
  for (int c = 0; c < 20; ++c) {
    int n = 0;
    for (int b = 0; b < 20; ++b) {
      const int* a = kComp[c];
      const int* bb = kComp[b];
      if (bb[0] > a[0] || bb[1] > a[1] || bb[2] > a[2]) continue;
      const int s = comp_of(a[0] - bb[0], a[1] - bb[1], a[2] - bb[2]);
      L.terms[c][n++] = {b, s, binom(a[0], bb[0]) * binom(a[1], bb[1]) * binom(a[2], bb[2])};
    }
    L.count[c] = n;
  }
  return L;
}

constexpr Leibniz kLeibniz = make_leibniz();
static_assert(kLeibniz.count[19] == 8 && kLeibniz.count[10] == 4 && kLeibniz.count[0] == 1);

// Derivatives of the radial factor g(x^2 + y^2 + z^2) in group order from the
// sums R[k] = sum_p c_p (-2 alpha_p)^k exp(-alpha_p s):
// g_x = x R1, g_xx = R1 + x^2 R2, g_xy = x y R2, g_xxx = 3x R2 + x^3 R3,
// g_xxy = y R2 + x^2 y R3, g_xyz = x y z R3 (the rest by permutation).
template <int D>
void radial_derivatives(double* gd, const double* d, const double* R) {
  gd[0] = R[0];
  if constexpr (D >= 1)
    for (int c = 0; c < 3; ++c) gd[1 + c] = d[c] * R[1];
  if constexpr (D >= 2) {
    for (int c = 0; c < 3; ++c) gd[4 + c] = R[1] + d[c] * d[c] * R[2];
    gd[7] = d[0] * d[1] * R[2];
    gd[8] = d[0] * d[2] * R[2];
    gd[9] = d[1] * d[2] * R[2];
  }
  if constexpr (D >= 3) {
    for (int c = 0; c < 3; ++c) gd[10 + c] = 3 * d[c] * R[2] + d[c] * d[c] * d[c] * R[3];
    // xxy xxz xyy yyz xzz yzz: (twice u, once v) = v R2 + u^2 v R3
    constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    for (int k = 0; k < 6; ++k) {
      const double u = d[pairs[k][0]], v = d[pairs[k][1]];
      gd[13 + k] = v * R[2] + u * u * v * R[3];
    }
    gd[19] = d[0] * d[1] * d[2] * R[3];
  }
}

template <int D>
void solid(double* out, double* pt, int n) {
  if constexpr (D == 0) solid_harmonics(out, pt, n);
  if constexpr (D == 1) solid_harmonics_d1(out, pt, n);
  if constexpr (D == 2) solid_harmonics_d2(out, pt, n);
  if constexpr (D == 3) solid_harmonics_d3(out, pt, n);
}

template <int D>
int ao_values(const Basis* basis, const double* point, const int32_t* atoms, double* values, int32_t* index,
              int32_t* atom_start) {
  constexpr int G = solid_group_size(D);
  constexpr int K = D + 1;  // radial sums kept
  PointRecord pt;
  double harm[kSolidCount * G];
  double R[kBasMaxShells][K];
  int count = 0;
  int i = 0;
  for (; atoms[i] >= 0; ++i) {
    const int a = atoms[i];
    atom_start[i] = count;
    const AtomBasis* rec = basis->atoms[a];
    const double* A = basis->xyz + 3 * a;
    const double d[3] = {point[0] - A[0], point[1] - A[1], point[2] - A[2]};
    const double s = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (rec->E == 0 || s > rec->ext[0]) continue;
    pt[1] = d[0];
    pt[2] = d[1];
    pt[3] = d[2];
    solid<D>(harm, pt, rec->lmax);
    const int S = rec->S;
    for (int j = 0; j < S; ++j)
      for (int k = 0; k < K; ++k) R[j][k] = 0.0;
    for (int p = 0; p < rec->E; ++p) {
      if (s > rec->ext[p]) continue;
      const double e = std::exp(-rec->exps[p] * s);
      const double t = -2.0 * rec->exps[p];
      const int32_t* nz = rec->nz_list + static_cast<int64_t>(p) * S;
      const double* c = rec->c1 + static_cast<int64_t>(p) * S;
      for (int q = 0; q < rec->nz_count[p]; ++q) {
        const int j = nz[q];
        double term = c[j] * e;
        R[j][0] += term;
        for (int k = 1; k < K; ++k) {
          term *= t;
          R[j][k] += term;
        }
      }
    }
    const int first = basis->atom_first[a];
    for (int j = 0; j < S; ++j) {
      bool zero = true;
      for (int k = 0; k < K; ++k) zero = zero && R[j][k] == 0.0;
      if (zero) continue;
      double gd[G];
      radial_derivatives<D>(gd, d, R[j]);
      const int l = rec->con_l[j];
      const int f0 = first + rec->con_first[j];
      for (int q = l * l; q < (l + 1) * (l + 1); ++q) {
        const double* h = harm + q * G;
        double* out = values + static_cast<int64_t>(count) * G;
        for (int c = 0; c < G; ++c) {
          double v = 0.0;
          for (int t = 0; t < kLeibniz.count[c]; ++t) {
            const Term& term = kLeibniz.terms[c][t];
            const double x = gd[term.g] * h[term.s];
            v += term.coef == 1 ? x : term.coef * x;
          }
          out[c] = v;
        }
        index[count++] = f0 + (q - l * l);
      }
    }
  }
  atom_start[i] = count;
  return count;
}

}  // namespace

int grid_ao_values(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                   int32_t* index, int32_t* atom_start) {
  return ao_values<0>(basis, point, atoms, values, index, atom_start);
}

int grid_ao_values_d1(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start) {
  return ao_values<1>(basis, point, atoms, values, index, atom_start);
}

int grid_ao_values_d2(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start) {
  return ao_values<2>(basis, point, atoms, values, index, atom_start);
}

int grid_ao_values_d3(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start) {
  return ao_values<3>(basis, point, atoms, values, index, atom_start);
}

int grid_ao_values_order(int q, const Basis* basis, const double* point, const int32_t* atoms,
                         double* values, int32_t* index, int32_t* atom_start) {
  switch (q) {
    case 0: return ao_values<0>(basis, point, atoms, values, index, atom_start);
    case 1: return ao_values<1>(basis, point, atoms, values, index, atom_start);
    case 2: return ao_values<2>(basis, point, atoms, values, index, atom_start);
    default: return ao_values<3>(basis, point, atoms, values, index, atom_start);
  }
}

void grid_ao_check_basis(const Basis* basis, const char* name, const char* pass) {
  for (int a = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    const char* fault = nullptr;
    if (r->lmax > GRID_AO_MAX_L) fault = "angular momentum above 9";
    if (r->S > kBasMaxShells) fault = "more contracted shells than the evaluators hold";
    for (int j = 0; j < r->S && !fault; ++j)
      if (r->con_l[j] < 0 || r->con_l[j] > GRID_AO_MAX_L) fault = "angular momentum above 9";
    for (int p = 0; p < r->E && !fault; ++p) {
      if (!(r->exps[p] > 0.0)) fault = "exponent not positive";
      else if (p > 0 && r->exps[p] < r->exps[p - 1]) fault = "exponents not in ascending order";
    }
    if (fault) {
      std::printf("\n %s: atom %d of '%s': %s\n", pass, a + 1, name, fault);
      msg_abort();
    }
  }
}
