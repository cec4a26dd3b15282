// Closed-shell CIS singlet states by Davidson iteration: the diagonal of
// the CIS matrix, its products with trial vectors and the solver around
// the shared eigenvalue subspace step.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/solvers/guess.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/denominators.hpp"
#include "scf/subspace.hpp"

// Finds the lowest closed-shell CIS singlet states in a growing subspace of trial vectors.
// amp_cis_solve stores the diagonal, makes unit guess vectors from it, then alternates
// amp_cis_sigma on the newest vectors with the subspace step until no new ones come back or the
// subspace is full. The occupied index i is dealt out round-robin over the processes; their
// partial sums are added, and the master adds the orbital-energy part and writes the result.
// Vectors hold no * nv numbers with the virtual index running fastest.
void amp_cis_diagonal(const char* X, const char* Y, const char* eo, const char* ev, const char* D, int no, int nv) {
  const int64_t nvo = static_cast<int64_t>(no) * nv, nn = static_cast<int64_t>(nv) * nv;
  const TcArray ax = tc_array(X, nv, nv, no, no, 1, "amp_cis_diagonal");
  const TcArray ay = tc_array(Y, nv, nv, no, no, 1, "amp_cis_diagonal");
  double* dx = mem_alloc_n<double>(3 * nvo + ax.B + no + nv);
  double* dy = dx + nvo;
  double* den = dy + nvo;
  double* blk = den + nvo;
  double* e = blk + ax.B;
  // Each process fills just the rows of its own i, so the others must be zero for the sum below to
  // give the full diagonal. dx and dy adjoin, so one call of length 2 * nvo covers both.
  vec_set(dx, 2 * nvo, 0.0);
  // Slice i of pair block i: the diagonal elements (a, a).
  for (int i = msg_rank; i < no; i += msg_nproc) {
    const double* s = blk + nn * i;
    tc_read_block(ax, 0, i, blk);
    for (int a = 0; a < nv; ++a) dx[static_cast<int64_t>(i) * nv + a] = s[a + static_cast<int64_t>(nv) * a];
    tc_read_block(ay, 0, i, blk);
    for (int a = 0; a < nv; ++a) dy[static_cast<int64_t>(i) * nv + a] = s[a + static_cast<int64_t>(nv) * a];
  }
  la_msg_doubles(dx, 2 * nvo, 0, '+');
  if (msg_master) {
    store_read(eo, 0, e, 8 * static_cast<int64_t>(no));
    store_read(ev, 0, e + no, 8 * static_cast<int64_t>(nv));
    scf_denominator_fill(den, nullptr, e, e + no, no, nv);
    for (int64_t p = 0; p < nvo; ++p) den[p] += 2.0 * dx[p] - dy[p];
    store_write(D, 0, den, 8 * nvo);
  }
  mem_free(dx);
}

// Forms the products for stored vectors first to first + count - 1 only, so an iteration pays just
// for its new ones. A block read for i serves every j and every vector t.
void amp_cis_sigma(const char* X, const char* Y, const char* eo, const char* ev, const char* T, const char* G,
                   int first, int count, int no, int nv) {
  if (count <= 0) return;
  const int64_t nvo = static_cast<int64_t>(no) * nv, nn = static_cast<int64_t>(nv) * nv;
  const TcArray ax = tc_array(X, nv, nv, no, no, 1, "amp_cis_sigma");
  const TcArray ay = tc_array(Y, nv, nv, no, no, 1, "amp_cis_sigma");
  const int64_t nt = count * nvo;
  double* c = mem_alloc_n<double>(2 * nt + 2 * ax.B + no + nv);
  double* r = c + nt;
  double* bx = r + nt;
  double* by = bx + ax.B;
  double* e = by + ax.B;
  if (msg_master) store_read(T, 8 * static_cast<int64_t>(first) * nvo, c, 8 * nt);
  la_msg_doubles(c, nt, 0, 'b');
  vec_set(r, nt, 0.0);
  for (int i = msg_rank; i < no; i += msg_nproc) {
    tc_read_block(ax, 0, i, bx);
    tc_read_block(ay, 0, i, by);
    for (int j = 0; j < no; ++j) {
      const double* sx = bx + nn * j;
      const double* sy = by + nn * j;
      for (int t = 0; t < count; ++t) {
        const double* ci = c + t * nvo + static_cast<int64_t>(i) * nv;  // c_t(i, b)
        double* rj = r + t * nvo + static_cast<int64_t>(j) * nv;        // result_t(j, a)
        mat_sym_vec(sx, ci, rj, nv, nv, 1, 2.0, 1.0);    // 2 sum_b (aj|bi) c(i,b)
        mat_sym_vec(sy, ci, rj, nv, nv, -1, -1.0, 1.0);  // - sum_b (ab|ij) c(i,b)
      }
    }
  }
  // Each r(j, a) collects parts from every i, so a process holds only a partial sum until here.
  // The orbital-energy term follows on the master alone, or it would count once per process.
  la_msg_doubles(r, nt, 0, '+');
  if (msg_master) {
    store_read(eo, 0, e, 8 * static_cast<int64_t>(no));
    store_read(ev, 0, e + no, 8 * static_cast<int64_t>(nv));
    for (int t = 0; t < count; ++t) scf_denominator_fill(r + t * nvo, c + t * nvo, e, e + no, no, nv);
    store_write(G, 8 * static_cast<int64_t>(first) * nvo, r, 8 * nt);
  }
  mem_free(c);
}

void amp_cis_solve(const char* eo, const char* ev, const char* X, const char* Y, const char* U, int no, int nv,
                   int nstates, double threshold) {
  const int nvo = no * nv;
  if (nstates < 1 || nstates > nvo) {
    if (msg_master)
      std::printf("\n CIS: %d states requested; there are 1 to %d singly excited configurations (No=%d, Nv=%d)\n",
                  nstates, nvo, no, nv);
    msg_abort();
  }
  // For no = 5, nv = 20 and nstates = 3, nvo is 100, L = min(100, 96) = 96 and m = min(12, 96) =
  // 12. The product is taken in 64 bits so that a large nstates cannot overflow it.
  const int L = static_cast<int>(std::min<int64_t>(nvo, 32LL * nstates));
  int m = std::min(4 * nstates, L);
  int K = 0;
  if (msg_master) {
    std::printf("\n CIS:\n");
    std::fflush(stdout);
  }
  tc_create_array("cis.Evo", nv, no, 0, 0, 1);
  tc_create_array("cis.TK", nv, no, 0, 0, L + nstates);
  tc_create_array("cis.GK", nv, no, 0, 0, L + nstates);
  tc_create_array("cis.H", L, -1, 0, 0, 1);
  amp_cis_diagonal(X, Y, eo, ev, "cis.Evo", no, nv);
  amp_unit_guess_vectors("cis.TK", "cis.Evo", nv, no, m);
  double* e = msg_master ? mem_alloc_n<double>(2 * static_cast<int64_t>(nstates)) : nullptr;
  double* g = msg_master ? e + nstates : nullptr;
  for (;;) {
    amp_cis_sigma(X, Y, eo, ev, "cis.TK", "cis.GK", K, m, no, nv);
    // K and m are passed by pointer and steer the loop on every process, so they must come back
    // equal everywhere; e and g are null off the master.
    resp_subspace_solve_eigen(U, "cis.TK", "cis.GK", "cis.Evo", "cis.H", e, g, &threshold, &K, &m, nvo, nstates,
                              nstates, 1);
    if (msg_master) {
      std::printf(" K=%3d: E=", K);
      for (int k = 0; k < nstates; ++k) std::printf("%10.8lf,", e[k]);
      std::printf(" g=");
      for (int k = 0; k < nstates; ++k) std::printf("%5.0e%c", g[k], k + 1 < nstates ? ',' : '\n');
      std::fflush(stdout);
    }
    if (m == 0) break;
    // The new vectors meet the cap only after the step has returned them, hence the nstates spare
    // slots in cis.TK and cis.GK. With L = 96, K = 95 and m = 2 give 97, and the loop ends before
    // their products are formed.
    if (K + m > L) {
      if (msg_master) {
        std::printf(" CIS: the subspace is full (%d vectors) before every state converged\n", L);
        std::fflush(stdout);
      }
      break;
    }
  }
  if (msg_master) mem_free(e);
  for (const char* a : {"cis.H", "cis.GK", "cis.TK", "cis.Evo"}) tc_free_array(a);
}
