// The correlated gradient chain on the Hartree-Fock orbitals of water
// (6-31G*) fed with the density blocks of the closed-shell CCD and CCSD
// density routines (first-order doubles t = -K/D, multipliers z = t, no
// singles, diagonal one-particle blocks): for the functional
//   E_c(x) = sum_p d_p e_p + sum over the classes <G, R(C(x))>
// with d and G held fixed, the chain's gradient less the Hartree-Fock
// gradient equals central differences of E_c (steps 1e-3 and 5e-4 bohr,
// extrapolated).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/contract/densities.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/response/response.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/gradient.hpp"
#include "integrals/twoel/writers.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

#include "chain_fixture.hpp"

namespace {

// Checks analytic nuclear gradients of correlated densities on water in two ways: against
// numerical derivatives of an energy whose densities are frozen, and by running equal-spin
// orbitals through both the closed-shell and the open-shell chain. The steps pass data by name
// through stored records and distributed arrays, so a later step sees whatever the last call left
// there, and order matters. Orbitals and integrals come first, then transformation, density
// blocks, back-transformation to the Lagrangian, orbital relaxation and response, and last the AO
// two-particle density for the gradient. The record "VNNNN" holds AO integrals at first and is
// later reused for the two-particle density. Frozen densities live in two globals shared by the
// energy function and the chain.
int64_t pair(int64_t p, int64_t q) { return p > q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }


using namespace chain;



// E_c of the orbitals now stored for the core counts 0 and 1, both from the
// classes of the transformation without a frozen core (a class of Nc = 1 is
// the sub-block of occupied orbitals from 1). With `classes_for` the
// transformation is made for that core count instead, for the chain.
std::vector<std::vector<double>> g_blocks;  // the density of each class, fixed
// Occupied entries come first, then virtual ones, so with no core the index equals the orbital
// number. `g_blocks` and this vector must come from the same call of `model_densities`.
std::vector<double> g_diag;                 // the diagonals d_o, d_v

// Returns one energy per core count, entry 0 for none and entry 1 for one; the finite differences
// read entry 0. It also leaves the transformed integrals and orbital energies of the stored
// orbitals behind, which the gradient chain relies on.
std::vector<double> energies(const Scf& s, int classes_for = 0) {
  const int nocc = s.nocc, Nv = s.N - s.nocc, No0 = nocc - classes_for;
  const TranClosedNames names = tran_closed_default_names();
  tran_closed_create(names, s.N, classes_for, No0, Nv, 1, 4);
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", names, s.N, classes_for, No0, Nv, 1, 4, 0);
  std::vector<double> E;
  for (const int Nc : {0, 1}) {
    // Orbitals left out of the transformation cannot be recovered from its classes, so a smaller
    // core count gets a placeholder zero. That keeps the position in `E` equal to the core count.
    if (Nc < classes_for) {
      E.push_back(0.0);
      continue;
    }
    double e = 0.0;
    // Both lists are walked with one index, as is `g_blocks`, so entry k must mean the same class
    // in all three.
    const std::vector<Class> big = classes(classes_for, No0, Nv), mine = classes(Nc, nocc - Nc, Nv);
    for (size_t k = 0; k < big.size(); ++k) {
      const Class &b = big[k], &c = mine[k];
      const std::vector<double> R = ta::get(b.integrals, {b.dims[0], b.dims[1], b.dims[2], b.dims[3], 1}, 0),
                                D = g_blocks[k];
      // Element (p, q, r, s) of the class at the orbital offsets of the big one.
      int sh[4];
      // Shift from the numbering of the small class to that of the transformed one. If `c.first`
      // is 1 and `b.first` is 0, then p = 0 reads element 1 of the big class.
      for (int t = 0; t < 4; ++t) sh[t] = c.first[t] - b.first[t];
      size_t x = 0;
      // The first index runs fastest, so `x` steps through the density in storage order while the
      // integral position is computed from the big class's dimensions. Reordering the loops would
      // pair densities with the wrong integrals.
      for (int l = 0; l < c.dims[3]; ++l)
        for (int r = 0; r < c.dims[2]; ++r)
          for (int q = 0; q < c.dims[1]; ++q)
            for (int p = 0; p < c.dims[0]; ++p, ++x)
              e += D[x] * R[(p + sh[0]) + static_cast<size_t>(b.dims[0]) *
                                              ((q + sh[1]) + static_cast<size_t>(b.dims[1]) *
                                                                 ((r + sh[2]) + static_cast<size_t>(b.dims[2]) *
                                                                                    (l + sh[3])))];
    }
    // The diagonal starts at the first correlated orbital, hence the index k - Nc against the full
    // orbital energy list.
    for (int k = Nc; k < s.N; ++k) e += g_diag[k - Nc] * s.e[k];
    E.push_back(e);
  }
  return E;
}

// One-electron (with nuclear repulsion) and stored two-electron gradient.
std::vector<double> gradient(const char* D, const char* W, int Nat = 3) {
  scf_gradient_one_electron_ecp(1e-14, "Molecule", "Basis", nullptr, D, W, "Gradient", nullptr);
  std::vector<double> g(3 * Nat, 0.0), g2(3 * Nat, 0.0);
  // Three coordinates of 8 bytes per atom, 72 bytes for water. Only the master reads the record,
  // so on other processes the result lacks the one-electron part and must not be compared.
  if (msg_master) store_read("Gradient", 0, g.data(), 24 * Nat);
  Molecule* mol = mol_record_read(1, "Molecule");
  const Basis* b = bas_record_read(1, "Basis", mol);
  // No density is passed for this part: it works from what "VNNNN" holds at the moment, so the
  // matching two-particle density must have been written there just before.
  int2e_gradient_stored("VNNNN", g2.data(), b, 1e-14);
  mem_free(mol);
  for (int k = 0; k < 3 * Nat; ++k) g[k] += g2[k];
  return g;
}


// First-order amplitudes t = -K/D of the reference orbitals, z = t, no
// singles; the density blocks of the CCD or CCSD routine in diagonal mode.
void model_densities(const Scf& s, bool ccsd) {
  const int N = s.N, No = s.nocc, Nv = N - No;
  const TranClosedNames names = tran_closed_default_names();
  tran_closed_create(names, N, 0, No, Nv, 1, 4);
  // Only one stdout capture may be active at a time in GoogleTest, so this one has to be closed
  // before the function returns and the test opens its own. Setting SF_VERBOSE leaves the output
  // visible.
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", names, N, 0, No, Nv, 1, 4, 0);
  for (const char* a : {"t.T", "t.Z"}) tc_create_array(a, Nv, Nv, No, No, 1);
  tc_update_doubles("t.T", "ci.Rvvoo", "ci.eo", "ci.ev", No, Nv, -1, 0.0, -1.0);
  // Same arguments as for "t.T", which is what makes the multipliers equal the amplitudes.
  tc_update_doubles("t.Z", "ci.Rvvoo", "ci.eo", "ci.ev", No, Nv, -1, 0.0, -1.0);
  for (const char* a : {"t.T1", "t.Z1"}) {
    tc_create_array(a, Nv, No, 0, 0, 1);
    // The zeros are written out because the CCSD routine takes singles arrays in any case.
    ta::put(a, {Nv, No, 0, 0, 1}, 0, std::vector<double>(static_cast<size_t>(Nv) * No, 0.0));
  }
  tc_create_array("t.do", 1, No, 0, 0, 1);
  tc_create_array("t.dv", 1, Nv, 0, 0, 1);
  tc_create_array("t.Dvo", Nv, No, 0, 0, 1);
  const std::vector<Class> cls = classes(0, No, Nv);
  for (const Class& c : cls) tc_create_array(c.density, c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1);
  if (ccsd)
    dens_ccsd(DensOo("t.do"), DensVv("t.dv"), DensVo("t.Dvo"),
              {"ci.Doooo", "ci.Dvooo", "ci.Dvvoo", "ci.Dvovo", "ci.Dvvvo", "ci.Dvvvv"}, "t.T1", "t.T", "t.Z1", "t.Z",
              dens_closed_work_names(), No, Nv, 0, 0);
  else
    dens_ccd(DensOo("t.do"), DensVv("t.dv"), "ci.Doooo", "ci.Dvvoo", "ci.Dvovo", "ci.Dvvvv", "t.T", "t.Z",
             dens_closed_work_names(), No, Nv, 0, 0);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::GetCapturedStdout();
  g_blocks.clear();
  for (const Class& c : cls) {
    // The CCD routine is not given these two arrays, so reading them back would return contents it
    // never set. Zero blocks of the right size keep `g_blocks` aligned with the class list.
    if (!ccsd && (std::string(c.density) == "ci.Dvooo" || std::string(c.density) == "ci.Dvvvo")) {
      g_blocks.push_back(std::vector<double>(static_cast<size_t>(c.dims[0]) * c.dims[1] * c.dims[2] * c.dims[3], 0.0));
      continue;
    }
    g_blocks.push_back(ta::get(c.density, {c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1}, 0));
  }
  // Joined to one vector of N numbers, No occupied and then Nv virtual, which is later split again
  // at offset No.
  g_diag = ta::get("t.do", {1, No, 0, 0, 1}, 0);
  const std::vector<double> dv = ta::get("t.dv", {1, Nv, 0, 0, 1}, 0);
  g_diag.insert(g_diag.end(), dv.begin(), dv.end());
}

// The gradient chain with the density blocks of the CCD and CCSD routines
// held fixed: chain gradient less the Hartree-Fock gradient = central
// differences of E_c = sum d e + sum <G, R(C(x))>.
TEST(DensityRoutinesInTheGradientChain, EqualCentralDifferences) {
  for (const bool ccsd : {false, true}) {
    SCOPED_TRACE(ccsd ? "CCSD" : "CCD");
    const Scf s0 = hartree_fock(kXyz0, nullptr);
    model_densities(s0, ccsd);
    double big = 0.0;
    for (const auto& b : g_blocks)
      for (double x : b) big = std::max(big, std::fabs(x));
    // Guards against an empty test: with all blocks near zero, little of the two-particle chain
    // would be exercised.
    EXPECT_GT(big, 1e-3);
    const double h = 1e-3;
    std::vector<double> fd(9);
    for (const int k : kCoords) {
      double d[2];
      for (int st = 0; st < 2; ++st) {
        const double step = st == 0 ? h : h / 2;
        double x[9];
        std::copy(kXyz0, kXyz0 + 9, x);
        x[k] += step;
        // The fixed blocks fit only orbitals with the signs and order of `s0`: an element in which
        // an orbital occurs an odd number of times flips sign with that orbital. For this reason
        // `s0` is handed to each displaced run.
        const double up = energies(hartree_fock(x, &s0))[0];
        x[k] -= 2 * step;
        const double down = energies(hartree_fock(x, &s0))[0];
        d[st] = (up - down) / (2 * step);
      }
      // The error of a central difference falls as the step squared, so halving the step quarters
      // it and this combination cancels it. With a true slope of 1, estimates 1.000004 and
      // 1.000001 give (4.000004 - 1.000004) / 3 = 1.
      fd[k] = (4 * d[1] - d[0]) / 3;
    }
    // The displaced runs have overwritten the stored orbitals, so the reference geometry is solved
    // again before the chain reads them by name. The call is the same as the one whose orbitals
    // produced `g_blocks`.
    const Scf s = hartree_fock(kXyz0, nullptr);
    const int N = s.N, nocc = s.nocc, No = nocc, Nv = N - nocc, Nc = 0;
    const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2;
    std::vector<double> D0(np, 0.0), Wr(np, 0.0);
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu <= mu; ++nu)
        for (int i = 0; i < nocc; ++i) {
          // `D0` is the density of one spin as a packed lower triangle, where element (2, 1) sits
          // at 2 * 3 / 2 + 1 = 4. The energy-weighted matrix gets the factor 2 for both spins and
          // its minus sign here; `Dr` is doubled afterwards.
          D0[pair(mu, nu)] += s.C[mu + N * i] * s.C[nu + N * i];
          Wr[pair(mu, nu)] -= 2 * s.e[i] * s.C[mu + N * i] * s.C[nu + N * i];
        }
    std::vector<double> Dr = D0;
    for (double& x : Dr) x *= 2;
    if (msg_master) {
      store_write("Dref", 0, Dr.data(), 8 * np);
      store_write("Wref", 0, Wr.data(), 8 * np);
      store_write("D0ref", 0, D0.data(), 8 * np);
    }
    // Puts the Hartree-Fock two-particle density in place for the reference gradient, with the
    // same one-spin density given for both spins. It has to run before `gradient`.
    tran_stored_density_pass("VNNNN", "D0ref", "D0ref", N);
    const std::vector<double> gref = gradient("Dref", "Wref");
    // The reference gradient needed a density in "VNNNN", so the AO integrals are made anew for
    // the transformation and response that follow.
    int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
    // Called for its side effect, the energies being dropped: the transformed arrays still belong
    // to the last displaced geometry and must be rebuilt for the reference orbitals.
    energies(s, Nc);
    const std::vector<Class> cls = classes(Nc, No, Nv);
    for (size_t c = 0; c < cls.size(); ++c) {
      const Class& k = cls[c];
      tc_create_array(k.density, k.dims[0], k.dims[1], k.dims[2], k.dims[3], 1);
      // The frozen blocks are put back rather than recomputed, so that the chain differentiates
      // exactly the functional used for the finite differences.
      ta::put(k.density, {k.dims[0], k.dims[1], k.dims[2], k.dims[3], 1}, 0, g_blocks[c]);
    }
    TranBackNames bn = tran_back_default_names();
    bn.oooo = "ci.Doooo";
    // The fields `vovo` and `vvoo` take the arrays with each other's name. Pairing them by
    // matching names would swap the two blocks; the second test uses the same assignment.
    bn.vovo = "ci.Dvvoo";
    bn.vvoo = "ci.Dvovo";
    bn.vooo = "ci.Dvooo";
    bn.vvvo = "ci.Dvvvo";
    bn.vvvv = "ci.Dvvvv";
    tc_create_array("ci.Wno", N, N, 1, 0, 1);
    if (msg_master && !getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
    tran_density_back("VNNNN", "Ca", "ci.Wno", bn, N, Nc, No, Nv, 1, 4);
    if (msg_master) {
      store_write("ci.do", 0, g_diag.data(), 8 * No);
      store_write("ci.dv", 0, g_diag.data() + No, 8 * Nv);
    }
    // Needs the Lagrangian from the back-transformation just done. The argument before the weight
    // is the first orbital of the block: Nc for the occupied block, Nc + No for the virtual one.
    dens_oo_vv_relaxation("ci.Foo", "ci.Wno", "Ca", "ci.do", "ci.eo", N, No, Nc, 1.0);
    dens_oo_vv_relaxation("ci.Fvv", "ci.Wno", "Ca", "ci.dv", "ci.ev", N, Nv, Nc + No, 1.0);
    if (msg_master) {
      // Records are sized in bytes: 8 per element of a packed triangle, while 16 and 24 times N
      // squared make room for two and three full square matrices of doubles.
      for (const char* name : {"D", "W", "ci.D0nn", "ci.D1nn", "ci.F1nn"}) store_alloc(name, 8 * np);
      store_alloc("ci.Xvo", 16 * static_cast<int64_t>(N) * N);
      store_alloc("ci.Wvo", 24 * static_cast<int64_t>(N) * N);
    }
    dens_hf_response("D", "W", "ci.Foo", "ci.Fvv", "ea", "ci.Xvo", "ci.Wvo", "ci.Wno", "Ca", "ci.D0nn", "ci.D1nn",
                     "ci.F1nn", "VNNNN", N, Nc, No, Nv, 100, 1e-11);
    // Must follow the response, which is still given "VNNNN" as integrals; from here on that
    // record serves the gradient as the correlated two-particle density.
    tran_density_to_ao_file("VNNNN", "Ca", "ci.D0nn", "ci.D1nn", "ci.Rnnno", "ci.Rnnnv", nullptr, nullptr, N, Nc, No,
                            Nv, 4, 0);
    if (msg_master && !getenv("SF_VERBOSE")) testing::internal::GetCapturedStdout();
    const std::vector<double> g = gradient("D", "W");
    // Skips just the comparison. A `return` here would take the other processes out of the CCSD
    // round while the master still enters it.
    if (!msg_master) continue;
    double fbig = 0.0;
    for (const int k : kCoords) fbig = std::max(fbig, std::fabs(fd[k]));
    EXPECT_GT(fbig, 1e-3);
    // The chain yields the total gradient, so the Hartree-Fock part is subtracted before comparing
    // with derivatives of the correlation functional alone.
    for (const int k : kCoords) EXPECT_NEAR(g[k] - gref[k], fd[k], 1e-6) << "coordinate " << k;
  }
}


// Spin-adapted open-shell densities through the open-shell chain on the same
// closed-shell orbitals (alpha = beta): the orbital Lagrangians of both spins
// equal the closed-shell one and the gradients agree. The densities carry
// singles (small random t1, z1) so that every block is exercised.
TEST(DensityRoutinesInTheGradientChain, SpinAdaptedOpenShellEqualsClosedShell) {
  const Scf s = hartree_fock(kXyz0, nullptr);
  const int N = s.N, No = s.nocc, Nv = N - No;
  const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2;
  const std::vector<Class> cls = classes(0, No, Nv);
  // Only the length of `x` is used. The values follow a fixed sine, so every process fills in the
  // same numbers, bounded by f: seed 3 and f = 0.02 start with 0.02 * sin(2.1), about 0.0173.
  auto spread = [&](const std::vector<double>& x, int seed, double f) {
    std::vector<double> y(x.size());
    for (size_t p = 0; p < y.size(); ++p) y[p] = f * std::sin(0.7 * seed + 1.3 * static_cast<double>(p));
    return y;
  };
  // closed-shell amplitudes and densities
  const TranClosedNames cn = tran_closed_default_names();
  tran_closed_create(cn, N, 0, No, Nv, 1, 4);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", cn, N, 0, No, Nv, 1, 4, 0);
  const TcShape d4{Nv, Nv, No, No, 1}, vo{Nv, No, 0, 0, 1};
  for (const char* a : {"t.T", "t.Z"}) tc_create_array(a, Nv, Nv, No, No, 1);
  tc_update_doubles("t.T", "ci.Rvvoo", "ci.eo", "ci.ev", No, Nv, -1, 0.0, -1.0);
  tc_update_doubles("t.Z", "ci.Rvvoo", "ci.eo", "ci.ev", No, Nv, -1, 0.0, -1.0);
  const std::vector<double> t2 = ta::get("t.T", d4, 0), t1 = spread(std::vector<double>(Nv * No), 3, 0.02),
                            z1 = spread(std::vector<double>(Nv * No), 5, 0.03);
  for (const char* a : {"t.T1", "t.Z1"}) tc_create_array(a, Nv, No, 0, 0, 1);
  ta::put("t.T1", vo, 0, t1);
  ta::put("t.Z1", vo, 0, z1);
  tc_create_array("t.do", 1, No, 0, 0, 1);
  tc_create_array("t.dv", 1, Nv, 0, 0, 1);
  tc_create_array("t.Dvo", Nv, No, 0, 0, 1);
  for (const Class& c : cls) tc_create_array(c.density, c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1);
  dens_ccsd(DensOo("t.do"), DensVv("t.dv"), DensVo("t.Dvo"),
            {"ci.Doooo", "ci.Dvooo", "ci.Dvvoo", "ci.Dvovo", "ci.Dvvvo", "ci.Dvvvv"}, "t.T1", "t.T", "t.Z1", "t.Z",
            dens_closed_work_names(), No, Nv, 0, 0);
  TranBackNames bn = tran_back_default_names();
  bn.oooo = "ci.Doooo";
  bn.vovo = "ci.Dvvoo";
  bn.vvoo = "ci.Dvovo";
  bn.vooo = "ci.Dvooo";
  bn.vvvo = "ci.Dvvvo";
  bn.vvvv = "ci.Dvvvv";
  tc_create_array("ci.Wno", N, N, 1, 0, 1);
  tran_density_back("VNNNN", "Ca", "ci.Wno", bn, N, 0, No, Nv, 1, 4);
  // Copied before the response is given the array, at the same stage at which the open-shell
  // matrices are copied later.
  const std::vector<double> Wc = ta::get("ci.Wno", {N, N, 0, 0, 1}, 0);
  {
    const std::vector<double> dvec_o = ta::get("t.do", {1, No, 0, 0, 1}, 0), dvec_v = ta::get("t.dv", {1, Nv, 0, 0, 1}, 0);
    if (msg_master) {
      store_write("ci.do", 0, dvec_o.data(), 8 * No);
      store_write("ci.dv", 0, dvec_v.data(), 8 * Nv);
    }
  }
  dens_oo_vv_relaxation("ci.Foo", "ci.Wno", "Ca", "ci.do", "ci.eo", N, No, 0, 1.0);
  dens_oo_vv_relaxation("ci.Fvv", "ci.Wno", "Ca", "ci.dv", "ci.ev", N, Nv, No, 1.0);
  if (msg_master) {
    for (const char* name : {"D", "W", "ci.D0nn", "ci.D1nn", "ci.F1nn"}) store_alloc(name, 8 * np);
    store_alloc("ci.Xvo", 16 * static_cast<int64_t>(N) * N);
    store_alloc("ci.Wvo", 24 * static_cast<int64_t>(N) * N);
  }
  dens_hf_response("D", "W", "ci.Foo", "ci.Fvv", "ea", "ci.Xvo", "ci.Wvo", "ci.Wno", "Ca", "ci.D0nn", "ci.D1nn",
                   "ci.F1nn", "VNNNN", N, 0, No, Nv, 100, 1e-11);
  tran_density_to_ao_file("VNNNN", "Ca", "ci.D0nn", "ci.D1nn", "ci.Rnnno", "ci.Rnnnv", nullptr, nullptr, N, 0, No, Nv,
                          4, 0);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::GetCapturedStdout();
  // Evaluated now because the open-shell chain below reuses "D", "W" and "VNNNN".
  const std::vector<double> gc = gradient("D", "W");

  // the open-shell chain on the same orbitals
  const Scf s2 = hartree_fock(kXyz0, &s);
  // Beta records are made as copies of the alpha ones, which gives both spins identical orbitals,
  // energies and Fock matrices. The Fock record is copied as raw bytes of its stored size, so its
  // layout does not matter here.
  if (msg_master) {
    std::vector<double> buf(static_cast<size_t>(N) * N);
    store_read("Ca", 0, buf.data(), 8 * static_cast<int64_t>(N) * N);
    store_write("Cb", 0, buf.data(), 8 * static_cast<int64_t>(N) * N);
    store_read("ea", 0, buf.data(), 8 * static_cast<int64_t>(N));
    store_write("eb", 0, buf.data(), 8 * static_cast<int64_t>(N));
    const int64_t nf = store_size("Fa");
    std::vector<char> f(nf);
    store_read("Fa", 0, f.data(), nf);
    store_write("Fb", 0, f.data(), nf);
  }
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  const TranOpenNames on = tran_open_default_names();
  tran_open_create(on, N, No, No, Nv, Nv, 4);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
  tran_open_shell_integrals("VNNNN", "Fa", "Fb", "Ca", "Cb", on, N, 0, No, No, Nv, Nv, 4);
  // Same-spin doubles from the closed-shell ones: t(a,b) - t(b,a) for each occupied pair `sl`.
  // With Nv = 2, element 1 becomes x[1] - x[2], element 2 its negative, and the diagonal vanishes.
  auto anti = [&](const std::vector<double>& x) {
    std::vector<double> y(x.size());
    for (size_t sl = 0; sl < static_cast<size_t>(No) * No; ++sl)
      for (int b = 0; b < Nv; ++b)
        for (int a = 0; a < Nv; ++a)
          y[sl * Nv * Nv + a + Nv * b] = x[sl * Nv * Nv + a + Nv * b] - x[sl * Nv * Nv + b + Nv * a];
    return y;
  };
  const std::vector<double> z2 = t2;
  const char* amps[8] = {"o.Taa", "o.Tbb", "o.Tab", "o.Tba", "o.Zaa", "o.Zbb", "o.Zab", "o.Zba"};
  for (int k = 0; k < 8; ++k) {
    tc_create_array(amps[k], Nv, Nv, No, No, 1);
    // Names come in fours, aa, bb, ab, ba, first T and then Z. Thus k = 5, "o.Zbb", has remainder
    // 1 and is antisymmetrized, while k = 6, "o.Zab", takes the plain multipliers.
    ta::put(amps[k], d4, 0, (k % 4) < 2 ? anti(k < 4 ? t2 : z2) : (k < 4 ? t2 : z2));
  }
  for (const char* a : {"o.T1a", "o.T1b", "o.Z1a", "o.Z1b"}) {
    tc_create_array(a, Nv, No, 0, 0, 1);
    // The third character tells amplitudes from multipliers; both spins receive the same singles.
    ta::put(a, vo, 0, a[2] == 'T' ? t1 : z1);
  }
  for (const char* a : {"ci.doa", "ci.dob"}) tc_create_array(a, 1, No, 0, 0, 1);
  for (const char* a : {"ci.dva", "ci.dvb"}) tc_create_array(a, 1, Nv, 0, 0, 1);
  for (const char* a : {"o.Dvoa", "o.Dvob"}) tc_create_array(a, Nv, No, 0, 0, 1);
  TranBackOpenNames ob = tran_back_open_default_names();
  // The order is shared by three places: the shapes in `gd`, the slots of `ob.G`, and the groups
  // of 3, 4, 3, 4, 4 and 3 names passed to `dens_ccsd_os`. A change here must be made in all of
  // them.
  const char* gnames[21] = {"G.oooo.aa", "G.oooo.bb", "G.oooo.ab", "G.vooo.aa", "G.vooo.bb", "G.vooo.ab",
                            "G.vooo.ba", "G.vvoo.aa", "G.vvoo.bb", "G.vvoo.ab", "G.vovo.aa", "G.vovo.bb",
                            "G.vovo.ab", "G.vovo.ba", "G.vvvo.aa", "G.vvvo.bb", "G.vvvo.ab", "G.vvvo.ba",
                            "G.vvvv.aa", "G.vvvv.bb", "G.vvvv.ab"};
  const int gd[21][4] = {{No, No, No, No}, {No, No, No, No}, {No, No, No, No}, {Nv, No, No, No}, {Nv, No, No, No},
                         {Nv, No, No, No}, {Nv, No, No, No}, {Nv, Nv, No, No}, {Nv, Nv, No, No}, {Nv, Nv, No, No},
                         {Nv, Nv, No, No}, {Nv, Nv, No, No}, {Nv, Nv, No, No}, {Nv, Nv, No, No}, {Nv, Nv, Nv, No},
                         {Nv, Nv, Nv, No}, {Nv, Nv, Nv, No}, {Nv, Nv, Nv, No}, {Nv, Nv, Nv, Nv}, {Nv, Nv, Nv, Nv},
                         {Nv, Nv, Nv, Nv}};
  for (int k = 0; k < 21; ++k) {
    tc_create_array(gnames[k], gd[k][0], gd[k][1], gd[k][2], gd[k][3], 1);
    ob.G[k] = gnames[k];
  }
  const char* const* g = gnames;
  dens_ccsd_os({"ci.doa", "ci.dob", "ci.dva", "ci.dvb"}, "o.Dvoa", "o.Dvob",
               {{g[0], g[1], g[2]},
                {g[3], g[4], g[5], g[6]},
                {g[7], g[8], g[9]},
                {g[10], g[11], g[12], g[13]},
                {g[14], g[15], g[16], g[17]},
                {g[18], g[19], g[20]}},
               "o.T1a", "o.T1b", {amps[0], amps[1], amps[2], amps[3]}, "o.Z1a", "o.Z1b",
               {amps[4], amps[5], amps[6], amps[7]}, dens_open_ccsd_work_names(), No, No, Nv, Nv, 0, 0);
  tc_create_array("ci.Wnoa", N, N, 1, 0, 1);
  tc_create_array("ci.Wnob", N, N, 1, 0, 1);
  tran_density_back_open("VNNNN", "Ca", "Cb", "ci.Wnoa", "ci.Wnob", ob, N, 0, No, No, Nv, Nv, 1, 4);
  const std::vector<double> Wa = ta::get("ci.Wnoa", {N, N, 0, 0, 1}, 0), Wb = ta::get("ci.Wnob", {N, N, 0, 0, 1}, 0);
  // Each spin enters with weight 0.5 where the closed-shell chain used 1.0, so the two together
  // carry the same weight.
  dens_oo_vv_relaxation("ci.Dooa", "ci.Wnoa", "Ca", "ci.doa", "ci.eoa", N, No, 0, 0.5);
  dens_oo_vv_relaxation("ci.Doob", "ci.Wnob", "Cb", "ci.dob", "ci.eob", N, No, 0, 0.5);
  dens_oo_vv_relaxation("ci.Dvva", "ci.Wnoa", "Ca", "ci.dva", "ci.eva", N, Nv, No, 0.5);
  dens_oo_vv_relaxation("ci.Dvvb", "ci.Wnob", "Cb", "ci.dvb", "ci.evb", N, Nv, No, 0.5);
  if (msg_master) {
    for (const char* name : {"Da", "Db", "D", "ci.Wnna", "ci.Wnnb", "W", "ci.D0nna", "ci.D0nnb", "ci.D1nna",
                             "ci.D1nnb", "ci.F1nna", "ci.F1nnb"})
      store_alloc(name, 8 * np);
    for (const char* name : {"ci.Xvoa", "ci.Xvob"}) store_alloc(name, 16 * static_cast<int64_t>(N) * N);
    for (const char* name : {"ci.Wvoa", "ci.Wvob"}) store_alloc(name, 24 * static_cast<int64_t>(N) * N);
  }
  dens_hf_response_os("Da", "Db", "D", "ci.Wnna", "ci.Wnnb", "W", "ci.Dooa", "ci.Doob", "ci.Dvva", "ci.Dvvb", "ea",
                      "eb", "ci.Xvoa", "ci.Xvob", "ci.Wvoa", "ci.Wvob", "ci.Wnoa", "ci.Wnob", "Ca", "Cb", "ci.D0nna",
                      "ci.D0nnb", "ci.D1nna", "ci.D1nnb", "ci.F1nna", "ci.F1nnb", "VNNNN", N, 0, No, No, Nv, Nv, 100,
                      1e-11);
  tran_density_to_ao_file_open("VNNNN", "Ca", "Cb", "ci.D0nna", "ci.D0nnb", "ci.D1nna", "ci.D1nnb", "ci.Rnnnoa",
                               "ci.Rnnnob", "ci.Rnnnva", "ci.Rnnnvb", nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, N, 0, No, No, Nv, Nv, 0);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::GetCapturedStdout();
  const std::vector<double> go = gradient("D", "W");
  // Placed after `gradient` so that all processes take part in it; what follows is local
  // comparison on the master.
  if (!msg_master) return;
  double wdev = 0, wbig = 0;
  for (size_t p = 0; p < Wc.size(); ++p) {
    wdev = std::max({wdev, std::fabs(Wa[p] - Wc[p]), std::fabs(Wb[p] - Wc[p])});
    wbig = std::max(wbig, std::fabs(Wc[p]));
  }
  EXPECT_GT(wbig, 1e-3);
  // The bound is relative to the largest element, and the check above keeps two vanishing matrices
  // from passing as equal.
  EXPECT_LE(wdev, 1e-10 * wbig) << "W_a, W_b against W";
  // Far tighter than the 1e-6 of the first test, since two analytic results are compared and no
  // finite-difference error enters.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(go[k], gc[k], 1e-10) << "coordinate " << k;
}

}  // namespace
