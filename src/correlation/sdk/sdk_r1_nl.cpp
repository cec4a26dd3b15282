// Singles residual terms with the Rvvoo block: singles times doubles, and
// (through a tau-like doubles array) cubic singles terms, with the unlinked
// product of the doubles energy and the singles.
#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

namespace {

// A[i][j] += w sum_{k,a,b} X[k][i][a][b] V[k][j][a][b] over blocks whose
// slowest index has nk values and whose two fastest have na x nb values.
void occ_contract(double* A, const double* X, const double* V, int nk, int ni, int na, int nb, double w) {
  // The two fastest indices are walked as one run of na * nb values, so same-spin and mixed blocks
  // can share this loop. A is added to, and the caller has to clear it first.
  const int64_t ab = static_cast<int64_t>(na) * nb;
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < ni; ++j) {
      double s = 0.0;
      for (int k = 0; k < nk; ++k) {
        const double* x = X + (static_cast<int64_t>(k) * ni + i) * ab;
        const double* v = V + (static_cast<int64_t>(k) * ni + j) * ab;
        for (int64_t p = 0; p < ab; ++p) s += x[p] * v[p];
      }
      A[at2(i, j, ni)] += w * s;
    }
}

// C[a][b] += w sum_{rest} X[rest][a] V[rest][b], rest of nrest values, a and
// b of nv values and fastest.
void virt_contract(double* C, const double* X, const double* V, int64_t nrest, int nv, double w) {
  // Works just for a virtual index stored fastest; the other three are flattened into r. For
  // X[k][l][c][a] with No = 2 and Nv = 3, nrest is 2*2*3 = 12.
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) {
      double s = 0.0;
      for (int64_t r = 0; r < nrest; ++r) s += X[r * nv + a] * V[r * nv + b];
      C[at2(a, b, nv)] += w * s;
    }
}

}  // namespace

namespace sdk_detail {

// Forms oo[i][j] from the shared virtual index c and vv[a][b] from the shared occupied index k; in
// both, the first index of the result comes from A and the second from B.
void singles_products(double* oo, double* vv, const double* A, const double* B, int No, int Nv) {
  sdk_detail::sum_over_k(oo, No, No, Nv, 1.0, [&](int c, int i, int j) { return A[at2(i, c, Nv)] * B[at2(j, c, Nv)]; });
  sdk_detail::sum_over_k(vv, Nv, Nv, No, 1.0, [&](int k, int a, int b) { return A[at2(k, a, Nv)] * B[at2(k, b, Nv)]; });
}

void row_products(double* out, const double* A, const double* B, int64_t np, int64_t nq, int64_t nr, double f) {
  for (int64_t p = 0; p < np; ++p) {
    const double* a = A + p * nr;
    for (int64_t q = 0; q < nq; ++q) {
      const double* b = B + q * nr;
      double s = 0.0;
      for (int64_t r = 0; r < nr; ++r) s += a[r] * b[r];
      // Assigns rather than adds, so out needs no clearing, and nr = 0 gives zeros. Rows (1,2) and
      // (3,4) with f = 0.5 give 0.5 * 11 = 5.5.
      out[p * nq + q] = f * s;
    }
  }
}

// Replaces the first virtual index of Z by an occupied one through T1, so Q holds No * No * No *
// Nv values; they are overwritten.
void singles_on_pairs(double* Q, const double* T1, const double* Z, int No, int Nv) {
  for_each4<int>(No, No, No, Nv, [&](int i, int j, int k, int a) {
    double s = 0.0;
    for (int c = 0; c < Nv; ++c) s += T1[at2(k, c, Nv)] * Z[at4(i, j, c, a, No, Nv, Nv)];
    Q[at4(i, j, k, a, No, No, Nv)] = s;
  });
}

void pair_intermediates_u(double* Aa, double* Ab, double* Ca, double* Cb, const double* Xaa, const double* Xbb,
                          const double* Xab, const double* Vaa, const double* Vbb, const double* Vab, int Noa, int Nob,
                          int Nva, int Nvb) {
  const int64_t noa2 = static_cast<int64_t>(Noa) * Noa, nob2 = static_cast<int64_t>(Nob) * Nob;
  const int64_t nva2 = static_cast<int64_t>(Nva) * Nva, nvb2 = static_cast<int64_t>(Nvb) * Nvb;
  // The contraction helpers accumulate, so the four targets are cleared first.
  for (int64_t p = 0; p < noa2; ++p) Aa[p] = 0.0;
  for (int64_t p = 0; p < nob2; ++p) Ab[p] = 0.0;
  for (int64_t p = 0; p < nva2; ++p) Ca[p] = 0.0;
  for (int64_t p = 0; p < nvb2; ++p) Cb[p] = 0.0;
  // Same-spin halves, then the opposite-spin pairs counted once.
  occ_contract(Aa, Xaa, Vaa, Noa, Noa, Nva, Nva, 0.5);
  // In the [K][i][C][a] order of the mixed block, the alpha occupied index is second and the alpha
  // virtual one fastest, which is the layout both helpers expect.
  occ_contract(Aa, Xab, Vab, Nob, Noa, Nvb, Nva, 1.0);
  virt_contract(Ca, Xaa, Vaa, noa2 * Nva, Nva, 0.5);
  virt_contract(Ca, Xab, Vab, static_cast<int64_t>(Nob) * Noa * Nvb, Nva, 1.0);
  occ_contract(Ab, Xbb, Vbb, Nob, Nob, Nvb, Nvb, 0.5);
  // For the beta occupied pair the wanted index is the slowest one, which occ_contract cannot
  // address. Whole slabs of Noa * Nvb * Nva values are multiplied instead: with sizes 2, 3, 3 slab
  // I = 1 starts at 18.
  for (int I = 0; I < Nob; ++I)
    for (int J = 0; J < Nob; ++J) {
      double s = 0.0;
      const int64_t blk = static_cast<int64_t>(Noa) * Nvb * Nva;
      for (int64_t p = 0; p < blk; ++p) s += Xab[I * blk + p] * Vab[J * blk + p];
      Ab[at2(I, J, Nob)] += s;
    }
  virt_contract(Cb, Xbb, Vbb, nob2 * Nvb, Nvb, 0.5);
  // The beta virtual index is third in the mixed block, not fastest, so virt_contract does not fit
  // and the sum is written out.
  for (int A = 0; A < Nvb; ++A)
    for (int B = 0; B < Nvb; ++B) {
      double s = 0.0;
      for (int K = 0; K < Nob; ++K)
        for (int l = 0; l < Noa; ++l)
          for (int c = 0; c < Nva; ++c)
            s += Xab[at4(K, l, A, c, Noa, Nvb, Nva)] * Vab[at4(K, l, B, c, Noa, Nvb, Nva)];
      Cb[at2(A, B, Nvb)] += s;
    }
}

}  // namespace sdk_detail

namespace {

// R1[i][a] += f (e T1[i][a] - sum_j T1[j][a] Aoo[i][j] - sum_b T1[i][b] Cvv[a][b]
// + sum_jb x(j, i, b, a) Bov[j][b]), each sum formed on its own, with
// e = we tr Aoo; fill(Aoo, Bov, Cvv) forms the intermediates (No x No,
// No x Nv, Nv x Nv) in scratch, from the doubles read by x (or their
// spin-adapted combination).
template <class X, class Fill>
void add_r1_terms(double* R1, const double* T1, const X& x, double we, int No, int Nv, double f, const Fill& fill) {
  // Returning before the allocation leaves R1 untouched when there are no singles elements.
  if (No <= 0 || Nv <= 0) return;
  double* Aoo = mem_alloc_n<double>(static_cast<int64_t>(No) * No + static_cast<int64_t>(No) * Nv +
                                    static_cast<int64_t>(Nv) * Nv);
  double* Bov = Aoo + static_cast<int64_t>(No) * No;
  double* Cvv = Bov + static_cast<int64_t>(No) * Nv;
  // The scratch is passed on without being cleared, so fill has to initialise what it accumulates
  // into; it must run before the trace is taken.
  fill(Aoo, Bov, Cvv);
  double e = 0.0;
  for (int i = 0; i < No; ++i) e += Aoo[at2(i, i, No)];
  e *= we;
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      // The product of the scalar e and T1 starts the sum; the next two sums replace the occupied
      // and then the virtual index of T1.
      double s = e * T1[at2(i, a, Nv)];
      double t = 0.0;
      for (int j = 0; j < No; ++j) t += T1[at2(j, a, Nv)] * Aoo[at2(i, j, No)];
      s -= t;
      t = 0.0;
      for (int b = 0; b < Nv; ++b) t += T1[at2(i, b, Nv)] * Cvv[at2(a, b, Nv)];
      s -= t;
      t = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) t += x(j, i, b, a) * Bov[at2(j, b, Nv)];
      // R1 must not be the T1 array: later elements still read whole rows and columns of T1 after
      // this update.
      R1[at2(i, a, Nv)] += f * (s + t);
    }
  mem_free(Aoo);
}

// One spin of sdk_r1_nl_u: R[i][a] += f (e T[i][a] - sum_j T[j][a] A[i][j]
// - sum_b T[i][b] C[a][b] + sum_jb same(j, i, b, a) B[j][b]
// + sum_JB other(J, i, B, a) Bo[J][B]), each sum added in turn (this spin
// no x nv, the other nO x nV).
template <class Same, class Other>
void r1_nl_spin(double* R, const double* T, const double* A, const double* C, const double* B, const double* Bo,
                const Same& same, const Other& other, double e, int no, int nv, int nO, int nV, double f) {
  // A and C belong to the spin being updated, while e is common to both spins and is computed by
  // the caller from both traces.
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = e * T[at2(i, a, nv)];
      for (int j = 0; j < no; ++j) s -= T[at2(j, a, nv)] * A[at2(i, j, no)];
      for (int b = 0; b < nv; ++b) s -= T[at2(i, b, nv)] * C[at2(a, b, nv)];
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < nv; ++b) s += same(j, i, b, a) * B[at2(j, b, nv)];
      // The callback takes the other spin's occupied index first, and the caller maps that order
      // onto the stored layout of the mixed block.
      for (int J = 0; J < nO; ++J)
        for (int b = 0; b < nV; ++b) s += other(J, i, b, a) * Bo[at2(J, b, nV)];
      R[at2(i, a, nv)] += f * s;
    }
}

}  // namespace

void sdk_r1_nl_s(double* R1, const double* T1, const double* X, const double* V, int No, int Nv, double f) {
  auto x4 = [&](int i, int j, int a, int b) { return X[at4(i, j, a, b, No, Nv, Nv)]; };
  // The trace weight 0.5 multiplies the 0.5 already in Aoo, so e carries 1/4 of the full sum of X
  // times V; for antisymmetric arrays that counts each i<j, a<b combination once.
  add_r1_terms(R1, T1, x4, 0.5, No, Nv, f, [&](double* Aoo, double* Bov, double* Cvv) {
    // Aoo and Cvv are cleared because the two contractions below add to them.
    for (int64_t p = 0; p < static_cast<int64_t>(No) * No; ++p) Aoo[p] = 0.0;
    for (int64_t p = 0; p < static_cast<int64_t>(Nv) * Nv; ++p) Cvv[p] = 0.0;
    occ_contract(Aoo, X, V, No, No, Nv, Nv, 0.5);
    virt_contract(Cvv, X, V, static_cast<int64_t>(No) * No * Nv, Nv, 0.5);
    sdk_detail::doubles_on_singles(Bov, [&](int k, int i, int c, int a) { return V[at4(k, i, c, a, No, Nv, Nv)]; }, T1,
                                   No, Nv);
  });
}

// The steps of add_r1_terms written out: through the template this kernel
// took about 30 % more instructions.
void sdk_r1_nl_r(double* R1, const double* T1, const double* X, const double* V, int No, int Nv, double f) {
  if (No <= 0 || Nv <= 0) return;
  double* Aoo = mem_alloc_n<double>(static_cast<int64_t>(No) * No + static_cast<int64_t>(No) * Nv +
                                    static_cast<int64_t>(Nv) * Nv);
  double* Bov = Aoo + static_cast<int64_t>(No) * No;
  double* Cvv = Bov + static_cast<int64_t>(No) * Nv;
  auto Xt = [&](int i, int j, int a, int b) {  // 2 X[i][j][a][b] - X[i][j][b][a]
    return 2.0 * X[at4(i, j, a, b, No, Nv, Nv)] - X[at4(i, j, b, a, No, Nv, Nv)];
  };
  auto v4 = [&](int i, int j, int a, int b) { return V[at4(i, j, a, b, No, Nv, Nv)]; };
  // Xt already holds the 2 and -1 spin weights, so both traces use weight 1.0 instead of the 0.5
  // of the spin-orbital kernel.
  sdk_detail::pair_trace_oo(Aoo, Xt, v4, No, Nv, 1.0);
  sdk_detail::pair_trace_vv(Cvv, Xt, v4, No, Nv, 1.0);
  sdk_detail::doubles_on_singles(
      Bov, [&](int k, int i, int c, int a) { return 2.0 * v4(k, i, c, a) - v4(k, i, a, c); }, T1, No, Nv);
  // Unlike in sdk_r1_nl_s, the trace is used without a further half.
  double e = 0.0;
  for (int i = 0; i < No; ++i) e += Aoo[at2(i, i, No)];
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      // s and t follow the same order of sums as add_r1_terms, so a change to the terms there has
      // to be repeated here.
      double s = e * T1[at2(i, a, Nv)];
      double t = 0.0;
      for (int j = 0; j < No; ++j) t += T1[at2(j, a, Nv)] * Aoo[at2(i, j, No)];
      s -= t;
      t = 0.0;
      for (int b = 0; b < Nv; ++b) t += T1[at2(i, b, Nv)] * Cvv[at2(a, b, Nv)];
      s -= t;
      t = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) t += Xt(j, i, b, a) * Bov[at2(j, b, Nv)];
      R1[at2(i, a, Nv)] += f * (s + t);
    }
  mem_free(Aoo);
}

void sdk_r1_nl_u(double* R1a, double* R1b, const double* T1a, const double* T1b, const double* Xaa,
                 const double* Xbb, const double* Xab, const double* Vaa, const double* Vbb, const double* Vab,
                 int Noa, int Nob, int Nva, int Nvb, double f) {
  // Clamping keeps a negative count from turning into a positive product, as -2 * -2 = 4 would in
  // the squares below.
  if (Noa < 0) Noa = 0;
  if (Nob < 0) Nob = 0;
  if (Nva < 0) Nva = 0;
  if (Nvb < 0) Nvb = 0;
  const int64_t noa2 = static_cast<int64_t>(Noa) * Noa, nob2 = static_cast<int64_t>(Nob) * Nob;
  const int64_t nva2 = static_cast<int64_t>(Nva) * Nva, nvb2 = static_cast<int64_t>(Nvb) * Nvb;
  const int64_t na = static_cast<int64_t>(Noa) * Nva, nb = static_cast<int64_t>(Nob) * Nvb;
  // Stops when neither spin has a singles element, for example Noa = 2, Nva = 0, Nob = 0, Nvb = 3,
  // where na and nb are both 0. If one spin alone is empty the work goes on, and its loops do
  // nothing.
  if (noa2 + nob2 == 0 || na + nb == 0) return;
  // Lays out Aa, Ab, Ba, Bb, Ca, Cb in one block; the offsets below must follow this order and
  // these sizes.
  double* Aa = mem_alloc_n<double>(noa2 + nob2 + na + nb + nva2 + nvb2);
  double* Ab = Aa + noa2;
  double* Ba = Ab + nob2;
  double* Bb = Ba + na;
  double* Ca = Bb + nb;
  double* Cb = Ca + nva2;
  sdk_detail::pair_intermediates_u(Aa, Ab, Ca, Cb, Xaa, Xbb, Xab, Vaa, Vbb, Vab, Noa, Nob, Nva, Nvb);
  // The same-spin callbacks get (i,k,a,c) but read V[k][i][c][a]; swapping both pairs leaves an
  // antisymmetric block unchanged, as the two signs cancel.
  sdk_detail::doubles_on_singles_u(
      Ba, Bb, [&](int i, int k, int a, int c) { return Vaa[at4(k, i, c, a, Noa, Nva, Nva)]; },
      [&](int I, int K, int A, int C) { return Vbb[at4(K, I, C, A, Nob, Nvb, Nvb)]; },
      [&](int K, int i, int C, int a) { return Vab[at4(K, i, C, a, Noa, Nvb, Nva)]; }, T1a, T1b, Noa, Nob, Nva, Nvb);
  // Same-spin products end with weight 0.5 * 0.5 = 1/4. Mixed ones appear in both traces with
  // weight 1, so the half brings them to 0.5 * (1 + 1) = 1.
  double e = 0.0;
  for (int i = 0; i < Noa; ++i) e += Aa[at2(i, i, Noa)];
  for (int I = 0; I < Nob; ++I) e += Ab[at2(I, I, Nob)];
  e *= 0.5;
  r1_nl_spin(
      R1a, T1a, Aa, Ca, Ba, Bb, [&](int j, int i, int b, int a) { return Xaa[at4(j, i, b, a, Noa, Nva, Nva)]; },
      [&](int J, int i, int B, int a) { return Xab[at4(J, i, B, a, Noa, Nvb, Nva)]; }, e, Noa, Nva, Nob, Nvb, f);
  // The beta pass exchanges the roles of Ba and Bb and reads the mixed block as [I][j][A][b],
  // since beta indices are stored first whichever spin is summed.
  r1_nl_spin(
      R1b, T1b, Ab, Cb, Bb, Ba, [&](int J, int I, int B, int A) { return Xbb[at4(J, I, B, A, Nob, Nvb, Nvb)]; },
      [&](int j, int I, int b, int A) { return Xab[at4(I, j, A, b, Noa, Nvb, Nva)]; }, e, Nob, Nvb, Noa, Nva, f);
  mem_free(Aa);
}
