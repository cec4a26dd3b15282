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

void write_densities(const char* const* names, const Nine& b, const int64_t* n) {
  const double* D[9] = {b.Doo, b.Dvo, b.Dvv, b.Poooo, b.Pvooo, b.Pvvoo, b.Pvovo, b.Pvvvo, b.Pvvvv};
  for (int k = 0; k < 9; ++k) write(names[9 + k], D[k], n[k]);
}

// Each Hamiltonian block taken from c and read, followed by its density
// block (not cleared).
Nine take_nine(Carver& c, const char* const* names, const int64_t* n) {
  Nine b;
  double** in[9] = {&b.Foo, &b.Fvo, &b.Fvv, &b.Roooo, &b.Rvooo, &b.Rvvoo, &b.Rvovo, &b.Rvvvo, &b.Rvvvv};
  double** out[9] = {&b.Doo, &b.Dvo, &b.Dvv, &b.Poooo, &b.Pvooo, &b.Pvvoo, &b.Pvovo, &b.Pvvvo, &b.Pvvvv};
  for (int k = 0; k < 9; ++k) {
    *in[k] = c.take(n[k]);
    *out[k] = c.take(n[k]);
    read(names[k], *in[k], n[k]);
  }
  return b;
}

void zero_densities(const Nine& b, const int64_t* n) {
  double* D[9] = {b.Doo, b.Dvo, b.Dvv, b.Poooo, b.Pvooo, b.Pvvoo, b.Pvovo, b.Pvvvo, b.Pvvvv};
  for (int k = 0; k < 9; ++k) zero(D[k], n[k]);
}

// <x, y> of two singles arrays in the family's scalar product.
template <bool kClosed>
double singles_prod(const double* x, const double* y, int No, int Nv) {
  if constexpr (kClosed)
    return e1r(x, y, No, Nv);
  else
    return dot(x, y, static_cast<int64_t>(No) * Nv);
}

// T1 += R1 / D1 and T2 += R2 / D2 (Jacobi step of the family).
template <bool kClosed>
void cisd_step(const Nine& b, double* T1, const double* R1, double* T2, const double* R2, int No, int Nv) {
  if constexpr (kClosed) {
    sdk_t1_update_r(T1, R1, b.Foo, b.Fvv, No, Nv, 0.0);
    sdk_t2_update_r(T2, R2, b.Foo, b.Fvv, No, Nv, 0.0);
    sdk_t2_symmetrize_r(T2, No, Nv);  // as doubles_step: the pair symmetry kept
  } else {
    sdk_t1_update_s(T1, R1, b.Foo, b.Fvv, No, Nv, 0.0);
    sdk_t2_update_s(T2, R2, b.Foo, b.Fvv, No, Nv, 0.0);
  }
}

// G += H (T1, T2) over the singles and doubles blocks.
template <bool kClosed>
void cisd_sigma(const Nine& b, double* G1, double* G2, const double* T1, const double* T2, int No, int Nv) {
  if constexpr (kClosed) {
    sdk_h11_r(G1, T1, b.Foo, b.Fvv, b.Rvovo, b.Rvvoo, No, Nv);
    sdk_h12_r(G1, T2, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h21_r(G2, T1, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h22_r(G2, T2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvoo, b.Rvvvv, No, Nv);
  } else {
    sdk_h11_s(G1, T1, b.Foo, b.Fvv, b.Rvovo, No, Nv);
    sdk_h12_s(G1, T2, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h21_s(G2, T1, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h22_s(G2, T2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, No, Nv);
  }
}

// First-order T1, T2 with their start lines, then the Jacobi iteration on
// (1, T1, T2) with the Rayleigh-quotient energy until finished("CISD", it,
// limit, E, |G|, thr). Returns E; *tt gets <T, T> of the last iterate.
template <bool kClosed>
double cisd_solve(const Nine& b, double* T1, double* G1, double* T2, double* G2, int No, int Nv, int limit,
                  double thr, double* tt) {
  const int64_t o1 = static_cast<int64_t>(No) * Nv, len = o1 * o1;
  auto p1 = [No, Nv](const double* x, const double* y) { return singles_prod<kClosed>(x, y, No, Nv); };
  auto p2 = [No, Nv](const double* x, const double* y) { return doubles_prod<kClosed>(x, y, No, Nv); };
  zero(T1, o1);
  zero(T2, len);
  cisd_step<kClosed>(b, T1, b.Fvo, T2, b.Rvvoo, No, Nv);
  print_start_lines(p1(b.Fvo, T1), p1(T1, T1), p2(b.Rvvoo, T2), p2(T2, T2), 12, 8, 12);
  double E = 0.0;
  for (int it = 1;; ++it) {
    copy(G1, b.Fvo, o1);
    copy(G2, b.Rvvoo, len);
    cisd_sigma<kClosed>(b, G1, G2, T1, T2, No, Nv);
    *tt = p1(T1, T1) + p2(T2, T2);
    const double rt = p1(b.Fvo, T1) + p2(b.Rvvoo, T2);
    const double gt = p1(G1, T1) + p2(G2, T2);
    E = (gt + rt) / (1.0 + *tt);
    axpy(G1, T1, o1, -E);
    axpy(G2, T2, len, -E);
    const double g = std::sqrt(p1(G1, G1) + p2(G2, G2));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(*tt), g);
    std::fflush(stdout);
    if (finished("CISD", it, limit, E, g, thr)) break;
    cisd_step<kClosed>(b, T1, G1, T2, G2, No, Nv);
  }
  return E;
}


// Densities of the normalised vector (f, f T1, f T2), f = (1 + tt)^(-1/2),
// added to the cleared density blocks (T1, T2 scaled by f on return).
void cisd_densities_s(const Nine& b, double* T1, double* T2, double tt, int No, int Nv) {
  const int64_t o1 = static_cast<int64_t>(No) * Nv, len = o1 * o1;
  const double f = 1.0 / std::sqrt(1.0 + tt);
  scale(T1, o1, f);
  scale(T2, len, f);
  axpy(b.Pvvoo, T2, len, 0.5 * f);
  axpy(b.Dvo, T1, o1, 2.0 * f);  // <0|F|S> and <S|F|0>: 2 c0 c1
  sdk_dens_t1_s(T1, T1, b.Doo, b.Dvv, b.Pvovo, No, Nv);
  sdk_dens_b_s(T1, T2, b.Dvo, b.Pvooo, b.Pvvvo, No, Nv);  // singles-doubles coupling, both directions
  sdk_dens_b_s(T1, T2, b.Dvo, b.Pvooo, b.Pvvvo, No, Nv);
  sdk_dens_t2_s(T2, T2, b.Doo, b.Dvv, b.Poooo, b.Pvovo, b.Pvvvv, No, Nv);
}

// The same for the closed-shell family: X = T / (1 + tt) (into X1, X2)
// paired with T, the weight 1 / (1 + tt) of the normalised vector.
void cisd_densities_r(const Nine& b, const double* T1, const double* T2, double* X1, double* X2, double tt, int No,
                      int Nv) {
  const int64_t o1 = static_cast<int64_t>(No) * Nv, len = o1 * o1;
  copy(X1, T1, o1);
  copy(X2, T2, len);
  scale(X1, o1, 1.0 / (1.0 + tt));
  scale(X2, len, 1.0 / (1.0 + tt));
  sdk_helper_r(X1, b.Dvo, No, Nv, 2.0);
  sdk_t2_contra_r(X2, b.Pvvoo, No, Nv, 2.0);
  sdk_dens_t1_r(X1, T1, b.Doo, b.Dvv, b.Pvovo, b.Pvvoo, No, Nv);
  sdk_dens_b_r(X1, T2, b.Dvo, b.Pvooo, b.Pvvvo, No, Nv);
  sdk_dens_b_r(T1, X2, b.Dvo, b.Pvooo, b.Pvvvo, No, Nv);
  sdk_dens_t2_r(X2, T2, b.Doo, b.Dvv, b.Poooo, b.Pvovo, b.Pvvoo, b.Pvvvv, No, Nv);
}

// Single-state CISD of either family and the densities of its state.
template <bool kClosed>
void sd_cisd(const char* const* names, double* energy, int No, int Nv) {
  std::puts("\n CISD:");
  std::fflush(stdout);
  int64_t n[9];
  nine_sizes(No, Nv, n);
  const int64_t o1 = n[1], len = n[5];
  // The closed-shell densities take the weighted copies X1, X2 as well.
  int64_t total = (kClosed ? 3 : 2) * (o1 + len);
  for (int k = 0; k < 9; ++k) total += 2 * n[k];
  Carver c(total);
  const Nine b = take_nine(c, names, n);
  double* T1 = c.take(o1);
  double* G1 = c.take(o1);
  double* T2 = c.take(len);
  double* G2 = c.take(len);

  double tt = 0.0;
  *energy = cisd_solve<kClosed>(b, T1, G1, T2, G2, No, Nv, kClosed ? 128 : 32, kClosed ? 1e-8 : 1e-10, &tt);

  zero_densities(b, n);
  if constexpr (kClosed) {
    double* X1 = c.take(o1);
    double* X2 = c.take(len);
    cisd_densities_r(b, T1, T2, X1, X2, tt, No, Nv);
  } else {
    cisd_densities_s(b, T1, T2, tt, No, Nv);
  }
  write_densities(names, b, n);
}

}  // namespace

void sd_cisd_s(const char* const* names, double* energy, int No, int Nv) { sd_cisd<false>(names, energy, No, Nv); }

void sd_cisd_r(const char* const* names, double* energy, int No, int Nv) { sd_cisd<true>(names, energy, No, Nv); }
