// Terms of the ionised-state sigma vector that carry coupled-cluster
// singles and doubles amplitudes (spin-orbital forms): through <oo||vv>
// (1h from 1h and from 2h1p, 2h1p from a 2h1p array and a doubles-type
// array, and the product X1 ^ T1), and through Fvo, <vo||oo> and <vv||vo>
// (2h1p from 1h through the effective doubles, 2h1p from 2h1p through T1).
#include <cstdint>
#include <cstdio>

#include "correlation/ionised/ion_util.hpp"
#include "correlation/ionised/ionised.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/print_option.hpp"
#include "runtime/store.hpp"

namespace {

using I64 = int64_t;

// G[l][k] = sum_a T1[l][a] Fvo[k][a] and H[b][c] = sum_k T1[k][b] Fvo[k][c].
void t1_fock_products(double* G, double* H, const double* T1, const double* Fvo, I64 o, I64 v) {
  // Both factors are read with the occupied index first, so Fvo[k * v + a] has k occupied and a
  // virtual. The second function receives the summed index first.
  ion_product(G, o, o, v, [&](I64 l, I64 a) { return T1[l * v + a]; }, [&](I64 a, I64 k) { return Fvo[k * v + a]; });
  ion_product(H, v, v, o, [&](I64 b, I64 k) { return T1[k * v + b]; }, [&](I64 k, I64 c) { return Fvo[k * v + c]; });
}

}  // namespace

// Adds f * (0.25 e X1[i] + 0.5 s) to S1, where e is the full contraction of P with W and s joins
// X1 to P through J. Building J first costs o*o*v*v operations and so does using it, where the
// direct sum over i, k, l, c, d would cost o*o*o*v*v.
void ion_ccsd_h11_s(double* S1, const double* P, const double* X1, const double* W, int No, int Nv, double f) {
  const I64 o = No, v = Nv;
  double* J = mem_alloc_n<double>(o * v * v);
  for (I64 l = 0; l < o; ++l)
    for (I64 cd = 0; cd < v * v; ++cd) {
      double s = 0.0;
      for (I64 k = 0; k < o; ++k) s += X1[k] * W[(k * o + l) * v * v + cd];
      J[l * v * v + cd] = s;
    }
  double e = 0.0;
  // The sum runs over all k, l, c, d. For antisymmetric arrays it meets each distinct pair of
  // holes and pair of particles four times, which the factor 0.25 below undoes.
  for (I64 p = 0; p < o * o * v * v; ++p) e += P[p] * W[p];
  for (I64 i = 0; i < o; ++i) {
    double s = 0.0;
    // The free hole i is the second index of P. Reading P[i][m] instead would flip the sign of the
    // term for an antisymmetric P.
    for (I64 m = 0; m < o; ++m)
      for (I64 cd = 0; cd < v * v; ++cd) s += P[(m * o + i) * v * v + cd] * J[m * v * v + cd];
    S1[i] += f * (0.25 * e * X1[i] + 0.5 * s);
  }
  mem_free(J);
}

// X2 reaches S1 in two ways: both of its holes and its particle are summed into G, which T1 then
// carries to hole i, or T1 is first summed with W into H, which then closes the second hole and
// the particle of X2.
void ion_ccsd_h12_s(double* S1, const double* T1, const double* X2, const double* W, int No, int Nv, double f) {
  const I64 o = No, v = Nv;
  // One block holds both intermediates: H with o*v values, then G with v.
  double* H = mem_alloc_n<double>(o * v + v);
  double* G = H + o * v;
  for (I64 c = 0; c < v; ++c) {
    double s = 0.0;
    // Holes k and l both run over the full range, so each pair counts twice when X2 and W are
    // antisymmetric; the 0.5 on g corrects this. H sums no such pair and keeps weight 1.
    for (I64 k = 0; k < o; ++k)
      for (I64 l = 0; l < o; ++l)
        for (I64 d = 0; d < v; ++d) s += X2[ix3(k, l, d, o, v)] * W[ix4(k, l, d, c, o, v, v)];
    G[c] = s;
  }
  for (I64 m = 0; m < o; ++m)
    for (I64 c = 0; c < v; ++c) {
      double s = 0.0;
      for (I64 k = 0; k < o; ++k)
        for (I64 d = 0; d < v; ++d) s += T1[k * v + d] * W[ix4(k, m, d, c, o, v, v)];
      H[m * v + c] = s;
    }
  for (I64 i = 0; i < o; ++i) {
    double g = 0.0, h = 0.0;
    for (I64 c = 0; c < v; ++c) g += G[c] * T1[i * v + c];
    for (I64 l = 0; l < o; ++l)
      for (I64 c = 0; c < v; ++c) h += H[l * v + c] * X2[ix3(i, l, c, o, v)];
    S1[i] += f * (0.5 * g + h);
  }
  mem_free(H);
}

// Contracts W with Y and T through five intermediates so that no loop nest carries all seven
// indices at once; the A term, for instance, costs o*o*v*v*v twice instead of o*o*o*o*v*v*v. S2
// must be a different array from Y, which is still read while S2 is being updated.
void ion_ccsd_oovv_s(double* S2, const double* T, const double* Y, const double* W, int No, int Nv, double f) {
  const I64 o = No, v = Nv;
  double* A = mem_alloc_n<double>(v * v * v + o * o * v + v * v + o * o + v);
  double* B = A + v * v * v;
  double* D = B + o * o * v;
  double* E = D + v * v;
  double* C = E + o * o;
  // A[b][c][d] = sum_kl W[k][l][b][c] Y[k][l][d].
  for (I64 p = 0; p < v * v * v; ++p) A[p] = 0.0;
  // With kl outermost W and Y are read in storage order, but A is then built up over many passes,
  // which is why it is zeroed first.
  for (I64 kl = 0; kl < o * o; ++kl)
    for (I64 bc = 0; bc < v * v; ++bc) {
      const double w = W[kl * v * v + bc];
      // A zero element adds nothing to the row, so the loop over d is skipped.
      if (w == 0.0) continue;
      const double* y = Y + kl * v;
      double* a = A + bc * v;
      for (I64 d = 0; d < v; ++d) a[d] += w * y[d];
    }
  // B[m][j][b] = sum_kc W[k][j][c][b] Y[k][m][c].
  for (I64 m = 0; m < o; ++m)
    for (I64 j = 0; j < o; ++j)
      for (I64 b = 0; b < v; ++b) {
        double s = 0.0;
        for (I64 k = 0; k < o; ++k)
          for (I64 c = 0; c < v; ++c) s += W[ix4(k, j, c, b, o, v, v)] * Y[ix3(k, m, c, o, v)];
        B[ix3(m, j, b, o, v)] = s;
      }
  // C is the trace of B over its two holes, so B has to be complete before this point.
  for (I64 b = 0; b < v; ++b) {
    double s = 0.0;
    for (I64 k = 0; k < o; ++k) s += B[ix3(k, k, b, o, v)];
    C[b] = s;
  }
  // D[b][c] = sum_kld W[k][l][d][b] T[k][l][d][c].
  for (I64 b = 0; b < v; ++b)
    for (I64 c = 0; c < v; ++c) {
      double s = 0.0;
      for (I64 kl = 0; kl < o * o; ++kl)
        for (I64 d = 0; d < v; ++d) s += W[(kl * v + d) * v + b] * T[(kl * v + d) * v + c];
      D[b * v + c] = s;
    }
  // E[m][j] = sum_kcd W[m][k][c][d] T[j][k][c][d].
  for (I64 m = 0; m < o; ++m)
    for (I64 j = 0; j < o; ++j) {
      double s = 0.0;
      for (I64 k = 0; k < o; ++k) {
        const double* w = W + (m * o + k) * v * v;
        const double* t = T + (j * o + k) * v * v;
        for (I64 cd = 0; cd < v * v; ++cd) s += w[cd] * t[cd];
      }
      E[m * o + j] = s;
    }
  // The trace of E is the full contraction of W with T, the same kind of scalar that
  // ion_ccsd_h11_s forms directly from P and W.
  double e = 0.0;
  for (I64 k = 0; k < o; ++k) e += E[k * o + k];
  for (I64 i = 0; i < o; ++i)
    for (I64 j = 0; j < o; ++j)
      for (I64 a = 0; a < v; ++a) {
        const double* tij = T + (i * o + j) * v * v;
        double t1 = 0.0, t2 = 0.0, t3 = 0.0, t4 = 0.0, t5 = 0.0;
        for (I64 b = 0; b < v; ++b)
          for (I64 c = 0; c < v; ++c) t1 += A[(b * v + c) * v + a] * tij[b * v + c];
        for (I64 c = 0; c < v; ++c) t2 += C[c] * tij[c * v + a];
        // The second product is the first with i and j exchanged, and with the holes of T
        // exchanged once more. For antisymmetric T that gives a sign change, so the plus keeps the
        // result antisymmetric in i and j. The E term below works the same way through Y.
        for (I64 k = 0; k < o; ++k)
          for (I64 c = 0; c < v; ++c)
            t3 += B[ix3(i, k, c, o, v)] * T[ix4(k, j, c, a, o, v, v)] + B[ix3(j, k, c, o, v)] * T[ix4(i, k, c, a, o, v, v)];
        for (I64 c = 0; c < v; ++c) t4 += D[c * v + a] * Y[ix3(i, j, c, o, v)];
        for (I64 k = 0; k < o; ++k) t5 += E[k * o + i] * Y[ix3(k, j, a, o, v)] + E[k * o + j] * Y[ix3(i, k, a, o, v)];
        // Each weight halves once for every antisymmetric pair summed over its full range: A has
        // kl and bc (0.25), C and D have kl, E has cd (0.5), B has none (1). The scalar e has two
        // pairs again.
        S2[ix3(i, j, a, o, v)] +=
            f * (0.25 * t1 + 0.5 * t2 - t3 - 0.5 * t4 - 0.5 * t5 + 0.25 * e * Y[ix3(i, j, a, o, v)]);
      }
  mem_free(A);
}

// Antisymmetric product with the index order of the Y that ion_ccsd_oovv_s takes. It adds to Y, so
// the caller must have set Y before. With X1 = (1, 2), T1 = 3 and 4 for holes 0 and 1 at one
// particle, and f = 1, Y[0][1] gains 1*4 - 2*3 = -2, Y[1][0] gains 2, and i = j gains 0.
void ion_prod_s(double* Y, const double* T1, const double* X1, int No, int Nv, double f) {
  const I64 o = No, v = Nv;
  for (I64 i = 0; i < o; ++i)
    for (I64 j = 0; j < o; ++j)
      for (I64 a = 0; a < v; ++a) Y[ix3(i, j, a, o, v)] += f * (X1[i] * T1[j * v + a] - X1[j] * T1[i * v + a]);
}

// X1 is folded into the integrals (y, Wv, Wo) or multiplies V, in which P has already been
// contracted with them. In Rvooo and Rvvvo the index that meets X1 is the slowest one, so each
// fold is a plain sum over blocks.
void ion_ccsd_h21_s(double* S2, const double* P, const double* X1, const double* Fvo, const double* Rvooo,
                    const double* Rvvvo, int No, int Nv, double f) {
  const I64 o = No, v = Nv;
  double* y = mem_alloc_n<double>(v + v * v * v + o * o * v + o * v);
  double* Wv = y + v;
  double* Wo = Wv + v * v * v;
  double* V = Wo + o * o * v;
  for (I64 c = 0; c < v; ++c) {
    double s = 0.0;
    for (I64 k = 0; k < o; ++k) s += X1[k] * Fvo[k * v + c];
    y[c] = s;
  }
  // p runs over the last three indices at once, giving Wv[a][b][c] with the layout of one k block
  // of Rvvvo.
  for (I64 p = 0; p < v * v * v; ++p) {
    double s = 0.0;
    for (I64 k = 0; k < o; ++k) s += X1[k] * Rvvvo[k * v * v * v + p];
    Wv[p] = s;
  }
  // Here p stands for (l, i, c), giving Wo[l][i][c].
  for (I64 p = 0; p < o * o * v; ++p) {
    double s = 0.0;
    for (I64 k = 0; k < o; ++k) s += X1[k] * Rvooo[k * o * o * v + p];
    Wo[p] = s;
  }
  for (I64 i = 0; i < o; ++i)
    for (I64 a = 0; a < v; ++a) {
      double s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (I64 k = 0; k < o; ++k)
        for (I64 c = 0; c < v; ++c) s1 += P[ix4(k, i, c, a, o, v, v)] * Fvo[k * v + c];
      for (I64 k = 0; k < o; ++k)
        for (I64 b = 0; b < v; ++b)
          for (I64 c = 0; c < v; ++c) s2 += P[ix4(k, i, b, c, o, v, v)] * Rvvvo[ix4(k, a, b, c, v, v, v)];
      for (I64 k = 0; k < o; ++k)
        for (I64 l = 0; l < o; ++l)
          for (I64 c = 0; c < v; ++c) s3 += P[ix4(k, l, a, c, o, v, v)] * Rvooo[ix4(k, l, i, c, o, o, v)];
      // V is later scaled by 0.5. The factor 2 cancels that for the Fock part, which sums over no
      // pair, while s2 sums over the pair b, c and s3 over k, l and both need the half.
      V[i * v + a] = 2.0 * s1 + s2 - s3;
    }
  for (I64 I = 0; I < o; ++I)
    for (I64 J = 0; J < o; ++J)
      for (I64 A = 0; A < v; ++A) {
        const double* pij = P + (I * o + J) * v * v;
        double h = X1[I] * V[J * v + A] - X1[J] * V[I * v + A];
        // The Fock term of the effective doubles enters with weight 1 (one
        // contraction of X1's hole with a particle of P).
        double d = 0.0;
        for (I64 c = 0; c < v; ++c) d -= pij[c * v + A] * y[c];
        for (I64 b = 0; b < v; ++b)
          for (I64 c = 0; c < v; ++c) h -= pij[b * v + c] * Wv[(A * v + b) * v + c];
        for (I64 k = 0; k < o; ++k)
          for (I64 c = 0; c < v; ++c)
            d += P[ix4(k, I, c, A, o, v, v)] * Wo[ix3(k, J, c, o, v)] - P[ix4(k, J, c, A, o, v, v)] * Wo[ix3(k, I, c, o, v)];
        // h collects the sums that count a pair twice, d those that do not, hence 0.5 for one and
        // full weight for the other.
        S2[ix3(I, J, A, o, v)] += f * 0.5 * h;
        S2[ix3(I, J, A, o, v)] += f * d;
      }
  mem_free(y);
}

// Three passes, for Fvo, Rvvvo and Rvooo, each add to S2 and share one scratch block. X2 is read
// in all three, so S2 must not be the same array.
void ion_ccsd_h22_s(double* S2, const double* T1, const double* X2, const double* Fvo, const double* Rvooo,
                    const double* Rvvvo, int No, int Nv, double f) {
  const I64 o = No, v = Nv;
  // q (o), G (o o), H (v v), U (o v v), Z (o o o); later s in q, M in U,
  // K in H and N in G.
  double* q = mem_alloc_n<double>(o + o * o + v * v + o * v * v + o * o * o);
  double* G = q + o;
  double* H = G + o * o;
  double* U = H + v * v;
  double* Z = U + o * v * v;
  // The sum closes the first hole of X2 and leaves the second, m, free; for an antisymmetric X2
  // that order decides the sign of the q terms below.
  for (I64 m = 0; m < o; ++m) {
    double s = 0.0;
    for (I64 i = 0; i < o; ++i)
      for (I64 a = 0; a < v; ++a) s += X2[ix3(i, m, a, o, v)] * Fvo[i * v + a];
    q[m] = s;
  }
  t1_fock_products(G, H, T1, Fvo, o, v);
  double e = 0.0;
  for (I64 i = 0; i < o; ++i) e += G[i * o + i];
  for (I64 I = 0; I < o; ++I)
    for (I64 J = 0; J < o; ++J)
      for (I64 A = 0; A < v; ++A) {
        double t = q[J] * T1[I * v + A] - q[I] * T1[J * v + A] + e * X2[ix3(I, J, A, o, v)];
        // G[J][k] replaces the second hole of X2 and G[I][k] the first, so both holes are treated
        // alike.
        for (I64 k = 0; k < o; ++k) t -= X2[ix3(I, k, A, o, v)] * G[J * o + k] + X2[ix3(k, J, A, o, v)] * G[I * o + k];
        for (I64 c = 0; c < v; ++c) t -= X2[ix3(I, J, c, o, v)] * H[A * v + c];
        S2[ix3(I, J, A, o, v)] += f * t;
      }
  // U[m][b][c] = sum_ld X2[m][l][d] Rvvvo[l][b][d][c]; K[a][c] in H.
  for (I64 m = 0; m < o; ++m)
    for (I64 b = 0; b < v; ++b)
      for (I64 c = 0; c < v; ++c) {
        double s = 0.0;
        for (I64 l = 0; l < o; ++l)
          for (I64 d = 0; d < v; ++d) s += X2[ix3(m, l, d, o, v)] * Rvvvo[ix4(l, b, d, c, v, v, v)];
        U[(m * v + b) * v + c] = s;
      }
  // K may overwrite H only because the Fock pass above was the last to read H; moving that pass
  // further down would feed it the wrong array.
  double* K = H;
  for (I64 a = 0; a < v; ++a)
    for (I64 c = 0; c < v; ++c) {
      double s = 0.0;
      for (I64 k = 0; k < o; ++k)
        for (I64 d = 0; d < v; ++d) s += T1[k * v + d] * Rvvvo[ix4(k, a, d, c, v, v, v)];
      K[a * v + c] = s;
    }
  for (I64 I = 0; I < o; ++I)
    for (I64 J = 0; J < o; ++J)
      for (I64 A = 0; A < v; ++A) {
        double t = 0.0;
        // U still has one index to be closed by T1 and is needed in both hole orders, while K acts
        // on the particle of X2 alone.
        for (I64 c = 0; c < v; ++c)
          t += U[(I * v + A) * v + c] * T1[J * v + c] - U[(J * v + A) * v + c] * T1[I * v + c] +
               X2[ix3(I, J, c, o, v)] * K[A * v + c];
        S2[ix3(I, J, A, o, v)] += f * t;
      }
  // Z[p][q][r] = sum_ld X2[r][l][d] Rvooo[p][l][q][d]; s[q]; M[m][b][c];
  // N[p][q].
  for (I64 p = 0; p < o; ++p)
    for (I64 qq = 0; qq < o; ++qq)
      for (I64 r = 0; r < o; ++r) {
        double s = 0.0;
        // Only one hole of X2 is summed here. r keeps the other one, so Z can serve both the trace
        // below and the term in which T1 closes p.
        for (I64 l = 0; l < o; ++l)
          for (I64 d = 0; d < v; ++d) s += X2[ix3(r, l, d, o, v)] * Rvooo[ix4(p, l, qq, d, o, o, v)];
        Z[(p * o + qq) * o + r] = s;
      }
  // Takes over the space of q, whose last use was the Fock pass. The loop index is called qq
  // because q is still the name of the pointer that is freed at the end.
  double* sv = q;
  for (I64 qq = 0; qq < o; ++qq) {
    double s = 0.0;
    // The trace sums X2 and Rvooo over both holes p and l, so each pair is met twice; this is why
    // s goes into h with weight 0.5.
    for (I64 p = 0; p < o; ++p) s += Z[(p * o + qq) * o + p];
    sv[qq] = s;
  }
  // Takes over U, which the Rvvvo pass has finished with. M also sums over a full pair of holes
  // and joins s in h.
  double* M = U;
  for (I64 m = 0; m < o; ++m)
    for (I64 b = 0; b < v; ++b)
      for (I64 c = 0; c < v; ++c) {
        double s = 0.0;
        for (I64 k = 0; k < o; ++k)
          for (I64 l = 0; l < o; ++l) s += X2[ix3(k, l, c, o, v)] * Rvooo[ix4(k, l, m, b, o, o, v)];
        M[(m * v + b) * v + c] = s;
      }
  // Takes over G after its last use in the Fock pass. N closes a single hole and particle with T1,
  // so it goes into t with full weight.
  double* N = G;
  for (I64 p = 0; p < o; ++p)
    for (I64 qq = 0; qq < o; ++qq) {
      double s = 0.0;
      for (I64 l = 0; l < o; ++l)
        for (I64 d = 0; d < v; ++d) s += T1[l * v + d] * Rvooo[ix4(p, l, qq, d, o, o, v)];
      N[p * o + qq] = s;
    }
  for (I64 I = 0; I < o; ++I)
    for (I64 J = 0; J < o; ++J)
      for (I64 A = 0; A < v; ++A) {
        double h = T1[I * v + A] * sv[J] - T1[J * v + A] * sv[I];
        for (I64 c = 0; c < v; ++c) h += T1[J * v + c] * M[(I * v + c) * v + A] - T1[I * v + c] * M[(J * v + c) * v + A];
        double t = 0.0;
        for (I64 k = 0; k < o; ++k)
          t += T1[k * v + A] * (Z[(k * o + I) * o + J] - Z[(k * o + J) * o + I]) + X2[ix3(k, I, A, o, v)] * N[k * o + J] -
               X2[ix3(k, J, A, o, v)] * N[k * o + I];
        S2[ix3(I, J, A, o, v)] += f * 0.5 * h;
        S2[ix3(I, J, A, o, v)] += f * t;
      }
  mem_free(q);
}

// ---------------------------------------------------------------- closed shell

void ion_ccsd_h11_r(double* S1, const double* P, const double* X1, const double* W, int No, int Nv, double f) {
  // Closed-shell counterpart of ion_ccsd_h11_s. Spin is summed beforehand into combinations of
  // twice one index order minus the other, so no 0.25 or 0.5 appears. For W values 0.3 and 0.1 in
  // the two orders the factor is 2*0.3 - 0.1 = 0.5.
  const I64 o = No, v = Nv;
  double* J = mem_alloc_n<double>(o * v * v);
  for (I64 m = 0; m < o; ++m)
    for (I64 c = 0; c < v; ++c)
      for (I64 d = 0; d < v; ++d) {
        double s = 0.0;
        for (I64 k = 0; k < o; ++k) s += (2.0 * W[ix4(k, m, d, c, o, v, v)] - W[ix4(k, m, c, d, o, v, v)]) * X1[k];
        // The minus sign is stored in J, so the loop over i can simply add.
        J[(m * v + c) * v + d] = -s;
      }
  double e = 0.0;
  for (I64 k = 0; k < o; ++k)
    for (I64 l = 0; l < o; ++l)
      for (I64 c = 0; c < v; ++c)
        for (I64 d = 0; d < v; ++d)
          e += (2.0 * W[ix4(k, l, c, d, o, v, v)] - W[ix4(k, l, d, c, o, v, v)]) * P[ix4(k, l, c, d, o, v, v)];
  for (I64 i = 0; i < o; ++i) {
    double s = 0.0;
    for (I64 m = 0; m < o; ++m)
      for (I64 cd = 0; cd < v * v; ++cd) s += P[(m * o + i) * v * v + cd] * J[m * v * v + cd];
    S1[i] += f * (e * X1[i] + s);
  }
  mem_free(J);
}

void ion_ccsd_h12_r(double* S1, const double* T1, const double* X2, const double* W, int No, int Nv, double f) {
  // Without spin labels X2[i][l] and X2[l][i] are independent numbers, not each other's negatives.
  // The hole order in each product below therefore matters and cannot be exchanged with a sign.
  const I64 o = No, v = Nv;
  double* H = mem_alloc_n<double>(o * v + v);
  double* G = H + o * v;
  for (I64 m = 0; m < o; ++m)
    for (I64 c = 0; c < v; ++c) {
      double s = 0.0;
      for (I64 k = 0; k < o; ++k)
        for (I64 d = 0; d < v; ++d)
          s += (2.0 * W[ix4(k, m, d, c, o, v, v)] - W[ix4(k, m, c, d, o, v, v)]) * T1[k * v + d];
      H[m * v + c] = s;
    }
  for (I64 c = 0; c < v; ++c) {
    double s = 0.0;
    for (I64 k = 0; k < o; ++k)
      for (I64 l = 0; l < o; ++l)
        for (I64 d = 0; d < v; ++d)
          s += (2.0 * W[ix4(k, l, d, c, o, v, v)] - W[ix4(k, l, c, d, o, v, v)]) * X2[ix3(l, k, d, o, v)];
    G[c] = -s;
  }
  for (I64 i = 0; i < o; ++i) {
    double s = 0.0;
    for (I64 c = 0; c < v; ++c) s += G[c] * T1[i * v + c];
    // H is combined with twice the direct order of X2 minus the exchanged one; the minus sign of
    // the other part is already inside G.
    for (I64 l = 0; l < o; ++l)
      for (I64 c = 0; c < v; ++c) s += (2.0 * X2[ix3(i, l, c, o, v)] - X2[ix3(l, i, c, o, v)]) * H[l * v + c];
    S1[i] += f * s;
  }
  mem_free(H);
}

void ion_ccsd_h22_r(double* S2, const double* T1, const double* X2, const double* Fvo, const double* Rvooo,
                    const double* Rvvvo, int No, int Nv, double f) {
  const I64 o = No, v = Nv;
  // The PRINT group is looked for first, so the option is read only when the group exists.
  const bool debug = store_exists("PRINT") && inp_option_word("PRINT", "DEBUG", 0) == 1;
  // q' (o), G (o o), H (v v), then the diagnostic blocks Q1, Q2 (o v v) and
  // Q3 (o o o) when printed; Q4 in q', Q5 in Q1, Q6 in Q2, Q7 in G, K' in H.
  const I64 need = o + o * o + v * v + (debug ? 2 * o * v * v + o * o * o : 0);
  double* q = mem_alloc_n<double>(need);
  double* G = q + o;
  double* H = G + o * o;
  double* Q1 = H + v * v;
  double* Q2 = Q1 + o * v * v;
  double* Q3 = Q2 + o * v * v;
  for (I64 m = 0; m < o; ++m) {
    double s = 0.0;
    for (I64 i = 0; i < o; ++i)
      for (I64 a = 0; a < v; ++a) s += (2.0 * X2[ix3(m, i, a, o, v)] - X2[ix3(i, m, a, o, v)]) * Fvo[i * v + a];
    q[m] = s;
  }
  t1_fock_products(G, H, T1, Fvo, o, v);
  double e = 0.0;
  // Counts each occupied orbital twice, once per spin.
  for (I64 i = 0; i < o; ++i) e += 2.0 * G[i * o + i];
  for (I64 I = 0; I < o; ++I)
    for (I64 J = 0; J < o; ++J)
      for (I64 A = 0; A < v; ++A) {
        double t = q[I] * T1[J * v + A] + e * X2[ix3(I, J, A, o, v)];
        for (I64 k = 0; k < o; ++k) t -= X2[ix3(I, k, A, o, v)] * G[J * o + k] + X2[ix3(k, J, A, o, v)] * G[I * o + k];
        for (I64 c = 0; c < v; ++c) t -= X2[ix3(I, J, c, o, v)] * H[A * v + c];
        S2[ix3(I, J, A, o, v)] += f * t;
      }
  // Fills print-only arrays. S2 does not read them, so the result is the same with and without the
  // option.
  if (debug) {
    for (I64 m = 0; m < o; ++m)
      for (I64 b = 0; b < v; ++b)
        for (I64 c = 0; c < v; ++c) {
          double s1 = 0.0, s2 = 0.0;
          for (I64 l = 0; l < o; ++l)
            for (I64 d = 0; d < v; ++d) {
              const double x = X2[ix3(m, l, d, o, v)], y = X2[ix3(l, m, d, o, v)];
              const double rdc = Rvvvo[ix4(l, b, d, c, v, v, v)], rcd = Rvvvo[ix4(l, b, c, d, v, v, v)];
              s1 += y * rcd;
              s2 += (2.0 * x - y) * rdc - x * rcd;
            }
          Q1[(m * v + b) * v + c] = s1;
          Q2[(m * v + b) * v + c] = s2;
        }
  }
  // Overwrites H after its last use above. Unlike the Q blocks, K is built in every call because
  // it enters S2.
  double* K = H;
  for (I64 a = 0; a < v; ++a)
    for (I64 c = 0; c < v; ++c) {
      double s = 0.0;
      for (I64 k = 0; k < o; ++k)
        for (I64 d = 0; d < v; ++d)
          s += (2.0 * Rvvvo[ix4(k, a, d, c, v, v, v)] - Rvvvo[ix4(k, a, c, d, v, v, v)]) * T1[k * v + d];
      K[a * v + c] = s;
    }
  if (debug) {
    // Row c lists Q[m][b][c] over (m, b): column-major with Nv rows.
    std::printf("Quuo:\n");
    mat_print(Q1, Nv, No * Nv);
    std::printf("Qvvo:\n");
    mat_print(Q2, Nv, No * Nv);
    std::printf("Qvv:\n");
    mat_print(K, Nv, Nv);
  }
  for (I64 I = 0; I < o; ++I)
    for (I64 J = 0; J < o; ++J)
      for (I64 A = 0; A < v; ++A) {
        double t = 0.0;
        for (I64 c = 0; c < v; ++c) t += X2[ix3(I, J, c, o, v)] * K[A * v + c];
        S2[ix3(I, J, A, o, v)] += f * t;
      }
  // The blocks below reuse q, G, Q1 and Q2. That is allowed only here, after S2 is finished and
  // the first contents of Q1 and Q2 have been printed.
  if (debug) {
    for (I64 p = 0; p < o; ++p)
      for (I64 qq = 0; qq < o; ++qq)
        for (I64 r = 0; r < o; ++r) {
          double s = 0.0;
          for (I64 l = 0; l < o; ++l)
            for (I64 d = 0; d < v; ++d)
              s += (2.0 * X2[ix3(r, l, d, o, v)] - X2[ix3(l, r, d, o, v)]) * Rvooo[ix4(p, l, qq, d, o, o, v)] -
                   X2[ix3(r, l, d, o, v)] * Rvooo[ix4(l, p, qq, d, o, o, v)] -
                   X2[ix3(l, qq, d, o, v)] * Rvooo[ix4(l, p, r, d, o, o, v)];
          Q3[(p * o + qq) * o + r] = s;
        }
    double* Q4 = q;
    for (I64 m = 0; m < o; ++m) {
      double s = 0.0;
      for (I64 k = 0; k < o; ++k)
        for (I64 l = 0; l < o; ++l)
          for (I64 d = 0; d < v; ++d)
            s += (2.0 * X2[ix3(k, l, d, o, v)] - X2[ix3(l, k, d, o, v)]) * Rvooo[ix4(k, l, m, d, o, o, v)];
      Q4[m] = s;
    }
    double* Q5 = Q1;
    double* Q6 = Q2;
    for (I64 m = 0; m < o; ++m)
      for (I64 b = 0; b < v; ++b)
        for (I64 c = 0; c < v; ++c) {
          double s5 = 0.0, s6 = 0.0;
          for (I64 k = 0; k < o; ++k)
            for (I64 l = 0; l < o; ++l) {
              const double x = X2[ix3(l, k, c, o, v)];
              // Both sums use the same X2 element and differ in sign and in the order of k and l
              // in Rvooo.
              s5 -= x * Rvooo[ix4(k, l, m, b, o, o, v)];
              s6 += x * Rvooo[ix4(l, k, m, b, o, o, v)];
            }
          Q5[(m * v + b) * v + c] = s5;
          Q6[(m * v + b) * v + c] = s6;
        }
    double* Q7 = G;
    for (I64 p = 0; p < o; ++p)
      for (I64 qq = 0; qq < o; ++qq) {
        double s = 0.0;
        for (I64 l = 0; l < o; ++l)
          for (I64 d = 0; d < v; ++d)
            s += (2.0 * Rvooo[ix4(p, l, qq, d, o, o, v)] - Rvooo[ix4(l, p, qq, d, o, o, v)]) * T1[l * v + d];
        Q7[p * o + qq] = s;
      }
    std::printf("Qooo:\n");
    mat_print(Q3, No, No * No);
    std::printf("Qo:\n");
    mat_print(Q4, No, 1);
    // Quuo and Qvvo appear a second time as headings, now for the contractions with Rvooo; only
    // the order of the output tells them from the Rvvvo ones.
    std::printf("Quuo:\n");
    mat_print(Q5, Nv, No * Nv);
    std::printf("Qvvo:\n");
    mat_print(Q6, Nv, No * Nv);
    std::printf("Qoo:\n");
    mat_print(Q7, No, No);
  }
  // Frees the single block behind all the names above, the reused ones included.
  mem_free(q);
}
