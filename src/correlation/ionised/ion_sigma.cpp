// Sigma blocks of the ionised-state Hamiltonian among the 1h and 2h1p levels.
#include <cstdint>

#include "correlation/ionised/ion_util.hpp"
#include "correlation/ionised/ionised.hpp"

namespace {

using I64 = int64_t;

// The Fock part of the 2h1p-2h1p block at (i, j, a), the same in both
// families: sum_b X2[i][j][b] Fvv[b][a] - sum_k (X2[i][k][a] Foo[k][j] +
// X2[k][j][a] Foo[k][i]).
double fock22(const double* X2, const double* Foo, const double* Fvv, I64 i, I64 j, I64 a, I64 o, I64 v) {
  double f = 0.0;
  for (I64 b = 0; b < v; ++b) f += X2[ix3(i, j, b, o, v)] * Fvv[b * v + a];
  for (I64 k = 0; k < o; ++k) f -= X2[ix3(i, k, a, o, v)] * Foo[k * o + j] + X2[ix3(k, j, a, o, v)] * Foo[k * o + i];
  return f;
}

}  // namespace

// ---------------------------------------------------------------- spin-orbital

void ion_h11_s(double* S1, const double* X1, const double* Foo, int No) {
  for (I64 i = 0; i < No; ++i) {
    double s = 0.0;
    for (I64 j = 0; j < No; ++j) s += X1[j] * Foo[j * No + i];
    S1[i] -= s;
  }
}

void ion_h12_s(double* S1, const double* X2, const double* Fvo, const double* Rvooo, int No, int Nv) {
  const I64 o = No, v = Nv;
  for (I64 i = 0; i < o; ++i) {
    double s = 0.0;
    for (I64 j = 0; j < o; ++j)
      for (I64 a = 0; a < v; ++a) s -= X2[ix3(j, i, a, o, v)] * Fvo[j * v + a];
    S1[i] += s;
    double r = 0.0;
    for (I64 k = 0; k < o; ++k)
      for (I64 l = 0; l < o; ++l) {
        const double* x = X2 + ix3(k, l, 0, o, v);
        const double* R = Rvooo + ix4(k, l, i, 0, o, o, v);
        for (I64 a = 0; a < v; ++a) r += x[a] * R[a];
      }
    S1[i] += -0.5 * r;
  }
}

void ion_h21_s(double* S2, const double* X1, const double* Fvo, const double* Rvooo, int No, int Nv) {
  const I64 o = No, v = Nv;
  for (I64 i = 0; i < o; ++i)
    for (I64 j = 0; j <= i; ++j)
      for (I64 a = 0; a < v; ++a) {
        double value = 0.0;
        if (i != j) {
          double r = 0.0;
          for (I64 k = 0; k < o; ++k) r += X1[k] * Rvooo[ix4(i, j, k, a, o, o, v)];
          value = S2[ix3(i, j, a, o, v)] + X1[i] * Fvo[j * v + a] - X1[j] * Fvo[i * v + a] - r;
        }
        S2[ix3(i, j, a, o, v)] = value;
        S2[ix3(j, i, a, o, v)] = -value;
      }
}

void ion_h22_s(double* S2, const double* X2, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, int No, int Nv) {
  const I64 o = No, v = Nv;
  ion_for_2h1p_s(S2, o, v, [&](I64 i, I64 j, I64 a, double& s) {
    const double f = fock22(X2, Foo, Fvv, i, j, a, o, v);
    double r = 0.0;
    for (I64 k = 0; k < o; ++k)
      for (I64 b = 0; b < v; ++b)
        r -= X2[ix3(i, k, b, o, v)] * Rvovo[ix4(k, a, j, b, v, o, v)] +
             X2[ix3(k, j, b, o, v)] * Rvovo[ix4(k, a, i, b, v, o, v)];
    double q = 0.0;
    for (I64 k = 0; k < o; ++k)
      for (I64 l = 0; l < o; ++l) q += X2[ix3(k, l, a, o, v)] * Roooo[ix4(i, j, k, l, o, o, o)];
    s += f;
    s += r;
    s = s + 0.5 * q;
  });
}

// ---------------------------------------------------------------- unrestricted

void ion_h11_u(double* S1a, double* S1b, const double* X1a, const double* X1b, const double* Fooa, const double* Foob,
               int Noa, int Nob) {
  // Each spin is the closed-shell block over its own orbitals.
  ion_h11_r(S1a, X1a, Fooa, Noa);
  ion_h11_r(S1b, X1b, Foob, Nob);
}

namespace {

// One spin sector of the 1h <- 2h1p block: S1[i] += sum X2s[i][j][a]
// Fvos[j][a] + sum X2m[i][j][b] Fvom[j][b] - 1/2 sum X2s[k][l][a]
// Rs[k][l][i][a] - sum X2m[k][l][b] Rm[k][l][i][b]; s the removed spin
// (No, Nv), m the other (Nom, Nvm).
void h12_sector(double* S1, const double* X2s, const double* X2m, const double* Fvos, const double* Fvom,
                const double* Rs, const double* Rm, I64 No, I64 Nv, I64 Nom, I64 Nvm) {
  for (I64 i = 0; i < No; ++i) {
    double s = 0.0;
    for (I64 j = 0; j < No; ++j)
      for (I64 a = 0; a < Nv; ++a) s += X2s[ix3(i, j, a, No, Nv)] * Fvos[j * Nv + a];
    for (I64 j = 0; j < Nom; ++j)
      for (I64 b = 0; b < Nvm; ++b) s += X2m[ix3(i, j, b, Nom, Nvm)] * Fvom[j * Nvm + b];
    double r = 0.0;
    for (I64 k = 0; k < No; ++k)
      for (I64 l = 0; l < No; ++l)
        for (I64 a = 0; a < Nv; ++a) r += X2s[ix3(k, l, a, No, Nv)] * Rs[ix4(k, l, i, a, No, No, Nv)];
    double m = 0.0;
    for (I64 k = 0; k < No; ++k)
      for (I64 l = 0; l < Nom; ++l)
        for (I64 b = 0; b < Nvm; ++b) m += X2m[ix3(k, l, b, Nom, Nvm)] * Rm[ix4(k, l, i, b, Nom, No, Nvm)];
    S1[i] += s - 0.5 * r - m;
  }
}

}  // namespace

void ion_h12_u(double* S1a, double* S1b, const double* X2aaa, const double* X2bbb, const double* X2baa,
               const double* X2abb, const double* Fvoa, const double* Fvob, const double* Rvoooaa,
               const double* Rvooobb, const double* Rvoooab, const double* Rvoooba, int Noa, int Nob, int Nva,
               int Nvb) {
  h12_sector(S1a, X2aaa, X2abb, Fvoa, Fvob, Rvoooaa, Rvoooba, Noa, Nva, Nob, Nvb);
  h12_sector(S1b, X2bbb, X2baa, Fvob, Fvoa, Rvooobb, Rvoooab, Nob, Nvb, Noa, Nva);
}

void ion_h21_u(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, const double* X1a, const double* X1b,
               const double* Fvoa, const double* Fvob, const double* Rvoooaa, const double* Rvooobb,
               const double* Rvoooab, const double* Rvoooba, int Noa, int Nob, int Nva, int Nvb) {
  // Same-spin blocks.
  auto same = [](double* S, const double* X1, const double* Fvo, const double* R, I64 o, I64 v) {
    for (I64 i = 0; i < o; ++i)
      for (I64 j = 0; j < o; ++j)
        for (I64 a = 0; a < v; ++a) {
          double r = 0.0;
          for (I64 k = 0; k < o; ++k) r += X1[k] * R[ix4(i, j, k, a, o, o, v)];
          S[ix3(i, j, a, o, v)] += X1[i] * Fvo[j * v + a] - X1[j] * Fvo[i * v + a] - r;
        }
  };
  same(S2aaa, X1a, Fvoa, Rvoooaa, Noa, Nva);
  same(S2bbb, X1b, Fvob, Rvooobb, Nob, Nvb);
  // Mixed blocks: S[i][j][a] (i of spin s, j, a of spin m) += X1s[i]
  // Fvom[j][a] - sum_k X1s[k] R[i][j][k][a].
  auto mixed = [](double* S, const double* X1, const double* Fvo, const double* R, I64 os, I64 om, I64 vm) {
    for (I64 i = 0; i < os; ++i)
      for (I64 j = 0; j < om; ++j)
        for (I64 a = 0; a < vm; ++a) {
          double r = 0.0;
          for (I64 k = 0; k < os; ++k) r += X1[k] * R[ix4(i, j, k, a, om, os, vm)];
          S[ix3(i, j, a, om, vm)] += X1[i] * Fvo[j * vm + a] - r;
        }
  };
  mixed(S2baa, X1b, Fvoa, Rvoooab, Nob, Noa, Nva);
  mixed(S2abb, X1a, Fvob, Rvoooba, Noa, Nob, Nvb);
}

namespace {

// Same-spin 2h1p block of spin s (o, v) with the mixed block of its sector
// Xm[i][k][b] (i of spin s; k, b of spin m, om x vm): Fock, ring, the
// exchange coupling through Rvvooab (accessed by rab(k, j, b, a) with k, b of
// spin m and j, a of spin s) and the hole-hole ladder.
template <class Rab>
void h22_same(double* S, const double* X, const double* Xm, const double* Foo, const double* Fvv, const double* Roooo,
              const double* Rvovo, Rab rab, I64 o, I64 v, I64 om, I64 vm) {
  for (I64 i = 0; i < o; ++i)
    for (I64 j = 0; j < o; ++j)
      for (I64 a = 0; a < v; ++a) {
        double f = 0.0;
        for (I64 b = 0; b < v; ++b) f += X[ix3(i, j, b, o, v)] * Fvv[b * v + a];
        for (I64 k = 0; k < o; ++k) f -= X[ix3(i, k, a, o, v)] * Foo[k * o + j] + X[ix3(k, j, a, o, v)] * Foo[k * o + i];
        double r = 0.0;
        for (I64 k = 0; k < o; ++k)
          for (I64 b = 0; b < v; ++b)
            r -= X[ix3(i, k, b, o, v)] * Rvovo[ix4(k, a, j, b, v, o, v)] +
                 X[ix3(k, j, b, o, v)] * Rvovo[ix4(k, a, i, b, v, o, v)];
        for (I64 k = 0; k < om; ++k)
          for (I64 b = 0; b < vm; ++b)
            r += Xm[ix3(i, k, b, om, vm)] * rab(k, j, b, a) - Xm[ix3(j, k, b, om, vm)] * rab(k, i, b, a);
        double q = 0.0;
        for (I64 k = 0; k < o; ++k)
          for (I64 l = 0; l < o; ++l) q += X[ix3(k, l, a, o, v)] * Roooo[ix4(i, j, k, l, o, o, o)];
        double& s = S[ix3(i, j, a, o, v)];
        s += f;
        s += r;
        s += 0.5 * q;
      }
}

// Mixed 2h1p block X[i][j][a] (i of spin p, op; j, a of spin q, oq x vq)
// with the same-spin block Xp of spin p (op x vp): Fock, ring through the
// q-q and the mixed Rvovo (Rq, Rm), the exchange coupling rab(k, j, c, a)
// (k, c of spin p) and the hole-hole ladder roooo(i, j, k, l).
template <class Rab, class Roooo>
void h22_mixed(double* S, const double* X, const double* Xp, const double* Fooq, const double* Foop,
               const double* Fvvq, const double* Rq, const double* Rm, Rab rab, Roooo roooo, I64 op, I64 oq, I64 vq,
               I64 vp) {
  for (I64 i = 0; i < op; ++i)
    for (I64 j = 0; j < oq; ++j)
      for (I64 a = 0; a < vq; ++a) {
        double f = 0.0;
        for (I64 b = 0; b < vq; ++b) f += X[ix3(i, j, b, oq, vq)] * Fvvq[b * vq + a];
        for (I64 k = 0; k < oq; ++k) f -= X[ix3(i, k, a, oq, vq)] * Fooq[k * oq + j];
        for (I64 k = 0; k < op; ++k) f -= X[ix3(k, j, a, oq, vq)] * Foop[k * op + i];
        double r = 0.0;
        for (I64 k = 0; k < oq; ++k)
          for (I64 b = 0; b < vq; ++b) r -= X[ix3(i, k, b, oq, vq)] * Rq[ix4(k, a, j, b, vq, oq, vq)];
        for (I64 k = 0; k < op; ++k)
          for (I64 c = 0; c < vq; ++c) r -= X[ix3(k, j, c, oq, vq)] * Rm[ix4(k, a, i, c, vq, op, vq)];
        for (I64 k = 0; k < op; ++k)
          for (I64 c = 0; c < vp; ++c) r += Xp[ix3(i, k, c, op, vp)] * rab(k, j, c, a);
        double q = 0.0;
        for (I64 k = 0; k < op; ++k)
          for (I64 l = 0; l < oq; ++l) q += X[ix3(k, l, a, oq, vq)] * roooo(i, j, k, l);
        double& s = S[ix3(i, j, a, oq, vq)];
        s += f;
        s += r;
        s += q;
      }
}

}  // namespace

void ion_h22_u(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, const double* X2aaa, const double* X2bbb,
               const double* X2baa, const double* X2abb, const double* Fooa, const double* Foob, const double* Fvva,
               const double* Fvvb, const double* Rooooaa, const double* Roooobb, const double* Rooooab,
               const double* Rvovoaa, const double* Rvovobb, const double* Rvovoab, const double* Rvovoba,
               const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb) {
  const I64 oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  // Rvvooab[k beta][j alpha][b beta][a alpha].
  auto ab = [&](I64 k, I64 j, I64 b, I64 a) { return Rvvooab[ix4(k, j, b, a, oa, vb, va)]; };
  h22_same(S2aaa, X2aaa, X2abb, Fooa, Fvva, Rooooaa, Rvovoaa, ab, oa, va, ob, vb);
  // For the beta block the coupling reads Rvvooab[j][k][b][c] with j, b beta.
  auto ba = [&](I64 k, I64 j, I64 c, I64 b) { return Rvvooab[ix4(j, k, b, c, oa, vb, va)]; };
  h22_same(S2bbb, X2bbb, X2baa, Foob, Fvvb, Roooobb, Rvovobb, ba, ob, vb, oa, va);
  // baa[i beta][j alpha][a alpha].
  auto oab = [&](I64 i, I64 j, I64 k, I64 l) { return Rooooab[ix4(i, j, k, l, oa, ob, oa)]; };
  h22_mixed(S2baa, X2baa, X2bbb, Fooa, Foob, Fvva, Rvovoaa, Rvovoab, ab, oab, ob, oa, va, vb);
  // abb[i alpha][j beta][b beta]: the same terms with the spins exchanged.
  auto oba = [&](I64 i, I64 j, I64 k, I64 l) { return Rooooab[ix4(j, i, l, k, oa, ob, oa)]; };
  h22_mixed(S2abb, X2abb, X2aaa, Foob, Fooa, Fvvb, Rvovobb, Rvovoba, ba, oba, oa, ob, vb, va);
}

// ---------------------------------------------------------------- closed shell

// Not ion_h11_s: the closed-shell Foo is read by rows, the spin-orbital one by columns.
void ion_h11_r(double* S1, const double* X1, const double* Foo, int No) {
  for (I64 i = 0; i < No; ++i) {
    double s = 0.0;
    for (I64 j = 0; j < No; ++j) s += Foo[i * No + j] * X1[j];
    S1[i] -= s;
  }
}

void ion_h12_r(double* S1, const double* X2, const double* Fvo, const double* Rvooo, int No, int Nv) {
  const I64 o = No, v = Nv;
  for (I64 i = 0; i < o; ++i) {
    double s = 0.0;
    for (I64 j = 0; j < o; ++j)
      for (I64 a = 0; a < v; ++a) s += (2.0 * X2[ix3(i, j, a, o, v)] - X2[ix3(j, i, a, o, v)]) * Fvo[j * v + a];
    for (I64 k = 0; k < o; ++k)
      for (I64 l = 0; l < o; ++l)
        for (I64 a = 0; a < v; ++a)
          s -= (2.0 * X2[ix3(k, l, a, o, v)] - X2[ix3(l, k, a, o, v)]) * Rvooo[ix4(k, l, i, a, o, o, v)];
    S1[i] += s;
  }
}

void ion_h21_r(double* S2, const double* X1, const double* Fvo, const double* Rvooo, int No, int Nv) {
  const I64 o = No, v = Nv;
  for (I64 i = 0; i < o; ++i)
    for (I64 j = 0; j < o; ++j)
      for (I64 a = 0; a < v; ++a) {
        double r = 0.0;
        for (I64 k = 0; k < o; ++k) r += X1[k] * Rvooo[ix4(i, j, k, a, o, o, v)];
        S2[ix3(i, j, a, o, v)] += X1[i] * Fvo[j * v + a] - r;
      }
}

void ion_h22_r(double* S2, const double* X2, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, const double* Rvvoo, int No, int Nv) {
  const I64 o = No, v = Nv;
  for (I64 i = 0; i < o; ++i)
    for (I64 j = 0; j < o; ++j)
      for (I64 a = 0; a < v; ++a) {
        const double f = fock22(X2, Foo, Fvv, i, j, a, o, v);
        double r = 0.0;
        for (I64 k = 0; k < o; ++k)
          for (I64 b = 0; b < v; ++b)
            r += -(X2[ix3(i, k, b, o, v)] * Rvovo[ix4(k, a, j, b, v, o, v)] +
                   X2[ix3(k, j, b, o, v)] * Rvovo[ix4(k, a, i, b, v, o, v)]) +
                 (2.0 * X2[ix3(i, k, b, o, v)] - X2[ix3(k, i, b, o, v)]) * Rvvoo[ix4(j, k, a, b, o, v, v)];
        double q = 0.0;
        for (I64 k = 0; k < o; ++k)
          for (I64 l = 0; l < o; ++l) q += X2[ix3(k, l, a, o, v)] * Roooo[ix4(j, i, l, k, o, o, o)];
        double& s = S2[ix3(i, j, a, o, v)];
        s += f;
        s += r;
        s += q;
      }
}
