// Robust pair-fit Hartree-Fock with the exchange of localised occupied
// orbitals: both fitted files go through the sparse chain with screened
// coefficients of the localised orbitals, the robust pair integrals of
// every pair of localised orbitals are formed, and the exchange operator is
// assembled from the half-transformed exchange K C.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "rihf/dense/dense_steps.hpp"
#include "rihf/le_hf.hpp"
#include "rihf/ri_common.hpp"
#include "rihf/sparse/sparse_index.hpp"
#include "rihf/sparse/sparse_kernels.hpp"
#include "rihf/sparse/sparse_lists.hpp"
#include "rihf/sparse/sparse_util.hpp"
#include "rihf/three_index.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/guess.hpp"
#include "scf/store_steps.hpp"

namespace {

using namespace ri_sparse_util;

}  // namespace

// Works atom by atom over the owned atoms. The partner lists are composed with the screened
// coefficient lists to find the orbitals each atom must keep, the index is started from these
// lists, and the coefficient blocks are then read in file order and contracted. Each atom's result
// is laid out as [basis function][kept orbital][fitting function of the partners] and appended to
// the output.
void ri_sparse_tr_nn_no_pairfit(const char* outData, const char* outIndex, const char* inData, const char* inIndex,
                                const char* coef, int first, int no, double thr) {
  static const char* who = "ri_sparse_tr_nn_no_pairfit";
  timer_op("RmnnCno", '-');
  int* ib = ri_index_read(inIndex, who);
  const RiPairFitIndex x = ri_parse_pairfit_index(ib);
  const int nA = x.nA, nown = x.nown, nbf = x.N, naux = x.M;
  const int *boff = x.boff, *koff = x.koff, *own = x.owned;
  // Partner lists of the owned atoms: the fitting blocks of each atom's
  // products, in list order (ascending, as the list algebra needs).
  int* klist = alloc_ints(static_cast<int64_t>(nown) * nA);
  int* kcount = alloc<int>(nown);
  for (int i = 0; i < nown; ++i) {
    const int* row = x.row(own[i]);
    int k = 0;
    // A negative entry ends a row before nA: 0, 3, 7, -1 gives three partners.
    while (k < nA && row[k] >= 0) {
      if (k > 0 && row[k] <= row[k - 1]) ri_sparse_fail(who, "a partner list of the pair-fit index is not ascending");
      klist[at(i, nA) + k] = row[k];
      ++k;
    }
    kcount[i] = k;
  }
  const auto [C, O, Oc, ptrs] = ri_screened_columns(coef, boff, nA, first, no, thr);
  int* olist = alloc_ints(static_cast<int64_t>(nown) * no);
  int* ocount = alloc<int>(nown);
  // An atom keeps an orbital if the orbital has a surviving coefficient on at least one of its
  // partners. An atom can end up with no orbitals.
  ri_lists_compose(olist, ocount, O, Oc, klist, kcount, no, nA, nown);

  ri_shell_index_start({no, nA, nA, nown, boff, koff, own, ocount, kcount, olist, klist}, outIndex, outData, nullptr,
                       who);

  const int maxb = x.max_bas, maxf = x.max_fit;
  double* D = alloc<double>(static_cast<int64_t>(nbf) * no);
  double* blk = alloc<double>(static_cast<int64_t>(maxb) * maxb * maxf);
  double* res = alloc<double>(static_cast<int64_t>(maxf) * no);
  // Upper bound for one atom: all orbitals kept and all fitting functions present. The loop uses
  // only the leading na * oc * L doubles.
  double* work = alloc<double>(static_cast<int64_t>(maxb) * no * naux);
  // Running position in the input, in doubles. It is right only if atoms, partners and passes are
  // visited in the order in which the blocks are stored.
  int64_t off = 0;
  for (int i = 0; i < nown; ++i) {
    const int a = own[i], na = boff[a + 1] - boff[a], oc = ocount[i];
    const int* J = klist + at(i, nA);
    const int64_t L = wid(koff, J, kcount[i]);
    // D = [partner function][orbital of olist].
    if (oc > 0) ri_expand_sparse_columns(D, ptrs, boff, O, Oc, olist + at(i, no), J, oc, kcount[i], no);
    zero(work, na * oc * L);
    int64_t drow = 0, col_b = 0, col_a = 0;
    // Finds where atom a's own fitting functions start within the row. Partners 0, 2, 5 with 10,
    // 20, 15 functions and a = 2 give col_a = 10 and L = 45.
    for (int s = 0, c = 0; s < kcount[i]; ++s) {
      if (J[s] == a) col_a = c;
      c += koff[J[s] + 1] - koff[J[s]];
    }
    for (int s = 0; s < kcount[i]; ++s) {
      const int b = J[s], nb = boff[b + 1] - boff[b];
      // The products of atoms a and b are fitted on both centres: first the block with b's
      // functions, then the one with a's. For b == a the two coincide and a single block is
      // stored.
      for (int pass = 0; pass < (b == a ? 1 : 2); ++pass) {
        const int t = pass == 0 ? b : a;
        const int nf = koff[t + 1] - koff[t];
        const int64_t len = static_cast<int64_t>(na) * nb * nf;
        store_read(inData, off * kD, blk, len * kD);
        // Advanced before the test for kept orbitals; otherwise an atom without orbitals would
        // shift all later reads. A block with na = 2, nb = 3, nf = 10 moves it by 60.
        off += len;
        if (oc == 0) continue;
        const int64_t col = pass == 0 ? col_b : col_a;
        for (int m = 0; m < na; ++m) {
          // res (nf x oc, column-major: [orbital][K]) = C[m]^T (nf x nb) D_b (nb x oc).
          mat_mult_kernel(blk + at(m, static_cast<int64_t>(nb) * nf), D + drow * oc, res, nf, nb, oc, 1, -1, 1, 1.0,
                          0.0);
          for (int o = 0; o < oc; ++o) {
            // Row (m, o) of the result. Contributions are added because the columns of a's own
            // functions receive a term from every partner b, which is also why work is cleared for
            // each atom.
            double* w = work + (at(m, oc) + o) * L + col;
            const double* r = res + at(o, nf);
            for (int K = 0; K < nf; ++K) w[K] += r[K];
          }
        }
      }
      // Both positions move once per partner, after its two passes: drow by the basis functions of
      // b in D, col_b by the fitting functions of b.
      drow += nb;
      col_b += koff[b + 1] - koff[b];
    }
    write_seq(outData, work, na * oc * L);
  }
  mem_free(ib);
  timer_op("RmnnCno", '+');
}

// Handles one localised orbital at a time. R and Q of an orbital may have different fitting-block
// and partner lists, so each is carried into the other's layout where needed. Koo is quadratic in
// Q, 2 R'.Q - Q.V.Q, and the two stored arrays are half the derivatives of -sum Koo with respect
// to R and Q. With single numbers R' = 3, V = 2, Q = 1: T = 1, Koo = 4, pOut = -1 and vOut = -1.
void ri_sparse_exchange_pairs(const char* rData, const char* pOut, const char* rIndex, const char* qData,
                              const char* vOut, const char* qIndex, const char* metric, double* EK) {
  static const char* who = "ri_sparse_exchange_pairs";
  timer_op("EKoo", '-');
  int* rb = ri_index_read(rIndex, who);
  int* qb = ri_index_read(qIndex, who);
  const RiPairIndex R = ri_parse_pair(rb);
  const RiPairIndex Q = ri_parse_pair(qb);
  bool same = R.nitems == Q.nitems && R.no == Q.no && R.nv == Q.nv;
  // The loops below use one position i for both arrays, so the orbitals must agree in order as
  // well as in number. The test on same keeps this from reading past the shorter list.
  for (int i = 0; same && i < R.nitems; ++i) same = R.ids[i] == Q.ids[i];
  if (!same) ri_sparse_fail(who, "the items of the Coulomb-type and the pair-fit arrays differ");
  const int no = R.no, nv = R.nv, naux = Q.off2[Q.c2];
  double* V = alloc<double>(tri(naux));
  // Skips two packed triangles and reads the third one of the metric entry: for 4 fitting
  // functions a triangle has 10 doubles and the read starts at double 20.
  if (msg_master && naux > 0) store_read(metric, 2 * tri(naux) * kD, V, tri(naux) * kD);
  if (naux > 0) msg_op(V, static_cast<int>(tri(naux)), MSG_DOUBLE, 0, 'b');
  double* Koo = alloc<double>(static_cast<int64_t>(no) * nv);
  // Pairs missing from the lists stay zero, and so do rows of orbitals held by other processes, so
  // the sum over processes at the end gives the full matrix.
  zero(Koo, static_cast<int64_t>(no) * nv);
  const int64_t rTotal = R.offsets[R.nitems], qTotal = Q.offsets[Q.nitems];
  store_alloc(pOut, rTotal * kD);
  store_alloc(vOut, qTotal * kD);
  // The buffers are sized once for the largest item on this process, separately for R, for Q and
  // for the metric block of Q's fitting functions.
  int64_t rMax = 0, qMax = 0, wMax = 0;
  for (int i = 0; i < R.nitems; ++i) {
    rMax = std::max<int64_t>(rMax, R.offsets[i + 1] - R.offsets[i]);
    qMax = std::max<int64_t>(qMax, Q.offsets[i + 1] - Q.offsets[i]);
    wMax = std::max(wMax, wid(Q.off2, Q.klist + at(i, Q.c2), Q.kcount[i]));
  }
  double* Ro = alloc<double>(rMax);
  double* Qo = alloc<double>(qMax);
  double* Rq = alloc<double>(qMax);  // R carried into Q's layout
  double* T = alloc<double>(qMax);
  double* Qr = alloc<double>(rMax);  // Q carried into R's layout
  double* Vp = alloc<double>(tri(wMax));
  double* Vd = alloc<double>(wMax * wMax);
  for (int i = 0; i < R.nitems; ++i) {
    const int o = R.ids[i];
    const int* rk = R.klist + at(i, R.c2);
    const int* qk = Q.klist + at(i, Q.c2);
    const int* rv = R.vlist + at(i, nv);
    const int* qv = Q.vlist + at(i, nv);
    const int nvR = R.vcount[i], nvQ = Q.vcount[i];
    const int64_t wR = wid(R.off2, rk, R.kcount[i]), wQ = wid(Q.off2, qk, Q.kcount[i]);
    store_read(rData, static_cast<int64_t>(R.offsets[i]) * kD, Ro, nvR * wR * kD);
    store_read(qData, static_cast<int64_t>(Q.offsets[i]) * kD, Qo, nvQ * wQ * kD);
    // Ranges that Q has and R lacks are not touched by the copy and must count as zero.
    zero(Rq, nvQ * wQ);
    ri_copy_common_ranges_nested(Rq, Ro, Q.off2, R.off2, qk, rk, qv, rv, Q.kcount[i], R.kcount[i], nvQ, nvR, wQ, wR);
    // T = R' - Q V_o over Q's fitting functions.
    ri_packed_block_submatrix(V, Vp, Q.off2, qk, Q.kcount[i]);
    // Unpacks the lower triangle into a full symmetric matrix for the multiplication: packed
    // element tri(2) + 1 = 4 goes to (2, 1) and (1, 2).
    for (int64_t x = 0; x < wQ; ++x)
      for (int64_t y = 0; y <= x; ++y) Vd[x * wQ + y] = Vd[y * wQ + x] = Vp[tri(x) + y];
    // T starts as R' because the multiplication subtracts Q V from what it finds there; Rq itself
    // is still needed for Koo.
    std::copy(Rq, Rq + nvQ * wQ, T);
    if (nvQ > 0 && wQ > 0)
      mat_mult_kernel(Qo, Vd, T, nvQ, static_cast<int>(wQ), static_cast<int>(wQ), -1, -1, -1, -1.0, 1.0);
    // (oj~|oj) + (oj|oj~) - (oj~|oj~) = (R' + T)_j . Q_j.
    for (int j = 0; j < nvQ; ++j) {
      double s = 0.0;
      for (int64_t k = 0; k < wQ; ++k) s += (Rq[j * wQ + k] + T[j * wQ + k]) * Qo[j * wQ + k];
      // j is a position in Q's partner list, and qv[j] turns it into the orbital's column in the
      // full matrix.
      Koo[at(o, nv) + qv[j]] = s;
    }
    zero(Qr, nvR * wR);
    ri_copy_common_ranges_nested(Qr, Qo, R.off2, Q.off2, rk, qk, rv, qv, R.kcount[i], Q.kcount[i], nvR, nvQ, wR, wQ);
    // The signs are changed only after Koo has been formed from the positive T.
    for (int64_t x = 0; x < nvQ * wQ; ++x) T[x] = -T[x];
    for (int64_t x = 0; x < nvR * wR; ++x) Qr[x] = -Qr[x];
    store_write(vOut, static_cast<int64_t>(Q.offsets[i]) * kD, T, nvQ * wQ * kD);
    store_write(pOut, static_cast<int64_t>(R.offsets[i]) * kD, Qr, nvR * wR * kD);
  }
  sum_to_master(Koo, static_cast<int64_t>(no) * nv);
  if (msg_master) {
    double e = 0.0;
    for (int64_t x = 0; x < static_cast<int64_t>(no) * nv; ++x) e += Koo[x];
    *EK = -e;
    std::printf("EK=%22.15e\n", *EK);
    std::printf("Koo:\n");
    // Column o of the printed matrix is the row of orbital o.
    mat_print(Koo, nv, no);
    std::fflush(stdout);
  }
  mem_free(rb);
  timer_op("EKoo", '+');
}

// Two sets of occupied orbitals run side by side. The exchange uses the localised loc_Ca, where
// screening leaves short lists, while the rotations, the diagonalisation and the energy-weighted
// density use Ca. Localisation only mixes the occupied orbitals among themselves, so both sets
// give the same density. As in the full-space driver, a stop signal leads to one final pass that
// does not rotate.
void ri_hf_scf_local(const char* S, const char* H, const char* Sxyz, const char* Ca, const char* ea,
                     const char* loc_Ca, const char* Da, const char* Fa, const char* D, const char* W,
                     const char* Fnn, const char* Fna, const char* ICmnn, const char* Cmnn, const char* IMNN,
                     const char* VMNN, const char* VMM, const RiLocalChains& ch, const char* Vmaa, const char* Pmaa,
                     const char* dm, const char* vm, const char* scfG, const char* scfX, const char* scfZ,
                     const char* Cb, const char* eb, const char* Db, const char* Fb, double* E, double* E1,
                     double* EJ, double* EK, const double* Enn, const double* cutij, int Na, int Nb, int N,
                     int restrict_, int M, int iterations, double convergence) {
  (void)Db;
  (void)Fb;
  if (restrict_ == 0 || Na != Nb) {
    if (msg_master)
      std::printf("\n The pair-fit Hartree-Fock of localised orbitals needs a closed shell (restricted, as many alpha"
                  " as beta electrons)\n");
    msg_abort();
  }
  const int64_t npk = static_cast<int64_t>(N) * (N + 1) / 2;
  const int64_t nrot = static_cast<int64_t>(N - Na) * Na;
  const double thr = cutij[1];
  timer_op(kCoulomb, '0');
  timer_op(kScf, '0');
  timer_op(kScf, '-');
  scf_orthogonalize(S, Ca, N);
  if (msg_master) {
    const int64_t nv = nrot > 0 ? nrot : 1;
    store_alloc(loc_Ca, 8 * (static_cast<int64_t>(N) * Na > 0 ? static_cast<int64_t>(N) * Na : 1));
    // Two slots of npk doubles each: the Coulomb matrix is gathered in the first, with the second
    // as a holding place.
    store_alloc(Fnn, 16 * (npk > 0 ? npk : 1));
    store_alloc(Fna, 8 * (static_cast<int64_t>(N) * Na > 0 ? static_cast<int64_t>(N) * Na : 1));
    store_alloc(scfG, 8 * 3 * nv);
    store_alloc(scfX, 8 * nv);
    // Two vectors more than one pair per iteration (scf_quasi_newton_step).
    store_alloc(scfZ, 8 * (2 * static_cast<int64_t>(iterations > 0 ? iterations : 1) + 3) * nv);
    store_alloc(dm, 8 * static_cast<int64_t>(M > 0 ? M : 1));
    store_alloc(vm, 8 * static_cast<int64_t>(M > 0 ? M : 1));
    std::printf("    HF:\n it.      E        dE    g   x    time\n");
    std::fflush(stdout);
  }
  int32_t stop = iterations <= 0 ? 1 : 0;
  int npair = 0;
  bool converged = false;
  double g = 0.0, eprev = 0.0;
  // One entry per occupied orbital, carrying the distribution of orbitals over processes from the
  // pair-fit chain to the three-centre chain.
  int* owners = mem_alloc_n<int>(Na > 0 ? Na : 1);
  for (int it = 0;; ++it) {
    // Repeated in every pass because the rotation step changes Ca and not loc_Ca.
    prop_localize(loc_Ca, nullptr, Ca, Sxyz, 0, Na, N);
    scf_density_named(Da, nullptr, loc_Ca, N, Na);
    if (msg_master) scf_store_lincomb(D, Da, nullptr, 0, 0, 0, npk, 2.0, 0.0);
    // Coulomb: the pair-fit part (from v = (K|rho) - V d) saved in the second
    // slot, the three-centre part (from d) added to it in the first.
    timer_op(kCoulomb, '-');
    ri_fit_density_stored(IMNN, VMNN, D, vm, 1);
    ri_pairfit_density_vectors(ICmnn, Cmnn, D, dm, 1);
    // Needs both vectors and must precede the pair-fit matrix below, which expects vm to hold
    // (K|rho) - V d already.
    ri_fit_metric_correction(VMM, dm, vm, M, 1);
    ri_pairfit_coulomb_matrices(ICmnn, Cmnn, Fnn, vm, 1);
    // Moves the pair-fit part out of the first slot before the next call writes its own matrix
    // there.
    if (msg_master) store_copy(Fnn, Fnn, 8 * npk, 0, 8 * npk);
    ri_coulomb_matrix_stored(IMNN, VMNN, Fnn, dm, 1);
    if (msg_master) scf_store_lincomb(Fnn, Fnn, Fnn, 0, 0, npk, npk, 1.0, 1.0);
    timer_op(kCoulomb, '+');
    // Exchange of the localised orbitals through both sparse chains; the
    // Coulomb-type chain holds its orbitals where the pair-fit chain does.
    ri_sparse_tr_nn_no_pairfit(ch.Qman, ch.IQman, Cmnn, ICmnn, loc_Ca, 0, Na, thr);
    ri_sparse_sort_to_orbitals(ch.Qmna, ch.IQmna, ch.Qman, ch.IQman);
    // The last argument is 0 here and 1 for the three-centre chain: this call sets owners and the
    // later one follows it. The Q chain must therefore run first, or ri_sparse_exchange_pairs
    // could find different orbitals in its two inputs and end the run.
    ri_sparse_distribute_orbitals(ch.QMNa, ch.IQMNa, ch.Qmna, ch.IQmna, owners, 0);
    ri_sparse_tr_no_vo(ch.Qmaa, ch.IQmaa, ch.QMNa, ch.IQMNa, loc_Ca, 0, Na, thr);
    ri_sparse_tr_nn_no(ch.Rman, ch.IRman, VMNN, IMNN, loc_Ca, 0, Na, thr);
    ri_sparse_sort_to_orbitals(ch.Rmna, ch.IRmna, ch.Rman, ch.IRman);
    ri_sparse_distribute_orbitals(ch.RMNa, ch.IRMNa, ch.Rmna, ch.IRmna, owners, 1);
    ri_sparse_tr_no_vo(ch.Rmaa, ch.IRmaa, ch.RMNa, ch.IRMNa, loc_Ca, 0, Na, thr);
    double ek = 0.0;
    ri_sparse_exchange_pairs(ch.Rmaa, Pmaa, ch.IRmaa, ch.Qmaa, Vmaa, ch.IQmaa, VMM, &ek);
    // Each output of the pair step is contracted with the half-transformed array of its own
    // layout, Pmaa with the R chain and Vmaa with the Q chain. The first call starts Fna and the
    // second adds to it.
    ri_sparse_contract_nv(Pmaa, ch.IRmaa, ch.RMNa, ch.IRMNa, Fna, 0, 0);
    ri_sparse_contract_nv(Vmaa, ch.IQmaa, ch.QMNa, ch.IQMNa, Fna, 0, 1);
    // Fna describes the exchange only by its action on the Na occupied orbitals; this builds the
    // matrix over all N basis functions, which the Fock step reads from Fa.
    ri_exchange_projected(Fa, S, Fna, loc_Ca, N, Na);
    // The screened lists follow the orbitals, so the arrays are made anew in
    // every pass (an entry re-created with another size would end the run).
    for (const char* e : {Vmaa, Pmaa, ch.Rmaa, ch.IRmaa, ch.RMNa, ch.IRMNa, ch.Rmna, ch.IRmna, ch.Rman, ch.IRman,
                          ch.Qmaa, ch.IQmaa, ch.QMNa, ch.IQMNa, ch.Qmna, ch.IQmna, ch.Qman, ch.IQman})
      store_free(e);
    // Both spins share one set of matrices, so Fa and Da stand in the beta places too. Fa enters
    // as exchange and leaves as the Fock matrix.
    scf_energy_and_fock(H, nullptr, Fnn, Fa, Fa, Fa, Fa, Da, Da, D, Enn, E1, EJ, EK, E, nullptr, N, 1);
    if (it == 0 || stop != 0) {
      scf_diagonalize(Fa, Fa, Ca, ea, nullptr, N, Na, N - Na);
      scf_denominators(scfZ, ea, eb, N, Na, Nb, 1, 0, 0.25);
      // New canonical orbitals and fresh denominators in scfZ make the stored history pairs
      // useless.
      npair = 0;
    }
    scf_rotation_gradient(scfG, Fa, Fa, Ca, Ca, &g, N, Na, Nb, 1);
    // The stop decision depends on g and has to be the same on all processes.
    msg_op(&g, 1, MSG_DOUBLE, 0, 'b');
    double x = 0.25;
    scf_quasi_newton_step(scfX, scfG, scfZ, &x, &npair, static_cast<int>(nrot), it > 0 ? 1 : 0);
    const double t = timer_op(kScf, 't');
    if (msg_master) {
      // The first pass has no earlier energy to compare with and prints a change of zero.
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", it, *E, it == 0 ? 0.0 : *E - eprev, g, x, t);
      std::fflush(stdout);
      eprev = *E;
    }
    // Leaves before the rotation, so that Ca still matches the Fock matrix used for W below.
    if (stop != 0) break;
    scf_apply_rotations(scfX, Ca, Cb, N, 0, Na, Nb, 1);
    stop = ri_stop_after_pass(g, convergence, it, iterations, &converged);
  }
  mem_free(owners);
  // Covers a threshold first met in the final pass, after the iteration limit had already ended
  // the loop.
  if (!converged && g < convergence) converged = true;
  ri_record_convergence(converged, g, convergence, iterations, "largest orbital-rotation gradient");
  scf_energy_weighted_density_named(W, Fa, Fa, Ca, Ca, N, Na, Nb, 1);
  // The master created these entries and releases them in reverse order. The localised orbitals go
  // with them, so the caller gets back Ca.
  if (msg_master)
    for (const char* e : {vm, dm, scfZ, scfX, scfG, Fna, Fnn, loc_Ca}) store_free(e);
  timer_op(kScf, '+');
  timer_op(kCoulomb, 'r');
  timer_op(kScf, 'r');
}
