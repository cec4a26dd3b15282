// Density back-transformation: the two-particle density blocks taken back
// to the AO basis one index at a time, retracing the four-index
// transformation, and at every index the orbital Lagrangian W(mu, k) added
// from the partly transformed integrals the forward transformation left.
//
// Contraction members (D, R, W, N, first, dims, nb) add to W(., first ..
// first + m - 1) the derivative with respect to C(., first + p) of the sum
// over all elements of R times the back-transformed D; the back steps (D,
// T, C, N, first, dims, nb, add) write that back-transformed density in
// the shape of R. Packed slices are symmetric N x N matrices.
#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"
#include "correlation/transform/transform_detail.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// mat_mult_kernel for operands that may be empty.
void mult(const double* A, const double* B, double* C, int m, int k, int n, int codeA, int codeB, int codeC,
          double alpha, double beta) {
  // Codes as the calls here use them: 1 takes a full matrix as stored, -1 its transpose, 0 a
  // packed symmetric matrix; k is the summed dimension. Only an empty result is skipped. With k =
  // 0 the kernel is still called, because a call with beta 0 has to set the m x n result even when
  // nothing is summed.
  if (m > 0 && n > 0) mat_mult_kernel(A, B, C, m, k, n, codeA, codeB, codeC, alpha, beta);
}

const char* const kBackSection = "density matrix transformation";

// The start of a density back-transformation: ends the run on a level
// other than 2 to 4; the heading, the timer, and the Lagrangians W zeroed.
void begin_back(const char* routine, int level, std::initializer_list<const char*> W, int N) {
  // The test stands outside the master's branch so that each process aborts on a bad level; only
  // the message is left to the master.
  if (level < 2 || level > 4) {
    if (msg_master) std::printf("\n %s: transformation level %d; levels 2 to 4 are defined\n", routine, level);
    msg_abort();
  }
  if (msg_master) {
    std::printf("\n Density Matrix Transformation:\n");
    std::fflush(stdout);
  }
  timer_op(kBackSection, '0');
  timer_op(kBackSection, '-');
  const int64_t NN = static_cast<int64_t>(N) * N;
  // W has to start at zero because contract_frame reads the stored columns and adds to them;
  // otherwise a second run would pile onto the Lagrangian of the first. Only the master reads and
  // writes W, so it alone clears the entries.
  if (msg_master) {
    double* z = mem_alloc_n<double>(NN);
    std::fill(z, z + NN, 0.0);
    for (const char* w : W) store_write(w, 0, z, 8 * NN);
    mem_free(z);
  }
}

void end_back() {
  timer_op(kBackSection, '+');
  timer_op(kBackSection, 'r');
}

// The columns (first .. first + m - 1) of the master's W summed with every
// process's contributions: X = W columns on the master, zero elsewhere;
// form(X, D block, R block, scratch) for every own block; X summed onto the
// master, which writes it back.
template <class Form>
void contract_frame(const char* routine, const TcArray& d, const TcArray& r, const char* W, int N, int first, int m,
                    int nb, int64_t scratch, Form form) {
  const int64_t Nm = static_cast<int64_t>(N) * m;
  if (msg_master) tc_array(W, N, N, 1, 0, 1, routine);
  // One arena block holds X, the D block, the R block and the scratch, in that order, so freeing X
  // at the end releases all four. form gets at most scratch doubles behind the R block.
  double* X = mem_alloc_n<double>(Nm + d.B + r.B + scratch);
  double *db = X + Nm, *rb = db + d.B, *sb = rb + r.B;
  // Only the master starts from the stored columns, so the old W enters the sum once. With an old
  // value of 5 and contributions 1, 2 and 3 from three processes the result is 5 + 1 + 2 + 3 = 11;
  // if the others read W too, the 5 would count three times.
  if (msg_master) {
    store_read(W, 8 * static_cast<int64_t>(first) * N, X, 8 * Nm);
  } else {
    std::fill(X, X + Nm, 0.0);
  }
  // Blocks are dealt out by rank: with nb = 5 and two processes, rank 0 takes 0, 2, 4 and rank 1
  // takes 1, 3. D and R must have the same last dimension nb, so that block s of both belongs to
  // the same process.
  for (int64_t s = msg_rank; s < nb; s += msg_nproc) {
    tc_read_block(d, 0, s, db);
    tc_read_block(r, 0, s, rb);
    form(X, db, rb, sb);
  }
  // Collective: each process has to get here with the same Nm, even one that owns no block because
  // nb is smaller than its rank + 1. The call must therefore stay outside the block loop and
  // outside any test on the rank.
  la_msg_doubles(X, Nm, 0, '+');
  // W is stored by columns, so column first begins first * N doubles into the entry: for N = 10
  // and first = 3 at byte 240. Columns outside the range are left as they are, which lets occupied
  // and virtual contractions fill one W in turn.
  if (msg_master) store_write(W, 8 * static_cast<int64_t>(first) * N, X, 8 * Nm);
  mem_free(X);
}

// The coefficient block (N x m) broadcast; for every own block: T read when
// keep, D read, form(T block, D block, C block, scratch), T written.
template <class Form>
void back_frame(const TcArray& d, const TcArray& t, const char* C, int N, int first, int m, int nb, bool keep,
                int64_t scratch, Form form) {
  const int64_t Nm = static_cast<int64_t>(N) * m;
  // The coefficients lead the block, followed by the D block, the T block and the scratch; freeing
  // cb releases them together.
  double* cb = mem_alloc_n<double>(Nm + d.B + t.B + scratch);
  double *db = cb + Nm, *tb = db + d.B, *sb = tb + t.B;
  // The master reads the columns and the broadcast hands them on. It is the only communication in
  // this frame: the loop below works on own blocks alone, so nothing has to be summed afterwards.
  if (msg_master) store_read(C, 8 * static_cast<int64_t>(first) * N, cb, 8 * Nm);
  la_msg_doubles(cb, Nm, 0, 'b');
  for (int64_t s = msg_rank; s < nb; s += msg_nproc) {
    // Without keep, tb is not loaded and from the second block on still holds the previous block's
    // result. A form called that way must therefore overwrite the whole T block, which the back
    // steps do with beta 0 or with add false in sym_half.
    if (keep) tc_read_block(t, 0, s, tb);
    tc_read_block(d, 0, s, db);
    form(tb, db, cb, sb);
    tc_write_block(t, 0, s, tb);
  }
  mem_free(cb);
}

// The N x m matrix (mu, q) = D(mu, x, q) of a (N, a, m) block: rows x N ..
// x N + N - 1 of the (a N) x m block.
void cut_rows(double* out, const double* D, int N, int a, int x, int m) {
  // The wanted rows lie a * N apart from one q to the next, and mult takes no leading dimension,
  // so they are gathered into a contiguous matrix first. For N = 4, a = 3, x = 1, q = 2 the copy
  // starts at element 4 * (1 + 3 * 2) = 28 of D.
  for (int64_t q = 0; q < m; ++q)
    for (int64_t mu = 0; mu < N; ++mu) out[mu + N * q] = D[mu + static_cast<int64_t>(N) * (x + a * q)];
}

// Packed T (+)= (F + F^T) / 2 of the full N x N F.
void sym_half(double* T, const double* F, int N, bool add) {
  // The partner integrals are symmetric in mu and nu, so only the symmetric part of F can
  // contribute to their sum with it. Averaging keeps that sum over ordered pairs: F(2,1) = 3 and
  // F(1,2) = 1 give 2 at packed place 2 * 3 / 2 + 1 = 4, counted twice as before. A diagonal
  // element comes out unchanged.
  for (int64_t mu = 0; mu < N; ++mu)
    for (int64_t nu = 0; nu <= mu; ++nu) {
      const double v = 0.5 * (F[mu + N * nu] + F[nu + N * mu]);
      double& t = T[mu * (mu + 1) / 2 + nu];
      t = add ? t + v : v;
    }
}

// Packed T (+)= the symmetric half of F = D C^T (F zero when D has no
// columns): D N x m, C N x m, F (N x N) scratch.
void sym_half_product(double* T, const double* D, const double* C, double* F, int N, int m, bool add) {
  // With m = 0 the product is empty but F still has to be defined: sym_half reads it in full, and
  // a call with add false must then clear T instead of leaving what the buffer held.
  if (m > 0) mat_mult_kernel(D, C, F, N, m, N, 1, -1, 1, 1.0, 0.0);
  else std::fill(F, F + static_cast<int64_t>(N) * N, 0.0);
  sym_half(T, F, N, add);
}

}  // namespace

// ---- contraction members -----------------------------------------------------------

void tran_back_contract_a(const char* D, const char* R, const char* W, int N, int first, int a, int b, int c,
                          int nb) {
  const char* routine = "tran_back_contract_a";
  check(routine, {N, first, a, b, c, nb});
  // D and R differ only in the first dimension, the index being differentiated. The remaining b
  // and c can therefore be run together as one summed index of length b * c, which must fit in an
  // int. tran_back_step_scaled is the matching step with the same shapes.
  const TcArray d = tc_array(D, a, b, c, nb, 1, routine), r = tc_array(R, N, b, c, nb, 1, routine);
  const int bc = b * c;
  contract_frame(routine, d, r, W, N, first, a, nb, 0, [&](double* X, const double* db, const double* rb, double*) {
    mult(rb, db, X, N, bc, a, 1, -1, 1, 1.0, 1.0);  // X(mu, p) += sum_qr R(mu, qr) D(p, qr)
  });
}

void tran_back_contract_neg(const char* D, const char* R, const char* W, int N, int first, int a, int b, int c,
                            int nb) {
  const char* routine = "tran_back_contract_neg";
  check(routine, {N, first, a, b, c, nb});
  const TcArray d = tc_array(D, a, b, c, nb, 1, routine), r = tc_array(R, N, a, c, nb, 1, routine);
  contract_frame(routine, d, r, W, N, first, b, nb, 0, [&](double* X, const double* db, const double* rb, double*) {
    // X(mu, q) -= sum over p and s of R(mu, p, s) D(p, q, s). The transformed index is the second
    // one of D, so first and the column count of X belong to b, not to a. The summed s separates
    // the two matrices, which is why the product is taken slice by slice.
    for (int64_t s = 0; s < c; ++s) mult(rb + r.S * s, db + d.S * s, X, N, a, b, 1, 1, 1, -1.0, 1.0);
  });
}

void tran_back_contract_slab(const char* D, const char* R, const char* W, int N, int first, int a, int b, int nb) {
  const char* routine = "tran_back_contract_slab";
  check(routine, {N, first, a, b, nb});
  // A second dimension of -1 asks for packed symmetric slices. The index to be differentiated is
  // the last one inside the D block, while the middle index x numbers the slices of R, so each
  // slice needs its own cut from D.
  const TcArray d = tc_array(D, N, a, b, nb, 1, routine), r = tc_array(R, N, -1, a, nb, 1, routine);
  const int64_t Nb = static_cast<int64_t>(N) * b;
  contract_frame(routine, d, r, W, N, first, b, nb, Nb, [&](double* X, const double* db, const double* rb, double* sb) {
    for (int x = 0; x < a; ++x) {
      cut_rows(sb, db, N, a, x, b);
      mult(rb + r.S * x, sb, X, N, N, b, 0, 1, 1, 1.0, 1.0);  // X(nu, q) += R_x(nu mu) D(mu, x, q)
    }
  });
}

void tran_back_contract_sym(const char* D, const char* R, const char* W, int N, int first, int a, int b, int nb) {
  const char* routine = "tran_back_contract_sym";
  check(routine, {N, first, a, b, nb});
  const TcArray d = tc_array(D, N, a, b, nb, 1, routine), r = tc_array(R, N, -1, b, nb, 1, routine);
  contract_frame(routine, d, r, W, N, first, a, nb, 0, [&](double* X, const double* db, const double* rb, double*) {
    // X(nu, p) += sum over mu of R_s(nu mu) D(mu, p, s). Unlike in the slab member the transformed
    // index comes right after mu, so a slice of D is already the N x a matrix the product needs
    // and no scratch is taken.
    for (int64_t s = 0; s < b; ++s) mult(rb + r.S * s, db + d.S * s, X, N, N, a, 0, 1, 1, 1.0, 1.0);
  });
}

void tran_back_contract_b(const char* D, const char* R, const char* W, int N, int first, int a, int b, int nb) {
  const char* routine = "tran_back_contract_b";
  check(routine, {N, first, a, b, nb});
  const TcArray d = tc_array(D, N, a, b, nb, 1, routine), r = tc_array(R, N, N, b, nb, 1, routine);
  contract_frame(routine, d, r, W, N, first, a, nb, 0, [&](double* X, const double* db, const double* rb, double*) {
    // The slices of R are full and need not be symmetric. D shares their first index mu, and the
    // second index nu is the one that goes to W, hence the transpose: X(nu, p) += sum over mu of
    // R_s(mu, nu) D(mu, p, s).
    for (int64_t s = 0; s < b; ++s) mult(rb + r.S * s, db + d.S * s, X, N, N, a, -1, 1, 1, 1.0, 1.0);
  });
}

void tran_back_contract_pairs(const char* D, const char* R, const char* W, int N, int first, int a, int nb) {
  const char* routine = "tran_back_contract_pairs";
  check(routine, {N, first, a, nb});
  const TcArray d = tc_array(D, N, -1, a, nb, 1, routine), r = tc_array(R, N, -1, N, nb, 1, routine);
  // NN is the length of a packed slice here, N (N + 1) / 2, not N squared. The kernel takes int
  // dimensions, so N can be at most 65535, where the length is 2147450880.
  const int NN = static_cast<int>(d.S);
  contract_frame(routine, d, r, W, N, first, a, nb, d.B, [&](double* X, const double* db, const double* rb, double* sb) {
    // Over all ordered pairs: twice the packed sum with halved diagonals.
    std::copy(db, db + d.B, sb);
    // An off-diagonal pair with R = 3 and D = 4 stands once in packed form, and the factor 2 below
    // gives 24 for its two orders. A diagonal pair has only one order: its D is halved to 2, and 2
    // * 3 * 2 = 12. The halving works on a copy because the frame passes the D block as const.
    for (int64_t p = 0; p < a; ++p) mat_sym_scale_diag(sb + d.S * p, N, 0.5);
    mult(rb, sb, X, N, NN, a, -1, 1, 1, 2.0, 1.0);
  });
}

void tran_back_contract_packed(const char* D, const char* R, const char* W, int N, int first, int a, int nb) {
  const char* routine = "tran_back_contract_packed";
  check(routine, {N, first, a, nb});
  const TcArray d = tc_array(D, N, N, a, nb, 1, routine), r = tc_array(R, N, -1, N, nb, 1, routine);
  const int64_t Na = static_cast<int64_t>(N) * a;
  contract_frame(routine, d, r, W, N, first, a, nb, Na, [&](double* X, const double* db, const double* rb, double* sb) {
    // The same contraction as in the slab member with the middle index running over the N basis
    // functions: X(nu, p) += sum over mu and l of R_l(nu mu) D(mu, l, p).
    for (int l = 0; l < N; ++l) {
      cut_rows(sb, db, N, N, l, a);  // D(mu, l, p)
      mult(rb + r.S * l, sb, X, N, N, a, 0, 1, 1, 1.0, 1.0);
    }
  });
}

// ---- back steps ------------------------------------------------------------------------

void tran_back_step_scaled(const char* D, const char* T, const char* C, int N, int first, int a, int b, int c, int nb,
                           int add) {
  const char* routine = "tran_back_step_scaled";
  check(routine, {N, first, a, b, c, nb});
  const TcArray d = tc_array(D, a, b, c, nb, 1, routine), t = tc_array(T, N, b, c, nb, 1, routine);
  const int bc = b * c;
  // add is used twice and both uses have to agree: it makes the frame load the old T block and it
  // sets beta to 1. With beta 1 but no load the product would be added to the previous block's
  // values.
  back_frame(d, t, C, N, first, a, nb, add != 0, 0, [&](double* tb, const double* db, const double* cb, double*) {
    mult(cb, db, tb, N, a, bc, 1, 1, 1, 1.0, add != 0 ? 1.0 : 0.0);
  });
}

void tran_back_step_neg(const char* D, const char* T, const char* C, int N, int first, int a, int b, int c, int nb) {
  const char* routine = "tran_back_step_neg";
  check(routine, {N, first, a, b, c, nb});
  const TcArray d = tc_array(D, a, b, c, nb, 1, routine), t = tc_array(T, N, a, c, nb, 1, routine);
  // keep is fixed to true because this term only ever subtracts from T. The partner must already
  // have been written in the same sweep by a direct step, or the subtraction starts from whatever
  // the entry held, with the default names the integrals.
  back_frame(d, t, C, N, first, b, nb, true, 0, [&](double* tb, const double* db, const double* cb, double*) {
    for (int64_t s = 0; s < c; ++s) mult(cb, db + d.S * s, tb + t.S * s, N, b, a, 1, -1, 1, -1.0, 1.0);
  });
}

void tran_back_step_slab(const char* D, const char* T, const char* C, int N, int first, int a, int b, int nb,
                         int add) {
  const char* routine = "tran_back_step_slab";
  check(routine, {N, first, a, b, nb});
  const TcArray d = tc_array(D, N, a, b, nb, 1, routine), t = tc_array(T, N, -1, a, nb, 1, routine);
  const int64_t NN = static_cast<int64_t>(N) * N, Nb = static_cast<int64_t>(N) * b;
  // The scratch is split in two: the first N x N doubles take the full product F, and the N x b
  // cut of D follows at sb + NN. Swapping the order means changing both offsets and the arguments
  // of sym_half_product.
  back_frame(d, t, C, N, first, b, nb, add != 0, NN + Nb, [&](double* tb, const double* db, const double* cb, double* sb) {
    for (int x = 0; x < a; ++x) {
      cut_rows(sb + NN, db, N, a, x, b);
      sym_half_product(tb + t.S * x, sb + NN, cb, sb, N, b, add != 0);
    }
  });
}

void tran_back_step_sym(const char* D, const char* T, const char* C, int N, int first, int a, int b, int nb,
                        int add) {
  const char* routine = "tran_back_step_sym";
  check(routine, {N, first, a, b, nb});
  const TcArray d = tc_array(D, N, a, b, nb, 1, routine), t = tc_array(T, N, -1, b, nb, 1, routine);
  const int64_t NN = static_cast<int64_t>(N) * N;
  back_frame(d, t, C, N, first, a, nb, add != 0, NN, [&](double* tb, const double* db, const double* cb, double* sb) {
    for (int64_t s = 0; s < b; ++s) {
      // Slice s of D is contiguous, so it goes into the product directly and the scratch is just
      // the N x N matrix F. T_s becomes the packed symmetric half of D(mu, p, s) C(nu, p) summed
      // over p.
      sym_half_product(tb + t.S * s, db + d.S * s, cb, sb, N, a, add != 0);
    }
  });
}

void tran_back_step_scaled_t(const char* D, const char* T, const char* C, int N, int first, int a, int b, int nb,
                             int add) {
  const char* routine = "tran_back_step_scaled_t";
  check(routine, {N, first, a, b, nb});
  const TcArray d = tc_array(D, N, a, b, nb, 1, routine), t = tc_array(T, N, N, b, nb, 1, routine);
  back_frame(d, t, C, N, first, a, nb, add != 0, 0, [&](double* tb, const double* db, const double* cb, double*) {
    // T keeps full N x N slices here, so the product is stored without averaging: T(mu, nu, s) =
    // sum over p of D(mu, p, s) C(nu, p). The symmetric half is taken one index later, in
    // tran_back_step_packed.
    for (int64_t s = 0; s < b; ++s)
      mult(db + d.S * s, cb, tb + t.S * s, N, a, N, 1, -1, 1, 1.0, add != 0 ? 1.0 : 0.0);
  });
}

void tran_back_step_pairs(const char* D, const char* T, const char* C, int N, int first, int a, int nb, int add) {
  const char* routine = "tran_back_step_pairs";
  check(routine, {N, first, a, nb});
  const TcArray d = tc_array(D, N, -1, a, nb, 1, routine), t = tc_array(T, N, -1, N, nb, 1, routine);
  const int NN = static_cast<int>(d.S);
  back_frame(d, t, C, N, first, a, nb, add != 0, 0, [&](double* tb, const double* db, const double* cb, double*) {
    // The pair (mu nu) is already packed and symmetric and passes through as a single row index.
    // Only the third index is expanded, T(pair, nu) = sum over p of D(pair, p) C(nu, p), so one
    // product covers the whole block.
    mult(db, cb, tb, NN, a, N, 1, -1, 1, 1.0, add != 0 ? 1.0 : 0.0);
  });
}

void tran_back_step_packed(const char* D, const char* T, const char* C, int N, int first, int a, int nb, int add) {
  const char* routine = "tran_back_step_packed";
  check(routine, {N, first, a, nb});
  const TcArray d = tc_array(D, N, N, a, nb, 1, routine), t = tc_array(T, N, -1, N, nb, 1, routine);
  const int64_t NN = static_cast<int64_t>(N) * N, Na = static_cast<int64_t>(N) * a;
  back_frame(d, t, C, N, first, a, nb, add != 0, NN + Na, [&](double* tb, const double* db, const double* cb, double* sb) {
    for (int l = 0; l < N; ++l) {
      cut_rows(sb + NN, db, N, N, l, a);  // D(mu, l, p)
      sym_half_product(tb + t.S * l, sb + NN, cb, sb, N, a, add != 0);
    }
  });
}

// ---- closed-shell sweep --------------------------------------------------------------

TranBackNames tran_back_default_names() {
  static const char* const partners[11] = {"ci.Rnnno", "ci.Rnnnv", "ci.Rnnoo", "ci.Rnono", "ci.Rnvno", "ci.Rnvnv",
                                           "ci.Rnooo", "ci.Rnvoo", "ci.Rnovo", "ci.Rnvvo", "ci.Rnvvv"};
  TranBackNames n{};
  // R and T share an entry, so the first back step into a partner overwrites its integrals. The
  // sweeps therefore finish the contractions that read a partner before they start the steps that
  // write it, and the partly transformed integrals are gone after the run. Separate T names keep
  // them.
  for (int k = 0; k < 11; ++k) n.R[k] = n.T[k] = partners[k];
  n.oooo = "ci.Roooo";
  n.vooo = "ci.Pvooo";
  // Member and entry letters are crossed here: vovo names the entry ci.Pvvoo and vvoo the entry
  // ci.Rvovo. The sweep goes by the member, pairing vvoo with the partner novo and vovo with nvoo.
  n.vovo = "ci.Pvvoo";
  n.vvoo = "ci.Rvovo";
  n.vvvo = "ci.Pvvvo";
  n.vvvv = "ci.Rvvvv";
  return n;
}

namespace {

// The sweep shared by the closed-shell and the nested back-transformations,
// names in the order of TranBackLocalNames. The nested sweep (nested) adds
// the (VV|OO) chain through nVOO and nnOO; the closed-shell one has NO = No,
// NV = Nv and ends its occupied chain in T[nnnO] alone.
void back_sweep(const char* ao, const char* C, const char* W, const TranBackLocalNames& n, int N, int Nc, int No,
                int Nv, int NO, int NV, bool nested, int singles, int level) {
  // Level 2 runs without the vvvo and vvvv blocks, level 3 adds vvvo when singles is set, and
  // level 4 adds vvvv as well. The names of blocks that are switched off are never used.
  const bool L4 = level == 4, S = singles != 0, S3 = S && level > 2;
  // Virtual orbitals start behind the larger occupied set, so in the nested sweep both Nv and NV
  // count from v0, while No and NO both count from Nc. With Nc = 2, NO = 6, No = 4 the o columns
  // are 2 to 5 and the virtual ones start at 8.
  const int v0 = Nc + NO;
  const auto& R = n.R;
  const auto& T = n.T;
  // These values index R and T, so their order is that of the partner lists in
  // tran_back_local_default_names and of the slot table in tran_density_back. A class inserted
  // here has to be inserted there at the same place.
  enum { nnnO, nnnv, nnOO, nnoo, nono, nvno, nvnv, nVOO, nooo, nvoo, novo, nvvo, nvvv };
  // First index.
  if (L4) tran_back_contract_a(n.vvvv, R[nvvv], W, N, v0, Nv, Nv, Nv, Nv);
  if (S3) tran_back_contract_a(n.vvvo, R[nvvo], W, N, v0, Nv, Nv, Nv, No);
  tran_back_contract_a(n.vvoo, R[novo], W, N, v0, Nv, Nv, No, No);
  if (nested) tran_back_contract_a(n.VVOO, R[nVOO], W, N, v0, NV, NV, NO, NO);
  tran_back_contract_a(n.vovo, R[nvoo], W, N, v0, Nv, Nv, No, No);
  if (S) tran_back_contract_a(n.vooo, R[nooo], W, N, v0, Nv, No, No, No);
  tran_back_contract_a(n.oooo, R[nooo], W, N, Nc, No, No, No, No);
  // From here on partner entries are overwritten. The contractions above have to be complete,
  // since with shared names they would otherwise read density in place of integrals.
  if (L4) tran_back_step_scaled(n.vvvv, T[nvvv], C, N, v0, Nv, Nv, Nv, Nv, 0);
  if (S3) tran_back_step_scaled(n.vvvo, T[nvvo], C, N, v0, Nv, Nv, Nv, No, 0);
  tran_back_step_scaled(n.vvoo, T[novo], C, N, v0, Nv, Nv, No, No, 0);
  if (nested) tran_back_step_scaled(n.VVOO, T[nVOO], C, N, v0, NV, NV, NO, NO, 0);
  tran_back_step_scaled(n.vovo, T[nvoo], C, N, v0, Nv, Nv, No, No, 0);
  tran_back_step_scaled(n.oooo, T[nooo], C, N, Nc, No, No, No, No, 0);
  // Adds to what the oooo step just wrote into T[nooo]. The two must keep this order, because that
  // step has add = 0 and would wipe out an earlier contribution.
  if (S) tran_back_step_scaled(n.vooo, T[nooo], C, N, v0, Nv, No, No, No, 1);
  // Second index.
  if (L4) tran_back_contract_slab(T[nvvv], R[nvnv], W, N, v0, Nv, Nv, Nv);
  if (S3) tran_back_contract_slab(T[nvvo], R[nvno], W, N, v0, Nv, Nv, No);
  tran_back_contract_sym(T[novo], R[nono], W, N, v0, Nv, No, No);
  tran_back_contract_b(T[nooo], R[nnoo], W, N, Nc, No, No, No);
  if (nested) tran_back_contract_b(T[nVOO], R[nnOO], W, N, v0, NV, NO, NO);
  tran_back_contract_b(T[nvoo], R[nnoo], W, N, v0, Nv, No, No);
  // The second-index partners are overwritten from here, after their contractions. T[nnoo] gets
  // two pieces, nvoo first with add = 0 and then nooo with add = 1.
  if (L4) tran_back_step_slab(T[nvvv], T[nvnv], C, N, v0, Nv, Nv, Nv, 0);
  if (S3) tran_back_step_slab(T[nvvo], T[nvno], C, N, v0, Nv, Nv, No, 0);
  tran_back_step_sym(T[novo], T[nono], C, N, v0, Nv, No, No, 0);
  if (nested) tran_back_step_scaled_t(T[nVOO], T[nnOO], C, N, v0, NV, NO, NO, 0);
  tran_back_step_scaled_t(T[nvoo], T[nnoo], C, N, v0, Nv, No, No, 0);
  tran_back_step_scaled_t(T[nooo], T[nnoo], C, N, Nc, No, No, No, 1);
  // Third index; nested, the o part of the occupied chain fills the first No blocks of (nn|nO).
  if (L4) tran_back_contract_pairs(T[nvnv], R[nnnv], W, N, v0, Nv, Nv);
  tran_back_contract_pairs(T[nono], R[nnnO], W, N, Nc, No, No);
  if (S3) tran_back_contract_pairs(T[nvno], R[nnnO], W, N, v0, Nv, No);
  if (nested) tran_back_contract_packed(T[nnOO], R[nnnO], W, N, Nc, NO, NO);
  tran_back_contract_packed(T[nnoo], R[nnnO], W, N, Nc, No, No);
  if (L4) tran_back_step_pairs(T[nvnv], T[nnnv], C, N, v0, Nv, Nv, 0);
  // The two sweeps add their pieces to T[nnnO] in different orders; each keeps its own.
  if (nested) {
    // This piece must come first with add = 0, because it alone fills all NO blocks. With NO = 6
    // and No = 4 it writes blocks 0 to 5 and the following steps add to 0 to 3; started from one
    // of those, blocks 4 and 5 would keep their old contents.
    tran_back_step_packed(T[nnOO], T[nnnO], C, N, Nc, NO, NO, 0);
    tran_back_step_packed(T[nnoo], T[nnnO], C, N, Nc, No, No, 1);
    tran_back_step_pairs(T[nono], T[nnnO], C, N, Nc, No, No, 1);
    if (S3) tran_back_step_pairs(T[nvno], T[nnnO], C, N, v0, Nv, No, 1);
  } else {
    tran_back_step_pairs(T[nono], T[nnnO], C, N, Nc, No, No, 0);
    if (S3) tran_back_step_pairs(T[nvno], T[nnnO], C, N, v0, Nv, No, 1);
    tran_back_step_packed(T[nnoo], T[nnnO], C, N, Nc, No, No, 1);
  }
  // Last index, with the stored integrals.
  if (L4) tran_density_block_pass(T[nnnv], ao, W, N, v0, Nv);
  tran_density_block_pass(T[nnnO], ao, W, N, Nc, NO);
}

}  // namespace

void tran_density_back(const char* ao, const char* C, const char* W, const TranBackNames& n, int N, int Nc, int No,
                       int Nv, int singles, int level) {
  const char* routine = "tran_density_back";
  check(routine, {N, Nc, No, Nv});
  begin_back(routine, level, {W}, N);
  // Doo decides for the whole one-particle part: when it is null, neither the Lagrangian terms nor
  // Dao are formed. When it is set, Fo, Fv, Dvv and Dao are used as well and must be named too.
  if (n.Doo) {
    tran_density_back_one_index(W, n.Fo, n.Doo, N, Nc, No, 2.0);
    tran_density_back_one_index(W, n.Fv, n.Dvv, N, Nc + No, Nv, 2.0);
    tran_density_back_two_index(n.Dao, C, n.Doo, N, Nc, No, 1.0, 0.0);
    tran_density_back_two_index(n.Dao, C, n.Dvv, N, Nc + No, Nv, 1.0, 1.0);
  }
  // Classes nnno nnnv nnoo nono nvno nvnv nooo nvoo novo nvvo nvvv at their
  // places in the nested order (nnno as nnnO; nnOO and nVOO unused).
  static const int slot[11] = {0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 12};
  TranBackLocalNames m{};
  // Example: k = 7, the closed-shell nvoo, goes to slot 9. Slots 2 and 7 stay null, which is
  // allowed only because the sweep is called with nested false and then never touches nnOO or
  // nVOO.
  for (int k = 0; k < 11; ++k) {
    m.R[slot[k]] = n.R[k];
    m.T[slot[k]] = n.T[k];
  }
  m.oooo = n.oooo, m.vooo = n.vooo, m.vovo = n.vovo;
  m.vvoo = n.vvoo, m.vvvo = n.vvvo, m.vvvv = n.vvvv;
  back_sweep(ao, C, W, m, N, Nc, No, Nv, No, Nv, false, singles, level);
  end_back();
}

// ---- sweep over two nested orbital sets -------------------------------------------------

TranBackLocalNames tran_back_local_default_names() {
  static const char* const partners[13] = {"ci.RnnnO", "ci.Rnnnv", "ci.RnnOO", "ci.Rnnoo", "ci.Rnono",
                                           "ci.Rnvno", "ci.Rnvnv", "ci.RnVOO", "ci.Rnooo", "ci.Rnvoo",
                                           "ci.Rnovo", "ci.Rnvvo", "ci.Rnvvv"};
  TranBackLocalNames n{};
  // As in the closed-shell defaults, R and T share their entries, so the sweep replaces the
  // integrals by the back-transformed density.
  for (int k = 0; k < 13; ++k) n.R[k] = n.T[k] = partners[k];
  n.VVOO = "ci.RVVOO";
  n.oooo = "ci.Roooo";
  n.vooo = "ci.Rvooo";
  n.vovo = "ci.Rvvoo";
  n.vvoo = "ci.Rvovo";
  n.vvvo = "ci.Rvvvo";
  n.vvvv = "ci.Rvvvv";
  n.FnO = "ci.FnO";
  n.FnV = "ci.FnV";
  n.DOO = "ci.FOO";
  n.DVV = "ci.FVV";
  return n;
}

void tran_density_back_local(const char* ao, const char* C, const char* W, const TranBackLocalNames& n, int N, int Nc,
                             int No, int Nv, int NO, int NV, int singles, int level) {
  const char* routine = "tran_density_back_local";
  // The differences are checked along with the sizes because the small sets have to lie inside the
  // large ones: the sweep writes the No blocks into an array of NO blocks.
  check(routine, {N, Nc, No, Nv, NO, NV, NO - No, NV - Nv});
  begin_back(routine, level, {W}, N);
  const int v0 = Nc + NO;
  tran_density_back_one_index(W, n.FnO, n.DOO, N, Nc, NO, 2.0);
  tran_density_back_one_index(W, n.FnV, n.DVV, N, v0, NV, 2.0);
  tran_density_back_two_index(n.Dao, C, n.DOO, N, Nc, NO, 1.0, 0.0);
  tran_density_back_two_index(n.Dao, C, n.DVV, N, v0, NV, 1.0, 1.0);
  back_sweep(ao, C, W, n, N, Nc, No, Nv, NO, NV, true, singles, level);
  end_back();
}

// ---- open-shell sweep -----------------------------------------------------------------

TranBackOpenNames tran_back_open_default_names() {
  static const char* const partners[28] = {
      "ci.Rnnnoa",  "ci.Rnnnob",  "ci.Rnnnva",  "ci.Rnnnvb",  "ci.Rnonoa",  "ci.Rnonob",  "ci.Rnvnoa",
      "ci.Rnvnob",  "ci.Rnvnva",  "ci.Rnvnvb",  "ci.Rnoooaa", "ci.Rnooobb", "ci.Rnoooab", "ci.Rnoooba",
      "ci.Rnvooaa", "ci.Rnvoobb", "ci.Rnvooab", "ci.Rnovoaa", "ci.Rnovobb", "ci.Rnovoab", "ci.Rnovoba",
      "ci.Rnvvoaa", "ci.Rnvvobb", "ci.Rnvvoab", "ci.Rnvvoba", "ci.Rnvvvaa", "ci.Rnvvvbb", "ci.Rnvvvab"};
  static const char* const densities[21] = {
      "ci.Rooooaa", "ci.Roooobb", "ci.Rooooab", "ci.Pvoooaa", "ci.Pvooobb", "ci.Pvoooab", "ci.Pvoooba",
      "ci.Pvvooaa", "ci.Pvvoobb", "ci.Pvvooab", "ci.Rvovoaa", "ci.Rvovobb", "ci.Rvovoab", "ci.Rvovoba",
      "ci.Pvvvoaa", "ci.Pvvvobb", "ci.Pvvvoab", "ci.Pvvvoba", "ci.Rvvvvaa", "ci.Rvvvvbb", "ci.Rvvvvab"};
  TranBackOpenNames n{};
  // The lists above are matched by position with the two enums of OpenBack, 28 partners and 21
  // densities; a changed order in one place silently pairs the wrong blocks. R and T again share
  // their entries.
  for (int k = 0; k < 28; ++k) n.R[k] = n.T[k] = partners[k];
  for (int k = 0; k < 21; ++k) n.G[k] = densities[k];
  return n;
}

namespace {

// The open-shell sweep: the names, orbitals and sizes its steps share.
struct OpenBack {
  // Partners (integral blocks R and their back-transformed T), in the order of TranBackOpenNames.
  enum {
    nnnoa, nnnob, nnnva, nnnvb, nonoa, nonob, nvnoa, nvnob, nvnva, nvnvb,
    noooaa, nooobb, noooab, noooba, nvooaa, nvoobb, nvooab, novoaa, novobb, novoab, novoba,
    nvvoaa, nvvobb, nvvoab, nvvoba, nvvvaa, nvvvbb, nvvvab
  };
  // Density blocks G.
  enum {
    ooooaa, oooobb, ooooab, voooaa, vooobb, voooab, voooba, vvooaa, vvoobb, vvooab, vovoaa, vovobb, vovoab, vovoba,
    vvvoaa, vvvobb, vvvoab, vvvoba, vvvvaa, vvvvbb, vvvvab
  };
  const char* routine;
  const char *ao, *Ca, *Cb, *Wa, *Wb;
  // Held by reference, so the caller's names must outlive the object; tran_density_back_open
  // builds and uses it within one call.
  const TranBackOpenNames& n;
  int N, Nc, Noa, Nob, Nva, Nvb;
  int va, vb;  // first virtual orbital of each spin
  bool L4, S;  // the vvvv blocks; the singles blocks

  void scale(int g, int rows, int cols, int slices, int nb, double f) const;
  void scale_densities() const;
  void first_index() const;
  void second_index() const;
  void third_index() const;
  void last_index() const;
};

// G[g] *= f, every process its own blocks.
void OpenBack::scale(int g, int rows, int cols, int slices, int nb, double f) const {
  const TcArray a = tc_array(n.G[g], rows, cols, slices, nb, 1, routine);
  double* buf = mem_alloc_n<double>(a.B);
  for (int64_t s = msg_rank; s < nb; s += msg_nproc) {
    tc_read_block(a, 0, s, buf);
    for (int64_t e = 0; e < a.B; ++e) buf[e] *= f;
    // The scaled block replaces the stored one, so the density entries are changed for good.
    // Running the sweep again on the same entries would apply the factors a second time.
    tc_write_block(a, 0, s, buf);
  }
  mem_free(buf);
}

// Densities of the antisymmetrised same-spin classes count twice, the
// unique mixed-spin classes four times.
void OpenBack::scale_densities() const {
  scale(ooooaa, Noa, Noa, Noa, Noa, 2.0);
  scale(oooobb, Nob, Nob, Nob, Nob, 2.0);
  scale(vvooaa, Nva, Nva, Noa, Noa, 2.0);
  scale(vvoobb, Nvb, Nvb, Nob, Nob, 2.0);
  // The blocks of vvvo and vvvv are touched only under the flags that also switch on their rows in
  // the tables. The vooo and vovo classes and the mixed-spin vvvo blocks keep a factor of one.
  if (S) {
    scale(vvvoaa, Nva, Nva, Nva, Noa, 2.0);
    scale(vvvobb, Nvb, Nvb, Nvb, Nob, 2.0);
  }
  if (L4) {
    scale(vvvvaa, Nva, Nva, Nva, Nva, 2.0);
    scale(vvvvbb, Nvb, Nvb, Nvb, Nvb, 2.0);
  }
  scale(ooooab, Noa, Nob, Noa, Nob, 4.0);
  scale(vvooab, Nva, Nvb, Noa, Nob, 4.0);
  if (L4) scale(vvvvab, Nva, Nvb, Nva, Nvb, 4.0);
}

// First index: one row per (density, partner), contraction then back step.
void OpenBack::first_index() const {
  const auto& R = n.R;
  const auto& T = n.T;
  const auto& G = n.G;
  // a, b, c, nb are the dimensions of the density block. first belongs to the index being
  // transformed, which is a in a direct row but b in a neg row: voooaa against nvooaa has first =
  // Nc because its b runs over the Noa occupied orbitals.
  struct Row {
    int g, r;
    bool neg, beta;  // exchange member; beta W and C
    int first, a, b, c, nb;
    bool on;
    int add;
  };
  // Row order matters for the back steps. The first active row of a partner needs add = 0, and
  // later ones add or are neg rows, which always add. noooba gets add = 0 although it comes from a
  // singles block, since no other row writes it.
  const Row rows[] = {
      {ooooaa, noooaa, false, false, Nc, Noa, Noa, Noa, Noa, true, 0},
      {oooobb, nooobb, false, true, Nc, Nob, Nob, Nob, Nob, true, 0},
      {ooooab, noooab, false, false, Nc, Noa, Nob, Noa, Nob, true, 0},
      {vvooaa, nvooaa, false, false, va, Nva, Nva, Noa, Noa, true, 0},
      {vvoobb, nvoobb, false, true, vb, Nvb, Nvb, Nob, Nob, true, 0},
      {vvooab, nvooab, false, false, va, Nva, Nvb, Noa, Nob, true, 0},
      {vovoaa, novoaa, false, false, va, Nva, Nva, Noa, Noa, true, 0},
      {vovobb, novobb, false, true, vb, Nvb, Nvb, Nob, Nob, true, 0},
      {vovoab, novoab, false, false, va, Nva, Nva, Nob, Nob, true, 0},
      {vovoba, novoba, false, true, vb, Nvb, Nvb, Noa, Noa, true, 0},
      {vovoaa, nvooaa, true, false, va, Nva, Nva, Noa, Noa, true, 0},
      {vovobb, nvoobb, true, true, vb, Nvb, Nvb, Nob, Nob, true, 0},
      {vvvvaa, nvvvaa, false, false, va, Nva, Nva, Nva, Nva, L4, 0},
      {vvvvbb, nvvvbb, false, true, vb, Nvb, Nvb, Nvb, Nvb, L4, 0},
      {vvvvab, nvvvab, false, false, va, Nva, Nvb, Nva, Nvb, L4, 0},
      {voooaa, noooaa, false, false, va, Nva, Noa, Noa, Noa, S, 1},
      {vooobb, nooobb, false, true, vb, Nvb, Nob, Nob, Nob, S, 1},
      {voooab, noooab, false, false, va, Nva, Nob, Noa, Nob, S, 1},
      {voooba, noooba, false, true, vb, Nvb, Noa, Nob, Noa, S, 0},
      {voooaa, nvooaa, true, false, Nc, Nva, Noa, Noa, Noa, S, 0},
      {vooobb, nvoobb, true, true, Nc, Nvb, Nob, Nob, Nob, S, 0},
      {vvvoaa, nvvoaa, false, false, va, Nva, Nva, Nva, Noa, S, 0},
      {vvvobb, nvvobb, false, true, vb, Nvb, Nvb, Nvb, Nob, S, 0},
      {vvvoab, nvvoab, false, false, va, Nva, Nvb, Nva, Nob, S, 0},
      {vvvoba, nvvoba, false, true, vb, Nvb, Nva, Nvb, Noa, S, 0},
  };
  // Two passes over the table instead of one: several rows share a partner, for instance nvooaa,
  // and a step by the first would destroy the integrals that a later contraction still needs.
  for (const Row& w : rows) {
    if (!w.on) continue;
    const char* Wx = w.beta ? Wb : Wa;
    if (w.neg) tran_back_contract_neg(G[w.g], R[w.r], Wx, N, w.first, w.a, w.b, w.c, w.nb);
    else tran_back_contract_a(G[w.g], R[w.r], Wx, N, w.first, w.a, w.b, w.c, w.nb);
  }
  for (const Row& w : rows) {
    if (!w.on) continue;
    const char* Cx = w.beta ? Cb : Ca;
    if (w.neg) tran_back_step_neg(G[w.g], T[w.r], Cx, N, w.first, w.a, w.b, w.c, w.nb);
    else tran_back_step_scaled(G[w.g], T[w.r], Cx, N, w.first, w.a, w.b, w.c, w.nb, w.add);
  }
}

// Second index: one row per (half-transformed density, partner).
void OpenBack::second_index() const {
  const auto& R = n.R;
  const auto& T = n.T;
  // The index transformed here is a in a sym row and b in a slab row, and first and beta describe
  // that index. Row noooab to nonob: T is N x Nob x Noa x Nob, the alpha index b = Noa is taken
  // with Ca, and the beta pair remains.
  struct Row2 {
    int d, r;
    bool sym, beta;
    int first, a, b, nb;
    bool on;
    int add;
  };
  // The mixed-spin rows are folded into the partner of the spin that remains, so only one alpha
  // and one beta partner of each kind go on. The aa or bb slab row comes first with add = 0. Rows
  // fed by noooba, nvvo or nvvv carry the same flag as the rows that wrote those entries.
  const Row2 rows2[] = {
      {noooaa, nonoa, false, false, Nc, Noa, Noa, Noa, true, 0},
      {nooobb, nonob, false, true, Nc, Nob, Nob, Nob, true, 0},
      {noooab, nonob, false, false, Nc, Nob, Noa, Nob, true, 1},
      {noooba, nonoa, false, true, Nc, Noa, Nob, Noa, S, 1},
      {nvooaa, nvnoa, false, false, Nc, Nva, Noa, Noa, true, 0},
      {nvoobb, nvnob, false, true, Nc, Nvb, Nob, Nob, true, 0},
      {nvooab, nvnob, false, false, Nc, Nvb, Noa, Nob, true, 1},
      {novoaa, nonoa, true, false, va, Nva, Noa, Noa, true, 1},
      {novobb, nonob, true, true, vb, Nvb, Nob, Nob, true, 1},
      {novoab, nonob, true, false, va, Nva, Nob, Nob, true, 1},
      {novoba, nonoa, true, true, vb, Nvb, Noa, Noa, true, 1},
      {nvvvaa, nvnva, false, false, va, Nva, Nva, Nva, L4, 0},
      {nvvvbb, nvnvb, false, true, vb, Nvb, Nvb, Nvb, L4, 0},
      {nvvvab, nvnvb, false, false, va, Nvb, Nva, Nvb, L4, 1},
      {nvvoaa, nvnoa, false, false, va, Nva, Nva, Noa, S, 1},
      {nvvobb, nvnob, false, true, vb, Nvb, Nvb, Nob, S, 1},
      {nvvoab, nvnob, false, false, va, Nvb, Nva, Nob, S, 1},
      {nvvoba, nvnoa, false, true, vb, Nva, Nvb, Noa, S, 1},
  };
  // As for the first index, the contractions are finished before any step writes: nonob, for one,
  // is read by four rows.
  for (const Row2& w : rows2) {
    if (!w.on) continue;
    const char* Wx = w.beta ? Wb : Wa;
    if (w.sym) tran_back_contract_sym(T[w.d], R[w.r], Wx, N, w.first, w.a, w.b, w.nb);
    else tran_back_contract_slab(T[w.d], R[w.r], Wx, N, w.first, w.a, w.b, w.nb);
  }
  for (const Row2& w : rows2) {
    if (!w.on) continue;
    const char* Cx = w.beta ? Cb : Ca;
    if (w.sym) tran_back_step_sym(T[w.d], T[w.r], Cx, N, w.first, w.a, w.b, w.nb, w.add);
    else tran_back_step_slab(T[w.d], T[w.r], Cx, N, w.first, w.a, w.b, w.nb, w.add);
  }
}

void OpenBack::third_index() const {
  const auto& R = n.R;
  const auto& T = n.T;
  // What remains is one spin per partner, so C and W simply follow the spin of the third index.
  // Both contractions with R[nnnoa] and both with R[nnnob] stand before the steps that overwrite
  // these entries.
  tran_back_contract_pairs(T[nonoa], R[nnnoa], Wa, N, Nc, Noa, Noa);
  tran_back_contract_pairs(T[nonob], R[nnnob], Wb, N, Nc, Nob, Nob);
  if (L4) {
    tran_back_contract_pairs(T[nvnva], R[nnnva], Wa, N, va, Nva, Nva);
    tran_back_contract_pairs(T[nvnvb], R[nnnvb], Wb, N, vb, Nvb, Nvb);
  }
  tran_back_contract_pairs(T[nvnoa], R[nnnoa], Wa, N, va, Nva, Noa);
  tran_back_contract_pairs(T[nvnob], R[nnnob], Wb, N, vb, Nvb, Nob);
  tran_back_step_pairs(T[nonoa], T[nnnoa], Ca, N, Nc, Noa, Noa, 0);
  tran_back_step_pairs(T[nonob], T[nnnob], Cb, N, Nc, Nob, Nob, 0);
  // Adds the virtual part to what the occupied step wrote into the same partner two lines above;
  // the occupied step has add = 0 and must stay first.
  tran_back_step_pairs(T[nvnoa], T[nnnoa], Ca, N, va, Nva, Noa, 1);
  tran_back_step_pairs(T[nvnob], T[nnnob], Cb, N, vb, Nvb, Nob, 1);
}

// Last index, with the stored integrals.
void OpenBack::last_index() const {
  const auto& T = n.T;
  if (L4) {
    // Safe to overwrite only after third_index, which contracts with R[nnnva] and R[nnnvb]. The
    // step must also precede the pass, which takes the finished T.
    tran_back_step_pairs(T[nvnva], T[nnnva], Ca, N, va, Nva, Nva, 0);
    tran_back_step_pairs(T[nvnvb], T[nnnvb], Cb, N, vb, Nvb, Nvb, 0);
    tran_density_block_pass(T[nnnva], ao, Wa, N, va, Nva);
    tran_density_block_pass(T[nnnvb], ao, Wb, N, vb, Nvb);
  }
  tran_density_block_pass(T[nnnoa], ao, Wa, N, Nc, Noa);
  tran_density_block_pass(T[nnnob], ao, Wb, N, Nc, Nob);
}

// W *= 2 (master).
void double_lagrangian(const char* W, int N) {
  // Called on the master only, since the summed W is kept there; the whole matrix is read, doubled
  // and written back in one piece.
  const int64_t NN = static_cast<int64_t>(N) * N;
  double* buf = mem_alloc_n<double>(NN);
  store_read(W, 0, buf, 8 * NN);
  for (int64_t e = 0; e < NN; ++e) buf[e] *= 2.0;
  store_write(W, 0, buf, 8 * NN);
  mem_free(buf);
}

}  // namespace

void tran_density_back_open(const char* ao, const char* Ca, const char* Cb, const char* Wa, const char* Wb,
                            const TranBackOpenNames& n, int N, int Nc, int Noa, int Nob, int Nva, int Nvb,
                            int singles, int level) {
  const char* routine = "tran_density_back_open";
  check(routine, {N, Nc, Noa, Nob, Nva, Nvb});
  begin_back(routine, level, {Wa, Wb}, N);
  // Positional initialisation: the order must follow the fields of OpenBack. The last index sizes
  // lead to separate virtual starts per spin; with Nc = 2, Noa = 5, Nob = 4 they are va = 7 and vb
  // = 6.
  const OpenBack b{routine, ao, Ca, Cb, Wa, Wb, n, N, Nc, Noa, Nob, Nva, Nvb, Nc + Noa, Nc + Nob, level == 4,
                   singles != 0};
  // The factors must be in the stored densities before first_index reads them. After that each
  // stage consumes the T entries of the one before, so the five calls cannot be reordered.
  b.scale_densities();
  b.first_index();
  b.second_index();
  b.third_index();
  b.last_index();
  // Every contribution enters twice.
  if (msg_master)
    for (const char* w : {Wa, Wb}) double_lagrangian(w, N);
  end_back();
}
