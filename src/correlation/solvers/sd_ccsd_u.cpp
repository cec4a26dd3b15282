// Unrestricted CCSD on the coefficients of e^T|0> (aa, bb and ab blocks),
// its left-hand equations and the densities of the CCSD functional.
#include <cmath>
#include <algorithm>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"

using namespace sd_detail;

namespace {

// Positions of the 27 Hamiltonian blocks in the name list (6 Fock, 21
// integral blocks), and of the amplitude names after them.
enum : int {
  Fooa, Foob, Fvoa, Fvob, Fvva, Fvvb,
  R4aa, R4bb, R4ab, R3aa, R3bb, R3ab, R3ba, R2aa, R2bb, R2ab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba,
  R1aa, R1bb, R1ab, R1ba, R0aa, R0bb, R0ab,
  kTvoa = 27
};

// Singles (a, b) and doubles (aa, bb, ab) of one unrestricted vector.
struct UVec {
  double *a, *b, *aa, *bb, *ab;
};

struct UDims5 {
  int Noa, Nob, Nva, Nvb;
  int64_t n[5];  // a, b, aa, bb, ab
};

// The blocks H (6 Fock, 21 integral), their densities D, the amplitudes T,
// the residual G, the left-hand coefficients Z and the work doubles X, W of
// one call, carved from one buffer, and the steps of the call.
struct CcsdU {
  int Noa, Nob, Nva, Nvb;
  int64_t nh[27];
  int64_t nv[5];
  double* H[27];
  double* D[27];
  UVec T, G, Z, X, W, F;  // F: the constant terms <mu|H|0>
  double E = 0.0;         // the CCSD energy
  double tt = 0.0;        // the norm of the converged amplitudes
  double s = 0.0;         // the overlap of Z and T

  CcsdU(int noa, int nob, int nva, int nvb);
  int64_t total() const;
  void take_arrays(Carver& c, const char* const* names);
  void first_order();
  void amplitude_residual();
  void solve_amplitudes(double* energy);
  void left_hand_residual();
  void solve_left_hand();
  void densities();

  static double* part(const UVec& x, int k) {
    return k == 0 ? x.a : k == 1 ? x.b : k == 2 ? x.aa : k == 3 ? x.bb : x.ab;
  }
  double p1(const UVec& x, const UVec& y) const { return dot(x.a, y.a, nv[0]) + dot(x.b, y.b, nv[1]); }
  double p2(const UVec& x, const UVec& y) const {
    return 0.25 * dot(x.aa, y.aa, nv[2]) + 0.25 * dot(x.bb, y.bb, nv[3]) + dot(x.ab, y.ab, nv[4]);
  }
  // y = f x over the parts from..4
  void set(const UVec& y, const UVec& x, double f, int from) const {
    for (int k = from; k < 5; ++k) {
      copy(part(y, k), part(x, k), nv[k]);
      scale(part(y, k), nv[k], f);
    }
  }
  // y += f x over the parts from..4
  void add(const UVec& y, const UVec& x, double f, int from) const {
    for (int k = from; k < 5; ++k) axpy(part(y, k), part(x, k), nv[k], f);
  }
  void linear(const UVec& S, const UVec& x) const;
  // X = T2 - T1 T1 / 3 (doubles)
  void form_x() const {
    set(X, T, 1.0, 2);
    sdk_t2_add_t1t1_u(X.aa, X.bb, X.ab, T.a, T.b, T.a, T.b, Noa, Nob, Nva, Nvb, -1.0 / 3.0);
  }
  // x = r / D (the orbital-energy denominators of the Fock diagonal)
  void step(const UVec& x, const UVec& r) const {
    sdk_t1_update_u(x.a, x.b, r.a, r.b, H[Fooa], H[Foob], H[Fvva], H[Fvvb], Noa, Nob, Nva, Nvb, 0.0);
    sdk_t2_update_u(x.aa, x.bb, x.ab, r.aa, r.bb, r.ab, H[Fooa], H[Foob], H[Fvva], H[Fvvb], Noa, Nob, Nva, Nvb, 0.0);
  }
};

CcsdU::CcsdU(int noa, int nob, int nva, int nvb) : Noa(noa), Nob(nob), Nva(nva), Nvb(nvb) {
  const int64_t oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const int64_t sizes[27] = {oa * oa, ob * ob, oa * va, ob * vb, va * va, vb * vb, oa * oa * oa * oa, ob * ob * ob * ob,
                             oa * oa * ob * ob, va * oa * oa * oa, vb * ob * ob * ob, va * oa * ob * ob,
                             vb * ob * oa * oa, va * va * oa * oa, vb * vb * ob * ob, va * vb * oa * ob,
                             va * va * oa * oa, vb * vb * ob * ob, va * va * ob * ob, vb * vb * oa * oa,
                             va * va * va * oa, vb * vb * vb * ob, va * va * vb * ob, vb * vb * va * oa,
                             va * va * va * va, vb * vb * vb * vb, va * va * vb * vb};
  for (int k = 0; k < 27; ++k) nh[k] = sizes[k];
  const int64_t vsizes[5] = {oa * va, ob * vb, oa * oa * va * va, ob * ob * vb * vb, oa * ob * va * vb};
  for (int k = 0; k < 5; ++k) nv[k] = vsizes[k];
}

int64_t CcsdU::total() const {
  int64_t t = 0;
  for (int k = 0; k < 27; ++k) t += 2 * nh[k];
  for (int k = 0; k < 5; ++k) t += 3 * nv[k];
  t += 2 * (nv[2] + nv[3] + nv[4]);
  return t;
}

// H read from the first 27 names; the rest taken.
void CcsdU::take_arrays(Carver& c, const char* const* names) {
  for (int k = 0; k < 6; ++k) H[k] = c.take(nh[k]);
  for (int k = 0; k < 6; ++k) D[k] = c.take(nh[k]);
  for (int k = 6; k < 27; ++k) H[k] = c.take(nh[k]);
  for (int k = 6; k < 27; ++k) D[k] = c.take(nh[k]);
  for (int k = 0; k < 27; ++k) read(names[k], H[k], nh[k]);
  auto vec = [&]() { return UVec{c.take(nv[0]), c.take(nv[1]), c.take(nv[2]), c.take(nv[3]), c.take(nv[4])}; };
  T = vec();
  G = vec();
  Z = vec();
  X = UVec{nullptr, nullptr, c.take(nv[2]), c.take(nv[3]), c.take(nv[4])};
  W = UVec{nullptr, nullptr, c.take(nv[2]), c.take(nv[3]), c.take(nv[4])};
  F = UVec{H[Fvoa], H[Fvob], H[R2aa], H[R2bb], H[R2ab]};  // the constant terms <mu|H|0>
}

// S += the terms of H linear in x.
void CcsdU::linear(const UVec& S, const UVec& x) const {
  sdk_h11_u(S.a, S.b, x.a, x.b, H[Fooa], H[Foob], H[Fvva], H[Fvvb], H[Rvovoaa], H[Rvovobb], H[R2ab], Noa, Nob, Nva,
            Nvb);
  sdk_h12_u(S.a, S.b, x.aa, x.bb, x.ab, H[Fvoa], H[Fvob], H[R3aa], H[R3bb], H[R3ab], H[R3ba], H[R1aa], H[R1bb],
            H[R1ab], H[R1ba], Noa, Nob, Nva, Nvb);
  sdk_h21_u(S.aa, S.bb, S.ab, x.a, x.b, H[Fvoa], H[Fvob], H[R3aa], H[R3bb], H[R3ab], H[R3ba], H[R1aa], H[R1bb],
            H[R1ab], H[R1ba], Noa, Nob, Nva, Nvb);
  sdk_h22_u(S.aa, S.bb, S.ab, x.aa, x.bb, x.ab, H[Fooa], H[Foob], H[Fvva], H[Fvvb], H[R4aa], H[R4bb], H[R4ab],
            H[Rvovoaa], H[Rvovobb], H[Rvovoab], H[Rvovoba], H[R2ab], H[R0aa], H[R0bb], H[R0ab], Noa, Nob, Nva, Nvb);
}

// The first-order amplitudes and their energies.
void CcsdU::first_order() {
  set(T, T, 0.0, 0);
  step(T, F);
  std::printf(" E1=%12.8lf, T1=%10.8lf\n", p1(F, T), std::sqrt(p1(T, T)));
  std::printf(" E2=%12.8lf, T2=%10.8lf\n", p2(F, T), std::sqrt(p2(T, T)));
  std::fflush(stdout);
}

// G = the amplitude residual of T (before the energy shift).
void CcsdU::amplitude_residual() {
  set(G, F, 1.0, 0);
  linear(G, T);
  form_x();
  sdk_r1_nl_u(G.a, G.b, T.a, T.b, X.aa, X.bb, X.ab, H[R2aa], H[R2bb], H[R2ab], Noa, Nob, Nva, Nvb, 1.0);
  sdk_r2_nl_u(G.aa, G.bb, G.ab, T.a, T.b, X.aa, X.bb, X.ab, H[Fvoa], H[Fvob], H[R3aa], H[R3bb], H[R3ab], H[R3ba],
              H[R1aa], H[R1bb], H[R1ab], H[R1ba], Noa, Nob, Nva, Nvb, 1.0);
  sdk_r2_quad_u(G.aa, G.bb, G.ab, T.aa, T.bb, T.ab, T.aa, T.bb, T.ab, H[R2aa], H[R2bb], H[R2ab], Noa, Nob, Nva, Nvb,
                1.0);
  sdk_r2_t1high_u(G.aa, G.bb, G.ab, T.a, T.b, T.a, T.b, H[R2aa], H[R2bb], H[R2ab], Noa, Nob, Nva, Nvb, -1.0 / 12.0);
}

// The amplitude iteration; T written to the store names after the blocks.
void CcsdU::solve_amplitudes(double* energy) {
  for (int it = 1;; ++it) {
    amplitude_residual();
    const double t1 = p1(T, T), t2 = p2(T, T);
    tt = t1 + t2;
    E = (p1(F, T) + p2(F, T) + p1(G, T) + p2(G, T)) / (1.0 + tt);
    *energy = E;
    add(G, T, -E, 0);
    const double g1 = p1(G, G), g2 = p2(G, G);
    std::printf(" E =%12.8lf, T1=%10.8lf,T2=%10.8lf, G1=%10.8lf,G2=%10.8lf\n", E, std::sqrt(t1), std::sqrt(t2),
                std::sqrt(g1), std::sqrt(g2));
    std::fflush(stdout);
    if (finished("CCSD", it, 128, E, std::sqrt(g1 + g2), 1e-8)) break;
    step(T, G);
  }
}

// G = the left-hand residual of Z at the overlap s (before the energy shift).
void CcsdU::left_hand_residual() {
  set(G, F, 1.0 - s, 0);
  linear(G, Z);
  set(W, W, 0.0, 2);
  sdk_l1_z1_u(G.a, G.b, W.aa, W.bb, W.ab, T.a, T.b, X.aa, X.bb, X.ab, Z.a, Z.b, H[R2aa], H[R2bb], H[R2ab], Noa, Nob,
              Nva, Nvb, 1.0);
  sdk_l1_z2_u(G.a, G.b, W.aa, W.bb, W.ab, T.a, T.b, X.aa, X.bb, X.ab, Z.aa, Z.bb, Z.ab, H[Fvoa], H[Fvob], H[R3aa],
              H[R3bb], H[R3ab], H[R3ba], H[R1aa], H[R1bb], H[R1ab], H[R1ba], Noa, Nob, Nva, Nvb, 1.0);
  add(G, W, 1.0, 2);
  sdk_r1_x2t1_u(G.a, G.b, T.a, T.b, W.aa, W.bb, W.ab, Noa, Nob, Nva, Nvb, -2.0 / 3.0);
  sdk_r2_quad_u(G.aa, G.bb, G.ab, H[R2aa], H[R2bb], H[R2ab], Z.aa, Z.bb, Z.ab, T.aa, T.bb, T.ab, Noa, Nob, Nva, Nvb,
                1.0);
  sdk_r2_quad_u(G.aa, G.bb, G.ab, Z.aa, Z.bb, Z.ab, H[R2aa], H[R2bb], H[R2ab], T.aa, T.bb, T.ab, Noa, Nob, Nva, Nvb,
                1.0);
  sdk_r1_t1t1x2_u(G.a, G.b, T.a, T.b, T.a, T.b, Z.aa, Z.bb, Z.ab, H[R2aa], H[R2bb], H[R2ab], Noa, Nob, Nva, Nvb,
                  -1.0 / 3.0);
  sdk_r1_t1t1x2_u(G.a, G.b, T.a, T.b, T.a, T.b, H[R2aa], H[R2bb], H[R2ab], Z.aa, Z.bb, Z.ab, Noa, Nob, Nva, Nvb,
                  -1.0 / 3.0);
}

// The left-hand iteration from Z = T / (1 + tt).
void CcsdU::solve_left_hand() {
  set(Z, T, 1.0 / (1.0 + tt), 0);
  form_x();
  for (int it = 1;; ++it) {
    s = p1(Z, T) + p2(Z, T);
    left_hand_residual();
    add(G, Z, -E, 0);
    const double g1 = p1(G, G), g2 = p2(G, G), g = std::sqrt(g1 + g2);
    std::printf("                , G1=%10.8lf,G2=%10.8lf,G =%12.8lf\n", std::sqrt(g1), std::sqrt(g2), g);
    std::fflush(stdout);
    if (finished("CCSD left-hand", it, 128, E, g, 1e-8)) break;
    step(Z, G);
  }
}

// The densities (spin-orbital elements of the blocks; see correlation/sdk).
void CcsdU::densities() {
  for (int k = 0; k < 27; ++k) zero(D[k], nh[k]);
  const UVec P{D[Fvoa], D[Fvob], D[R2aa], D[R2bb], D[R2ab]};
  add(P, Z, 0.25, 2);
  add(P, T, 0.25 * (1.0 - s), 2);
  // d/dFvo of the reference-singles terms: z1 + (1 - s) c1 per spin.
  axpy(P.a, Z.a, nv[0], 1.0);
  axpy(P.b, Z.b, nv[1], 1.0);
  axpy(P.a, T.a, nv[0], 1.0 - s);
  axpy(P.b, T.b, nv[1], 1.0 - s);
  sdk_dens_t1_u(Z.a, Z.b, T.a, T.b, D[Fooa], D[Foob], D[Fvva], D[Fvvb], D[Rvovoaa], D[Rvovobb], D[R2ab], Noa, Nob, Nva,
                Nvb);
  sdk_dens_b_u(Z.a, Z.b, T.aa, T.bb, T.ab, D[Fvoa], D[Fvob], D[R3aa], D[R3bb], D[R3ab], D[R3ba], D[R1aa], D[R1bb],
               D[R1ab], D[R1ba], Noa, Nob, Nva, Nvb);
  sdk_dens_b_u(T.a, T.b, Z.aa, Z.bb, Z.ab, D[Fvoa], D[Fvob], D[R3aa], D[R3bb], D[R3ab], D[R3ba], D[R1aa], D[R1bb],
               D[R1ab], D[R1ba], Noa, Nob, Nva, Nvb);
  sdk_dens_t2_u(Z.aa, Z.bb, Z.ab, T.aa, T.bb, T.ab, D[Fooa], D[Foob], D[Fvva], D[Fvvb], D[R4aa], D[R4bb], D[R4ab],
                D[Rvovoaa], D[Rvovobb], D[Rvovoab], D[Rvovoba], D[R2ab], D[R0aa], D[R0bb], D[R0ab], Noa, Nob, Nva,
                Nvb);
  set(G, G, 0.0, 2);
  sdk_r2_quad_u(G.aa, G.bb, G.ab, T.aa, T.bb, T.ab, T.aa, T.bb, T.ab, Z.aa, Z.bb, Z.ab, Noa, Nob, Nva, Nvb, 1.0);
  sdk_r2_t1high_u(G.aa, G.bb, G.ab, T.a, T.b, T.a, T.b, Z.aa, Z.bb, Z.ab, Noa, Nob, Nva, Nvb, -1.0 / 12.0);
  add(P, G, 0.25, 2);
  form_x();
  sdk_dens_vo_u(Z.a, Z.b, T.a, T.b, X.aa, X.bb, X.ab, D[R2aa], D[R2bb], D[R2ab], Noa, Nob, Nva, Nvb, 1.0);
  sdk_dens_p_u(Z.aa, Z.bb, Z.ab, T.a, T.b, X.aa, X.bb, X.ab, D[Fvoa], D[Fvob], D[R3aa], D[R3bb], D[R3ab], D[R3ba],
               D[R1aa], D[R1bb], D[R1ab], D[R1ba], Noa, Nob, Nva, Nvb, 1.0);
}

}  // namespace

void sd_ccsd_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb) {
  std::puts("\n CCSD:");
  std::fflush(stdout);
  CcsdU u(Noa, Nob, Nva, Nvb);
  Carver c(u.total());
  u.take_arrays(c, names);
  u.first_order();
  u.solve_amplitudes(energy);
  for (int k = 0; k < 5; ++k) write(names[kTvoa + k], CcsdU::part(u.T, k), u.nv[k]);
  u.solve_left_hand();
  u.densities();
  for (int k = 0; k < 27; ++k) write(names[kTvoa + 5 + k], u.D[k], u.nh[k]);
}
