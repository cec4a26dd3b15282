// Labelled contraction kernels: two-index results on the master, four-index
// results distributed over their last index, and the pair transposition.
#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_detail.hpp"

using namespace tck;

namespace {

using I = int64_t;

}  // namespace

// ---- two-index results ------------------------------------------------------------

void XbcajYbcij(const char* X, const char* Y, const char* Z, int no, int nv) {
  Timers t("vvvoo  terms", "XbcajYbcij");
  const auto k = "XbcajYbcij";
  const TcArray Xa = dist(X, nv, nv, nv, no, k), Ya = dist(Y, nv, nv, no, no, k), Za = master2(Z, nv, no, k);
  const I v = nv, o = no;
  // Z(a,i) += sum_bcj X(b,c,a,j) Y'(b,c,i,j), where Y' is 2Y minus its transpose in (b,c). The
  // pair (b,c) acts as one summed index of length v*v, so each own block j needs a single product
  // with X transposed.
  master_from_xy_blocks(Za, Xa, Ya, Form::accumulate, 1.0, [&](I, double* x, double* y, double* z) {
    // This changes the work copy only: y is read again for each block and is not written back, so
    // the stored Y keeps its values.
    spin_combine(y, o, v);
    gemm(x, v * v, -1, y, v * v, 1, z, v, v, v * v, o, 1.0, 1.0);
  });
}

// Z(a,i) = beta Z + alpha sum_bcj X(b,c,a,j) Y(b,c,i,j), with Y used as stored. It shares its
// timer label with the kernel above, while k gives the array checks a name of their own.
void XbcajYbcij_os(const char* X, const char* Y, const char* Z, int ni, int nj, int nab, int nc, double alpha,
                   double beta) {
  Timers t("vvvoo  terms", "XbcajYbcij");
  const auto k = "XbcajYbcij_os";
  const TcArray Xa = dist(X, nab, nc, nab, nj, k), Ya = dist(Y, nab, nc, ni, nj, k), Za = master2(Z, nab, ni, k);
  const I q = I{nab} * nc;
  master_from_xy_blocks(Za, Xa, Ya, Form::scaled, beta, [&](I, double* x, double* y, double* z) {
    // beta was already applied once by master_start, so the product adds with 1.0. Passing beta
    // here would rescale the parts of earlier blocks at each j.
    gemm(x, q, -1, y, q, 1, z, nab, nab, q, ni, alpha, 1.0);
  });
}

// Z(a,i) = beta Z + alpha sum_bjk Y'(b,a,j,k) X(b,i,j,k). The summed b comes first in both
// operands but j comes last, so the work splits into one small product per slice j instead of one
// per block.
void XbijkYbajk(const char* X, const char* Y, const char* Z, int no, int nv, double alpha, double beta) {
  Timers t("vvooo  terms", "XbijkYbajk");
  const auto k = "XbijkYbajk";
  const TcArray Xa = dist(X, nv, no, no, no, k), Ya = dist(Y, nv, nv, no, no, k), Za = master2(Z, nv, no, k);
  const I v = nv, o = no;
  master_from_xy_blocks(Za, Xa, Ya, Form::scaled, beta, [&](I, double* x, double* y, double* z) {
    spin_combine(y, o, v);
    // Z(a,i) += sum_b Y'(b,a,j) X(b,i,j) for each slice j
    for (I j = 0; j < o; ++j) gemm(y + j * v * v, v, -1, x + j * v * o, v, 1, z, v, v, v, o, alpha, 1.0);
  });
}

// Same contraction as XbijkYbajk without the spin combination. Here a and b may have different
// ranges, so a slice of Y is a rectangular nb x na matrix and is only used transposed.
void XbijkYbajk_os(const char* X, const char* Y, const char* Z, int nj, int nik, int nb, int na, double alpha,
                   double beta) {
  Timers t("vvooo  terms", "XbijkYbajk");
  const auto k = "XbijkYbajk_os";
  const TcArray Xa = dist(X, nb, nik, nj, nik, k), Ya = dist(Y, nb, na, nj, nik, k), Za = master2(Z, na, nik, k);
  master_from_xy_blocks(Za, Xa, Ya, Form::scaled, beta, [&](I, double* x, double* y, double* z) {
    for (I j = 0; j < nj; ++j)
      gemm(y + j * nb * na, nb, -1, x + j * nb * nik, nb, 1, z, na, na, nb, nik, alpha, 1.0);
  });
}

void XabcjYcbij(const char* X, const char* Y, const char* Z, int no, int nv, int flag, double alpha) {
  Timers t("vvvoo  terms", "XabcjYcbij");
  const auto k = "XabcjYcbij";
  const TcArray Xa = dist(X, nv, nv, nv, no, k), Ya = dist(Y, nv, nv, no, no, k), Za = master2(Z, nv, no, k);
  const I v = nv, o = no;
  // Weights for X(a,b,c) and X(b,a,c): a flag of zero or more gives 2X - X^T, a negative one gives
  // 2X^T - X. The second equals combining an X whose first two indices are stored swapped.
  const double a = flag >= 0 ? 2.0 : -1.0, b = flag >= 0 ? -1.0 : 2.0;
  master_from_xy_blocks(Za, Xa, Ya, Form::accumulate, 1.0, [&](I, double* x, double* y, double* z) {
    // Both operands are rearranged in place in their work copies, so that (b,c) is contiguous and
    // in the same order in each. The sum over b and c then becomes one product of inner length
    // v*v.
    for (I c = 0; c < v; ++c) combine_slice(x + c * v * v, v, a, b);
    for (I i = 0; i < o; ++i) combine_slice(y + i * v * v, v, 0.0, 1.0);  // Y(b,c,i) order
    gemm(x, v, 1, y, v * v, 1, z, v, v, v * v, o, alpha, 1.0);
  });
}

// Z(a,i) += alpha sum_bcj X(a,b,c,j) Y(c,b,i,j). A flag of exactly -1 means X is stored as
// (b,a,c,j); with other values it is taken as (a,b,c,j). No spin combination is made.
void XabcjYcbij_os(const char* X, const char* Y, const char* Z, int ni, int nj, int na, int nb, int nc, int flag,
                   double alpha) {
  Timers t("vvvoo  terms", "XabcjYcbij");
  const auto k = "XabcjYcbij_os";
  const bool tr = flag == -1;
  const TcArray Xa = tr ? dist(X, nb, na, nc, nj, k) : dist(X, na, nb, nc, nj, k);
  const TcArray Ya = dist(Y, nc, nb, ni, nj, k), Za = master2(Z, na, ni, k);
  // This Work must outlive the one inside master_from_xy_blocks: its buffers are taken first from
  // the arena and are released last, after the inner ones.
  Work w;
  double* xs = w.take(I{na} * nb);
  double* ys = w.take(I{nb} * nc * ni);
  master_from_xy_blocks(Za, Xa, Ya, Form::accumulate, 1.0, [&](I, double* x, double* y, double* z) {
    if (tr)
      for (I c = 0; c < nc; ++c) {
        // A rectangular slice cannot be transposed by swapping pairs, so it goes through xs and
        // back. With nb = 3 and na = 2, element (b,a) = (1,0) moves from offset 1 to offset 2. The
        // copy back keeps all slices c contiguous for the product below.
        transpose(xs, x + c * na * nb, nb, na);
        for (I p = 0; p < I{na} * nb; ++p) x[c * na * nb + p] = xs[p];
      }
    // Y(c,b,i) becomes (b,c,i) to match the order of X. The result stays in ys, as the product can
    // read it from there.
    for (I i = 0; i < ni; ++i) transpose(ys + i * nb * nc, y + i * nb * nc, nc, nb);
    gemm(x, na, 1, ys, I{nb} * nc, 1, z, na, na, I{nb} * nc, ni, alpha, 1.0);
  });
}

// Z(a,i) += alpha sum_bjk Y(a,b,j,k) X(b,j,i,k). The summed pair (b,j) is already adjacent and in
// the same order in both operands, so nothing is reordered and slice i of X serves as column i of
// the right factor.
void XbjikYabjk(const char* X, const char* Y, const char* Z, int no, int nv, double alpha) {
  Timers t("vvooo  terms", "XbjikYabjk");
  const auto k = "XbjikYabjk";
  const TcArray Xa = dist(X, nv, no, no, no, k), Ya = dist(Y, nv, nv, no, no, k), Za = master2(Z, nv, no, k);
  const I v = nv, o = no;
  master_from_xy_blocks(Za, Xa, Ya, Form::accumulate, 1.0, [&](I, double* x, double* y, double* z) {
    gemm(y, v, 1, x, v * o, 1, z, v, v, v * o, o, alpha, 1.0);
  });
}

void XbjikYabjk_os(const char* X, const char* Y, const char* Z, int ni, int njk, int nab, double alpha) {
  Timers t("vvooo  terms", "XbjikYabjk");
  const auto k = "XbjikYabjk_os";
  const TcArray Xa = dist(X, nab, njk, ni, njk, k), Ya = dist(Y, nab, nab, njk, njk, k),
                Za = master2(Z, nab, ni, k);
  const I q = I{nab} * njk;
  master_from_xy_blocks(Za, Xa, Ya, Form::accumulate, 1.0, [&](I, double* x, double* y, double* z) {
    gemm(y, nab, 1, x, q, 1, z, nab, nab, q, ni, alpha, 1.0);
  });
}

namespace {

// Z(a,i) += alpha sum Y(a,b,j,k) X(b,j,k,i): X blocks i broadcast, own Y
// blocks k, column i += Y block k times slice k of X block i.
void bjki(const char* label, const char* kernel, const char* X, const char* Y, const char* Z, int nij, int nk,
          int na, int nb, double alpha) {
  // X is distributed over the result index i and Y over the summed k, so matching blocks need not
  // share an owner. Sending X round and keeping Y local solves this, at the cost of reading each
  // own Y block once per i.
  Timers t("vvooo  terms", label);
  const TcArray Xa = dist(X, nb, nij, nk, nij, kernel), Ya = dist(Y, na, nb, nij, nk, kernel),
                Za = master2(Z, na, nij, kernel);
  Work w;
  double* z = w.take(Za.S);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  master_start(Za, z, Form::accumulate, 1.0);
  const I q = I{nb} * nij;
  for (I i = 0; i < nij; ++i) {
    // Each process must reach this broadcast for each i, even one owning no block of Y, so it
    // stands outside the ownership test.
    bcast_block(Xa, i, x);
    for (I kk = 0; kk < nk; ++kk) {
      if (!mine(kk)) continue;
      tc_read_block(Ya, 0, kk, y);
      // The right factor is one column of length q = nb*nij: slice k of X block i, in the same
      // (b,j) order as the columns of Y. Each process fills part of the sum over k, and
      // master_finish adds the parts.
      gemm(y, na, 1, x + kk * q, q, 1, z + i * na, na, na, q, 1, alpha, 1.0);
    }
  }
  master_finish(Za, z);
}

}  // namespace

void XbjkiYabjk(const char* X, const char* Y, const char* Z, int no, int nv, double alpha) {
  bjki("XbjkiYabjk", "XbjkiYabjk", X, Y, Z, no, no, nv, nv, alpha);
}

void XbjkiYabjk_os(const char* X, const char* Y, const char* Z, int nij, int nk, int na, int nb, double alpha) {
  bjki("XbjkiYabjk", "XbjkiYabjk_os", X, Y, Z, nij, nk, na, nb, alpha);
}

// Z(a,i) += alpha sum_jkl X(a,j,k,l) Y'(i,j,k,l), with Y' = 2Y(i,j,k,l) - Y(j,i,k,l). Y is read as
// an o x (o*o) matrix with i as its row, hence code -1.
void XajklYijkl(const char* X, const char* Y, const char* Z, int no, int nv, double alpha) {
  Timers t("voooo  terms", "XajklYijkl");
  const auto k = "XajklYijkl";
  const TcArray Xa = dist(X, nv, no, no, no, k), Ya = dist(Y, no, no, no, no, k), Za = master2(Z, nv, no, k);
  const I v = nv, o = no;
  master_from_xy_blocks(Za, Xa, Ya, Form::accumulate, 1.0, [&](I, double* x, double* y, double* z) {
    spin_combine(y, o, o);
    gemm(x, v, 1, y, o, -1, z, v, v, o * o, o, alpha, 1.0);
  });
}

void XajklYijkl_os(const char* X, const char* Y, const char* Z, int nik, int njl, int na, double alpha) {
  Timers t("voooo  terms", "XajklYijkl");
  const auto k = "XajklYijkl_os";
  const TcArray Xa = dist(X, na, njl, nik, njl, k), Ya = dist(Y, nik, njl, nik, njl, k),
                Za = master2(Z, na, nik, k);
  master_from_xy_blocks(Za, Xa, Ya, Form::accumulate, 1.0, [&](I, double* x, double* y, double* z) {
    gemm(x, na, 1, y, nik, -1, z, na, na, I{njl} * nik, nik, alpha, 1.0);
  });
}

// Z(a,i) += alpha sum_jkl X(a,j,k,l) Y(j,i,l,k). The last index of Y is k while that of X is l, so
// the operands cannot be walked block by block together: Y blocks are broadcast and X stays with
// its owners.
void XajklYijkl_os_b(const char* X, const char* Y, const char* Z, int nik, int njl, int na, double alpha) {
  Timers t("voooo  terms", "XajklYijkl");
  const auto k = "XajklYijkl_os_b";
  const TcArray Xa = dist(X, na, njl, nik, njl, k), Ya = dist(Y, njl, nik, njl, nik, k),
                Za = master2(Z, na, nik, k);
  Work w;
  double* z = w.take(Za.S);
  double* xs = w.take(I{na} * njl);
  double* y = w.take(Ya.B);
  master_start(Za, z, Form::accumulate, 1.0);
  for (I kk = 0; kk < nik; ++kk) {
    bcast_block(Ya, kk, y);
    for (I l = 0; l < njl; ++l) {
      if (!mine(l)) continue;
      // With k fixed by the broadcast block, only the (a,j) slice k of X block l takes part, so
      // na*njl doubles are read and held instead of a whole block.
      read_slice(Xa, l, kk, xs);
      // Z(a,i) += sum_j X(a,j,k,l) Y(j,i,l,k)
      gemm(xs, na, 1, y + l * njl * nik, njl, 1, z, na, na, njl, nik, alpha, 1.0);
    }
  }
  master_finish(Za, z);
}

namespace {

// Z(a,i) = beta Z + alpha sum X(a,j,k,l) Y(k,l,i,j): Y blocks j broadcast,
// own X blocks l.
void klij(const char* kernel, const char* X, const char* Y, const char* Z, int nik, int njl, int na, Form form,
          double alpha, double beta) {
  // For fixed j and l the sum runs over k alone, which is not the leading index of X. The product
  // therefore walks both operands with long strides instead of copying. With na = 4 and njl = 3, j
  // = 1 starts X at offset 4 and each step in k adds 12.
  Timers t("voooo  terms", "XajklYklij");
  const TcArray Xa = dist(X, na, njl, nik, njl, kernel), Ya = dist(Y, nik, njl, nik, njl, kernel),
                Za = master2(Z, na, nik, kernel);
  Work w;
  double* z = w.take(Za.S);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  master_start(Za, z, form, beta);
  for (I j = 0; j < njl; ++j) {
    bcast_block(Ya, j, y);
    for (I l = 0; l < njl; ++l) {
      if (!mine(l)) continue;
      tc_read_block(Xa, 0, l, x);
      // (a,k) at a + na j + na njl k; (k,i) at k + nik l + nik njl i
      gemm(x + na * j, I{na} * njl, 1, y + nik * l, I{nik} * njl, 1, z, na, na, nik, nik, alpha, 1.0);
    }
  }
  master_finish(Za, z);
}

}  // namespace

void XajklYklij(const char* X, const char* Y, const char* Z, int no, int nv, double alpha) {
  klij("XajklYklij", X, Y, Z, no, no, nv, Form::accumulate, alpha, 1.0);
}

void XajklYklij_os(const char* X, const char* Y, const char* Z, int nik, int njl, int na, double alpha, double beta) {
  klij("XajklYklij_os", X, Y, Z, nik, njl, na, Form::scaled, alpha, beta);
}

// Z(a,i) = beta Z + alpha sum_jkl X(a,j,k,l) Y(l,k,j,i). Y is distributed over i, so one broadcast
// block yields one column of Z, built from the own blocks l of X on each process.
void XajklYklij_os_b(const char* X, const char* Y, const char* Z, int nik, int njl, int na, double alpha,
                     double beta) {
  Timers t("voooo  terms", "XajklYklij");
  const auto k = "XajklYklij_os_b";
  const TcArray Xa = dist(X, na, njl, nik, njl, k), Ya = dist(Y, njl, nik, njl, nik, k),
                Za = master2(Z, na, nik, k);
  Work w;
  double* z = w.take(Za.S);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  double* g = w.take(I{njl} * nik);
  master_start(Za, z, Form::scaled, beta);
  for (I i = 0; i < nik; ++i) {
    bcast_block(Ya, i, y);
    for (I l = 0; l < njl; ++l) {
      if (!mine(l)) continue;
      tc_read_block(Xa, 0, l, x);
      // g(j,k) = Y(l,k,j,i)
      for (I kk = 0; kk < nik; ++kk)
        for (I j = 0; j < njl; ++j) g[j + njl * kk] = y[l + njl * kk + I{njl} * nik * j];
      // g holds Y for this l as a single column in the (j,k) order of X, so j and k are summed in
      // one product. In y itself neighbouring j lie njl*nik apart and in the wrong order.
      gemm(x, na, 1, g, I{njl} * nik, 1, z + i * na, na, na, I{njl} * nik, 1, alpha, 1.0);
    }
  }
  master_finish(Za, z);
}

// ---- distributed four-index results ----------------------------------------------

namespace {

// Z(a,k,i,j) = alpha sum_bc X(b,c,a,k) Y(b,c,i,j), overwriting. The blocks j
// go in batches as the arena allows (the same on every process): each own
// block k of X is read once per batch and multiplied by the batch's blocks
// of Y at once, whose columns (i, j) have one stride in Y and in Z.
void bcak(const char* label, const char* kernel, const char* Z, const char* X, const char* Y, int ni, int njk,
          int nab, int nc, double alpha) {
  Timers t("vvvooo terms", label);
  const TcArray Za = dist(Z, nab, njk, ni, njk, kernel), Xa = dist(X, nab, nc, nab, njk, kernel),
                Ya = dist(Y, nab, nc, ni, njk, kernel);
  // Counted in doubles: what the arena has left after one X block, less a margin of 131072. It is
  // signed and may be negative, which the next step turns into a batch of one.
  const I room = mem_left() / 8 - Xa.B - (I{1} << 17);
  // Empty blocks (no occupied orbitals of a spin) leave the batch at njk.
  const I per = Ya.B + Za.B;
  // A batch needs one Y and one Z block per j. With room = 1000, per = 300 and njk = 5 it is 3,
  // giving j = 0..2 and then 3..4. The lower bound of 1 keeps the loop over j0 advancing.
  I batch = per == 0 ? njk : room > 0 ? room / per : 1;
  // The smallest batch wins because the broadcasts and sums below are joint steps: processes with
  // different batch sizes would disagree about which block j is being exchanged.
  batch = tc_min_over_processes(batch < 1 ? 1 : batch > njk ? njk : batch);
  Work w;
  double* x = w.take(Xa.B);
  double* y = w.take(batch * Ya.B);
  double* z = w.take(batch * Za.B);
  const I q = I{nab} * nc;
  for (I j0 = 0; j0 < njk; j0 += batch) {
    const I nj = j0 + batch < njk ? batch : njk - j0;
    for (I j = j0; j < j0 + nj; ++j) {
      double* yj = y + (j - j0) * Ya.B;
      bcast_block(Ya, j, yj);
    }
    // The products add into z, and a process fills only the rows of its own k. The other rows must
    // be zero so that the sum in block_finish takes each row from one process. The old Z is not
    // read.
    zero(z, nj * Za.B);
    for (I kk = 0; kk < njk; ++kk) {
      if (!mine(kk)) continue;
      tc_read_block(Xa, 0, kk, x);
      // Row offset kk*nab selects (a,k) for this k, and the stride nab*njk steps through the
      // columns (i,j). Since the batch's blocks lie end to end in y and z, ni*nj columns are
      // handled in one call.
      gemm(x, q, -1, y, q, 1, z + kk * nab, I{nab} * njk, nab, q, ni * nj, alpha, 1.0);
    }
    for (I j = j0; j < j0 + nj; ++j) block_finish(Za, j, z + (j - j0) * Za.B);
  }
}

}  // namespace

// The distributed kernels take the result name first, unlike the two-index ones above, which take
// it last.
void XbcakYcbij(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  bcak("XbcakYcbij", "XbcakYcbij", Z, X, Y, no, no, nv, nv, alpha);
}

void XbcakYbcij(const char* Z, const char* X, const char* Y, int ni, int njk, int nab, int nc, double alpha) {
  bcak("XbcakYbcij", "XbcakYbcij", Z, X, Y, ni, njk, nab, nc, alpha);
}

namespace {

// Slice j of every Y block l (nb nk doubles each) gathered on every
// process: g(b,k,l).
void gather_slices(const TcArray& Ya, int64_t j, int64_t nblocks, double* g) {
  const I s = Ya.S;
  // Slices of blocks held elsewhere must be zero, since the gathering is a sum. With two processes
  // one fills l = 0, 2, ... and the other l = 1, 3, ..., and adding them puts each slice in place
  // once.
  zero(g, s * nblocks);
  for (I l = 0; l < nblocks; ++l)
    if (mine(l)) read_slice(Ya, l, j, g + l * s);
  // Any process could collect the sum, provided the broadcast starts from the same one. Using
  // owner(j) moves this work round the processes as j advances.
  sum_onto(g, s * nblocks, owner(j));
  bcast(g, s * nblocks, owner(j));
}

// Z(a,b,i,j) += alpha sum_kl X~(a,l,i,k) G(b,k,l) into the accumulator of
// block j; G(b,k,l) = Y~(b,k,j,l).
void alik(const TcArray& Za, const TcArray& Xa, const TcArray& Ya, int ni, int nj, int nkl, int na, int nb,
          int flagX, int flagY, int codeZ, double alpha) {
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* g = w.take(I{nb} * nkl * nkl);
  // For a fixed k, G(b,k,l) is a matrix in (b,l) that starts at k*nb and has this stride.
  const I ldg = I{nb} * nkl;
  for (I j = 0; j < nj; ++j) {
    // With -1 Y is stored as (b,k,l,j), so block j already is G. This fills Ya.B doubles, which
    // fits g only when nj equals nkl. Otherwise j is the slice index and G has to be gathered from
    // all blocks.
    if (flagY == -1) {
      bcast_block(Ya, j, g);
    } else {
      gather_slices(Ya, j, nkl, g);
    }
    // X~(a,l,i,k): X(a,l,i,k) in block k, slice i; or X(a,l,k,i) in block i, slice k
    const I nblk = flagX == -1 ? ni : nkl;
    // The walk covers X blocks k, or X blocks i when flagX is -1. The latter form needs ni equal
    // to nkl, because X is declared with nkl blocks of ni slices. The start value of Z enters only
    // on j's owner, so the sum counts it once.
    summed_block(Za, j, nblk, Form::accumulate, 1.0, z, [&](I blk) {
      tc_read_block(Xa, 0, blk, x);
      const I ninner = flagX == -1 ? nkl : ni;
      for (I s = 0; s < ninner; ++s) {
        const I i = flagX == -1 ? blk : s, kk = flagX == -1 ? s : blk;
        const double* xs = x + s * na * nkl;  // (a,l)
        double* zs = z + i * na * nb;
        // codeZ picks the index order of the result slice: the -1 branch swaps the factors and
        // yields the transpose of the other branch, so no separate transposition is needed.
        if (codeZ == -1)  // Z(b,a) += sum_l G(b,k,l) X(a,l)
          gemm(g + kk * nb, ldg, 1, xs, na, -1, zs, nb, nb, nkl, na, alpha, 1.0);
        else  // Z(a,b) += sum_l X(a,l) G(b,k,l)
          gemm(xs, na, 1, g + kk * nb, ldg, -1, zs, na, na, nkl, nb, alpha, 1.0);
      }
    });
  }
}

}  // namespace

// Each flag is tested against -1 alone; another value selects the plain storage order. All
// occupied ranges are no here, which meets the size conditions of the -1 forms.
void XalikYbkjl(const char* Z, const char* X, const char* Y, int no, int nv, int flagX, int flagY, int codeZ,
                double alpha) {
  Timers t("vvoooo terms", "XalikYbkjl");
  const auto k = "XalikYbkjl";
  const TcArray Za = dist(Z, nv, nv, no, no, k), Xa = dist(X, nv, no, no, no, k), Ya = dist(Y, nv, no, no, no, k);
  alik(Za, Xa, Ya, no, no, no, nv, nv, flagX, flagY, codeZ, alpha);
}

void XalikYbkjl_os(const char* Z, const char* X, const char* Y, int ni, int nj, int nkl, int na, int nb,
                   double alpha) {
  Timers t("vvoooo terms", "XalikYbkjl");
  const auto k = "XalikYbkjl_os";
  const TcArray Za = dist(Z, na, nb, ni, nj, k), Xa = dist(X, na, nkl, ni, nkl, k),
                Ya = dist(Y, nb, nkl, nj, nkl, k);
  alik(Za, Xa, Ya, ni, nj, nkl, na, nb, 1, 1, 1, alpha);
}

// Z(a,b,i,j) += alpha sum_kl Y(a,k,l,j) X(b,l,k,i). X is distributed over i, so a process adds
// only to the slices i it owns, and the sum over processes merges these with the owner's starting
// Z.
void XalikYbkjl_os_b(const char* Z, const char* X, const char* Y, int nil, int njk, int na, int nb, double alpha) {
  Timers t("vvoooo terms", "XalikYbkjl");
  const auto k = "XalikYbkjl_os_b";
  const TcArray Za = dist(Z, na, nb, nil, njk, k), Xa = dist(X, nb, nil, njk, nil, k),
                Ya = dist(Y, na, njk, nil, njk, k);
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  for (I j = 0; j < njk; ++j) {
    bcast_block(Ya, j, y);
    summed_block(Za, j, nil, Form::accumulate, 1.0, z, [&](I i) {
      tc_read_block(Xa, 0, i, x);
      // Z(a,b,i) += sum_l Y(a,k,l) X(b,l,k) for each k
      for (I kk = 0; kk < njk; ++kk)
        gemm(y + kk * na, I{na} * njk, 1, x + kk * nb * nil, nb, -1, z + i * na * nb, na, na, nil, nb, alpha, 1.0);
    });
  }
}

namespace {

// Z(a,b,i,j) += alpha sum_ck X(a,b,c,k) Y(c,k,i,j).
void abck(const char* label, const char* kernel, const char* Z, const char* X, const char* Y, int ni, int njk,
          int nac, int nb, double alpha) {
  Timers t("vvvooo terms", label);
  const TcArray Za = dist(Z, nac, nb, ni, njk, kernel), Xa = dist(X, nac, nb, nac, njk, kernel),
                Ya = dist(Y, nac, njk, ni, njk, kernel);
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  const I q = I{nac} * nb;
  for (I j = 0; j < njk; ++j) {
    bcast_block(Ya, j, y);
    summed_block(Za, j, njk, Form::accumulate, 1.0, z, [&](I kk) {
      tc_read_block(Xa, 0, kk, x);
      // (a,b) is one row index of length q, shared by X and Z. For fixed k, Y(c,k,i) is a matrix
      // in (c,i) starting at kk*nac with stride nac*njk.
      gemm(x, q, 1, y + kk * nac, I{nac} * njk, 1, z, q, q, nac, ni, alpha, 1.0);
    });
  }
}

}  // namespace

void XabckYckij(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  abck("XabckYckij", "XabckYckij", Z, X, Y, no, no, nv, nv, alpha);
}

void XabckYckij_os(const char* Z, const char* X, const char* Y, int ni, int njk, int nac, int nb, double alpha) {
  abck("XabckYckij", "XabckYckij_os", Z, X, Y, ni, njk, nac, nb, alpha);
}

// Z(a,b,i,j) += alpha sum_ck X(b,a,c,k) Y(c,k,j,i). j is the slice index of Y, not its block
// index, so the needed part is gathered from all processes instead of broadcast from one.
void XabckYckij_os_b(const char* Z, const char* X, const char* Y, int nik, int nj, int na, int nbc, double alpha) {
  Timers t("vvvooo terms", "XabckYckij");
  const auto k = "XabckYckij_os_b";
  const TcArray Za = dist(Z, na, nbc, nik, nj, k), Xa = dist(X, nbc, na, nbc, nik, k),
                Ya = dist(Y, nbc, nik, nj, nik, k);
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* g = w.take(I{nbc} * nik * nik);
  double* v = w.take(I{nbc} * na * nik);
  const I q = I{nbc} * na;
  for (I j = 0; j < nj; ++j) {
    gather_slices(Ya, j, nik, g);  // g(c,k,i) = Y(c,k,j,i)
    summed_block(Za, j, nik, Form::accumulate, 1.0, z, [&](I kk) {
      tc_read_block(Xa, 0, kk, x);
      // v(b,a,i) = sum_c X(b,a,c,k) g(c,k,i); Z(a,b,i) += alpha v(b,a,i)
      gemm(x, q, 1, g + kk * nbc, I{nbc} * nik, 1, v, q, q, nbc, nik, 1.0, 0.0);
      // X has b before a and Z has a before b, so the product goes to v and is added in swapped
      // order. With nbc = 3 and na = 4, v[2] for (b,a) = (2,0) goes to z[8]. alpha is applied
      // here, so the product above uses 1.0.
      for (I i = 0; i < nik; ++i)
        for (I b = 0; b < nbc; ++b)
          for (I a = 0; a < na; ++a) z[a + na * b + q * i] += alpha * v[b + nbc * a + q * i];
    });
  }
}

// ---- pair transposition -------------------------------------------------------------

void Xbaji_os(const char* Z, const char* X, int d3, int d4, int d1, int d2, double zf, double xf) {
  // Z(b,a,j,i) = zf Z(b,a,j,i) + xf X(a,b,i,j). X is distributed over j and Z over i, so each
  // slice travels from owner(j) to owner(i). Working slice by slice keeps the buffers at two
  // slices.
  Timers t("vvoo   terms", "Xbaji");
  const auto k = "Xbaji_os";
  const TcArray Xa = dist(X, d1, d2, d3, d4, k), Za = dist(Z, d2, d1, d4, d3, k);
  Work w;
  const I s = I{d1} * d2;
  double* xs = w.take(s);
  double* zs = w.take(s);
  for (I i = 0; i < d3; ++i) {
    for (I j = 0; j < d4; ++j) {
      // Every process runs through the same (i,j) order, which pairs each send with its receive.
      // With three processes, i = 1 and j = 5 send the slice from rank 2 to rank 1; if both owners
      // agree, xs is used directly with no message.
      const int from = owner(j), to = owner(i);
      if (mine(j)) {
        read_slice(Xa, j, i, xs);
        if (from != to) la_msg_doubles(xs, s, to, 's');
      }
      if (!mine(i)) continue;
      if (from != to) la_msg_doubles(xs, s, from, 'r');
      // Z(b,a,j,i) = zf Z + xf X(a,b,i,j): slice j of Z block i
      if (zf != 0.0) read_slice(Za, i, j, zs);
      for (I a = 0; a < d1; ++a)
        for (I b = 0; b < d2; ++b) {
          const I p = b + I{d2} * a;
          // With zf = 0 neither Z nor the old zs is read. Multiplying by zero instead would let a
          // NaN or infinity left in the buffer reach the result.
          zs[p] = (zf != 0.0 ? zf * zs[p] : 0.0) + xf * xs[a + I{d1} * b];
        }
      write_slice(Za, i, j, zs);
    }
  }
}
