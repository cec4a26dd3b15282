// Closed-shell correlated energies from density-fitted integrals: the
// molecular-orbital blocks are products of fitted three-index factors, so
// the four-virtual block is always stored and no ladder runs over
// basis-function integrals; the solvers stop at the energy.
#include "correlation/dispatch/closed/fitted.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Iteration limit and DIIS depth of every iterative solver of this driver
// (the depth is the input's default for the four-index drivers).
constexpr int kIterations = 64;
// The depth goes to the CID, CCD, CCSD and excited-state solvers; the CISD call takes the
// iteration limit and threshold but no depth.
constexpr int kDiis = 5;
// What a solver that stops at the limit names: the ci group's iterations,
// the remedy of the four-index drivers, do not reach this one.
constexpr const char* kFixedLimit =
    "no energy (the density-fitted solvers stop at a fixed limit of 64 iterations, which the ci group's iterations"
    " do not change)";
// The limit is spelled out inside a string literal, so changing kIterations fails to compile here
// until both the text and this check are updated.
static_assert(kIterations == 64, "kFixedLimit names the limit");

}  // namespace

// The order is fixed: create the arrays, fill them from the fitted factors, run the one solver
// that matches the method, then free everything. No branch returns early, so the message reset and
// the frees at the end are reached for every method name, including one that matches no solver.
void corr_fitted_driver(const char* fitted_integrals, const char* fitted_integrals_b, const char* fitting_metric,
                        const char* /*pmm*/, const char* fock, const char* /*density*/,
                        const char* /*energy_weighted*/, const char* orbitals, const char* /*orbital_energies*/,
                        const double* /*e_nuc*/, const double* e_ref, double* energies, const char* method, int Nc,
                        int No, int Nv, int N, int nstates, int state, int Nfit, int /*derivative*/,
                        int /*iterations*/, const double* thresholds) {
  const std::string_view m(method);
  // Doubles-only methods get 0, which turns the names of the singles blocks in the table into
  // nulls and is also passed to the transformation. Any name not listed here, an unknown one
  // included, counts as having singles.
  const int singles = m == "MP3" || m == "MP4D" || m == "MP4DQ" || m == "CID" || m == "CCD" ? 0 : 1;
  // Keeps the last extent of ci.U1 at least 1: nstates = 0 gives ns = 1, nstates = 3 gives 3.
  const int ns = nstates > 0 ? nstates : 1;
  const double thr0 = thresholds[0], thr1 = thresholds[1];

  // The arrays, in creation order; master arrays have no blocks.
  const CorrArray table[] = {
      {"ci.Fno", N, No, 0, 0, 1},         {"ci.Fnv", N, Nv, 0, 0, 1},         {"ci.Foo", No, No, 0, 0, 1},
      {singles ? "ci.Fvo" : nullptr, Nv, No, 0, 0, 1},                        {"ci.Fvv", Nv, Nv, 0, 0, 1},
      {"ci.eo", 1, No, 0, 0, 1},          {"ci.ev", 1, Nv, 0, 0, 1},          {"ci.Roooo", No, No, No, No, 1},
      {singles ? "ci.Rvooo" : nullptr, Nv, No, No, No, 1},                    {"ci.Rvvoo", Nv, Nv, No, No, 1},
      {"ci.Rvovo", Nv, Nv, No, No, 1},    {singles ? "ci.Rvvvo" : nullptr, Nv, Nv, Nv, No, 1},
      {"ci.Rvvvv", Nv, Nv, Nv, Nv, 1},    {singles ? "ci.Tvo" : nullptr, Nv, No, 0, 0, 1},
      {"ci.Tvvoo", Nv, Nv, No, No, 1},    {"ci.Zvvoo", Nv, Nv, No, No, 1},
      {singles ? "ci.Uvo" : nullptr, Nv, No, 0, 0, 1},                        {singles ? "ci.Uvvoo" : nullptr, Nv, Nv, No, No, 1},
      {singles ? "ci.Vvo" : nullptr, Nv, No, 0, 0, 1},                        {singles ? "ci.Vvvoo" : nullptr, Nv, Nv, No, No, 1},
      {singles ? "ci.U1" : nullptr, Nv, No, 0, 0, ns},
  };
  // Must precede the transformation and the solvers, which refer to these arrays by name. Extents
  // need not follow the letters of a name: ci.Rvovo is listed as Nv, Nv, No, No.
  corr_create_arrays(table);

  // Only the three input entries are replaced; the names of the three-index factors keep their
  // defaults and are used again for the frees at the end.
  TranFittedNames names = tran_fitted_default_names();
  names.index = fitted_integrals;
  names.data = fitted_integrals_b;
  names.metric = fitting_metric;
  tran_fitted_three_index(fock, orbitals, names, Nfit, N, Nc, No, Nv, singles);

  // The basis-function ladder is off: its pair arrays are named, never made
  // or read, and no integral stream is passed.
  const char *Tnn = "ci.Tnnoo", *Znn = "ci.Znnoo", *Gnn = "ci.Gnnoo", *Ynn = "ci.Ynnoo";
  const char* ao = nullptr;
  // This setting outlives the call, so it is cleared after the solvers; otherwise a later driver
  // could report this one's fixed limit as its own. The text is a literal, so the pointer stays
  // valid.
  amp_set_limit_consequence(kFixedLimit);
  if (m == "MP3") {
    // The solver takes two sets of integral block names, and here both name the same stored
    // blocks.
    amp_mp3_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Zvvoo",
                   "ci.Foo", "ci.Fvv", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", Tnn, Gnn, ao, orbitals, e_ref,
                   energies, N, Nc, No, Nv, 0);
  } else if (m == "MP4D") {
    amp_mp4d_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Zvvoo",
                    "ci.Foo", "ci.Fvv", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", Tnn, Znn, Gnn, Ynn, ao,
                    orbitals, e_ref, energies, N, Nc, No, Nv, 0);
  } else if (m == "MP4DQ") {
    // The ci.Q names are absent from the table, so this driver neither creates nor frees them
    // itself.
    amp_mp4dq_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Zvvoo",
                     "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Foo", "ci.Fvv", "ci.Roooo", "ci.Rvvoo",
                     "ci.Rvovo", "ci.Rvvvv", Tnn, Znn, Gnn, Ynn, ao, orbitals, e_ref, energies, N, Nc, No, Nv, 0);
  } else if (m == "CID") {
    // CID takes no orbitals and no basis-function arguments at all, only the molecular-orbital
    // blocks.
    amp_cid_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", e_ref, energies, No,
                  Nv, kIterations, kDiis, thr1);
  } else if (m == "CCD") {
    amp_ccd_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Gvvoo",
                  "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", Tnn, Gnn, ao, orbitals, e_ref, energies, N, Nc, No, Nv, 0,
                  kIterations, kDiis, thr1);
  } else if (m == "MP4SDQ") {
    amp_mp4sdq_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                      "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo", "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Foo", "ci.Fvv",
                      "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv", Tnn, Znn, Gnn, Ynn, ao,
                      orbitals, e_ref, energies, N, Nc, No, Nv, 0);
  } else if (m == "CISD") {
    amp_cisd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                   "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo", Tnn, Znn, Gnn, ao, orbitals, e_ref, energies, N, Nc, No, Nv, 0,
                   kIterations, thr1);
  } else if (m == "CCSD" || m == "CCSDSD") {
    amp_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                   "ci.Tvo", "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", "ci.Qoooo", "ci.Qvooo",
                   "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv", Tnn, Gnn, ao, orbitals, e_ref, energies, N, Nc, No, Nv, 0,
                   kIterations, kDiis, thr1);
    // The ground-state solve above has to come first: the excited-state solver is handed the same
    // ci.Tvo and ci.Tvvoo, along with the ci.G, ci.A and ci.Q names used there.
    if (m == "CCSDSD") {
      // Uses the looser-coupled threshold slot 0, unlike the amplitude solvers, and places ns
      // start vectors in ci.U1, from which one is picked below.
      amp_cis_solve("ci.eo", "ci.ev", "ci.Rvvoo", "ci.Rvovo", "ci.U1", No, Nv, ns, thr0);
      if (msg_master) {
        std::printf(" state=%d\n", state);
        std::fflush(stdout);
        // Size of one start vector in bytes, widened to 64 bits before multiplying so that large
        // Nv and No do not overflow int. With Nv = 20 and No = 5 it is 800, so state 3 starts at
        // byte 1600 of ci.U1. state must lie between 1 and ns, or the copy reads outside the
        // array.
        const int64_t vo = 8 * static_cast<int64_t>(Nv) * No;
        store_copy("ci.Uvo", "ci.U1", 0, vo * (state - 1), vo);
      }
      // Starts from the vector just copied into ci.Uvo. The result goes to energies[state],
      // leaving the ground-state total in energies[0], so the master's array needs at least state
      // + 1 elements; other processes pass null.
      amp_ccsd_excited_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                             "ci.Rvvvv", "ci.Tvo", "ci.Tvvoo", "ci.Uvo", "ci.Uvvoo", "ci.Vvo", "ci.Vvvoo", "ci.Gvo",
                             "ci.Gvvoo", "ci.Avvoo", "ci.Qoooo", "ci.Qvooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv",
                             e_ref, msg_master ? energies + state : nullptr, No, Nv, kIterations, kDiis, thr1);
    }
  }
  amp_set_limit_consequence(nullptr);

  // The three-index factors lie above the driver's arrays.
  for (const char* name : {names.Rmvv, names.Rmvo, names.Rmoo, names.Rmnv, names.Rmno}) tc_free_array(name);
  // Reuses the table that created the arrays, so the entries left null for a doubles-only method
  // are the same in both calls.
  corr_free_arrays(table);
}
