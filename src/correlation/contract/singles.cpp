// Kernels without labels: doubles reduced against singles-shaped arrays,
// singles contributions to four-index arrays, and the two-hole-one-particle
// products of the ionised-state methods.
#include <vector>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_detail.hpp"

using namespace tck;

namespace {

using I = int64_t;

// -1, 1 or -2 from a flag of the reductions (0 ends the run).
int reduction_flag(int flag, bool allow_combination, const char* kernel) {
  // Zero is turned away before the sign test below, which would otherwise read it as -1.
  if (flag == 0) refuse(kernel, "unknown flag", flag);
  // Where the kernel does not allow the combination, -2 falls through to the sign test and becomes
  // -1. Other values collapse to their sign as well: 3 gives 1 and -5 gives -1.
  if (allow_combination && flag == -2) return -2;
  return flag > 0 ? 1 : -1;
}

}  // namespace

// Z(a,i) = beta Z(a,i) + alpha sum_{b,j} X~(a,b,i,j) Y(b,j), where X~ is X as stored, X with a and
// b exchanged, or the spin combination. Block j of X pairs with column j of Y, but its slices i
// reach every column of Z, so a block yields a partial sum for the whole of Z and not a finished
// piece of it.
void tc_vvoo_vo_to_vo(const char* X, const char* Y, const char* Z, int no, int nv, int flag, double alpha,
                      double beta) {
  const auto k = "tc_vvoo_vo_to_vo";
  const int f = reduction_flag(flag, true, k);
  const TcArray Xa = dist(X, nv, nv, no, no, k), Ya = master2(Y, nv, no, k), Za = master2(Z, nv, no, k);
  Work w;
  double* y = bcast_master(w, Ya);
  const I v = nv;
  master_from_blocks(Za, Xa, Form::scaled, beta, [&](I j, double* x, double* z) {
    // The combination is applied once to the whole block, before the slices are used. The product
    // then runs untransposed, because only f == -1 asks for the transpose.
    if (f == -2) spin_combine(x, no, v);
    for (I i = 0; i < no; ++i)
      gemm(x + i * v * v, v, f == -1 ? -1 : 1, y + v * j, v, 1, z + v * i, v, v, v, 1, alpha, 1.0);
  });
}

namespace {

// Shared body of the two open-shell reductions. Unmixed, Z(a,i) gathers X~(a,b,i,j) Y(b,j) over b
// and j; mixed, Z(b,j) gathers X~(a,b,i,j) Y(a,i) over a and i. The shapes of Y and Z therefore
// change places between the two cases.
void vo_to_vo_os(const char* kernel, bool mixed, const char* X, const char* Y, const char* Z, int ni, int nj, int na,
                 int nb, int mode, double alpha, double beta) {
  const int f = reduction_flag(mode, false, kernel);
  // The mode tells how X is stored, not just how it is used. With na = 3 and nb = 5 a slice is 3 x
  // 5 for f = 1 and 5 x 3 for f = -1; both hold 15 numbers, so the offset i * s serves either
  // layout, while the leading dimension has to follow f.
  const TcArray Xa = f == 1 ? dist(X, na, nb, ni, nj, kernel) : dist(X, nb, na, ni, nj, kernel);
  const TcArray Ya = mixed ? master2(Y, na, ni, kernel) : master2(Y, nb, nj, kernel);
  const TcArray Za = mixed ? master2(Z, nb, nj, kernel) : master2(Z, na, ni, kernel);
  Work w;
  double* y = bcast_master(w, Ya);
  const I s = I{na} * nb;
  master_from_blocks(Za, Xa, Form::scaled, beta, [&](I j, double* x, double* z) {
    for (I i = 0; i < ni; ++i) {
      // X~(a,b) of the slice: code 1 (na x nb) or code -1 of the stored (nb x na)
      const double* xs = x + i * s;
      // The mixed product needs the transpose of X~, hence the code -f. For f = -1 the stored nb x
      // na slice already is that transpose and goes in with code 1; for f = 1 it goes in with code
      // -1.
      if (!mixed)  // Z(:,i) += X~ Y(:,j)
        gemm(xs, f == 1 ? na : nb, f, y + I{nb} * j, nb, 1, z + I{na} * i, na, na, nb, 1, alpha, 1.0);
      else  // Z(:,j) += X~^T Y(:,i)
        gemm(xs, f == 1 ? na : nb, -f, y + I{na} * i, na, 1, z + I{nb} * j, nb, nb, na, 1, alpha, 1.0);
    }
  });
}

}  // namespace

void tc_vvoo_vo_to_vo_os(const char* X, const char* Y, const char* Z, int ni, int nj, int na, int nb, int mode,
                         double alpha, double beta) {
  vo_to_vo_os("tc_vvoo_vo_to_vo_os", false, X, Y, Z, ni, nj, na, nb, mode, alpha, beta);
}

void tc_vvoo_vo_to_vo_os_mixed(const char* X, const char* Y, const char* Z, int ni, int nj, int na, int nb,
                               int mode, double alpha, double beta) {
  vo_to_vo_os("tc_vvoo_vo_to_vo_os_mixed", true, X, Y, Z, ni, nj, na, nb, mode, alpha, beta);
}

// ---- singles contributions ----------------------------------------------------------

void tc_vvvo_t1_to_vvoo(const char* Z, const char* X, const char* T, int no, int nv, double alpha) {
  tc_vvvo_t1_to_vvoo_os(Z, X, T, no, no, nv, nv, alpha);
}

// Z(a,b,i,j) += alpha sum_c X(a,b,c,j) T(c,i). The pair (a,b) is treated as one row index of
// length q, so a whole block is a single matrix product. Z and X share the last index j, which
// lets block j of Z be built from block j of X alone.
void tc_vvvo_t1_to_vvoo_os(const char* Z, const char* X, const char* T, int ni, int nj, int nac, int nb,
                           double alpha) {
  const auto k = "tc_vvvo_t1_to_vvoo";
  const TcArray Za = dist(Z, nac, nb, ni, nj, k), Xa = dist(X, nac, nb, nac, nj, k), Ta = master2(T, nac, ni, k);
  Work w;
  double* t = bcast_master(w, Ta);
  const I q = I{nac} * nb;
  own_blocks(Za, Xa, nj, Form::accumulate, 1.0, w,
             [&](I, double* x, double* z) { gemm(x, q, 1, t, nac, 1, z, q, q, nac, ni, alpha, 1.0); });
}

// Two results from one pass over the large array X: Z1(a,i) += sum_{b,c,j} X(b,c,a,j) Y'(b,c,i,j),
// with Y' the spin-combined Y, and Z2(a,b,i,j) += alpha sum_c X(a,b,c,j) T(c,i). The factor alpha
// enters Z2 only; Z1 is added with factor 1.
void tc_vvvo_linear_pair(const char* Z1, const char* Z2, const char* X, const char* Y, const char* T, int no, int nv,
                         double alpha) {
  Timers timers("vvvoo  terms", "XbcajYbcij");
  const auto k = "tc_vvvo_linear_pair";
  const TcArray Z1a = master2(Z1, nv, no, k), Z2a = dist(Z2, nv, nv, no, no, k);
  const TcArray Xa = dist(X, nv, nv, nv, no, k), Ya = dist(Y, nv, nv, no, no, k), Ta = master2(T, nv, no, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* y = w.take(Ya.B);  // Y's block, then Z2's (the same size)
  const I v = nv, o = no, q = v * v;
  master_from_blocks(Z1a, Xa, Form::accumulate, 1.0, [&](I j, double* x, double* z1) {
    tc_read_block(Ya, 0, j, y);
    spin_combine(y, o, v);
    gemm(x, q, -1, y, q, 1, z1, v, v, q, o, 1.0, 1.0);
    // The combined Y is finished with once Z1 has its term, so its buffer now takes the old Z2
    // block. Moving this read above the first product would contract X with Z2 instead of Y.
    tc_read_block(Z2a, 0, j, y);
    gemm(x, q, 1, t, v, 1, y, q, q, v, o, alpha, 1.0);
    // Z2 is updated by reading, adding and writing back within the step for j, while Z1 is left to
    // the surrounding reduction.
    tc_write_block(Z2a, 0, j, y);
  });
}

// Z(a,b,i,j) += alpha sum_c X(b,a,c,i) T(c,j). X is distributed over i but Z over j, so no block
// of X matches a block of Z. Each Z block is instead summed over all i, with X read again for
// every j, and the loop over j has no ownership test because all processes contribute.
void tc_vvvo_t1_to_vvoo_os_mixed(const char* Z, const char* X, const char* T, int ni, int nj, int na, int nb,
                                 double alpha) {
  const auto k = "tc_vvvo_t1_to_vvoo_os_mixed";
  const TcArray Za = dist(Z, na, nb, ni, nj, k), Xa = dist(X, nb, na, nb, ni, k), Ta = master2(T, nb, nj, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  // Holds one product in the (b,a) order of X; the loops below turn it into the (a,b) order of Z.
  // The product overwrites it each time (beta 0), so it needs no clearing between values of i.
  double* v = w.take(I{na} * nb);
  const I q = I{na} * nb;
  for (I j = 0; j < nj; ++j)
    summed_block(Za, j, ni, Form::accumulate, 1.0, z, [&](I i) {
      tc_read_block(Xa, 0, i, x);
      // v(b,a) = sum_c X(b,a,c,i) T(c,j); Z(a,b,i) += alpha v(b,a)
      gemm(x, q, 1, t + I{nb} * j, nb, 1, v, q, q, nb, 1, 1.0, 0.0);
      for (I b = 0; b < nb; ++b)
        for (I a = 0; a < na; ++a) z[a + na * b + q * i] += alpha * v[b + nb * a];
    });
}

void tc_vooo_t1_to_vvoo(const char* Z, const char* X, const char* T, int no, int nv, double alpha) {
  tc_vooo_t1_to_vvoo_os(Z, X, T, no, no, nv, nv, alpha);
}

// Z(a,b,i,j) += alpha sum_k X(a,k,i,j) T(b,k). The contracted k runs over the same njk orbitals as
// the block index j, so T belongs to the b and j,k side, not to i.
void tc_vooo_t1_to_vvoo_os(const char* Z, const char* X, const char* T, int ni, int njk, int na, int nb,
                           double alpha) {
  const auto k = "tc_vooo_t1_to_vvoo";
  const TcArray Za = dist(Z, na, nb, ni, njk, k), Xa = dist(X, na, njk, ni, njk, k), Ta = master2(T, nb, njk, k);
  Work w;
  double* t = bcast_master(w, Ta);
  own_blocks(Za, Xa, njk, Form::accumulate, 1.0, w, [&](I, double* x, double* z) {
    for (I i = 0; i < ni; ++i)  // Z(a,b) += X(a,k) T(b,k)
      gemm(x + i * na * njk, na, 1, t, nb, -1, z + i * na * nb, na, na, njk, nb, alpha, 1.0);
  });
}

void tc_t1_build_blocks(const char* Z, const char* X, const char* T, int no, int nv, int flag) {
  tc_t1_build_blocks_os(Z, X, T, no, no, nv, nv, nv, flag);
}

namespace {

// Z(a,b,i) = sum_d X~(d,b,a) T(d,i) of one block: X~ the stored X(d,b,a),
// or for tr X(b,d,a); u scratch of nb ni doubles.
void t1_build_block(const double* x, const double* t, double* u, double* z, bool tr, I ni, I na, I nb, I nd) {
  // The product comes out ordered (b,i) for a fixed a, whereas a is the fastest index of Z, so it
  // goes through u and is scattered with stride na. With na = 3 and nb = 4, u(2,1) for a = 1 lands
  // at z[1 + 3*2 + 12*1] = z[19].
  for (I a = 0; a < na; ++a) {
    // u(b,i) = sum_d X~(d,b,a) T(d,i)
    const double* xa = x + a * nb * nd;
    if (tr)
      gemm(xa, nb, 1, t, nd, 1, u, nb, nb, nd, ni, 1.0, 0.0);
    else
      gemm(xa, nd, -1, t, nd, 1, u, nb, nb, nd, ni, 1.0, 0.0);
    // Plain assignment: over all a every element of z is set exactly once, so callers may pass a
    // buffer with old contents.
    for (I i = 0; i < ni; ++i)
      for (I b = 0; b < nb; ++b) z[a + na * b + na * nb * i] = u[b + nb * i];
  }
}

}  // namespace

void tc_t1_build_blocks_os(const char* Z, const char* X, const char* T, int ni, int nj, int na, int nb, int nd,
                           int flag) {
  const auto k = "tc_t1_build_blocks";
  // Only -1 selects the exchanged layout; any other flag, 0 included, takes X as (d,b,a,j).
  const bool tr = flag == -1;
  const TcArray Za = dist(Z, na, nb, ni, nj, k);
  const TcArray Xa = tr ? dist(X, nb, nd, na, nj, k) : dist(X, nd, nb, na, nj, k);
  const TcArray Ta = master2(T, nd, ni, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* u = w.take(I{nb} * ni);
  own_blocks(Za, Xa, nj, Form::overwrite, 0.0, w,
             [&](I, double* x, double* z) { t1_build_block(x, t, u, z, tr, ni, na, nb, nd); });
}

// Builds both forms of the intermediate while reading each X block once: Z1 contracts the first
// index of X with T, Z2 the second. This works because the first two dimensions of X are both nv,
// so the same block can be read as X(d,b,a) or X(b,d,a).
void tc_t1_build_blocks_pair(const char* Z1, const char* Z2, const char* X, const char* T, int no, int nv) {
  const auto k = "tc_t1_build_blocks_pair";
  const TcArray Z1a = dist(Z1, nv, nv, no, no, k), Z2a = dist(Z2, nv, nv, no, no, k);
  const TcArray Xa = dist(X, nv, nv, nv, no, k), Ta = master2(T, nv, no, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* u = w.take(I{nv} * no);
  double* x = w.take(Xa.B);
  double* z = w.take(Z1a.B);
  for (I j = 0; j < no; ++j) {
    if (!mine(j)) continue;
    tc_read_block(Xa, 0, j, x);
    t1_build_block(x, t, u, z, false, no, nv, nv, nv);
    // Z1 must be written before the next call, which overwrites the shared buffer z with the
    // values for Z2.
    tc_write_block(Z1a, 0, j, z);
    t1_build_block(x, t, u, z, true, no, nv, nv, nv);
    tc_write_block(Z2a, 0, j, z);
  }
}

// Z(a,b,c,j) = beta Z(a,b,c,j) + alpha sum_i X'(a,b,i,j) T(c,i), with X' the spin-combined X. T is
// stored virtual by occupied, so it enters transposed to have i as its row index.
void tc_t1_right_adapted(const char* Z, const char* X, const char* T, int no, int nv, double alpha, double beta) {
  const auto k = "tc_t1_right_adapted";
  const TcArray Za = dist(Z, nv, nv, nv, no, k), Xa = dist(X, nv, nv, no, no, k), Ta = master2(T, nv, no, k);
  Work w;
  double* t = bcast_master(w, Ta);
  const I q = I{nv} * nv;
  own_blocks(Za, Xa, no, Form::scaled, beta, w, [&](I, double* x, double* z) {
    spin_combine(x, no, nv);
    gemm(x, q, 1, t, nv, -1, z, q, q, no, nv, alpha, 1.0);
  });
}

void tc_t1_right_os(const char* Z, const char* X, const char* T, int ni, int nj, int nac, int nb, double alpha,
                    double beta) {
  const auto k = "tc_t1_right_os";
  const TcArray Za = dist(Z, nac, nb, nac, nj, k), Xa = dist(X, nac, nb, ni, nj, k), Ta = master2(T, nac, ni, k);
  Work w;
  double* t = bcast_master(w, Ta);
  const I q = I{nac} * nb;
  own_blocks(Za, Xa, nj, Form::scaled, beta, w,
             [&](I, double* x, double* z) { gemm(x, q, 1, t, nac, -1, z, q, q, ni, nac, alpha, 1.0); });
}

// Z(a,k,i,j) = beta Z(a,k,i,j) + alpha sum_b X~(a,b,i,j) T(b,k). Only flag -2 changes X; every
// other value uses it as stored, without an error.
void tc_t1_slices_adapted(const char* Z, const char* X, const char* T, int no, int nv, int flag, double alpha,
                          double beta) {
  const auto k = "tc_t1_slices_adapted";
  const TcArray Za = dist(Z, nv, no, no, no, k), Xa = dist(X, nv, nv, no, no, k), Ta = master2(T, nv, no, k);
  Work w;
  double* t = bcast_master(w, Ta);
  const I v = nv, o = no;
  own_blocks(Za, Xa, no, Form::scaled, beta, w, [&](I, double* x, double* z) {
    if (flag == -2) spin_combine(x, o, v);
    for (I i = 0; i < o; ++i) gemm(x + i * v * v, v, 1, t, v, 1, z + i * v * o, v, v, v, o, alpha, 1.0);
  });
}

// Z(a,k,i,j) gets alpha sum_b X(a,b,i,j) T(b,k), one slice i at a time. Here k shares the range
// njk with the block index j.
void tc_t1_slices_os(const char* Z, const char* X, const char* T, int ni, int njk, int na, int nb, double alpha,
                     double beta) {
  const auto k = "tc_t1_slices_os";
  const TcArray Za = dist(Z, na, njk, ni, njk, k), Xa = dist(X, na, nb, ni, njk, k), Ta = master2(T, nb, njk, k);
  Work w;
  double* t = bcast_master(w, Ta);
  // the old Z is added unscaled when beta != 0
  own_blocks(Za, Xa, njk, beta != 0.0 ? Form::accumulate : Form::overwrite, 0.0, w, [&](I, double* x, double* z) {
    for (I i = 0; i < ni; ++i)
      gemm(x + i * I{na} * nb, na, 1, t, nb, 1, z + i * I{na} * njk, na, na, nb, njk, alpha, 1.0);
  });
}

// Z(a,b,k,j) += alpha sum_i T(a,i) X(b,i,j,k). X is distributed over k and Z over j, so only slice
// j of each X block is needed, and it is read on its own into xs instead of loading the whole
// block.
void tc_t1_left_accumulate_os(const char* Z, const char* X, const char* T, int nik, int nj, int na, int nb,
                              double alpha) {
  const auto k = "tc_t1_left_accumulate_os";
  const TcArray Za = dist(Z, na, nb, nik, nj, k), Xa = dist(X, nb, nik, nj, nik, k), Ta = master2(T, na, nik, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* z = w.take(Za.B);
  double* xs = w.take(I{nb} * nik);
  for (I j = 0; j < nj; ++j)
    summed_block(Za, j, nik, Form::accumulate, 1.0, z, [&](I kk) {
      read_slice(Xa, kk, j, xs);  // X(b,i,j,k)
      gemm(t, na, 1, xs, nb, -1, z + kk * I{na} * nb, na, na, nik, nb, alpha, 1.0);
    });
}

// Adds an outer product for each k: mode 1 gives Z(a,b,c,j) += alpha T(a,k) X(b,c,j,k), mode -1
// gives Z(a,b,c,j) += alpha X(a,c,j,k) T(b,k). Z is distributed over j and X over k, so each Z
// block is summed over k from slices.
void tc_vvoo_t1_to_vvvo(const char* Z, const char* X, const char* T, int no, int nv, int mode, double alpha,
                        double beta) {
  const auto k = "tc_vvoo_t1_to_vvvo";
  if (mode != 1 && mode != -1) refuse(k, "unknown mode", mode);
  const TcArray Za = dist(Z, nv, nv, nv, no, k), Xa = dist(X, nv, nv, no, no, k), Ta = master2(T, nv, no, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* z = w.take(Za.B);
  double* xs = w.take(I{nv} * nv);
  const I v = nv, v2 = v * v;
  for (I j = 0; j < no; ++j)
    summed_block(Za, j, no, Form::scaled, beta, z, [&](I kk) {
      read_slice(Xa, kk, j, xs);  // X(.,.,j,k)
      const double* tk = t + v * kk;
      if (mode == 1)  // Z(a,(bc)) += alpha T(a,k) X(bc)
        gemm(tk, v, 1, xs, 1, 1, z, v, v, 1, v2, alpha, 1.0);
      else  // Z(a,b,c) += alpha X(a,c) T(b,k)
        for (I c = 0; c < v; ++c)
          for (I b = 0; b < v; ++b) {
            const double f = alpha * tk[b];
            for (I a = 0; a < v; ++a) z[a + v * b + v2 * c] += f * xs[a + v * c];
          }
    });
}

// Z(a,b,c,j) = beta Z(a,b,c,j) + alpha sum_i T(a,i) X(c,b,i,j). Code 1 stores Z as (a,b,c), code
// -1 as (b,a,c).
void tc_vvoo_t1_to_vvvo_os(const char* Z, const char* X, const char* T, int ni, int nj, int na, int nb, int nc,
                           int code, double alpha, double beta) {
  const auto k = "tc_vvoo_t1_to_vvvo_os";
  if (code != 1 && code != -1) refuse(k, "unknown code", code);
  const TcArray Za = code == 1 ? dist(Z, na, nb, nc, nj, k) : dist(Z, nb, na, nc, nj, k);
  const TcArray Xa = dist(X, nc, nb, ni, nj, k), Ta = master2(T, na, ni, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* xt = w.take(I{nb} * nc * ni);
  double* u = w.take(I{na} * nb * nc);
  const I q = I{nb} * nc;
  own_blocks(Za, Xa, nj, Form::scaled, beta, w, [&](I, double* x, double* z) {
    // X has c fastest, but the product needs (b,c) in that order as one fused index, so every
    // slice is transposed first. Without it b and c would be exchanged in Z.
    for (I i = 0; i < ni; ++i) transpose(xt + i * q, x + i * q, nc, nb);  // (b,c,i)
    if (code == 1) {
      gemm(t, na, 1, xt, q, -1, z, na, na, ni, q, alpha, 1.0);  // Z(a,(bc))
      return;
    }
    // The product lands in u as (a,b,c) with alpha already applied, so the loops below add it to
    // the (b,a,c) layout without a further factor.
    gemm(t, na, 1, xt, q, -1, u, na, na, ni, q, alpha, 0.0);
    for (I c = 0; c < nc; ++c)
      for (I b = 0; b < nb; ++b)
        for (I a = 0; a < na; ++a) z[b + I{nb} * a + I{na} * nb * c] += u[a + I{na} * b + I{na} * nb * c];
  });
}

// Z(a,k,i,j) += alpha sum_b X(a,b,j,k) T(b,i).
void tc_vvoo_t1_to_vooo(const char* Z, const char* X, const char* T, int no, int nv, double alpha) {
  const auto k = "tc_vvoo_t1_to_vooo";
  const TcArray Za = dist(Z, nv, no, no, no, k), Xa = dist(X, nv, nv, no, no, k), Ta = master2(T, nv, no, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* z = w.take(Za.B);
  double* xs = w.take(I{nv} * nv);
  const I v = nv, o = no;
  for (I j = 0; j < o; ++j)
    summed_block(Za, j, o, Form::accumulate, 1.0, z, [&](I kk) {
      read_slice(Xa, kk, j, xs);  // X(a,b,j,k); Z(a,k,i) += X T(b,i)
      // For fixed k the columns i of Z lie v * o apart, which is why the leading dimension is v *
      // o and not v. With v = 10 and o = 4, k = 2 starts at 20 and successive i follow at 60, 100
      // and 140. Different k fill different columns and do not overlap.
      gemm(xs, v, 1, t, v, 1, z + v * kk, v * o, v, v, o, alpha, 1.0);
    });
}

// Z(a,k,i,j) += alpha sum_b X(a,b,i,k) T(b,j). Unlike tc_vvoo_t1_to_vooo, all slices i of block k
// are needed, so the full block is read for each j.
void tc_vvoo_t1_to_vooo_b(const char* Z, const char* X, const char* T, int no, int nv, double alpha) {
  const auto k = "tc_vvoo_t1_to_vooo_b";
  const TcArray Za = dist(Z, nv, no, no, no, k), Xa = dist(X, nv, nv, no, no, k), Ta = master2(T, nv, no, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  const I v = nv, o = no;
  for (I j = 0; j < o; ++j)
    summed_block(Za, j, o, Form::accumulate, 1.0, z, [&](I kk) {
      tc_read_block(Xa, 0, kk, x);  // X(a,b,i,k); Z(a,k,i) += X(.,.,i) T(.,j)
      for (I i = 0; i < o; ++i) gemm(x + i * v * v, v, 1, t + v * j, v, 1, z + v * kk + v * o * i, v, v, v, 1, alpha, 1.0);
    });
}

// Z(a,i,k,j) += alpha sum_c X(c,a,i,k) T(c,j). The pair (a,i) is fused into one index of length s,
// so each k needs a single product with column j of T.
void tc_vvoo_t1_to_vooo_os(const char* Z, const char* X, const char* T, int nk, int nij, int na, int nc,
                           double alpha) {
  const auto k = "tc_vvoo_t1_to_vooo_os";
  const TcArray Za = dist(Z, na, nij, nk, nij, k), Xa = dist(X, nc, na, nij, nk, k), Ta = master2(T, nc, nij, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  const I s = I{na} * nij;
  for (I j = 0; j < nij; ++j)
    summed_block(Za, j, nk, Form::accumulate, 1.0, z, [&](I kk) {
      tc_read_block(Xa, 0, kk, x);  // Z(a,i,k) += sum_c X(c,(a,i)) T(c,j)
      gemm(x, nc, -1, t + I{nc} * j, nc, 1, z + kk * s, s, s, nc, 1, alpha, 1.0);
    });
}

// Z(a,k,i,j) += alpha sum_c X(c,a,k,j) T(c,i). Here X and Z are both distributed over j, so blocks
// pair up directly, with no sum across processes.
void tc_vvoo_t1_to_vooo_os_b(const char* Z, const char* X, const char* T, int ni, int nkj, int na, int nc,
                             double alpha) {
  const auto k = "tc_vvoo_t1_to_vooo_os_b";
  const TcArray Za = dist(Z, na, nkj, ni, nkj, k), Xa = dist(X, nc, na, nkj, nkj, k), Ta = master2(T, nc, ni, k);
  Work w;
  double* t = bcast_master(w, Ta);
  const I s = I{na} * nkj;
  own_blocks(Za, Xa, nkj, Form::accumulate, 1.0, w,
             [&](I, double* x, double* z) { gemm(x, nc, -1, t, nc, 1, z, s, s, nc, ni, alpha, 1.0); });
}

// ---- ionised-state kernels -------------------------------------------------------------

void tc_ion_voo_dots(const char* X2, const char* Y, const char* z, int no, int nv, double alpha, double beta) {
  const auto k = "tc_ion_voo_dots";
  const TcArray Xa = dist(X2, 1, nv, no, no, k), Ya = master2(Y, nv, no, k), za = master2(z, 1, no, k);
  Work w;
  double* y = bcast_master(w, Ya);
  const I v = nv;
  master_from_blocks(za, Xa, Form::scaled, beta, [&](I j, double* x, double* zz) {
    for (I i = 0; i < no; ++i) {
      double dj = 0.0, di = 0.0;
      for (I a = 0; a < v; ++a) {
        dj += x[a + v * i] * y[a + v * i];
        di += x[a + v * i] * y[a + v * j];
      }
      zz[j] += 2.0 * alpha * dj;
      zz[i] -= alpha * di;
    }
  });
}

// Z2(a,i,j) = beta Z2(a,i,j) + alpha Y(a,i) w(j). A block of Z2 has the size of the whole of Y, so
// each one is a scaled copy of Y.
void tc_ion_voo_axpy(const char* Z2, const char* Y, const char* w, int no, int nv, double alpha, double beta) {
  const auto k = "tc_ion_voo_axpy";
  const TcArray Za = dist(Z2, 1, nv, no, no, k), Ya = master2(Y, nv, no, k), wa = master2(w, 1, no, k);
  Work wk;
  double* y = bcast_master(wk, Ya);
  double* ww = bcast_master(wk, wa);
  double* z = wk.take(Za.B);
  for (I j = 0; j < no; ++j) {
    if (!mine(j)) continue;
    // With beta 0 the old block is not read at all, so Z2 need not hold valid numbers beforehand.
    if (beta != 0.0) {
      tc_read_block(Za, 0, j, z);
      scale(z, Za.B, beta);
    } else {
      zero(z, Za.B);
    }
    axpy(z, y, Za.B, alpha * ww[j]);
    tc_write_block(Za, 0, j, z);
  }
}

// Z2(a,i,j) = beta Z2(a,i,j) + alpha sum_k X(a,k,i,j) w(k).
void tc_ion_block_vec_to_voo(const char* Z2, const char* X, const char* w, int no, int nv, double alpha,
                             double beta) {
  const auto k = "tc_ion_block_vec_to_voo";
  const TcArray Za = dist(Z2, 1, nv, no, no, k), Xa = dist(X, nv, no, no, no, k), wa = master2(w, 1, no, k);
  Work wk;
  double* ww = bcast_master(wk, wa);
  const I v = nv, o = no;
  own_blocks(Za, Xa, no, Form::scaled, beta, wk, [&](I, double* x, double* z) {
    for (I i = 0; i < o; ++i) gemm(x + i * v * o, v, 1, ww, o, 1, z + v * i, v, v, o, 1, alpha, 1.0);
  });
}

namespace {

// W(a,k,m) = 2 X2(a,k,m) - X2(a,m,k) on every process from the broadcast
// blocks of X2.
void gather_combined(const TcArray& Xa, I no, I nv, double* W, double* blk) {
  // Each element of W is reached twice, in pass m for the direct term and in pass k for the
  // exchanged one, so it must start from zero and be added to. For k = m both land on the same
  // element and leave 2 - 1 = 1 times X2.
  zero(W, nv * no * no);
  for (I m = 0; m < no; ++m) {
    if (mine(m)) tc_read_block(Xa, 0, m, blk);
    // Every process takes part in each broadcast, whether it owns m or not, so the loop must not
    // skip blocks that belong to others.
    bcast(blk, nv * no, owner(m));
    for (I kk = 0; kk < no; ++kk)
      for (I a = 0; a < nv; ++a) {
        W[a + nv * kk + nv * no * m] += 2.0 * blk[a + nv * kk];
        W[a + nv * m + nv * no * kk] -= blk[a + nv * kk];
      }
  }
}

}  // namespace

// Z(a,c,k,m) = alpha W(a,k,m) w(c), with W the combination from gather_combined. Z is overwritten.
// The exchanged term X2(a,m,k) lies in other blocks of X2, so W is gathered in full before the
// owned blocks of Z are formed.
void tc_ion_pair_axpy(const char* Z, const char* X2, const char* w, int no, int nv, double alpha) {
  const auto k = "tc_ion_pair_axpy";
  const TcArray Za = dist(Z, nv, no, no, no, k), Xa = dist(X2, 1, nv, no, no, k), wa = master2(w, 1, no, k);
  Work wk;
  double* ww = bcast_master(wk, wa);
  double* W = wk.take(I{nv} * no * no);
  double* blk = wk.take(I{nv} * no);
  double* z = wk.take(Za.B);
  const I v = nv, o = no;
  gather_combined(Xa, o, v, W, blk);
  for (I m = 0; m < o; ++m) {
    if (!mine(m)) continue;
    for (I kk = 0; kk < o; ++kk)
      for (I c = 0; c < o; ++c)
        for (I a = 0; a < v; ++a) z[a + v * c + v * o * kk] = alpha * W[a + v * kk + v * o * m] * ww[c];
    // All elements of z were just assigned, so the buffer needs neither clearing nor a read of the
    // old block.
    tc_write_block(Za, 0, m, z);
  }
}

// W must be complete on each process before the reduction starts, since a Y block j needs W(c,i,j)
// with its exchanged part, and that part comes from the other blocks of X2.
void tc_ion_voo_vec_dots(const char* X2, const char* Y, const char* z, int no, int nv, double alpha) {
  const auto k = "tc_ion_voo_vec_dots";
  const TcArray Xa = dist(X2, 1, nv, no, no, k), Ya = dist(Y, nv, no, no, no, k), za = master2(z, 1, no, k);
  Work wk;
  double* W = wk.take(I{nv} * no * no);
  double* blk = wk.take(I{nv} * no);
  const I v = nv, o = no;
  gather_combined(Xa, o, v, W, blk);  // W(c,i,j) = 2 X2(c,i,j) - X2(c,j,i)
  master_from_blocks(za, Ya, Form::accumulate, 1.0, [&](I j, double* y, double* zz) {
    // z(k) += alpha sum_{c,i} Y(c,k,i,j) W(c,i,j)
    for (I i = 0; i < o; ++i) gemm(y + i * v * o, v, -1, W + v * i + v * o * j, v, 1, zz, o, o, v, 1, alpha, 1.0);
  });
}

// Only Y is combined; X2 enters as stored. The old z is discarded, unlike in tc_ion_voo_vec_dots,
// which adds to it.
void tc_ion_adapted_symv(const char* X2, const char* Y, const char* z, int no, int nv, double alpha) {
  const auto k = "tc_ion_adapted_symv";
  const TcArray Xa = dist(X2, 1, nv, no, no, k), Ya = dist(Y, nv, nv, no, no, k), za = master2(z, 1, nv, k);
  Work wk;
  double* x = wk.take(Xa.B);
  const I v = nv, o = no;
  master_from_blocks(za, Ya, Form::overwrite, 0.0, [&](I j, double* y, double* zz) {
    tc_read_block(Xa, 0, j, x);  // the same owner as Y block j
    spin_combine(y, o, v);
    // z(b) += alpha sum_c Y'(c,b,i,j) X2(c,i,j)
    for (I i = 0; i < o; ++i) gemm(y + i * v * v, v, -1, x + v * i, v, 1, zz, v, v, v, 1, alpha, 1.0);
  });
}

// Z(a,b,i) = alpha sum_j X(a,b,i,j) w(j). The sum runs over the distributed index j, while the
// free index i becomes the distribution of Z. Each process therefore adds its own j into a
// full-size S, the parts are summed on process 0 and broadcast, and the owners write their slices.
void tc_ion_axpy_reduce(const char* Z, const char* X, const char* w, int no, int nv, double alpha) {
  const auto k = "tc_ion_axpy_reduce";
  const TcArray Za = dist(Z, nv, nv, 1, no, k), Xa = dist(X, nv, nv, no, no, k), wa = master2(w, 1, no, k);
  Work wk;
  double* ww = bcast_master(wk, wa);
  const I s = Xa.B;
  double* S = wk.take(s);
  double* x = wk.take(s);
  // A process that owns no j still joins the sum below, so S has to be zero and not merely
  // allocated.
  zero(S, s);
  for (I j = 0; j < no; ++j) {
    if (!mine(j)) continue;
    tc_read_block(Xa, 0, j, x);
    axpy(S, x, s, alpha * ww[j]);
  }
  sum_onto(S, s, 0);
  bcast(S, s, 0);
  const I v2 = I{nv} * nv;
  for (I i = 0; i < no; ++i)
    if (mine(i)) tc_write_block(Za, 0, i, S + v2 * i);
}

// z(m) += alpha sum_{a,b,j} X(a,b,j,m) Y'(a,b,j), where Y' is Y combined with weights 2 and -1.
void tc_ion_adapted_dots(const char* X, const char* Y, const char* z, int no, int nv, double alpha) {
  const auto k = "tc_ion_adapted_dots";
  const TcArray Xa = dist(X, nv, nv, no, no, k), Ya = dist(Y, nv, nv, 1, no, k), za = master2(z, 1, no, k);
  Work wk;
  const I v2 = I{nv} * nv, s = v2 * no;
  double* S = wk.take(s);
  zero(S, s);
  for (I j = 0; j < no; ++j)
    if (mine(j)) {
      tc_read_block(Ya, 0, j, S + v2 * j);
      combine_slice(S + v2 * j, nv, 2.0, -1.0);
    }
  // Each process has filled only its own slices and left the rest zero, so this sum acts as a
  // gather. After the broadcast all hold the complete Y', which matches one X block element for
  // element.
  sum_onto(S, s, 0);
  bcast(S, s, 0);
  master_from_blocks(za, Xa, Form::accumulate, 1.0, [&](I m, double* x, double* zz) {
    double d = 0.0;
    for (I p = 0; p < s; ++p) d += x[p] * S[p];
    zz[m] += alpha * d;
  });
}

// y(n) += alpha sum_m A(m,n) x(m), that is, A enters transposed. The three arrays are handled on
// the master alone, so the other processes return before opening anything.
void tc_ion_symv(const char* A, const char* x, const char* y, int n, int m, double alpha) {
  if (!msg_master) return;
  const auto k = "tc_ion_symv";
  const TcArray Aa = master2(A, m, n, k), xa = master2(x, 1, m, k), ya = master2(y, 1, n, k);
  Work wk;
  double* a = wk.take(Aa.S);
  double* xv = wk.take(m);
  double* yv = wk.take(n);
  // The size tests here and below keep empty dimensions from issuing reads or writes of zero
  // length.
  if (Aa.S > 0) tc_read_block(Aa, 0, 0, a);
  if (m > 0) tc_read_block(xa, 0, 0, xv);
  if (n > 0) tc_read_block(ya, 0, 0, yv);
  gemm(a, m, -1, xv, m, 1, yv, n, n, m, 1, alpha, 1.0);
  if (n > 0) tc_write_block(ya, 0, 0, yv);
}
