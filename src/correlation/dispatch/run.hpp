// The record of a correlated run that the dispatcher's steps share, and
// what its two files both use: the checks of the request before any work
// (checks.cpp) and the run itself (dispatch.cpp).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "correlation/dispatch/words.hpp"
#include "runtime/input.hpp"
#include "scf/guess.hpp"

// Ends the run on every process after one line from the master (all
// processes reach it together: the decision rests on broadcast values).
[[noreturn]] void dispatch_fail(const char* line);

// Gradient rows: 1 "HF"/"CIS", 2 one-electron part with the extra overlap
// term and the four-index two-electron part, 3 fitted, 4 sparse fitted;
// 0 no gradient for the word.
int corr_gradient_row(std::string_view w);

// The run variables of the dispatcher (master reads, all receive).
struct CorrRunVars {
  int32_t derivative = 0;
  char theory[kWordBytes] = {};
  int32_t four = 0, IE = 0, NE = 1, necp = 0, natom = 0, natom_first = 0, dual = 0, nbasis = 0, nbasis1 = 0,
          n_basis_first = 0, nactive = 0;
  int32_t na[2] = {}, nb[2] = {}, ncore[2] = {};
  int32_t restrict_ = 0, nfit = 0;
  double conv[2] = {};
  int32_t iterations = 0, scf_procedure = 0, v_typ = 0, v_alg = 0, direct = 0;
  double cutij[2] = {};
  double ricut = 0.0;
  int32_t magnetic = 0, ci_v4 = 0, ci_niter = 0, ci_ndiis[2] = {};
  double ci_ecut = 0.0;
  double field[3] = {};  // master
};

// What the steps of the dispatcher share: the run's variables and the
// settings of the theory word, the method row and the reference chosen for
// them, the names of the records, and the energies. The steps are its
// member functions, in the order corr_dispatch calls them.
struct CorrRun {
  CorrRun() = default;
  CorrRun(const CorrRun&) = delete;  // w points into v
  CorrRun& operator=(const CorrRun&) = delete;

  CorrRunVars v;
  std::string_view w;  // the theory word
  CorrSettings s;
  McscfSpaces mc;
  int N = 0, na = 0, nb = 0, nc = 0;
  int NE = 1;  // states, at least one
  int ni = 0;  // inactive orbitals of the CAS-SCF
  int restrict_ = 0, closed = 0;
  // The first row of the method table for the word on this reference and
  // its driver (0 and nullptr for the words whose reference alone runs).
  int row = 0;
  const char* driver = nullptr;
  // The reference SCF; whether it is fitted, reads the pair-fit file beside
  // the three-centre one, or is an orbital-optimised multiconfigurational
  // reference (energy: the weighted sum over its states).
  const char* reference = nullptr;
  bool ri = false, pair_fit = false, mc_ref = false;
  // Whether each grid-weight entry exists before the integrals (master).
  bool grid_entries[3] = {true, true, true};
  // Names of the arrays (null when not set).
  const char *ecp = nullptr, *wxyz = nullptr, *sh = nullptr, *hh = nullptr, *ao = nullptr, *imnn = nullptr,
             *vmnn = nullptr, *vh = nullptr, *ihmnn = nullptr, *vhmnn = nullptr;
  double* E = nullptr;  // the state energies and weights (master)
  std::vector<double> weights;  // state weights, every process
  double enn = 0.0, nuc[9] = {};
  double e1 = 0.0, ej = 0.0, ex = 0.0, eref = 0.0;
  char save[kSaveNameBytes + 1] = {};

  void read_dispatch_vars();
  void choose_method_row();
  void check_local_exchange_reference() const;
  void check_pair_fit_reference() const;
  void check_reference();
  void check_cispt2() const;
  void check_gradient_word() const;
  void check_cis() const;
  void check_full_space() const;
  void check_model_potential_mp2() const;
  void check_local_split_space() const;
  void check_method() const;
  void allocate_records();
  void compute_integrals();
  void run_reference_scf();
  void run_reference();
  void store_reference_results();
  bool run_excited_or_full_space_row(std::string_view d);
  bool run_four_index_row(std::string_view d);
  bool run_mp2_row(std::string_view d);
  bool run_family_or_multireference_row(std::string_view d);
  void run_method();
  void store_method_results() const;
  void report_density();
  void compute_gradient() const;
  void release_records() const;
};
