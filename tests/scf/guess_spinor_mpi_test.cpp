// Two-component default start orbitals on 1 to 4 processes. The atomic
// spinors are made spin-free (both j = l -+ 1/2 spinors of a shell carry the
// radial function and energy of the one-component atomic orbital, the
// large-component sets of both j equal, no small components), so the spinor
// metric is the overlap in spinor form and the two-component guess must be
// the one-component guess with every spatial orbital once for alpha and once
// for beta.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "integrals/engine/spinor.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"
#include "scf/scf_fixture.hpp"

namespace {

using ZVec = std::vector<cplx>;

constexpr int kN = 24;  // water def2-SVP
constexpr int kM = 7;   // O 1s 2s 2p, H 1s twice
constexpr int kCore = 1;

// First function of each l within an atom's functions.
int l_offset(const AtomBasis* r, int l) {
  int off = 0;
  for (int k = 0; k < l; ++k) off += r->l_count[k] * (2 * k + 1);
  return off;
}

// One-component atomic data of one atom and the basis totals.
struct AtomData {
  int n_core, n_minimal, l_valence;
  std::vector<double> X, e, occ;
};
struct AtomicData {
  std::vector<AtomData> atoms;
  int n_minimal, n_core, n_valence_functions;
  std::vector<int32_t> minimal_offset;
};

AtomicData atomic_data(const Basis* b) {
  AtomicData d{{}, b->n_minimal, b->n_core, b->n_valence_functions, {}};
  for (int a = 0; a < b->N; ++a) {
    const AtomBasis* r = b->atoms[a];
    const int nf = r->nfunc;
    d.atoms.push_back({r->n_core, r->n_minimal, r->l_valence,
                       std::vector<double>(r->atomic_orbitals, r->atomic_orbitals + nf * nf),
                       std::vector<double>(r->atomic_energies, r->atomic_energies + nf),
                       std::vector<double>(r->atomic_occupations, r->atomic_occupations + nf)});
  }
  d.minimal_offset.assign(bas_minimal_offset(b), bas_minimal_offset(b) + b->N + 1);
  return d;
}

// Spin-free atomic spinors of the two-component record r2 from the
// one-component atomic orbitals d of the same shells: every radial orbital
// (represented by its m = 0 orbital) becomes 4l + 2 spinor rows with its
// radial coefficients, in the one-component class and energy order.
void spin_free_atomic_data(AtomBasis* r2, const AtomData& d) {
  const int nf = r2->nfunc, nf2 = 2 * nf;
  for (int64_t k = 0; k < static_cast<int64_t>(nf2) * nf2; ++k) r2->atomic_orbitals[k] = 0.0;
  int row = 0;
  for (int p = 0; p < nf; ++p) {
    const double* c = d.X.data() + static_cast<int64_t>(p) * nf;
    int u = 0;
    for (int v = 1; v < nf; ++v)
      if (std::fabs(c[v]) > std::fabs(c[u])) u = v;
    int l = 0;
    while (l < r2->lmax && u >= l_offset(r2, l + 1)) ++l;
    const int off = l_offset(r2, l), n = 2 * l + 1;
    if ((u - off) % n != 0) continue;  // one representative per radial orbital
    for (int m = 0; m < 2 * n; ++m, ++row) {
      double* x = r2->atomic_orbitals + static_cast<int64_t>(row) * nf2;
      for (int k = 0; k < r2->l_count[l]; ++k) x[2 * off + k * 2 * n + m] = c[off + k * n];
      r2->atomic_energies[row] = d.e[p];
      r2->atomic_occupations[row] = d.occ[p];
    }
  }
  ASSERT_EQ(row, nf2);
  r2->n_core = d.n_core;
  r2->n_minimal = d.n_minimal;
  r2->l_valence = d.l_valence;
}

// Master: fresh store with "Molecule" and its two-component "Basis" of the
// shells of the molecule's sets: large-component sets 3 = 1, small sets 2 =
// 4 = small times set 1; "four" 2 and the identity order list "guess_na".
// Returns the basis (stored again by the caller after changes).
Basis* two_component_system(const std::string& molecule_group, double small) {
  store_write_int("point", 1);
  const std::string path = test_temp_file(molecule_group);
  mol_read("Molecule", path.c_str(), "molecule", 1, 0);
  std::remove(path.c_str());
  Molecule* mol = mol_record_read(0, "Molecule");
  const int N = mol->N;
  std::vector<int> pair_Z(N), atom_pair(N);
  std::vector<char> pair_names(static_cast<size_t>(kBasNameLen) * N);
  const int npairs =
      bas_distinct_sets(N, mol->Z, mol->set_names, pair_Z.data(), pair_names.data(), atom_pair.data());
  ShellRecord* shells = mem_alloc_n<ShellRecord>(static_cast<int64_t>(kBasMaxShells) * npairs);
  std::vector<int> counts(npairs);
  int general = 0;
  const std::string lib = test_source_path("data/basis.lib");
  bas_read_library(shells, counts.data(), &general, 0, npairs, pair_Z.data(), pair_names.data(), lib.c_str(),
                   "basis", 0);
  std::vector<AtomBasis*> records(npairs);
  for (int p = 0; p < npairs; ++p) {
    AtomBasis* r = bas_build_element(shells + static_cast<int64_t>(kBasMaxShells) * p, counts[p], 2);
    for (int k = 0; k < r->E * r->S; ++k) {
      r->c3[k] = r->c1[k];
      r->c2[k] = r->c4[k] = small * r->c1[k];
    }
    bas_normalise(r, 0);
    records[p] = r;
  }
  Basis* b = bas_assemble(N, atom_pair.data(), records.data(), mol->xyz);
  b->general = general;
  int2e_shell_extents(b, 1e-14);
  bas_record_write("Basis", b);
  store_write("Nbasis", 0, &b->nfunc, 4);
  store_write_int("four", 2);
  std::vector<int32_t> order(2 * b->nfunc);
  for (int k = 0; k < 2 * b->nfunc; ++k) order[k] = k;
  store_write("guess_na", 0, order.data(), 8LL * b->nfunc);
  return b;
}

// The same with no small components (the spinor metric is then the overlap
// in spinor form) and the spin-free atomic spinors of d.
void spin_free_system(const std::string& molecule_group, const AtomicData& d) {
  options_fresh_store();
  if (!msg_master) return;
  Basis* b = two_component_system(molecule_group, 0.0);
  for (int a = 0; a < b->N; ++a) spin_free_atomic_data(b->atoms[a], d.atoms[a]);
  b->n_minimal = d.n_minimal;
  b->n_core = d.n_core;
  b->n_valence_functions = d.n_valence_functions;
  for (int a = 0; a <= b->N; ++a) bas_minimal_offset(b)[a] = d.minimal_offset[a];
  bas_record_write("Basis", b);
}

// T (2N x 2N): column s = spinor function s over the real functions with
// alpha (rows 0..N-1) and beta (rows N..2N-1).
ZVec spinor_to_real(const Basis* b) {
  const int N = b->nfunc, n2 = 2 * N;
  ZVec T(static_cast<size_t>(n2) * n2, 0.0);
  for (int a = 0; a < b->N; ++a) {
    const AtomBasis* r = b->atoms[a];
    for (int l = 0; l <= r->lmax; ++l) {
      const cplx *Ua, *Ub;
      spinor_matrices(&Ua, &Ub, l);
      const int n = 2 * l + 1;
      for (int k = 0; k < r->l_count[l]; ++k) {
        const int f = b->atom_first[a] + l_offset(r, l) + k * n;
        for (int s = 0; s < 2 * n; ++s)
          for (int h = 0; h < n; ++h) {
            T[static_cast<size_t>(2 * f + s) * n2 + f + h] = Ua[h + n * s];
            T[static_cast<size_t>(2 * f + s) * n2 + N + f + h] = Ub[h + n * s];
          }
      }
    }
  }
  return T;
}

// Largest deviation of (T X)(T X)^H (first k columns of X, 2N rows) from
// the spin-free projector diag(Y Y^T, Y Y^T) of the first k1 columns of Y.
double spin_free_distance(const ZVec& T, const cplx* X, int k, const double* Y, int k1, int N) {
  const int n2 = 2 * N;
  ZVec TX(static_cast<size_t>(n2) * k, 0.0);
  for (int j = 0; j < k; ++j)
    for (int s = 0; s < n2; ++s) {
      const cplx x = X[static_cast<size_t>(j) * n2 + s];
      if (x == cplx(0.0)) continue;
      for (int u = 0; u < n2; ++u) TX[static_cast<size_t>(j) * n2 + u] += T[static_cast<size_t>(s) * n2 + u] * x;
    }
  double d = 0.0;
  for (int u = 0; u < n2; ++u)
    for (int v = 0; v < n2; ++v) {
      cplx p = 0.0;
      for (int j = 0; j < k; ++j) p += TX[static_cast<size_t>(j) * n2 + u] * std::conj(TX[static_cast<size_t>(j) * n2 + v]);
      double q = 0.0;
      if ((u < N) == (v < N))
        for (int j = 0; j < k1; ++j) q += Y[static_cast<size_t>(j) * N + u % N] * Y[static_cast<size_t>(j) * N + v % N];
      d = std::fmax(d, std::abs(p - q));
    }
  return d;
}

// Element (p, q) of a packed Hermitian matrix (position q(q+1)/2 + p, p <=
// q, holds element (p, q)).
cplx herm(const ZVec& A, int p, int q) {
  return p <= q ? A[static_cast<size_t>(q) * (q + 1) / 2 + p] : std::conj(A[static_cast<size_t>(p) * (p + 1) / 2 + q]);
}

// A X for k columns of length n.
ZVec herm_times(const ZVec& A, const cplx* X, int n, int k) {
  ZVec Y(static_cast<size_t>(n) * k, 0.0);
  for (int j = 0; j < k; ++j)
    for (int q = 0; q < n; ++q) {
      const cplx x = X[static_cast<size_t>(j) * n + q];
      if (x == cplx(0.0)) continue;
      for (int p = 0; p < n; ++p) Y[static_cast<size_t>(j) * n + p] += herm(A, p, q) * x;
    }
  return Y;
}

// Largest deviation of C^H M C from the unit matrix (n columns of n).
double unit_error(const ZVec& M, const ZVec& C, int n) {
  const ZVec MC = herm_times(M, C.data(), n, n);
  double err = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      cplx s = 0.0;
      for (int p = 0; p < n; ++p) s += std::conj(C[static_cast<size_t>(i) * n + p]) * MC[static_cast<size_t>(j) * n + p];
      err = std::fmax(err, std::abs(s - cplx(i == j ? 1.0 : 0.0)));
    }
  return err;
}

TEST(GuessSpinorMpi, SpinFreeWaterIsTheOneComponentGuessTwice) {
  scf_setup_system(kScfWater);
  testing::internal::CaptureStdout();
  atom_calculations();
  guess_default();
  guess_core_orbitals("Molecule", "Basis", "C_core");
  std::vector<double> C1, e1, core1;
  AtomicData d;
  if (msg_master) {
    C1 = store_doubles("Ca", kN * kN);
    e1 = store_doubles("ea", kN);
    core1 = store_doubles("C_core", kN * kCore);
    Molecule* mol = mol_record_read(0, "Molecule");
    d = atomic_data(bas_record_read(0, "Basis", mol));
    mem_free(mol);
  }
  spin_free_system(kScfWater, d);
  guess_default_two_component();
  guess_core_orbitals_two_component("Molecule", "Basis", "C_core");
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* b = bas_record_read(1, "Basis", mol);
  constexpr int n2 = 2 * kN;
  ZVec M(static_cast<size_t>(n2) * (n2 + 1) / 2);
  int1e_spinor_st(b, M.data(), 1e-12);
  testing::internal::GetCapturedStdout();
  if (!msg_master) {
    mem_free(mol);
    return;
  }
  ASSERT_EQ(b->n_minimal, kM);
  EXPECT_EQ(store_double("scf_Gmax"), 1.0);
  ZVec C(static_cast<size_t>(n2) * n2), core(static_cast<size_t>(n2) * 2 * kCore);
  std::vector<double> e(n2);
  store_read("Ca", 0, C.data(), 16LL * n2 * n2);
  store_read("ea", 0, e.data(), 8LL * n2);
  store_read("C_core", 0, core.data(), 16LL * n2 * 2 * kCore);

  EXPECT_LT(unit_error(M, C, n2), 1e-10);

  // Every one-component energy twice, in order.
  for (int k = 0; k < kN; ++k) {
    EXPECT_NEAR(e[2 * k], e1[k], 1e-10) << k;
    EXPECT_NEAR(e[2 * k + 1], e1[k], 1e-10) << k;
  }
  // The first 2k spinors span the first k orbitals with both spins: the O 1s
  // core, the 5 occupied orbitals, the minimal basis.
  const ZVec T = spinor_to_real(b);
  for (int k : {1, 5, kM})
    EXPECT_LT(spin_free_distance(T, C.data(), 2 * k, C1.data(), k, kN), 1e-10) << "first " << k << " orbitals";
  EXPECT_GT(spin_free_distance(T, C.data(), 2 * 5 - 1, C1.data(), 5, kN), 0.1);  // one spinor short
  // The core spinors: O 1s alpha and beta.
  EXPECT_LT(spin_free_distance(T, core.data(), 2 * kCore, core1.data(), kCore, kN), 1e-12);
  mem_free(mol);
}

// Small components 1/c times the large ones and the atoms' own
// two-component model, so that the atomic spinors carry spin-orbit
// splittings; then the guess driver (atomic calculations, core spinors,
// default start spinors). Collective.
void guess_spin_orbit(const std::string& molecule_group) {
  options_fresh_store();
  testing::internal::CaptureStdout();
  if (msg_master) {
    two_component_system(molecule_group, 1.0 / kLightSpeedModelAu);
    InputText none("");
    elem_read_atoms("Atoms", none.file);
    store_write_int("Necp", 0);
    store_write_int("fit", 0);
    store_write_int("fitxc", 0);
    Functional f{};
    store_write("functional", 0, &f, sizeof f);
    store_write_int("restrict", 1);
    store_write_int("guess.read", 0);
    const char save[128] = {};
    store_write("scfsave", 0, save, sizeof save);
  }
  guess_initial_orbitals();
}

TEST(GuessSpinorMpi, SpinOrbitWater) {
  guess_spin_orbit(kScfWater);
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* b = bas_record_read(1, "Basis", mol);
  constexpr int n2 = 2 * kN, m2 = 2 * kM;
  ZVec M(static_cast<size_t>(n2) * (n2 + 1) / 2), Mmin(static_cast<size_t>(m2) * (m2 + 1) / 2);
  int1e_spinor_st(b, M.data(), 1e-12);
  int1e_spinor_st_c(b, Mmin.data(), 1e-12);
  testing::internal::GetCapturedStdout();
  if (!msg_master) {
    mem_free(mol);
    return;
  }
  ASSERT_EQ(b->n_minimal, kM);
  ASSERT_EQ(b->n_core, kCore);
  ZVec C(static_cast<size_t>(n2) * n2), core(static_cast<size_t>(n2) * 2 * kCore);
  std::vector<double> e(n2);
  store_read("Ca", 0, C.data(), 16LL * n2 * n2);
  store_read("ea", 0, e.data(), 8LL * n2);
  store_read("C_core", 0, core.data(), 16LL * n2 * 2 * kCore);
  EXPECT_EQ(store_double("scf_Gmax"), 1.0);
  EXPECT_LT(unit_error(M, C, n2), 1e-10);

  // Oxygen's 2p spinors: 2p1/2 below 2p3/2 (spinors 4, 5 and 6..9).
  const AtomBasis* O = b->atoms[0];
  EXPECT_GT(O->atomic_energies[6] - O->atomic_energies[5], 1e-5);
  // Time reversal: every energy twice.
  for (int k = 0; k < kN; ++k) EXPECT_NEAR(e[2 * k], e[2 * k + 1], 1e-10) << k;
  // The model eigenvalues add up to the operator's trace, sum e_i Mmin_ii.
  double trace = 0.0, sum = 0.0;
  for (int a = 0, i = 0; a < b->N; ++a)
    for (int p = 0; p < 2 * b->atoms[a]->n_minimal; ++p, ++i) trace += b->atoms[a]->atomic_energies[p] * herm(Mmin, i, i).real();
  for (int k = 0; k < m2; ++k) sum += e[k];
  EXPECT_NEAR(sum, trace, 1e-10);
  // O 1s couples to nothing: the lowest pair has its energy, and the core
  // spinors are the O 1s atomic spinors themselves.
  EXPECT_NEAR(e[0], O->atomic_energies[0] * herm(Mmin, 0, 0).real(), 1e-12);
  for (int j = 0; j < 2 * kCore; ++j)
    for (int u = 0; u < n2; ++u)
      EXPECT_EQ(core[static_cast<size_t>(j) * n2 + u], cplx(u < 2 * O->nfunc ? O->atomic_orbitals[j * 2 * O->nfunc + u] : 0.0));
  // The first 2M spinors span the minimal atomic spinors: x = C C^H M x.
  for (int a = 0; a < b->N; ++a) {
    const AtomBasis* r = b->atoms[a];
    const int nf2 = 2 * r->nfunc;
    for (int p = 0; p < 2 * r->n_minimal; ++p) {
      ZVec x(n2, 0.0);
      for (int u = 0; u < nf2; ++u) x[2 * b->atom_first[a] + u] = r->atomic_orbitals[p * nf2 + u];
      const ZVec Mx = herm_times(M, x.data(), n2, 1);
      ZVec y(n2, 0.0);
      for (int k = 0; k < m2; ++k) {
        cplx c = 0.0;
        for (int u = 0; u < n2; ++u) c += std::conj(C[static_cast<size_t>(k) * n2 + u]) * Mx[u];
        for (int u = 0; u < n2; ++u) y[u] += c * C[static_cast<size_t>(k) * n2 + u];
      }
      double d = 0.0;
      for (int u = 0; u < n2; ++u) d = std::fmax(d, std::abs(x[u] - y[u]));
      EXPECT_LT(d, 1e-10) << "atom " << a << " spinor " << p;
    }
  }
  mem_free(mol);
}

TEST(GuessSpinorMpi, SpinOrbitNeonAtom) {
  // One atom: no eigenproblem; the start spinors are the atomic spinors,
  // minimal ones first in the atom's order, then the virtual ones.
  guess_spin_orbit("$molecule units=bohr\n cartesian\n set=def2-svp\n 10 0.1 0.2 0.3\n$end\n");
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* b = bas_record_read(1, "Basis", mol);
  const int n2 = 2 * b->nfunc;
  ZVec Mmin(static_cast<size_t>(n2) * (n2 + 1) / 2);
  int1e_spinor_st_c(b, Mmin.data(), 1e-12);
  testing::internal::GetCapturedStdout();
  if (!msg_master) {
    mem_free(mol);
    return;
  }
  const AtomBasis* r = b->atoms[0];
  ASSERT_EQ(r->n_minimal, 5);  // 1s 2s 2p
  ZVec C(static_cast<size_t>(n2) * n2);
  std::vector<double> e(n2);
  store_read("Ca", 0, C.data(), 16LL * n2 * n2);
  store_read("ea", 0, e.data(), 8LL * n2);
  for (int k = 0; k < n2; ++k) {
    double d = 0.0;
    for (int u = 0; u < n2; ++u) d = std::fmax(d, std::abs(C[static_cast<size_t>(k) * n2 + u] - r->atomic_orbitals[k * n2 + u]));
    EXPECT_LT(d, 1e-10) << "spinor " << k;
    const double scale = k < 10 ? herm(Mmin, k, k).real() : 1.0;
    EXPECT_NEAR(e[k], r->atomic_energies[k] * scale, 1e-12) << "spinor " << k;
  }
  mem_free(mol);
}

}  // namespace
