// Two-component Hartree-Fock and MP2 over the complex integral stream.
//
// Synthetic streams (random complex integrals with the symmetry of
// two-component integrals, (pq|rs) = (rs|pq) and conj((pq|rs)) = (qp|sr)):
// G(D) equals the contraction with the dense expansion, the quarter
// transformation equals its definition and its adjoint identity holds, and
// the separable two-particle density contracts with the integrals to the
// two-electron energy.
//
// Spin-free harness: water def2-svp real integrals (the in-memory set-up)
// as spinor matrices S x 1, (T + V) x 1 and a complex stream with (pq|rs) =
// (mu nu|la si) delta(spin p, spin q) delta(spin r, spin s), every spinor
// function multiplied by a random phase so that every matrix is complex.
// The SCF energy equals psi4's RHF and MP2 with two frozen core spinors
// psi4's frozen-core MP2 (tools/zhf_psi4_ref.py); dE/dlambda of H + lambda M
// equals Re tr(M D) (SCF density) and Re tr(M D_relaxed) (MP2) by central
// differences. The fitted SCF and fitted MP2 (all electrons) on the same
// harness with the library's RI set equal psi4's DF-SCF and DF-MP2
// (tools/ref_rimp2_psi4_ref.py), and the fitted J and K of a random Hermitian
// density equal the dense contractions with the three-index array.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "correlation/reference/ref_incore.hpp"
#include "correlation/reference/twocomponent/zhf.hpp"
#include "integrals/twoel/stream.hpp"
#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "../ref_rimp2_psi4_ref.inc"
#include "zhf_psi4_ref.inc"

using Z = std::complex<double>;
using Val = std::function<Z(int, int, int, int)>;

int64_t tri(int64_t c) { return c * (c + 1) / 2; }

// Writes the canonical quartets (a >= b, c >= d, pair (c, d) <= pair (a, b))
// of the shells off[] with the weights of the stored form: x = w (ij|kl), y =
// w (ji|kl), i in shell a fastest.
void write_stream(const char* name, const std::vector<int32_t>& off, const Val& val) {
  const int S = static_cast<int>(off.size()) - 1;
  auto nf = [&](int s) { return off[s + 1] - off[s]; };
  int64_t R = 0, V = 0;
  int32_t M = 0;
  for (int a = 0; a < S; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= c; ++d) {
          if (tri(c) + d > tri(a) + b) continue;
          const int32_t m = 2 * nf(a) * nf(b) * nf(c) * nf(d);
          ++R;
          V += m;
          M = std::max(M, m);
        }
  Int2eStreamWriter w;
  int2e_stream_begin(&w, name, off.data(), S, M, R, V, 2);
  std::vector<Z> rec(M);
  for (int a = 0; a < S; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= c; ++d) {
          if (tri(c) + d > tri(a) + b) continue;
          const double wt = int2e_quartet_weight(a, b, c, d);
          int64_t k = 0;
          for (int l = off[d]; l < off[d + 1]; ++l)
            for (int kk = off[c]; kk < off[c + 1]; ++kk)
              for (int j = off[b]; j < off[b + 1]; ++j)
                for (int i = off[a]; i < off[a + 1]; ++i) {
                  rec[k++] = wt * val(i, j, kk, l);
                  rec[k++] = wt * val(j, i, kk, l);
                }
          const int32_t word[4] = {a, b, c, d};
          int2e_stream_append(&w, word, reinterpret_cast<const double*>(rec.data()), k);
        }
  int2e_stream_end(&w);
}

// Random integrals over n functions with the two-component symmetry.
std::vector<Z> random_integrals(int n, unsigned seed) {
  const int64_t n4 = int64_t(n) * n * n * n;
  std::vector<Z> X(n4), V(n4);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (Z& z : X) z = Z(u(rng), u(rng));
  auto at = [&](int p, int q, int r, int s) { return ((int64_t(p) * n + q) * n + r) * n + s; };
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s)
          V[at(p, q, r, s)] = 0.25 * (X[at(p, q, r, s)] + X[at(r, s, p, q)] + std::conj(X[at(q, p, s, r)]) +
                                      std::conj(X[at(s, r, q, p)]));
  return V;
}

std::vector<Z> random_hermitian(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Z> P(tri(n));
  for (int c = 0; c < n; ++c)
    for (int r = 0; r <= c; ++r) P[tri(c) + r] = Z(u(rng), r == c ? 0.0 : u(rng));
  return P;
}

Z herm(const std::vector<Z>& P, int r, int c) { return r <= c ? P[tri(c) + r] : std::conj(P[tri(r) + c]); }

std::vector<Z> read_z(const char* name, int64_t n) {
  std::vector<Z> v(n);
  store_read(name, 0, v.data(), 16 * n);
  return v;
}

void free_if(const char* name) {
  if (store_exists(name)) store_free(name);
}

// Re sum over the stored elements of a[k] b[k] of two entries with the same
// records (values after each record unit).
double stream_dot(const char* a, const char* b) {
  const int64_t bytes = store_size(a);
  std::vector<char> sa(bytes), sb(bytes);
  store_read(a, 0, sa.data(), bytes);
  store_read(b, 0, sb.data(), bytes);
  int64_t R = 0, V = 0;
  int32_t S = 0;
  std::memcpy(&R, sa.data(), 8);
  std::memcpy(&V, sa.data() + 8, 8);
  std::memcpy(&S, sa.data() + 20, 4);
  std::vector<int32_t> off(S + 1);
  std::memcpy(off.data(), sa.data() + 24, 4 * (S + 1));
  const int64_t head = 24 + 4 * (S + 1);
  // The values start 4 bytes past an 8-byte boundary when S is even: copy
  // them out rather than read complex numbers in place.
  std::vector<Z> xa((sa.size() - head) / sizeof(Z)), xb((sb.size() - head) / sizeof(Z));
  std::memcpy(xa.data(), sa.data() + head, xa.size() * sizeof(Z));
  std::memcpy(xb.data(), sb.data() + head, xb.size() * sizeof(Z));
  double sum = 0.0;
  int64_t pos = 0;
  for (int64_t r = 0; r < R; ++r) {
    int32_t s4[4];
    std::memcpy(s4, xa.data() + pos, 16);
    int64_t m = 2;
    for (int k = 0; k < 4; ++k) m *= off[s4[k] + 1] - off[s4[k]];
    for (int64_t k = 1; k <= m; ++k) sum += (xa[pos + k] * xb[pos + k]).real();
    pos += 1 + m;
  }
  EXPECT_EQ(pos, R + V);
  return sum;
}

void copy_entry(const char* to, const char* from) {
  const int64_t bytes = store_size(from);
  std::vector<char> buf(bytes);
  store_read(from, 0, buf.data(), bytes);
  store_alloc(to, bytes);
  store_write(to, 0, buf.data(), bytes);
}

const std::vector<int32_t> kSyntheticShells{0, 2, 8, 10, 14, 20};

TEST(ZhfStream, FockExpansionQuarterTransformAndSeparableDensity) {
  test_runtime_init(256, 256);
  const int n = kSyntheticShells.back();
  const std::vector<Z> V = random_integrals(n, 11);
  auto at = [&](int p, int q, int r, int s) { return ((int64_t(p) * n + q) * n + r) * n + s; };
  const Val val = [&](int p, int q, int r, int s) { return V[at(p, q, r, s)]; };
  write_stream("Vnnnn", kSyntheticShells, val);

  // Dense expansion: every position holds the conjugate of its integral.
  ref_expand_complex_integrals("Rnnnn", "Vnnnn");
  const std::vector<Z> R = read_z("Rnnnn", int64_t(n) * n * n * n);
  double worst = 0.0;
  for (int64_t k = 0; k < int64_t(R.size()); ++k) worst = std::max(worst, std::abs(R[k] - std::conj(V[k])));
  EXPECT_LT(worst, 1e-13);

  // G(D) against the expanded array: G(p, q) = sum_rs [(pq|rs) - (ps|rq)] D(s, r).
  const std::vector<Z> D = random_hermitian(n, 5);
  store_write("Dnn", 0, D.data(), 16 * tri(n));
  ref_zhf_fock_two_electron("Gnn", "Dnn", "Vnnnn");
  const std::vector<Z> G = read_z("Gnn", tri(n));
  worst = 0.0;
  for (int q = 0; q < n; ++q)
    for (int p = 0; p <= q; ++p) {
      Z g = 0.0;
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s)
          g += (std::conj(R[at(p, q, r, s)]) - std::conj(R[at(p, s, r, q)])) * herm(D, s, r);
      worst = std::max(worst, std::abs(G[tri(q) + p] - g));
    }
  EXPECT_LT(worst, 1e-12);
  for (int p = 0; p < n; ++p) EXPECT_EQ(G[tri(p) + p].imag(), 0.0);

  // Quarter transformation of orbitals 1 .. 3 of a random orbital matrix:
  // slice p of orbital i holds (vu|p i) = sum_s (vu|p s) C(s, i) at v + u n.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Z> C(int64_t(n) * n);
  for (Z& z : C) z = Z(u(rng), u(rng));
  store_write("Cnn", 0, C.data(), 16 * C.size());
  const int first = 1, count = 3;
  ref_mp2_quarter_transform("Rnnno", "Vnnnn", "Cnn", first, count);
  const int64_t n2 = int64_t(n) * n, n3 = n2 * n;
  std::vector<Z> Q = read_z("Rnnno", count * n3);
  worst = 0.0;
  for (int i = 0; i < count; ++i)
    for (int p = 0; p < n; ++p)
      for (int uu = 0; uu < n; ++uu)
        for (int v = 0; v < n; ++v) {
          Z x = 0.0;
          for (int s = 0; s < n; ++s) x += V[at(v, uu, p, s)] * C[int64_t(first + i) * n + s];
          worst = std::max(worst, std::abs(Q[(i * n + p) * n2 + v + uu * n] - x));
        }
  EXPECT_LT(worst, 1e-12);

  // Adjoint identity: with a random density P of the same layout, the back
  // transformation into a stream of zeros yields the terms t_x, t_y with
  // Re sum P R = Re sum over stored elements of (t_x x + t_y y).
  std::vector<Z> P(count * n3);
  for (Z& z : P) z = Z(u(rng), u(rng));
  store_write("Pnnno", 0, P.data(), 16 * P.size());
  write_stream("Tnnnn", kSyntheticShells, [](int, int, int, int) { return Z(0.0, 0.0); });
  ref_mp2_back_transform("Pnnno", "Tnnnn", "Cnn", first, count);
  double lhs = 0.0;
  for (int64_t k = 0; k < int64_t(P.size()); ++k) lhs += (P[k] * Q[k]).real();
  const double rhs = stream_dot("Vnnnn", "Tnnnn");
  EXPECT_NEAR(lhs, rhs, 1e-10 * std::fabs(lhs));

  // Separable density of Hermitian P1, Q1 contracted with the stored
  // integrals: Re sum (x x_d + y y_d) = 1/2 Re tr(G(P1) Q1).
  const std::vector<Z> P1 = random_hermitian(n, 21), Q1 = random_hermitian(n, 22);
  store_write("Pnn", 0, P1.data(), 16 * tri(n));
  store_write("Qnn", 0, Q1.data(), 16 * tri(n));
  ref_zhf_fock_two_electron("Gnn", "Pnn", "Vnnnn");
  const std::vector<Z> GP = read_z("Gnn", tri(n));
  double trGQ = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) trGQ += (herm(GP, p, q) * herm(Q1, q, p)).real();
  write_stream("Tnnnn2", kSyntheticShells, val);
  ref_separable_pair_density("Pnn", "Qnn", "Tnnnn2");
  const double sep = stream_dot("Vnnnn", "Tnnnn2");
  EXPECT_NEAR(sep, 0.5 * trGQ, 1e-10 * std::fabs(trGQ));
  for (const char* name : {"Tnnnn2", "Qnn", "Pnn", "Tnnnn", "Pnnno", "Rnnno", "Cnn", "Gnn", "Dnn", "Rnnnn", "Vnnnn"})
    store_free(name);
}

// ---- spin-free harness --------------------------------------------------------

struct Water {
  int N = 0, n = 0;
  double Enn = 0.0;
  std::vector<Z> S, H, M;  // packed spinor matrices; M a random Hermitian perturbation
  std::vector<Z> guess;    // n x n
};

Water& water() {
  static Water w;
  if (w.N) return w;
  const std::string path = test_temp_file(" $molecule\n  units=bohr\n  cartesian\n  set=def2-svp\n  8 0.0 0.0 0.0\n"
                                          "  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n");
  const std::string lib = test_source_path("data/basis.lib");
  if (!store_exists("point")) {
    const int point = 1;
    store_write("point", 0, &point, 4);
  }
  testing::internal::CaptureStdout();
  mol_read("Molecule", path.c_str(), "molecule", 1, 0);
  bas_read_input(lib.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
  testing::internal::GetCapturedStdout();
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  const int N = basis->nfunc, n = 2 * N;
  const int64_t P = tri(N);
  std::vector<double> S(P), T(P), H(P), I(P * (P + 1) / 2);
  ref_incore_setup(mol, basis, &w.Enn, S.data(), T.data(), H.data(), I.data());
  std::vector<int32_t> off(basis->S + 1);
  for (int s = 0; s <= basis->S; ++s) off[s] = 2 * basis->shell_first[s];
  mem_free(mol);
  std::remove(path.c_str());
  w.N = N;
  w.n = n;
  // Spinor p = 2 mu + spin, with a phase exp(i theta_p).
  std::vector<Z> ph(n);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0, 2 * M_PI);
  for (Z& z : ph) z = std::polar(1.0, u(rng));
  auto pk = [](int64_t p, int64_t q) { return p >= q ? tri(p) + q : tri(q) + p; };
  auto one = [&](const std::vector<double>& A, int p, int q) {
    return p % 2 == q % 2 ? std::conj(ph[p]) * ph[q] * A[pk(p / 2, q / 2)] : Z(0.0, 0.0);
  };
  w.S.resize(tri(n));
  w.H.resize(tri(n));
  for (int c = 0; c < n; ++c)
    for (int r = 0; r <= c; ++r) {
      w.S[tri(c) + r] = one(S, r, c);
      w.H[tri(c) + r] = one(H, r, c);
    }
  const Val val = [&, I](int p, int q, int r, int s) {
    if (p % 2 != q % 2 || r % 2 != s % 2) return Z(0.0, 0.0);
    return std::conj(ph[p]) * ph[q] * std::conj(ph[r]) * ph[s] * I[pk(pk(p / 2, q / 2), pk(r / 2, s / 2))];
  };
  write_stream("Vnnnn", off, val);
  // A small perturbation keeps the third derivative out of the central
  // difference (its error is h^2/6 E''').
  w.M = random_hermitian(n, 9);
  for (Z& z : w.M) z *= 0.05;
  // Guess: eigenvectors of the core Hamiltonian in the orthonormal basis
  // S^-1/2 (from the spinor overlap).
  std::vector<Z> s(w.S), U(int64_t(n) * n), h(w.H), W(int64_t(n) * n);
  std::vector<double> e(n);
  eig_herm(s.data(), U.data(), e.data(), n);
  std::vector<Z> X(int64_t(n) * n);  // X = U diag(e^-1/2)
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p) X[int64_t(k) * n + p] = U[int64_t(k) * n + p] / std::sqrt(e[k]);
  std::vector<Z> Hx(int64_t(n) * n, 0.0), Hp(tri(n));
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p) {
      Z acc = 0.0;
      for (int q = 0; q < n; ++q) acc += herm(w.H, p, q) * X[int64_t(k) * n + q];
      Hx[int64_t(k) * n + p] = acc;
    }
  for (int c = 0; c < n; ++c)
    for (int r = 0; r <= c; ++r) {
      Z acc = 0.0;
      for (int p = 0; p < n; ++p) acc += std::conj(X[int64_t(r) * n + p]) * Hx[int64_t(c) * n + p];
      Hp[tri(c) + r] = acc;
    }
  eig_herm(Hp.data(), W.data(), e.data(), n);
  w.guess.assign(int64_t(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p) {
      Z acc = 0.0;
      for (int q = 0; q < n; ++q) acc += X[int64_t(q) * n + p] * W[int64_t(k) * n + q];
      w.guess[int64_t(k) * n + p] = acc;
    }
  return w;
}

// SCF (and MP2 with nc core spinors when mp2) with H + lambda M; returns the
// energy, leaves "Dnn" (SCF or relaxed MP2 density).
double run(double lambda, bool mp2, int nc, std::string* out = nullptr) {
  Water& w = water();
  const int n = w.n, nocc = 10;
  std::vector<Z> H(w.H);
  for (int64_t k = 0; k < tri(n); ++k) H[k] += lambda * w.M[k];
  for (const char* name : {"ea", "Ca", "Wnn", "Fnn", "Dnn", "Hnn", "Snn"}) free_if(name);
  // The SCF's gradient record, as the input reader leaves it, below the
  // arrays freed above on the next run.
  if (!store_exists("scf_Gmax")) store_write_double("scf_Gmax", 0.0);
  store_write("Snn", 0, w.S.data(), 16 * tri(n));
  store_write("Hnn", 0, H.data(), 16 * tri(n));
  store_alloc("Dnn", 16 * tri(n));
  store_alloc("Fnn", 16 * tri(n));
  store_alloc("Wnn", 16 * tri(n));
  store_write("Ca", 0, w.guess.data(), 16 * w.guess.size());
  store_alloc("ea", 8 * n);
  double E = 0.0;
  if (!getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
  ref_zhf_scf("Snn", "Hnn", "Vnnnn", "Ca", "ea", "Dnn", "Fnn", &E, n, nocc, 100, w.Enn, 1e-10);
  if (mp2) {
    // The stream becomes the two-particle density: work on a copy.
    const int64_t bytes = store_size("Vnnnn");
    store_alloc("Vcopy", bytes);
    std::vector<char> buf(bytes);
    store_read("Vnnnn", 0, buf.data(), bytes);
    store_write("Vcopy", 0, buf.data(), bytes);
    ref_mp2_four_index("Vcopy", "Dnn", "Wnn", "Ca", "ea", &E, 1e-11, n, nc, nocc - nc, 100);
    store_free("Vcopy");
  }
  const std::string text = getenv("SF_VERBOSE") ? std::string() : testing::internal::GetCapturedStdout();
  if (out) *out = text;
  return E;
}

double trace_m(const char* D) {
  Water& w = water();
  const std::vector<Z> d = read_z(D, tri(w.n));
  double t = 0.0;
  for (int p = 0; p < w.n; ++p)
    for (int q = 0; q < w.n; ++q) t += (herm(w.M, p, q) * herm(d, q, p)).real();
  return t;
}

TEST(ZhfSpinFree, ScfAndFrozenCoreMp2EqualRhfAndMp2) {
  test_runtime_init(256, 256);
  std::string out;
  const double escf = run(0.0, false, 0, &out);
  EXPECT_NE(out.find(" converged!"), std::string::npos) << out;
  EXPECT_NEAR(escf, kZhfWaterScf, 1e-9);
  const double emp2 = run(0.0, true, 2, &out);
  EXPECT_NEAR(emp2 - escf, kZhfWaterFcMp2, 1e-9) << out;
}

TEST(ZhfSpinFree, EnergyDerivativesEqualDensityTraces) {
  test_runtime_init(256, 256);
  const double h = 1e-4;
  for (bool mp2 : {false, true}) {
    run(0.0, mp2, 2);
    const double analytic = trace_m("Dnn");
    const double numeric = (run(h, mp2, 2) - run(-h, mp2, 2)) / (2 * h);
    EXPECT_NEAR(analytic, numeric, 1e-7) << (mp2 ? "MP2" : "HF");
  }
}

// Fitted harness: the complex three-index files of one process (every shell
// owned, every partner and fitting shell listed) from the real (mu nu|K) of
// the in-memory set-up, V_p[q][K] = (q p|K) with the phases of the spinors.
TEST(ZhfSpinFree, FittedScfAndMp2EqualDensityFittedPsi4) {
  test_runtime_init(256, 256);
  const std::string path = test_temp_file(" $molecule\n  units=bohr\n  cartesian\n  set=def2-svp\n  8 0.0 0.0 0.0\n"
                                          "  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n");
  if (!store_exists("point")) {
    const int point = 1;
    store_write("point", 0, &point, 4);
  }
  testing::internal::CaptureStdout();
  mol_read("Molecule", path.c_str(), "molecule", 1, 0);
  bas_read_input(test_source_path("data/basis.lib").c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
  bas_read_input(test_source_path("data/basis-ri.lib").c_str(), "basis2", "Basis2", "Nbasis2", "n_basis2", 0, 0, 0);
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  Basis* fit = bas_record_read(1, "Basis2", mol);
  const int N = basis->nfunc, n = 2 * N, m = fit->nfunc, c1 = basis->S, c2 = fit->S;
  const int64_t P = tri(N);
  std::vector<double> S(P), T(P), H(P), Vinv(tri(m)), B(P * m);
  double Enn = 0.0;
  ref_ri_setup(mol, basis, fit, &Enn, S.data(), T.data(), H.data(), Vinv.data(), B.data());
  std::vector<int32_t> index;
  index.push_back(c1);
  index.push_back(c2);
  for (int s = 0; s <= c1; ++s) index.push_back(2 * basis->shell_first[s]);
  for (int s = 0; s <= c2; ++s) index.push_back(fit->shell_first[s]);
  index.push_back(c1);
  for (int s = 0; s < c1; ++s) index.push_back(s);
  for (int s = 0; s < c1; ++s) {
    index.push_back(c1);
    for (int t = 0; t < c1; ++t) index.push_back(t);
    index.push_back(c2);
    for (int t = 0; t < c2; ++t) index.push_back(t);
  }
  mem_free(mol);
  std::remove(path.c_str());
  std::vector<Z> ph(n);
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(0, 2 * M_PI);
  for (Z& z : ph) z = std::polar(1.0, u(rng));
  auto pk = [](int64_t p, int64_t q) { return p >= q ? tri(p) + q : tri(q) + p; };
  std::vector<Z> data(int64_t(n) * n * m);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int K = 0; K < m; ++K)
        data[(int64_t(p) * n + q) * m + K] =
            p % 2 == q % 2 ? std::conj(ph[q]) * ph[p] * B[pk(q / 2, p / 2) * m + K] : Z(0.0, 0.0);
  std::vector<Z> Sz(tri(n)), Hz(tri(n));
  for (int c = 0; c < n; ++c)
    for (int r = 0; r <= c; ++r) {
      const bool same = r % 2 == c % 2;
      const Z f = std::conj(ph[r]) * ph[c];
      Sz[tri(c) + r] = same ? f * S[pk(r / 2, c / 2)] : 0.0;
      Hz[tri(c) + r] = same ? f * H[pk(r / 2, c / 2)] : 0.0;
    }
  // Guess: the converged orbitals of the four-index harness are not at hand
  // here; the spinor core Hamiltonian in the Lowdin basis serves.
  std::vector<Z> s(Sz), U(int64_t(n) * n), W(int64_t(n) * n), X(int64_t(n) * n), Hp(tri(n)), C(int64_t(n) * n);
  std::vector<double> e(n);
  eig_herm(s.data(), U.data(), e.data(), n);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p) X[int64_t(k) * n + p] = U[int64_t(k) * n + p] / std::sqrt(e[k]);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r <= c; ++r) {
      Z acc = 0.0;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) acc += std::conj(X[int64_t(r) * n + p]) * herm(Hz, p, q) * X[int64_t(c) * n + q];
      Hp[tri(c) + r] = acc;
    }
  eig_herm(Hp.data(), W.data(), e.data(), n);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p) {
      Z acc = 0.0;
      for (int q = 0; q < n; ++q) acc += X[int64_t(q) * n + p] * W[int64_t(k) * n + q];
      C[int64_t(k) * n + p] = acc;
    }
  // Names of their own: the four-index tests of this program keep theirs.
  store_write("fSnn", 0, Sz.data(), 16 * tri(n));
  store_write("fHnn", 0, Hz.data(), 16 * tri(n));
  store_alloc("fDnn", 16 * tri(n));
  store_alloc("fFnn", 16 * tri(n));
  store_alloc("fdm", 8 * m);
  store_alloc("fvm", 8 * m);
  store_write("fVmm", 0, Vinv.data(), 8 * tri(m));
  store_write("fImnn", 0, index.data(), 4 * int64_t(index.size()));
  store_write("fVmnn", 0, data.data(), 16 * int64_t(data.size()));
  store_write("fCa", 0, C.data(), 16 * C.size());
  store_alloc("fea", 8 * n);
  double E = 0.0;
  ref_zhf_scf_fitted("fSnn", "fHnn", "fVmnn", "fImnn", "fVmm", "fCa", "fea", "fDnn", "fFnn", "fdm", "fvm", "Rmon", "Imon", &E, n,
                     10, m, 100, Enn, 1e-10);
  const double escf = E;
  ref_mp2_fitted("fVmnn", "fImnn", "fVmm", "fCa", "fea", "Rmon", "Imon", "Rmvo", "Qmvo", &E, 0, 10, n, m);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" converged!"), std::string::npos) << out;
  EXPECT_NEAR(escf, kRefWaterRiScf, 1e-8);
  EXPECT_NEAR(E - escf, kRefWaterRiMp2, 1e-8);

  // Fitted J and K of a random Hermitian D and random orbitals against the
  // dense contractions with V_p[q][K]: v_K = Re sum_pq V_p[q][K] D(p, q), J(q,
  // p) = sum_K V_p[q][K] (Vinv v)_K; T_p[i][K] = sum_q V_p[q][K] conj(C(q,
  // i)), K(p, q) = sum_i sum_KL conj(T_p[i][L]) Vinv(L, K) T_q[i][K].
  const int64_t tn = tri(n);
  auto V3 = [&](int p, int q, int K) { return data[(int64_t(p) * n + q) * m + K]; };
  auto vinv = [&](int K, int L) { return Vinv[tri(std::max(K, L)) + std::min(K, L)]; };
  const std::vector<Z> Dr = random_hermitian(n, 51);
  store_write("fXnn", 0, Dr.data(), 16 * tn);
  ref_zhf_fit_density_vector("fImnn", "fVmnn", "fXnn", "fvm", 1);
  std::vector<double> v(m), vref(m, 0.0), dvec(m, 0.0);
  store_read("fvm", 0, v.data(), 8 * m);
  for (int K = 0; K < m; ++K)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) vref[K] += (V3(p, q, K) * herm(Dr, p, q)).real();
  double worst = 0.0;
  for (int K = 0; K < m; ++K) worst = std::max(worst, std::fabs(v[K] - vref[K]));
  EXPECT_LT(worst, 1e-11);
  for (int K = 0; K < m; ++K)
    for (int L = 0; L < m; ++L) dvec[K] += vinv(K, L) * vref[L];
  store_write("fdm", 0, dvec.data(), 8 * m);
  store_alloc("fJnn", 16 * tn);
  ref_zhf_fit_coulomb("fImnn", "fVmnn", "fJnn", "fdm", 1);
  const std::vector<Z> Jf = read_z("fJnn", tn);
  worst = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      Z j = 0.0;
      for (int K = 0; K < m; ++K) j += V3(p, q, K) * dvec[K];
      worst = std::max(worst, std::abs(herm(Jf, q, p) - j));
    }
  EXPECT_LT(worst, 1e-11);
  const int no = 3;
  std::vector<Z> Co(int64_t(n) * no);
  std::uniform_real_distribution<double> uu(-1, 1);
  for (Z& z : Co) z = Z(uu(rng), uu(rng));
  store_write("fCo", 0, Co.data(), 16 * Co.size());
  ref_zhf_fit_half_transform("fImon", "fRmon", "fImnn", "fVmnn", "fCo", 0, no);
  store_alloc("fKnn", 16 * tn);
  ref_zhf_fit_exchange("fKnn", "fImon", "fRmon", "fVmm", no);
  const std::vector<Z> Kf = read_z("fKnn", tn);
  std::vector<Z> Tt(int64_t(n) * no * m, 0.0), VT(int64_t(n) * no * m, 0.0);  // T_p[i][K] at (p no + i) m + K
  for (int p = 0; p < n; ++p)
    for (int i = 0; i < no; ++i)
      for (int K = 0; K < m; ++K) {
        Z t = 0.0;
        for (int q = 0; q < n; ++q) t += V3(p, q, K) * std::conj(Co[int64_t(i) * n + q]);
        Tt[(int64_t(p) * no + i) * m + K] = t;
      }
  for (int p = 0; p < n; ++p)  // (Vinv T_p[i])_L
    for (int i = 0; i < no; ++i)
      for (int L = 0; L < m; ++L) {
        Z t = 0.0;
        for (int K = 0; K < m; ++K) t += vinv(L, K) * Tt[(int64_t(p) * no + i) * m + K];
        VT[(int64_t(p) * no + i) * m + L] = t;
      }
  worst = 0.0;
  for (int q = 0; q < n; ++q)
    for (int p = 0; p <= q; ++p) {
      Z k = 0.0;
      for (int i = 0; i < no; ++i)
        for (int L = 0; L < m; ++L)
          k += std::conj(Tt[(int64_t(p) * no + i) * m + L]) * VT[(int64_t(q) * no + i) * m + L];
      worst = std::max(worst, std::abs(Kf[tri(q) + p] + k));
    }
  EXPECT_LT(worst, 1e-11);
  for (const char* name : {"fKnn", "fRmon", "fImon", "fCo", "fJnn", "fXnn"}) store_free(name);
  for (const char* name : {"fea", "fCa", "fVmnn", "fImnn", "fVmm", "fvm", "fdm", "fFnn", "fDnn", "fHnn", "fSnn"}) store_free(name);
}

// The read-modify-write passes over the water stream, whose records run
// past many windows: the separable density contracts with the integrals to
// 1/2 Re tr(G(P) Q), and the back transformation into a zeroed copy obeys
// the adjoint identity with the quarter transformation.
TEST(ZhfSpinFree, WindowedPassesOverALargeStream) {
  test_runtime_init(256, 256);
  Water& w = water();
  const int n = w.n;
  const std::vector<Z> P1 = random_hermitian(n, 31), Q1 = random_hermitian(n, 32), zero(tri(n), 0.0);
  store_write("sPnn", 0, P1.data(), 16 * tri(n));
  store_write("sQnn", 0, Q1.data(), 16 * tri(n));
  store_write("sZnn", 0, zero.data(), 16 * tri(n));
  store_alloc("sGnn", 16 * tri(n));
  ref_zhf_fock_two_electron("sGnn", "sPnn", "Vnnnn");
  const std::vector<Z> GP = read_z("sGnn", tri(n));
  double trGQ = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) trGQ += (herm(GP, p, q) * herm(Q1, q, p)).real();
  copy_entry("Vsep", "Vnnnn");
  ref_separable_pair_density("sPnn", "sQnn", "Vsep");
  EXPECT_NEAR(stream_dot("Vnnnn", "Vsep"), 0.5 * trGQ, 1e-10 * std::fabs(trGQ));
  // Zero densities zero every value.
  ref_separable_pair_density("sZnn", "sZnn", "Vsep");
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Z> C(int64_t(n) * n);
  for (Z& z : C) z = Z(u(rng), u(rng));
  store_write("sCnn", 0, C.data(), 16 * C.size());
  const int count = 2;
  ref_mp2_quarter_transform("sRnnno", "Vnnnn", "sCnn", 3, count);
  const int64_t n3 = int64_t(n) * n * n;
  const std::vector<Z> R = read_z("sRnnno", count * n3);
  std::vector<Z> Pd(count * n3);
  for (Z& z : Pd) z = Z(u(rng), u(rng));
  store_write("sPnnno", 0, Pd.data(), 16 * Pd.size());
  ref_mp2_back_transform("sPnnno", "Vsep", "sCnn", 3, count);
  double lhs = 0.0;
  for (int64_t k = 0; k < int64_t(Pd.size()); ++k) lhs += (Pd[k] * R[k]).real();
  EXPECT_NEAR(stream_dot("Vnnnn", "Vsep"), lhs, 1e-9 * std::fabs(lhs));
  for (const char* name : {"sPnnno", "sRnnno", "sCnn", "Vsep", "sGnn", "sZnn", "sQnn", "sPnn"}) store_free(name);
}

}  // namespace
