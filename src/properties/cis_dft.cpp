// CIS-DFT excited states: amplitude vectors over occupied-virtual pairs of
// the Kohn-Sham orbitals whose state energies come from the sum method,
// E_k = 2 E[mixed determinant] - E[triplet determinant], each energy the
// fitted density-functional energy of the SCF, minimised directly by
// preconditioned gradient steps with DIIS and kept orthonormal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dft/functional.hpp"
#include "dft/grid.hpp"
#include "dft/grid_fit.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "properties/cis_dft.hpp"
#include "properties/properties.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/diis.hpp"
#include "scf/subspace.hpp"

namespace {

// Master: the packed k x k block X^T M X of the packed M (collective).
void packed_block(double* out, const double* M, const double* X, double* G, int N, int k) {
  // The three integer flags after the sizes describe both factors and the result, as the calls
  // here use them: 0 packed symmetric, 1 full as stored, -1 transposed. G must hold N x k doubles
  // for the half product M X. Every process has to make both calls, even where its pointers are
  // null.
  mat_mult(M, X, G, N, N, k, 0, 1, 1, 1.0, 0.0);
  mat_mult(X, G, out, k, N, k, -1, 1, 0, 1.0, 0.0);
}

}  // namespace

// Builds the coefficient tables that turn stored densities into determinants and determinant
// energies into state energies. Density 0 is D0, and state k owns 2k+1 (Doo) and 2k+2 (Dvv).
// Determinant r takes columns 2r (alpha) and 2r+1 (beta) of p, with r = 2k mixed and r = 2k+1
// triplet. For n = 2, nd is 5 and state 1 starts at p + 20 with oo = 3 and vv = 4.
void td_cis_combinations(double* p, double* q, int n) {
  const int nd = 2 * n + 1;
  vec_set(p, nd * 4 * n, 0.0);
  vec_set(q, 2 * n * n, 0.0);
  for (int k = 0; k < n; ++k) {
    double* c = p + int64_t{4 * k} * nd;
    const int oo = 2 * k + 1, vv = 2 * k + 2;
    c[0] = c[oo] = c[vv] = 1.0;  // mixed, alpha: D0 + Doo + Dvv
    c += nd;
    c[0] = 1.0;  // mixed, beta: D0
    c += nd;
    c[0] = c[vv] = 1.0;  // triplet, alpha: D0 + Dvv
    c += nd;
    c[0] = c[oo] = 1.0;  // triplet, beta: D0 + Doo
    // Column k of q holds E_k = 2 E[mixed] - E[triplet]. For n = 2, state 1 sets q[6] = 2 and q[7]
    // = -1.
    q[2 * k + int64_t{k} * 2 * n] = 2.0;
    q[2 * k + 1 + int64_t{k} * 2 * n] = -1.0;
  }
}

// Writes the 2n+1 packed densities in the order that td_cis_combinations assumes. With a
// normalised amplitude vector, M_oo has trace -1 and M_vv trace +1, so D0 + Doo + Dvv keeps the
// electron count, while the triplet moves one electron from beta to alpha.
void td_cis_densities(const char* dens, const char* Ca, const char* T, int N, int Na, int n) {
  const int nv = N - Na;
  const int64_t NN = tri(N), La = int64_t{Na} * nv;
  double* C = master_alloc(int64_t{N} * N);
  double* t = master_alloc(La);
  double* Moo = master_alloc(tri(Na));
  double* Mvv = master_alloc(tri(nv));
  // G serves both half products, Na x N and nv x N, hence the larger of the two dimensions.
  double* G = master_alloc(int64_t{N} * std::max(Na, nv));
  double* D = master_alloc(NN);
  if (msg_master) store_read(Ca, 0, C, 8 * int64_t{N} * N);
  // D0 = C_o C_o^T.
  mat_mult(C, C, D, N, Na, N, 1, -1, 0, 1.0, 0.0);
  if (msg_master) store_write(dens, 0, D, 8 * NN);
  for (int k = 0; k < n; ++k) {
    if (msg_master) store_read(T, 8 * k * La, t, 8 * La);
    // T as the nv x Na matrix (a, i) at a + i nv: M_oo = -T^T T over i, M_vv = T T^T over a.
    mat_mult(t, t, Moo, Na, nv, Na, -1, 1, 0, -1.0, 0.0);
    mat_mult(t, t, Mvv, nv, Na, nv, 1, -1, 0, 1.0, 0.0);
    mat_mult(Moo, C, G, Na, Na, N, 0, -1, 1, 1.0, 0.0);  // G (Na x N) = M_oo C_o^T
    // Completes C_o M_oo C_o^T. Only the packed triangle is formed, which suffices because M_oo is
    // symmetric.
    mat_mult(C, G, D, N, Na, N, 1, 1, 0, 1.0, 0.0);
    if (msg_master) store_write(dens, 8 * (2 * k + 1) * NN, D, 8 * NN);
    // The virtual orbitals are the columns of C from Na on. C is null off the master, so the
    // offset is formed only there, while the call itself is made by every process.
    mat_mult(Mvv, msg_master ? C + int64_t{Na} * N : nullptr, G, nv, nv, N, 0, -1, 1, 1.0, 0.0);
    mat_mult(msg_master ? C + int64_t{Na} * N : nullptr, G, D, N, nv, N, 1, 1, 0, 1.0, 0.0);
    if (msg_master) store_write(dens, 8 * (2 * k + 2) * NN, D, 8 * NN);
  }
  // C is the first arena block taken here, so releasing it releases the later ones too.
  if (msg_master) mem_free(C);
}

// Evaluates the state energies from the stored densities, adding core, Coulomb and
// exchange-correlation parts in turn, and stores in derivs the derivative of the summed state
// energies with respect to each density. The densities of state k enter only its own two
// determinants, so entries 2k+1 and 2k+2 are derivatives of E_k alone; entry 0 mixes all states.
// Every process must call, but E, the energy parts, p and q are used on the master only.
void td_cis_energy_terms(double cut, const char* molecule, const char* basis, const char* basis2, const char* grid,
                         const char* derivs, const char* dens, const char* H0, const char* invA, const char* grid_W,
                         double* E, const double* p, const double* q, double enuc, double* Eh, double* EJ, double* Ex,
                         double* Ec, const Functional* functional, int nd, int npair, int n) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* orb = bas_record_read(1, basis, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  Grid* gr = grid_read(1, grid);
  const int N = orb->nfunc, M = aux->nfunc;
  const int64_t NN = tri(N);
  double* D = master_alloc(nd * NN);
  double* H = master_alloc(NN);
  double* w = master_alloc(npair);
  double* a = master_alloc(nd);
  double* h = master_alloc(nd);
  if (msg_master) {
    store_read(dens, 0, D, 8 * nd * NN);
    store_read(H0, 0, H, 8 * NN);
    // w[r] is the weight of determinant r in the sum of all state energies. With the q built above
    // it is 2 for a mixed determinant and -1 for a triplet.
    for (int r = 0; r < npair; ++r) {
      w[r] = 0.0;
      for (int k = 0; k < n; ++k) w[r] += q[r + int64_t{k} * npair];
    }
    // a[d] is the factor of H0 in the derivative for density d, and h[d] its core energy. D0 gets
    // 2 x 2 - 1 x 2 = 2 per state, so 2n in total; each Doo and Dvv gets 2 - 1 = 1.
    for (int d = 0; d < nd; ++d) {
      a[d] = 0.0;
      for (int r = 0; r < npair; ++r) a[d] += w[r] * (p[d + int64_t{2 * r} * nd] + p[d + int64_t{2 * r + 1} * nd]);
      h[d] = mat_trace(H, D + d * NN, N, 0, 0);
    }
    for (int r = 0; r < npair; ++r)
      Eh[r] = vec_dot(h, p + int64_t{2 * r} * nd, nd) + vec_dot(h, p + int64_t{2 * r + 1} * nd, nd);
    // The weights of one state add up to 2 - 1 = 1, so the nuclear repulsion enters exactly once.
    for (int k = 0; k < n; ++k) E[k] = vec_dot(q + int64_t{k} * npair, Eh, npair) + enuc;
    std::printf("E(h):\n");
    mat_print(E, 1, n);
  }

  // Fitted densities of the stored matrices and of every pair.
  double* P = master_alloc(int64_t{nd} * M);
  double* Cf = master_alloc(int64_t{nd} * M);
  double* L = master_alloc(tri(M));
  fit_density_projection(orb, aux, D, P, nd, cut);
  double* ca = master_alloc(int64_t{npair} * M);
  double* cb = master_alloc(int64_t{npair} * M);
  double* u = master_alloc(int64_t{npair} * M);
  if (msg_master) {
    store_read(invA, 0, L, 8 * tri(M));
    // P holds the projections of each density on the fitting functions, and the solve gives the
    // fit coefficients Cf = V^-1 P. P is kept because the Coulomb energy needs both.
    la_cholesky_solve(L, Cf, P, M, nd);
    vec_set(ca, npair * M, 0.0);
    vec_set(cb, npair * M, 0.0);
    vec_set(u, npair * M, 0.0);
    // Fits are linear in the density, so each determinant's fit is combined from the nd stored
    // ones instead of being projected again. ca and cb are the spin coefficients, and u = V (ca +
    // cb) is the projection of the total density, which makes EJ half of (ca + cb) . u.
    for (int r = 0; r < npair; ++r)
      for (int d = 0; d < nd; ++d) {
        const double pa = p[d + int64_t{2 * r} * nd], pb = p[d + int64_t{2 * r + 1} * nd];
        if (pa != 0.0) vec_axpy(ca + int64_t{r} * M, Cf + int64_t{d} * M, M, pa);
        if (pb != 0.0) vec_axpy(cb + int64_t{r} * M, Cf + int64_t{d} * M, M, pb);
        if (pa + pb != 0.0) vec_axpy(u + int64_t{r} * M, P + int64_t{d} * M, M, pa + pb);
      }
    for (int r = 0; r < npair; ++r)
      EJ[r] = 0.5 * vec_dot(ca + int64_t{r} * M, u + int64_t{r} * M, M) +
              0.5 * vec_dot(cb + int64_t{r} * M, u + int64_t{r} * M, M);
    std::printf("EJ:\n");
    mat_print(EJ, 1, npair);
    for (int k = 0; k < n; ++k) E[k] += vec_dot(q + int64_t{k} * npair, EJ, npair);
    std::printf("E(h+J):\n");
    mat_print(E, 1, n);
  }

  // Exchange-correlation energies and potential projections of every pair.
  const int64_t np0 = gr->npoints[0];
  double* W = master_alloc(np0);
  double* va = master_alloc(int64_t{npair} * M);
  double* vb = master_alloc(int64_t{npair} * M);
  if (msg_master) store_read(grid_W, 0, W, 8 * np0);
  // The functional is taken from process 0, so every process enters the grid pass with the same
  // copy; a null pointer there leaves it zeroed.
  Functional f{};
  if (functional != nullptr) std::memcpy(&f, functional, sizeof f);
  msg_op(&f, static_cast<int>(sizeof f), MSG_BYTE, 0, 'b');
  grid_xc_pass_c(mol, aux, gr, W, ca, cb, va, vb, Ex, Ec, f, npair, 0, 1);

  double* G = master_alloc(int64_t{nd} * M);
  double* F = master_alloc(nd * NN);
  if (msg_master) {
    std::printf("Ex:\n");
    mat_print(Ex, 1, npair);
    std::printf("Ec:\n");
    mat_print(Ec, 1, npair);
    for (int k = 0; k < n; ++k)
      E[k] += vec_dot(q + int64_t{k} * npair, Ex, npair) + vec_dot(q + int64_t{k} * npair, Ec, npair);
    std::printf("E(h+J+xc):\n");
    mat_print(E, 1, n);
    // dE_sum/dD_d: a_d H0 + sum_K (mn|K) [V^-1 G]_(K,d).
    vec_set(G, nd * M, 0.0);
    for (int r = 0; r < npair; ++r) {
      // u is the derivative of EJ with respect to either spin's coefficients. Adding it to the
      // exchange-correlation projections lets one solve and one integral pass handle both parts.
      vec_axpy(va + int64_t{r} * M, u + int64_t{r} * M, M, 1.0);
      vec_axpy(vb + int64_t{r} * M, u + int64_t{r} * M, M, 1.0);
      for (int d = 0; d < nd; ++d) {
        const double pa = p[d + int64_t{2 * r} * nd], pb = p[d + int64_t{2 * r + 1} * nd];
        if (pa != 0.0) vec_axpy(G + int64_t{d} * M, va + int64_t{r} * M, M, w[r] * pa);
        if (pb != 0.0) vec_axpy(G + int64_t{d} * M, vb + int64_t{r} * M, M, w[r] * pb);
      }
    }
    la_cholesky_solve(L, G, G, M, nd);
    for (int d = 0; d < nd; ++d) {
      // F must hold a_d H0 before fit_coulomb_matrix runs, since the fitted part is added on top
      // of it.
      vec_copy(F + d * NN, H, static_cast<int>(NN));
      vec_scale(F + d * NN, static_cast<int>(NN), a[d]);
    }
  }
  fit_coulomb_matrix(orb, aux, F, G, nd, cut);
  if (msg_master) store_write(derivs, 0, F, 8 * nd * NN);
  // mol was the first block allocated, so this also releases the bases, the grid and all work
  // arrays, on every process.
  mem_free(mol);
}

// Forms each state's gradient with respect to its amplitudes, up to the constant factor 2. Since
// Doo = -C_o T^T T C_o^T and Dvv = C_v T T^T C_v^T, the derivatives in the orbital basis give B T
// - T A. Writes the projected gradients to Gname and their norms to g.
void td_cis_gradients(const char* derivs, const char* Ca, const char* T, const char* Gname, double* g, int N, int Na,
                      int n) {
  const int nv = N - Na;
  const int64_t NN = tri(N), La = int64_t{Na} * nv;
  double* C = master_alloc(int64_t{N} * N);
  double* F = master_alloc(NN);
  double* A = master_alloc(tri(Na));
  double* B = master_alloc(tri(nv));
  double* W = master_alloc(int64_t{N} * std::max(Na, nv));
  double* Tall = master_alloc(La * n);
  double* gk = master_alloc(La);
  if (msg_master) {
    store_read(Ca, 0, C, 8 * int64_t{N} * N);
    store_read(T, 0, Tall, 8 * La * n);
  }
  for (int k = 0; k < n; ++k) {
    if (msg_master) store_read(derivs, 8 * (2 * k + 1) * NN, F, 8 * NN);
    packed_block(A, F, C, W, N, Na);
    if (msg_master) store_read(derivs, 8 * (2 * k + 2) * NN, F, 8 * NN);
    packed_block(B, F, msg_master ? C + int64_t{Na} * N : nullptr, W, N, nv);
    // Only the packed_block calls are shared work; the other processes go straight on to the next
    // state's pair of calls.
    if (!msg_master) continue;
    const double* t = Tall + k * La;
    // g (nv x Na, (a, i) at a + i nv) = B T - T A, T read as (a, i).
    mat_mult_kernel(B, t, gk, nv, nv, Na, 0, 1, 1, 1.0, 0.0);
    mat_mult_kernel(t, A, gk, nv, Na, Na, 1, 0, 1, -1.0, 1.0);
    // Removing the component along t leaves the gradient at fixed norm, and the loop below does
    // the same for the lower states. Higher states are not projected out, matching the ascending
    // orthogonalisation in td_cis_update.
    vec_axpy(gk, t, static_cast<int>(La), -vec_dot(t, gk, static_cast<int>(La)));
    for (int j = 0; j < k; ++j) {
      const double* tj = Tall + j * La;
      vec_axpy(gk, tj, static_cast<int>(La), -vec_dot(tj, gk, static_cast<int>(La)));
    }
    store_write(Gname, 8 * k * La, gk, 8 * La);
    g[k] = std::sqrt(vec_dot(gk, gk, static_cast<int>(La)));
  }
  if (msg_master) mem_free(C);
}

// Saves the current T and G in a ring of depth slots, then replaces both by the same weighted
// combination of the history. At depth 5 the sixth call writes slot 0 again, over the oldest pair,
// and count stays 5. len spans all states, so they share one set of weights.
void td_cis_diis(const char* T, const char* G, const char* TK, const char* GK, int* slot, int* count, int depth,
                 int64_t len) {
  if (!msg_master) return;
  const int cnt = std::min(depth, *count + 1);
  double* t = mem_alloc_n<double>(std::max<int64_t>(2 * len, 1));
  double* x = t + len;
  store_read(T, 0, t, 8 * len);
  store_write(TK, 8 * *slot * len, t, 8 * len);
  store_read(G, 0, t, 8 * len);
  store_write(GK, 8 * *slot * len, t, 8 * len);
  double* B = mem_alloc_n<double>(tri(cnt) + cnt);
  double* w = B + tri(cnt);
  // B is the packed matrix of scalar products of the saved gradients. Vectors are read back one at
  // a time, so memory stays at two of them whatever the depth.
  for (int i = 0; i < cnt; ++i) {
    store_read(GK, 8 * i * len, t, 8 * len);
    for (int j = 0; j <= i; ++j) {
      store_read(GK, 8 * j * len, x, 8 * len);
      B[tri(i) + j] = vec_dot(t, x, static_cast<int>(len));
    }
  }
  scf_diis_weights(B, w, cnt);
  std::printf("diis:\n");
  mat_print(w, 1, cnt);
  for (int which = 0; which < 2; ++which) {
    const char* hist = which == 0 ? TK : GK;
    vec_set(t, static_cast<int>(len), 0.0);
    for (int i = 0; i < cnt; ++i) {
      store_read(hist, 8 * i * len, x, 8 * len);
      vec_axpy(t, x, static_cast<int>(len), w[i]);
    }
    // The combined vectors are in general no longer orthonormal; td_cis_update must follow before
    // densities are built from them.
    store_write(which == 0 ? T : G, 0, t, 8 * len);
  }
  *slot = *slot + 1 == depth ? 0 : *slot + 1;
  *count = cnt;
  mem_free(t);
}

// Takes one preconditioned step per state and restores orthonormality by Gram-Schmidt in ascending
// order. Lower vectors are already updated and normalised when state k is projected against them,
// so the loop order matters.
void td_cis_update(const char* T, const char* G, const char* A, int Na, int nv, int n) {
  if (!msg_master) return;
  const int64_t La = int64_t{Na} * nv;
  const int len = static_cast<int>(La);
  double* d = mem_alloc_n<double>(std::max<int64_t>(La * (n + 2), 1));
  double* g = d + La;
  double* Tall = g + La;
  store_read(A, 0, d, 8 * La);
  store_read(T, 0, Tall, 8 * La * n);
  // The shift lifts the smallest denominator to 0.25 and so limits the step: a minimum of 0.1
  // gives s = 0.15, while 0.4 gives s = 0.
  const double s = std::max(0.0, 0.25 - d[vec_idx_min(d, len)]);
  for (int k = 0; k < n; ++k) {
    double* t = Tall + k * La;
    store_read(G, 8 * k * La, g, 8 * La);
    vec_div_shift(g, g, d, len, s);
    vec_axpy(t, g, len, -1.0);
    for (int j = 0; j < k; ++j) vec_axpy(t, Tall + j * La, len, -vec_dot(Tall + j * La, t, len));
    vec_scale(t, len, 1.0 / std::sqrt(vec_dot(t, t, len)));
  }
  store_write(T, 0, Tall, 8 * La * n);
  mem_free(d);
}

void td_cis_dft(double convergence0, const char* molecule, const char* basis, const char* basis2, const char* grid,
                const char* Ca, const char* ea, const char* /*S*/, const char* H0, const char* invA,
                const char* grid_W, const Functional* functional, double enuc, double escf, double* state_energies,
                const double* cutij, int nstates, int na, int nbasis, int /*nfit*/, int iterations) {
  const int N = nbasis, Na = na, nv = N - Na;
  const int64_t La = int64_t{Na} * nv, NN = tri(N);
  if (La < 1) {
    if (msg_master) std::printf("\n CIS-DFT: no occupied-virtual pair, no excited state\n");
    msg_abort();
  }
  int n = std::max(nstates, 1);
  // No more than La orthonormal vectors exist in a space of La occupied-virtual pairs. At least
  // one state is computed even when none is asked for.
  if (n > La) {
    if (msg_master) std::printf("\n CIS-DFT: %d states asked, the space holds %d: %d computed\n", n, int(La), int(La));
    n = static_cast<int>(La);
  }
  const int nd = 2 * n + 1, npair = 2 * n;
  timer_op("CIS-DFT Energies", '0');
  timer_op("CIS-DFT Energies", '-');
  // One master block holds p, q, the four energy parts, the gradient norms and the energies, in
  // that order. For n = 2 that is 40 + 8 + 16 + 2 + 2 = 68 doubles.
  double* p = master_alloc(int64_t{nd} * 4 * n + 2 * n * n + 4 * int64_t{npair} + n + n);
  double* q = msg_master ? p + int64_t{nd} * 4 * n : nullptr;
  double* Eh = msg_master ? q + 2 * n * n : nullptr;
  double* EJ = msg_master ? Eh + npair : nullptr;
  double* Ex = msg_master ? EJ + npair : nullptr;
  double* Ec = msg_master ? Ex + npair : nullptr;
  double* g = msg_master ? Ec + npair : nullptr;
  double* E = msg_master ? g + n : nullptr;
  if (msg_master) {
    std::printf("\n\n CIS-DFT Model for Excited States\n");
    store_alloc("cis.A", 8 * La);
    store_alloc("cis.T", 8 * La * n);
    store_alloc("cis.G", 8 * La * n);
    store_alloc("cis.D", 8 * NN * nd);
    store_alloc("cis.F", 8 * NN * nd);
    // Room for five saved sets of all states, which must agree with the depth passed to
    // td_cis_diis.
    store_alloc("cis.TK", 8 * 5 * La * n);
    store_alloc("cis.GK", 8 * 5 * La * n);
    td_cis_combinations(p, q, n);
    std::printf("p:\n");
    mat_print(p, nd, 4 * n);
    std::printf("q:\n");
    mat_print(q, 2 * n, n);
  }
  td_initial_vectors("cis.T", "cis.A", ea, ea, 0, Na, Na, nv, nv, 1, n, 1);

  int slot = 0, count = 0;
  int32_t converged = 0;
  int it = 0;
  for (; it < iterations; ++it) {
    // The order is fixed: amplitudes give densities, densities give energies and derivatives, and
    // these give the gradients, each step reading what the one before it stored.
    td_cis_densities("cis.D", Ca, "cis.T", N, Na, n);
    td_cis_energy_terms(cutij[0], molecule, basis, basis2, grid, "cis.F", "cis.D", H0, invA, grid_W, E, p, q, enuc,
                        Eh, EJ, Ex, Ec, functional, nd, npair, n);
    td_cis_gradients("cis.F", Ca, "cis.T", "cis.G", g, N, Na, n);
    const double time = timer_op("CIS-DFT Energies", 't');
    if (msg_master) {
      std::printf(" Iteration %2d: time = %7.1lf\n E =", it, time);
      for (int k = 0; k < n; ++k) std::printf(" %15.8lf", E[k]);
      std::printf("\n g =");
      for (int k = 0; k < n; ++k) std::printf(" %15.8lf", g[k]);
      std::printf("\n");
      std::fflush(stdout);
      converged = *std::max_element(g, g + n) <= convergence0 ? 1 : 0;
    }
    // Only the master has the gradient norms, yet all processes must leave the loop in the same
    // pass, because its steps are collective.
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    // Leaving before the update on the last pass keeps cis.T consistent with the energies just
    // printed.
    if (converged != 0 || it + 1 == iterations) break;
    td_cis_diis("cis.T", "cis.G", "cis.TK", "cis.GK", &slot, &count, 5, La * n);
    td_cis_update("cis.T", "cis.G", "cis.A", Na, nv, n);
  }
  if (msg_master) {
    if (iterations < 1)
      std::printf(" CIS-DFT: no iteration allowed (iterations=%d), no state evaluated\n", iterations);
    else if (converged == 0)
      std::printf(" CIS-DFT not converged after %d iterations (threshold %.1e)\n", iterations, convergence0);
  }
  const double gmax = msg_master && iterations > 0 ? *std::max_element(g, g + n) : 0.0;
  msg_require_converged(iterations < 1 || converged != 0 ? 1 : 0, "The CIS-DFT iteration", "largest gradient", gmax,
                        convergence0, "no excitation energies (raise $scf iterations)");
  if (msg_master) {
    for (int k = 0; k < n && iterations > 0; ++k) {
      std::printf(" state %2d: E = %15.8lf, DE = %11.8lf\n", k + 1, E[k], E[k] - escf);
      // n may exceed nstates (one state is always computed) or fall below it; only entries both
      // requested and computed are written.
      if (k < nstates) state_energies[k] = E[k];
    }
    for (const char* e : {"cis.GK", "cis.TK", "cis.F", "cis.D", "cis.G", "cis.T", "cis.A"}) store_free(e);
    mem_free(p);
  }
  timer_op("CIS-DFT Energies", '+');
  timer_op("CIS-DFT Energies", 'r');
}
