// Second-order energies on a multiconfigurational reference: semicanonical
// orbitals from the spin densities, the complete-active-space CI in them,
// the closed-shell pair energy and the class-by-class state-pair matrix.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/mcscf/dci.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "correlation/response/response.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/loops.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/store_steps.hpp"

// Runs the whole second-order calculation as a fixed chain of steps that pass their data through
// named store entries and distributed arrays. The determinant lists come first, as their counts
// size the CI vectors; then the orbitals in Ca are replaced by semicanonical ones, and the CI, the
// pair energy and the class integrals all use those. The CI energies plus the pair energy enter
// mc_pt2_by_class as the diagonal of the state matrix, which is printed there and not returned.
void corr_caspt2(const char* H, const char* ints, const char* Ca, const char* ea, const char* eb, const char* Da,
                 const char* Db, const char* D, const char* Fa, const char* Fb, const double* Enn, const double* w,
                 int Nc, int Nd, int No, int na, int nb, int N, int Nst, double conv) {
  const int Ni = Nc + Nd, Nv = N - Ni - No;
  // The virtual space is what the other spaces leave over, so N = 10 with Nc = 2, Nd = 3, No = 6
  // gives Nv = -1 and stops here.
  if (ints == nullptr || *ints == '\0' || No < 1 || Nc < 0 || Nd < 0 || Nv < 0 || Nst < 1) {
    if (msg_master) {
      std::printf("\n CASPT2 needs the stored two-electron integrals (direct=0) and orbital spaces that fit\n");
      std::fflush(stdout);
    }
    msg_abort();
  }
  const int64_t P1 = tri(No), P2 = tri(P1), PN = tri(N);
  // Most electrons that can change orbital within the active space, summed over the spins: No = 6,
  // na = 3, nb = 2 gives 3 + 2 = 5.
  const int L = std::min(na, No - na) + std::min(nb, No - nb);
  std::vector<double> E(Nst, 0.0), E2tot(Nst, 0.0);
  const struct {
    const char* name;
    int64_t size;
  } arrays[] = {{"ci.Dw", P1},           {"ci.Pw", P2},           {"ci.D", P1 * Nst},
                {"ci.P", P2 * Nst},      {"ci.H", P1},            {"ci.R", P2},
                {"ci.wDa", P1},          {"ci.wDb", P1},          {"ci.Da", P1 * Nst},
                {"ci.Db", P1 * Nst},     {"ci.Paa", P1 * Nst},    {"ci.Pbb", P1 * Nst},
                {"ci.Pab", int64_t{No} * No * Nst},               {"mc.FJ", PN},
                {"mc.Fc", PN},           {"mc.Dc", PN}};
  if (msg_master) {
    std::printf(" Second Order Correlation Energy with MCSCF Reference:\n");
    std::fflush(stdout);
    for (const auto& a : arrays) store_alloc(a.name, 8 * std::max<int64_t>(a.size, 1));
  }
  // Active determinant families: reference, one or two electrons fewer or
  // more, one moved from one spin to the other.
  const char* lists[13] = {"ci.IT",   "ci.IaT",  "ci.IbT",  "ci.ITa",  "ci.ITb",  "ci.IaaT", "ci.IbbT",
                           "ci.IabT", "ci.IaTb", "ci.IbTa", "ci.ITaa", "ci.ITbb", "ci.ITab"};
  // Alpha and beta changes, row for row with lists. The order is fixed by mc_pt2_by_class, which
  // picks by position: 1-2 one electron fewer, 3-4 one more, 5-7 two fewer, 8-9 one moved between
  // spins, 10-12 two more.
  const int counts_ab[13][2] = {{0, 0},  {-1, 0}, {0, -1}, {1, 0},  {0, 1},  {-2, 0}, {0, -2},
                                {-1, -1}, {-1, 1}, {1, -1}, {2, 0},  {0, 2},  {1, 1}};
  int64_t counts[13];
  for (int i = 0; i < 13; ++i)
    dci_create_vector(lists[i], &counts[i], na + counts_ab[i][0], nb + counts_ab[i][1], No, -1);
  const int64_t NT = counts[0];
  // One column of NT coefficients per state, in the determinant order of ci.IT; NT is known only
  // once that list exists.
  if (msg_master) store_alloc("ci.T", 8 * std::max<int64_t>(NT * Nst, 1));

  // Semicanonical orbitals of the spin-averaged Fock matrix of the spin
  // densities, block by block.
  corr_fock_open_from_file("mc.FJ", Fa, Fb, Da, Db, ints, N);
  double e1 = 0.0, ej = 0.0, ek = 0.0;
  scf_energy_and_fock(H, nullptr, "mc.FJ", Fa, Fb, Fa, Fb, Da, Db, D, Enn, &e1, &ej, &ek, E.data(), nullptr, N, 0);
  // Must precede the integral steps below, which read Ca, and the class step, which takes its
  // denominators from ea and eb.
  scf_diagonalize(Fa, Fb, Ca, ea, eb, N, Ni, No);
  double Ecore = 0.0;
  if (msg_master) {
    std::vector<double> e(N), d(N), t(3 * int64_t{N});
    store_read(ea, 0, e.data(), 8 * int64_t{N});
    store_read(eb, 0, d.data(), 8 * int64_t{N});
    // After the diagonalization eb holds a spin splitting, not beta energies: e = -0.50 and d =
    // 0.02 print as -0.48 for alpha and -0.52 for beta.
    for (int p = 0; p < N; ++p) t[p] = e[p], t[N + p] = e[p] + d[p], t[2 * N + p] = e[p] - d[p];
    std::printf("e,ea,eb:\n");
    mat_print(t.data(), N, 3);
    Ecore = *Enn;
  }
  // The complete-active-space CI in the new orbitals.
  mc_active_integrals("ci.H", "mc.Fc", "mc.Dc", Ca, H, ints, &Ecore, "ci.R",
                      {"mc.Rnnno", "mc.Rnono", "mc.Rnnoo", "mc.Rnooo", "mc.Roooo"}, N, Ni, No);
  dci_driver("ci.H", "ci.R", "ci.T", "ci.Da", "ci.Db", "ci.D", "ci.P", "ci.wDa", "ci.wDb", "ci.Dw", "ci.Pw", "ci.Paa",
             "ci.Pbb", "ci.Pab", &Ecore, E.data(), w, na, nb, No, L, Nst, 0, 1, conv);
  // Released before the name mc.Rnnno is used again below.
  for (const char* a : {"mc.Roooo", "mc.Rnooo", "mc.Rnnoo", "mc.Rnono", "mc.Rnnno"}) tc_free_array(a);

  // Closed-shell pair energy of the correlated doubly occupied orbitals.
  tran_first_index("mc.Rnnnd", ints, Ca, N, Nc, Nd);
  // Built anew for the No active orbitals starting at Ni, because tran_pt2_class_integrals takes
  // it as input.
  tran_first_index("mc.Rnnno", ints, Ca, N, Ni, No);
  double E2 = 0.0;
  resp_pair_energy_mcpt2("mc.Rnnnd", Ca, ea, E2, Nc, Nd, No, N);
  if (msg_master) {
    std::printf("E2(vvoo) = %12.8lf\n", E2);
    // The same E2 is added to every state. Other processes keep zeros, which does no harm because
    // mc_pt2_by_class reads E2tot on the master only.
    for (int k = 0; k < Nst; ++k) E2tot[k] = E[k] + E2;
  }
  const TranPt2Names cls = tran_pt2_default_names();
  tran_pt2_class_integrals(cls, "mc.Hof", "mc.Hvf", "mc.Hvo", "mc.Rnnno", "mc.Fc", Ca, Nc, Nd, No, N);
  mc_pt2_by_class(cls.Rofof, cls.Rvfvf, cls.Rofff, cls.Rvfff, cls.Rvfof, cls.Rvoff, cls.Rvoof, cls.Rvovf, "mc.Hof",
                  "mc.Hvf", "mc.Hvo", ea, eb, "ci.T", lists, E2tot.data(), N, Nc, Nd, No, Nv, na, nb, counts, Nst);
  // The class arrays must last until mc_pt2_by_class has returned, since it reads its blocks from
  // them.
  for (const char* a : {cls.Rvovf, cls.Rvoof, cls.Rvoff, cls.Rvfof, cls.Rvfff, cls.Rofff, cls.Rvfvf, cls.Rofof,
                        "mc.Hvo", "mc.Hvf", "mc.Hof", "mc.Rnnno", "mc.Rnnnd"})
    tc_free_array(a);
  if (msg_master) {
    // Only the master allocated ci.T and the arrays entries, so only it frees them, in the reverse
    // of the order in which they were made.
    store_free("ci.T");
    for (int i = 12; i >= 0; --i) store_free(lists[i]);
    for (auto a = std::rbegin(arrays); a != std::rend(arrays); ++a) store_free(a->name);
  }
}
