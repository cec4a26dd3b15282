#include "correlation/reference/ref_strings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "correlation/reference/strci.hpp"
#include "correlation/reference/string_walk.hpp"
#include "runtime/mem.hpp"

namespace strwalk {

int64_t count_move_one(int n, int q) { return strci_binomial64(n, q) * q * (n - q + 1); }
int64_t count_insert_one(int n, int q) { return strci_binomial64(n, q) * (n - q); }
int64_t count_insert_two(int n, int q) { return strci_binomial64(n, q) * strci_binomial64(n - q, 2); }
int64_t count_remove_one_insert_two(int n, int q) {
  return strci_binomial64(n, q) * q * strci_binomial64(n - q + 1, 2);
}

}  // namespace strwalk

namespace {

using strwalk::Work;

inline double sym(const double* A, int64_t R, int64_t S) {
  return R >= S ? A[R * (R + 1) / 2 + S] : A[S * (S + 1) / 2 + R];
}

// Arena scratch of one kernel call: the binomial table (rows for strings of
// up to k orbitals) and two work strings.
struct Scratch {
  int32_t* T;
  int W;
  Work w;
  Scratch(int No, int Nv, int k) {
    W = std::max(No, Nv) + 1;
    const int rows = std::max(k, 1);
    T = mem_alloc_n<int32_t>(static_cast<int64_t>(rows) * W + 2 * (k + 2));
    strci_binomial_table(T, W, rows);
    w.s = T + static_cast<int64_t>(rows) * W;
    w.r = w.s + k + 2;
  }
  ~Scratch() { mem_free(T); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// One coupling between strings: source and target addresses, the orbital
// data the walker reports and the parity of its sign.
struct Coupling {
  int32_t from, to, a, b, parity;
};

// Coupling list of one walker over the particle strings, in the arena.
template <class Walk>
Coupling* particle_list(int64_t count, Walk&& walk, int64_t* n) {
  Coupling* list = mem_alloc_n<Coupling>(std::max<int64_t>(count, 1));
  int64_t m = 0;
  walk([&](int32_t from, int32_t to, int a, int b, int parity) { list[m++] = {from, to, a, b, parity}; });
  *n = m;
  return list;
}

inline double parity_sign(int p) { return (p & 1) ? -1.0 : 1.0; }

}  // namespace

namespace {

// One (Two: two) hole or particle moves (Particle) between strings I and J of
// level k, weighted by sign times the parity and V(from, to): a hole move
// adds to every particle string of row J, a particle move to column J of
// every hole string.
template <bool Two, bool Particle>
void level_moves(double* sigma, const double* V, const double* c, int No, int Nv, int k, double sign) {
  if (k < (Two ? 2 : 1) || k > No || k > Nv) return;
  const int64_t nH = strci_binomial64(No, k), nP = strci_binomial64(Nv, k);
  Scratch sc(No, Nv, k);
  auto move = [&](int32_t I, int32_t J, int from, int to, int parity) {
    const double w = sign * parity_sign(parity) * sym(V, from, to);
    if constexpr (Particle) {
      for (int64_t h = 0; h < nH; ++h) sigma[h * nP + J] += w * c[h * nP + I];
    } else {
      double* y = sigma + J * nP;
      const double* cx = c + I * nP;
      for (int64_t p = 0; p < nP; ++p) y[p] += w * cx[p];
    }
  };
  const int n = Particle ? Nv : No;
  if constexpr (Two)
    strwalk::move_two(sc.T, sc.W, n, k, sc.w, move);
  else
    strwalk::move_one(sc.T, sc.W, n, k, sc.w, move);
}

}  // namespace

// Hole one-body term: -f_ix for a hole moved from i to x.
void ref_cc_so_level_foo(double* sigma, const double* Foo, const double* c, int No, int Nv, int k) {
  level_moves<false, false>(sigma, Foo, c, No, Nv, k, -1.0);
}

void ref_cc_so_level_fvv(double* sigma, const double* Fvv, const double* c, int No, int Nv, int k) {
  level_moves<false, true>(sigma, Fvv, c, No, Nv, k, 1.0);
}

void ref_cc_so_level_oooo(double* sigma, const double* Voooo, const double* c, int No, int Nv, int k) {
  level_moves<true, false>(sigma, Voooo, c, No, Nv, k, 1.0);
}

void ref_cc_so_level_vvvv(double* sigma, const double* Vvvvv, const double* c, int No, int Nv, int k) {
  level_moves<true, true>(sigma, Vvvvv, c, No, Nv, k, 1.0);
}

void ref_cc_so_level_ovov(double* sigma, const double* Vovov, const double* c, int No, int Nv, int k) {
  if (k < 1 || k > No || k > Nv) return;
  const int64_t nP = strci_binomial64(Nv, k);
  Scratch sc(No, Nv, k);
  int64_t np;
  Coupling* pl = particle_list(strwalk::count_move_one(Nv, k), [&](auto&& f) {
    strwalk::move_one(sc.T, sc.W, Nv, k, sc.w, f);
  }, &np);
  strwalk::move_one(sc.T, sc.W, No, k, sc.w, [&](int32_t I, int32_t J, int i, int x, int parity) {
    double* y = sigma + J * nP;
    const double* cx = c + I * nP;
    const int64_t ri = static_cast<int64_t>(i) * Nv, rx = static_cast<int64_t>(x) * Nv;
    for (int64_t m = 0; m < np; ++m) {
      const Coupling& q = pl[m];
      y[q.to] += parity_sign(parity + q.parity) * sym(Vovov, ri + q.a, rx + q.b) * cx[q.from];
    }
  });
  mem_free(pl);
}

void ref_cc_so_level_update(double* c, const double* r, const double* Foo, const double* Fvv, int No, int Nv, int k,
                            double shift) {
  if (k < 0 || k > No || k > Nv) return;
  const int64_t nP = strci_binomial64(Nv, k);
  // Particle sums once per particle string, then one pass per hole string.
  Scratch sc(No, Nv, k);
  double* ep = mem_alloc_n<double>(std::max<int64_t>(nP, 1));
  strwalk::for_each_string(sc.T, sc.W, Nv, k, sc.w.s, [&](const int* p, int32_t I) {
    double e = 0.0;
    for (int j = 0; j < k; ++j) e += Fvv[static_cast<int64_t>(p[j]) * (p[j] + 1) / 2 + p[j]];
    ep[I] = e;
  });
  strwalk::for_each_string(sc.T, sc.W, No, k, sc.w.s, [&](const int* h, int32_t I) {
    double eh = -shift;
    for (int j = 0; j < k; ++j) eh -= Foo[static_cast<int64_t>(h[j]) * (h[j] + 1) / 2 + h[j]];
    double* cx = c + I * nP;
    const double* rx = r + I * nP;
    for (int64_t p = 0; p < nP; ++p) cx[p] -= rx[p] / (ep[p] + eh);
  });
  mem_free(ep);
}

namespace {

// Between-level kernels: the hole walker runs from the lower string (source
// I', target I of the higher level), the particle couplings come from a list
// of the same direction. Raise: sigma_k[I_h, I_p] += s W c_low[I_h', I_p'];
// lower: the transpose.
template <bool Raise, class HoleWalk, class PartWalk, class Weight>
void between_levels(double* sigma, const double* c, int64_t nPlow, int64_t nPhigh, int64_t pcount,
                    HoleWalk&& hwalk, PartWalk&& pwalk, Weight&& weight) {
  int64_t np;
  Coupling* pl = particle_list(pcount, pwalk, &np);
  hwalk([&](int32_t Il, int32_t Ih, int ha, int hb, int hparity) {
    if constexpr (Raise) {
      double* y = sigma + Ih * nPhigh;
      const double* x = c + Il * nPlow;
      for (int64_t m = 0; m < np; ++m) {
        const Coupling& q = pl[m];
        y[q.to] += parity_sign(hparity + q.parity) * weight(ha, hb, q.a, q.b) * x[q.from];
      }
    } else {
      double* y = sigma + Il * nPlow;
      const double* x = c + Ih * nPhigh;
      for (int64_t m = 0; m < np; ++m) {
        const Coupling& q = pl[m];
        y[q.from] += parity_sign(hparity + q.parity) * weight(ha, hb, q.a, q.b) * x[q.to];
      }
    }
  });
  mem_free(pl);
}

// Fov: hole i inserted into gap j of h', particle a into gap l of p'.
template <bool Raise>
void fov_pair(double* sigma, const double* Fov, const double* c, int No, int Nv, int k) {
  if (k < 1 || k > No || k > Nv) return;
  Scratch sc(No, Nv, k);
  between_levels<Raise>(
      sigma, c, strci_binomial64(Nv, k - 1), strci_binomial64(Nv, k), strwalk::count_insert_one(Nv, k - 1),
      [&](auto&& f) { strwalk::insert_one(sc.T, sc.W, No, k - 1, sc.w, [&](int32_t a, int32_t b, int x, int p) { f(a, b, x, 0, p); }); },
      [&](auto&& f) { strwalk::insert_one(sc.T, sc.W, Nv, k - 1, sc.w, [&](int32_t a, int32_t b, int x, int p) { f(a, b, x, 0, p); }); },
      [&](int i, int, int a, int) { return Fov[static_cast<int64_t>(i) * Nv + a]; });
}

// Vooov: hole z removed from h' and x > y inserted; particle a inserted.
template <bool Raise>
void ooov_pair(double* sigma, const double* Vooov, const double* c, int No, int Nv, int k) {
  if (k < 2 || k > No || k > Nv) return;
  const int64_t Poo = static_cast<int64_t>(No) * (No - 1) / 2;
  Scratch sc(No, Nv, k);
  between_levels<Raise>(
      sigma, c, strci_binomial64(Nv, k - 1), strci_binomial64(Nv, k), strwalk::count_insert_one(Nv, k - 1),
      [&](auto&& f) { strwalk::remove_one_insert_two(sc.T, sc.W, No, k - 1, sc.w, f); },
      [&](auto&& f) { strwalk::insert_one(sc.T, sc.W, Nv, k - 1, sc.w, [&](int32_t a, int32_t b, int x, int p) { f(a, b, x, 0, p); }); },
      [&](int z, int pxy, int a, int) { return Vooov[(static_cast<int64_t>(z) * Nv + a) * Poo + pxy]; });
}

// Vvvov: hole x inserted; particle e removed from p' and a > b inserted.
template <bool Raise>
void vvov_pair(double* sigma, const double* Vvvov, const double* c, int No, int Nv, int k) {
  if (k < 2 || k > No || k > Nv) return;
  const int64_t Pvv = static_cast<int64_t>(Nv) * (Nv - 1) / 2;
  Scratch sc(No, Nv, k);
  between_levels<Raise>(
      sigma, c, strci_binomial64(Nv, k - 1), strci_binomial64(Nv, k), strwalk::count_remove_one_insert_two(Nv, k - 1),
      [&](auto&& f) { strwalk::insert_one(sc.T, sc.W, No, k - 1, sc.w, [&](int32_t a, int32_t b, int x, int p) { f(a, b, x, 0, p); }); },
      [&](auto&& f) { strwalk::remove_one_insert_two(sc.T, sc.W, Nv, k - 1, sc.w, f); },
      [&](int x, int, int e, int pab) { return Vvvov[(static_cast<int64_t>(x) * Nv + e) * Pvv + pab]; });
}

// Vvvoo: two holes and two particles inserted (levels k-2 and k).
template <bool Raise>
void vvoo_pair(double* sigma, const double* Vvvoo, const double* c, int No, int Nv, int k) {
  if (k < 2 || k > No || k > Nv) return;
  const int64_t Pvv = static_cast<int64_t>(Nv) * (Nv - 1) / 2;
  Scratch sc(No, Nv, k);
  between_levels<Raise>(
      sigma, c, strci_binomial64(Nv, k - 2), strci_binomial64(Nv, k), strwalk::count_insert_two(Nv, k - 2),
      [&](auto&& f) { strwalk::insert_two(sc.T, sc.W, No, k - 2, sc.w, [&](int32_t a, int32_t b, int x, int p) { f(a, b, x, 0, p); }); },
      [&](auto&& f) { strwalk::insert_two(sc.T, sc.W, Nv, k - 2, sc.w, [&](int32_t a, int32_t b, int x, int p) { f(a, b, x, 0, p); }); },
      [&](int pxy, int, int pab, int) { return Vvvoo[pxy * Pvv + pab]; });
}

}  // namespace

void ref_cc_so_level_contract_b(double* s, const double* F, const double* c, int No, int Nv, int k) { fov_pair<false>(s, F, c, No, Nv, k); }
void ref_cc_so_level_contract_f(double* s, const double* F, const double* c, int No, int Nv, int k) { fov_pair<true>(s, F, c, No, Nv, k); }
void ref_cc_so_level_contract(double* s, const double* V, const double* c, int No, int Nv, int k) { ooov_pair<false>(s, V, c, No, Nv, k); }
void ref_cc_so_level_contract_e(double* s, const double* V, const double* c, int No, int Nv, int k) { ooov_pair<true>(s, V, c, No, Nv, k); }
void ref_cc_so_level_contract_c(double* s, const double* V, const double* c, int No, int Nv, int k) { vvov_pair<false>(s, V, c, No, Nv, k); }
void ref_cc_so_level_contract_g(double* s, const double* V, const double* c, int No, int Nv, int k) { vvov_pair<true>(s, V, c, No, Nv, k); }
void ref_cc_so_level_contract_d(double* s, const double* V, const double* c, int No, int Nv, int k) { vvoo_pair<false>(s, V, c, No, Nv, k); }
void ref_cc_so_level_vvoo_up(double* s, const double* V, const double* c, int No, int Nv, int k) { vvoo_pair<true>(s, V, c, No, Nv, k); }

void ref_ci_print_determinants(const double* c, int No, int Nv, int k, double threshold) {
  if (k < 0 || k > No || k > Nv) return;
  const int64_t nP = strci_binomial64(Nv, k);
  const int W = std::max(No, Nv) + 1;
  const int rows = std::max(k, 1);
  int32_t* T = mem_alloc_n<int32_t>(static_cast<int64_t>(rows) * W + 2 * (k + 2));
  strci_binomial_table(T, W, rows);
  int* hs = T + static_cast<int64_t>(rows) * W;
  int* ps = hs + k + 2;
  char* text = mem_alloc_n<char>(No + Nv + 2);
  strwalk::for_each_string(T, W, No, k, hs, [&](const int* h, int32_t Ih) {
    strwalk::for_each_string(T, W, Nv, k, ps, [&](const int* p, int32_t Ip) {
      const double v = c[Ih * nP + Ip];
      if (!(std::fabs(v) > threshold)) return;
      for (int i = 0; i < No; ++i) text[i] = '1';
      text[No] = '\0';
      for (int a = 0; a < Nv; ++a) text[No + 1 + a] = '0';
      text[No + 1 + Nv] = '\0';
      for (int j = 0; j < k; ++j) {
        text[h[j]] = '0';
        text[No + 1 + p[j]] = '1';
      }
      std::printf(" |%s %s|  %9.6lf\n", text, text + No + 1, v);
    });
  });
  mem_free(T);
}
