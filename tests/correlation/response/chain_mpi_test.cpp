// The correlated gradient chain on the Hartree-Fock orbitals of water
// (6-31G*), one link after the other: the integral classes, the density
// back-transformation, the relaxation blocks from density diagonals, the
// orbital response, the density passes over the stored integrals, and the
// one- and two-electron gradients. For the model functional
//   E_c(x) = sum_i d_i e_i + sum_a d_a e_a + sum over the classes <G, R(C(x))>
// (fixed diagonals d and model densities G of the integrals' symmetry, e and
// C the orbital energies and orbitals of the SCF at geometry x) the chain's
// gradient less the Hartree-Fock gradient of the same orbitals must equal
// central differences of E_c (steps 1e-3 and 5e-4 bohr, extrapolated),
// with and without a frozen core.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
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

namespace {

int64_t pair(int64_t p, int64_t q) { return p > q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

double gamma(int p, int q, int r, int s) {
  const double x = static_cast<double>(pair(p, q)), y = static_cast<double>(pair(r, s));
  return 2e-4 * std::cos(0.3 * (x + y)) + 1e-4 * x * y / (1.0 + x + y) - 1e-4;
}

const double kXyz0[9] = {0.031, -0.052, 0.2217, 0.208, 1.4309, -0.8866, -0.094, -1.3228, -0.9826};

std::string water(const double* xyz) {
  char buf[400];
  std::snprintf(buf, sizeof buf,
                " $molecule units=bohr mult=1 cartesian set=6-31g*\n  8 %.10f %.10f %.10f\n  1 %.10f %.10f %.10f\n"
                "  1 %.10f %.10f %.10f\n $end\n",
                xyz[0], xyz[1], xyz[2], xyz[3], xyz[4], xyz[5], xyz[6], xyz[7], xyz[8]);
  return buf;
}

struct Scf {
  int N = 0, nocc = 0;
  std::vector<double> C, e;
};

// Hartree-Fock at xyz; the stored integrals written again (the dispatcher
// frees them); orbital signs aligned with ref (when given).
Scf hartree_fock(const double* xyz, const Scf* ref) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-12 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  water(xyz));
  if (msg_master) store_write_int("Derivative", 0);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::GetCapturedStdout();
  Scf s;
  s.N = sf::stored_int("Nbasis");
  s.nocc = sf::stored_int("Na");
  s.C.resize(s.N * s.N);
  s.e.resize(s.N);
  if (msg_master) {
    store_read("Ca", 0, s.C.data(), 8 * static_cast<int64_t>(s.C.size()));
    store_read("ea", 0, s.e.data(), 8 * static_cast<int64_t>(s.N));
  }
  la_msg_doubles(s.C.data(), static_cast<int64_t>(s.C.size()), 0, 'b');
  la_msg_doubles(s.e.data(), s.N, 0, 'b');
  if (ref) {
    for (int k = 0; k < s.N; ++k) {
      double o = 0.0;
      for (int mu = 0; mu < s.N; ++mu) o += s.C[mu + s.N * k] * ref->C[mu + s.N * k];
      if (o < 0)
        for (int mu = 0; mu < s.N; ++mu) s.C[mu + s.N * k] = -s.C[mu + s.N * k];
    }
    if (msg_master) store_write("Ca", 0, s.C.data(), 8 * static_cast<int64_t>(s.C.size()));
  }
  return s;
}

struct Class {
  const char *density, *integrals;
  int first[4], dims[4];
  bool coulomb;
};

std::vector<Class> classes(int Nc, int No, int Nv) {
  const int o = Nc, v = Nc + No;
  return {{"ci.Doooo", "ci.Roooo", {o, o, o, o}, {No, No, No, No}, false},
          {"ci.Dvvoo", "ci.Rvvoo", {v, v, o, o}, {Nv, Nv, No, No}, false},
          {"ci.Dvovo", "ci.Rvovo", {v, v, o, o}, {Nv, Nv, No, No}, true},
          {"ci.Dvooo", "ci.Rvooo", {v, o, o, o}, {Nv, No, No, No}, false},
          {"ci.Dvvvo", "ci.Rvvvo", {v, v, v, o}, {Nv, Nv, Nv, No}, false},
          {"ci.Dvvvv", "ci.Rvvvv", {v, v, v, v}, {Nv, Nv, Nv, Nv}, false}};
}

std::vector<double> density(const Class& c) {
  const int* n = c.dims;
  std::vector<double> D(static_cast<size_t>(n[0]) * n[1] * n[2] * n[3]);
  size_t e = 0;
  for (int s = 0; s < n[3]; ++s)
    for (int r = 0; r < n[2]; ++r)
      for (int q = 0; q < n[1]; ++q)
        for (int p = 0; p < n[0]; ++p) {
          const int P = c.first[0] + p, Q = c.first[1] + q, R = c.first[2] + r, S = c.first[3] + s;
          D[e++] = c.coulomb ? gamma(P, Q, R, S) : gamma(P, R, Q, S);
        }
  return D;
}

double diag(int k) { return 5e-3 * std::cos(1.3 * k + 0.4); }

// E_c of the orbitals now stored for the core counts 0 and 1, both from the
// classes of the transformation without a frozen core (a class of Nc = 1 is
// the sub-block of occupied orbitals from 1). With `classes_for` the
// transformation is made for that core count instead, for the chain.
std::vector<double> energies(const Scf& s, int classes_for = 0) {
  const int nocc = s.nocc, Nv = s.N - s.nocc, No0 = nocc - classes_for;
  const TranClosedNames names = tran_closed_default_names();
  tran_closed_create(names, s.N, classes_for, No0, Nv, 1, 4);
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", names, s.N, classes_for, No0, Nv, 1, 4, 0);
  std::vector<double> E;
  for (const int Nc : {0, 1}) {
    if (Nc < classes_for) {
      E.push_back(0.0);
      continue;
    }
    double e = 0.0;
    const std::vector<Class> big = classes(classes_for, No0, Nv), mine = classes(Nc, nocc - Nc, Nv);
    for (size_t k = 0; k < big.size(); ++k) {
      const Class &b = big[k], &c = mine[k];
      const std::vector<double> R = ta::get(b.integrals, {b.dims[0], b.dims[1], b.dims[2], b.dims[3], 1}, 0),
                                D = density(c);
      // Element (p, q, r, s) of the class at the orbital offsets of the big one.
      int sh[4];
      for (int t = 0; t < 4; ++t) sh[t] = c.first[t] - b.first[t];
      size_t x = 0;
      for (int l = 0; l < c.dims[3]; ++l)
        for (int r = 0; r < c.dims[2]; ++r)
          for (int q = 0; q < c.dims[1]; ++q)
            for (int p = 0; p < c.dims[0]; ++p, ++x)
              e += D[x] * R[(p + sh[0]) + static_cast<size_t>(b.dims[0]) *
                                              ((q + sh[1]) + static_cast<size_t>(b.dims[1]) *
                                                                 ((r + sh[2]) + static_cast<size_t>(b.dims[2]) *
                                                                                    (l + sh[3])))];
    }
    for (int k = Nc; k < s.N; ++k) e += diag(k) * s.e[k];
    E.push_back(e);
  }
  return E;
}

// One-electron (with nuclear repulsion) and stored two-electron gradient.
std::vector<double> gradient(const char* D, const char* W) {
  const int Nat = 3;
  scf_gradient_one_electron_ecp(1e-14, "Molecule", "Basis", nullptr, D, W, "Gradient", nullptr);
  std::vector<double> g(3 * Nat, 0.0), g2(3 * Nat, 0.0);
  if (msg_master) store_read("Gradient", 0, g.data(), 24 * Nat);
  Molecule* mol = mol_record_read(1, "Molecule");
  const Basis* b = bas_record_read(1, "Basis", mol);
  int2e_gradient_stored("VNNNN", g2.data(), b, 1e-14);
  mem_free(mol);
  for (int k = 0; k < 3 * Nat; ++k) g[k] += g2[k];
  return g;
}

TEST(CorrelatedGradientChain, EqualsCentralDifferencesOfTheModelFunctional) {
  // Central differences for both core counts from the same displaced runs,
  // Richardson-extrapolated from steps h and h/2 (error O(h^4)).
  const Scf s0 = hartree_fock(kXyz0, nullptr);
  const double h = 1e-3;
  std::vector<double> fd[2] = {std::vector<double>(9), std::vector<double>(9)};
  for (int k = 0; k < 9; ++k) {
    double d[2][2];  // [step][core]
    for (int st = 0; st < 2; ++st) {
      const double step = st == 0 ? h : h / 2;
      double x[9];
      std::copy(kXyz0, kXyz0 + 9, x);
      x[k] += step;
      const std::vector<double> up = energies(hartree_fock(x, &s0));
      x[k] -= 2 * step;
      const std::vector<double> down = energies(hartree_fock(x, &s0));
      for (int c = 0; c < 2; ++c) d[st][c] = (up[c] - down[c]) / (2 * step);
    }
    for (int c = 0; c < 2; ++c) fd[c][k] = (4 * d[1][c] - d[0][c]) / 3;
  }
  for (const int Nc : {0, 1}) {
    SCOPED_TRACE("frozen core " + std::to_string(Nc));
    // The Hartree-Fock gradient of the reference orbitals.
    const Scf s = hartree_fock(kXyz0, nullptr);
    const int N = s.N, nocc = s.nocc, No = nocc - Nc, Nv = N - nocc;
    const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2;
    std::vector<double> D0(np, 0.0), Wr(np, 0.0);
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu <= mu; ++nu)
        for (int i = 0; i < nocc; ++i) {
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
    tran_stored_density_pass("VNNNN", "D0ref", "D0ref", N);
    const std::vector<double> gref = gradient("Dref", "Wref");
    // The chain.
    int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
    energies(s, Nc);
    const std::vector<Class> cls = classes(Nc, No, Nv);
    for (const Class& c : cls) {
      tc_create_array(c.density, c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1);
      ta::put(c.density, {c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1}, 0, density(c));
    }
    TranBackNames bn = tran_back_default_names();
    bn.oooo = "ci.Doooo";
    bn.vovo = "ci.Dvvoo";
    bn.vvoo = "ci.Dvovo";
    bn.vooo = "ci.Dvooo";
    bn.vvvo = "ci.Dvvvo";
    bn.vvvv = "ci.Dvvvv";
    tc_create_array("ci.Wno", N, N, 1, 0, 1);
    if (msg_master && !getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
    tran_density_back("VNNNN", "Ca", "ci.Wno", bn, N, Nc, No, Nv, 1, 4);
    std::vector<double> dvec;
    for (int k = Nc; k < N; ++k) dvec.push_back(diag(k));
    if (msg_master) {
      store_write("ci.do", 0, dvec.data(), 8 * No);
      store_write("ci.dv", 0, dvec.data() + No, 8 * Nv);
    }
    dens_oo_vv_relaxation("ci.Foo", "ci.Wno", "Ca", "ci.do", "ci.eo", N, No, Nc, 1.0);
    dens_oo_vv_relaxation("ci.Fvv", "ci.Wno", "Ca", "ci.dv", "ci.ev", N, Nv, Nc + No, 1.0);
    if (msg_master) {
      for (const char* name : {"D", "W", "ci.D0nn", "ci.D1nn", "ci.F1nn"}) store_alloc(name, 8 * np);
      store_alloc("ci.Xvo", 16 * static_cast<int64_t>(N) * N);
      store_alloc("ci.Wvo", 24 * static_cast<int64_t>(N) * N);
    }
    dens_hf_response("D", "W", "ci.Foo", "ci.Fvv", "ea", "ci.Xvo", "ci.Wvo", "ci.Wno", "Ca", "ci.D0nn", "ci.D1nn",
                     "ci.F1nn", "VNNNN", N, Nc, No, Nv, 100, 1e-11);
    tran_density_to_ao_file("VNNNN", "Ca", "ci.D0nn", "ci.D1nn", "ci.Rnnno", "ci.Rnnnv", nullptr, nullptr, N, Nc, No,
                            Nv, 4, 0);
    if (msg_master && !getenv("SF_VERBOSE")) testing::internal::GetCapturedStdout();
    const std::vector<double> g = gradient("D", "W");
    if (!msg_master) continue;
    double big = 0.0;
    for (int k = 0; k < 9; ++k) big = std::max(big, std::fabs(fd[Nc][k]));
    EXPECT_GT(big, 1e-2);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(g[k] - gref[k], fd[Nc][k], 1e-6) << "coordinate " << k;
  }
}

}  // namespace
