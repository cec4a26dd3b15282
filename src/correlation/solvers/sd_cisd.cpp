// Single-state CISD of the spin-orbital and closed-shell families: Jacobi
// iteration on the intermediate-normalised vector (1, T1, T2) with the
// Rayleigh-quotient energy, then the densities of the normalised vector.
#include <cmath>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"

using namespace sd_detail;

namespace {

// The nine Hamiltonian blocks and the nine density blocks of one call.
struct Nine {
  double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  double *Doo, *Dvo, *Dvv, *Poooo, *Pvooo, *Pvvoo, *Pvovo, *Pvvvo, *Pvvvv;
};

// Sizes of Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv.
void nine_sizes(int No, int Nv, int64_t* n) {
  const int64_t o = No, v = Nv;
  const int64_t s[9] = {o * o, o * v, v * v, o * o * o * o, o * o * o * v, o * o * v * v, o * o * v * v, o * v * v * v,
                        v * v * v * v};
  for (int k = 0; k < 9; ++k) n[k] = s[k];
}

void write_densities(const char* const* names, const Nine& b, const int64_t* n) {
  const double* D[9] = {b.Doo, b.Dvo, b.Dvv, b.Poooo, b.Pvooo, b.Pvvoo, b.Pvovo, b.Pvvvo, b.Pvvvv};
  for (int k = 0; k < 9; ++k) write(names[9 + k], D[k], n[k]);
}

}  // namespace

void sd_cisd_s(const char* const* names, double* energy, int No, int Nv) {
  std::puts("\n CISD:");
  std::fflush(stdout);
  int64_t n[9];
  nine_sizes(No, Nv, n);
  const int64_t o1 = n[1], len = n[5];
  int64_t total = 2 * (o1 + len);
  for (int k = 0; k < 9; ++k) total += 2 * n[k];
  Carver c(total);
  Nine b;
  double** in[9] = {&b.Foo, &b.Fvo, &b.Fvv, &b.Roooo, &b.Rvooo, &b.Rvvoo, &b.Rvovo, &b.Rvvvo, &b.Rvvvv};
  double** out[9] = {&b.Doo, &b.Dvo, &b.Dvv, &b.Poooo, &b.Pvooo, &b.Pvvoo, &b.Pvovo, &b.Pvvvo, &b.Pvvvv};
  for (int k = 0; k < 9; ++k) {
    *in[k] = c.take(n[k]);
    *out[k] = c.take(n[k]);
    read(names[k], *in[k], n[k]);
  }
  double* T1 = c.take(o1);
  double* G1 = c.take(o1);
  double* T2 = c.take(len);
  double* G2 = c.take(len);

  zero(T1, o1);
  zero(T2, len);
  sdk_t1_update_s(T1, b.Fvo, b.Foo, b.Fvv, No, Nv, 0.0);
  sdk_t2_update_s(T2, b.Rvvoo, b.Foo, b.Fvv, No, Nv, 0.0);
  {
    const double e1 = dot(b.Fvo, T1, o1), t1 = dot(T1, T1, o1);
    const double e2 = 0.25 * dot(b.Rvvoo, T2, len), t2 = 0.25 * dot(T2, T2, len);
    std::printf(" E1=%12.8lf, T1=%12.8lf\n", e1, std::sqrt(t1));
    std::printf(" E2=%12.8lf, T2=%12.8lf\n", e2, std::sqrt(t2));
    std::printf(" E =%12.8lf, T =%12.8lf\n", e1 + e2, std::sqrt(t1 + t2));
    std::fflush(stdout);
  }

  double E = 0.0, tt = 0.0;
  for (int it = 1;; ++it) {
    copy(G1, b.Fvo, o1);
    copy(G2, b.Rvvoo, len);
    sdk_h11_s(G1, T1, b.Foo, b.Fvv, b.Rvovo, No, Nv);
    sdk_h12_s(G1, T2, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h21_s(G2, T1, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h22_s(G2, T2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, No, Nv);
    tt = dot(T1, T1, o1) + 0.25 * dot(T2, T2, len);
    const double rt = dot(b.Fvo, T1, o1) + 0.25 * dot(b.Rvvoo, T2, len);
    const double gt = dot(G1, T1, o1) + 0.25 * dot(G2, T2, len);
    E = (gt + rt) / (1.0 + tt);
    axpy(G1, T1, o1, -E);
    axpy(G2, T2, len, -E);
    const double g = std::sqrt(dot(G1, G1, o1) + 0.25 * dot(G2, G2, len));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(tt), g);
    std::fflush(stdout);
    if (finished("CISD", it, 32, E, g, 1e-10)) break;
    sdk_t1_update_s(T1, G1, b.Foo, b.Fvv, No, Nv, 0.0);
    sdk_t2_update_s(T2, G2, b.Foo, b.Fvv, No, Nv, 0.0);
  }
  *energy = E;

  // Normalised vector (f, f T1, f T2).
  const double f = 1.0 / std::sqrt(1.0 + tt);
  scale(T1, o1, f);
  scale(T2, len, f);
  double* D[9] = {b.Doo, b.Dvo, b.Dvv, b.Poooo, b.Pvooo, b.Pvvoo, b.Pvovo, b.Pvvvo, b.Pvvvv};
  for (int k = 0; k < 9; ++k) zero(D[k], n[k]);
  axpy(b.Pvvoo, T2, len, 0.5 * f);
  axpy(b.Dvo, T1, o1, 2.0 * f);  // <0|F|S> and <S|F|0>: 2 c0 c1
  sdk_dens_t1_s(T1, T1, b.Doo, b.Dvv, b.Pvovo, No, Nv);
  sdk_dens_b_s(T1, T2, b.Dvo, b.Pvooo, b.Pvvvo, No, Nv);  // singles-doubles coupling, both directions
  sdk_dens_b_s(T1, T2, b.Dvo, b.Pvooo, b.Pvvvo, No, Nv);
  sdk_dens_t2_s(T2, T2, b.Doo, b.Dvv, b.Poooo, b.Pvovo, b.Pvvvv, No, Nv);
  write_densities(names, b, n);
}

void sd_cisd_r(const char* const* names, double* energy, int No, int Nv) {
  std::puts("\n CISD:");
  std::fflush(stdout);
  int64_t n[9];
  nine_sizes(No, Nv, n);
  const int64_t o1 = n[1], len = n[5];
  int64_t total = 3 * (o1 + len);
  for (int k = 0; k < 9; ++k) total += 2 * n[k];
  Carver c(total);
  Nine b;
  double** in[9] = {&b.Foo, &b.Fvo, &b.Fvv, &b.Roooo, &b.Rvooo, &b.Rvvoo, &b.Rvovo, &b.Rvvvo, &b.Rvvvv};
  double** out[9] = {&b.Doo, &b.Dvo, &b.Dvv, &b.Poooo, &b.Pvooo, &b.Pvvoo, &b.Pvovo, &b.Pvvvo, &b.Pvvvv};
  for (int k = 0; k < 9; ++k) {
    *in[k] = c.take(n[k]);
    read(names[k], *in[k], n[k]);
  }
  for (int k = 0; k < 9; ++k) *out[k] = c.take(n[k]);
  double* T1 = c.take(o1);
  double* G1 = c.take(o1);
  double* X1 = c.take(o1);
  double* T2 = c.take(len);
  double* G2 = c.take(len);
  double* X2 = c.take(len);

  zero(T1, o1);
  zero(T2, len);
  sdk_t1_update_r(T1, b.Fvo, b.Foo, b.Fvv, No, Nv, 0.0);
  sdk_t2_update_r(T2, b.Rvvoo, b.Foo, b.Fvv, No, Nv, 0.0);
  {
    const double e1 = e1r(b.Fvo, T1, No, Nv), t1 = e1r(T1, T1, No, Nv);
    const double e2 = e2r(b.Rvvoo, T2, No, Nv), t2 = e2r(T2, T2, No, Nv);
    std::printf(" E1=%12.8lf, T1=%12.8lf\n", e1, std::sqrt(t1));
    std::printf(" E2=%12.8lf, T2=%12.8lf\n", e2, std::sqrt(t2));
    std::printf(" E =%12.8lf, T =%12.8lf\n", e1 + e2, std::sqrt(t1 + t2));
    std::fflush(stdout);
  }

  double E = 0.0, tt = 0.0;
  for (int it = 1;; ++it) {
    copy(G1, b.Fvo, o1);
    copy(G2, b.Rvvoo, len);
    sdk_h11_r(G1, T1, b.Foo, b.Fvv, b.Rvovo, b.Rvvoo, No, Nv);
    sdk_h12_r(G1, T2, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h21_r(G2, T1, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h22_r(G2, T2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvoo, b.Rvvvv, No, Nv);
    tt = e1r(T1, T1, No, Nv) + e2r(T2, T2, No, Nv);
    const double rt = e1r(b.Fvo, T1, No, Nv) + e2r(b.Rvvoo, T2, No, Nv);
    const double gt = e1r(G1, T1, No, Nv) + e2r(G2, T2, No, Nv);
    E = (gt + rt) / (1.0 + tt);
    axpy(G1, T1, o1, -E);
    axpy(G2, T2, len, -E);
    const double g = std::sqrt(e1r(G1, G1, No, Nv) + e2r(G2, G2, No, Nv));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(tt), g);
    std::fflush(stdout);
    if (finished("CISD", it, 128, E, g, 1e-8)) break;
    sdk_t1_update_r(T1, G1, b.Foo, b.Fvv, No, Nv, 0.0);
    sdk_t2_update_r(T2, G2, b.Foo, b.Fvv, No, Nv, 0.0);
  }
  *energy = E;

  // X = T / (1 + tt) paired with T: the weight 1 / (1 + tt) of the
  // normalised vector.
  copy(X1, T1, o1);
  copy(X2, T2, len);
  scale(X1, o1, 1.0 / (1.0 + tt));
  scale(X2, len, 1.0 / (1.0 + tt));
  double* D[9] = {b.Doo, b.Dvo, b.Dvv, b.Poooo, b.Pvooo, b.Pvvoo, b.Pvovo, b.Pvvvo, b.Pvvvv};
  for (int k = 0; k < 9; ++k) zero(D[k], n[k]);
  sdk_helper_r(X1, b.Dvo, No, Nv, 2.0);
  sdk_t2_contra_r(X2, b.Pvvoo, No, Nv, 2.0);
  sdk_dens_t1_r(X1, T1, b.Doo, b.Dvv, b.Pvovo, b.Pvvoo, No, Nv);
  sdk_dens_b_r(X1, T2, b.Dvo, b.Pvooo, b.Pvvvo, No, Nv);
  sdk_dens_b_r(T1, X2, b.Dvo, b.Pvooo, b.Pvvvo, No, Nv);
  sdk_dens_t2_r(X2, T2, b.Doo, b.Dvv, b.Poooo, b.Pvovo, b.Pvvoo, b.Pvvvv, No, Nv);
  write_densities(names, b, n);
}
