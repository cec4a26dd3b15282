// Ring and exchange kernels (one virtual and one occupied index summed),
// pair kernels with four-index results, and the two-index results over
// three summed indices.
#include <algorithm>
#include <vector>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_detail.hpp"

using namespace tck;

namespace {

using I = int64_t;

// dst = the n x n slice src combined by f: 1 S, -1 S^T, 2 2S - S^T, -2 2S^T - S.
void tilde(double* dst, const double* src, I n, int f) {
  for (I p = 0; p < n * n; ++p) dst[p] = src[p];
  switch (f) {
    case 1: break;
    case -1: combine_slice(dst, n, 0.0, 1.0); break;
    case 2: combine_slice(dst, n, 2.0, -1.0); break;
    default: combine_slice(dst, n, -1.0, 2.0); break;
  }
}

void check_flag(int f, const int* allowed, int n, const char* kernel, const char* what) {
  for (int q = 0; q < n; ++q)
    if (f == allowed[q]) return;
  refuse(kernel, what, f);
}

constexpr int kFC[] = {1, -1};
constexpr int kFX[] = {1, -1, 2};
constexpr int kFY[] = {1, 2, -2, -1};

}  // namespace

namespace {

// One term of a ring product: Z_i += alpha opC(tX(X_ik) tY(Y_kj)) summed
// over k and the inner virtual index, tX and tY the slice combinations of
// tilde, opC the transpose for fC = -1.
struct RingTerm {
  int fX, fY, fC;
  double alpha;
};

// One operand of a sum X = sum_s c_s X_s~: X_s~ the stored slices for
// transposed = 1, their transposes for -1.
struct RingSource {
  TcArray X;
  int transposed;
  double c;
};

// The flag of tilde that gives combination f of a source's slices S~:
// for S~ = S^T, f 1 is S^T, -1 is S, 2 is 2S^T - S (and -2 is 2S - S^T).
int through(int f, int transposed) { return transposed == 1 ? f : -f; }

// The checked arrays of the nx (1 to 4) operands of a sum.
std::vector<RingSource> sources(const TcRingOperand* X, int nx, int no, int nv, const char* kernel) {
  if (nx < 1 || nx > 4) refuse(kernel, "unsupported number of X operands", nx);
  std::vector<RingSource> s;
  for (int r = 0; r < nx; ++r) {
    check_flag(X[r].transposed, kFC, 2, kernel, "unknown code of an X operand");
    s.push_back({dist(X[r].name, nv, nv, no, no, kernel), X[r].transposed, X[r].c});
  }
  return s;
}

// The ring terms as matrix products over batches of blocks j: the own
// blocks k of X (the sum of the sources) laid out as the (v o) x (v k)
// matrix X(a + i v, c + k v), the batch's blocks of Y as the (v k) x (v j)
// matrix Y(c + k v, b + j v), and the product W(a + i v, b + j v) added to
// the slices of the blocks j of Z. Terms with the same result code share
// one product: their X matrices side by side (scaled by their alpha over
// the first one's), their Y matrices stacked.
void ring_terms(const TcArray& Za, const RingSource* xsrc, int nsrc, const TcArray& Ya, int no, int nv,
                const RingTerm* terms, int nterms, double beta) {
  const TcArray& Xa = xsrc[0].X;
  const I v = nv, s = v * v, o = no;
  I nk = 0;
  for (I kk = 0; kk < o; ++kk) nk += mine(kk) ? 1 : 0;
  const I ldx = o * v, ldy = v * nk;
  // Terms in the order of their result code: group g holds the slots
  // first[g] .. first[g+1]-1, order[slot] the term; group[q] and place[q]
  // (the slot within the group) of term q.
  int order[2], group[2], place[2], first[3], ngroups = 0, n = 0;
  for (int fc : {1, -1}) {
    const int start = n;
    for (int q = 0; q < nterms; ++q)
      if (terms[q].fC == fc) {
        group[q] = ngroups;
        place[q] = n - start;
        order[n++] = q;
      }
    if (n > start) first[ngroups++] = start;
  }
  first[ngroups] = n;
  Work w;
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  double* t = w.take(s);
  double* xs = w.take(nterms * ldx * ldy);  // group g's X at xs + first[g] ldx ldy
  // Blocks j per batch, as the arena allows (the same on every process).
  const I per_j = nterms * ldy * v + ldx * v + Za.B;
  const I room = mem_left() / 8 - (I{1} << 17);
  I nb = per_j > 0 ? room / per_j : o;
  nb = tc_min_over_processes(nb < 1 ? 1 : nb > o ? o : nb);
  double* ys = w.take(nterms * ldy * v * nb);  // group g's Y at ys + first[g] ldy v nb
  double* wz = w.take(ldx * v * nb);
  double* z = w.take(Za.B * nb);
  I kl = 0;
  for (I kk = 0; kk < o; ++kk) {
    if (!mine(kk)) continue;
    for (int r = 0; r < nsrc; ++r) {
      tc_read_block(xsrc[r].X, 0, kk, x);
      for (int q = 0; q < nterms; ++q) {
        const int g = group[q];
        const double lead = terms[order[first[g]]].alpha;  // the terms of a group are all zero or none
        const double f = lead != 0.0 ? xsrc[r].c * (terms[q].alpha / lead) : 0.0;
        double* base = xs + first[g] * ldx * ldy + place[q] * ldx * ldy;
        for (I i = 0; i < o; ++i) {
          tilde(t, x + i * s, v, through(terms[q].fX, xsrc[r].transposed));
          double* col = base + i * v + kl * v * ldx;
          for (I c = 0; c < v; ++c)
            for (I a = 0; a < v; ++a) {
              const double e = f * t[a + c * v];
              col[a + c * ldx] = r == 0 ? e : col[a + c * ldx] + e;
            }
        }
      }
    }
    ++kl;
  }
  for (I j0 = 0; j0 < o; j0 += nb) {
    const I nj = j0 + nb < o ? nb : o - j0;
    for (I j = j0; j < j0 + nj; ++j) {
      bcast_block(Ya, j, y);
      block_start(Za, j, z + (j - j0) * Za.B, Form::scaled, beta);
      for (int q = 0; q < nterms && nk > 0; ++q) {
        const int g = group[q];
        const I ld = (first[g + 1] - first[g]) * ldy;
        double* yg = ys + first[g] * ldy * v * nb + place[q] * ldy + (j - j0) * v * ld;
        kl = 0;
        for (I kk = 0; kk < o; ++kk) {
          if (!mine(kk)) continue;
          tilde(t, y + kk * s, v, terms[q].fY);
          for (I b = 0; b < v; ++b)
            for (I c = 0; c < v; ++c) yg[(c + kl * v) + b * ld] = t[c + b * v];
          ++kl;
        }
      }
    }
    for (int g = 0; g < ngroups && nk > 0; ++g) {
      const I ld = (first[g + 1] - first[g]) * ldy;
      const RingTerm& lead = terms[order[first[g]]];
      gemm(xs + first[g] * ldx * ldy, ldx, 1, ys + first[g] * ldy * v * nb, ld, 1, wz, ldx, ldx, ld, v * nj, 1.0,
           0.0);
      for (I j = j0; j < j0 + nj; ++j) {
        const double* wj = wz + (j - j0) * v * ldx;
        for (I i = 0; i < o; ++i) {
          double* zs = z + (j - j0) * Za.B + i * s;
          const double* wi = wj + i * v;
          if (lead.fC == 1) {
            for (I b = 0; b < v; ++b)
              for (I a = 0; a < v; ++a) zs[a + b * v] += lead.alpha * wi[a + b * ldx];
          } else {
            for (I b = 0; b < v; ++b)
              for (I a = 0; a < v; ++a) zs[a + b * v] += lead.alpha * wi[b + a * ldx];
          }
        }
      }
    }
    for (I j = j0; j < j0 + nj; ++j) block_finish(Za, j, z + (j - j0) * Za.B);
  }
}

}  // namespace

void XacikYcbkj(const char* Z, const char* X, const char* Y, int no, int nv, int fC, int fX, int fY, double alpha,
                double beta) {
  const auto k = "XacikYcbkj";
  check_flag(fC, kFC, 2, k, "unknown result code");
  check_flag(fX, kFX, 3, k, "unknown X flag");
  check_flag(fY, kFY, 4, k, "unknown Y flag");
  Timers t("vvvooo terms", k);
  const TcArray Za = dist(Z, nv, nv, no, no, k), Ya = dist(Y, nv, nv, no, no, k);
  const RingSource x{dist(X, nv, nv, no, no, k), 1, 1.0};
  const RingTerm term{fX, fY, fC, alpha};
  ring_terms(Za, &x, 1, Ya, no, nv, &term, 1, beta);
}

void XacikYcbkj_sum(const char* Z, const TcRingOperand* X, int nx, const char* Y, int no, int nv, int fC, int fX,
                    int fY, double alpha, double beta) {
  const auto k = "XacikYcbkj_sum";
  check_flag(fC, kFC, 2, k, "unknown result code");
  check_flag(fX, kFX, 3, k, "unknown X flag");
  check_flag(fY, kFY, 4, k, "unknown Y flag");
  Timers t("vvvooo terms", "XacikYcbkj");
  const RingTerm term{fX, fY, fC, alpha};
  ring_terms(dist(Z, nv, nv, no, no, k), sources(X, nx, no, nv, k).data(), nx, dist(Y, nv, nv, no, no, k), no, nv, &term, 1,
             beta);
}

namespace {

// The two ring terms of XacikYcbkj_b's mode.
void pair_terms(int mode, double alpha, RingTerm* terms) {
  if (mode == 1) {
    terms[0] = {1, 1, 1, alpha};    // X_acik Y_cbkj
    terms[1] = {1, -1, -1, alpha};  // Y_ackj X_bcik
  } else if (mode == 2) {
    terms[0] = {1, 2, 1, alpha};    // X_acik (2Y_cbkj - Y_bckj)
    terms[1] = {-1, 1, 1, -alpha};  // -X_caik Y_cbkj
  } else {
    terms[0] = {-1, 1, 1, alpha};    // X_caik Y_cbkj
    terms[1] = {-1, -1, -1, alpha};  // Y_ackj X_cbik
  }
}

}  // namespace

void XacikYcbkj_b(const char* Z, const char* X, const char* Y, int no, int nv, int mode, double alpha, double beta) {
  const auto k = "XacikYcbkj_b";
  if (mode != 1 && mode != 2 && mode != -1) refuse(k, "unknown mode", mode);
  Timers t("vvvooo terms", "XacikYcbkj");
  const TcArray Za = dist(Z, nv, nv, no, no, k), Ya = dist(Y, nv, nv, no, no, k);
  const RingSource x{dist(X, nv, nv, no, no, k), 1, 1.0};
  RingTerm terms[2];
  pair_terms(mode, alpha, terms);
  ring_terms(Za, &x, 1, Ya, no, nv, terms, 2, beta);
}

void XacikYcbkj_b_sum(const char* Z, const TcRingOperand* X, int nx, const char* Y, int no, int nv, int mode,
                      double alpha, double beta) {
  const auto k = "XacikYcbkj_b_sum";
  if (mode != 1 && mode != 2 && mode != -1) refuse(k, "unknown mode", mode);
  Timers t("vvvooo terms", "XacikYcbkj");
  RingTerm terms[2];
  pair_terms(mode, alpha, terms);
  ring_terms(dist(Z, nv, nv, no, no, k), sources(X, nx, no, nv, k).data(), nx, dist(Y, nv, nv, no, no, k), no, nv, terms, 2,
             beta);
}

void XcakiYcbkj(const char* Z, const char* X, const char* Y, int no, int nv, int fC, int fX, int fY, double alpha,
                double beta) {
  const auto k = "XcakiYcbkj";
  check_flag(fC, kFC, 2, k, "unknown result code");
  check_flag(fX, kFC, 2, k, "unknown X flag");
  check_flag(fY, kFY, 4, k, "unknown Y flag");
  Timers t("vvvooo terms", k);
  const TcArray Za = dist(Z, nv, nv, no, no, k), Xa = dist(X, nv, nv, no, no, k), Ya = dist(Y, nv, nv, no, no, k);
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  double* yt = w.take(Ya.B);
  const I v = nv, s = v * v;
  for (I j = 0; j < no; ++j) {
    bcast_block(Ya, j, y);
    for (I kk = 0; kk < no; ++kk) tilde(yt + kk * s, y + kk * s, v, fY);
    summed_block(Za, j, no, Form::scaled, beta, z, [&](I i) {
      tc_read_block(Xa, 0, i, x);
      for (I kk = 0; kk < no; ++kk) {
        // X^(c,a): the stored slice (c,a) for fX 1, its transpose for fX -1
        const double* xs = x + kk * s;
        if (fC == 1)
          gemm(xs, v, fX == 1 ? -1 : 1, yt + kk * s, v, 1, z + i * s, v, v, v, v, alpha, 1.0);
        else
          gemm(yt + kk * s, v, -1, xs, v, fX == 1 ? 1 : -1, z + i * s, v, v, v, v, alpha, 1.0);
      }
    });
  }
}

namespace {

// Open-shell ring product into slice i of the accumulator: zs += alpha
// op(X)(a,c) op(Y)(c,b), or its transpose for cZ = -1.
void os_product(const double* xs, int cX, const double* ys, int cY, double* zs, int cZ, I na, I nb, I nc,
                double alpha) {
  const I lx = cX == 1 ? na : nc, ly = cY == 1 ? nc : nb;
  if (cZ == 1)
    gemm(xs, lx, cX, ys, ly, cY, zs, na, na, nc, nb, alpha, 1.0);
  else
    gemm(ys, ly, -cY, xs, lx, -cX, zs, nb, nb, nc, na, alpha, 1.0);
}

void check_codes(int cX, int cY, int cZ, const char* kernel) {
  check_flag(cX, kFC, 2, kernel, "unknown X code");
  check_flag(cY, kFC, 2, kernel, "unknown Y code");
  check_flag(cZ, kFC, 2, kernel, "unknown result code");
}

// Z(a,b,i,j) += alpha sum_kc X(a,c,i,k) Y(c,b,k,j) with the open-shell
// codes, Y read by blocks of j and broadcast. X is stored by blocks of k,
// or with x_by_i by blocks of i as X(c,a,k,i), whose slices are read with
// the negated code.
//
// The products of a batch of blocks j are one matrix product per chunk of
// inner indices: P(a + na r, c + nc s) op(Y)(c + nc s, b + nb j') into
// C(a + na r, b + nb j') (its transpose for cZ = -1, with the Y side as the
// left factor, as the slice by slice product has it), r over the slices i
// of the own X blocks (every i, or with x_by_i the own blocks i) and s
// over the inner blocks k (the own blocks k, or with x_by_i every k) in
// ascending order. Each element is then the same chain of multiply-adds,
// block k after block k, as one product per slice and block gives. The
// blocks j of a batch share an owner: one broadcast of their Y blocks and,
// on two processes, one sum of their Z blocks.
struct RingOs {
  TcArray Za, Xa, Ya;
  bool x_by_i;
  I na, nb, nc, ni, nj, nk;
  int cX, cY, cZ;
  I nr, ns;  // row blocks r and inner blocks s of this process
  I M;       // na nr rows of P and C
};

// Block index of row block r and inner block s (the own ones counted from
// the process's rank).
I ring_os_r(const RingOs& p, I r) { return p.x_by_i ? msg_rank + r * msg_nproc : r; }
I ring_os_s(const RingOs& p, I s) { return p.x_by_i ? s : msg_rank + s * msg_nproc; }

// dst(r, q) = src(r, q) for code 1 or src(q, r) for -1: src rows x cols
// (column major, cols x rows for -1), dst column stride ld.
void ring_os_copy(const double* src, int code, I rows, I cols, double* dst, I ld) {
  if (code == 1) {
    for (I q = 0; q < cols; ++q)
      for (I r = 0; r < rows; ++r) dst[r + ld * q] = src[r + rows * q];
  } else {
    for (I q = 0; q < cols; ++q)
      for (I r = 0; r < rows; ++r) dst[r + ld * q] = src[q + cols * r];
  }
}

// Inner blocks s0 .. s0+cs-1 of P into pm (M x nc cs), x a block buffer.
void ring_os_pack_x(const RingOs& p, I s0, I cs, double* pm, double* x) {
  const int code = p.x_by_i ? -p.cX : p.cX;
  if (p.x_by_i) {
    for (I r = 0; r < p.nr; ++r) {
      tc_read_block(p.Xa, 0, ring_os_r(p, r), x);
      for (I s = s0; s < s0 + cs; ++s)
        ring_os_copy(x + ring_os_s(p, s) * p.Xa.S, code, p.na, p.nc, pm + p.na * r + p.M * p.nc * (s - s0), p.M);
    }
  } else {
    for (I s = s0; s < s0 + cs; ++s) {
      tc_read_block(p.Xa, 0, ring_os_s(p, s), x);
      for (I r = 0; r < p.nr; ++r)
        ring_os_copy(x + r * p.Xa.S, code, p.na, p.nc, pm + p.na * r + p.M * p.nc * (s - s0), p.M);
    }
  }
}

// Inner blocks s0 .. s0+cs-1 of op(Y) for the nbj blocks of y into ym
// (nc cs x nb nbj).
void ring_os_pack_y(const RingOs& p, const double* y, I nbj, I s0, I cs, double* ym) {
  const I ld = p.nc * cs;
  for (I jj = 0; jj < nbj; ++jj)
    for (I s = s0; s < s0 + cs; ++s)
      ring_os_copy(y + jj * p.Ya.B + ring_os_s(p, s) * p.Ya.S, p.cY, p.nc, p.nb, ym + p.nc * (s - s0) + ld * p.nb * jj,
                   ld);
}

// The nbj result blocks z to C (back = false) or C back to them: C(a + na r,
// b + nb j') for cZ = 1, C(b + nb j', a + na r) for cZ = -1. A slice's
// stored rows (a for cZ = 1, b for -1) are contiguous in both.
void ring_os_move_c(const RingOs& p, double* z, I nbj, double* cm, bool back) {
  const I rows = p.cZ == 1 ? p.M : p.nb * nbj;
  const I d1 = p.cZ == 1 ? p.na : p.nb, d2 = p.cZ == 1 ? p.nb : p.na;
  for (I jj = 0; jj < nbj; ++jj)
    for (I r = 0; r < p.nr; ++r) {
      double* zs = z + jj * p.Za.B + ring_os_r(p, r) * p.Za.S;
      double* cs = cm + (p.cZ == 1 ? p.na * r + rows * p.nb * jj : p.nb * jj + rows * p.na * r);
      for (I q = 0; q < d2; ++q) {
        double* zq = zs + d1 * q;
        double* cq = cs + rows * q;
        if (back) {
          for (I e = 0; e < d1; ++e) zq[e] = cq[e];
        } else {
          for (I e = 0; e < d1; ++e) cq[e] = zq[e];
        }
      }
    }
}

// Blocks among the first n that this process owns.
I own_count(I n) { return n > msg_rank ? (n - msg_rank + msg_nproc - 1) / msg_nproc : 0; }

// Doubles free below the arena's peak use so far (what a call can take
// without raising the reported peak).
I room_below_peak() {
  const I used = mem_capacity() - mem_left() - 64;
  return (mem_peak() - used - 128) / 8 - 256;
}

// The nbj result blocks of a batch: C from them, each chunk of inner
// blocks multiplied in, C back to them.
void ring_os_batch(const RingOs& p, const double* y, double* z, I nbj, I cs, double* pm, double* ym, double* cm,
                   double* x, double alpha) {
  if (p.M == 0 || p.ns == 0) return;
  ring_os_move_c(p, z, nbj, cm, false);
  const I n = p.nb * nbj;
  for (I s0 = 0; s0 < p.ns; s0 += cs) {
    const I c = s0 + cs < p.ns ? cs : p.ns - s0;
    if (cs < p.ns) ring_os_pack_x(p, s0, c, pm, x);
    ring_os_pack_y(p, y, nbj, s0, c, ym);
    const I kin = p.nc * c;
    if (p.cZ == 1)
      gemm(pm, p.M, 1, ym, kin, 1, cm, p.M, p.M, kin, n, alpha, 1.0);
    else
      gemm(ym, kin, -1, pm, p.M, -1, cm, n, n, kin, p.M, alpha, 1.0);
  }
  ring_os_move_c(p, z, nbj, cm, true);
}

void ring_os_y_blocks(const char* k, bool x_by_i, const char* Z, const char* X, const char* Y, int ni, int nj, int nk,
                      int na, int nb, int nc, int cX, int cY, int cZ, double alpha, double beta) {
  check_codes(cX, cY, cZ, k);
  Timers t("vvvooo terms", "XacikYcbkj");
  RingOs p{cZ == 1 ? dist(Z, na, nb, ni, nj, k) : dist(Z, nb, na, ni, nj, k),
           x_by_i ? (cX == 1 ? dist(X, nc, na, nk, ni, k) : dist(X, na, nc, nk, ni, k))
                  : (cX == 1 ? dist(X, na, nc, ni, nk, k) : dist(X, nc, na, ni, nk, k)),
           cY == 1 ? dist(Y, nc, nb, nk, nj, k) : dist(Y, nb, nc, nk, nj, k),
           x_by_i, na, nb, nc, ni, nj, nk, cX, cY, cZ, 0, 0, 0};
  p.nr = x_by_i ? own_count(ni) : ni;
  p.ns = x_by_i ? nk : own_count(nk);
  p.M = p.na * p.nr;
  Work w;
  double* x = w.take(p.Xa.B);
  // Every inner block at once and as many blocks j per batch as fit below
  // the peak; else chunks of inner blocks for one block j at a time. At
  // least one inner block and one block j.
  const I base = p.Ya.B + p.Za.B + p.M * p.nb, whole = p.M * p.nc * p.ns;
  const I minimal = p.nc * p.M + base + p.nc * p.nb;
  const I room = std::max(room_below_peak() - I{64}, minimal), jmax = (p.nj + msg_nproc - 1) / msg_nproc;
  I cs = p.ns > 0 ? p.ns : 1, nbj = 1;
  if (whole + base + p.nc * p.ns * p.nb <= room)
    nbj = std::clamp((room - whole) / std::max(base + p.nc * p.ns * p.nb, I{1}), I{1}, std::max(jmax, I{1}));
  else  // (empty spaces: no room needed per block)
    cs = std::clamp((room - base) / std::max(p.nc * (p.M + p.nb), I{1}), I{1}, std::max(p.ns, I{1}));
  if (jmax > 1) nbj = tc_min_over_processes(nbj);  // one block j per owner: nothing to agree on
  double* y = w.take(p.Ya.B * nbj);
  double* z = w.take(p.Za.B * nbj);
  double* cm = w.take(p.M * p.nb * nbj);
  double* pm = w.take(p.M * p.nc * cs);
  double* ym = w.take(p.nc * cs * p.nb * nbj);
  if (cs >= p.ns) ring_os_pack_x(p, 0, p.ns, pm, x);
  for (int o = 0; o < msg_nproc; ++o)
    for (I j0 = o; j0 < p.nj; j0 += nbj * msg_nproc) {
      const I n = std::min(nbj, (p.nj - 1 - j0) / msg_nproc + 1);  // blocks j0, j0 + nproc, ...
      for (I q = 0; q < n; ++q) {
        const I j = j0 + q * msg_nproc;
        if (o == msg_rank) tc_read_block(p.Ya, 0, j, y + q * p.Ya.B);
        block_start(p.Za, j, z + q * p.Za.B, Form::scaled, beta);
      }
      bcast(y, n * p.Ya.B, o);
      ring_os_batch(p, y, z, n, cs, pm, ym, cm, x, alpha);
      // Beyond two processes the order in which a sum adds an element's
      // parts may follow how the message is cut: there each block is
      // summed on its own, as ever. With two it is one addition.
      if (msg_nproc <= 2)
        sum_onto(z, n * p.Za.B, o);
      else
        for (I q = 0; q < n; ++q) sum_onto(z + q * p.Za.B, p.Za.B, o);
      if (o == msg_rank)
        for (I q = 0; q < n; ++q) tc_write_block(p.Za, 0, j0 + q * msg_nproc, z + q * p.Za.B);
    }
}

}  // namespace

void XacikYcbkj_os(const char* Z, const char* X, const char* Y, int ni, int nj, int nk, int na, int nb, int nc,
                   int cX, int cY, int cZ, double alpha, double beta) {
  ring_os_y_blocks("XacikYcbkj_os", false, Z, X, Y, ni, nj, nk, na, nb, nc, cX, cY, cZ, alpha, beta);
}

void XacikYbcjk(const char* Z, const char* X, const char* Y, int ni, int nj, int nk, int na, int nb, int nc, int cX,
                int cY, int cZ, double alpha, double beta) {
  const auto k = "XacikYbcjk";
  check_codes(cX, cY, cZ, k);
  Timers t("vvvooo terms", k);
  const TcArray Za = cZ == 1 ? dist(Z, na, nb, ni, nj, k) : dist(Z, nb, na, ni, nj, k);
  const TcArray Xa = cX == 1 ? dist(X, na, nc, ni, nk, k) : dist(X, nc, na, ni, nk, k);
  const TcArray Ya = cY == 1 ? dist(Y, nc, nb, nj, nk, k) : dist(Y, nb, nc, nj, nk, k);
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* ys = w.take(Ya.S);
  for (I j = 0; j < nj; ++j)
    summed_block(Za, j, nk, Form::scaled, beta, z, [&](I kk) {
      tc_read_block(Xa, 0, kk, x);
      read_slice(Ya, kk, j, ys);  // Y(.,.,j,k)
      for (I i = 0; i < ni; ++i) os_product(x + i * Xa.S, cX, ys, cY, z + i * Za.S, cZ, na, nb, nc, alpha);
    });
}

void XacikYcbkj_os_b(const char* Z, const char* X, const char* Y, int ni, int nj, int nk, int na, int nb, int nc,
                     int cX, int cY, int cZ, double alpha, double beta) {
  ring_os_y_blocks("XacikYcbkj_os_b", true, Z, X, Y, ni, nj, nk, na, nb, nc, cX, cY, cZ, alpha, beta);
}

// ---- pair kernels with four-index results ------------------------------------------------

namespace {

// The own blocks of A read once into memory below the arena's peak use so
// far (the reported peak stays as it is), own block b at (b / nproc) A.B; or
// nullptr when they do not fit there, the caller then reading each block as
// it needs it.
const double* hold_own_blocks(Work& w, const TcArray& A, I nblocks) {
  I nown = 0;
  for (I b = 0; b < nblocks; ++b) nown += mine(b) ? 1 : 0;
  const I used = mem_capacity() - mem_left() - 64;
  const I below_peak = mem_peak() - used - 128;
  if (nown == 0 || nown * A.B * 8 > below_peak) return nullptr;
  double* held = w.take(nown * A.B);
  for (I b = 0; b < nblocks; ++b)
    if (mine(b)) tc_read_block(A, 0, b, held + (b / msg_nproc) * A.B);
  return held;
}

// Own block b of A: from the held copy, or read into buf.
const double* own_block(const double* held, const TcArray& A, I b, double* buf) {
  if (held != nullptr) return held + (b / msg_nproc) * A.B;
  tc_read_block(A, 0, b, buf);
  return buf;
}

// klij and abkl share a frame (one operand held, the other broadcast block by block) but not the product or
// the roles of X and Y; each stays a loop of its own formula.
void klij(const char* label, const char* kernel, const char* Z, const char* X, const char* Y, int no1, int no2,
          int nv1, int nv2, double alpha) {
  Timers t("vvoooo terms", label);
  const TcArray Za = dist(Z, nv1, nv2, no1, no2, kernel), Xa = dist(X, no1, no2, no1, no2, kernel),
                Ya = dist(Y, nv1, nv2, no1, no2, kernel);
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  const double* held = hold_own_blocks(w, Ya, no2);
  const I q = I{nv1} * nv2, ld = I{no1} * no2;
  for (I j = 0; j < no2; ++j) {
    bcast_block(Xa, j, x);
    summed_block(Za, j, no2, Form::accumulate, 1.0, z, [&](I l) {
      // Z(ab,i) += sum_k Y(ab,k,l) X(k,l,i,j)
      gemm(own_block(held, Ya, l, y), q, 1, x + no1 * l, ld, 1, z, q, q, no1, no1, alpha, 1.0);
    });
  }
}

void abkl(const char* label, const char* kernel, const char* Z, const char* X, const char* Y, int no1, int no2,
          int nv1, int nv2, bool combine, double alpha, double beta) {
  Timers t("vvoooo terms", label);
  const TcArray Za = dist(Z, no1, no2, no1, no2, kernel), Xa = dist(X, nv1, nv2, no1, no2, kernel),
                Ya = dist(Y, nv1, nv2, no1, no2, kernel);
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  const double* held = hold_own_blocks(w, Xa, no2);
  const I q = I{nv1} * nv2, ld = I{no1} * no2, m = I{no1} * own_count(no2);
  // With the own blocks held, one product for all of them: rows k + no1 l'
  // of the own l' in turn, the rows k of column l of Z (all of Z on one
  // process, else gathered into c and put back), each element the same
  // chain of multiply-adds as one product per block gives.
  double* c = held != nullptr && msg_nproc > 1 ? w.take(m * no1) : nullptr;
  for (I j = 0; j < no2; ++j) {
    bcast_block(Ya, j, y);
    if (combine) spin_combine(y, no1, nv1);
    if (held == nullptr) {
      summed_block(Za, j, no2, Form::scaled, beta, z, [&](I l) {
        // Z(k,l,i) += sum_ab X(ab,k,l) Y'(ab,i,j): rows k of column l
        gemm(own_block(held, Xa, l, x), q, -1, y, q, 1, z + no1 * l, ld, no1, q, no1, alpha, 1.0);
      });
      continue;
    }
    block_start(Za, j, z, Form::scaled, beta);
    if (c == nullptr) {
      gemm(held, q, -1, y, q, 1, z, ld, m, q, no1, alpha, 1.0);
    } else {
      for (I i = 0; i < no1; ++i)
        for (I l = msg_rank, r = 0; l < no2; l += msg_nproc, r += no1)
          for (I k = 0; k < no1; ++k) c[r + k + m * i] = z[k + no1 * l + ld * i];
      gemm(held, q, -1, y, q, 1, c, m, m, q, no1, alpha, 1.0);
      for (I i = 0; i < no1; ++i)
        for (I l = msg_rank, r = 0; l < no2; l += msg_nproc, r += no1)
          for (I k = 0; k < no1; ++k) z[k + no1 * l + ld * i] = c[r + k + m * i];
    }
    block_finish(Za, j, z);
  }
}

}  // namespace

void XklijYabkl(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  klij("XklijYabkl", "XklijYabkl", Z, X, Y, no, no, nv, nv, alpha);
}

void XklijYabkl_os(const char* Z, const char* X, const char* Y, int no1, int no2, int nv1, int nv2, double alpha) {
  klij("XklijYabkl", "XklijYabkl_os", Z, X, Y, no1, no2, nv1, nv2, alpha);
}

void XabklYabij(const char* Z, const char* X, const char* Y, int no, int nv, int mode, double alpha, double beta) {
  abkl("XabklYabij", "XabklYabij", Z, X, Y, no, no, nv, nv, mode == -2, alpha, beta);
}

void XabklYabij_os(const char* Z, const char* X, const char* Y, int no1, int no2, int nv1, int nv2, double alpha,
                   double beta) {
  abkl("XabklYabij", "XabklYabij_os", Z, X, Y, no1, no2, nv1, nv2, false, alpha, beta);
}

void XabklYabij_os_spins(const char* Zaa, const char* Zbb, const char* Zab, const char* Xaa, const char* Xbb,
                         const char* Xab, const char* Yaa, const char* Ybb, const char* Yab, int oa, int ob, int va,
                         int vb, double alpha, double beta) {
  XabklYabij_os(Zaa, Xaa, Yaa, oa, oa, va, va, alpha, beta);
  XabklYabij_os(Zbb, Xbb, Ybb, ob, ob, vb, vb, alpha, beta);
  XabklYabij_os(Zab, Xab, Yab, oa, ob, va, vb, 2.0 * alpha, beta);
}

void XbiklYbajl(const char* Z, const char* X, const char* Y, int no, int nv) {
  const auto k = "XbiklYbajl";
  Timers t("vvoooo terms", k);
  const TcArray Za = dist(Z, nv, no, no, no, k), Xa = dist(X, nv, no, no, no, k), Ya = dist(Y, nv, nv, no, no, k);
  const I v = nv, o = no, s = v * v, oo = o * o;
  Work w;
  double* z = w.take(o * Za.B);  // every block j: Z(a,k,i) at a + v k + v o i + B j
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  double* wz = w.take(v * oo);
  zero(z, o * Za.B);
  for (I l = 0; l < o; ++l) {
    if (!mine(l)) continue;
    tc_read_block(Xa, 0, l, x);
    tc_read_block(Ya, 0, l, y);
    // Z(a,k,i) += sum_b Y(b,a,j,l) X(b,i,k,l): W(a, i + o k) for each j.
    for (I j = 0; j < o; ++j) {
      gemm(y + j * s, v, -1, x, v, 1, wz, v, v, v, oo, 1.0, 0.0);
      double* zj = z + j * Za.B;
      for (I kk = 0; kk < o; ++kk)
        for (I i = 0; i < o; ++i) {
          const double* src = wz + v * (i + o * kk);
          double* dst = zj + v * kk + v * o * i;
          for (I a = 0; a < v; ++a) dst[a] += src[a];
        }
    }
    // Z(a,k,i) += sum_b Y(a,b,i,l) X(b,j,k,l): W(a, j + o k) for each i.
    for (I i = 0; i < o; ++i) {
      gemm(y + i * s, v, 1, x, v, 1, wz, v, v, v, oo, 1.0, 0.0);
      for (I kk = 0; kk < o; ++kk)
        for (I j = 0; j < o; ++j) {
          const double* src = wz + v * (j + o * kk);
          double* dst = z + j * Za.B + v * kk + v * o * i;
          for (I a = 0; a < v; ++a) dst[a] += src[a];
        }
    }
  }
  for (I j = 0; j < o; ++j) block_finish(Za, j, z + j * Za.B);
}

void XbjklYabil(const char* Z, const char* X, const char* Y, int no, int nv) {
  const auto k = "XbjklYabil";
  Timers t("vvoooo terms", k);
  const TcArray Za = dist(Z, nv, no, no, no, k), Xa = dist(X, nv, no, no, no, k), Ya = dist(Y, nv, nv, no, no, k);
  const I v = nv, o = no, s = v * v, oo = o * o;
  Work w;
  double* z = w.take(o * Za.B);
  double* h = w.take(o * Xa.B);  // H(b, j + o k, l) = X(b,j,l,k) at b + v (j + o k) + v o o l
  double* blk = w.take(Xa.B);
  double* y = w.take(Ya.B);
  double* wz = w.take(v * oo);
  zero(h, o * Xa.B);
  for (I kk = 0; kk < o; ++kk) {
    if (!mine(kk)) continue;
    tc_read_block(Xa, 0, kk, blk);
    for (I l = 0; l < o; ++l)
      for (I j = 0; j < o; ++j)
        for (I b = 0; b < v; ++b) h[b + v * (j + o * kk) + v * oo * l] = blk[b + v * j + v * o * l];
  }
  // Every process filled its own blocks k: the sums are exact.
  sum_onto(h, o * Xa.B, 0);
  bcast(h, o * Xa.B, 0);
  zero(z, o * Za.B);
  for (I l = 0; l < o; ++l) {
    if (!mine(l)) continue;
    tc_read_block(Ya, 0, l, y);
    spin_combine(y, o, v);
    // Z(a,k,i) -= sum_b Y'(a,b,i,l) X(b,j,l,k): W(a, j + o k) for each i.
    for (I i = 0; i < o; ++i) {
      gemm(y + i * s, v, 1, h + v * oo * l, v, 1, wz, v, v, v, oo, 1.0, 0.0);
      for (I kk = 0; kk < o; ++kk)
        for (I j = 0; j < o; ++j) {
          const double* src = wz + v * (j + o * kk);
          double* dst = z + j * Za.B + v * kk + v * o * i;
          for (I a = 0; a < v; ++a) dst[a] -= src[a];
        }
    }
  }
  for (I j = 0; j < o; ++j) block_finish(Za, j, z + j * Za.B);
}

namespace {

// G(b,l,k) = X(b,j,l,k) for every block k, on every process (X (nb,nk,nl,nk)).
void gather_panel(const TcArray& Xa, I j, I nb, I nk, I nl, double* g, double* blk) {
  zero(g, nb * nl * nk);
  for (I kk = 0; kk < nk; ++kk) {
    if (!mine(kk)) continue;
    tc_read_block(Xa, 0, kk, blk);
    for (I l = 0; l < nl; ++l)
      for (I b = 0; b < nb; ++b) g[b + nb * l + nb * nl * kk] = blk[b + nb * j + nb * nk * l];
  }
  sum_onto(g, nb * nl * nk, owner(j));
  bcast(g, nb * nl * nk, owner(j));
}

}  // namespace

void XbilkYbalj(const char* Z, const char* X, const char* Y, int ni, int nk, int nl, int na, int nb, double alpha,
                double beta) {
  const auto k = "XbilkYbalj";
  Timers t("vvoooo terms", k);
  const TcArray Za = dist(Z, na, nk, ni, nk, k), Xa = dist(X, nb, ni, nl, nk, k), Ya = dist(Y, nb, na, nl, nk, k);
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  for (I j = 0; j < nk; ++j) {
    bcast_block(Ya, j, y);
    summed_block(Za, j, nk, Form::scaled, beta, z, [&](I kk) {
      tc_read_block(Xa, 0, kk, x);
      // Z(a,k,i) += sum_b Y(b,a,l,j) X(b,i,l,k), for each l
      for (I l = 0; l < nl; ++l)
        gemm(y + l * I{nb} * na, nb, -1, x + l * I{nb} * ni, nb, 1, z + I{na} * kk, I{na} * nk, na, nb, ni, alpha,
             1.0);
    });
  }
}

void XbilkYbalj_b(const char* Z, const char* X, const char* Y, int ni, int nk, int nl, int na, int nb, double alpha,
                  double beta) {
  const auto k = "XbilkYbalj_b";
  Timers t("vvoooo terms", "XbilkYbalj");
  const TcArray Za = dist(Z, na, nk, ni, nk, k), Xa = dist(X, nb, ni, nk, nl, k), Ya = dist(Y, na, nb, nl, nk, k);
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  for (I j = 0; j < nk; ++j) {
    bcast_block(Ya, j, y);
    summed_block(Za, j, nl, Form::scaled, beta, z, [&](I l) {
      tc_read_block(Xa, 0, l, x);
      // Z(a,k,i) += sum_b Y(a,b,l,j) X(b,i,k,l), for each k
      for (I kk = 0; kk < nk; ++kk)
        gemm(y + l * I{na} * nb, na, 1, x + kk * I{nb} * ni, nb, 1, z + I{na} * kk, I{na} * nk, na, nb, ni, alpha,
             1.0);
    });
  }
}

void XbjlkYabil(const char* Z, const char* X, const char* Y, int ni, int nk, int nl, int na, int nb, double alpha,
                double beta) {
  const auto k = "XbjlkYabil";
  Timers t("vvoooo terms", k);
  const TcArray Za = dist(Z, na, nk, ni, nk, k), Xa = dist(X, nb, nk, nl, nk, k), Ya = dist(Y, na, nb, ni, nl, k);
  Work w;
  double* z = w.take(Za.B);
  double* g = w.take(I{nb} * nl * nk);
  double* blk = w.take(Xa.B);
  double* y = w.take(Ya.B);
  for (I j = 0; j < nk; ++j) {
    gather_panel(Xa, j, nb, nk, nl, g, blk);
    summed_block(Za, j, nl, Form::scaled, beta, z, [&](I l) {
      tc_read_block(Ya, 0, l, y);
      // Z(a,k,i) += sum_b Y(a,b,i,l) G(b,l,k)
      for (I i = 0; i < ni; ++i)
        gemm(y + i * I{na} * nb, na, 1, g + I{nb} * l, I{nb} * nl, 1, z + I{na} * nk * i, na, na, nb, nk, alpha, 1.0);
    });
  }
}

namespace {

void abjk(const char* kernel, bool combine, const char* Z, const char* X, const char* Y, int no1, int no2, int nv1,
          int nv2, double alpha) {
  Timers t("vvvooo terms", "XabjkYcijk");
  const TcArray Za = dist(Z, nv1, nv2, nv1, no2, kernel), Xa = dist(X, nv1, nv2, no1, no2, kernel),
                Ya = dist(Y, nv1, no2, no1, no2, kernel);
  Work w;
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  const I q = I{nv1} * nv2, ly = I{nv1} * no2;
  for (I i = 0; i < no2; ++i)
    summed_block(Za, i, no2, Form::accumulate, 1.0, z, [&](I kk) {
      tc_read_block(Xa, 0, kk, x);
      tc_read_block(Ya, 0, kk, y);
      if (combine) spin_combine(x, no1, nv1);
      // Z(ab,c) += sum_j X'(ab,j,k) Y(c,i,j,k)
      gemm(x, q, 1, y + I{nv1} * i, ly, -1, z, q, q, no1, nv1, alpha, 1.0);
    });
}

}  // namespace

void XabjkYcijk(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  abjk("XabjkYcijk", true, Z, X, Y, no, no, nv, nv, alpha);
}

void XabjkYcijk_os(const char* Z, const char* X, const char* Y, int no1, int no2, int nv1, int nv2, double alpha) {
  abjk("XabjkYcijk_os", false, Z, X, Y, no1, no2, nv1, nv2, alpha);
}

// ---- two-index results ----------------------------------------------------------------------

void XabikYabjk(const char* X, const char* Y, const char* Z, int no, int nv, double alpha, double beta) {
  const auto k = "XabikYabjk";
  Timers t("vvooo  terms", k);
  const TcArray Xa = dist(X, nv, nv, no, no, k), Ya = dist(Y, nv, nv, no, no, k), Za = master2(Z, no, no, k);
  const I q = I{nv} * nv;
  master_from_xy_blocks(Za, Xa, Ya, Form::scaled, beta, [&](I, double* x, double* y, double* z) {
    spin_combine(y, no, nv);
    gemm(x, q, -1, y, q, 1, z, no, no, q, no, alpha, 1.0);
  });
}

void XabikYabjk_os(const char* X, const char* Y, const char* Z, int no1, int no2, int nv1, int nv2, double alpha,
                   double beta) {
  const auto k = "XabikYabjk_os";
  Timers t("vvooo  terms", "XabikYabjk");
  const TcArray Xa = dist(X, nv1, nv2, no1, no2, k), Ya = dist(Y, nv1, nv2, no1, no2, k), Za = master2(Z, no1, no1, k);
  const I q = I{nv1} * nv2;
  master_from_xy_blocks(Za, Xa, Ya, Form::scaled, beta, [&](I, double* x, double* y, double* z) {
    gemm(x, q, -1, y, q, 1, z, no1, no1, q, no1, alpha, 1.0);
  });
}

void XabkiYabkj(const char* X, const char* Y, const char* Z, int no1, int no2, int nv1, int nv2, double alpha,
                double beta) {
  const auto k = "XabkiYabkj";
  Timers t("vvooo  terms", k);
  const TcArray Xa = dist(X, nv1, nv2, no1, no2, k), Ya = dist(Y, nv1, nv2, no1, no2, k), Za = master2(Z, no2, no2, k);
  Work w;
  double* z = w.take(Za.S);
  double* x = w.take(Xa.B);
  double* y = w.take(Ya.B);
  master_start(Za, z, Form::scaled, beta);
  for (I j = 0; j < no2; ++j) {
    bcast_block(Ya, j, y);
    for (I i = 0; i < no2; ++i) {
      if (!mine(i)) continue;
      tc_read_block(Xa, 0, i, x);
      double d = 0.0;
      for (I p = 0; p < Xa.B; ++p) d += x[p] * y[p];
      z[i + I{no2} * j] += alpha * d;
    }
  }
  master_finish(Za, z);
}

void XacijYbcij(const char* X, const char* Y, const char* Z, int no, int nv, double alpha, double beta) {
  const auto k = "XacijYbcij";
  Timers t("vvvoo  terms", k);
  const TcArray Xa = dist(X, nv, nv, no, no, k), Ya = dist(Y, nv, nv, no, no, k), Za = master2(Z, nv, nv, k);
  const I v = nv, s = v * v;
  master_from_xy_blocks(Za, Xa, Ya, Form::scaled, beta, [&](I, double* x, double* y, double* z) {
    spin_combine(y, no, v);
    for (I i = 0; i < no; ++i) gemm(x + i * s, v, 1, y + i * s, v, -1, z, v, v, v, v, alpha, 1.0);
  });
}

void XacijYbcij_os(const char* X, const char* Y, const char* Z, int no1, int no2, int nv1, int nv2, int code,
                   double alpha, double beta) {
  const auto k = "XacijYbcij_os";
  if (code != 1 && code != -1) refuse(k, "unknown code", code);
  Timers t("vvvoo  terms", "XacijYbcij");
  const TcArray Xa = code == 1 ? dist(X, nv1, nv2, no1, no2, k) : dist(X, nv2, nv1, no1, no2, k);
  const TcArray Ya = code == 1 ? dist(Y, nv1, nv2, no1, no2, k) : dist(Y, nv2, nv1, no1, no2, k);
  const TcArray Za = master2(Z, nv1, nv1, k);
  const I s = I{nv1} * nv2, ld = code == 1 ? nv1 : nv2;
  master_from_xy_blocks(Za, Xa, Ya, Form::scaled, beta, [&](I, double* x, double* y, double* z) {
    for (I i = 0; i < no1; ++i) gemm(x + i * s, ld, code, y + i * s, ld, -code, z, nv1, nv1, nv2, nv1, alpha, 1.0);
  });
}
