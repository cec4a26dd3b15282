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
#include <functional>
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

#include "chain_fixture.hpp"

namespace {

// Packed index of a symmetric index pair, the same for both orders: pair(2, 1) and pair(1, 2) both
// give 2 * 3 / 2 + 1 = 4. It serves the orbital pairs in gamma and the lower-triangle matrices in
// the tests alike.
int64_t pair(int64_t p, int64_t q) { return p > q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Model density element for the charge pairs (pq) and (rs). It depends on the two pair indices
// through their sum and product alone, so swapping p with q, r with s, or the two pairs leaves it
// unchanged, which is the eightfold symmetry of real integrals. The arguments are absolute orbital
// numbers, counted from the lowest orbital.
double gamma(int p, int q, int r, int s) {
  const double x = static_cast<double>(pair(p, q)), y = static_cast<double>(pair(r, s));
  return 2e-4 * std::cos(0.3 * (x + y)) + 1e-4 * x * y / (1.0 + x + y) - 1e-4;
}

using namespace chain;

// Fills the density of one class with the first index running fastest, the layout that ta::put
// receives and that the contraction in energies assumes.
std::vector<double> density(const Class& c) {
  const int* n = c.dims;
  std::vector<double> D(static_cast<size_t>(n[0]) * n[1] * n[2] * n[3]);
  size_t e = 0;
  for (int s = 0; s < n[3]; ++s)
    for (int r = 0; r < n[2]; ++r)
      for (int q = 0; q < n[1]; ++q)
        for (int p = 0; p < n[0]; ++p) {
          // The class offsets turn block indices into absolute orbital numbers. An orbital
          // therefore gets the same density value whatever the core count, and the Nc = 1 class is
          // an exact sub-block of the Nc = 0 one.
          const int P = c.first[0] + p, Q = c.first[1] + q, R = c.first[2] + r, S = c.first[3] + s;
          // A coulomb class stores its elements in charge order, (pq|rs). The others are stored as
          // <pq|rs>, which is (pr|qs), so the middle indices are exchanged before gamma is asked.
          D[e++] = c.coulomb ? gamma(P, Q, R, S) : gamma(P, R, Q, S);
        }
  return D;
}

// Takes the absolute orbital number, so occupied and virtual diagonals are one sequence that the
// chain later cuts in two.
double diag(int k) { return 5e-3 * std::cos(1.3 * k + 0.4); }

// E_c of the orbitals now stored for the core counts 0 and 1, both from the
// classes of the transformation without a frozen core (a class of Nc = 1 is
// the sub-block of occupied orbitals from 1). With `classes_for` the
// transformation is made for that core count instead, for the chain.
std::vector<double> energies(const Scf& s, int classes_for = 0) {
  // No0 counts the occupied orbitals that the transformation keeps. With nocc = 5 it is 5 for
  // classes_for = 0 and 4 for classes_for = 1.
  const int nocc = s.nocc, Nv = s.N - s.nocc, No0 = nocc - classes_for;
  const TranClosedNames names = tran_closed_default_names();
  tran_closed_create(names, s.N, classes_for, No0, Nv, 1, 4);
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", names, s.N, classes_for, No0, Nv, 1, 4, 0);
  std::vector<double> E;
  for (const int Nc : {0, 1}) {
    if (Nc < classes_for) {
      // A transformation made with a frozen core lacks the core integrals needed for the smaller
      // core count. The zero keeps the result indexed by Nc, so E[1] is the frozen-core energy in
      // either case.
      E.push_back(0.0);
      continue;
    }
    double e = 0.0;
    // Both lists come from classes() and so have the same order, which lets entry k of one be
    // paired with entry k of the other.
    const std::vector<Class> big = classes(classes_for, No0, Nv), mine = classes(Nc, nocc - Nc, Nv);
    for (size_t k = 0; k < big.size(); ++k) {
      const Class &b = big[k], &c = mine[k];
      const std::vector<double> R = ta::get(b.integrals, {b.dims[0], b.dims[1], b.dims[2], b.dims[3], 1}, 0),
                                D = density(c);
      // Element (p, q, r, s) of the class at the orbital offsets of the big one.
      int sh[4];
      // Shift from the small class to the stored one. For Nc = 1 inside a transformation with no
      // core, an occupied index moves by 1 - 0 = 1, while a virtual index moves by 0 because
      // virtuals start at nocc in both.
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
    // The diagonal sum starts at Nc, so frozen orbitals contribute neither here nor to the
    // classes. The chain must be given diagonals cut at the same place.
    for (int k = Nc; k < s.N; ++k) e += diag(k) * s.e[k];
    E.push_back(e);
  }
  return E;
}

// One-electron (with nuclear repulsion) and stored two-electron gradient.
std::vector<double> gradient(const char* D, const char* W, int Nat = 3) {
  // The one-electron part takes its densities by name, D and W, whereas the two-electron call
  // below gets no density argument. A density pass over VNNNN therefore has to run before this
  // function, with densities that belong to D and W.
  scf_gradient_one_electron_ecp(1e-14, "Molecule", "Basis", nullptr, D, W, "Gradient", nullptr);
  std::vector<double> g(3 * Nat, 0.0), g2(3 * Nat, 0.0);
  // The record is read on the master alone, 24 bytes for the three doubles of each atom. On other
  // ranks g lacks the one-electron part, so the tests compare on the master.
  if (msg_master) store_read("Gradient", 0, g.data(), 24 * Nat);
  Molecule* mol = mol_record_read(1, "Molecule");
  const Basis* b = bas_record_read(1, "Basis", mol);
  int2e_gradient_stored("VNNNN", g2.data(), b, 1e-14);
  mem_free(mol);
  for (int k = 0; k < 3 * Nat; ++k) g[k] += g2[k];
  return g;
}

// The displaced runs come first because each of them overwrites the orbitals and integrals in the
// store. Afterwards each core count starts from a fresh run at the reference geometry, takes the
// Hartree-Fock gradient, and then sends the same orbitals through the chain.
TEST(CorrelatedGradientChain, EqualsCentralDifferencesOfTheModelFunctional) {
  // Central differences for both core counts from the same displaced runs,
  // Richardson-extrapolated from steps h and h/2 (error O(h^4)).
  const Scf s0 = hartree_fock(kXyz0, nullptr);
  const double h = 1e-3;
  std::vector<double> fd[2] = {std::vector<double>(9), std::vector<double>(9)};
  for (const int k : kCoords) {
    double d[2][2];  // [step][core]
    for (int st = 0; st < 2; ++st) {
      const double step = st == 0 ? h : h / 2;
      double x[9];
      std::copy(kXyz0, kXyz0 + 9, x);
      x[k] += step;
      // Alignment with s0 matters because E_c is not invariant under a change of orbital sign: a
      // class such as vooo can hold an orbital an odd number of times. A flip between the two
      // displaced runs would show up as a jump divided by the small step.
      const std::vector<double> up = energies(hartree_fock(x, &s0));
      x[k] -= 2 * step;
      const std::vector<double> down = energies(hartree_fock(x, &s0));
      for (int c = 0; c < 2; ++c) d[st][c] = (up[c] - down[c]) / (2 * step);
    }
    // If the difference for step h is g + c h^2, the one for h/2 is g + c h^2 / 4. Four times the
    // second less the first is 3 g, so the quadratic error cancels.
    for (int c = 0; c < 2; ++c) fd[c][k] = (4 * d[1][c] - d[0][c]) / 3;
  }
  for (const int Nc : {0, 1}) {
    SCOPED_TRACE("frozen core " + std::to_string(Nc));
    // The Hartree-Fock gradient of the reference orbitals.
    const Scf s = hartree_fock(kXyz0, nullptr);
    // With five occupied orbitals and one frozen, No is 4 and the virtuals start at Nc + No = 5. N
    // counts the whole basis, core included.
    const int N = s.N, nocc = s.nocc, No = nocc - Nc, Nv = N - nocc;
    const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2;
    std::vector<double> D0(np, 0.0), Wr(np, 0.0);
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu <= mu; ++nu)
        for (int i = 0; i < nocc; ++i) {
          // D0 is the density of one spin, in packed form with nu <= mu. Wr carries the
          // energy-weighted density with a minus sign and the factor 2 for double occupation,
          // which D0 receives only in its copy Dr.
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
    // The pass gets the one-spin density for both of its density arguments, while the one-electron
    // gradient uses the doubled Dref. It must precede gradient(), which works on the same VNNNN
    // record.
    tran_stored_density_pass("VNNNN", "D0ref", "D0ref", N);
    const std::vector<double> gref = gradient("Dref", "Wref");
    // The chain.
    int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
    // Called for its side effect: it leaves the transformed integral classes for this core count
    // in their arrays, and the energies are discarded. The integrals were written again just
    // before, since the reference gradient used VNNNN for its density pass.
    energies(s, Nc);
    const std::vector<Class> cls = classes(Nc, No, Nv);
    for (const Class& c : cls) {
      tc_create_array(c.density, c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1);
      ta::put(c.density, {c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1}, 0, density(c));
    }
    TranBackNames bn = tran_back_default_names();
    bn.oooo = "ci.Doooo";
    // The two names cross on purpose. Element (a, b, i, j) of ci.Dvvoo holds gamma(a, i, b, j),
    // whose charge order is v o v o, while ci.Dvovo holds gamma(a, b, i, j), whose order is v v o
    // o. The fields of bn go by charge order.
    bn.vovo = "ci.Dvvoo";
    bn.vvoo = "ci.Dvovo";
    bn.vooo = "ci.Dvooo";
    bn.vvvo = "ci.Dvvvo";
    bn.vvvv = "ci.Dvvvv";
    tc_create_array("ci.Wno", N, N, 1, 0, 1);
    if (msg_master && !getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
    tran_density_back("VNNNN", "Ca", "ci.Wno", bn, N, Nc, No, Nv, 1, 4);
    std::vector<double> dvec;
    // dvec[0] belongs to orbital Nc, not to orbital 0. The first No entries are the occupied
    // diagonals and the remaining Nv the virtual ones, so for Nc = 1 and No = 4 the virtual part
    // begins at dvec[4], which is diag(5).
    for (int k = Nc; k < N; ++k) dvec.push_back(diag(k));
    if (msg_master) {
      store_write("ci.do", 0, dvec.data(), 8 * No);
      store_write("ci.dv", 0, dvec.data() + No, 8 * Nv);
    }
    // Both relaxation calls need the back-transformation to have filled ci.Wno. They differ in
    // block size and in the first orbital of the block: Nc for the occupied block, Nc + No for the
    // virtual one.
    dens_oo_vv_relaxation("ci.Foo", "ci.Wno", "Ca", "ci.do", "ci.eo", N, No, Nc, 1.0);
    dens_oo_vv_relaxation("ci.Fvv", "ci.Wno", "Ca", "ci.dv", "ci.ev", N, Nv, Nc + No, 1.0);
    if (msg_master) {
      // The records passed to the response are allocated beforehand. These hold packed symmetric
      // matrices of np doubles; the two below have room for 2 N * N and 3 N * N doubles.
      for (const char* name : {"D", "W", "ci.D0nn", "ci.D1nn", "ci.F1nn"}) store_alloc(name, 8 * np);
      store_alloc("ci.Xvo", 16 * static_cast<int64_t>(N) * N);
      store_alloc("ci.Wvo", 24 * static_cast<int64_t>(N) * N);
    }
    dens_hf_response("D", "W", "ci.Foo", "ci.Fvv", "ea", "ci.Xvo", "ci.Wvo", "ci.Wno", "Ca", "ci.D0nn", "ci.D1nn",
                     "ci.F1nn", "VNNNN", N, Nc, No, Nv, 100, 1e-11);
    // This pass must follow the response, whose ci.D0nn and ci.D1nn it takes, and precede
    // gradient(), which works on VNNNN.
    tran_density_to_ao_file("VNNNN", "Ca", "ci.D0nn", "ci.D1nn", "ci.Rnnno", "ci.Rnnnv", nullptr, nullptr, N, Nc, No,
                            Nv, 4, 0);
    if (msg_master && !getenv("SF_VERBOSE")) testing::internal::GetCapturedStdout();
    const std::vector<double> g = gradient("D", "W");
    // Other ranks go on to the next core count instead of returning, because they still have to
    // take part in the parallel calls of that round.
    if (!msg_master) continue;
    double big = 0.0;
    for (const int k : kCoords) big = std::max(big, std::fabs(fd[Nc][k]));
    // Guards against an empty agreement: without it, a functional with vanishing derivatives would
    // pass. A largest component above 1e-2 makes the tolerance of 1e-6 at most one part in ten
    // thousand of it.
    EXPECT_GT(big, 1e-2);
    for (const int k : kCoords) EXPECT_NEAR(g[k] - gref[k], fd[Nc][k], 1e-6) << "coordinate " << k;
  }
}

// The open-shell chain on the UHF orbitals of the amino radical NH2
// (6-31G*): the spin blocks of a model density (the symmetry of each
// class) and density diagonals of both spins, E_c = sum_s sum_p d_p^s e_p^s +
// sum over the blocks of f <G, R(Ca, Cb)> (f = 4 for the mixed (oo|oo),
// (vo|vo), (vv|vv) blocks, 1 otherwise); the chain through the open-shell
// back-transformation, relaxation blocks (scale 1/2), response and density
// passes less the UHF gradient of the same orbitals.
struct Uhf {
  // Index 0 is alpha and index 1 beta. Each C is N by N with orbitals as columns, so coefficient
  // mu of orbital k is at mu + N * k.
  int N = 0, no[2] = {0, 0};
  std::vector<double> C[2], e[2];
};

// NH2 in bohr, bent and tilted (no degenerate orbitals).
const double kNh2[9] = {0.031, -0.052, 0.2017, 0.208, 1.4909, -0.9466, -0.094, -1.3828, -1.0426};

// Open-shell counterpart of hartree_fock: it runs the SCF, writes the integrals again for the
// later transformation, and returns the orbitals of both spins on all ranks. With ref, the signs
// are aligned for each spin separately.
Uhf unrestricted(const double* xyz, const Uhf* ref) {
  char buf[400];
  std::snprintf(buf, sizeof buf,
                " $molecule units=bohr mult=2 cartesian set=6-31g*\n  7 %.10f %.10f %.10f\n  1 %.10f %.10f %.10f\n"
                "  1 %.10f %.10f %.10f\n $end\n",
                xyz[0], xyz[1], xyz[2], xyz[3], xyz[4], xyz[5], xyz[6], xyz[7], xyz[8]);
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf restrict=0 convergence=1e-12 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(buf));
  if (msg_master) store_write_int("Derivative", 0);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::GetCapturedStdout();
  Uhf u;
  u.N = sf::stored_int("Nbasis");
  u.no[0] = sf::stored_int("Na");
  u.no[1] = sf::stored_int("Nb");
  const char* Cn[2] = {"Ca", "Cb"};
  const char* En[2] = {"ea", "eb"};
  for (int sp = 0; sp < 2; ++sp) {
    u.C[sp].resize(u.N * u.N);
    u.e[sp].resize(u.N);
    if (msg_master) {
      store_read(Cn[sp], 0, u.C[sp].data(), 8 * static_cast<int64_t>(u.N) * u.N);
      store_read(En[sp], 0, u.e[sp].data(), 8 * static_cast<int64_t>(u.N));
    }
    // The master alone has read the record, so the values are broadcast from rank 0. The sign test
    // below then takes the same decision on each rank.
    la_msg_doubles(u.C[sp].data(), static_cast<int64_t>(u.N) * u.N, 0, 'b');
    la_msg_doubles(u.e[sp].data(), u.N, 0, 'b');
    if (!ref) continue;
    for (int k = 0; k < u.N; ++k) {
      // The plain coefficient product, without the overlap matrix, serves just to pick a sign.
      // That is enough for displacements of at most 1e-3 bohr, provided orbital k is the same
      // orbital in both runs.
      double o = 0.0;
      for (int mu = 0; mu < u.N; ++mu) o += u.C[sp][mu + u.N * k] * ref->C[sp][mu + u.N * k];
      if (o < 0)
        for (int mu = 0; mu < u.N; ++mu) u.C[sp][mu + u.N * k] = -u.C[sp][mu + u.N * k];
    }
    // The transformation reads the orbitals by name from the store, so the flipped signs must go
    // back there. Otherwise the integrals would belong to other signs than the returned C.
    if (msg_master) store_write(Cn[sp], 0, u.C[sp].data(), 8 * static_cast<int64_t>(u.N) * u.N);
  }
  return u;
}

// One spin block of the integrals with its model density: g takes indices relative to the block,
// and f is the weight of the block in E_c.
struct Block {
  const char* integrals;
  int dims[4];
  double f;
  std::function<double(int, int, int, int)> g;
};

// The order of the list is part of its contract, because the test puts the density of block k into
// slot k of the back-transformation names. Moving an entry would pair a density with the wrong
// block.
std::vector<Block> spin_blocks(const Uhf& u) {
  const int oa = u.no[0], ob = u.no[1], va = u.N - oa, vb = u.N - ob;
  // A and B turn a virtual index into an absolute orbital number. With five alpha and four beta
  // electrons, A(0) is 5 and B(0) is 4. The density functions capture them and the counts by
  // value, since they outlive this call.
  auto A = [=](int a) { return oa + a; };
  auto B = [=](int a) { return ob + a; };
  // Same-spin blocks subtract the exchanged term. In the first block, swapping i and j exchanges
  // the two gammas and so changes the sign, and i = j gives zero. Mixed-spin blocks have no
  // exchange partner and use one gamma.
  auto asym = [](double x, double y) { return x - y; };
  return {
      {"ci.Rooooaa", {oa, oa, oa, oa}, 1, [=](int i, int j, int k, int l) { return asym(gamma(i, k, j, l), gamma(j, k, i, l)); }},
      {"ci.Roooobb", {ob, ob, ob, ob}, 1, [=](int i, int j, int k, int l) { return asym(gamma(i, k, j, l), gamma(j, k, i, l)); }},
      {"ci.Rooooab", {oa, ob, oa, ob}, 4, [=](int i, int j, int k, int l) { return gamma(i, k, j, l); }},
      {"ci.Rvoooaa", {va, oa, oa, oa}, 1, [=](int a, int i, int j, int k) { return asym(gamma(A(a), j, i, k), gamma(A(a), k, i, j)); }},
      {"ci.Rvooobb", {vb, ob, ob, ob}, 1, [=](int a, int i, int j, int k) { return asym(gamma(B(a), j, i, k), gamma(B(a), k, i, j)); }},
      {"ci.Rvoooab", {va, ob, oa, ob}, 1, [=](int a, int i, int j, int k) { return gamma(A(a), j, i, k); }},
      {"ci.Rvoooba", {vb, oa, ob, oa}, 1, [=](int a, int i, int j, int k) { return gamma(B(a), j, i, k); }},
      {"ci.Rvvooaa", {va, va, oa, oa}, 1, [=](int a, int b, int i, int j) { return asym(gamma(A(a), i, A(b), j), gamma(A(b), i, A(a), j)); }},
      {"ci.Rvvoobb", {vb, vb, ob, ob}, 1, [=](int a, int b, int i, int j) { return asym(gamma(B(a), i, B(b), j), gamma(B(b), i, B(a), j)); }},
      {"ci.Rvvooab", {va, vb, oa, ob}, 4, [=](int a, int b, int i, int j) { return gamma(A(a), i, B(b), j); }},
      {"ci.Rvovoaa", {va, va, oa, oa}, 1, [=](int a, int b, int i, int j) { return asym(gamma(A(a), A(b), i, j), gamma(A(a), j, A(b), i)); }},
      {"ci.Rvovobb", {vb, vb, ob, ob}, 1, [=](int a, int b, int i, int j) { return asym(gamma(B(a), B(b), i, j), gamma(B(a), j, B(b), i)); }},
      {"ci.Rvovoab", {va, va, ob, ob}, 1, [=](int a, int b, int i, int j) { return gamma(A(a), A(b), i, j); }},
      {"ci.Rvovoba", {vb, vb, oa, oa}, 1, [=](int a, int b, int i, int j) { return gamma(B(a), B(b), i, j); }},
      {"ci.Rvvvoaa", {va, va, va, oa}, 1, [=](int a, int b, int c, int i) { return asym(gamma(A(a), A(c), A(b), i), gamma(A(b), A(c), A(a), i)); }},
      {"ci.Rvvvobb", {vb, vb, vb, ob}, 1, [=](int a, int b, int c, int i) { return asym(gamma(B(a), B(c), B(b), i), gamma(B(b), B(c), B(a), i)); }},
      {"ci.Rvvvoab", {va, vb, va, ob}, 1, [=](int a, int b, int c, int i) { return gamma(A(a), A(c), B(b), i); }},
      {"ci.Rvvvoba", {vb, va, vb, oa}, 1, [=](int a, int b, int c, int i) { return gamma(B(a), B(c), A(b), i); }},
      {"ci.Rvvvvaa", {va, va, va, va}, 1, [=](int a, int b, int c, int d) { return asym(gamma(A(a), A(c), A(b), A(d)), gamma(A(b), A(c), A(a), A(d))); }},
      {"ci.Rvvvvbb", {vb, vb, vb, vb}, 1, [=](int a, int b, int c, int d) { return asym(gamma(B(a), B(c), B(b), B(d)), gamma(B(b), B(c), B(a), B(d))); }},
      {"ci.Rvvvvab", {va, vb, va, vb}, 4, [=](int a, int b, int c, int d) { return gamma(A(a), A(c), B(b), B(d)); }},
  };
}

// Same layout as the array returned by ta::get, first index fastest, so energy_open can contract
// the two element by element.
std::vector<double> block_density(const Block& b) {
  std::vector<double> D(static_cast<size_t>(b.dims[0]) * b.dims[1] * b.dims[2] * b.dims[3]);
  size_t e = 0;
  for (int l = 0; l < b.dims[3]; ++l)
    for (int r = 0; r < b.dims[2]; ++r)
      for (int q = 0; q < b.dims[1]; ++q)
        for (int p = 0; p < b.dims[0]; ++p) D[e++] = b.g(p, q, r, l);
  return D;
}

// The spin shifts the phase, so alpha and beta get different diagonals and a mix-up of the spins
// changes the result. For sp = 0 the values equal those of diag.
double diag_s(int sp, int k) { return 5e-3 * std::cos(1.3 * k + 0.4 + sp); }

// Transforms the integrals with the orbitals now in the store, while the orbital energies come
// from u. Both must therefore stem from the same run. No core is frozen here.
double energy_open(const Uhf& u) {
  const TranOpenNames on = tran_open_default_names();
  const int oa = u.no[0], ob = u.no[1];
  tran_open_create(on, u.N, oa, ob, u.N - oa, u.N - ob, 4);
  tran_open_shell_integrals("VNNNN", "Fa", "Fb", "Ca", "Cb", on, u.N, 0, oa, ob, u.N - oa, u.N - ob, 4);
  double E = 0.0;
  for (const Block& b : spin_blocks(u)) {
    const std::vector<double> R = ta::get(b.integrals, {b.dims[0], b.dims[1], b.dims[2], b.dims[3], 1}, 0),
                              D = block_density(b);
    double s = 0.0;
    // The sum runs over full blocks with no restriction to unique pairs, so equivalent elements
    // count as often as they occur; f is the one further weight.
    for (size_t e = 0; e < R.size(); ++e) s += R[e] * D[e];
    E += b.f * s;
  }
  for (int sp = 0; sp < 2; ++sp)
    for (int k = 0; k < u.N; ++k) E += diag_s(sp, k) * u.e[sp][k];
  return E;
}

// Same plan as the closed-shell test for a single core count: differences first, then a fresh run
// at the reference geometry, the UHF gradient, and the chain on the same orbitals. Each later step
// consumes what the earlier ones left in the store.
TEST(CorrelatedGradientChain, OpenShellChainOfTheRadical) {
  const Uhf u0 = unrestricted(kNh2, nullptr);
  const double h = 1e-3;
  std::vector<double> fd(9);
  for (const int k : kCoords) {
    double d[2];
    for (int st = 0; st < 2; ++st) {
      const double step = st == 0 ? h : h / 2;
      double x[9];
      std::copy(kNh2, kNh2 + 9, x);
      x[k] += step;
      const double up = energy_open(unrestricted(x, &u0));
      x[k] -= 2 * step;
      const double down = energy_open(unrestricted(x, &u0));
      d[st] = (up - down) / (2 * step);
    }
    fd[k] = (4 * d[1] - d[0]) / 3;
  }
  const Uhf u = unrestricted(kNh2, nullptr);
  const int N = u.N, oa = u.no[0], ob = u.no[1], va = N - oa, vb = N - ob;
  const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2;
  // The UHF gradient of these orbitals.
  std::vector<double> D0[2], Dr(np, 0.0), Wr(np, 0.0);
  for (int sp = 0; sp < 2; ++sp) {
    D0[sp].assign(np, 0.0);
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu <= mu; ++nu)
        for (int i = 0; i < u.no[sp]; ++i) {
          const double cc = u.C[sp][mu + N * i] * u.C[sp][nu + N * i];
          D0[sp][pair(mu, nu)] += cc;
          // Dr collects both spins, so it needs no doubling, and for the same reason Wr has no
          // factor 2. D0 keeps the spins apart for the two-electron pass.
          Dr[pair(mu, nu)] += cc;
          Wr[pair(mu, nu)] -= u.e[sp][i] * cc;
        }
  }
  if (msg_master) {
    store_write("Dref", 0, Dr.data(), 8 * np);
    store_write("Wref", 0, Wr.data(), 8 * np);
    store_write("D0a", 0, D0[0].data(), 8 * np);
    store_write("D0b", 0, D0[1].data(), 8 * np);
  }
  tran_stored_density_pass_b("VNNNN", "D0a", "D0b", "D0a", "D0b", N);
  const std::vector<double> gref = gradient("Dref", "Wref");
  // The chain.
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  // Run for the transformed integral blocks that it leaves behind; the returned energy is not
  // used.
  energy_open(u);
  TranBackOpenNames bn = tran_back_open_default_names();
  const std::vector<Block> blocks = spin_blocks(u);
  std::vector<std::string> gn;
  // The names are completed before the first c_str() is taken, since growing gn could move its
  // strings and invalidate pointers already handed out. gn must also stay alive until the
  // back-transformation has run.
  for (size_t k = 0; k < blocks.size(); ++k) gn.push_back("ci.G" + std::to_string(k));
  for (size_t k = 0; k < blocks.size(); ++k) {
    const Block& b = blocks[k];
    tc_create_array(gn[k].c_str(), b.dims[0], b.dims[1], b.dims[2], b.dims[3], 1);
    ta::put(gn[k].c_str(), {b.dims[0], b.dims[1], b.dims[2], b.dims[3], 1}, 0, block_density(b));
    bn.G[k] = gn[k].c_str();
  }
  tc_create_array("ci.Wnoa", N, N, 1, 0, 1);
  tc_create_array("ci.Wnob", N, N, 1, 0, 1);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
  tran_density_back_open("VNNNN", "Ca", "Cb", "ci.Wnoa", "ci.Wnob", bn, N, 0, oa, ob, va, vb, 1, 4);
  if (msg_master) {
    std::vector<double> d;
    for (int sp = 0; sp < 2; ++sp) {
      d.clear();
      for (int k = 0; k < N; ++k) d.push_back(diag_s(sp, k));
      // The first no[sp] diagonals are occupied and the rest virtual. The cut differs between the
      // spins, for instance after five orbitals for alpha and after four for beta.
      store_write(sp == 0 ? "ci.doa" : "ci.dob", 0, d.data(), 8 * static_cast<int64_t>(u.no[sp]));
      store_write(sp == 0 ? "ci.dva" : "ci.dvb", 0, d.data() + u.no[sp], 8 * static_cast<int64_t>(N - u.no[sp]));
    }
  }
  // Each call pairs the back-transformed array and the orbitals of one spin with the first orbital
  // of its block: 0 for the occupied blocks, oa or ob for the virtual ones.
  dens_oo_vv_relaxation("ci.Dooa", "ci.Wnoa", "Ca", "ci.doa", "ci.eoa", N, oa, 0, 0.5);
  dens_oo_vv_relaxation("ci.Doob", "ci.Wnob", "Cb", "ci.dob", "ci.eob", N, ob, 0, 0.5);
  dens_oo_vv_relaxation("ci.Dvva", "ci.Wnoa", "Ca", "ci.dva", "ci.eva", N, va, oa, 0.5);
  dens_oo_vv_relaxation("ci.Dvvb", "ci.Wnob", "Cb", "ci.dvb", "ci.evb", N, vb, ob, 0.5);
  if (msg_master) {
    for (const char* name : {"Da", "Db", "D", "ci.Wnna", "ci.Wnnb", "W", "ci.D0nna", "ci.D0nnb", "ci.D1nna",
                             "ci.D1nnb", "ci.F1nna", "ci.F1nnb"})
      store_alloc(name, 8 * np);
    for (const char* name : {"ci.Xvoa", "ci.Xvob"}) store_alloc(name, 16 * static_cast<int64_t>(N) * N);
    for (const char* name : {"ci.Wvoa", "ci.Wvob"}) store_alloc(name, 24 * static_cast<int64_t>(N) * N);
  }
  // Joins the spins: it takes the relaxation blocks of both and is given D and W, the totals that
  // gradient() uses below. The per-spin ci.D0nn and ci.D1nn records go on to the density pass that
  // follows.
  dens_hf_response_os("Da", "Db", "D", "ci.Wnna", "ci.Wnnb", "W", "ci.Dooa", "ci.Doob", "ci.Dvva", "ci.Dvvb", "ea",
                      "eb", "ci.Xvoa", "ci.Xvob", "ci.Wvoa", "ci.Wvob", "ci.Wnoa", "ci.Wnob", "Ca", "Cb", "ci.D0nna",
                      "ci.D0nnb", "ci.D1nna", "ci.D1nnb", "ci.F1nna", "ci.F1nnb", "VNNNN", N, 0, oa, ob, va, vb, 100,
                      1e-11);
  tran_density_to_ao_file_open("VNNNN", "Ca", "Cb", "ci.D0nna", "ci.D0nnb", "ci.D1nna", "ci.D1nnb", "ci.Rnnnoa",
                               "ci.Rnnnob", "ci.Rnnnva", "ci.Rnnnvb", nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, N, 0, oa, ob, va, vb, 0);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::GetCapturedStdout();
  const std::vector<double> g = gradient("D", "W");
  // The gradient is complete on the master alone. No parallel call follows, so the other ranks may
  // leave here.
  if (!msg_master) return;
  double big = 0.0;
  for (const int k : kCoords) big = std::max(big, std::fabs(fd[k]));
  EXPECT_GT(big, 1e-2);
  for (const int k : kCoords) EXPECT_NEAR(g[k] - gref[k], fd[k], 1e-6) << "coordinate " << k;
}

}  // namespace
