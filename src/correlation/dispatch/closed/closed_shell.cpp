// The closed-shell correlated-method driver: the arrays of the method, the
// integral transformation, the solver sequence of the method, and the tail
// that takes the correlated densities back to the basis functions, relaxes
// the orbitals and leaves the relaxed density for properties and gradient.
#include "correlation/dispatch/closed/closed.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/densities.hpp"
#include "correlation/contract/triples.hpp"
#include "correlation/dispatch/words.hpp"
#include "correlation/response/response.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

using corr_words::in;
using corr_words::Words;

namespace {

const Words kMethods = {"MP3",    "MP4D",     "MP4DQ",    "MP4SDQ", "MP4SDTQ", "CID",   "CISD",
                            "CCD",    "CCD4S",    "CCD4ST",   "CCSD",   "CCSD4T",  "CCSD4T#1", "CCSD4T#2",
                            "CC2",    "CC0D",     "MP2S",     "CISDI",  "CCSDI",   "CCSDSD"};

// The flags a method word fixes before anything is created.
struct Props {
  int singles, ladder, level, left_hand, full, triples;
};

Props properties(std::string_view w, int v4) {
  Props p{};
  p.singles = in(w, {"MP3", "MP4D", "MP4DQ", "CID", "CCD"}) ? 0 : 1;
  p.ladder = v4 == 0 && in(w, {"MP3", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "CID", "CISD", "CCD", "CCD4S", "CCD4ST",
                               "CCSD", "CCSD4T", "CCSD4T#1", "CCSD4T#2"})
                 ? 1
                 : 0;
  p.level = w == "CISDI" ? 2 : (w == "CC2" || w == "MP2S" || p.ladder != 0) ? 3 : 4;
  p.left_hand = in(w, {"MP3", "CID", "CISD"}) ? 0 : 1;
  p.full = in(w, {"CID", "MP4SDTQ", "CCD4S", "CCD4ST", "CCSD4T", "CCSD4T#1", "CCSD4T#2"}) ? 0 : 1;
  p.triples = in(w, {"MP4SDTQ", "CCD4ST", "CCSD4T", "CCSD4T#1", "CCSD4T#2"}) ? 1 : 0;
  return p;
}

// The arrays the driver creates after the transformation's, in creation
// order (the store frees them in the reverse order).
struct Made {
  const char* name;
};

class Arrays {
 public:
  void add(const char* name, int rows, int cols, int slices, int nblocks, int nvec = 1) {
    for (const char* x : names_)
      if (std::string_view(x) == name) return;  // a slot naming an array made already
    tc_create_array(name, rows, cols, slices, nblocks, nvec);
    names_.push_back(name);
  }
  void free_all() {
    for (size_t k = names_.size(); k-- > 0;) tc_free_array(names_[k]);
    names_.clear();
  }

 private:
  std::vector<const char*> names_;
};

// Master: prints one energy line of a perturbative correction and adds it.
void add_correction(double* energies, const char* label, double e, const double* second = nullptr) {
  if (!msg_master) return;
  energies[0] += e + (second != nullptr ? *second : 0.0);
  std::printf("\n %s = %15.10lf", label, e);
  if (second != nullptr) std::printf("\n       + %15.10lf", *second);
  std::printf("\n E     = %15.10lf\n", energies[0]);
  std::fflush(stdout);
}

// The perturbative corrections of a coupled-cluster word when only the
// energies are wanted: the same printed energies as the full sequence, the
// triples without their derivatives.
void corrections_only(std::string_view w, double* energies, int No, int Nv) {
  const double one = 1.0;
  double E1 = 0.0, E3 = 0.0, E3b = 0.0;
  if (w == "CCD4S" || w == "CCD4ST") {
    amp_ccd4s_singles("ci.eo", "ci.ev", "ci.Rvooo", "ci.Rvvvo", "ci.Tvo", "ci.Tvvoo", "ci.Yvvoo", "ci.Gvo", &E1, No,
                      Nv);
    add_correction(energies, "E(4)1", E1);
  }
  if (w == "CCD4ST" || w == "CCSD4T#1") {
    timer_op("vvvvooo terms", '0');
    trip_energy_only(nullptr, "ci.Rvvvo", "ci.Rvooo", nullptr, "ci.Tvvoo", "ci.eo", "ci.ev", &E3, nullptr, No, Nv);
    add_correction(energies, "E(4)3", E3);
    timer_op("vvvvooo terms", 'r');
  } else if (w == "CCSD4T#2" || w == "CCSD4T") {
    // The connected doubles t2 = c2 - t1 t1 for the triples.
  tc_create_array("ci.Avvoo", Nv, Nv, No, No, 1);
  tc_lincomb("ci.Avvoo", "ci.Tvvoo", &one, 0, 0, 1, No, Nv, 0, 0.0);
  tc_t1_t1_to_vvoo("ci.Avvoo", "ci.Tvo", "ci.Tvo", No, Nv, 1, -0.5, 1.0);
  timer_op("vvvvooo terms", '0');
  const bool b = w == "CCSD4T";
  trip_energy_only(b ? "ci.Rvvoo" : nullptr, "ci.Rvvvo", "ci.Rvooo", b ? "ci.Tvo" : nullptr, "ci.Avvoo", "ci.eo",
                   "ci.ev", &E3, b ? &E3b : nullptr, No, Nv);
  add_correction(energies, "E(4)3", E3, b ? &E3b : nullptr);
  timer_op("vvvvooo terms", 'r');
  tc_free_array("ci.Avvoo");
  }
}

// The triples of the CCSD4T words with their derivatives, which the
// left-hand equations and the densities take in "ci.Yvo", "ci.Yvvoo", the
// density blocks and "ci.do", "ci.dv"; "ci.Yvvoo" then also holds the
// integrals of the ground state's right-hand side.
void triples_for_left_hand(std::string_view w, const char* Dvvoo, const char* Dvvvo, const char* Dvooo,
                         double* energies, int No, int Nv) {
  const double one = 1.0;
  double E3 = 0.0, E3b = 0.0;
  if (w == "CCSD4T#1") {
    timer_op("vvvvooo terms", '0');
    trip_energy("ci.Rvvvo", "ci.Rvooo", "ci.Tvvoo", "ci.eo", "ci.ev", Dvvvo, Dvooo, "ci.Yvvoo", "ci.do", "ci.dv",
                &E3, No, Nv);
    Xbaji("ci.Yvvoo", No, Nv, 0);
    add_correction(energies, "E(4)3", E3);
    timer_op("vvvvooo terms", 'r');
    tc_lincomb("ci.Yvvoo", "ci.Rvvoo", &one, 0, 0, 1, No, Nv, 0, 1.0);
    tc_lincomb_master("ci.Yvo", "ci.Yvo", nullptr, 0, 0, 0, Nv, No, 0.0);
    return;
  }
  // The connected doubles t2 = c2 - t1 t1 for the triples.
  tc_create_array("ci.Avvoo", Nv, Nv, No, No, 1);
  tc_lincomb("ci.Avvoo", "ci.Tvvoo", &one, 0, 0, 1, No, Nv, 0, 0.0);
  tc_t1_t1_to_vvoo("ci.Avvoo", "ci.Tvo", "ci.Tvo", No, Nv, 1, -0.5, 1.0);
  timer_op("vvvvooo terms", '0');
  if (w == "CCSD4T#2") {
    trip_energy("ci.Rvvvo", "ci.Rvooo", "ci.Avvoo", "ci.eo", "ci.ev", Dvvvo, Dvooo, "ci.Yvvoo", "ci.do", "ci.dv",
                &E3, No, Nv);
    Xbaji("ci.Yvvoo", No, Nv, 0);
    tc_vvoo_vo_to_vo("ci.Yvvoo", "ci.Tvo", "ci.Yvo", No, Nv, -2, -1.0, 0.0);
    add_correction(energies, "E(4)3", E3);
  } else {
    trip_energy_b("ci.Rvvoo", "ci.Rvvvo", "ci.Rvooo", "ci.Tvo", "ci.Avvoo", "ci.eo", "ci.ev", Dvvoo, Dvvvo,
                  Dvooo, "ci.Yvo", "ci.Yvvoo", "ci.do", "ci.dv", &E3, &E3b, No, Nv);
    Xbaji("ci.Yvvoo", No, Nv, 0);
    tc_vvoo_vo_to_vo("ci.Yvvoo", "ci.Tvo", "ci.Yvo", No, Nv, -2, -1.0, 1.0);
    add_correction(energies, "E(4)3", E3, &E3b);
  }
  timer_op("vvvvooo terms", 'r');
  tc_free_array("ci.Avvoo");
  tc_lincomb("ci.Yvvoo", "ci.Rvvoo", &one, 0, 0, 1, No, Nv, 0, 1.0);
}

}  // namespace

bool corr_energies_only(const char* method) {
  int32_t density = 1;
  if (msg_master && store_exists("ci_density")) density = store_read_int("ci_density");
  msg_op(&density, 1, MSG_INT, 0, 'b');
  return density == 0 && in(method, {"CCD", "CCD4S", "CCD4ST", "CCSD", "CCSD4T", "CCSD4T#1", "CCSD4T#2"});
}

ClosedShellMethod corr_closed_shell_method(const char* method) {
  const std::string_view w(method);
  ClosedShellMethod m;
  m.known = in(w, kMethods);
  if (!m.known) return m;
  // The methods that form a relaxed density, each checked against
  // differences of its energy. CC2 and the ionised states keep the
  // reference density (the state density of CISDI does not give the
  // gradient of its energy through the reference response).
  m.density = in(w, {"MP3", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "CID", "CISD", "CCD", "CCD4S", "CCD4ST", "CCSD",
                      "CCSD4T", "CCSD4T#1", "CCSD4T#2", "CCSDSD"});
  m.gradient = m.density;
  return m;
}

namespace {

// The arguments of the closed-shell driver, in its order.
struct ClosedShellCall {
  const char *ao, *hcore, *fock, *density, *energy_weighted, *orbitals, *orbital_energies;
  const double* e_nuc;
  double *e_ref, *energies;
  const char* method;
  int Nc, No, Nv, N, nstates, state, derivative, maxit, ndiis, v4;
  const double* thresholds;
};

// What the steps of the closed-shell driver share: its arguments, the
// method's flags, the name slots of its arrays and the arrays it created.
// The steps are its member functions, in the order the driver calls them.
struct ClosedShellRun : ClosedShellCall {
  explicit ClosedShellRun(const ClosedShellCall& call) : ClosedShellCall(call) {}

  const std::string_view w{method};
  const Props p = properties(w, v4);
  const ClosedShellMethod kind = corr_closed_shell_method(method);
  const double thr0 = thresholds[0], thr1 = thresholds[1];
  const int AOL = p.ladder, level = p.level, singles = p.singles;
  double* const e_state = msg_master ? energies + state : nullptr;
  const bool only = corr_energies_only(method);

  // Name slots.
  const char* V4 = level == 4 ? "ci.Rvvvv" : nullptr;
  const char* Dvooo = p.triples ? "ci.Pvooo" : "ci.Rvooo";
  const char* Dvvoo = p.triples ? "ci.Pvvoo" : "ci.Rvvoo";
  const char* Dvvvo = p.triples ? "ci.Pvvvo" : "ci.Rvvvo";
  const char* Doo = p.full ? "ci.Foo" : "ci.do";
  const char* Dvv = p.full ? "ci.Fvv" : "ci.dv";
  const bool mp3 = w == "MP3";
  const char* Znn = mp3 ? "ci.Tnnoo" : "ci.Znnoo";
  const char* Ynn = mp3 ? "ci.Gnnoo" : "ci.Ynnoo";
  const char* Tnn = AOL ? "ci.Tnnoo" : nullptr;
  const char* Gnn = AOL ? "ci.Gnnoo" : nullptr;
  const char* Zl = AOL ? Znn : nullptr;
  const char* Yl = AOL ? Ynn : nullptr;
  const char* Qoooo = "ci.Qoooo";
  const char* Qvooo = "ci.Qvooo";
  const char* Qvvoo = "ci.Qvvoo";
  const char* Qoo = "ci.Qoo";
  const char* Qvo = "ci.Qvo";
  const char* Qvv = "ci.Qvv";
  const int nst = nstates > 0 ? nstates : 1;
  // The orbital-rotating methods rebuild the transformation's arrays at
  // level 4 (CC0D) or 3 (MP2S) with singles.
  const bool rotating = w == "CC0D" || w == "MP2S";
  const int make_singles = rotating ? 1 : singles;
  const int make_level = w == "CC0D" ? 4 : w == "MP2S" ? 3 : level;
  TranClosedNames names = tran_closed_default_names();
  Arrays a;

  // A coupled-cluster word asked for its energies alone has no gradient.
  void check_energies_only() const {
    if (only && derivative != 0) {
      if (msg_master) std::printf("\n %s: density=0 in the ci group forms no relaxed density: no gradient\n", method);
      msg_abort();
    }
  }

  // Creation: the transformation's arrays, then the driver's own.
  void create_arrays() {
    tran_closed_create(names, N, Nc, No, Nv, make_singles, make_level);
    a.add("ci.do", 1, No, 0, 0);
    a.add("ci.dv", 1, Nv, 0, 0);
    if (p.triples) {
      a.add("ci.Pvvoo", Nv, Nv, No, No);
      a.add("ci.Pvooo", Nv, No, No, No);
      a.add("ci.Pvvvo", Nv, Nv, Nv, No);
    }
    if (AOL) {
      a.add("ci.Tnnoo", N, N, No, No);
      a.add("ci.Gnnoo", N, N, No, No);
      a.add(Znn, N, N, No, No);
      a.add(Ynn, N, N, No, No);
    }
    // The ionised states keep one-hole and two-hole-one-particle vectors in
    // the slots of their amplitudes: (1, No) and (1, Nv, No, No).
    const bool cisdi = w == "CISDI", ccsdi = w == "CCSDI";
    if (make_singles) {
      a.add("ci.Tvo", cisdi ? 1 : Nv, No, 0, 0);
      a.add("ci.Tvvoo", cisdi ? 1 : Nv, Nv, No, No);
      a.add("ci.Zvo", Nv, No, 0, 0);
      a.add("ci.Zvvoo", Nv, Nv, No, No);
      a.add("ci.Uvo", ccsdi ? 1 : Nv, No, 0, 0);
      a.add("ci.Uvvoo", ccsdi ? 1 : Nv, Nv, No, No);
      a.add("ci.Vvo", Nv, No, 0, 0);
      a.add("ci.Vvvoo", Nv, Nv, No, No);
      a.add("ci.Yvo", Nv, No, 0, 0);
      a.add("ci.Yvvoo", Nv, Nv, No, No);
      a.add("ci.U1", Nv, No, 0, 0, nst);
    } else {
      a.add("ci.Tvvoo", Nv, Nv, No, No);
      a.add("ci.Zvvoo", Nv, Nv, No, No);
    }
    a.add("ci.Wno", N, N, 1, 0);
    a.add("ci.Wvo", N, N, 0, 0, 3);
    a.add("ci.Xvo", N, N, 0, 0, 2);
    a.add("ci.D0nn", N, N, 0, 0);
    a.add("ci.D1nn", N, N, 0, 0);
    a.add("ci.F1nn", N, N, 0, 0);
    if (make_singles) a.add("ci.Jnn", N, N, 0, 0);
  }

  // The orbital-rotating methods work on the arrays themselves: no
  // transformation, no tail.
  void solve_orbital_rotating() {
    const int it = std::max(maxit, 16);
    if (w == "CC0D")
      amp_cc0d_solve(ao, hcore, fock, orbitals, orbital_energies, "ci.D0nn", thr1, "ci.Jnn", names, "ci.Tvo",
                     "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", Qoooo, Qvvoo, Qoo, Qvv, e_nuc, e_ref, energies, N, Nc, No, Nv,
                     it, ndiis);
    else
      amp_mp2s_solve(ao, hcore, fock, orbitals, orbital_energies, "ci.D0nn", thr1, "ci.Jnn", names, "ci.Tvo",
                     "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", e_nuc, e_ref, energies, N, Nc, No, Nv, it, ndiis);
  }

  // The method's sequence.
  void solve_method() {
    if (w == "CC2") {
      amp_cc2_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Tvo",
                    "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", Qoo, Qvv, Qvo, e_ref, energies, No, Nv, maxit, thr1);
    } else if (mp3) {
      amp_mp3_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", V4, "ci.Tvvoo", "ci.Zvvoo", "ci.Foo",
                     "ci.Fvv", "ci.Roooo", Dvvoo, "ci.Rvovo", V4, Tnn, Gnn, ao, orbitals, e_ref, energies, N, Nc, No,
                     Nv, AOL);
    } else if (w == "MP4D") {
      amp_mp4d_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", V4, "ci.Tvvoo", "ci.Zvvoo", "ci.Foo",
                      "ci.Fvv", "ci.Roooo", Dvvoo, "ci.Rvovo", V4, Tnn, Zl, Gnn, Yl, ao, orbitals, e_ref, energies, N,
                      Nc, No, Nv, AOL);
    } else if (w == "MP4DQ") {
      amp_mp4dq_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", V4, "ci.Tvvoo", "ci.Zvvoo", Qoooo, Qvvoo,
                       Qoo, Qvv, "ci.Foo", "ci.Fvv", "ci.Roooo", Dvvoo, "ci.Rvovo", V4, Tnn, Zl, Gnn, Yl, ao, orbitals,
                       e_ref, energies, N, Nc, No, Nv, AOL);
    } else if (w == "MP4SDQ") {
      amp_mp4sdq_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", V4, "ci.Tvo",
                        "ci.Tvvoo", "ci.Zvvoo", Qoooo, Qvvoo, Qoo, Qvv, "ci.Foo", "ci.Fvv", "ci.Roooo", Dvooo, Dvvoo,
                        "ci.Rvovo", Dvvvo, V4, Tnn, Zl, Gnn, Yl, ao, orbitals, e_ref, energies, N, Nc, No, Nv, AOL);
    } else if (w == "MP4SDTQ") {
      amp_mp4sdtq_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", V4, "ci.do",
                         "ci.dv", "ci.Roooo", Dvooo, Dvvoo, "ci.Rvovo", Dvvvo, V4, "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo",
                         Qoooo, Qvvoo, Qoo, Qvv, Tnn, Zl, Gnn, Yl, ao, orbitals, e_ref, energies, N, Nc, No, Nv, AOL);
    } else if (w == "CID") {
      if (AOL)
        amp_cid_solve_b("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Tvvoo", "ci.Zvvoo", "ci.Gvvoo", Tnn,
                        Zl, Gnn, ao, orbitals, e_ref, energies, N, Nc, No, Nv, maxit, ndiis, thr1);
      else
        amp_cid_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", V4, "ci.Tvvoo", e_ref, energies, No, Nv,
                      maxit, ndiis, thr1);
    } else if (in(w, {"CCD", "CCD4S", "CCD4ST"})) {
      solve_ccd();
    } else if (w == "CISD") {
      amp_cisd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", V4,
                     "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo", Tnn, Zl, Gnn, ao, orbitals, e_ref, energies, N, Nc, No, Nv, AOL,
                     maxit, thr1);
    } else if (in(w, {"CCSD", "CCSD4T", "CCSD4T#1", "CCSD4T#2", "CCSDSD", "CCSDI"})) {
      solve_ccsd();
    } else if (w == "CISDI") {
      amp_ionized_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Tvo",
                        "ci.Tvvoo", e_ref, e_state, No, Nv, state - 1, nst, maxit, thr1);
    }
  }

  // CCD, the corrections of CCD4S and CCD4ST, the left-hand equations with
  // the right-hand side they correct, and the densities.
  void solve_ccd() {
    double E3 = 0.0;
    const double one = 1.0;
    amp_ccd_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", V4, "ci.Tvvoo", "ci.Gvvoo", Qoooo, Qvvoo, Qoo,
                  Qvv, Tnn, Gnn, ao, orbitals, e_ref, energies, N, Nc, No, Nv, AOL, maxit, ndiis, thr1);
    if (only) {
      corrections_only(w, energies, No, Nv);
    } else {
      // The right-hand side of the left-hand equations: the integrals, and
      // for the perturbative variants the derivatives of their corrections.
      const char* B = "ci.Rvvoo";
      if (w != "CCD") {
        double E1 = 0.0;
        amp_ccd4s_singles("ci.eo", "ci.ev", "ci.Rvooo", "ci.Rvvvo", "ci.Tvo", "ci.Tvvoo", "ci.Yvvoo", "ci.Gvo", &E1, No,
                          Nv);
        add_correction(energies, "E(4)1", E1);
        if (w == "CCD4ST") {
          timer_op("vvvvooo terms", '0');
          tc_create_array("ci.Gvvoo", Nv, Nv, No, No, 1);
          trip_energy("ci.Rvvvo", "ci.Rvooo", "ci.Tvvoo", "ci.eo", "ci.ev", Dvvvo, Dvooo, "ci.Gvvoo", "ci.do", "ci.dv",
                      &E3, No, Nv);
          Xbaji("ci.Gvvoo", No, Nv, 0);
          tc_lincomb("ci.Yvvoo", "ci.Gvvoo", &one, 0, 0, 1, No, Nv, 0, 1.0);
          tc_free_array("ci.Gvvoo");
          add_correction(energies, "E(4)3", E3);
          timer_op("vvvvooo terms", 'r');
        }
        amp_ccd4s_singles_terms(Doo, Dvv, Dvooo, Dvvvo, "ci.Tvo", "ci.Tvvoo", No, Nv, p.full, w == "CCD4ST" ? 1 : 0);
        tc_lincomb("ci.Yvvoo", "ci.Rvvoo", &one, 0, 0, 1, No, Nv, 0, 1.0);
        B = "ci.Yvvoo";
      }
      amp_ccd_lambda_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", V4, "ci.Tvvoo", "ci.Zvvoo", B,
                           "ci.Gvvoo", Qoooo, Qvvoo, Qoo, Qvv, Zl, Yl, ao, orbitals, N, Nc, No, Nv, AOL, maxit, ndiis,
                           thr1);
      dens_ccd(DensOo(Doo), DensVv(Dvv), "ci.Roooo", Dvvoo, "ci.Rvovo", V4, "ci.Tvvoo", "ci.Zvvoo",
               dens_closed_work_names(), No, Nv, p.full, w == "CCD" ? 0 : 1);
    }
  }

  // CCSD, then the triples, the excited or the ionised states, and for all
  // but the ionised states the left-hand equations and the densities.
  void solve_ccsd() {
    if (w == "CCSDI") maxit = 128;
    amp_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", V4,
                   "ci.Tvo", "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", Qoooo, Qvooo, Qvvoo, Qoo, Qvo,
                   Qvv, Tnn, Gnn, ao, orbitals, e_ref, energies, N, Nc, No, Nv, AOL, maxit, ndiis, thr1);
    if (only) {
      corrections_only(w, energies, No, Nv);
    } else if (in(w, {"CCSD4T#1", "CCSD4T#2", "CCSD4T"})) {
      triples_for_left_hand(w, Dvvoo, Dvvvo, Dvooo, energies, No, Nv);
    } else if (w == "CCSDSD") {
      amp_cis_solve("ci.eo", "ci.ev", "ci.Rvvoo", "ci.Rvovo", "ci.U1", No, Nv, nst, thr0);
      if (msg_master) {
        std::printf(" state=%d\n", state);
        std::fflush(stdout);
        const int64_t nvo = static_cast<int64_t>(Nv) * No;
        store_copy("ci.Uvo", "ci.U1", 0, 8 * nvo * (state - 1), 8 * nvo);
      }
      amp_ccsd_excited_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                             V4, "ci.Tvo", "ci.Tvvoo", "ci.Uvo", "ci.Uvvoo", "ci.Vvo", "ci.Vvvoo", "ci.Gvo",
                             "ci.Gvvoo", "ci.Avvoo", Qoooo, Qvooo, Qvvoo, Qoo, Qvo, Qvv, e_ref, e_state, No, Nv, maxit,
                             ndiis, thr1);
      dens_ccsd_excited_intermediates("ci.Fvo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvvvo", "ci.Yvo", "ci.Yvvoo", "ci.Tvo",
                                      "ci.Uvo", "ci.Uvvoo", "ci.Vvo", "ci.Vvvoo", dens_closed_work_names(), No, Nv);
    } else if (w == "CCSDI") {
      amp_ionized_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                             "ci.Tvo", "ci.Tvvoo", "ci.Uvo", "ci.Uvvoo", "ci.Avvoo", "ci.Qo", "ci.Qv", Qoo, Qvv, Qvo,
                             "ci.Qvvoo", e_ref, e_state, No, Nv, state - 1, nst, 128, thr1);
    }
    if (w != "CCSDI" && !only) ccsd_left_hand_and_densities();
  }

  // The left-hand equations: the ground state's (F, K) or the derivatives
  // of the corrections or of the excited state in Y; then the densities.
  void ccsd_left_hand_and_densities() {
    const double one = 1.0;
    const bool plain = w == "CCSD";
    amp_ccsd_lambda_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", V4,
                          "ci.Tvo", "ci.Tvvoo", "ci.Zvo", "ci.Zvvoo", plain ? "ci.Fvo" : "ci.Yvo",
                          plain ? "ci.Rvvoo" : "ci.Yvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", Qoooo,
                          Qvooo, Qvvoo, Qoo, Qvo, Qvv, Zl, Yl, ao, orbitals, N, Nc, No, Nv, plain ? 0 : 1, AOL, maxit,
                          ndiis, thr1);
    const DensClosedWork work = dens_closed_work_names();
    const DensClosedBlocks G{"ci.Roooo", Dvooo, Dvvoo, "ci.Rvovo", Dvvvo, V4};
    if (plain) {
      dens_ccsd(DensOo(Doo), DensVv(Dvv), DensVo("ci.Fvo"), G, "ci.Tvo", "ci.Tvvoo", "ci.Zvo", "ci.Zvvoo", work, No,
                Nv, p.full, 0);
    } else if (w == "CCSDSD") {
      dens_ccsd_excited(DensOo("ci.Foo"), DensVo("ci.Fvo"), DensVv("ci.Fvv"), G, "ci.Tvo", "ci.Tvvoo", "ci.Uvo",
                        "ci.Uvvoo", "ci.Vvo", "ci.Vvvoo", work, No, Nv);
      dens_ccsd(DensOo("ci.Foo"), DensVv("ci.Fvv"), DensVo("ci.Fvo"), G, "ci.Tvo", "ci.Tvvoo", "ci.Zvo", "ci.Zvvoo",
                work, No, Nv, 1, 1);
    } else {
      // The triples variants: their derivative pieces stay in the
      // density arrays, the blocks the triples leave alone start at zero.
      tc_lincomb_master("ci.Fvo", "ci.Fvo", nullptr, 0, 0, 0, Nv, No, 0.0);
      tc_lincomb("ci.Roooo", "ci.Roooo", nullptr, 0, 0, 0, No, No, 0, 0.0);
      tc_lincomb("ci.Rvovo", "ci.Rvovo", nullptr, 0, 0, 0, No, Nv, 0, 0.0);
      if (!AOL && V4 != nullptr) tc_lincomb(V4, V4, nullptr, 0, 0, 0, Nv, Nv, 0, 0.0);
      tc_lincomb(Dvvoo, "ci.Tvvoo", &one, 0, 0, 1, No, Nv, 1, w == "CCSD4T" ? 1.0 : 0.0);
      dens_ccsd(DensOo("ci.do"), DensVv("ci.dv"), DensVo("ci.Fvo"), G, "ci.Tvo", "ci.Tvvoo", "ci.Zvo", "ci.Zvvoo",
                work, No, Nv, 0, 1);
    }
  }

  // The relaxed density of the methods that form one; the other methods
  // keep the reference density.
  void relax_density() {
    if (kind.density && !only) {
      // The density steps of the method over the integral arrays.
      if (w == "CID") {
        dens_cid(DensOo(Doo), DensVv(Dvv), "ci.Roooo", Dvvoo, "ci.Rvovo", V4, "ci.Tvvoo", No, Nv, p.full);
      } else if (w == "CISD") {
        dens_cisd(DensOo("ci.Foo"), DensVo("ci.Fvo"), DensVv("ci.Fvv"),
                  {"ci.Roooo", Dvooo, Dvvoo, "ci.Rvovo", Dvvvo, V4}, "ci.Tvo", "ci.Tvvoo", No, Nv);
      }

      // Tail: the density back to the basis functions into the orbital
      // Lagrangian, the ladder part, the occupied and virtual blocks, the
      // reference response, the two-particle density for the gradient.
      TranBackNames bn = tran_back_default_names();
      bn.oooo = "ci.Roooo";
      bn.vooo = Dvooo;
      bn.vovo = Dvvoo;
      bn.vvoo = "ci.Rvovo";
      bn.vvvo = Dvvvo;
      bn.vvvv = V4;
      tran_density_back(ao, orbitals, "ci.Wno", bn, N, Nc, No, Nv, singles, level);
      if (AOL) {
        if (p.left_hand) {
          tc_vvoo_to_nnoo("ci.Zvvoo", "ci.Gnnoo", orbitals, "ci.Wno", N, Nc, No, Nv, 1.0);
          tc_vvoo_to_nnoo("ci.Tvvoo", Ynn, orbitals, "ci.Wno", N, Nc, No, Nv, 1.0);
        } else {
          tc_vvoo_to_nnoo("ci.Zvvoo", "ci.Gnnoo", orbitals, "ci.Wno", N, Nc, No, Nv, 2.0);
        }
      }
      if (!p.full) {
        dens_oo_vv_relaxation("ci.Foo", "ci.Wno", orbitals, "ci.do", "ci.eo", N, No, Nc, 1.0);
        dens_oo_vv_relaxation("ci.Fvv", "ci.Wno", orbitals, "ci.dv", "ci.ev", N, Nv, Nc + No, 1.0);
      }
      dens_hf_response(density, energy_weighted, "ci.Foo", "ci.Fvv", orbital_energies, "ci.Xvo", "ci.Wvo", "ci.Wno",
                       orbitals, "ci.D0nn", "ci.D1nn", "ci.F1nn", ao, N, Nc, No, Nv, maxit, thr0);
      if (derivative != 0)
        tran_density_to_ao_file(ao, orbitals, "ci.D0nn", "ci.D1nn", "ci.Rnnno", level == 4 ? "ci.Rnnnv" : nullptr, Tnn,
                                Zl, N, Nc, No, Nv, level, AOL);
    } else if (msg_master) {
      std::printf("\n %s: no relaxed density; the properties below are those of the reference\n",
                  method);
      std::fflush(stdout);
    }
  }
};

}  // namespace

void corr_closed_shell_driver(const char* ao, const char* hcore, const char* fock, const char* density,
                              const char* energy_weighted, const char* orbitals, const char* orbital_energies,
                              const double* e_nuc, double* e_ref, double* energies, const char* method, int Nc,
                              int No, int Nv, int N, int nstates, int state, int derivative, int maxit, int ndiis,
                              int v4, const double* thresholds) {
  ClosedShellRun r({ao, hcore, fock, density, energy_weighted, orbitals, orbital_energies, e_nuc, e_ref, energies,
                    method, Nc, No, Nv, N, nstates, state, derivative, maxit, ndiis, v4, thresholds});
  r.check_energies_only();
  r.create_arrays();
  if (r.rotating) {
    r.solve_orbital_rotating();
    r.a.free_all();
    tran_closed_free(r.names, r.make_singles, r.make_level);
    return;
  }
  tran_closed_shell_integrals(ao, fock, orbitals, r.names, N, Nc, No, Nv, r.singles, r.level, 1);
  r.solve_method();
  r.relax_density();
  r.a.free_all();
  tran_closed_free(r.names, r.singles, r.level);
}
