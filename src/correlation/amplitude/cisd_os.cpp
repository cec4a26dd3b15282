// Open-shell CISD: residual assembler over the spin blocks a, b (singles)
// and aa, bb, ab (doubles), and its solver on the open-shell iteration.
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Iterates the open-shell CISD equations with separate alpha and beta orbital spaces.
// amp_cisd_solve_os creates one residual array per spin block and passes amplitudes, residuals and
// constant terms to the shared open-shell loop, which calls back into amp_resid_cisd_os. That
// routine first runs the start terms, then the doubles interaction, and last the pair step on the
// two same-spin blocks. The blocks keep the order a, b, aa, bb, ab wherever they are listed
// together.
void amp_resid_cisd_os(const char* eoa, const char* eob, const char* eva, const char* evb, const char* Fvoa,
                       const char* Fvob, const char* Rooooaa, const char* Roooobb, const char* Rooooab,
                       const char* Rvoooaa, const char* Rvooobb, const char* Rvoooba, const char* Rvoooab,
                       const char* Rvvooaa, const char* Rvvoobb, const char* Rvvooab, const char* Rvovoaa,
                       const char* Rvovobb, const char* Rvovoba, const char* Rvovoab, const char* Rvvvoaa,
                       const char* Rvvvobb, const char* Rvvvoba, const char* Rvvvoab, const char* Rvvvvaa,
                       const char* Rvvvvbb, const char* Rvvvvab, const char* T1a, const char* T1b, const char* T2aa,
                       const char* T2bb, const char* T2ab, const char* Gvoa, const char* Gvob, const char* Gaa,
                       const char* Gbb, const char* Gab, const char* Tba, int oa, int ob, int va, int vb) {
  amp_sd_start_terms_os({.eoa = eoa, .eob = eob, .eva = eva, .evb = evb, .Fa = Fvoa, .Fb = Fvob, .Rvoooaa = Rvoooaa,
                         .Rvooobb = Rvooobb, .Rvoooba = Rvoooba, .Rvoooab = Rvoooab, .Rvvooaa = Rvvooaa,
                         .Rvvoobb = Rvvoobb, .Rvvooab = Rvvooab, .Rvovoaa = Rvovoaa, .Rvovobb = Rvovobb,
                         .Rvvvoaa = Rvvvoaa, .Rvvvobb = Rvvvobb, .Rvvvoba = Rvvvoba, .Rvvvoab = Rvvvoab, .T1a = T1a,
                         .T1b = T1b, .Taa = T2aa, .Tbb = T2bb, .Tab = T2ab, .Tba = Tba, .G1a = Gvoa, .G1b = Gvob,
                         .Gaa = Gaa, .Gbb = Gbb, .Gab = Gab, .oa = oa, .ob = ob, .va = va, .vb = vb});  // 1-36
  // This initialiser is positional, unlike the named one above, so its entries must follow the
  // member order of the struct exactly. The nullptr holds the place between Rvvooab and Rvovoaa;
  // removing it would shift every later integral by one.
  const AmpDoublesIntsOs k{eoa, eob, eva, evb, Rooooaa, Roooobb, Rooooab, Rvvooaa, Rvvoobb, Rvvooab, nullptr,
                           Rvovoaa, Rvovobb, Rvovoba, Rvovoab, Rvvvvaa, Rvvvvbb, Rvvvvab, oa, ob, va, vb};
  amp_doubles_interaction_os(k, T2aa, T2bb, T2ab, Gaa, Gbb, Gab, 1);  // 37-55
  // Only the same-spin blocks get this step, after all their terms are in. In Gab the two
  // electrons have different spins, and swapping them would give an array of another shape, va by
  // vb becoming vb by va.
  Xbaji_ss(Gaa, oa, va);  // 56
  Xbaji_ss(Gbb, ob, vb);  // 57
}

void amp_cisd_solve_os(const char* eoa, const char* eob, const char* eva, const char* evb, const char* Fvoa,
                       const char* Fvob, const char* Rooooaa, const char* Roooobb, const char* Rooooab,
                       const char* Rvoooaa, const char* Rvooobb, const char* Rvoooba, const char* Rvoooab,
                       const char* Rvvooaa, const char* Rvvoobb, const char* Rvvooab, const char* Rvovoaa,
                       const char* Rvovobb, const char* Rvovoba, const char* Rvovoab, const char* Rvvvoaa,
                       const char* Rvvvobb, const char* Rvvvoba, const char* Rvvvoab, const char* Rvvvvaa,
                       const char* Rvvvvbb, const char* Rvvvvab, const char* T1a, const char* T1b, const char* T2aa,
                       const char* T2bb, const char* T2ab, const double* eref, double* etot, int oa, int ob, int va,
                       int vb, int iterations, double threshold) {
  if (msg_master) {
    std::printf("\n\n CISD:\n No=%2d,%2d, Nv=%3d,%3d\n", oa, ob, va, vb);
    std::fflush(stdout);
  }
  const char *G1a = "ci.Gvoa", *G1b = "ci.Gvob", *Gaa = "ci.Gvvooaa", *Gbb = "ci.Gvvoobb", *Gab = "ci.Gvvooab";
  tc_create_array(G1a, va, oa, 0, 0, 1);
  tc_create_array(G1b, vb, ob, 0, 0, 1);
  tc_create_array(Gaa, va, va, oa, oa, 1);
  tc_create_array(Gbb, vb, vb, ob, ob, 1);
  // With va = 10, vb = 12, oa = 5 and ob = 3 this block is 10 x 12 x 5 x 3, while the
  // spin-exchanged Tba below is 12 x 10 x 3 x 5.
  tc_create_array(Gab, va, vb, oa, ob, 1);
  // The spin-exchanged doubles: made here unless the caller holds them
  // already (the open-shell drivers keep them for later steps).
  const char* Tba = "ci.Tvvooba";
  // The array is recognised by its fixed name in the store. The answer is kept in a flag because
  // after creation the name exists either way, and only an array made here may be freed at the
  // end.
  const bool own_tba = !store_exists(Tba);
  if (own_tba) tc_create_array(Tba, vb, va, ob, oa, 1);
  static const char* const labels[] = {"     E(2)a =", "     E(2)b =", "     E(2)aa=",
                                       "     E(2)bb=", "     E(2)ab=", "     E(2)  ="};
  // Entry k of the amplitude, residual and constant-term lists must describe the same spin block,
  // and the labels follow the same order with the total last. A swap within one list would pair an
  // amplitude with the wrong residual.
  AmpLoopOs p{"CISD", true, eoa, eob, eva, evb, {T1a, T1b, T2aa, T2bb, T2ab}, {G1a, G1b, Gaa, Gbb, Gab},
              {Fvoa, Fvob, Rvvooaa, Rvvoobb, Rvvooab}, labels, oa, ob, va, vb, iterations, threshold, eref, etot};
  p.print_parts = true;
  // The callback captures by reference, so the array names and Tba must stay valid until the loop
  // returns; they are freed only after it.
  amp_solver_loop_os(p, [&] {
    amp_resid_cisd_os(eoa, eob, eva, evb, Fvoa, Fvob, Rooooaa, Roooobb, Rooooab, Rvoooaa, Rvooobb, Rvoooba, Rvoooab,
                      Rvvooaa, Rvvoobb, Rvvooab, Rvovoaa, Rvovobb, Rvovoba, Rvovoab, Rvvvoaa, Rvvvobb, Rvvvoba,
                      Rvvvoab, Rvvvvaa, Rvvvvbb, Rvvvvab, T1a, T1b, T2aa, T2bb, T2ab, G1a, G1b, Gaa, Gbb, Gab, Tba, oa,
                      ob, va, vb);
  });
  if (own_tba) tc_free_array(Tba);
  for (const char* a : {Gab, Gbb, Gaa, G1b, G1a}) tc_free_array(a);
}
