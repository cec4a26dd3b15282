#include "correlation/reference/ref_pairs.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "runtime/loops.hpp"

namespace {

// Signed access to the antisymmetric doubles tensor on packed pairs.
struct Pairs {
  int64_t Pvv;
  // Index and sign of element (i, j, a, b); sign 0 when it vanishes.
  inline int64_t at(int i, int j, int a, int b, double* s) const {
    if (i == j || a == b) {
      *s = 0.0;
      return 0;
    }
    double sg = 1.0;
    if (i < j) std::swap(i, j), sg = -sg;
    if (a < b) std::swap(a, b), sg = -sg;
    *s = sg;
    return pair_below(i, j) * Pvv + pair_below(a, b);
  }
  inline double get(const double* c, int i, int j, int a, int b) const {
    double s;
    const int64_t k = at(i, j, a, b, &s);
    return s == 0.0 ? 0.0 : s * c[k];
  }
  inline void add(double* c, int i, int j, int a, int b, double v) const {
    double s;
    const int64_t k = at(i, j, a, b, &s);
    if (s != 0.0) c[k] += s * v;
  }
};

Pairs pairs(int Nv) { return Pairs{static_cast<int64_t>(Nv) * (Nv - 1) / 2}; }

}  // namespace

namespace {

// One-body term of the doubles: with Hole, sigma -= sum_k f_ki c_kj^ab +
// f_kj c_ik^ab; otherwise sigma += sum_e f_ae c_ij^eb + f_be c_ij^ae.
template <bool Hole>
void one_body_doubles(double* sigma, const double* F, const double* c, int No, int Nv) {
  const Pairs P = pairs(Nv);
  const int n = Hole ? No : Nv;
  for (int i = 1; i < No; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < Nv; ++a)
        for (int b = 0; b < a; ++b) {
          double s = 0.0;
          for (int e = 0; e < n; ++e)
            if constexpr (Hole)
              s += F[tri(e, i)] * P.get(c, e, j, a, b) + F[tri(e, j)] * P.get(c, i, e, a, b);
            else
              s += F[tri(a, e)] * P.get(c, i, j, e, b) + F[tri(b, e)] * P.get(c, i, j, a, e);
          if constexpr (Hole)
            sigma[pair_below(i, j) * P.Pvv + pair_below(a, b)] -= s;
          else
            sigma[pair_below(i, j) * P.Pvv + pair_below(a, b)] += s;
        }
}

}  // namespace

void ref_cc_so_doubles_fvv(double* sigma, const double* Fvv, const double* c, int No, int Nv) {
  one_body_doubles<false>(sigma, Fvv, c, No, Nv);
}

void ref_cc_so_doubles_foo(double* sigma, const double* Foo, const double* c, int No, int Nv) {
  one_body_doubles<true>(sigma, Foo, c, No, Nv);
}

void ref_cc_so_pair_sym_update(double* sigma, const double* Voooo, const double* c, int No, int Nv) {
  const int64_t Poo = pair_below(No, 0), Pvv = pair_below(Nv, 0);
  // Each unordered pair of pairs once, both directions, half weight on the
  // diagonal.
  for (int64_t p = 0; p < Poo; ++p)
    for (int64_t q = 0; q <= p; ++q) {
      double w = Voooo[tri(p, q)];
      if (q == p) w *= 0.5;
      double* sp = sigma + p * Pvv;
      double* sq = sigma + q * Pvv;
      const double* cp = c + p * Pvv;
      const double* cq = c + q * Pvv;
      for (int64_t r = 0; r < Pvv; ++r) {
        sq[r] += w * cp[r];
        sp[r] += w * cq[r];
      }
    }
}

void ref_cc_so_pair_sym_update_c(double* sigma, const double* Vvvvv, const double* c, int No, int Nv) {
  const int64_t Poo = pair_below(No, 0), Pvv = pair_below(Nv, 0);
  for (int64_t r = 0; r < Pvv; ++r)
    for (int64_t s = 0; s <= r; ++s) {
      double w = Vvvvv[tri(r, s)];
      if (std::fabs(w) <= 1e-8) continue;
      if (s == r) w *= 0.5;
      for (int64_t p = 0; p < Poo; ++p) {
        sigma[p * Pvv + s] += w * c[p * Pvv + r];
        sigma[p * Pvv + r] += w * c[p * Pvv + s];
      }
    }
}

void ref_cc_so_pair_sym_update_b(double* sigma, const double* Vovov, const double* c, int No, int Nv) {
  const Pairs P = pairs(Nv);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const int64_t p = static_cast<int64_t>(i) * Nv + a;
      for (int j = 0; j <= i; ++j)
        for (int b = 0; b < Nv; ++b) {
          const int64_t q = static_cast<int64_t>(j) * Nv + b;
          if (q > p) continue;
          double w = Vovov[tri(p, q)];
          if (std::fabs(w) <= 1e-8) continue;
          if (q == p) w *= 0.5;
          for (int k = 0; k < No; ++k) {
            if (k == i || k == j) continue;
            for (int e = 0; e < Nv; ++e) {
              if (e == a || e == b) continue;
              P.add(sigma, j, k, b, e, w * P.get(c, i, k, a, e));
              P.add(sigma, i, k, a, e, w * P.get(c, j, k, b, e));
            }
          }
        }
    }
}

void ref_cc_so_pair_ladder(double* sigma, const double* Vvvoo, const double* T, double* X, int No, int Nv) {
  const int64_t Poo = pair_below(No, 0), Pvv = pair_below(Nv, 0);
  for (int64_t p = 0; p < Poo; ++p)
    for (int64_t q = 0; q < Poo; ++q) {
      double s = 0.0;
      for (int64_t r = 0; r < Pvv; ++r) s += T[p * Pvv + r] * Vvvoo[q * Pvv + r];
      X[p * Poo + q] = s;
    }
  for (int64_t p = 0; p < Poo; ++p)
    for (int64_t q = 0; q < Poo; ++q) {
      const double x = X[p * Poo + q];
      const double* tq = T + q * Pvv;
      double* sp = sigma + p * Pvv;
      for (int64_t r = 0; r < Pvv; ++r) sp[r] += x * tq[r];
    }
}

void ref_cc_so_intermediates(double* sigma, const double* Vvvoo, const double* T, double* X1, double* X2, double* X3,
                             double* E, int No, int Nv) {
  const Pairs P = pairs(Nv);
  const int64_t nv2 = static_cast<int64_t>(Nv) * Nv;
  auto x1 = [&](int i, int j, int a, int b) -> double& { return X1[(static_cast<int64_t>(i) * No + j) * nv2 + a * Nv + b]; };
  // X1(i,j,a,b) = 1/4 sum_kc <cb||kj> T_ki^ca
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          double s = 0.0;
          for (int k = 0; k < No; ++k) {
            if (k == i || k == j) continue;
            for (int e = 0; e < Nv; ++e) {
              if (e == a || e == b) continue;
              s += P.get(Vvvoo, k, j, e, b) * P.get(T, k, i, e, a);
            }
          }
          x1(i, j, a, b) = 0.25 * s;
        }
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b < Nv; ++b) {
      double s = 0.0;
      for (int i = 0; i < No; ++i) s += x1(i, i, a, b);
      X3[a * Nv + b] = s;
    }
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      double s = 0.0;
      for (int a = 0; a < Nv; ++a) s += x1(i, j, a, a);
      X2[i * No + j] = s;
    }
  double e = 0.0;
  for (int i = 0; i < No; ++i) e += X2[i * No + i];
  *E = e;
  const int64_t n2 = pair_below(No, 0) * P.Pvv;
  for (int64_t p = 0; p < n2; ++p) sigma[p] += e * T[p];
  for (int i = 1; i < No; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < Nv; ++a)
        for (int b = 0; b < a; ++b) {
          double s = 0.0;
          for (int k = 0; k < No; ++k)
            s += P.get(T, k, i, a, b) * X2[j * No + k] - P.get(T, k, j, a, b) * X2[i * No + k];
          for (int c = 0; c < Nv; ++c)
            s += P.get(T, i, j, c, a) * X3[b * Nv + c] - P.get(T, i, j, c, b) * X3[a * Nv + c];
          for (int k = 0; k < No; ++k)
            for (int c = 0; c < Nv; ++c)
              s += P.get(T, k, j, c, b) * x1(i, k, a, c) - P.get(T, k, j, c, a) * x1(i, k, b, c) -
                   P.get(T, k, i, c, b) * x1(j, k, a, c) + P.get(T, k, i, c, a) * x1(j, k, b, c);
          sigma[pair_below(i, j) * P.Pvv + pair_below(a, b)] += 2.0 * s;
        }
}

void ref_cc_so_doubles_update(double* c, const double* r, const double* e_o, const double* e_v, int No, int Nv) {
  const int64_t Pvv = pair_below(Nv, 0);
  for (int i = 1; i < No; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < Nv; ++a)
        for (int b = 0; b < a; ++b) {
          const int64_t k = pair_below(i, j) * Pvv + pair_below(a, b);
          c[k] += r[k] / (e_o[i] + e_o[j] - e_v[a] - e_v[b]);
        }
}

void ref_cc_so_dot(double* sigma0, const double* Fov, const double* c1, int No, int Nv) {
  double s = 0.0;
  for (int64_t p = 0; p < static_cast<int64_t>(No) * Nv; ++p) s += Fov[p] * c1[p];
  *sigma0 += s;
}

void ref_cc_so_axpy(double* sigma1, const double* Fov, const double* c0, int No, int Nv) {
  for (int64_t p = 0; p < static_cast<int64_t>(No) * Nv; ++p) sigma1[p] += *c0 * Fov[p];
}

void ref_cc_so_pair_dot(double* sigma0, const double* Vvvoo, const double* c2, int No, int Nv) {
  double s = 0.0;
  for (int64_t p = 0; p < pair_below(No, 0) * pair_below(Nv, 0); ++p) s += Vvvoo[p] * c2[p];
  *sigma0 += s;
}

void ref_cc_so_pair_axpy(double* sigma2, const double* Vvvoo, const double* c0, int No, int Nv) {
  for (int64_t p = 0; p < pair_below(No, 0) * pair_below(Nv, 0); ++p) sigma2[p] += *c0 * Vvvoo[p];
}

void ref_cc_so_singles_triangle(double* sigma1, const double* Foo, const double* c1, int No, int Nv) {
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      const double f = Foo[tri(i, j)];
      for (int a = 0; a < Nv; ++a) sigma1[i * Nv + a] -= f * c1[j * Nv + a];
    }
}

void ref_cc_so_singles_fvv(double* sigma1, const double* Fvv, const double* c1, int No, int Nv) {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int b = 0; b < Nv; ++b) s += Fvv[tri(a, b)] * c1[i * Nv + b];
      sigma1[i * Nv + a] += s;
    }
}

void ref_cc_so_singles_ring(double* sigma1, const double* Vovov, const double* c1, int No, int Nv) {
  const int64_t n = static_cast<int64_t>(No) * Nv;
  for (int64_t p = 0; p < n; ++p) {
    double s = 0.0;
    for (int64_t q = 0; q < n; ++q) s += Vovov[tri(p, q)] * c1[q];
    sigma1[p] += s;
  }
}

void ref_cc_so_singles_from_fov(double* sigma1, const double* Fov, const double* c2, int No, int Nv) {
  const Pairs P = pairs(Nv);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) s += Fov[j * Nv + b] * P.get(c2, i, j, a, b);
      sigma1[i * Nv + a] += s;
    }
}

void ref_cc_so_pair_ring(double* sigma2, const double* Fov, const double* c1, int No, int Nv) {
  const Pairs P = pairs(Nv);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const double x = c1[i * Nv + a];
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) P.add(sigma2, i, j, a, b, Fov[j * Nv + b] * x);
    }
}

namespace {

// The <ij||ka> coupling of singles and doubles: ToSingles, sigma1_kb +=
// sum w c2_ij^ab; otherwise its transpose, sigma2_ij^ab += w c1_kb.
template <bool ToSingles>
void ooov_coupling(double* sigma, const double* Vooov, const double* c, int No, int Nv) {
  const Pairs P = pairs(Nv);
  const int64_t Poo = pair_below(No, 0);
  for (int i = 1; i < No; ++i)
    for (int j = 0; j < i; ++j)
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a) {
          const double w = Vooov[(static_cast<int64_t>(k) * Nv + a) * Poo + pair_below(i, j)];
          for (int b = 0; b < Nv; ++b)
            if constexpr (ToSingles)
              sigma[k * Nv + b] += w * P.get(c, i, j, a, b);
            else
              P.add(sigma, i, j, a, b, w * c[k * Nv + b]);
        }
}

// The <bc||ia> coupling: ToSingles, sigma1_ja += sum_{b>c} w c2_ij^bc;
// otherwise its transpose, sigma2_ij^bc += w c1_ja.
template <bool ToSingles>
void vvov_coupling(double* sigma, const double* Vvvov, const double* c, int No, int Nv) {
  const Pairs P = pairs(Nv);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const double* w = Vvvov + (static_cast<int64_t>(i) * Nv + a) * P.Pvv;
      for (int j = 0; j < No; ++j) {
        if (j == i) continue;
        if constexpr (ToSingles) {
          double s = 0.0;
          for (int b = 1; b < Nv; ++b)
            for (int d = 0; d < b; ++d) s += w[pair_below(b, d)] * P.get(c, i, j, b, d);
          sigma[j * Nv + a] += s;
        } else {
          const double x = c[j * Nv + a];
          for (int b = 1; b < Nv; ++b)
            for (int d = 0; d < b; ++d) P.add(sigma, i, j, b, d, w[pair_below(b, d)] * x);
        }
      }
    }
}

}  // namespace

void ref_cc_so_singles_from_ooov(double* sigma1, const double* Vooov, const double* c2, int No, int Nv) {
  ooov_coupling<true>(sigma1, Vooov, c2, No, Nv);
}

void ref_cc_so_pair_signed(double* sigma2, const double* Vooov, const double* c1, int No, int Nv) {
  ooov_coupling<false>(sigma2, Vooov, c1, No, Nv);
}

void ref_cc_so_singles_from_vvov(double* sigma1, const double* Vvvov, const double* c2, int No, int Nv) {
  vvov_coupling<true>(sigma1, Vvvov, c2, No, Nv);
}

void ref_cc_so_pair_signed_b(double* sigma2, const double* Vvvov, const double* c1, int No, int Nv) {
  vvov_coupling<false>(sigma2, Vvvov, c1, No, Nv);
}

void ref_cc_so_singles_update(double* c1, const double* r1, const double* e_o, const double* e_v, int No, int Nv) {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) c1[i * Nv + a] += r1[i * Nv + a] / (e_o[i] - e_v[a]);
}
