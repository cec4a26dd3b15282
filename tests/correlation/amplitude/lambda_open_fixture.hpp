// Shared set-up of the open-shell left-hand equation tests: UHF references,
// the spin-block arrays of the tests, spin-weighted products, and the
// amplitude, left-hand and solver calls over the store names of the driver.
#pragma once

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/dens_fixture.hpp"
#include "correlation/contract/densities.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace lof {


// Takes a molecule from input text to converged open-shell amplitudes in the store, and offers the
// algebra the tests need to check them. The call order is reference, transform, creation of
// arrays, right-hand solver, left-hand solver: each step reads named arrays left by the ones
// before. Functions pass single letters and a spin index, from which nm and n1 build the store
// names, so the arrays themselves are the shared state. Records such as the CCSD ones only bundle
// these names and the dimensions; they own nothing.
inline const char* kHydroxyl =
    " $molecule units=bohr mult=2 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";
// NH2 (bent): its beta occupied and virtual orbitals are not degenerate, as
// the pi orbitals of the linear hydroxyl are, so its energy responds
// smoothly to a virtual-occupied Fock block.
inline const char* kAmidogen =
    " $molecule units=bohr mult=2 cartesian set=def2-svp\n  7 0.0 0.0 0.0\n  1 0.0 1.50 1.15\n  1 0.0 -1.50 1.15\n $end\n";
// Closed-shell water is also run through the unrestricted path, so its alpha and beta results can
// be compared with the closed-shell solver.
inline const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n "
    "$end\n";

// Runs the molecule with restrict=0 and leaves orbitals, dimensions and the VNNNN integrals in the
// store, where dims and transform look for them. It must therefore come first in a test. Program
// output is hidden on the master unless SF_VERBOSE is set.
inline void reference(const char* molecule) {
  sf::setup_input(
      " $control task=energy theory=hf basis=basis.lib $end\n $scf restrict=0 convergence=1e-11 $end\n"
      " $integral cutij=1e-14 $end\n" +
      std::string(molecule));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
}

// Orbital counts per spin together with the four shapes of the doubles. The index into s is the
// same spin index k that nm turns into a name, so s[k] fits the doubles array nm(letter, k).
struct Dims {
  int N, Nc, oa, ob, va, vb;
  TcShape s[4];  // aa, bb, ab, ba
};
inline Dims dims(int Nc) {
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na"), nb = sf::stored_int("Nb");
  // Frozen orbitals leave the occupied counts only; the virtual counts come from the full na and
  // nb. Hydroxyl has na = 5 and nb = 4, so Nc = 1 gives oa = 4 and ob = 3, with va = N - 5 and vb
  // = N - 4.
  const int oa = na - Nc, ob = nb - Nc, va = N - na, vb = N - nb;
  return {N, Nc, oa, ob, va, vb, {{va, va, oa, oa, 1}, {vb, vb, ob, ob, 1}, {va, vb, oa, ob, 1}, {vb, va, ob, oa, 1}}};
}

// Arrays of the test (created in this order, freed in reverse): doubles
// of the letters below in the four spin blocks, the Q arrays, the pair
// arrays over basis functions.
inline constexpr const char* kLetters = "TZXSGBWR";
// nm('T', 2) gives ci.Tvvooab. The letter R is the exception, because the integrals carry the
// class in their name: nm('R', 3) gives ci.Rvvooba.
inline std::string nm(char letter, int k) {
  static const char* spin[4] = {"aa", "bb", "ab", "ba"};
  return std::string("ci.") + (letter == 'R' ? "Rvvoo" : std::string(1, letter) + "vvoo") + spin[k];
}
// The position in this list is part of the interface: the shape tables, quadratic_work and both
// CCSD records address the arrays by index, so a new name in the middle would shift them all.
inline constexpr const char* kQ[] = {"ci.Qooooaa", "ci.Qoooobb", "ci.Qooooab", "ci.Qvovoaaaa", "ci.Qvovobbbb",
                              "ci.Qvovoaabb", "ci.Qvovobbaa", "ci.Qvovoabab", "ci.Qvovobaba", "ci.Qooa",
                              "ci.Qoob", "ci.Qvva", "ci.Qvvb"};

// Owns arrays in the store and frees them in reverse order of creation when it goes out of scope,
// as the store demands. An object declared later must therefore also end earlier, which C++
// guarantees within one scope. Pass it by reference: a copy would free the same names again.
struct Arrays {
  std::vector<std::string> names;
  // The four numbers are the dimensions in storage order; a matrix has 0 for the last two. The
  // name is recorded only after the array has been created.
  void create(const std::string& n, int r, int c, int s, int b) {
    tc_create_array(n.c_str(), r, c, s, b, 1);
    names.push_back(n);
  }
  ~Arrays() {
    for (auto it = names.rbegin(); it != names.rend(); ++it) tc_free_array(it->c_str());
  }
};

inline void create_all(Arrays& a, const Dims& d) {
  for (const char* l = kLetters; *l; ++l)
    for (int k = 0; k < 4; ++k) {
      if (*l == 'R' && k < 3) continue;  // the transformation's, except the exchanged ab block
      a.create(nm(*l, k), d.s[k].rows, d.s[k].cols, d.s[k].slices, d.s[k].nblocks);
    }
  // Shapes in the order of kQ; the last four rows are the occupied and virtual one-particle
  // blocks.
  const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
  const int q[13][4] = {{oa, oa, oa, oa}, {ob, ob, ob, ob}, {oa, ob, oa, ob}, {va, va, oa, oa}, {vb, vb, ob, ob},
                        {va, vb, oa, ob}, {vb, va, ob, oa}, {va, va, ob, ob}, {vb, vb, oa, oa}, {oa, oa, 0, 0},
                        {ob, ob, 0, 0},   {va, va, 0, 0},   {vb, vb, 0, 0}};
  for (int k = 0; k < 13; ++k) a.create(kQ[k], q[k][0], q[k][1], q[k][2], q[k][3]);
  for (const char* x : {"ci.Tnnooaa", "ci.Gnnooaa"}) a.create(x, d.N, d.N, d.oa, d.oa);
  for (const char* x : {"ci.Tnnoobb", "ci.Gnnoobb"}) a.create(x, d.N, d.N, d.ob, d.ob);
  for (const char* x : {"ci.Tnnooab", "ci.Gnnooab"}) a.create(x, d.N, d.N, d.oa, d.ob);
}

// Arbitrary doubles, same-spin blocks antisymmetric.
inline void fill(const Dims& d, char letter, int seed, double scale) {
  // Only aa, bb and ab get values; a test that needs the ba block has to form it from ab.
  for (int k = 0; k < 3; ++k) {
    const TcShape& s = d.s[k];
    std::vector<double> v = ta::values(seed + k, int64_t{s.rows} * s.cols * s.slices * s.nblocks);
    for (double& x : v) x *= scale;
    ta::put(nm(letter, k).c_str(), s, 0, v);
  }
  Xbaji_ss(nm(letter, 0).c_str(), d.oa, d.va);
  Xbaji_ss(nm(letter, 1).c_str(), d.ob, d.vb);
}

// S(X, Y) = <aa>/4 + <bb>/4 + <ab> with plain sums, on every process.
inline double S(const Dims& d, char x, char y) {
  double v[3] = {};
  const int dim[3][4] = {{d.oa, d.oa, d.va, d.va}, {d.ob, d.ob, d.vb, d.vb}, {d.oa, d.ob, d.va, d.vb}};
  for (int k = 0; k < 3; ++k)
    tc_dots_general(nm(x, k).c_str(), nm(y, k).c_str(), &v[k], 0, 0, 1, dim[k][0], dim[k][1], dim[k][2], dim[k][3]);
  // The same-spin sums run over all orderings. An antisymmetric element with a != b and i != j
  // stands in four places with equal square, so 0.25 counts it once; a mixed-spin element has no
  // such copies and keeps weight 1.
  double s = 0.25 * v[0] + 0.25 * v[1] + v[2];
  // Spreads process 0's sum, so every process returns the same number.
  msg_op(&s, 1, MSG_DOUBLE, 0, 'b');
  return s;
}

// Y = a X + b W in the three blocks.
inline void combine(const Dims& d, char y, char x, double a, char w, double b) {
  const int dim[3][4] = {{d.oa, d.oa, d.va, d.va}, {d.ob, d.ob, d.vb, d.vb}, {d.oa, d.ob, d.va, d.vb}};
  for (int k = 0; k < 3; ++k) {
    // The factor 0.0 overwrites Y, and the 1.0 of the second call adds to it. Y may therefore also
    // be the first source, but as the second source it would already have lost its old content.
    // The dimensions go in as occupied, occupied, virtual, virtual, unlike the stored shape.
    tc_lincomb_general(nm(y, k).c_str(), nm(x, k).c_str(), &a, 0, 0, 1, dim[k][0], dim[k][1], dim[k][2], dim[k][3],
                       0.0);
    tc_lincomb_general(nm(y, k).c_str(), nm(w, k).c_str(), &b, 0, 0, 1, dim[k][0], dim[k][1], dim[k][2], dim[k][3],
                       1.0);
  }
}

// A null name tells that the vvvv integrals are not to be used. The callers here pair it with a
// flag of 0 and a separate call of ao_ladder, so the ladder term enters exactly once.
inline const char* vvvv(int ladder, int k) {
  static const char* v[3] = {"ci.Rvvvvaa", "ci.Rvvvvbb", "ci.Rvvvvab"};
  return ladder != 0 ? nullptr : v[k];
}

// The integral record of the open-shell doubles solvers, the vvvv names
// as vvvv(ladder, k).
inline AmpDoublesIntsOs doubles_ints(const Dims& d, int ladder) {
  // Rvvooba is named here but does not come from the transformation; create_solver_arrays or
  // create_all has to make it first.
  return {.eoa = "ci.eoa", .eob = "ci.eob", .eva = "ci.eva", .evb = "ci.evb", .Rooooaa = "ci.Rooooaa",
          .Roooobb = "ci.Roooobb", .Rooooab = "ci.Rooooab", .Rvvooaa = "ci.Rvvooaa", .Rvvoobb = "ci.Rvvoobb",
          .Rvvooab = "ci.Rvvooab", .Rvvooba = "ci.Rvvooba", .Rvovoaa = "ci.Rvovoaa", .Rvovobb = "ci.Rvovobb",
          .Rvovoba = "ci.Rvovoba", .Rvovoab = "ci.Rvovoab", .Rvvvvaa = vvvv(ladder, 0), .Rvvvvbb = vvvv(ladder, 1),
          .Rvvvvab = vvvv(ladder, 2), .oa = d.oa, .ob = d.ob, .va = d.va, .vb = d.vb};
}
// The quadratic work arrays kQ with the residuals "ci.Gvvooaa" ...
inline AmpQuadraticWorkOs quadratic_work() {
  // Filled by position: thirteen Q names in the order of kQ, then the three residual blocks.
  return {kQ[0], kQ[1], kQ[2],  kQ[3],  kQ[4],  kQ[5],        kQ[6],        kQ[7],
          kQ[8], kQ[9], kQ[10], kQ[11], kQ[12], "ci.Gvvooaa", "ci.Gvvoobb", "ci.Gvvooab"};
}
// The basis-function ladder arrays (amplitude pairs Tnn, ladder pairs Gnn).
inline AmpAoLadderOs ladder_arrays(const Dims& d) {
  return {"ci.Tnnooaa", "ci.Tnnoobb", "ci.Tnnooab", "ci.Gnnooaa", "ci.Gnnoobb", "ci.Gnnooab", "VNNNN", "Ca", "Cb",
          d.N, d.Nc};
}

// Adds the ladder over basis-function pairs to the three result blocks, so it belongs after the
// residual call that fills them. The Tnn and Gnn pair arrays must exist.
inline void ao_ladder(const Dims& d, char amps, char result) {
  amp_ao_ladder_os("VNNNN", "Ca", "Cb", "ci.Tnnooaa", "ci.Tnnoobb", "ci.Tnnooab", "ci.Gnnooaa", "ci.Gnnoobb",
                   "ci.Gnnooab", nm(amps, 0).c_str(), nm(amps, 1).c_str(), nm(amps, 2).c_str(), nm(result, 0).c_str(),
                   nm(result, 1).c_str(), nm(result, 2).c_str(), d.N, d.Nc, d.oa, d.ob, d.va, d.vb);
}

// The amplitude residual of S (letter 'S') into G.
inline void amplitude_residual(const Dims& d, int ladder) {
  // Flag 1 lets the call include the ladder from the vvvv integrals. Flag 0 leaves it out, and the
  // next line supplies it by the other route.
  amp_resid_ccd_os(doubles_ints(d, ladder), "ci.Svvooaa", "ci.Svvoobb", "ci.Svvooab", "ci.Svvooba", quadratic_work(),
                   ladder != 0 ? 0 : 1);
  if (ladder != 0) ao_ladder(d, 'S', 'G');
}

// G = L(Z) (zero right-hand side).
inline void left_residual(const Dims& d, int ladder) {
  // The left-hand call adds to what G already holds, normally the right-hand side. Multiplying G
  // by zero first leaves L(Z) alone.
  combine(d, 'G', 'G', 0.0, 'G', 0.0);
  amp_resid_ccd_lambda_os(doubles_ints(d, ladder), "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", "ci.Tvvooba", "ci.Zvvooaa",
                          "ci.Zvvoobb", "ci.Zvvooab", "ci.Zvvooba", quadratic_work(), ladder != 0 ? 0 : 1);
  if (ladder != 0) ao_ladder(d, 'Z', 'G');
}

// W = D X (orbital-energy differences of each block).
inline void diagonal(const Dims& d, char x) {
  // The two entries of each row belong to the first and second electron, so only the ab row mixes
  // alpha and beta energies.
  const char* eo[3][2] = {{"ci.eoa", "ci.eoa"}, {"ci.eob", "ci.eob"}, {"ci.eoa", "ci.eob"}};
  const char* ev[3][2] = {{"ci.eva", "ci.eva"}, {"ci.evb", "ci.evb"}, {"ci.eva", "ci.evb"}};
  const int dim[3][4] = {{d.oa, d.oa, d.va, d.va}, {d.ob, d.ob, d.vb, d.vb}, {d.oa, d.ob, d.va, d.vb}};
  for (int k = 0; k < 3; ++k)
    tc_update_doubles_os(nm('W', k).c_str(), nm(x, k).c_str(), eo[k][0], eo[k][1], ev[k][0], ev[k][1], dim[k][0],
                         dim[k][1], dim[k][2], dim[k][3], 1, 0.0, 1.0);
}

// Creates the integral arrays up to level 4, which includes vvvv, and fills them for Nc frozen
// orbitals. They lie below anything the test creates afterwards, so the caller frees them last
// with tran_open_free at the same level.
inline Dims transform(int Nc) {
  const Dims d = dims(Nc);
  tran_open_create(tran_open_default_names(), d.N, d.oa, d.ob, d.va, d.vb, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_open_shell_integrals("VNNNN", "Fa", "Fb", "Ca", "Cb", tran_open_default_names(), d.N, Nc, d.oa, d.ob, d.va,
                            d.vb, 4);
  if (msg_master) testing::internal::GetCapturedStdout();
  return d;
}

// The solver's arrays: T, Z in four blocks, Rvvooba and the pair arrays.
inline void create_solver_arrays(Arrays& a, const Dims& d) {
  // T and Z get all four spin blocks, since the solvers take ba as an array of its own next to ab.
  // The residual and Q arrays are not made here.
  for (char l : {'T', 'Z'})
    for (int k = 0; k < 4; ++k) a.create(nm(l, k), d.s[k].rows, d.s[k].cols, d.s[k].slices, d.s[k].nblocks);
  a.create("ci.Rvvooba", d.s[3].rows, d.s[3].cols, d.s[3].slices, d.s[3].nblocks);
  for (const char* x : {"ci.Tnnooaa", "ci.Gnnooaa"}) a.create(x, d.N, d.N, d.oa, d.oa);
  for (const char* x : {"ci.Tnnoobb", "ci.Gnnoobb"}) a.create(x, d.N, d.N, d.ob, d.ob);
  for (const char* x : {"ci.Tnnooab", "ci.Gnnooab"}) a.create(x, d.N, d.N, d.oa, d.ob);
}

// Leaves converged doubles in the T blocks, which is the only result kept; the energy is dropped.
// It uses the vvvv integrals, so transform must have run.
inline void solve_right(const Dims& d) {
  const double eref = 0.0;
  double etot = 0.0;
  if (msg_master) testing::internal::CaptureStdout();
  amp_ccd_solve_os(doubles_ints(d, 0), "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", "ci.Tvvooba", quadratic_work(),
                   ladder_arrays(d), &eref, &etot, 0, 60, 1e-10);
  if (msg_master) testing::internal::GetCapturedStdout();
}

// Needs T from solve_right. The captured text is returned on the master and is empty elsewhere, so
// callers must check msg_master before searching it.
inline std::string solve_left(const Dims& d, int ladder, int iterations, double threshold) {
  if (msg_master) testing::internal::CaptureStdout();
  amp_ccd_lambda_solve_os(doubles_ints(d, ladder), "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", "ci.Tvvooba", "ci.Zvvooaa",
                          "ci.Zvvoobb", "ci.Zvvooab", "ci.Zvvooba", "ci.Rvvooaa", "ci.Rvvoobb", "ci.Rvvooab",
                          quadratic_work(), ladder_arrays(d), ladder, iterations, threshold);
  return msg_master ? testing::internal::GetCapturedStdout() : std::string();
}

inline int count(const std::string& s, const std::string& w) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice
  // in "aaa".
  for (size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1)) ++n;
  return n;
}

// ---- CCSD -----------------------------------------------------------------------
inline std::string n1(char letter, int k) { return std::string("ci.") + letter + (k == 0 ? "voa" : "vob"); }
// The order is aa, bb, ab, ba. The CCSD records name ba before ab, which is why they take kQ3[3]
// ahead of kQ3[2].
inline constexpr const char* kQ3[] = {"ci.Qvoooaa", "ci.Qvooobb", "ci.Qvoooab", "ci.Qvoooba"};
inline constexpr const char* kA[] = {"ci.Avvooaa", "ci.Avvoobb", "ci.Avvooab", "ci.Avvooba"};
inline constexpr const char* kU[] = {"ci.Uvvooaa", "ci.Uvvoobb", "ci.Uvvooab"};

// Adds what CCSD needs beyond create_all: singles for each amplitude and residual letter, the A
// blocks in four spin cases, the U blocks in three, and the Q arrays with one or three occupied
// indices.
inline void create_singles_and_work(Arrays& a, const Dims& d) {
  for (const char* l = "TZXSGW"; *l; ++l) {
    a.create(n1(*l, 0), d.va, d.oa, 0, 0);
    a.create(n1(*l, 1), d.vb, d.ob, 0, 0);
  }
  for (int k = 0; k < 4; ++k) a.create(kA[k], d.s[k].rows, d.s[k].cols, d.s[k].slices, d.s[k].nblocks);
  for (int k = 0; k < 3; ++k) a.create(kU[k], d.s[k].rows, d.s[k].cols, d.s[k].slices, d.s[k].nblocks);
  const int q3[4][4] = {{d.va, d.oa, d.oa, d.oa}, {d.vb, d.ob, d.ob, d.ob}, {d.va, d.ob, d.oa, d.ob},
                        {d.vb, d.oa, d.ob, d.oa}};
  for (int k = 0; k < 4; ++k) a.create(kQ3[k], q3[k][0], q3[k][1], q3[k][2], q3[k][3]);
  a.create("ci.Qvoa", d.va, d.oa, 0, 0);
  a.create("ci.Qvob", d.vb, d.ob, 0, 0);
}

inline void fill_singles(const Dims& d, char letter, int seed, double scale) {
  for (int k = 0; k < 2; ++k) {
    const int o = k == 0 ? d.oa : d.ob, v = k == 0 ? d.va : d.vb;
    // The offset of 10 keeps these seeds apart from those of fill, which uses seed to seed + 2, so
    // one seed serves both singles and doubles.
    std::vector<double> w = ta::values(seed + 10 + k, int64_t{v} * o);
    for (double& x : w) x *= scale;
    ta::put(n1(letter, k).c_str(), {v, o, 0, 0, 1}, 0, w);
  }
}

// Singles part of S: plain sums (tc_dots_master gives twice the sum).
inline double S1(const Dims& d, char x, char y) {
  double v[2] = {};
  tc_dots_master(n1(x, 0).c_str(), n1(y, 0).c_str(), &v[0], 0, 0, 1, d.va, d.oa);
  tc_dots_master(n1(x, 1).c_str(), n1(y, 1).c_str(), &v[1], 0, 0, 1, d.vb, d.ob);
  // Halving undoes the factor two of tc_dots_master: a single element of 0.3 against itself comes
  // back as 0.18 and counts as 0.09. Both spins then have weight 1.
  double s = 0.5 * (v[0] + v[1]);
  msg_op(&s, 1, MSG_DOUBLE, 0, 'b');
  return s;
}
// Same product with the second factor given by full store names, for arrays such as the Fock
// blocks.
inline double S1(const Dims& d, char x, const char* fa, const char* fb) {
  double v[2] = {};
  tc_dots_master(n1(x, 0).c_str(), fa, &v[0], 0, 0, 1, d.va, d.oa);
  tc_dots_master(n1(x, 1).c_str(), fb, &v[1], 0, 0, 1, d.vb, d.ob);
  double s = 0.5 * (v[0] + v[1]);
  msg_op(&s, 1, MSG_DOUBLE, 0, 'b');
  return s;
}

// The singles counterpart of combine, with the same rule: Y may be the first source, but not the
// second unless its content no longer matters. Here the virtual dimension comes first.
inline void combine1(const Dims& d, char y, char x, double a, char w, double b) {
  for (int k = 0; k < 2; ++k) {
    const int o = k == 0 ? d.oa : d.ob, v = k == 0 ? d.va : d.vb;
    tc_lincomb_master(n1(y, k).c_str(), n1(x, k).c_str(), &a, 0, 0, 1, v, o, 0.0);
    tc_lincomb_master(n1(y, k).c_str(), n1(w, k).c_str(), &b, 0, 0, 1, v, o, 1.0);
  }
}

// The open-shell CCSD record of the fixture's arrays: amplitudes S
// (amps 'S') or T, the vvvv names as vvvv(ladder, k).
inline AmpCcsdOs ccsd_arrays(const Dims& d, char amps, int ladder) {
  // Only the amplitudes depend on this choice; integrals, residuals and work arrays are the same
  // for both. Any letter other than S selects T, the set that the solvers converge.
  const bool s = amps == 'S';
  return {.eoa = "ci.eoa", .eob = "ci.eob", .eva = "ci.eva", .evb = "ci.evb", .Fa = "ci.Fvoa", .Fb = "ci.Fvob",
          .Rooooaa = "ci.Rooooaa", .Roooobb = "ci.Roooobb", .Rooooab = "ci.Rooooab", .Rvoooaa = "ci.Rvoooaa",
          .Rvooobb = "ci.Rvooobb", .Rvoooba = "ci.Rvoooba", .Rvoooab = "ci.Rvoooab", .Rvvooaa = "ci.Rvvooaa",
          .Rvvoobb = "ci.Rvvoobb", .Rvvooab = "ci.Rvvooab", .Rvovoaa = "ci.Rvovoaa", .Rvovobb = "ci.Rvovobb",
          .Rvovoba = "ci.Rvovoba", .Rvovoab = "ci.Rvovoab", .Rvvvoaa = "ci.Rvvvoaa", .Rvvvobb = "ci.Rvvvobb",
          .Rvvvoba = "ci.Rvvvoba", .Rvvvoab = "ci.Rvvvoab", .Rvvvvaa = vvvv(ladder, 0), .Rvvvvbb = vvvv(ladder, 1),
          .Rvvvvab = vvvv(ladder, 2), .T1a = s ? "ci.Svoa" : "ci.Tvoa", .T1b = s ? "ci.Svob" : "ci.Tvob",
          .Taa = s ? "ci.Svvooaa" : "ci.Tvvooaa", .Tbb = s ? "ci.Svvoobb" : "ci.Tvvoobb",
          .Tab = s ? "ci.Svvooab" : "ci.Tvvooab", .Tba = s ? "ci.Svvooba" : "ci.Tvvooba", .G1a = "ci.Gvoa",
          .G1b = "ci.Gvob", .Gaa = "ci.Gvvooaa", .Gbb = "ci.Gvvoobb", .Gab = "ci.Gvvooab", .Aaa = kA[0], .Abb = kA[1],
          .Aab = kA[2], .Aba = kA[3], .Qooooaa = kQ[0], .Qoooobb = kQ[1], .Qooooab = kQ[2], .Qvoooaa = kQ3[0],
          .Qvooobb = kQ3[1], .Qvoooba = kQ3[3], .Qvoooab = kQ3[2], .Qvovoaaaa = kQ[3], .Qvovobbbb = kQ[4],
          .Qvovoaabb = kQ[5], .Qvovobbaa = kQ[6], .Qvovoabab = kQ[7], .Qvovobaba = kQ[8], .Qooa = kQ[9], .Qoob = kQ[10],
          .Qvva = kQ[11], .Qvvb = kQ[12], .Qvoa = "ci.Qvoa", .Qvob = "ci.Qvob", .oa = d.oa, .ob = d.ob, .va = d.va,
          .vb = d.vb};
}

// The open-shell CCSD left-hand record of the fixture's arrays, the vvvv
// names as vvvv(ladder, k).
inline AmpCcsdLambdaOs ccsd_lambda_arrays(const Dims& d, int ladder) {
  // Differs from ccsd_arrays in always taking T, adding the Z blocks and the U work arrays, and
  // requiring Rvvooba. Members are set by name, so a mixed-up spin label would compile; check each
  // name against its member when changing this.
  return {.eoa = "ci.eoa", .eob = "ci.eob", .eva = "ci.eva", .evb = "ci.evb", .Fvoa = "ci.Fvoa", .Fvob = "ci.Fvob",
          .Rooooaa = "ci.Rooooaa", .Roooobb = "ci.Roooobb", .Rooooab = "ci.Rooooab", .Rvoooaa = "ci.Rvoooaa",
          .Rvooobb = "ci.Rvooobb", .Rvoooba = "ci.Rvoooba", .Rvoooab = "ci.Rvoooab", .Rvvooaa = "ci.Rvvooaa",
          .Rvvoobb = "ci.Rvvoobb", .Rvvooab = "ci.Rvvooab", .Rvvooba = "ci.Rvvooba", .Rvovoaa = "ci.Rvovoaa",
          .Rvovobb = "ci.Rvovobb", .Rvovoba = "ci.Rvovoba", .Rvovoab = "ci.Rvovoab", .Rvvvoaa = "ci.Rvvvoaa",
          .Rvvvobb = "ci.Rvvvobb", .Rvvvoba = "ci.Rvvvoba", .Rvvvoab = "ci.Rvvvoab", .Rvvvvaa = vvvv(ladder, 0),
          .Rvvvvbb = vvvv(ladder, 1), .Rvvvvab = vvvv(ladder, 2), .Tvoa = "ci.Tvoa", .Tvob = "ci.Tvob",
          .Tvvooaa = "ci.Tvvooaa", .Tvvoobb = "ci.Tvvoobb", .Tvvooab = "ci.Tvvooab", .Tvvooba = "ci.Tvvooba",
          .Zvoa = "ci.Zvoa", .Zvob = "ci.Zvob", .Zvvooaa = "ci.Zvvooaa", .Zvvoobb = "ci.Zvvoobb",
          .Zvvooab = "ci.Zvvooab", .Zvvooba = "ci.Zvvooba", .Gvoa = "ci.Gvoa", .Gvob = "ci.Gvob",
          .Gvvooaa = "ci.Gvvooaa", .Gvvoobb = "ci.Gvvoobb", .Gvvooab = "ci.Gvvooab", .Avvooaa = kA[0], .Avvoobb = kA[1],
          .Avvooab = kA[2], .Avvooba = kA[3], .Uvvooaa = kU[0], .Uvvoobb = kU[1], .Uvvooab = kU[2], .Qooooaa = kQ[0],
          .Qoooobb = kQ[1], .Qooooab = kQ[2], .Qvoooaa = kQ3[0], .Qvooobb = kQ3[1], .Qvoooba = kQ3[3],
          .Qvoooab = kQ3[2], .Qvovoaaaa = kQ[3], .Qvovobbbb = kQ[4], .Qvovoaabb = kQ[5], .Qvovobbaa = kQ[6],
          .Qvovoabab = kQ[7], .Qvovobaba = kQ[8], .Qooa = kQ[9], .Qoob = kQ[10], .Qvva = kQ[11], .Qvvb = kQ[12],
          .Qvoa = "ci.Qvoa", .Qvob = "ci.Qvob", .Oa = d.oa, .Ob = d.ob, .Va = d.va, .Vb = d.vb};
}

// Evaluates the residual of the S amplitudes into the G singles and doubles. The separate ladder
// touches the doubles only.
inline void ccsd_residual(const Dims& d, int ladder) {
  amp_resid_ccsd_os(ccsd_arrays(d, 'S', ladder), ladder != 0 ? 0 : 1);
  if (ladder != 0) ao_ladder(d, 'S', 'G');
}

inline void ccsd_left_residual(const Dims& d, int ladder) {
  // Doubles and singles of G must both be cleared, because the left-hand call adds to each of
  // them; a leftover from an earlier evaluation would show up as a false residual.
  combine(d, 'G', 'G', 0.0, 'G', 0.0);
  combine1(d, 'G', 'G', 0.0, 'G', 0.0);
  amp_resid_ccsd_lambda_os(ccsd_lambda_arrays(d, ladder), ladder != 0 ? 0 : 1);
  if (ladder != 0) ao_ladder(d, 'Z', 'G');
}

// The CCSD solvers' arrays: T, Z singles and doubles, Rvvooba, the pair arrays.
inline void create_ccsd_solver_arrays(Arrays& a, const Dims& d) {
  // The singles come first and the doubles with the pair arrays on top; Arrays frees them in the
  // opposite order.
  for (char l : {'T', 'Z'}) {
    a.create(n1(l, 0), d.va, d.oa, 0, 0);
    a.create(n1(l, 1), d.vb, d.ob, 0, 0);
  }
  create_solver_arrays(a, d);
}

// The reference energy is zero, so the returned value is what the solver adds to it. The value is
// spread from process 0, which lets every process form the same difference quotient from repeated
// calls. T stays in the store for ccsd_solve_left.
inline double ccsd_solve_right(const Dims& d, double threshold = 1e-10) {
  const double eref = 0.0;
  double etot = 0.0;
  if (msg_master) testing::internal::CaptureStdout();
  amp_ccsd_solve_os(ccsd_arrays(d, 'T', 0), ladder_arrays(d), &eref, &etot, 0, 80, threshold);
  if (msg_master) testing::internal::GetCapturedStdout();
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  return etot;
}

// Left-hand CCSD with the right-hand side (F, K).
inline std::string ccsd_solve_left(const Dims& d, int start, int ladder, int iterations, double threshold) {
  // The right-hand side is passed apart from the record: the Fock blocks for the singles and the
  // vvoo integrals for the doubles. The ladder flag has to be the one given to ccsd_lambda_arrays,
  // since it decides whether vvvv names are present.
  if (msg_master) testing::internal::CaptureStdout();
  amp_ccsd_lambda_solve_os(ccsd_lambda_arrays(d, ladder), "ci.Fvoa", "ci.Fvob", "ci.Rvvooaa", "ci.Rvvoobb",
                           "ci.Rvvooab", ladder_arrays(d), start, ladder, iterations, threshold);
  return msg_master ? testing::internal::GetCapturedStdout() : std::string();
}

// Joins Z into one vector in a fixed order: alpha and beta singles, then aa, bb and ab doubles.
// Two results can then be compared element by element. The ba block is left out because it repeats
// ab with the electrons exchanged.
std::vector<double> gather_z(const Dims& d) {
  std::vector<double> z;
  for (int k = 0; k < 2; ++k) {
    const std::vector<double> v = ta::get(n1('Z', k).c_str(), {k == 0 ? d.va : d.vb, k == 0 ? d.oa : d.ob, 0, 0, 1}, 0);
    z.insert(z.end(), v.begin(), v.end());
  }
  for (int k = 0; k < 3; ++k) {
    const std::vector<double> v = ta::get(nm('Z', k).c_str(), d.s[k], 0);
    z.insert(z.end(), v.begin(), v.end());
  }
  return z;
}

}  // namespace lof
