// Open-shell CID and CCD: the residual assemblers over the spin blocks aa,
// bb, ab, and their solvers on the open-shell iteration.
#include <cstdio>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/densities.hpp"
#include "runtime/msg.hpp"

// Assembles the open-shell CID and CCD residuals block by block and iterates them. The linear part
// starts from the vvoo integrals and adds orbital-energy, ladder and ring terms; CCD then adds a
// quadratic part built from intermediates in AmpQuadraticWorkOs. Only aa, bb and ab are kept as
// residuals, with Tba rebuilt from Tab where needed. The solvers create the work arrays, run
// amp_solver_loop_os on a callback, and free them. The particle-particle ladder comes from the
// vvvv arrays or from basis functions, according to the ladder argument.
void amp_doubles_interaction_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab,
                                const char* Gaa, const char* Gbb, const char* Gab, int vvvv) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  // Adds the orbital-energy differences times the amplitudes. The mixed block takes its first
  // electron's energies from alpha and its second's from beta.
  tc_update_doubles_os(Gaa, Taa, k.eoa, k.eoa, k.eva, k.eva, oa, oa, va, va, 1, 1.0, 1.0);      // 1
  tc_update_doubles_os(Gbb, Tbb, k.eob, k.eob, k.evb, k.evb, ob, ob, vb, vb, 1, 1.0, 1.0);      // 2
  tc_update_doubles_os(Gab, Tab, k.eoa, k.eob, k.eva, k.evb, oa, ob, va, vb, 1, 1.0, 1.0);      // 3
  XijklYabkl_os_spins(Gaa, Gbb, Gab, k.Rooooaa, k.Roooobb, k.Rooooab, Taa, Tbb, Tab, oa, ob, va, vb, 0.5);  // 4-6
  // In the ring calls the third occupied and third virtual dimension belong to the summed pair.
  // Here both are alpha, so Gaa is coupled to Taa.
  XacikYcbkj_os(Gaa, k.Rvovoaa, Taa, oa, oa, oa, va, va, va, -1, 1, 1, -4.0, 1.0);              // 7
  XacikYcbkj_os(Gbb, k.Rvovobb, Tbb, ob, ob, ob, vb, vb, vb, -1, 1, 1, -4.0, 1.0);              // 8
  // The summed pair is beta (ob, vb), which is how the mixed amplitudes enter the alpha residual.
  // The next call does the same for Gbb with an alpha pair. Both read Tab, because Tba is not
  // available in this function.
  XacikYbcjk(Gaa, k.Rvvooab, Tab, oa, oa, ob, va, va, vb, 1, -1, 1, 4.0, 1.0);                  // 9
  XacikYcbkj_os_b(Gbb, k.Rvvooab, Tab, ob, ob, oa, vb, vb, va, 1, 1, 1, 4.0, 1.0);              // 10
  // The mixed block needs six ring terms, each of magnitude 1.0, where the same-spin blocks have
  // two of magnitude 4.0. Only the latter go through Xbaji_ss afterwards.
  XacikYcbkj_os(Gab, k.Rvvooab, Tbb, oa, ob, ob, va, vb, vb, 1, 1, 1, 1.0, 1.0);                // 11
  XacikYbcjk(Gab, Tab, k.Rvovobb, oa, ob, ob, va, vb, vb, 1, 1, 1, -1.0, 1.0);                  // 12
  XacikYcbkj_os(Gab, Taa, k.Rvvooab, oa, ob, oa, va, vb, va, 1, 1, 1, 1.0, 1.0);                // 13
  XacikYcbkj_os(Gab, k.Rvovoaa, Tab, oa, ob, oa, va, vb, va, -1, 1, 1, -1.0, 1.0);              // 14
  XacikYbcjk(Gab, Tab, k.Rvovoab, oa, ob, ob, vb, va, va, -1, 1, -1, -1.0, 1.0);                // 15
  XacikYcbkj_os(Gab, k.Rvovoba, Tab, oa, ob, oa, vb, va, vb, -1, -1, -1, -1.0, 1.0);            // 16
  // Same-spin blocks carry 0.5 because a sum over c and d meets each pair twice; in the mixed
  // block c and d have different spin and the weight is 1.0. With vvvv = 0 the three calls are
  // skipped and the caller must add the ladder.
  if (vvvv != 0) XabcdYcdij_os(Gaa, k.Rvvvvaa, Taa, oa, oa, va, va, 1, 0.5);                    // 17
  if (vvvv != 0) XabcdYcdij_os(Gbb, k.Rvvvvbb, Tbb, ob, ob, vb, vb, 1, 0.5);                    // 18
  if (vvvv != 0) XabcdYcdij_os(Gab, k.Rvvvvab, Tab, oa, ob, va, vb, 0, 1.0);                    // 19
}

// Forms Y = beta Y + c X for the three stored blocks. The fourth member of AmpBlocksOs is not
// touched, so callers may leave it null.
void amp_lincomb_doubles_os(const AmpBlocksOs& Y, const AmpBlocksOs& X, double c, double beta, int oa, int ob, int va,
                            int vb) {
  tc_lincomb_general(Y.aa, X.aa, &c, 0, 0, 1, oa, oa, va, va, beta);
  tc_lincomb_general(Y.bb, X.bb, &c, 0, 0, 1, ob, ob, vb, vb, beta);
  tc_lincomb_general(Y.ab, X.ab, &c, 0, 0, 1, oa, ob, va, vb, beta);
}

// Applies the virtual two-index intermediates to the amplitudes. With alpha = -1.0 the same-spin
// blocks get a single call of weight -2.0, while the mixed block gets two of weight -1.0, since
// its two virtual indices need different matrices.
void amp_fock_vv_doubles_os(const AmpBlocksOs& Y, const AmpBlocksOs& X, const char* Qvva, const char* Qvvb, int sign,
                            double alpha, int oa, int ob, int va, int vb) {
  tc_fock_vv_doubles_os(Y.aa, X.aa, Qvva, oa, oa, va, va, sign, 2.0 * alpha);
  tc_fock_vv_doubles_os(Y.bb, X.bb, Qvvb, ob, ob, vb, vb, sign, 2.0 * alpha);
  tc_fock_vv_doubles_os(Y.ab, X.ab, Qvva, oa, ob, va, vb, sign, alpha);
  tc_fock_vv_doubles_os_right(Y.ab, X.ab, Qvvb, oa, ob, va, vb, sign, alpha);
}

// Occupied counterpart of the function above, with the weights fixed at the values that one has
// for alpha = -1.0.
void amp_fock_oo_doubles_os(const AmpBlocksOs& Y, const AmpBlocksOs& X, const char* Qooa, const char* Qoob, int oa,
                            int ob, int va, int vb) {
  tc_fock_oo_doubles_os(Y.aa, X.aa, Qooa, oa, oa, va, va, -2.0);
  tc_fock_oo_doubles_os(Y.bb, X.bb, Qoob, ob, ob, vb, vb, -2.0);
  tc_fock_oo_doubles_os(Y.ab, X.ab, Qooa, oa, ob, va, vb, -1.0);
  tc_fock_oo_doubles_os_dist(Y.ab, X.ab, Qoob, oa, ob, va, vb, -1.0);
}

// Contracts X with Y into intermediates and those with C, adding the results to the G blocks in q.
// The Q arrays in q are scratch, and the G blocks must already hold the linear terms.
void amp_quadratic_block_os(const AmpBlocksOs& X, const AmpBlocksOs& Y, const AmpBlocksOs& C,
                            const AmpQuadraticWorkOs& q, int oa, int ob, int va, int vb) {
  // G and Q merely regroup the array names held in q, to suit the helpers' argument types.
  const AmpBlocksOs G{q.Gaa, q.Gbb, q.Gab, nullptr};
  const AmpRingOs Q{q.Qvovoaaaa, q.Qvovobbbb, q.Qvovoaabb, q.Qvovobbaa, q.Qvovoabab, q.Qvovobaba,
                    q.Qooa,      q.Qoob,      q.Qvva,      q.Qvvb};
  // Has to come first: the traces and the Fock-like and ring terms below read what it leaves in Q.
  amp_qvovo_ring_os(Q, X, Y, 0.5, oa, ob, va, vb);
  double ta = 0.0, tb = 0.0;
  tc_trace_bcast(q.Qooa, &ta, oa);
  tc_trace_bcast(q.Qoob, &tb, ob);
  // The scale is the mean of the two spin traces. If both are 0.04 it is 0.04, the value a
  // closed-shell trace would have.
  amp_lincomb_doubles_os(G, C, 0.5 * (ta + tb), 1.0, oa, ob, va, vb);
  amp_fock_vv_doubles_os(G, C, q.Qvva, q.Qvvb, 1, -1.0, oa, ob, va, vb);
  amp_fock_oo_doubles_os(G, C, q.Qooa, q.Qoob, oa, ob, va, vb);
  amp_qvovo_ring_doubles_os(Q, G, C, 1.0, oa, ob, va, vb);
  // Weight 0.0 discards the old Qoooo blocks, so they are valid for the hole-hole term on the next
  // line and can be reused in the next iteration.
  XabklYabij_os_spins(q.Qooooaa, q.Qoooobb, q.Qooooab, Y.aa, Y.bb, Y.ab, X.aa, X.bb, X.ab, oa, ob, va, vb, 0.5, 0.0);
  XijklYabkl_os_spins(q.Gaa, q.Gbb, q.Gab, q.Qooooaa, q.Qoooobb, q.Qooooab, C.aa, C.bb, C.ab, oa, ob, va, vb, 0.5);
}

namespace {

// G = K, then the terms linear in T (the opening of the CID and CCD residuals).
void doubles_linear_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab,
                       const char* Gaa, const char* Gbb, const char* Gab, int vvvv) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  // Weight 0.0 overwrites the residual of the previous iteration; the interaction terms then
  // accumulate on top.
  amp_lincomb_doubles_os({Gaa, Gbb, Gab, nullptr}, {k.Rvvooaa, k.Rvvoobb, k.Rvvooab, nullptr}, 1.0, 0.0, oa, ob, va,
                         vb);
  amp_doubles_interaction_os(k, Taa, Tbb, Tab, Gaa, Gbb, Gab, vvvv);
}

}  // namespace

void amp_resid_cid_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Gaa,
                      const char* Gbb, const char* Gab, int vvvv) {
  doubles_linear_os(k, Taa, Tbb, Tab, Gaa, Gbb, Gab, vvvv);
  // Only blocks with equal spins have a pair step within the block. Gab stays as assembled.
  Xbaji_ss(Gaa, k.oa, k.va);
  Xbaji_ss(Gbb, k.ob, k.vb);
}

void amp_resid_ccd_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Tba,
                      const AmpQuadraticWorkOs& q, int vvvv) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  // Tba has to follow the current Tab, which changes between iterations, so it is refreshed before
  // the quadratic terms use it.
  Xbaji_os(Tba, Tab, oa, ob, va, vb, 0.0, 1.0);
  doubles_linear_os(k, Taa, Tbb, Tab, q.Gaa, q.Gbb, q.Gab, vvvv);
  const AmpBlocksOs K{k.Rvvooaa, k.Rvvoobb, k.Rvvooab, nullptr}, T{Taa, Tbb, Tab, Tba};
  // K is the first factor here and T the second and the final operand, whereas the closed-shell
  // call passes T first and K second.
  amp_quadratic_block_os(K, T, T, q, oa, ob, va, vb);
  Xbaji_ss(q.Gaa, oa, va);
  Xbaji_ss(q.Gbb, ob, vb);
}

// Creates the arrays of one CCD solve. The ring blocks and the Qoo and Qvv matrices are made
// together by dens_ring_create_os. The matching free function lists each array by name, so an
// array added here needs an entry there.
void amp_quadratic_work_create_os(const AmpQuadraticWorkOs& w, int oa, int ob, int va, int vb) {
  tc_create_array(w.Qooooaa, oa, oa, oa, oa, 1);
  tc_create_array(w.Qoooobb, ob, ob, ob, ob, 1);
  tc_create_array(w.Qooooab, oa, ob, oa, ob, 1);
  const DensRingOs R{w.Qvovoaaaa, w.Qvovobbbb, w.Qvovoaabb, w.Qvovobbaa, w.Qvovoabab, w.Qvovobaba};
  dens_ring_create_os(R, w.Qooa, w.Qoob, w.Qvva, w.Qvvb, oa, ob, va, vb);
  tc_create_array(w.Gaa, va, va, oa, oa, 1);
  tc_create_array(w.Gbb, vb, vb, ob, ob, 1);
  tc_create_array(w.Gab, va, vb, oa, ob, 1);
}

void amp_quadratic_work_free_os(const AmpQuadraticWorkOs& w) {
  // Lists the names in reverse order of the groups above: residuals, two-index matrices, rings,
  // then the oooo blocks.
  for (const char* a : {w.Gab, w.Gbb, w.Gaa, w.Qvvb, w.Qvva, w.Qoob, w.Qooa, w.Qvovobaba, w.Qvovoabab, w.Qvovobbaa,
                        w.Qvovoaabb, w.Qvovobbbb, w.Qvovoaaaa, w.Qooooab, w.Qoooobb, w.Qooooaa})
    tc_free_array(a);
}

// Checks the input before anything is allocated. With ladder = 0 all three vvvv names must be
// given; otherwise the run is stopped instead of silently leaving out the ladder. The test looks
// at the names only.
void amp_start_os(const char* method, const char* aa, const char* bb, const char* ab, int ladder, int oa, int ob,
                  int va, int vb) {
  if (ladder == 0 && (aa == nullptr || bb == nullptr || ab == nullptr)) {
    if (msg_master)
      std::printf("\n %s: the particle-particle ladder needs the vvvv integral arrays, and none are named"
                  " (or set the ladder over basis functions)\n",
                  method);
    // Outside the master test, so each process that finds a name missing stops, while the message
    // is printed once.
    msg_abort();
  }
  if (msg_master) std::printf("\n\n %s:\n No=%2d,%2d, Nv=%3d,%3d\n", method, oa, ob, va, vb);
}

void amp_ccd_solve_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Tba,
                      const AmpQuadraticWorkOs& q, const AmpAoLadderOs& l, const double* eref, double* etot,
                      int ladder, int iterations, double threshold) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  amp_start_os("CCD", k.Rvvvvaa, k.Rvvvvbb, k.Rvvvvab, ladder, oa, ob, va, vb);
  amp_quadratic_work_create_os(q, oa, ob, va, vb);
  // The flag is the opposite of ladder, so exactly one of the two ladder routes is active in the
  // callback.
  const int vvvv = ladder != 0 ? 0 : 1;
  static const char* const labels[] = {" E(2)aa    =", " E(2)bb    =", " E(2)ab    =", " E(2)      ="};
  // The first two entries of each group are null because this model has no alpha or beta singles.
  const AmpLoopOs p{"CCD", false, k.eoa, k.eob, k.eva, k.evb, {nullptr, nullptr, Taa, Tbb, Tab},
                    {nullptr, nullptr, q.Gaa, q.Gbb, q.Gab}, {nullptr, nullptr, k.Rvvooaa, k.Rvvoobb, k.Rvvooab},
                    labels, oa, ob, va, vb, iterations, threshold, eref, etot};
  // The integrals stay fixed during the iterations, so the packing is done once and released after
  // the loop.
  const AmpPackedLadder packed = amp_ladder_packed_for_solve_os("ci.Lnnnn", l.VNNNN, oa, ob, ladder);
  amp_solver_loop_os(p, [&] {
    amp_resid_ccd_os(k, Taa, Tbb, Tab, Tba, q, vvvv);
    // Added after the residual has applied Xbaji_ss, so this ladder does not go through that step.
    if (ladder != 0)
      amp_ao_ladder_os_either(packed, l.VNNNN, l.Ca, l.Cb, l.Tnnaa, l.Tnnbb, l.Tnnab, l.Gnnaa, l.Gnnbb, l.Gnnab, Taa,
                              Tbb, Tab, q.Gaa, q.Gbb, q.Gab, l.N, l.Nc, oa, ob, va, vb);
  });
  amp_ladder_packed_free(packed);
  amp_quadratic_work_free_os(q);
}

void amp_cid_solve_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Zaa,
                      const char* Zbb, const char* Zab, const AmpAoLadderOs& l, const char* Znnaa,
                      const char* Znnbb, const char* Znnab, const double* eref, double* etot, int ladder,
                      int iterations, double threshold) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  const char *Ca = l.Ca, *Cb = l.Cb;
  const int N = l.N, Nc = l.Nc;
  amp_start_os("CID", k.Rvvvvaa, k.Rvvvvbb, k.Rvvvvab, ladder, oa, ob, va, vb);
  // The residual blocks have fixed names and live only during this function, unlike in CCD, where
  // the caller names them through q.
  const char *Gaa = "ci.Gvvooaa", *Gbb = "ci.Gvvoobb", *Gab = "ci.Gvvooab";
  tc_create_array(Gaa, va, va, oa, oa, 1);
  tc_create_array(Gbb, vb, vb, ob, ob, 1);
  tc_create_array(Gab, va, vb, oa, ob, 1);
  const int vvvv = ladder != 0 ? 0 : 1;
  static const char* const labels[] = {"     E(2)aa=", "     E(2)bb=", "     E(2)ab=", "     E(2)  ="};
  const AmpLoopOs p{"CID", false, k.eoa, k.eob, k.eva, k.evb, {nullptr, nullptr, Taa, Tbb, Tab},
                    {nullptr, nullptr, Gaa, Gbb, Gab}, {nullptr, nullptr, k.Rvvooaa, k.Rvvoobb, k.Rvvooab}, labels,
                    oa, ob, va, vb, iterations, threshold, eref, etot};
  const AmpPackedLadder packed = amp_ladder_packed_for_solve_os("ci.Lnnnn", l.VNNNN, oa, ob, ladder);
  const AmpLoopResult r = amp_solver_loop_os(p, [&] {
    amp_resid_cid_os(k, Taa, Tbb, Tab, Gaa, Gbb, Gab, vvvv);
    if (ladder != 0)
      amp_ao_ladder_os_either(packed, l.VNNNN, Ca, Cb, l.Tnnaa, l.Tnnbb, l.Tnnab, l.Gnnaa, l.Gnnbb, l.Gnnab, Taa, Tbb,
                              Tab, Gaa, Gbb, Gab, N, Nc, oa, ob, va, vb);
  });
  amp_ladder_packed_free(packed);
  // The Z and Znn arrays are written only on the basis-function route; with ladder = 0 they keep
  // their earlier contents.
  if (ladder != 0) {
    // Normalised coefficients Z = T / (1 + S(T,T)) and their form over
    // basis-function pairs (Z = T when the loop did not run).
    amp_lincomb_doubles_os({Zaa, Zbb, Zab, nullptr}, {Taa, Tbb, Tab, nullptr}, 1.0 / (1.0 + r.t2), 0.0, oa, ob, va, vb);
    // The orbital coefficients follow the spin of each electron: Ca twice for aa, Cb twice for bb,
    // and one of each for ab. The calls read Z, so they must follow the scaling.
    tc_t2_to_ao_os(Zaa, Znnaa, Ca, Ca, N, Nc, oa, oa, va, va);
    tc_t2_to_ao_os(Zbb, Znnbb, Cb, Cb, N, Nc, ob, ob, vb, vb);
    tc_t2_to_ao_os(Zab, Znnab, Ca, Cb, N, Nc, oa, ob, va, vb);
  }
  tc_free_array(Gab);
  tc_free_array(Gbb);
  tc_free_array(Gaa);
}
