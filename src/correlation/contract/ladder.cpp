// Particle-particle (vvvv) and hole-hole (oooo) ladder kernels; the vvvv
// ones keep as many occupied blocks of the doubles operand as the arena
// holds and stream the vvvv array once per batch, block by block, on its
// owner only.
#include <algorithm>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_detail.hpp"

using namespace tck;

namespace {

using I = int64_t;

// Occupied blocks per batch: (free doubles - fixed) / per-block, at least 1,
// at most nblk, the smallest over the processes.
I batch_size(I fixed, I per_block, I nblk) {
  const I F = mem_left() / 8;
  I b = per_block > 0 ? (F - fixed) / per_block : nblk;
  b = std::min(b, nblk);
  if (b < 1) b = 1;
  return tc_min_over_processes(b);
}

// Z(a,b,i,j) += alpha w_ij sum_cd X(a,b,c,d) Y(c,d,i,j); tri: i <= j with
// w = 2 for i < j, else all i with w = 1. The batch's operand copies and
// accumulators are stored column after column (pair ab, then i, then j of
// the batch), so that each vvvv block meets the whole batch in one product.
void pp_ladder(const TcArray& Za, const TcArray& Xa, const TcArray& Ya, I no1, I no2, I nv1, I nv2, bool tri,
               double alpha) {
  const I q = nv1 * nv2;  // pair (a,b)
  const I b = batch_size(nv1 * q + nv1 * no1, 2 * no1 * q, no2);
  // one arena block (the batch rule sized it to what is free)
  Work w;
  double* acc = w.take(2 * b * no1 * q + nv1 * q + nv1 * no1);
  double* cp = acc + b * no1 * q;
  double* x = cp + b * no1 * q;
  auto width = [&](I j) { return tri ? std::min(j + 1, no1) : no1; };
  for (I j0 = 0; j0 < no2; j0 += b) {
    const I j1 = std::min(no2, j0 + b);
    I cols = 0;  // columns (i, j) of the batch
    for (I j = j0; j < j1; ++j) {
      double* aj = acc + cols * q;
      double* yj = cp + cols * q;
      const I nw = width(j), n = nw * q;
      if (mine(j)) {
        read_part(Ya, j, 0, n, yj);
        read_part(Za, j, 0, n, aj);
      } else {
        zero(aj, n);
      }
      bcast(yj, n, owner(j));
      if (tri) scale(yj, std::min(nw, j) * q, 2.0);  // the pairs i < j count twice
      cols += nw;
    }
    for (I d = 0; d < nv2; ++d) {
      if (!mine(d)) continue;
      tc_read_block(Xa, 0, d, x);
      // acc(ab, col) += alpha sum_c X(ab,c) Y(c,d,col)
      gemm(x, q, 1, cp + nv1 * d, q, 1, acc, q, q, nv1, cols, alpha, 1.0);
    }
    cols = 0;
    for (I j = j0; j < j1; ++j) {
      double* aj = acc + cols * q;
      const I n = width(j) * q;
      sum_onto(aj, n, owner(j));
      if (mine(j)) write_part(Za, j, 0, n, aj);
      cols += width(j);
    }
  }
}

// Z(a,b,c,d) (+)= alpha sum_ij X(a,b,i,j) Y'(c,d,i,j), Y' = 2Y - Y^T per
// slice when combine.
void pp_build(const TcArray& Za, const TcArray& Ya, const TcArray& Xa, I no1, I no2, I nv1, I nv2, bool combine,
              double alpha, double beta) {
  const I q = nv1 * nv2;
  const I b = batch_size(nv1 * q + nv1 * no1, 2 * no1 * q, no2);
  Work w;
  double* z = w.take(nv1 * q + 2 * b * no1 * q + nv1 * no1);
  double* xc = z + nv1 * q;
  double* yc = xc + b * no1 * q;
  if (beta == 0.0) {
    zero(z, nv1 * q);
    for (I d = 0; d < nv2; ++d)
      if (mine(d)) tc_write_block(Za, 0, d, z);
  }
  for (I j0 = 0; j0 < no2; j0 += b) {
    const I j1 = std::min(no2, j0 + b);
    for (I j = j0; j < j1; ++j) {
      double* yj = yc + (j - j0) * no1 * q;
      double* xj = xc + (j - j0) * no1 * q;
      if (mine(j)) {
        tc_read_block(Ya, 0, j, yj);
        tc_read_block(Xa, 0, j, xj);
      }
      bcast(yj, no1 * q, owner(j));
      bcast(xj, no1 * q, owner(j));
      if (combine) spin_combine(yj, no1, nv1);
    }
    for (I d = 0; d < nv2; ++d) {
      if (!mine(d)) continue;
      tc_read_block(Za, 0, d, z);
      for (I j = j0; j < j1; ++j)  // Z_d(ab,c) += alpha sum_i X(ab,i) Y'(c,d,i)
        gemm(xc + (j - j0) * no1 * q, q, 1, yc + (j - j0) * no1 * q + nv1 * d, q, -1, z, q, q, no1, nv1, alpha,
             1.0);
      tc_write_block(Za, 0, d, z);
    }
  }
}

// Z(a,b,i,j) += alpha sum_{k<no1,l<no2} X(i,j,k,l) Y(a,b,k,l).
void hh_ladder(const TcArray& Za, const TcArray& Xa, const TcArray& Ya, I no1, I no2, I nv1, I nv2, double alpha) {
  const I q = nv1 * nv2, pairs = no1 * no2;
  I own = 0;
  for (I l = 0; l < no2; ++l) own += mine(l) ? 1 : 0;
  // With the own blocks l of Y and X side by side in the arena, the sum over
  // (k, l) is one product per batch of result blocks j (the same batches on
  // every process); with too little room, one product per pair (j, l).
  const I room = mem_left() / 8 - own * (q * no1 + pairs * no1) - (I{1} << 17);
  I batch = q * no1 == 0 ? no2 : room > 0 ? room / (q * no1) : 0;  // empty blocks: one batch
  batch = tc_min_over_processes(batch > no2 ? no2 : batch);
  Work w;
  if (batch > 0) {
    double* ys = w.take(own * q * no1);
    double* xs = w.take(own * pairs * no1);
    double* acc = w.take(batch * q * no1);
    I n = 0;
    for (I l = 0; l < no2; ++l) {
      if (!mine(l)) continue;
      tc_read_block(Ya, 0, l, ys + n * q * no1);
      tc_read_block(Xa, 0, l, xs + n * pairs * no1);
      ++n;
    }
    for (I j0 = 0; j0 < no2; j0 += batch) {
      const I nj = j0 + batch < no2 ? batch : no2 - j0;
      for (I j = j0; j < j0 + nj; ++j) block_start(Za, j, acc + (j - j0) * q * no1, Form::accumulate, 1.0);
      // acc(ab,i,j) += sum_(k,l) Y(ab,k,l) X(i,j,k,l); (i,j) at i + no1 j + no1 no2 (k + no1 l)
      gemm(ys, q, 1, xs + no1 * j0, pairs, -1, acc, q, q, no1 * own, no1 * nj, alpha, 1.0);
      for (I j = j0; j < j0 + nj; ++j) block_finish(Za, j, acc + (j - j0) * q * no1);
    }
    return;
  }
  double* acc = w.take(no1 * q);
  double* y = w.take(no1 * q);
  double* x = w.take(no1 * no2 * no1);
  for (I j = 0; j < no2; ++j)
    summed_block(Za, j, no2, Form::accumulate, 1.0, acc, [&](I l) {
      tc_read_block(Ya, 0, l, y);
      tc_read_block(Xa, 0, l, x);
      // acc(ab,i) += sum_k Y(ab,k) X(i,j,k,l); (k,i) at no1 j + i + no1 no2 k
      gemm(y, q, 1, x + no1 * j, no1 * no2, -1, acc, q, q, no1, no1, alpha, 1.0);
    });
}

}  // namespace

void XabcdYcdij(const char* Z, const char* X, const char* Y, int no, int nv) {
  Timers t("vvvvoo terms", "XabcdYcdij");
  if (no <= 0 || nv <= 0) return;
  const auto k = "XabcdYcdij";
  pp_ladder(dist(Z, nv, nv, no, no, k), dist(X, nv, nv, nv, nv, k), dist(Y, nv, nv, no, no, k), no, no, nv, nv,
            true, 1.0);
}

void XabcdYcdij_os(const char* Z, const char* X, const char* Y, int no1, int no2, int nv1, int nv2, int same,
                   double alpha) {
  Timers t("vvvvoo terms", "XabcdYcdij");
  if (no1 <= 0 || no2 <= 0 || nv1 <= 0 || nv2 <= 0) return;
  const auto k = "XabcdYcdij_os";
  pp_ladder(dist(Z, nv1, nv2, no1, no2, k), dist(X, nv1, nv2, nv1, nv2, k), dist(Y, nv1, nv2, no1, no2, k), no1,
            no2, nv1, nv2, same != 0, alpha);
}

void XabijYcdij(const char* Z, const char* Y, const char* X, int no, int nv, double alpha, double beta) {
  Timers t("vvvvoo terms", "XabijYcdij");
  if (nv <= 0) return;
  const auto k = "XabijYcdij";
  pp_build(dist(Z, nv, nv, nv, nv, k), dist(Y, nv, nv, no, no, k), dist(X, nv, nv, no, no, k), no, no, nv, nv, true,
           alpha, beta);
}

void XabijYcdij_os(const char* Z, const char* Y, const char* X, int no1, int no2, int nv1, int nv2, double alpha,
                   double beta) {
  Timers t("vvvvoo terms", "XabijYcdij");
  if (nv1 <= 0 || nv2 <= 0) return;
  const auto k = "XabijYcdij_os";
  pp_build(dist(Z, nv1, nv2, nv1, nv2, k), dist(Y, nv1, nv2, no1, no2, k), dist(X, nv1, nv2, no1, no2, k), no1, no2,
           nv1, nv2, false, alpha, beta);
}

void XijklYabkl(const char* Z, const char* X, const char* Y, int no, int nv) {
  Timers t("vvoooo terms", "XijklYabkl");
  if (no <= 0 || nv <= 0) return;
  const auto k = "XijklYabkl";
  hh_ladder(dist(Z, nv, nv, no, no, k), dist(X, no, no, no, no, k), dist(Y, nv, nv, no, no, k), no, no, nv, nv, 1.0);
}

void XijklYabkl_os(const char* Z, const char* X, const char* Y, int no1, int no2, int nv1, int nv2, double alpha) {
  Timers t("vvoooo terms", "XijklYabkl");
  if (no1 <= 0 || no2 <= 0 || nv1 <= 0 || nv2 <= 0) return;
  const auto k = "XijklYabkl_os";
  hh_ladder(dist(Z, nv1, nv2, no1, no2, k), dist(X, no1, no2, no1, no2, k), dist(Y, nv1, nv2, no1, no2, k), no1, no2,
            nv1, nv2, alpha);
}

void XijklYabkl_os_spins(const char* Zaa, const char* Zbb, const char* Zab, const char* Xaa, const char* Xbb,
                         const char* Xab, const char* Yaa, const char* Ybb, const char* Yab, int oa, int ob, int va,
                         int vb, double alpha) {
  XijklYabkl_os(Zaa, Xaa, Yaa, oa, oa, va, va, alpha);
  XijklYabkl_os(Zbb, Xbb, Ybb, ob, ob, vb, vb, alpha);
  XijklYabkl_os(Zab, Xab, Yab, oa, ob, va, vb, 2.0 * alpha);
}
