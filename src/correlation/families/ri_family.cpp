// The density-fitted closed-shell family: its arrays (molecular-orbital
// Fock blocks and fitted three-index integrals assembled from the stored
// three-centre file), its pair methods (MP2 split by spin, the factorised
// opposite-spin MP2 functional and the factorised CID functional) and its
// driver.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "correlation/families/families.hpp"
#include "correlation/families/family_detail.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

using namespace fam_detail;

namespace {

// mat_mult_kernel with empty dimensions allowed (C = beta C when k = 0).
void mult(const double* A, const double* B, double* C, int m, int k, int n, int codeA, int codeB, int codeC,
          double alpha, double beta) {
  // An empty result returns at once, so callers such as apply_delta need no test of their own for
  // No = 0 or Nv = 0.
  if (m <= 0 || n <= 0) return;
  if (k <= 0) {
    // Result codes 0 and 2 are counted as a packed triangle, the others as a full m by n block:
    // for m = n = 4 that is 10 elements against 16. A wrong count would leave elements unset or
    // run past the array.
    const int64_t count = codeC == 0 || codeC == 2 ? int64_t{m} * (m + 1) / 2 : int64_t{m} * n;
    // A zero beta clears C rather than scaling it, because unset work memory may hold a NaN and
    // zero times NaN is still NaN. mp_ri_vom_c depends on this when it keeps no eigenvalue and
    // still needs a defined Sinv.
    if (beta == 0.0)
      zero(C, count);
    else
      scal(C, count, beta);
    return;
  }
  mat_mult_kernel(A, B, C, m, k, n, codeA, codeB, codeC, alpha, beta);
}

// (Delta X)_Q = Fvv X_Q - X_Q Foo for every fitting slice.
void apply_delta(double* out, const double* X, const double* Foo, const double* Fvv, int M, int No, int Nv) {
  // The virtual index runs fastest, then the occupied one, then Q, so each slice is a contiguous
  // Nv by No matrix. The 64-bit type keeps Q * slice from overflowing for large bases.
  const int64_t slice = int64_t{Nv} * No;
  for (int Q = 0; Q < M; ++Q) {
    // The first product overwrites the slice and the second subtracts from it, so their order is
    // fixed. out must not overlap X, which both products read.
    mult(Fvv, X + Q * slice, out + Q * slice, Nv, Nv, No, 1, 1, 1, 1.0, 0.0);
    mult(X + Q * slice, Foo, out + Q * slice, Nv, No, No, 1, 1, 1, -1.0, 1.0);
  }
}

}  // namespace

// ------------------------------------------------------------- the arrays
void fam_fitted_transform_step(const char* Im3cName, const char* Vm3cName, const char* RnnmName) {
  // The index entry is a flat list of 32-bit integers: NB, NF, NB + 1 basis offsets, NF + 1
  // fitting offsets, the record count R, NB row slots and then R records. The offsets turn a block
  // number into a range of functions, so their last elements are the totals N and M.
  const int64_t index_ints = store_size(Im3cName) / 4;
  int32_t* idx = mem_alloc_n<int32_t>(index_ints);
  store_read(Im3cName, 0, idx, 4 * index_ints);
  int64_t at = 0;
  const int NB = idx[at++], NF = idx[at++];
  const int32_t* boff = idx + at;
  at += NB + 1;
  const int32_t* foff = idx + at;
  at += NF + 1;
  const int R = idx[at++];
  const int32_t* rows = idx + at;
  at += NB;
  const int N = boff[NB], M = foff[NF];
  const int64_t NN = int64_t{N} * (N + 1) / 2;
  // Result, then a chunk buffer of one row of the largest record.
  double* Z = mem_alloc_n<double>(NN * M + int64_t{N} * M);
  double* chunk = Z + NN * M;
  zero(Z, NN * M);
  int64_t data = 0;  // sequential position in the data entry (doubles)
  for (int r = 0; r < R; ++r) {
    const int nb = idx[at];
    const int32_t* blist = idx + at + 1;
    const int nf = idx[at + 1 + NB];
    const int32_t* flist = idx + at + 2 + NB;
    // Each record takes NB + NF + 2 integers however many of its list slots are in use, since both
    // lists are stored at full length. With NB = 3 and NF = 2 the step is 7, even when nb = nf =
    // 1.
    at += NB + NF + 2;
    int nbf = 0, nff = 0;
    for (int k = 0; k < nb; ++k) nbf += boff[blist[k] + 1] - boff[blist[k]];
    for (int k = 0; k < nf; ++k) nff += foff[flist[k] + 1] - foff[flist[k]];
    // The data of a record is read one basis function p at a time, so the buffer has to hold just
    // one row of nbf * nff values. Rows carry no address of their own: data must advance by the
    // full row length each time, or later records are read from the wrong place.
    for (int p = boff[rows[r]]; p < boff[rows[r] + 1]; ++p) {
      store_read(Vm3cName, 8 * data, chunk, 8 * int64_t{nbf} * nff);
      data += int64_t{nbf} * nff;
      const double* c = chunk;
      for (int kb = 0; kb < nb; ++kb)
        for (int q = boff[blist[kb]]; q < boff[blist[kb] + 1]; ++q) {
          // Only the lower triangle is kept, at pair index p(p+1)/2 + q; p = 2, q = 1 gives 4.
          // Values are assigned, not added, so a pair that came twice would keep its last value,
          // and pairs in no record stay at the zero set above.
          if (q <= p) {
            double* z = Z + (int64_t{p} * (p + 1) / 2 + q) * M;
            const double* cf = c;
            for (int kf = 0; kf < nf; ++kf)
              for (int P = foff[flist[kf]]; P < foff[flist[kf] + 1]; ++P) z[P] = *cf++;
          }
          // This step lies outside the test on q, because the row also holds the values for q > p
          // and they have to be passed over.
          c += nff;
        }
    }
  }
  // One process only (the family refuses more): the sum over processes is
  // the master's own array.
  store_write(RnnmName, 0, Z, 8 * NN * M);
  mem_free(Z);
  mem_free(idx);
}

void fam_ri_mo_integrals(const char* FooName, const char* FvoName, const char* FvvName, const char* RoomName,
                         const char* RvomName, const char* RvvmName, const char* CName, const char* FName,
                         const char* RnnmName, const char* MetricName, const char* Vm3cName, const char* Im3cName,
                         int M, int N, int Nc, int No) {
  // Orbitals are ordered with Nc left out of the blocks first, then No occupied, then Nv virtual.
  // The block offsets Nc and Nc + No below rest on that order of the columns of C.
  const int Nv = N - Nc - No;
  const int64_t NN = int64_t{N} * (N + 1) / 2, N2 = int64_t{N} * N, MM = int64_t{M} * (M + 1) / 2;
  const int64_t o = No, v = Nv;
  store_alloc(FooName, 8 * o * o);
  store_alloc(FvoName, 8 * v * o);
  store_alloc(FvvName, 8 * v * v);
  store_alloc(RoomName, 8 * fam_check_count(o * o * M, RoomName));
  store_alloc(RvomName, 8 * fam_check_count(v * o * M, RvomName));
  store_alloc(RvvmName, 8 * fam_check_count(v * v * M, RvvmName));
  store_alloc(RnnmName, 8 * fam_check_count(NN * M, RnnmName));
  fam_fitted_transform_step(Im3cName, Vm3cName, RnnmName);

  // One allocation serves four arrays: X for M packed matrices, Y for M full ones, W for a packed
  // M by M matrix and C for the orbitals. The Fock step borrows X and Y as single matrices, which
  // fits as long as M is at least 1.
  double* X = mem_alloc_n<double>((N2 + NN) * M + N2 + MM);
  double* Y = X + NN * M;
  double* W = Y + N2 * M;
  double* C = W + MM;
  // The Fock matrix over the molecular orbitals and its blocks.
  store_read(FName, 0, X, 8 * NN);
  store_read(CName, 0, C, 8 * N2);
  // Two products give C^T F C: first Y = F C from the packed Fock matrix, then C^T Y stored packed
  // over X. The input F may be overwritten at that point because Y already holds the
  // half-transformed matrix.
  mult(X, C, Y, N, N, N, 0, 1, 1, 1.0, 0.0);
  mult(C, Y, X, N, N, N, -1, 1, 0, 1.0, 0.0);
  mat_block_copy(X, Y, N, N, 0, Nc, Nc, No, No, 1);
  store_write(FooName, 0, Y, 8 * o * o);
  if (Nv > 0) {
    mat_block_copy(X, Y, N, N, 0, Nc + No, Nc, Nv, No, 1);
    store_write(FvoName, 0, Y, 8 * v * o);
    mat_block_copy(X, Y, N, N, 0, Nc + No, Nc + No, Nv, Nv, 1);
    store_write(FvvName, 0, Y, 8 * v * v);
  }
  // Pair index fastest from here on.
  store_read(RnnmName, 0, X, 8 * NN * M);
  // The transform step wrote the fitting index fastest. This transposition makes each fitting
  // function a contiguous packed matrix of NN elements, which the products below need, and the
  // entry is written back in the new order for later readers of RnnmName.
  for (int64_t pq = 0; pq < NN; ++pq)
    for (int P = 0; P < M; ++P) Y[P * NN + pq] = X[pq * M + P];
  store_write(RnnmName, 0, Y, 8 * NN * M);
  // The metric entry holds packed M by M matrices one after another, and the offset of 8 * MM
  // bytes selects the second. It is applied after RnnmName was rewritten, so that entry keeps the
  // integrals without this factor.
  store_read(MetricName, 8 * MM, W, 8 * MM);
  mult(Y, W, X, static_cast<int>(NN), M, M, 1, 0, 1, 1.0, 0.0);
  // Each fitted slice is transformed in place, with the first N * N elements of Y as the
  // intermediate. The packed slice is overwritten only after its half-transformed copy is
  // complete.
  for (int Q = 0; Q < M; ++Q) {
    double* B = X + Q * NN;
    mult(B, C, Y, N, N, N, 0, 1, 1, 1.0, 0.0);
    mult(C, Y, B, N, N, N, -1, 1, 0, 1.0, 0.0);
  }
  const struct {
    const char* name;
    int r0, c0, nr, nc;
  } blocks[3] = {{RoomName, Nc, Nc, No, No}, {RvomName, Nc + No, Nc, Nv, No}, {RvvmName, Nc + No, Nc + No, Nv, Nv}};
  for (const auto& b : blocks) {
    const int64_t per = int64_t{b.nr} * b.nc;
    // Without virtual orbitals the vo and vv blocks are empty and nothing is written for them; the
    // oo block is still stored.
    if (per == 0) continue;
    for (int Q = 0; Q < M; ++Q) mat_block_copy(X + Q * NN, Y + Q * per, N, N, 0, b.r0, b.c0, b.nr, b.nc, 1);
    store_write(b.name, 0, Y, 8 * per * M);
  }
  mem_free(X);
}

// ------------------------------------------------------------------- MP2
void mp_ri_mp2(const char* FooName, const char* FvvName, const char* RvomName, double* E, int M, int No, int Nv) {
  one_process("mp_ri_mp2");
  const int64_t o = No, v = Nv, vm = v * M;
  double *foo, *fvv, *B, *K, *Bj, *Bi;
  // A part with a store name is input, and a part with a null name is work space in the same
  // buffer. The counts must match the layouts used below, since one mem_free releases all of them.
  const std::initializer_list<Part> parts = {{FooName, o * o, &foo}, {FvvName, v * v, &fvv}, {RvomName, v * o * M, &B},
                                             {nullptr, v * v, &K},   {nullptr, vm, &Bj},      {nullptr, vm, &Bi}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  double Eab = 0.0, Eaa = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      // The slices of occupied orbitals j and i are gathered into contiguous Nv by M matrices, so
      // that a single matrix product yields the integrals of all virtual pairs for this i, j.
      for (int Q = 0; Q < M; ++Q) {
        copy(Bj + Q * v, B + (Q * o + j) * v, v);
        copy(Bi + Q * v, B + (Q * o + i) * v, v);
      }
      // K(a, b) = (aj|bi): v = (ia|jb) = K(b, a), w = (ib|ja) = K(a, b).
      mult(Bj, Bi, K, Nv, M, Nv, 1, -1, 1, 1.0, 0.0);
      // Only the diagonals of the Fock blocks enter, at stride o + 1 and v + 1, so the result is
      // the MP2 energy for orbitals that make both blocks diagonal.
      const double eij = foo[i * (o + 1)] + foo[j * (o + 1)];
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const double vv = K[b + a * v], w = K[a + b * v];
          const double d = eij - fvv[a * (v + 1)] - fvv[b * (v + 1)];
          // Eaa gathers both same-spin channels, which is why half of it is printed while the
          // whole is added to E2. With vv = 0.2, w = 0.1 and d = -2, Eab gains -0.02 and Eaa
          // -0.01; their sum -0.03 equals (2 vv - w) vv / d.
          Eab += vv * vv / d;
          Eaa += (vv - w) * vv / d;
        }
    }
  const double E2 = Eab + Eaa;
  *E = E2;
  std::printf(" Eab=%22.15e\n", Eab);
  std::printf(" Eaa=%22.15e\n", 0.5 * Eaa);
  std::printf(" E2 =%22.15e\n", E2);
  std::fflush(stdout);
  mem_free(buf);
}

// ------------------------------------------------- factorised opposite-spin MP2
void sdk_denom_sqrt(const double* Foo, const double* Fvv, double* X, const double* B, int M, int No, int Nv) {
  const int64_t o = No, v = Nv;
  for (int Q = 0; Q < M; ++Q)
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        const int64_t x = (Q * o + i) * v + a;
        // The product of two such factors carries 1 / (2 (ea - ei)), the exact pair denominator
        // when i = j and a = b, and an approximation otherwise. For ea = 0.5 and ei = -0.5 each
        // factor is divided by sqrt(2). Every virtual level must lie above every occupied one, or
        // the root is zero or not real.
        X[x] = B[x] / std::sqrt(2.0 * (Fvv[a * (v + 1)] - Foo[i * (o + 1)]));
      }
}

void mp_ri_vom_a(const double* Foo, const double* Fvv, const double* B, const double* X, double* G, double* E, int M,
                 int No, int Nv) {
  const int64_t n = int64_t{Nv} * No, mm = int64_t{M} * M;
  const int K = static_cast<int>(n);
  double* S = mem_alloc_n<double>(3 * mm + n * M);
  double* W = S + mm;
  double* U = W + mm;
  double* DX = U + mm;
  // The amplitudes are taken as -X X^T, summed over Q. The energy functional then needs only three
  // M by M matrices, S = X^T X, W = X^T (Delta X) and U = B^T X, and the four-index amplitudes are
  // never formed.
  apply_delta(DX, X, Foo, Fvv, M, No, Nv);
  mult(X, X, S, M, K, M, -1, 1, 1, 1.0, 0.0);
  mult(X, DX, W, M, K, M, -1, 1, 1, 1.0, 0.0);
  mult(B, X, U, M, K, M, -1, 1, 1, 1.0, 0.0);
  *E = 2.0 * dot(W, S, mm) - 2.0 * dot(U, U, mm);
  // G = (Delta X) S + X W - B U is one quarter of the derivative of E with respect to X when the
  // Fock blocks are symmetric. The first product overwrites G and the other two add to it.
  mult(DX, S, G, K, M, M, 1, 1, 1, 1.0, 0.0);
  mult(X, W, G, K, M, M, 1, 1, 1, 1.0, 1.0);
  mult(B, U, G, K, M, M, 1, 1, 1, -1.0, 1.0);
  mem_free(S);
}

void mp_ri_vom_c(const double* Foo, const double* Fvv, const double* X, double* Y, const double* G, int M, int No,
                 int Nv) {
  const int64_t n = int64_t{Nv} * No, mm = int64_t{M} * M, pk = int64_t{M} * (M + 1) / 2;
  const int K = static_cast<int>(n);
  double* S = mem_alloc_n<double>(pk + 2 * mm + M);
  double* U = S + pk;
  double* Sinv = U + mm;
  double* e = Sinv + mm;
  // S is formed packed because the eigenvalue solver takes a packed matrix; its contents are not
  // used again after that call.
  mult(X, X, S, M, K, M, -1, 1, 0, 1.0, 0.0);
  eig_jacobi(S, U, e, M, 0);
  // Eigenvalues below 1e-10 of the largest are dropped: S = X^T X has rank
  // at most Nv No, below M in the usual case.
  double emax = 0.0;
  for (int k = 0; k < M; ++k) emax = std::max(emax, std::fabs(e[k]));
  int kept = 0, dropped = 0;
  for (int k = 0; k < M; ++k) {
    // The cutoff is relative: a largest eigenvalue of 2 drops those below 2e-10. The test on emax
    // covers X = 0, where every eigenvalue would otherwise pass as 0 >= 0.
    if (std::fabs(e[k]) >= 1e-10 * emax && emax > 0.0) {
      // Kept columns move down to close the gaps. For eigenvalues 0, 4, 1 columns 1 and 2 move to
      // 0 and 1; since kept never exceeds k, no unread column is overwritten.
      if (kept != k) {
        copy(U + int64_t{kept} * M, U + int64_t{k} * M, M);
        e[kept] = e[k];
      }
      ++kept;
    } else {
      ++dropped;
    }
  }
  if (dropped > 0) std::printf(" S: %d of %d eigenvalues below 1e-10 of the largest dropped\n", dropped, M);
  mat_scale_columns(U, e, M, kept, 1);
  // The scaled U stands on both sides, so the factor of each column enters Sinv squared. Only the
  // first kept columns take part.
  mult(U, U, Sinv, M, kept, M, 1, -1, 1, 1.0, 0.0);
  mult(G, Sinv, Y, K, M, M, 1, 1, 1, 1.0, 0.0);
  const int64_t o = No, v = Nv;
  // Dividing by ea - ei after the product with Sinv approximately undoes the (Delta Y) S term of
  // mp_ri_vom_b, which makes Y a preconditioned gradient. Off-diagonal Fock elements are ignored
  // here.
  for (int Q = 0; Q < M; ++Q)
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) Y[(Q * o + i) * v + a] /= Fvv[a * (v + 1)] - Foo[i * (o + 1)];
  mem_free(S);
}

void mp_ri_vom_b(const double* Foo, const double* Fvv, const double* B, const double* X, const double* Y, double* Z,
                 int M, int No, int Nv) {
  const int64_t n = int64_t{Nv} * No, mm = int64_t{M} * M;
  const int K = static_cast<int>(n);
  double* S = mem_alloc_n<double>(3 * mm + 2 * n * M);
  double* W = S + mm;
  double* T = W + mm;
  double* DX = T + mm;
  double* DY = DX + n * M;
  // Z is the derivative of the G of mp_ri_vom_a along Y at fixed X, obtained by the product rule,
  // so the two functions must change together. T is reused for three intermediates, and each is
  // consumed before the next overwrites it.
  apply_delta(DX, X, Foo, Fvv, M, No, Nv);
  apply_delta(DY, Y, Foo, Fvv, M, No, Nv);
  mult(X, X, S, M, K, M, -1, 1, 1, 1.0, 0.0);
  mult(X, DX, W, M, K, M, -1, 1, 1, 1.0, 0.0);
  // (Delta Y) S + Y W
  mult(DY, S, Z, K, M, M, 1, 1, 1, 1.0, 0.0);
  mult(Y, W, Z, K, M, M, 1, 1, 1, 1.0, 1.0);
  // (Delta X) (X^T Y + Y^T X)
  mult(X, Y, T, M, K, M, -1, 1, 1, 1.0, 0.0);
  // T becomes T + T^T in place, which supplies the Y^T X half without a second product.
  mat_transpose_combine(T, T, M, 1.0, 1.0);
  mult(DX, T, Z, K, M, M, 1, 1, 1, 1.0, 1.0);
  // X (X^T (Delta Y) + (Delta Y)^T X)
  mult(X, DY, T, M, K, M, -1, 1, 1, 1.0, 0.0);
  mat_transpose_combine(T, T, M, 1.0, 1.0);
  mult(X, T, Z, K, M, M, 1, 1, 1, 1.0, 1.0);
  // - B (B^T Y)
  mult(B, Y, T, M, K, M, -1, 1, 1, 1.0, 0.0);
  mult(B, T, Z, K, M, M, 1, 1, 1, -1.0, 1.0);
  mem_free(S);
}

void mp_ri_mp2_vom(const char* FooName, const char* FvvName, const char* RvomName, double* /*E*/, int M, int No,
                   int Nv) {
  one_process("mp_ri_mp2_vom");
  const int64_t o = No, v = Nv, n = v * o * M;
  double *foo, *fvv, *B, *X, *G, *Y, *Z;
  const std::initializer_list<Part> parts = {{FooName, o * o, &foo}, {FvvName, v * v, &fvv}, {RvomName, n, &B},
                                             {nullptr, n, &X},       {nullptr, n, &G},        {nullptr, n, &Y},
                                             {nullptr, n, &Z}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  sdk_denom_sqrt(foo, fvv, X, B, M, No, Nv);
  // The loop always takes 24 steps. The energy and gradient norm printed in a step belong to X
  // before that step's update.
  for (int it = 0; it < 24; ++it) {
    double e = 0.0;
    mp_ri_vom_a(foo, fvv, B, X, G, &e, M, No, Nv);
    std::printf(" Eab=%22.15e\n", e);
    std::printf(" g=%22.15e\n", std::sqrt(dot(G, G, n)));
    mp_ri_vom_c(foo, fvv, X, Y, G, M, No, Nv);
    mp_ri_vom_b(foo, fvv, B, X, Y, Z, M, No, Nv);
    const double xg = dot(Y, G, n), xy = dot(Y, Z, n);
    std::printf("xg=%22.15e\n", xg);
    std::printf("xy=%22.15e\n", xy);
    std::fflush(stdout);
    // This is a Newton step along Y, from the slope Y.G and the curvature Y.Z. The absolute value
    // keeps the direction downhill: xg = 0.02 with xy = 0.04 or -0.04 gives the factor -0.5 both
    // times, where a signed curvature would climb in the second case.
    axpy(X, Y, n, -xg / std::fabs(xy));
  }
  mem_free(buf);
}

// ------------------------------------------------------ factorised CID
void mp_ri_cid_vom_b(double* R, const double* P1, const double* P2, int M, int d1, int d2, int d3, int d4) {
  const int64_t n13 = int64_t{d1} * d3, n24 = int64_t{d2} * d4;
  double* G = mem_alloc_n<double>(n13 * n24);
  // G(x1 x3, x2 x4) = sum_Q P1(x1, x3, Q) P2(x2, x4, Q)
  mult(P1, P2, G, static_cast<int>(n13), M, static_cast<int>(n24), 1, -1, 1, 1.0, 0.0);
  for (int x4 = 0; x4 < d4; ++x4)
    for (int x3 = 0; x3 < d3; ++x3)
      for (int x2 = 0; x2 < d2; ++x2) {
        double* r = R + ((int64_t{x4} * d3 + x3) * d2 + x2) * d1;
        // G pairs x1 with x3 and x2 with x4, while R runs x1, x2, x3, x4 from fastest to slowest.
        // With all dimensions 2, the run x2 = 1, x3 = x4 = 0 starts at 4 in G and at 2 in R.
        const double* g = G + (int64_t{x4} * d2 + x2) * n13 + int64_t{x3} * d1;
        for (int x1 = 0; x1 < d1; ++x1) r[x1] = g[x1];
      }
  mem_free(G);
}

void sdk_vom_pair_sum_r(const double* T, const double* Foo, const double* Fvv, const double* Koooo,
                        const double* Jvovo, const double* K, const double* Kvvvv, double* out, int No, int Nv) {
  const int64_t o = No, v = Nv;
  auto t = [&](int i, int j, int a, int b) { return T[((i * o + j) * v + a) * v + b]; };
  // (ia|jb) in the doubles layout, (ik|jl), (ab|ij), (ac|bd) as stored.
  auto ovov = [&](int i, int a, int j, int b) { return K[((i * o + j) * v + a) * v + b]; };
  // These index formulas mirror the argument order of the mp_ri_cid_vom_b calls in
  // mp_ri_cid_vom_a; a change of either order needs the same change in the other.
  auto oooo = [&](int i, int k, int j, int l) { return Koooo[((l * o + k) * o + j) * o + i]; };
  auto vvoo = [&](int a, int b, int i, int j) { return Jvovo[((j * v + b) * o + i) * v + a]; };
  auto vvvv = [&](int a, int c, int b, int d) { return Kvvvv[((d * v + c) * v + b) * v + a]; };
  double s = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const double tab = t(i, j, a, b), tba = t(i, j, b, a);
          // The weight is twice the 2 tab - tba of the ladder terms, because one Fock term stands
          // for both electrons of the pair. That needs t(i,j,a,b) = t(j,i,b,a), which amplitudes
          // built as X X^T have.
          for (int c = 0; c < Nv; ++c) s += (4.0 * tab - 2.0 * tba) * Fvv[c * v + b] * t(i, j, a, c);
          for (int k = 0; k < No; ++k) s -= (4.0 * tab - 2.0 * tba) * Foo[k * o + j] * t(i, k, a, b);
          for (int c = 0; c < Nv; ++c)
            for (int d = 0; d < Nv; ++d) s += (2.0 * tab - tba) * vvvv(a, c, b, d) * t(i, j, c, d);
          for (int k = 0; k < No; ++k)
            for (int c = 0; c < Nv; ++c) {
              const double jbkc = ovov(j, b, k, c), bcjk = vvoo(b, c, j, k);
              s += 8.0 * (tab - tba) * jbkc * t(i, k, a, c);
              s += 2.0 * tba * jbkc * t(i, k, c, a);
              s -= 4.0 * tab * bcjk * t(i, k, a, c);
              s -= 4.0 * tba * bcjk * t(i, k, c, a);
              s += 4.0 * tba * bcjk * t(i, k, a, c);
            }
          for (int k = 0; k < No; ++k)
            for (int l = 0; l < No; ++l) s += (2.0 * tab - tba) * oooo(i, k, j, l) * t(k, l, a, b);
        }
  *out = s;
}

void mp_ri_cid_vom_a(const double* Foo, const double* Fvv, const double* Room, const double* Rvom, const double* Rvvm,
                     const double* X, double* G, double* E, int M, int No, int Nv) {
  const int64_t o = No, v = Nv, o4 = o * o * o * o, d = o * o * v * v, v4 = v * v * v * v;
  double* Koooo = mem_alloc_n<double>(o4 + 4 * d + v4);
  double* K = Koooo + o4;
  double* Jvovo = K + d;
  double* T = Jvovo + d;
  double* Kvvvv = T + 2 * d;  // T takes two doubles blocks of room
  mp_ri_cid_vom_b(Koooo, Room, Room, M, No, No, No, No);
  // K(i, j, a, b) at ((i No + j) Nv + a) Nv + b: x1 = b, x2 = a, x3 = j, x4 = i.
  mp_ri_cid_vom_b(K, Rvom, Rvom, M, Nv, Nv, No, No);
  // Here x1 = a, x2 = i, x3 = b, x4 = j, so the array holds (ab|ij) although its index order is a,
  // i, b, j.
  mp_ri_cid_vom_b(Jvovo, Rvvm, Room, M, Nv, No, Nv, No);
  mp_ri_cid_vom_b(Kvvvv, Rvvm, Rvvm, M, Nv, Nv, Nv, Nv);
  mp_ri_cid_vom_b(T, X, X, M, Nv, Nv, No, No);
  // The factors are built with positive denominators, so the minus sign gives T the sign of
  // first-order amplitudes, whose denominator ei + ej - ea - eb is negative.
  scal(T, d, -1.0);
  const double nrm = e2r(T, T, No, Nv), c = e2r(K, T, No, Nv);
  double qd = 0.0;
  sdk_vom_pair_sum_r(T, Foo, Fvv, Koooo, Jvovo, K, Kvvvv, &qd, No, Nv);
  *E = (2.0 * c + qd) / (1.0 + nrm);
  zero(G, v * o * M);
  mem_free(Koooo);
}

void mp_ri_cid_vom(const char* FooName, const char* FvvName, const char* RoomName, const char* RvomName,
                   const char* RvvmName, double* /*E*/, int M, int No, int Nv) {
  one_process("mp_ri_cid_vom");
  const int64_t o = No, v = Nv, n = v * o * M;
  double *foo, *fvv, *Boo, *Bvo, *Bvv, *X, *G;
  const std::initializer_list<Part> parts = {{FooName, o * o, &foo},    {FvvName, v * v, &fvv}, {RoomName, o * o * M, &Boo},
                                             {RvomName, n, &Bvo},       {RvvmName, v * v * M, &Bvv},
                                             {nullptr, n, &X},          {nullptr, n, &G}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  sdk_denom_sqrt(foo, fvv, X, Bvo, M, No, Nv);
  double e = 0.0;
  mp_ri_cid_vom_a(foo, fvv, Boo, Bvo, Bvv, X, G, &e, M, No, Nv);
  std::printf(" Eab=%22.15e\n", e);
  std::printf(" g=%22.15e\n", std::sqrt(dot(G, G, n)));
  std::fflush(stdout);
  mem_free(buf);
}

// ------------------------------------------------------------------ driver
void fam_run_ri(const char* CName, const char* FName, const char* SName, const char* HName, const char* DipName,
                const char* Vm3cName, const char* Im3cName, const char* MetricName, const char* ChargeName,
                const char* Method, int Natom, int M, int N, int Nc, int No, int /*NE*/, int /*IE*/) {
  if (msg_nproc != 1) msg_abort();
  const int Nv = N - Nc - No;
  std::printf("\n M=%d N=%d Nc=%d No=%d Nv=%d\n", M, N, Nc, No, Nv);
  std::fflush(stdout);
  // The transformed blocks go to fixed store names that the method calls below read, so this call
  // has to come before all of them.
  fam_ri_mo_integrals("ri_Foo", "ri_Fvo", "ri_Fvv", "ri_Room", "ri_Rvom", "ri_Rvvm", CName, FName, "ri_Rnnm",
                      MetricName, Vm3cName, Im3cName, M, N, Nc, No);
  double E = 0.0;
  if (std::strcmp(Method, "MP2") == 0) mp_ri_mp2("ri_Foo", "ri_Fvv", "ri_Rvom", &E, M, No, Nv);
  if (std::strcmp(Method, "MP2_VOM") == 0) mp_ri_mp2_vom("ri_Foo", "ri_Fvv", "ri_Rvom", &E, M, No, Nv);
  if (std::strcmp(Method, "CID_VOM") == 0)
    mp_ri_cid_vom("ri_Foo", "ri_Fvv", "ri_Room", "ri_Rvom", "ri_Rvvm", &E, M, No, Nv);
  if (std::strcmp(Method, "DECOMP") == 0) decomp("ri_Rnnm", M, N, 16 * M, 1e-6);
  if (std::strcmp(Method, "TEST") == 0)
    fam_ri_test(CName, SName, HName, DipName, "ri_Rnnm", MetricName, ChargeName, "n_fit", "n_basis", Natom, M, N,
                Nc + No);
  // The entries are released in the reverse of the order in which fam_ri_mo_integrals allocated
  // them, whichever method ran.
  for (const char* name : {"ri_Rnnm", "ri_Rvvm", "ri_Rvom", "ri_Room", "ri_Fvv", "ri_Fvo", "ri_Foo"}) store_free(name);
}
