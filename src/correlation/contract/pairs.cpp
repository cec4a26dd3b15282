// Partial traces of four-index arrays, master-matrix helpers, and the pair
// average, transposition and antisymmetrisation of doubles.
#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_detail.hpp"
#include "runtime/linalg/mat.hpp"

using namespace tck;

namespace {

using I = int64_t;

// Transposes the master's square Z in place (before and after the
// accumulation of a flag -1 trace, so that contributions land transposed).
void transpose_square(double* z, I n) {
  // The weights 0 and 1 drop the matrix's own entries and keep only those of its transpose, with
  // source and target the same buffer.
  if (n > 0) mat_transpose_combine(z, z, static_cast<int>(n), 0.0, 1.0);
}

}  // namespace

// Forms Z(p,i) = sum_k 2 X(p,k,i,k) - X(p,k,k,i). A block fixes only the last index, so block kk
// adds to column i through the first term and to column kk through the second; every process may
// touch any column, and the partial matrices have to be summed. For i = kk both terms read the
// same column, leaving a net factor of 1.
void tc_pair_slice_sum(const char* X, const char* Z, int no, int nv) {
  const auto k = "tc_pair_slice_sum";
  const TcArray Xa = dist(X, nv, no, no, no, k), Za = master2(Z, nv, no, k);
  master_from_blocks(Za, Xa, Form::overwrite, 0.0, [&](I kk, const double* x, double* z) {
    for (I i = 0; i < no; ++i) {
      axpy(z + i * nv, x + nv * kk + i * nv * no, nv, 2.0);  // 2 X(.,k,i,k) into column i
      axpy(z + kk * nv, x + nv * i + i * nv * no, nv, -1.0);  // -X(.,i,i,k) into column k
    }
  });
}

// Adds alpha sum_k X(p,k,i,k) to beta Z. There is no exchange term here, so the traced range nk
// may differ from ni.
void tc_pair_slice_sum_os(const char* X, const char* Z, int ni, int nk, int nv, double alpha, double beta) {
  const auto k = "tc_pair_slice_sum_os";
  const TcArray Xa = dist(X, nv, nk, ni, nk, k), Za = master2(Z, nv, ni, k);
  master_from_blocks(Za, Xa, Form::scaled, beta, [&](I kk, const double* x, double* z) {
    for (I i = 0; i < ni; ++i) axpy(z + i * nv, x + nv * kk + i * I{nv} * nk, nv, alpha);
  });
}

// With flag -1 the first and third indices are traced instead of the second and fourth. The traced
// index then runs along a row of the slice, with stride n, hence the element loop in place of
// axpy.
void tc_pair_slice_sum_b(const char* X, const char* Z, int n, int flag) {
  const auto k = "tc_pair_slice_sum_b";
  const TcArray Xa = dist(X, n, n, n, n, k), Za = master2(Z, n, n, k);
  const I nn = I{n} * n;
  master_from_blocks(Za, Xa, Form::overwrite, 0.0, [&](I kk, const double* x, double* z) {
    for (I i = 0; i < n; ++i) {
      const double* s = x + i * nn;  // slice i of block kk: X(p,q,i,kk) at p + n q
      if (flag != -1) {
        // 2 X(p,k,i,k) into Z(p,i); -X(p,i,i,k) into Z(p,k)
        axpy(z + i * n, s + n * kk, n, 2.0);
        axpy(z + kk * n, s + n * i, n, -1.0);
      } else {
        // 2 X(k,p,k,i) into Z(p,i) with block i = kk, slice k = i:
        // element X(i,p,i,kk) -> Z(p,kk); -X(k,p,i,k): X(kk,p,i,kk) -> Z(p,i)
        for (I p = 0; p < n; ++p) {
          z[p + n * kk] += 2.0 * s[i + n * p];
          z[p + n * i] -= s[kk + n * p];
        }
      }
    }
  });
}

void tc_pair_slice_sum_os_b(const char* X, const char* Z, int n, int nb, double alpha, double beta) {
  const auto k = "tc_pair_slice_sum_os_b";
  const TcArray Xa = dist(X, n, nb, n, nb, k), Za = master2(Z, n, n, k);
  master_from_blocks(Za, Xa, Form::scaled, beta, [&](I kk, const double* x, double* z) {
    for (I i = 0; i < n; ++i) axpy(z + i * n, x + n * kk + i * I{n} * nb, n, alpha);
  });
}

// Traces the first and third indices, so block kk contributes to column kk of Z alone.
void tc_pair_slice_sum_os_c(const char* X, const char* Z, int n, int m, double alpha, double beta) {
  const auto k = "tc_pair_slice_sum_os_c";
  const TcArray Xa = dist(X, n, m, n, m, k), Za = master2(Z, m, m, k);
  master_from_blocks(Za, Xa, Form::scaled, beta, [&](I kk, const double* x, double* z) {
    for (I i = 0; i < n; ++i)
      for (I p = 0; p < m; ++p) z[p + m * kk] += alpha * x[i + n * p + i * I{n} * m];
  });
}

// Adds alpha sum_k X(a,b,k,k) to beta Z, or the transpose of that sum when flag is -1.
void tc_diag_pair_sum(const char* X, const char* Z, int no, int nv, int flag, double alpha, double beta) {
  const auto k = "tc_diag_pair_sum";
  const TcArray Xa = dist(X, nv, nv, no, no, k), Za = master2(Z, nv, nv, k);
  const I vv = I{nv} * nv;
  Work w;
  double* z = w.take(vv);
  double* x = w.take(Xa.B);
  master_start(Za, z, Form::scaled, beta);
  // Transposing the start value here and the total at the end leaves beta Z as it was and
  // transposes just the sum: X(b,a,k,k) is added at (b,a) and ends up in Z(a,b).
  if (flag == -1 && msg_master) transpose_square(z, nv);
  for (I kk = 0; kk < no; ++kk)
    if (mine(kk)) {
      read_slice(Xa, kk, kk, x);
      axpy(z, x, vv, alpha);
    }
  sum_onto(z, vv, 0);
  // This has to follow the summation, because the other processes' contributions arrive
  // untransposed.
  if (flag == -1 && msg_master) transpose_square(z, nv);
  if (msg_master && vv > 0) tc_write_block(Za, 0, 0, z);
}

void tc_slice_traces(const char* X, const char* Z, int no, int nv, int flag, double alpha, double beta) {
  const auto k = "tc_slice_traces";
  const TcArray Xa = dist(X, nv, nv, no, no, k), Za = master2(Z, no, no, k);
  const I vv = I{nv} * nv;
  Work w;
  double* z = w.take(I{no} * no);
  double* x = w.take(Xa.B);
  master_start(Za, z, Form::scaled, beta);
  if (flag == -1 && msg_master) transpose_square(z, no);
  for (I j = 0; j < no; ++j) {
    if (!mine(j)) continue;
    tc_read_block(Xa, 0, j, x);
    for (I i = 0; i < no; ++i) {
      double t = 0.0;
      // The diagonal of slice i has stride nv + 1: for nv = 3 the offsets within the slice are 0,
      // 4 and 8.
      for (I a = 0; a < nv; ++a) t += x[i * vv + a + nv * a];
      z[i + no * j] += alpha * t;
    }
  }
  sum_onto(z, I{no} * no, 0);
  if (flag == -1 && msg_master) transpose_square(z, no);
  if (msg_master && no > 0) tc_write_block(Za, 0, 0, z);
}

void tc_trace_bcast(const char* A, double* out, int n) {
  const TcArray Aa = master2(A, n, n, "tc_trace_bcast");
  double t = 0.0;
  if (msg_master && n > 0) {
    Work w;
    double* a = w.take(Aa.S);
    tc_read_block(Aa, 0, 0, a);
    for (I p = 0; p < n; ++p) t += a[p + I{n} * p];
  }
  // Every process must make this call, since all take part in the broadcast; the others' zero is
  // replaced by the master's trace. For n <= 0 the result is 0.
  bcast(&t, 1, 0);
  *out = t;
}

void tc_symmetrize_square(const char* A, int n) {
  if (!msg_master || n <= 0) return;
  const TcArray Aa = master2(A, n, n, "tc_symmetrize_square");
  Work w;
  double* a = w.take(Aa.S);
  tc_read_block(Aa, 0, 0, a);
  mat_transpose_combine(a, a, n, 0.5, 0.5);
  tc_write_block(Aa, 0, 0, a);
}

namespace {

// For every pair j <= i: S = slice (j, i) held by the owner of block i, T =
// slice (i, j) by the owner of j; each side gets update(own, partner).
template <class Update>
void pair_exchange(const char* Z, int no, int nv, const char* kernel, Update update) {
  Timers t("vvoo   terms", "Xbaji");
  const TcArray Za = dist(Z, nv, nv, no, no, kernel);
  const I s = I{nv} * nv;
  Work w;
  double* a = w.take(s);
  double* b = w.take(s);
  double* c = w.take(s);
  double* d = w.take(s);
  // All processes walk the pairs in the same order, which keeps the messages of successive pairs
  // matched.
  for (I i = 0; i < no; ++i)
    for (I j = 0; j <= i; ++j) {
      const int oi = owner(i), oj = owner(j);
      if (i == j) {
        if (!mine(i)) continue;
        read_slice(Za, i, i, a);
        // The partner must be a copy: update overwrites its first argument while still reading
        // transposed elements of the second.
        for (I p = 0; p < s; ++p) b[p] = a[p];
        update(a, b, c);
        write_slice(Za, i, i, a);
        continue;
      }
      if (mine(i)) {  // S in a, partner T in b
        read_slice(Za, i, j, a);
        // The owner of i sends first and the owner of j receives first, so each send meets a
        // receive.
        if (oj != oi) {
          la_msg_doubles(a, s, oj, 's');
          la_msg_doubles(b, s, oj, 'r');
        }
      }
      if (mine(j)) {  // T in c, partner S in d
        read_slice(Za, j, i, c);
        if (oi != oj) {
          la_msg_doubles(d, s, oi, 'r');
          la_msg_doubles(c, s, oi, 's');
        } else {
          // With one owner for both sides, the old values are copied before either update runs, as
          // the first update overwrites a.
          for (I p = 0; p < s; ++p) {
            b[p] = c[p];
            d[p] = a[p];
          }
        }
      }
      if (mine(i)) {
        update(a, b, nullptr);
        write_slice(Za, i, j, a);
      }
      if (mine(j)) {
        update(c, d, nullptr);
        write_slice(Za, j, i, c);
      }
    }
}

}  // namespace

void Xbaji(const char* Z, int no, int nv, int flag) {
  // Flag 0 averages Z(a,b,i,j) with Z(b,a,j,i), so 3 and 5 both become 4; any other flag swaps
  // them.
  const double c1 = flag == 0 ? 0.5 : 0.0, c2 = flag == 0 ? 0.5 : 1.0;
  const int n = nv;
  // own = c1 own + c2 partner^T
  pair_exchange(Z, no, nv, "Xbaji", [=](double* own, const double* partner, double*) {
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < n; ++p) {
        const I e = p + I{n} * q;
        // Skipping the product when c1 is 0 keeps a NaN or infinity in the old value out of the
        // result.
        own[e] = (c1 != 0.0 ? c1 * own[e] : 0.0) + c2 * partner[q + I{n} * p];
      }
  });
}

void Xbaji_ss(const char* Z, int no, int nv) {
  const int n = nv;
  // D = own - partner; own = (D - D^T)/4
  pair_exchange(Z, no, nv, "Xbaji_ss", [=](double* own, const double* partner, double*) {
    const I s = I{n} * n;
    // A slice with i = j meets its own copy here and becomes zero. Input x already antisymmetric
    // in both pairs is unchanged: D = 2x, D - D^T = 4x, and a quarter of that is x.
    for (I p = 0; p < s; ++p) own[p] -= partner[p];
    if (n > 0) mat_transpose_combine(own, own, n, 0.25, -0.25);
  });
}
