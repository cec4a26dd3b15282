// Default start orbitals on 1 to 4 processes: orthonormality, the model
// energies and the atomic orbitals they come from, order lists and frontier
// mixing through the `guess` group, localisation of the occupied orbitals,
// a single atom, and the fragment-guess task.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/msg.hpp"
#include "scf/guess.hpp"
#include "scf/guess_options.hpp"
#include "scf/scf.hpp"
#include "scf/scf_fixture.hpp"

namespace {

constexpr int kN = 24;  // water def2-SVP
constexpr int kM = 7;   // its minimal basis: O 1s 2s 2p, H 1s twice

// Sets up the system, runs the atomic calculations and, on the master,
// reads the `guess` group from text; then the default guess. Returns what
// the master printed.
std::string run_default(const std::string& molecule, ScfSystemOptions o = {}, const std::string& group = "") {
  scf_setup_system(molecule, o);
  testing::internal::CaptureStdout();
  if (msg_master && !group.empty()) {
    InputText in(group);
    guess_parse_options(in.file);
  }
  atom_calculations();
  guess_default();
  return testing::internal::GetCapturedStdout();
}

struct Orbitals {
  std::vector<double> Ca, Cb, ea, eb;
};

Orbitals stored(int N) {
  return {store_doubles("Ca", N * N), store_doubles("Cb", N * N), store_doubles("ea", N), store_doubles("eb", N)};
}

// Collective; the matrix is complete on the master.
std::vector<double> overlap_matrix() {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* b = bas_record_read(1, "Basis", mol);
  std::vector<double> S(static_cast<size_t>(b->nfunc) * (b->nfunc + 1) / 2);
  int1e_overlap(b, S.data(), 1e-12);
  mem_free(mol);
  return S;
}

// A^T S B of the k columns of A and B (N rows each), k x k, column-major.
std::vector<double> metric_products(const std::vector<double>& S, const double* A, const double* B, int N, int k) {
  std::vector<double> SB(static_cast<size_t>(N) * k), P(static_cast<size_t>(k) * k);
  for (int j = 0; j < k; ++j) mat_sym_vec(S.data(), B + static_cast<size_t>(j) * N, SB.data() + static_cast<size_t>(j) * N, N, 0, 0, 1.0, 0.0);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) {
      double d = 0.0;
      for (int u = 0; u < N; ++u) d += A[static_cast<size_t>(i) * N + u] * SB[static_cast<size_t>(j) * N + u];
      P[static_cast<size_t>(j) * k + i] = d;
    }
  return P;
}

double unit_error(const std::vector<double>& P, int k) {
  double err = 0.0;
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) err = std::fmax(err, std::fabs(P[static_cast<size_t>(j) * k + i] - (i == j)));
  return err;
}

const double* col(const std::vector<double>& C, int k, int N = kN) { return C.data() + static_cast<size_t>(k) * N; }

double column_distance(const double* a, const double* b, int N, double sign = 1.0) {
  double d = 0.0;
  for (int u = 0; u < N; ++u) d = std::fmax(d, std::fabs(a[u] - sign * b[u]));
  return d;
}

TEST(GuessDefaultMpi, StartOrbitalsOfWater) {
  run_default(kScfWater);
  const std::vector<double> S = overlap_matrix();
  if (!msg_master) return;
  const Orbitals o = stored(kN);
  EXPECT_LT(unit_error(metric_products(S, o.Ca.data(), o.Ca.data(), kN, kN), kN), 1e-12);
  // No `guess` group: both spins get the same set.
  EXPECT_EQ(o.Ca, o.Cb);
  EXPECT_EQ(o.ea, o.eb);
  EXPECT_EQ(store_double("scf_Gmax"), 1.0);

  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* b = bas_record_read(0, "Basis", mol);
  ASSERT_EQ(b->n_minimal, kM);
  // The model operator has the atomic energies on its diagonal (atomic
  // orbitals are normalised), so its eigenvalues add up to their sum.
  double trace = 0.0, sum = 0.0;
  for (int a = 0; a < b->N; ++a)
    for (int p = 0; p < b->atoms[a]->n_minimal; ++p) trace += b->atoms[a]->atomic_energies[p];
  for (int k = 0; k < kM; ++k) sum += o.ea[k];
  EXPECT_NEAR(sum, trace, 1e-11);
  // O 1s is the only core orbital and couples to nothing: the lowest start
  // orbital is that atomic orbital with its energy.
  const AtomBasis* O = b->atoms[0];
  // (The operator's diagonal is e_i S_ii, S_ii = 1 to rounding.)
  EXPECT_NEAR(o.ea[0], O->atomic_energies[0], 1e-13);
  std::vector<double> phi(kN, 0.0);
  std::copy(O->atomic_orbitals, O->atomic_orbitals + O->nfunc, phi.begin());
  EXPECT_LT(std::fmin(column_distance(col(o.Ca, 0), phi.data(), kN), column_distance(col(o.Ca, 0), phi.data(), kN, -1.0)),
            1e-12);
  // The first M start orbitals span the atomic minimal basis: every minimal
  // atomic orbital x satisfies x = C_M C_M^T S x.
  std::vector<double> Sx(kN), x(kN);
  for (int a = 0; a < b->N; ++a) {
    const AtomBasis* r = b->atoms[a];
    for (int p = 0; p < r->n_minimal; ++p) {
      std::fill(x.begin(), x.end(), 0.0);
      std::copy(r->atomic_orbitals + p * r->nfunc, r->atomic_orbitals + (p + 1) * r->nfunc, x.begin() + b->atom_first[a]);
      mat_sym_vec(S.data(), x.data(), Sx.data(), kN, 0, 0, 1.0, 0.0);
      std::vector<double> y(kN, 0.0);
      for (int k = 0; k < kM; ++k) {
        double c = 0.0;
        for (int u = 0; u < kN; ++u) c += col(o.Ca, k)[u] * Sx[u];
        for (int u = 0; u < kN; ++u) y[u] += c * col(o.Ca, k)[u];
      }
      EXPECT_LT(column_distance(x.data(), y.data(), kN), 1e-11) << "atom " << a << " orbital " << p;
    }
  }
  // The virtual start orbitals carry the virtual atomic energies, ascending.
  std::vector<double> virt;
  for (int a = 0; a < b->N; ++a)
    for (int p = b->atoms[a]->n_minimal; p < b->atoms[a]->nfunc; ++p) virt.push_back(b->atoms[a]->atomic_energies[p]);
  std::sort(virt.begin(), virt.end());
  EXPECT_EQ(std::vector<double>(o.ea.begin() + kM, o.ea.end()), virt);
  mem_free(mol);
}

TEST(GuessDefaultMpi, OrderListsAndFrontierMixing) {
  run_default(kScfWater);
  const Orbitals ref = msg_master ? stored(kN) : Orbitals{};
  const double c = std::cos(0.25);
  // Water: Na = 5, so mixing rotates columns 4 and 5 (0-based).
  struct Case {
    const char* group;
    int restrict_, na;
    bool swap_a, swap_b;
    double mix;  // beta angle; alpha takes -mix
  };
  const Case cases[] = {
      {"$guess na=2,1 mix=1 $end\n", 0, -1, true, false, 0.25},
      {"$guess n=2,1 mix=1 $end\n", 1, -1, true, true, 0.0},  // restricted: beta list = alpha list, no mixing
      {"$guess mix=1 $end\n", 0, 0, false, false, 0.0},       // Na = 0: no frontier pair
      {"$guess mix=1 $end\n", 0, kN, false, false, 0.0},      // Na = N: none either
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.group);
    ScfSystemOptions opt;
    opt.restrict_ = t.restrict_;
    opt.na = t.na;
    run_default(kScfWater, opt, t.group);
    if (!msg_master) continue;
    const Orbitals o = stored(kN);
    for (int spin = 0; spin < 2; ++spin) {
      const std::vector<double>& C = spin == 0 ? o.Ca : o.Cb;
      const std::vector<double>& e = spin == 0 ? o.ea : o.eb;
      const bool swap = spin == 0 ? t.swap_a : t.swap_b;
      const double angle = spin == 0 ? -t.mix : t.mix;
      for (int k = 0; k < kN; ++k) {
        const int from = swap && k < 2 ? 1 - k : k;
        EXPECT_EQ(e[k], ref.ea[from]) << "spin " << spin << " orbital " << k;
        std::vector<double> want(col(ref.Ca, from), col(ref.Ca, from) + kN);
        if (angle != 0.0 && (k == 4 || k == 5)) {
          const double sa = k == 4 ? std::sin(angle) : -std::sin(angle);
          for (int u = 0; u < kN; ++u) want[u] = c * col(ref.Ca, k)[u] + sa * col(ref.Ca, 9 - k)[u];
        }
        EXPECT_LT(column_distance(col(C, k), want.data(), kN), 1e-15) << "spin " << spin << " orbital " << k;
      }
    }
  }
}

// The two "localization sum" values the master printed.
std::vector<double> localisation_sums(const std::string& out) {
  std::vector<double> v;
  for (size_t p = out.find("localization sum ="); p != std::string::npos; p = out.find("localization sum =", p + 1))
    v.push_back(std::stod(out.substr(p + 18, 14)));
  return v;
}

TEST(GuessDefaultMpi, LocalisedOccupiedOrbitals) {
  run_default(kScfWater);
  const Orbitals ref = msg_master ? stored(kN) : Orbitals{};
  // Closed shell: only the alpha set is localised. Open shell (Nb = 4):
  // both sets, each over its own occupied orbitals.
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open ? "open shell" : "closed shell");
    ScfSystemOptions opt;
    opt.restrict_ = open ? 0 : 1;
    opt.nb = open ? 4 : -1;
    const std::string out = run_default(kScfWater, opt, "$guess localize=1 $end\n");
    const std::vector<double> S = overlap_matrix();
    if (!msg_master) continue;
    const Orbitals o = stored(kN);
    EXPECT_LT(unit_error(metric_products(S, o.Ca.data(), o.Ca.data(), kN, kN), kN), 1e-12);
    const std::vector<double> sums = localisation_sums(out);
    ASSERT_EQ(sums.size(), open ? 4u : 2u) << out;
    for (size_t k = 0; k < sums.size(); k += 2) EXPECT_GT(sums[k + 1], sums[k] + 0.1);
    const int counts[2] = {5, open ? 4 : 0};
    for (int spin = 0; spin < 2; ++spin) {
      const std::vector<double>& C = spin == 0 ? o.Ca : o.Cb;
      const int n = counts[spin];
      // Localised orbitals: an orthogonal rotation of the canonical occupied
      // ones (C^T S C_ref orthogonal), each changed; the rest untouched.
      if (n > 0) {
        const std::vector<double> R = metric_products(S, C.data(), ref.Ca.data(), kN, n);
        std::vector<double> RRt(static_cast<size_t>(n) * n, 0.0);
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) RRt[static_cast<size_t>(j) * n + i] += R[k * n + i] * R[k * n + j];
        EXPECT_LT(unit_error(RRt, n), 1e-12) << "spin " << spin;
        int moved = 0;
        for (int k = 0; k < n; ++k) moved += column_distance(col(C, k), col(ref.Ca, k), kN) > 1e-3;
        EXPECT_GE(moved, 2) << "spin " << spin;
      }
      for (int k = n; k < kN; ++k) EXPECT_EQ(column_distance(col(C, k), col(ref.Ca, k), kN), 0.0) << spin << " " << k;
    }
  }
}

TEST(GuessDefaultMpi, OneAtomTakesItsAtomicOrbitals) {
  // Neon in def2-SVP (3s2p1d): no eigenproblem; the minimal orbitals in the
  // atom's order, then the virtual ones by ascending energy.
  run_default("$molecule\n cartesian\n set=def2-svp\n 10 0.0 0.0 0.0\n$end\n");
  if (!msg_master) return;
  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* b = bas_record_read(0, "Basis", mol);
  const AtomBasis* r = b->atoms[0];
  const int N = b->nfunc, nmin = r->n_minimal;
  ASSERT_EQ(N, 14);
  ASSERT_EQ(nmin, 5);
  const Orbitals o = stored(N);
  for (int k = 0; k < nmin; ++k) {
    EXPECT_NEAR(o.ea[k], r->atomic_energies[k], 1e-13);
    EXPECT_LT(column_distance(col(o.Ca, k, N), r->atomic_orbitals + k * N, N), 1e-12) << k;
  }
  for (int k = nmin; k < N; ++k) {
    if (k > nmin) {
      EXPECT_LE(o.ea[k - 1], o.ea[k]);
    }
    // A virtual atomic orbital of the same energy, up to its sign (the sort
    // makes the largest component positive); degenerate ones may swap.
    double best = 1.0;
    for (int p = nmin; p < N; ++p)
      if (r->atomic_energies[p] == o.ea[k]) {
        const double* phi = r->atomic_orbitals + p * N;
        best = std::fmin(best, std::fmin(column_distance(col(o.Ca, k, N), phi, N),
                                         column_distance(col(o.Ca, k, N), phi, N, -1.0)));
      }
    EXPECT_LT(best, 1e-12) << k;
  }
  mem_free(mol);
}

// Rows of numbers printed after the n-th occurrence of a heading line.
std::vector<std::vector<double>> table_after(const std::string& out, const std::string& head, int nth, int rows) {
  size_t p = 0;
  for (int k = 0; k <= nth; ++k) {
    p = out.find(head, k == 0 ? 0 : p + 1);
    if (p == std::string::npos) return {};
  }
  std::istringstream in(out.substr(out.find('\n', p) + 1));
  std::vector<std::vector<double>> t;
  std::string line;
  for (int i = 0; i < rows && std::getline(in, line); ++i) {
    std::istringstream ls(line);
    std::vector<double> row;
    for (double v; ls >> v;) row.push_back(v);
    t.push_back(row);
  }
  return t;
}

TEST(GuessDefaultMpi, FragmentGuessOfAWaterDimer) {
  // Two waters 3 angstrom apart, one fragment each: ten localised model
  // orbitals, five on each water.
  const std::string dimer =
      "$molecule\n cartesian\n set=def2-svp\n 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n 1 0.0 -0.7572 -0.4692\n /\n"
      " 8 0.1 0.0 3.1173\n 1 0.1 0.7572 2.5308\n 1 0.1 -0.7572 2.5308\n$end\n";
  scf_setup_system(dimer);
  testing::internal::CaptureStdout();
  atom_calculations();
  guess_fragment_task();
  const std::string out = testing::internal::GetCapturedStdout();
  if (!msg_master) return;
  // Atoms (angstrom as given) then the ten orbital centres, each line
  // "Z x y z"; the O 1s centres sit on the oxygen nuclei.
  const auto xyz = table_after(out, " Atomic Coordinates:", 0, 16);
  ASSERT_EQ(xyz.size(), 16u) << out;
  ASSERT_EQ(xyz[3].size(), 4u);
  EXPECT_EQ(xyz[3][0], 8.0);
  EXPECT_NEAR(xyz[3][1], 0.1, 1e-8);
  EXPECT_NEAR(xyz[3][3], 3.1173, 1e-8);
  int on_oxygen[2] = {0, 0};
  for (int k = 6; k < 16; ++k) {
    ASSERT_EQ(xyz[k].size(), 4u);
    EXPECT_EQ(xyz[k][0], 0.0);
    for (int f = 0; f < 2; ++f) {
      const double d = std::hypot(xyz[k][1] - xyz[3 * f][1], xyz[k][2] - xyz[3 * f][2], xyz[k][3] - xyz[3 * f][3]);
      on_oxygen[f] += d < 0.01;
    }
  }
  EXPECT_EQ(on_oxygen[0], 1);
  EXPECT_EQ(on_oxygen[1], 1);
  // Atom and fragment populations: each orbital's populations add up to 1
  // (orthonormal in the minimal-basis overlap) and it sits on one water.
  const auto atoms = table_after(out, "pop:", 0, 6), frags = table_after(out, "pop:", 1, 2);
  ASSERT_EQ(atoms.size(), 6u);
  ASSERT_EQ(frags.size(), 2u);
  int per_fragment[2] = {0, 0};
  for (int k = 0; k < 10; ++k) {
    double total = 0.0;
    for (int a = 0; a < 6; ++a) total += atoms[a].at(k);
    EXPECT_NEAR(total, 1.0, 1e-9) << k;  // printed with 10 decimals
    EXPECT_NEAR(frags[0].at(k) + frags[1].at(k), 1.0, 1e-9) << k;
    EXPECT_NEAR(frags[0][k], atoms[0][k] + atoms[1][k] + atoms[2][k], 2e-10) << k;
    for (int f = 0; f < 2; ++f) per_fragment[f] += frags[f][k] > 0.99;
  }
  EXPECT_EQ(per_fragment[0], 5);
  EXPECT_EQ(per_fragment[1], 5);
}

TEST(GuessDefaultMpi, FragmentGuessWithOneOrbital) {
  // Na = 1: no rotation; the centre is that of the lowest model orbital, the
  // O 1s, at the oxygen nucleus; one fragment holds the whole orbital.
  ScfSystemOptions opt;
  opt.na = 1;
  opt.nb = 1;
  scf_setup_system("$molecule\n cartesian\n set=def2-svp\n 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n"
                   " 1 0.0 -0.7572 -0.4692\n$end\n", opt);
  testing::internal::CaptureStdout();
  atom_calculations();
  guess_fragment_task();
  const std::string out = testing::internal::GetCapturedStdout();
  if (!msg_master) return;
  EXPECT_NE(out.find(" nij=0 "), std::string::npos) << out;
  const auto xyz = table_after(out, " Atomic Coordinates:", 0, 4);
  ASSERT_EQ(xyz.size(), 4u) << out;
  ASSERT_EQ(xyz[3].size(), 4u) << out;
  EXPECT_EQ(xyz[3][0], 0.0);
  EXPECT_NEAR(xyz[3][3], 0.1173, 1e-3);
  EXPECT_NEAR(std::hypot(xyz[3][1], xyz[3][2]), 0.0, 1e-6);
  EXPECT_NE(out.find("\n #\npop:"), std::string::npos) << out;
  const auto frag = table_after(out, "pop:", 1, 1);
  ASSERT_EQ(frag.size(), 1u);
  ASSERT_EQ(frag[0].size(), 1u);
  EXPECT_NEAR(frag[0][0], 1.0, 1e-9);
}

}  // namespace
