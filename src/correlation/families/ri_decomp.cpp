// Two examinations of the atomic-orbital three-centre integrals of the
// density-fitted family: the closed-shell SCF on globally and on
// atom-quartet-locally fitted four-index integrals (with the atom-pair-local
// fit coefficients left in the three-index array), and the least-squares
// decomposition of every fitting slice into rank-one matrices of one growing
// vector set.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "correlation/families/families.hpp"
#include "correlation/families/family_detail.hpp"
#include "correlation/reference/ref_incore.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

using namespace fam_detail;

namespace {

// Index into a packed lower triangle, the same for (p, q) and (q, p): pair_of(1, 3) and pair_of(3,
// 1) both give 3*4/2 + 1 = 7. The product is formed in 64 bits, but the arguments are int, so a
// pair index used as an argument must itself fit an int.
int64_t pair_of(int p, int q) {
  const int a = std::max(p, q), b = std::min(p, q);
  return int64_t{a} * (a + 1) / 2 + b;
}

// Packed local metric of the fitting functions fl (n of them) from the
// packed metric V.
void gather_metric(double* Vl, const double* V, const int32_t* fl, int n) {
  // The list fl need not be ascending, which is why the global index goes through pair_of. With fl
  // = {4, 1}, the local element (1, 0) is read from pair_of(1, 4) = 11.
  for (int f = 0; f < n; ++f)
    for (int g = 0; g <= f; ++g) Vl[int64_t{f} * (f + 1) / 2 + g] = V[pair_of(fl[f], fl[g])];
}

// Full n x n V^power (power -1/2 with mode 2, -1 with mode 1) of the packed
// local metric Vl (destroyed) from its eigenvectors with eigenvalues at or
// above cut; U and e are n x n and n work; returns the number dropped.
int local_inverse(double* out, double* Vl, double* U, double* e, int n, int mode, double cut) {
  // Eigenvector k occupies the n consecutive elements from U + k*n, which the compaction below
  // relies on.
  eig_jacobi(Vl, U, e, n, 0);
  int kept = 0;
  for (int k = 0; k < n; ++k)
    if (e[k] >= cut && e[k] > 0.0) {
      // Moves the accepted vectors to the front. With eigenvalues {0, 0.5, 2} and cut 0.1, vectors
      // 1 and 2 move to places 0 and 1. As kept never exceeds k, no vector is overwritten before
      // it has been examined. The test for e > 0 also rejects zero and negative values when cut is
      // 0.
      if (kept != k) {
        copy(U + int64_t{kept} * n, U + int64_t{k} * n, n);
        e[kept] = e[k];
      }
      ++kept;
    }
  // The scaled vectors enter the product below twice, so each one carries half of the wanted
  // power: e^(-1/4) for V^(-1/2) and e^(-1/2) for V^(-1). If nothing was kept, the result is a
  // zero matrix and the fit yields zeros.
  mat_scale_columns(U, e, n, kept, mode);
  if (kept > 0)
    mat_mult_kernel(U, U, out, n, kept, n, 1, -1, 1, 1.0, 0.0);
  else
    zero(out, int64_t{n} * n);
  return n - kept;
}

}  // namespace

// ------------------------------------------------------------------- TEST
int fam_ri_test_a(double* Eri, const double* R, const double* V, const int32_t* nfit, const int32_t* nbasis, int Natom,
                  double cut) {
  // Both nfit and nbasis are offset lists with Natom + 1 entries: atom X owns the indices from
  // entry X up to, but not including, entry X + 1, and the last entry is the total.
  const int N = nbasis[Natom];
  const int64_t NN = int64_t{N} * (N + 1) / 2;
  int dropped = 0;
  for (int A = 0; A < Natom; ++A)
    for (int B = 0; B <= A; ++B)
      for (int C = 0; C <= A; ++C)
        for (int D = 0; D <= C; ++D) {
          // Visits each pair of atom pairs once. For A=1, B=0 the pair (C, D) = (1, 1) is skipped
          // here and comes up as (0, 0), (1, 0), (1, 1) are run through for A=1, B=1.
          if (C == A && D > B) continue;
          // Collects the distinct atoms of the quartet. An atom listed twice would repeat its
          // fitting functions and make the local metric singular. For A=2, B=1, C=2, D=0 the list
          // becomes 0, 2, 1.
          int atoms[4], na = 0;
          for (int X : {D, C, B, A}) {
            bool seen = false;
            for (int k = 0; k < na; ++k) seen = seen || atoms[k] == X;
            if (!seen) atoms[na++] = X;
          }
          int nF = 0;
          for (int k = 0; k < na; ++k) nF += nfit[atoms[k] + 1] - nfit[atoms[k]];
          const int nc = nbasis[C + 1] - nbasis[C], nd = nbasis[D + 1] - nbasis[D];
          const int nA = nbasis[A + 1] - nbasis[A], nB = nbasis[B + 1] - nbasis[B];
          const int ncd = nc * nd, nab = nA * nB;
          const int64_t f2 = int64_t{nF} * nF, fp = int64_t{nF} * (nF + 1) / 2;
          // Must match the slices taken from buf below, in number and size.
          const int64_t total = fp + 2 * f2 + nF + 2 * int64_t{nF} * (ncd + nab) + int64_t{ncd} * nab;
          // Work doubles, then the pair indices (int64) and the fitting list.
          double* buf = mem_alloc_n<double>(total + ncd + nab + nF / 2 + 1);
          double* Vl = buf;
          double* U = Vl + fp;
          double* Vh = U + f2;
          double* e = Vh + f2;
          double* Rcd = e + nF;
          double* Rab = Rcd + int64_t{nF} * ncd;
          double* Xcd = Rab + int64_t{nF} * nab;
          double* Xab = Xcd + int64_t{nF} * ncd;
          double* blk = Xab + int64_t{nF} * nab;
          // The 64-bit indices follow the doubles directly because both take eight bytes; the
          // 32-bit list comes last so that it cannot misalign them. Its share nF / 2 + 1 also
          // covers an odd count: five entries need 20 bytes and get 24.
          int64_t* cd = reinterpret_cast<int64_t*>(blk + int64_t{ncd} * nab);
          int64_t* ab = cd + ncd;
          int32_t* fl = reinterpret_cast<int32_t*>(ab + nab);
          int n = 0;
          for (int k = 0; k < na; ++k)
            for (int P = nfit[atoms[k]]; P < nfit[atoms[k] + 1]; ++P) fl[n++] = P;
          // Pair indices of (c d) and (a b), c fastest.
          for (int d = 0; d < nd; ++d)
            for (int c = 0; c < nc; ++c) cd[c + int64_t{d} * nc] = pair_of(nbasis[C] + c, nbasis[D] + d);
          for (int b = 0; b < nB; ++b)
            for (int a = 0; a < nA; ++a) ab[a + int64_t{b} * nA] = pair_of(nbasis[A] + a, nbasis[B] + b);
          // R holds one packed slice of NN pairs per fitting function; the gathered block has the
          // fitting index running fastest, ready for multiplication by the metric from the left.
          for (int k = 0; k < ncd; ++k)
            for (int f = 0; f < nF; ++f) Rcd[f + int64_t{k} * nF] = R[int64_t{fl[f]} * NN + cd[k]];
          for (int k = 0; k < nab; ++k)
            for (int f = 0; f < nF; ++f) Rab[f + int64_t{k} * nF] = R[int64_t{fl[f]} * NN + ab[k]];
          gather_metric(Vl, V, fl, nF);
          dropped += local_inverse(Vh, Vl, U, e, nF, 2, cut);
          mat_mult_kernel(Vh, Rcd, Xcd, nF, nF, ncd, 1, 1, 1, 1.0, 0.0);
          mat_mult_kernel(Vh, Rab, Xab, nF, nF, nab, 1, 1, 1, 1.0, 0.0);
          // With X = V^(-1/2) R on both sides, Xcd^T Xab equals Rcd^T V^(-1) Rab, the integrals
          // fitted in the functions of these atoms alone.
          mat_mult_kernel(Xcd, Xab, blk, ncd, nF, nab, -1, 1, 1, 1.0, 0.0);
          // When two atoms coincide, several (j, k) map to the same packed element and the last
          // write stands; they are equal up to rounding. Over all quartets every element of Eri is
          // replaced.
          for (int j = 0; j < nab; ++j)
            for (int k = 0; k < ncd; ++k) Eri[pair_of(static_cast<int>(ab[j]), static_cast<int>(cd[k]))] =
                blk[k + int64_t{j} * ncd];
          mem_free(buf);
        }
  // Summed over the quartets, so the same small eigenvalue of a recurring atom set counts each
  // time.
  return dropped;
}

int fam_ri_test_b(double* Rloc, const double* R, const double* V, const int32_t* nfit, const int32_t* nbasis,
                  int Natom, int M, int N, double cut) {
  const int64_t NN = int64_t{N} * (N + 1) / 2;
  // Only fitting functions on A or B are filled in for a pair below; the coefficients of all
  // others must read as zero.
  zero(Rloc, NN * M);
  int dropped = 0;
  for (int A = 0; A < Natom; ++A)
    for (int B = 0; B <= A; ++B) {
      // For A == B the atom's functions count once, in step with the list built below.
      const int nP = nfit[B + 1] - nfit[B] + (A != B ? nfit[A + 1] - nfit[A] : 0);
      const int nb = nbasis[B + 1] - nbasis[B], nq = nbasis[A + 1] - nbasis[A], npq = nb * nq;
      const int64_t f2 = int64_t{nP} * nP;
      double* buf = mem_alloc_n<double>(f2 * 3 + nP + 2 * int64_t{npq} * nP + npq + (nP + 1) / 2 + 1);
      double* Vl = buf;  // packed, within the first f2
      double* U = Vl + f2;
      double* Vi = U + f2;
      double* e = Vi + f2;
      double* blk = e + nP;
      double* coef = blk + int64_t{npq} * nP;
      int64_t* pq = reinterpret_cast<int64_t*>(coef + int64_t{npq} * nP);
      int32_t* fl = reinterpret_cast<int32_t*>(pq + npq);
      int n = 0;
      for (int P = nfit[B]; P < nfit[B + 1]; ++P) fl[n++] = P;
      if (A != B)
        for (int P = nfit[A]; P < nfit[A + 1]; ++P) fl[n++] = P;
      for (int q = 0; q < nq; ++q)
        for (int p = 0; p < nb; ++p) pq[p + int64_t{q} * nb] = pair_of(nbasis[B] + p, nbasis[A] + q);
      for (int f = 0; f < nP; ++f)
        for (int k = 0; k < npq; ++k) blk[k + int64_t{f} * npq] = R[int64_t{fl[f]} * NN + pq[k]];
      gather_metric(Vl, V, fl, nP);
      dropped += local_inverse(Vi, Vl, U, e, nP, 1, cut);
      // The pair index runs fastest here, so the inverse metric multiplies from the right: coef =
      // R V^(-1), restricted to the functions of the two atoms.
      mat_mult_kernel(blk, Vi, coef, npq, nP, nP, 1, 1, 1, 1.0, 0.0);
      for (int f = 0; f < nP; ++f)
        for (int k = 0; k < npq; ++k) Rloc[int64_t{fl[f]} * NN + pq[k]] = coef[k + int64_t{f} * npq];
      mem_free(buf);
    }
  return dropped;
}

void fam_ri_test(const char* CName, const char* SName, const char* HName, const char* /*DipName*/,
                 const char* RnnmName, const char* MetricName, const char* /*ChargeName*/, const char* NfitName,
                 const char* NbasisName, int Natom, int M, int N, int Nocc) {
  one_process("fam_ri_test");
  const int64_t NN = int64_t{N} * (N + 1) / 2, MM = int64_t{M} * (M + 1) / 2;
  // Without a stored ricut the cut is 0, which still drops eigenvalues that are not positive.
  const double cut = store_exists("ricut") ? store_read_double("ricut") : 0.0;
  int32_t* offs = mem_alloc_n<int32_t>(2 * (int64_t{Natom} + 1));
  int32_t* nfit = offs;
  int32_t* nbasis = offs + Natom + 1;
  store_read(NfitName, 0, nfit, 4 * (int64_t{Natom} + 1));
  store_read(NbasisName, 0, nbasis, 4 * (int64_t{Natom} + 1));
  double* R = mem_alloc_n<double>(3 * NN * M + 2 * MM);
  double* Bc = R + NN * M;
  double* Rloc = Bc + NN * M;
  double* Vinv = Rloc + NN * M;
  double* V = Vinv + MM;
  store_read(RnnmName, 0, R, 8 * NN * M);
  store_read(MetricName, 0, Vinv, 8 * MM);
  // The record holds packed blocks of MM doubles; this one is the third, 16 * MM bytes in. The
  // first, read above, turns R into the global coefficients Bc, while the local fits gather their
  // metric from this one.
  store_read(MetricName, 16 * MM, V, 8 * MM);
  mat_mult_kernel(R, Vinv, Bc, static_cast<int>(NN), M, M, 1, 0, 1, 1.0, 0.0);
  const int dropped_b = fam_ri_test_b(Rloc, R, V, nfit, nbasis, Natom, M, N, cut);
  // Replaces the stored integrals by the local coefficients. The copy in R stays as read, and both
  // sets of four-index integrals below are built from it.
  store_write(RnnmName, 0, Rloc, 8 * NN * M);

  // Pairs of pairs, packed once more: N = 10 gives NN = 55 and n4 = 1540, so memory grows as N^4 /
  // 8.
  const int64_t n4 = NN * (NN + 1) / 2;
  double* Eri = mem_alloc_n<double>(n4 + 2 * NN + int64_t{N} * N + N);
  double* S = Eri + n4;
  double* H = S + NN;
  double* C = H + NN;
  double* e = C + int64_t{N} * N;
  store_read(SName, 0, S, 8 * NN);
  store_read(HName, 0, H, 8 * NN);
  store_read(CName, 0, C, 8 * int64_t{N} * N);
  mat_mult_kernel(R, Bc, Eri, static_cast<int>(NN), M, static_cast<int>(NN), 1, -1, 0, 1.0, 0.0);
  double E = 0.0;
  // Both spins share the same orbitals, energies and occupation, which makes this the closed-shell
  // case.
  ref_dense_scf(S, H, Eri, C, C, e, e, &E, N, Nocc, Nocc, 1);
  std::printf("eo:\n");
  mat_print(e, 1, Nocc);
  // Overwrites the globally fitted integrals in place, so the first SCF has to be finished by now.
  // C, e and E go into the second SCF as the first one left them.
  const int dropped_a = fam_ri_test_a(Eri, R, V, nfit, nbasis, Natom, cut);
  ref_dense_scf(S, H, Eri, C, C, e, e, &E, N, Nocc, Nocc, 1);
  std::printf("eo:\n");
  mat_print(e, 1, Nocc);
  std::printf(" local fits: %d (quartets) and %d (pairs) metric eigenvalues below ricut=%.1e dropped\n", dropped_a,
              dropped_b, cut);
  std::fflush(stdout);
  mem_free(Eri);
  mem_free(R);
  mem_free(offs);
}

// ----------------------------------------------------------------- DECOMP
namespace {

// The residual analysis: eigenvalues of the Gram matrix of the M slices
// ("vv:"), the packed matrix D = R u_1 of the dominant direction, its
// eigenvalues ("f:") and eigenvectors ("C:"), sorted by decreasing modulus.
void dominant(const double* R, double* G, double* u, double* ev, double* D, double* Dv, double* De, int64_t NN, int M,
              int N) {
  // The dot products run over packed slices, so an off-diagonal element counts once and not twice.
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q)
      G[int64_t{P} * (P + 1) / 2 + Q] = vec_dot(R + P * NN, R + Q * NN, static_cast<int>(NN));
  eig_sym(G, u, ev, M);
  // Sorting puts the dominant direction first, where the product below picks it up. The sort of De
  // matters to decomp too, which counts leading values and copies leading vectors.
  eig_sort(u, ev, M, M, -2);
  std::printf("vv:\n");
  mat_print(ev, 1, M);
  mat_sym_vec(R, u, D, static_cast<int>(NN), M, 1, 1.0, 0.0);
  eig_sym(D, Dv, De, N);
  eig_sort(Dv, De, N, N, -2);
  std::printf("f:\n");
  mat_print(De, 1, N);
  std::printf("C:\n");
  mat_print(Dv, N, N);
}

}  // namespace

void decomp(const char* RnnmName, int M, int N, int Lmax, double thr) {
  one_process("decomp");
  Lmax = std::max(Lmax, M);
  // The N starting vectors are copied into C, which has room for Lmax columns; more would run into
  // the arrays behind it.
  if (N > Lmax) {
    std::printf("\n DECOMP starts from %d vectors but has room for %d: N must not exceed 16 M\n", N, Lmax);
    std::fflush(stdout);
    msg_abort();
  }
  timer_op("decomp", '0');
  timer_op("diag", '0');
  timer_op("decomp", '-');
  const int64_t NN = int64_t{N} * (N + 1) / 2, L2 = int64_t{Lmax} * Lmax, LP = int64_t{Lmax} * (Lmax + 1) / 2;
  const int64_t N2 = int64_t{N} * N, Mx = std::max(Lmax, N);
  // Everything that depends on the number of vectors is sized for Lmax, so the set can grow
  // without moving. The slices below must add up to this sum.
  double* R = mem_alloc_n<double>(NN * M + int64_t{N} * Lmax + 2 * LP + L2 + Lmax + int64_t{M} * (M + 1) / 2 +
                                  int64_t{M} * M + M + NN + N2 + N + N2 + int64_t{N} * Mx + 2 * Lmax);
  double* C = R + NN * M;
  double* O2 = C + int64_t{N} * Lmax;
  double* O2p = O2 + LP;
  double* W = O2p + LP;
  double* w = W + L2;
  double* G = w + Lmax;
  double* u = G + int64_t{M} * (M + 1) / 2;
  double* ev = u + int64_t{M} * M;
  double* D = ev + M;
  double* Dv = D + NN;
  double* De = Dv + N2;
  double* RP = De + N;
  double* RC = RP + N2;
  double* b = RC + int64_t{N} * Mx;
  double* a = b + Lmax;

  store_read(RnnmName, 0, R, 8 * NN * M);
  dominant(R, G, u, ev, D, Dv, De, NN, M, N);
  copy(C, Dv, N2);
  int L = N;
  for (int it = 0; it < 32; ++it) {
    std::printf("iter=%d L=%d\n", it, L);
    timer_op("diag", '-');
    mat_mult_kernel(C, C, O2, L, N, L, -1, 1, 0, 1.0, 0.0);
    const int64_t lp = int64_t{L} * (L + 1) / 2;
    // Squaring element by element turns overlaps of vectors into overlaps of their rank-one
    // matrices, since <c c^T, d d^T> = (c.d)^2: vectors with overlap 0.5 give matrices with
    // overlap 0.25.
    vec_mul(O2, O2, O2, static_cast<int>(lp));
    eig_sym(O2, W, w, L);
    eig_sort(W, w, L, L, -2);
    std::printf("q:\n");
    mat_print(w, 1, L);
    int n = 0;
    while (n < L && w[n] > thr) ++n;
    // Builds the pseudo-inverse from the n eigenvalues above thr. The vectors of different passes
    // are not orthogonal to each other, so near dependencies can arise, and inverting their tiny
    // eigenvalues would blow up the coefficients.
    mat_scale_columns(W, w, L, n, 1);
    if (n > 0)
      mat_mult_kernel(W, W, O2p, L, n, L, 1, -1, 0, 1.0, 0.0);
    else
      zero(O2p, lp);
    timer_op("diag", '+');

    // The previous pass left residuals in R. Each pass fits the original slices anew with the
    // whole vector set, so the coefficients of older vectors adapt to the new ones.
    store_read(RnnmName, 0, R, 8 * NN * M);
    for (int P = 0; P < M; ++P) {
      double* RPp = R + P * NN;
      unpack(RP, RPp, N);
      mat_mult_kernel(RP, C, RC, N, N, L, 1, 1, 1, 1.0, 0.0);
      // b[k] = c_k^T R_P c_k, the overlap of the slice with rank-one matrix k; multiplying by the
      // pseudo-inverse then solves the normal equations for the weights a.
      for (int k = 0; k < L; ++k)
        b[k] = vec_dot(C + int64_t{k} * N, RC + int64_t{k} * N, N);
      mat_sym_vec(O2p, b, a, L, 0, 0, 1.0, 0.0);
      // Subtracts the sum of a[k] c_k c_k^T from the packed lower triangle, leaving the residual
      // in place. For a = 2 and c = (1, 3) the three elements drop by 2, 6 and 18.
      for (int k = 0; k < L; ++k) {
        const double* c = C + int64_t{k} * N;
        for (int p = 0; p < N; ++p) {
          double* row = RPp + int64_t{p} * (p + 1) / 2;
          const double s = a[k] * c[p];
          for (int q = 0; q <= p; ++q) row[q] -= s * c[q];
        }
      }
      std::printf("ff=%22.15e\n", vec_dot(RPp, RPp, static_cast<int>(NN)));
    }
    dominant(R, G, u, ev, D, Dv, De, NN, M, N);
    std::fflush(stdout);
    int nr = 0;
    while (nr < N && std::fabs(De[nr]) > thr) ++nr;
    // Ends when no eigenvalue of the dominant residual matrix exceeds thr or no room is left;
    // otherwise the loop stops after 32 passes.
    if (nr == 0 || L == Lmax) break;
    // If the space is short, the vectors of largest modulus win: with Lmax = 40, L = 35 and nr =
    // 8, the first five are added.
    const int add = std::min(Lmax - L, nr);
    copy(C + int64_t{L} * N, Dv, int64_t{add} * N);
    L += add;
  }
  timer_op("decomp", '+');
  timer_op("decomp", 'r');
  timer_op("diag", 'r');
  mem_free(R);
}
