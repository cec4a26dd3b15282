// Exchange-only CI singles (the triplet states of a closed shell) through
// the shared eigenvalue subspace solver, and its three steps: diagonal,
// transition densities and sigma vectors.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "correlation/dispatch/cis/cis.hpp"
#include "correlation/dispatch/cis/cis_detail.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/denominators.hpp"
#include "scf/subspace.hpp"

namespace {

// Master: C_o (N no) and C_v (N (N - f)) read from co and cv.
void read_blocks(const char* co, const char* cv, double* Co, double* Cv, int no, int f, int N) {
  // The other processes return with their buffers unset, so code after this call may use Co and Cv
  // there just as arguments of the collective products.
  if (!msg_master) return;
  store_read(co, 0, Co, 8 * static_cast<int64_t>(N) * no);
  // Orbitals are stored as columns of N doubles, so skipping the first f columns starts f * N
  // doubles in: with N = 10 and f = 3 the read begins at byte 240 and takes 70 doubles.
  store_read(cv, 8 * static_cast<int64_t>(f) * N, Cv, 8 * static_cast<int64_t>(N) * (N - f));
}

}  // namespace

// Writes the orbital energy differences, the virtual index running fastest. corr_cis_multi later
// subtracts the pair integrals from the stored values, so this has to run before that step.
void corr_cis_diagonal(const char* out, const char* eo, const char* ev, int no, int f, int N) {
  if (!msg_master) return;
  const int nv = N - f;
  // One allocation holds the no occupied energies, the nv virtual ones and then the result, so the
  // single mem_free(e) releases all three.
  double* e = mem_alloc_n<double>(no + nv + static_cast<int64_t>(no) * nv);
  double* dg = e + no + nv;
  store_read(eo, 0, e, 8 * static_cast<int64_t>(no));
  store_read(ev, 8 * static_cast<int64_t>(f), e + no, 8 * static_cast<int64_t>(nv));
  scf_denominator_fill(dg, nullptr, e, e + no, no, nv);
  store_write(out, 0, dg, 8 * static_cast<int64_t>(no) * nv);
  mem_free(e);
}

// Builds T = C_v X C_o^T for the nnew vectors that start at slot nb of vec. The products are
// collective while the store is touched by the master alone, so all processes must enter with the
// same nnew.
void corr_cis_transition_densities(const char* dens, const char* co, const char* cv, const char* vec, int nb,
                                   int nnew, int no, int f, int N) {
  const int nv = N - f;
  const int64_t n2 = static_cast<int64_t>(N) * N;
  double* Co = mem_alloc_n<double>(static_cast<int64_t>(N) * (no + nv) + static_cast<int64_t>(no) * nv + 2 * n2);
  double* Cv = Co + static_cast<int64_t>(N) * no;
  double* X = Cv + static_cast<int64_t>(N) * nv;
  double* T = X + static_cast<int64_t>(no) * nv;
  double* work = T + n2;
  read_blocks(co, cv, Co, Cv, no, f, N);
  for (int j = 0; j < nnew; ++j) {
    // Vectors are read from slot nb + j but densities go to slot j: dens holds just the current
    // pass, while vec keeps the whole subspace.
    if (msg_master) store_read(vec, 8 * static_cast<int64_t>(nb + j) * no * nv, X, 8 * static_cast<int64_t>(no) * nv);
    mat_mult(Cv, X, work, N, nv, no, 1, 1, 1, 1.0, 0.0);
    // The first product left an N x no matrix in work; the -1 transposes C_o, which closes the
    // result to N x N.
    mat_mult(work, Co, T, N, no, N, 1, -1, 1, 1.0, 0.0);
    if (msg_master) store_write(dens, 8 * j * n2, T, 8 * n2);
  }
  mem_free(Co);
}

// Forms C_v^T F C_o for the matrices of the current pass, then brings in the orbital energy part
// from the matching trial vector. Input matrices sit in slots 0 to nnew - 1, while results go to
// slots nb + j, in step with the vectors in vec.
void corr_cis_sigma(const char* mat, const char* co, const char* cv, const char* sigma, const char* vec,
                    const char* eo, const char* ev, int nb, int nnew, int no, int f, int N) {
  const int nv = N - f;
  const int64_t n2 = static_cast<int64_t>(N) * N, nvo = static_cast<int64_t>(no) * nv;
  double* Co = mem_alloc_n<double>(static_cast<int64_t>(N) * (no + nv) + 2 * nvo + 2 * n2 + no + nv);
  double* Cv = Co + static_cast<int64_t>(N) * no;
  double* X = Cv + static_cast<int64_t>(N) * nv;
  double* s = X + nvo;
  double* F = s + nvo;
  double* work = F + n2;
  double* e = work + n2;
  read_blocks(co, cv, Co, Cv, no, f, N);
  if (msg_master) {
    store_read(eo, 0, e, 8 * static_cast<int64_t>(no));
    store_read(ev, 8 * static_cast<int64_t>(f), e + no, 8 * static_cast<int64_t>(nv));
  }
  for (int j = 0; j < nnew; ++j) {
    if (msg_master) store_read(mat, 8 * j * n2, F, 8 * n2);
    mat_mult(F, Co, work, N, N, no, 1, 1, 1, 1.0, 0.0);
    // Contracting C_o first leaves an N x no intermediate, and the transposed C_v then gives nv x
    // no, the same layout as X.
    mat_mult(Cv, work, s, nv, N, no, -1, 1, 1, 1.0, 0.0);
    if (msg_master) {
      store_read(vec, 8 * (nb + j) * nvo, X, 8 * nvo);
      // s already holds the two-electron part here, so this call has to come after the products
      // and before the write.
      scf_denominator_fill(s, X, e, e + no, no, nv);
      store_write(sigma, 8 * (nb + j) * nvo, s, 8 * nvo);
    }
  }
  mem_free(Co);
}

namespace {

// Master: when every state has converged, the next unit vectors for the
// subspace (slots nb .. of tk) unless the roots are final; returns their
// number (0: final). The Ritz vectors of the roots are read from ritz.
int widen(cis::UnitSource& u, const double* diag, const double* lam, int nst, const char* ritz, const char* tk, int nb,
          int nvo) {
  // The buffer serves twice: first for the nst Ritz vectors, then for up to 2 * block new vectors
  // plus one more vector at its end. The margin must therefore be computed before roots_final gets
  // the same memory.
  double* out = mem_alloc_n<double>(static_cast<int64_t>(std::max(2 * u.block + 1, nst)) * nvo);
  store_read(ritz, 0, out, 8 * static_cast<int64_t>(nst) * nvo);
  const double margin = cis::coupling_margin(diag, out, lam, nst, nvo);
  int m = 0;
  // When the roots are final, a count left in m is dropped, so nothing is written to tk and the
  // caller's loop ends.
  if (cis::roots_final(u, diag, lam, nst, margin, tk, nb, out, out + static_cast<int64_t>(2 * u.block) * nvo, &m))
    m = 0;
  for (int j = 0; j < m; ++j)
    store_write(tk, 8 * static_cast<int64_t>(nb + j) * nvo, out + static_cast<int64_t>(j) * nvo, 8 * static_cast<int64_t>(nvo));
  mem_free(out);
  return m;
}

}  // namespace

// Each pass turns the new vectors in tk into densities (dat), exchange matrices (fat) and sigma
// vectors (gk), then solves in the whole subspace. E[0] must hold the reference energy on entry;
// the master fills E[1] to E[nst].
void corr_cis_multi(double conv, const char* ao, const char* ca, const char* cb, const char* ea, const char* eb,
                    const char* d, const char* dat, const char* dan, const char* dbn, const char* wacis,
                    const char* wbcis, const char* fat, const char* fbt, const char* dax, const char* dbx,
                    const char* tcis, const char* ycis, const char* xcis, const char* tk, const char* gk,
                    const char* evo, const char* hkk, double* E, int Na, int Nb, int N, int NE, int IE, int it) {
  for (const char* t : {"CI-Singles", "Integral Transformation", "Fock Matrix", "Matrix Multiply"}) timer_op(t, '0');
  timer_op("CI-Singles", '-');
  const int no = Na, nv = N - Nb, nvo = no * nv;
  // More start vectors than states, so that every symmetry of the lowest
  // states is reached; unit vectors of the next orbital differences widen
  // the subspace until the lowest roots no longer move.
  const int nst = std::min(NE, nvo), nstart = cis::start_count(nst, nvo);
  // The cap never exceeds nvo, the dimension of the full space. With nst = 3 and nstart = 10 it is
  // max(96, 40) = 96, or 60 if nvo is 60.
  const int nmax = std::min(std::max(32 * nst, 4 * nstart), nvo);
  const int64_t n2 = static_cast<int64_t>(N) * N;
  conv = cis::residual_threshold(conv);
  if (msg_master) {
    std::printf("\n CIS: N=%4d, Na=%3d, Nb=%3d, Nvo=%6d\n", N, Na, Nb, nvo);
    std::printf(" residual threshold %.1e\n", conv);
    std::fflush(stdout);
    // A count of zero still reserves one double, as when there are no virtual orbitals.
    const auto alloc = [](const char* name, int64_t doubles) { store_alloc(name, 8 * std::max<int64_t>(doubles, 1)); };
    alloc(tcis, static_cast<int64_t>(nst) * nvo);
    alloc(evo, nvo);
    // One pass takes at most 2 nstart new vectors (a block of unit vectors).
    alloc(dat, n2 * 2 * nstart);
    alloc(fat, n2 * 2 * nstart);
    // Room for the new vectors of the last pass, which may pass the cap
    // before the loop sees it.
    alloc(tk, static_cast<int64_t>(nmax + 2 * nstart) * nvo);
    // gk needs no reserve like that of tk, because the loop stops before sigma vectors beyond nmax
    // are formed.
    alloc(gk, static_cast<int64_t>(nmax) * nvo);
    alloc(hkk, static_cast<int64_t>(nmax) * nmax);
  }
  corr_cis_diagonal(evo, ea, eb, Na, Nb, N);
  // The preconditioner and the order of the unit vectors: the diagonal of
  // the matrix, e_a - e_i - (ii|aa).
  {
    double* C = mem_alloc_n<double>(static_cast<int64_t>(N) * (no + nv) + 2 * static_cast<int64_t>(nvo));
    double* jd = C + static_cast<int64_t>(N) * (no + nv);
    double* kd = jd + nvo;
    read_blocks(ca, cb, C, C + static_cast<int64_t>(N) * no, no, Nb, N);
    if (msg_master) store_alloc(fbt, 8 * n2 * 2 * nstart);
    // dat and fat are borrowed as scratch, which is possible because the main loop has not filled
    // them yet. The 2 * nstart passed here matches the slots allocated in them and in fbt.
    cis::pair_integrals(CisSpin{C, nullptr, no, nv, 0}, ao, dat, fat, fbt, 2 * nstart, N, jd, kd);
    if (msg_master) {
      store_free(fbt);
      // The kd values are not needed here, so their space takes the diagonal; inside this block d
      // hides the function parameter of that name.
      double* d = kd;
      store_read(evo, 0, d, 8 * static_cast<int64_t>(nvo));
      for (int x = 0; x < nvo; ++x) d[x] -= jd[x];
      store_write(evo, 0, d, 8 * static_cast<int64_t>(nvo));
    }
    mem_free(C);
  }
  double* lam = mem_alloc_n<double>(2 * static_cast<int64_t>(std::max(nst, 1)) + (msg_master ? nvo : 0));
  double* rn = lam + std::max(nst, 1);
  // Space for diag exists on the master alone; elsewhere this points past the end of the
  // allocation and must not be dereferenced.
  double* diag = rn + std::max(nst, 1);
  cis::UnitSource units;
  int nb = 0, nnew = 0;
  if (msg_master) {
    store_read(evo, 0, diag, 8 * static_cast<int64_t>(nvo));
    cis::unit_order(units, diag, nvo, nstart);
    double* out = mem_alloc_n<double>(2 * static_cast<int64_t>(nstart) * nvo);
    nnew = cis::unit_block(units, diag, out);
    store_write(tk, 0, out, 8 * static_cast<int64_t>(nnew) * nvo);
    mem_free(out);
  }
  // The count drives loops of collective calls, so a process with a different value would fall out
  // of step.
  msg_op(&nnew, 1, MSG_INT, 0, 'b');
  for (;;) {
    corr_cis_transition_densities(dat, ca, cb, tk, nb, nnew, Na, Nb, N);
    timer_op("Integral Transformation", '-');
    corr_exchange_general_from_file(fat, dat, ao, N, nnew);
    timer_op("Integral Transformation", '+');
    corr_cis_sigma(fat, ca, cb, gk, tk, ea, eb, nb, nnew, Na, Nb, N);
    resp_subspace_solve_eigen(tcis, tk, gk, evo, hkk, lam, rn, &conv, &nb, &nnew, nvo, nst, nst, 1);
    if (msg_master) {
      for (int k = 0; k < nst; ++k) E[k + 1] = E[0] + lam[k];
      std::printf(" K=%3d: E=", nb);
      for (int k = 0; k < nst; ++k) std::printf("%10.8lf,", lam[k]);
      std::printf(" g=");
      for (int k = 0; k < nst; ++k) std::printf("%5.0e%c", rn[k], k + 1 < nst ? ',' : '\n');
      std::fflush(stdout);
    }
    int converged = 1;
    // A single state above the threshold keeps the flag at 0 for the rest of the loop, and a NaN
    // residual also counts as not converged. The broadcast makes the master's verdict hold
    // everywhere.
    for (int k = 0; k < nst; ++k) converged = converged != 0 && rn[k] <= conv ? 1 : 0;
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    // Widening waits until the solver has no new vectors of its own. If it has none and a state is
    // still unconverged, nnew stays 0 and the loop ends in the failure branch.
    if (converged != 0 && nnew == 0) {
      if (msg_master) nnew = widen(units, diag, lam, nst, tcis, tk, nb, nvo);
      msg_op(&nnew, 1, MSG_INT, 0, 'b');
    }
    // With nmax = 96 and nb = 90, six new vectors still fit but eight end the loop. The test that
    // follows judges the residuals, not the reason for stopping.
    if (nnew == 0 || nb + nnew > nmax) break;
  }
  int failed = 0;
  // Written as !(rn <= conv) rather than rn > conv so that a NaN residual is a failure.
  for (int k = 0; k < nst; ++k) failed = failed != 0 || !(rn[k] <= conv) ? 1 : 0;
  msg_op(&failed, 1, MSG_INT, 0, 'b');
  if (failed != 0) {
    if (msg_master) {
      std::printf("\n CIS did not converge in a subspace of %d vectors: residual above %.1e for state", nb, conv);
      for (int k = 0; k < nst; ++k)
        if (!(rn[k] <= conv)) std::printf(" %d (%.1e)", k + 1, rn[k]);
      std::printf("; no result (loosen convergence)\n");
    }
    std::fflush(stdout);
    // The barrier holds the other processes until the master has printed and flushed its message;
    // without it one of them could abort the run first.
    msg_barrier();
    msg_abort();
  }
  mem_free(lam);
  // Released in the reverse of the order in which they were allocated. The Ritz vectors in tcis go
  // too, so the energies in E are what remains for the caller.
  if (msg_master)
    for (const char* name : {hkk, gk, tk, fat, dat, evo, tcis}) store_free(name);
  timer_op("CI-Singles", '+');
  for (const char* t : {"Integral Transformation", "Fock Matrix", "Matrix Multiply", "CI-Singles"}) timer_op(t, 'r');
}
