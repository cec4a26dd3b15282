// Open-shell left-hand (lambda) equations of CCD: the residual assembler
// over the spin blocks aa, bb, ab, linear in Z for the fixed converged T,
// and its solver on the open-shell iteration.
#include <cstdio>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/amplitude/ring_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"

// Solves linear equations for the doubles Z with T held fixed. The solver sets the start Z, fixes
// the energy shift, and hands amp_solver_loop_os a callback. On each pass the loop loads B into
// the G arrays, calls the callback, which adds the terms linear in Z, and then subtracts the shift
// times Z. The assembler must therefore add to G and never clear it. An AO ladder, when chosen, is
// added after the assembler has finished.
void amp_resid_ccd_lambda_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab,
                             const char* Tba, const char* Zaa, const char* Zbb, const char* Zab, const char* Zba,
                             const AmpQuadraticWorkOs& q, int vvvv) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  const char *Gaa = q.Gaa, *Gbb = q.Gbb, *Gab = q.Gab;
  double e[3] = {};
  tc_dots_general(Zaa, Taa, &e[0], 0, 0, 1, oa, oa, va, va);                                    // 1
  tc_dots_general(Zbb, Tbb, &e[1], 0, 0, 1, ob, ob, vb, vb);                                    // 2
  tc_dots_general(Zab, Tab, &e[2], 0, 0, 1, oa, ob, va, vb);                                    // 3
  // The same-spin sums run over all index orders and meet each pair of pairs four times, hence
  // 0.25. With e = {0.4, 0.4, 0.3}, c = -(0.1 + 0.1 + 0.3) = -0.5, which scales K into G.
  const double c = -(0.25 * e[0] + 0.25 * e[1] + e[2]);  // the kernels take the master's value
  amp_lincomb_doubles_os({Gaa, Gbb, Gab, nullptr}, {k.Rvvooaa, k.Rvvoobb, k.Rvvooab, nullptr}, c, 1.0, oa, ob, va,
                         vb);                                                                   // 4-6
  Xbaji_os(Tba, Tab, oa, ob, va, vb, 0.0, 1.0);                                                 // 7
  // The loop updates Zab but not Zba, so this copy must be rebuilt on each call before the
  // quadratic terms read it.
  Xbaji_os(Zba, Zab, oa, ob, va, vb, 0.0, 1.0);                                                 // 8
  Xbaji_os(k.Rvvooba, k.Rvvooab, oa, ob, va, vb, 0.0, 1.0);                                     // 9
  amp_doubles_interaction_os(k, Zaa, Zbb, Zab, Gaa, Gbb, Gab, vvvv);                            // 10-28
  const AmpBlocksOs T{Taa, Tbb, Tab, Tba}, K{k.Rvvooaa, k.Rvvoobb, k.Rvvooab, k.Rvvooba}, Z{Zaa, Zbb, Zab, Zba};
  // K and Z trade places between the two calls, so each call is linear in Z and both orders of the
  // product are present.
  amp_quadratic_block_os(T, K, Z, q, oa, ob, va, vb);                                           // 29-75
  amp_quadratic_block_os(T, Z, K, q, oa, ob, va, vb);                                           // 76-122
  // Works on all that G holds by now, including the B the loop loaded; the ab block needs no such
  // pass.
  Xbaji_ss(Gaa, oa, va);                                                                        // 123
  Xbaji_ss(Gbb, ob, vb);                                                                        // 124
}

void amp_ccd_lambda_solve_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab,
                             const char* Tba, const char* Zaa, const char* Zbb, const char* Zab, const char* Zba,
                             const char* Baa, const char* Bbb, const char* Bab, const AmpQuadraticWorkOs& q,
                             const AmpAoLadderOs& l, int ladder, int iterations, double threshold) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  amp_start_os("E1(CCD)", k.Rvvvvaa, k.Rvvvvbb, k.Rvvvvab, ladder, oa, ob, va, vb);
  // q is const, so a copy takes the G names, and kernels, loop and ladder all reach the same
  // arrays through it.
  AmpQuadraticWorkOs work = q;
  work.Gaa = "ci.Gvvooaa";
  work.Gbb = "ci.Gvvoobb";
  work.Gab = "ci.Gvvooab";
  amp_quadratic_work_create_os(work, oa, ob, va, vb);
  // The shift: the open-shell CCD energy S(T, K) of the converged T.
  double e[3] = {};
  tc_dots_general(Taa, k.Rvvooaa, &e[0], 0, 0, 1, oa, oa, va, va);
  tc_dots_general(Tbb, k.Rvvoobb, &e[1], 0, 0, 1, ob, ob, vb, vb);
  tc_dots_general(Tab, k.Rvvooab, &e[2], 0, 0, 1, oa, ob, va, vb);
  const double E = 0.25 * e[0] + 0.25 * e[1] + e[2];
  // Start Z = -B/D; the factor 0.0 discards the old Z. The loop skips its own start when Y is set.
  tc_update_doubles_os(Zaa, Baa, k.eoa, k.eoa, k.eva, k.eva, oa, oa, va, va, -1, 0.0, -1.0);
  tc_update_doubles_os(Zbb, Bbb, k.eob, k.eob, k.evb, k.evb, ob, ob, vb, vb, -1, 0.0, -1.0);
  tc_update_doubles_os(Zab, Bab, k.eoa, k.eob, k.eva, k.evb, oa, ob, va, vb, -1, 0.0, -1.0);
  // Exactly one route supplies the vvvv term: the integrals when ladder is 0, the AO ladder
  // otherwise. Both together would count it twice.
  const int vvvv = ladder != 0 ? 0 : 1;
  // The null entries are the singles slots, which the loop passes over. p keeps a pointer to this
  // local array, so it must live until the loop returns.
  const char* const Y[5] = {nullptr, nullptr, Baa, Bbb, Bab};
  AmpLoopOs p{"E1(CCD)", false, k.eoa, k.eob, k.eva, k.evb, {nullptr, nullptr, Zaa, Zbb, Zab},
              {nullptr, nullptr, work.Gaa, work.Gbb, work.Gab}, {nullptr, nullptr, Baa, Bbb, Bab}, nullptr,
              oa, ob, va, vb, iterations, threshold, nullptr, nullptr};
  p.Y = Y;
  p.shift = E;
  const AmpPackedLadder packed = amp_ladder_packed_for_solve_os("ci.Lnnnn", l.VNNNN, oa, ob, ladder);
  amp_solver_loop_os(p, [&] {
    amp_resid_ccd_lambda_os(k, Taa, Tbb, Tab, Tba, Zaa, Zbb, Zab, Zba, work, vvvv);
    if (ladder != 0)
      amp_ao_ladder_os_either(packed, l.VNNNN, l.Ca, l.Cb, l.Tnnaa, l.Tnnbb, l.Tnnab, l.Gnnaa, l.Gnnbb, l.Gnnab, Zaa,
                              Zbb, Zab, work.Gaa, work.Gbb, work.Gab, l.N, l.Nc, oa, ob, va, vb);
  });
  amp_ladder_packed_free(packed);
  amp_quadratic_work_free_os(work);
}
