// Generalised Fock update, orbital gradient with its preconditioner,
// natural orbitals and final densities of the MCSCF macro-iteration.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/mcscf/mcscf.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/denominators.hpp"

namespace {

// Columns C_b <- C_b U (N x m, U m x m code 1) through the scratch T (N m).
void rotate_columns(double* Cb, const double* U, double* T, int N, int m) {
  // The product goes to T first because each new column needs all the old ones. Every rank enters
  // the multiply, but only the master holds the columns and copies them back.
  mat_mult(on_master(Cb), U, on_master(T), N, m, m, 1, 1, 1, 1.0, 0.0);
  if (msg_master) vec_copy(Cb, T, static_cast<int>(static_cast<int64_t>(N) * m));
}

// Canonical block: eigenvectors of C_b^T F C_b (ascending) into C_b, the
// eigenvalues into e. Scratch: FC (N m), M (m(m+1)/2), U (m m). Collective.
void canonicalize(double* Cb, double* e, const double* F, double* FC, double* M, double* U, int N, int m) {
  // An empty core or virtual block is skipped by all ranks alike, so no rank waits in a product
  // the others never enter.
  if (m < 1) return;
  mat_mult(F, on_master(Cb), on_master(FC), N, N, m, 0, 1, 1, 1.0, 0.0);
  mat_mult(on_master(Cb), on_master(FC), on_master(M), m, N, m, -1, 1, 0, 1.0, 0.0);
  if (msg_master) eig_sym(M, U, e, m);
  // FC has already been folded into M, so it can serve as the scratch of the rotation.
  rotate_columns(Cb, on_master(U), FC, N, m);
}

// Preconditioner of one block: 1/(D + s) over n elements.
void precondition(double* Z, int64_t n) {
  if (n < 1) return;
  double m = Z[0];
  for (int64_t k = 1; k < n; ++k) m = std::min(m, Z[k]);
  // The shift lifts the smallest denominator to 0.125, so no factor exceeds 8 and none is
  // negative. With a minimum of -0.375, s is 0.5 and an element of 1.5 becomes 1/2.0 = 0.5; with a
  // minimum of 0.3 nothing is shifted.
  const double s = m <= 0.125 ? 0.125 - m : 0.0;
  for (int64_t k = 0; k < n; ++k) Z[k] = 1.0 / (Z[k] + s);
}

}  // namespace

// Adds 0.5 Fc C_o Dw to the active columns of Gno and replaces Fo by Fc + Fo. Both are updates in
// place, so Gno and Fo must be rebuilt before each call or the core part is counted twice. The
// core columns of Gno are left for the gradient routine to fill.
void mc_generalized_fock_update(const char* Gno, const char* Fc, const char* Fo, const char* C, const char* Dw,
                                int N, int Nc, int No) {
  const int64_t nn = tri(N), no = static_cast<int64_t>(N) * No;
  double* Co = msg_master ? mem_alloc_n<double>(3 * no + 2 * nn + tri(No)) : nullptr;
  double* A = on_master(Co + no);
  double* FC = on_master(A + no);
  double* Fcm = on_master(FC + no);
  double* Fom = on_master(Fcm + nn);
  double* d = on_master(Fom + nn);
  if (msg_master) {
    store_read(C, 8 * static_cast<int64_t>(N) * Nc, Co, 8 * no);
    store_read(Gno, 8 * static_cast<int64_t>(N) * Nc, A, 8 * no);
    store_read(Fc, 0, Fcm, 8 * nn);
    store_read(Fo, 0, Fom, 8 * nn);
    store_read(Dw, 0, d, 8 * tri(No));
  }
  mat_mult(Fcm, Co, FC, N, N, No, 0, 1, 1, 1.0, 0.0);
  // The last factor 1.0 keeps what A was read with, the part already accumulated in Gno, and adds
  // the core Fock term to it.
  mat_mult(FC, d, A, N, No, No, 1, 0, 1, 0.5, 1.0);
  if (msg_master) {
    // From here on the stored Fo is the total matrix; the gradient routine receives it as F.
    vec_axpy(Fom, Fcm, static_cast<int>(nn), 1.0);
    store_write(Fo, 0, Fom, 8 * nn);
    store_write(Gno, 8 * static_cast<int64_t>(N) * Nc, A, 8 * no);
    mem_free(Co);
  }
}

// Projects the generalised Fock matrix on the orbitals and stores the gradient as four consecutive
// blocks: active-core, active pairs, virtual-core, virtual-active. F must already hold the core
// part. For N = 10, Nc = 2, No = 4 the blocks have 8 + 10 + 8 + 16 = 42 elements, the nrot the
// driver allocates by.
void mc_gradient_and_preconditioner(const char* G, const char* Z, const char* Gno, const char* F, const char* C,
                                    const char* e, double* g, int N, int Nc, int No, int na, int nb, int first) {
  const int Nv = N - Nc - No, Nco = Nc + No;
  const int64_t n2 = static_cast<int64_t>(N) * N, nn = tri(N);
  const int64_t b1 = static_cast<int64_t>(No) * Nc, P1 = tri(No), b3 = static_cast<int64_t>(Nv) * Nc,
                b4 = static_cast<int64_t>(Nv) * No, nrot = b1 + P1 + b3 + b4;
  // The core and virtual blocks are canonicalised one after the other in the same scratch, so it
  // is sized for the larger.
  const int mx = std::max(Nc, Nv);
  // Master: C, the used columns of Gno, F, their MO projection, the
  // gradient and preconditioner, orbital energies and canonicalisation
  // scratch.
  const int64_t sz = n2 + static_cast<int64_t>(N) * Nco * 2 + nn + 2 * nrot + N + static_cast<int64_t>(N) * mx +
                     tri(mx) + static_cast<int64_t>(mx) * mx;
  double* Cm = msg_master ? mem_alloc_n<double>(sz) : nullptr;
  double* B = on_master(Cm + n2);
  double* Gmo = on_master(B + static_cast<int64_t>(N) * Nco);
  double* Fm = on_master(Gmo + static_cast<int64_t>(N) * Nco);
  double* gr = on_master(Fm + nn);
  double* zr = on_master(gr + nrot);
  double* ep = on_master(zr + nrot);
  double* FC = on_master(ep + N);
  double* M = on_master(FC + static_cast<int64_t>(N) * mx);
  double* U = on_master(M + tri(mx));
  if (msg_master) {
    store_read(C, 0, Cm, 8 * n2);
    store_read(Gno, 0, B, 8 * static_cast<int64_t>(N) * Nco);
    store_read(F, 0, Fm, 8 * nn);
  }
  auto col = [&](double* X, int p) { return on_master(X + static_cast<int64_t>(p) * N); };
  // This must come before the projection below, so that the gradient refers to the rotated
  // orbitals written back to C. The active columns are not rotated, which keeps the active columns
  // of Gno valid.
  if (first) {
    canonicalize(col(Cm, 0), ep, Fm, FC, M, U, N, Nc);
    canonicalize(col(Cm, Nco), on_master(ep + Nco), Fm, FC, M, U, N, Nv);
    if (msg_master) {
      // The active orbitals get no eigenvalues; the diagonal element C_t . G_t stands in as their
      // energy in the denominators.
      for (int t = 0; t < No; ++t) ep[Nc + t] = vec_dot(Cm + static_cast<int64_t>(Nc + t) * N, B + static_cast<int64_t>(Nc + t) * N, N);
      store_write(C, 0, Cm, 8 * n2);
      store_write(e, 0, ep, 8 * static_cast<int64_t>(N));
    }
  }
  // B = F C_c in the first Nc columns, then G_pq = C_p . column q.
  mat_mult(Fm, col(Cm, 0), B, N, N, Nc, 0, 1, 1, 1.0, 0.0);
  mat_mult(Cm, B, Gmo, N, N, Nco, -1, 1, 1, 1.0, 0.0);
  double gmax = 0.0;
  if (msg_master) {
    auto Gq = [&](int p, int q) { return Gmo[p + static_cast<int64_t>(q) * N]; };
    // With nb = 2, na = 3, No = 5 the blocks are {0,1}, {2} and {3,4}. Pairs inside one block, the
    // diagonal included, get a zero gradient but still occupy their place in the packed triangle.
    auto block = [&](int t) { return t < nb ? 0 : (t < na ? 1 : 2); };
    int64_t k = 0;
    for (int i = 0; i < Nc; ++i)
      for (int t = 0; t < No; ++t) gr[k++] = Gq(Nc + t, i) - Gq(i, Nc + t);
    for (int t = 0; t < No; ++t)
      for (int u = 0; u <= t; ++u, ++k) gr[k] = block(t) == block(u) ? 0.0 : Gq(Nc + u, Nc + t) - Gq(Nc + t, Nc + u);
    // Gno has columns only for core and active orbitals, so rotations into the virtuals have a
    // single term and no difference.
    for (int i = 0; i < Nc; ++i)
      for (int a = 0; a < Nv; ++a) gr[k++] = Gq(Nco + a, i);
    for (int t = 0; t < No; ++t)
      for (int a = 0; a < Nv; ++a) gr[k++] = Gq(Nco + a, Nc + t);
    for (int64_t q = 0; q < nrot; ++q) gmax = std::max(gmax, std::fabs(gr[q]));
    // The core columns F C_c are kept because mc_active_density later reads them with the active
    // ones to form W.
    store_write(Gno, 0, B, 8 * static_cast<int64_t>(N) * Nc);
    store_write(G, 0, gr, 8 * nrot);
    // The preconditioner is made once, from the energies of the first pass; later calls leave Z
    // untouched. Its offsets must follow the block order of the gradient.
    if (first) {
      const double* ec = ep;
      const double* eo = ep + Nc;
      const double* ev = ep + Nco;
      scf_denominator_fill(zr, nullptr, ec, eo, Nc, No);
      scf_pair_difference(zr + b1, nullptr, eo, No);
      scf_denominator_fill(zr + b1 + P1, nullptr, ec, ev, Nc, Nv);
      scf_denominator_fill(zr + b1 + P1 + b3, nullptr, eo, ev, No, Nv);
      // Each block is shifted by its own minimum, so a small gap in one does not damp the steps of
      // the others.
      precondition(zr, b1);
      precondition(zr + b1, P1);
      precondition(zr + b1 + P1, b3);
      precondition(zr + b1 + P1 + b3, b4);
      store_write(Z, 0, zr, 8 * nrot);
    }
    mem_free(Cm);
  }
  // Only the master has computed gmax. The driver compares g with its threshold on every rank, and
  // the ranks must take the same branch.
  msg_op(&gmax, 1, MSG_DOUBLE, 0, 'b');
  *g = gmax;
}

// Rotates the active orbitals to diagonalise Dw, over the whole space or block by block. Dw itself
// is not transformed, so the densities no longer match C until another CI pass has run, as the
// driver's final pass does.
void mc_active_natural_orbitals(const char* C, const char* Dw, int N, int Nc, int No, int na, int nb, int L) {
  if (!msg_master || No < 1) return;
  const int64_t no = static_cast<int64_t>(N) * No;
  double* Co = mem_alloc_n<double>(2 * no + tri(No) + tri(No) + static_cast<int64_t>(No) * No + No);
  double* T = Co + no;
  double* d = T + no;
  double* M = d + tri(No);
  double* V = M + tri(No);
  double* occ = V + static_cast<int64_t>(No) * No;
  store_read(C, 8 * static_cast<int64_t>(N) * Nc, Co, 8 * no);
  store_read(Dw, 0, d, 8 * tri(No));
  // Same count as the driver's complete level. For na = nb = 3, No = 6 it is 6: L = 6 gives edges
  // 0, 6, 6, 6 and one block, while L = 4 gives 0, 3, 3, 6, with an empty middle block that is
  // skipped.
  const bool complete = std::min(No - na, na) + std::min(No - nb, nb) <= L;
  const int edges[4] = {0, complete ? No : nb, complete ? No : na, No};
  for (int b = 0; b < 3; ++b) {
    const int s = edges[b], m = edges[b + 1] - edges[b];
    if (m < 1) continue;
    // The sign is turned so that the ascending eigenvalues list the largest occupation first; it
    // is turned back after the diagonalisation. Density elements between blocks are ignored.
    for (int t = 0; t < m; ++t)
      for (int u = 0; u <= t; ++u) M[tri(t) + u] = -d[tri(s + t) + s + u];
    eig_sym(M, V, occ + s, m);
    for (int t = 0; t < m; ++t) occ[s + t] = -occ[s + t];
    // Block columns <- block columns V.
    vec_set(T, static_cast<int>(static_cast<int64_t>(N) * m), 0.0);
    for (int t = 0; t < m; ++t)
      for (int u = 0; u < m; ++u)
        vec_axpy(T + static_cast<int64_t>(t) * N, Co + static_cast<int64_t>(s + u) * N, N, V[u + static_cast<int64_t>(t) * m]);
    vec_copy(Co + static_cast<int64_t>(s) * N, T, static_cast<int>(static_cast<int64_t>(N) * m));
  }
  std::printf("o:\n");
  mat_print(occ, No, 1);
  std::fflush(stdout);
  store_write(C, 8 * static_cast<int64_t>(N) * Nc, Co, 8 * no);
  mem_free(Co);
}

// Forms the AO densities and the matrix W from the orbitals, the active densities and Gno. All
// columns of Gno must belong to the orbitals in C, so this has to follow a gradient pass with no
// rotation in between.
void mc_active_density(const char* Do, const char* Da, const char* Db, const char* D, const char* W, const char* Daw,
                       const char* Dbw, const char* Dw, const char* Gno, const char* C, int N, int Nc, int No) {
  const int Nco = Nc + No;
  const int64_t nn = tri(N), nco = static_cast<int64_t>(N) * Nco, no = static_cast<int64_t>(N) * No;
  const int64_t sz = 2 * nco + 3 * tri(No) + no + 3 * nn + static_cast<int64_t>(Nco) * Nco + tri(Nco);
  double* Cm = msg_master ? mem_alloc_n<double>(sz) : nullptr;
  double* Bm = on_master(Cm + nco);
  double* d3 = on_master(Bm + nco);  // Dw, Daw, Dbw
  double* T = on_master(d3 + 3 * tri(No));
  double* Dcc = on_master(T + no);
  double* Dact = on_master(Dcc + nn);
  double* Out = on_master(Dact + nn);
  double* Mx = on_master(Out + nn);
  double* X = on_master(Mx + static_cast<int64_t>(Nco) * Nco);
  if (msg_master) {
    store_read(C, 0, Cm, 8 * nco);
    store_read(Gno, 0, Bm, 8 * nco);
    store_read(Dw, 0, d3, 8 * tri(No));
    store_read(Daw, 0, d3 + tri(No), 8 * tri(No));
    store_read(Dbw, 0, d3 + 2 * tri(No), 8 * tri(No));
  }
  double* Co = on_master(Cm + static_cast<int64_t>(N) * Nc);
  mat_mult(Cm, Cm, Dcc, N, Nc, N, 1, -1, 0, 1.0, 0.0);
  // Spin densities: total (core factor 2, also written halved), alpha, beta.
  const char* names[3] = {D, Da, Db};
  // The order of names matches the slices of d3: Dw, Daw, Dbw. The first gives D = 2 C_c C_c^T +
  // C_o Dw C_o^T; the spin densities take the core once.
  for (int s = 0; s < 3; ++s) {
    mat_mult(Co, on_master(d3 + s * tri(No)), T, N, No, No, 1, 0, 1, 1.0, 0.0);
    mat_mult(T, Co, Dact, N, No, N, 1, -1, 0, 1.0, 0.0);
    if (!msg_master) continue;
    vec_copy(Out, Dact, static_cast<int>(nn));
    vec_axpy(Out, Dcc, static_cast<int>(nn), s == 0 ? 2.0 : 1.0);
    store_write(names[s], 0, Out, 8 * nn);
    if (s == 0) {
      // Out is halved in place, so D has to be written before this.
      vec_scale(Out, static_cast<int>(nn), 0.5);
      store_write(Do, 0, Out, 8 * nn);
    }
  }
  // W = 2 C_occ X C_occ^T, X from the lower triangle of -C_occ^T B_occ.
  mat_mult(Cm, Bm, Mx, Nco, N, Nco, -1, 1, 1, 1.0, 0.0);
  // Only the lower triangle is used. It represents the full matrix as far as G_pq and G_qp agree,
  // which is what a vanishing gradient means for the rotated pairs.
  if (msg_master)
    for (int p = 0; p < Nco; ++p)
      for (int q = 0; q <= p; ++q) X[tri(p) + q] = -Mx[p + static_cast<int64_t>(q) * Nco];
  double* CXb = msg_master ? mem_alloc_n<double>(nco) : nullptr;
  mat_mult(Cm, X, CXb, N, Nco, Nco, 1, 0, 1, 2.0, 0.0);
  mat_mult(CXb, Cm, Out, N, Nco, N, 1, -1, 0, 1.0, 0.0);
  if (msg_master) {
    store_write(W, 0, Out, 8 * nn);
    mem_free(Cm);
  }
}
