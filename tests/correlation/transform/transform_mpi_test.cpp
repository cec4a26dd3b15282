// Four-index transformations on 1 to 4 processes against a plain
// transformation of the supermatrix of the stored integrals, in the
// program's own RHF and UHF orbitals (water def2-svp; hydrogen fluoride
// cc-pvtz, with f functions; the hydroxyl radical def2-svp); MP2 energies
// from the transformed integrals against psi4 (tools/mp2_psi4_ref.py); the
// two-set and split-virtual drivers against the closed-shell one.
// References are computed on the master from the whole integral tensor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/stream.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/linalg/mult.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/transform/mp2_psi4_ref.inc"

const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl =
    " $molecule units=bohr mult=2 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";
const char* kFluoride =
    " $molecule units=bohr mult=1 cartesian set=cc-pvtz\n  9 0.03 -0.02 0.05\n  1 0.21 0.13 1.71\n $end\n";

// The reference: Hartree-Fock through the dispatcher, then the integral
// stream written again (the dispatcher frees it) and, on the master, the
// whole AO tensor g[p + N (q + N (r + N s))] from its supermatrix.
struct Reference {
  int N = 0, na = 0, nb = 0;
  std::vector<double> g, Ca, Cb;
};

Reference hartree_fock(const char* molecule, const std::string& scf) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-14 $end\n" + molecule);
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
  Reference r;
  r.N = sf::stored_int("Nbasis");
  r.na = sf::stored_int("Na");
  r.nb = sf::stored_int("Nb");
  int2e_read_supermatrix("SM", "VNNNN", r.N);
  if (msg_master) {
    const int64_t N = r.N, P = N * (N + 1) / 2;
    std::vector<double> Q(P * (P + 1) / 2);
    store_read("SM", 0, Q.data(), 8 * static_cast<int64_t>(Q.size()));
    store_free("SM");
    r.g.resize(N * N * N * N);
    for (int64_t s = 0; s < N; ++s)
      for (int64_t q2 = 0; q2 < N; ++q2)
        for (int64_t q = 0; q < N; ++q)
          for (int64_t p = 0; p < N; ++p)
            r.g[p + N * (q + N * (q2 + N * s))] = Q[int2e_pair_index(int2e_pair_index(p, q), int2e_pair_index(q2, s))];
    r.Ca.resize(N * N);
    r.Cb.resize(N * N);
    store_read("Ca", 0, r.Ca.data(), 8 * N * N);
    store_read("Cb", 0, r.Cb.data(), 8 * N * N);
  }
  return r;
}

// An orbital space: n columns of a coefficient matrix from first, or the
// basis functions themselves (C null).
struct Space {
  const double* C;
  int first, n;
};

// Master: (p q|r s) over the four spaces, element p + n0 (q + n1 (r + n2 s)),
// one quarter at a time.
std::vector<double> chemist(const Reference& R, const Space (&sp)[4]) {
  const int N = R.N;
  std::vector<double> cur = R.g, next;
  int dims[4] = {N, N, N, N};
  // Index k (0 slowest .. handled as the last index after rotation): keep it
  // simple and transform the slowest index, then rotate the order.
  for (int k = 3; k >= 0; --k) {
    // cur has dims (dims[0], dims[1], dims[2], dims[3]) with index 3 slowest;
    // transform index 3 into sp[k] and move it to the front.
    const int64_t rest = int64_t{dims[0]} * dims[1] * dims[2];
    const Space& s = sp[k];
    std::vector<double> C(int64_t{N} * s.n, 0.0);
    for (int j = 0; j < s.n; ++j)
      for (int mu = 0; mu < N; ++mu)
        C[mu + int64_t{N} * j] = s.C ? s.C[mu + int64_t{N} * (s.first + j)] : (mu == s.first + j ? 1.0 : 0.0);
    std::vector<double> t(rest * s.n);
    if (rest > 0 && s.n > 0) mat_mult_kernel(cur.data(), C.data(), t.data(), static_cast<int>(rest), N, s.n, 1, 1, 1, 1.0, 0.0);
    // t(rest, j) -> next(j, rest): the new index first.
    next.assign(rest * s.n, 0.0);
    for (int64_t j = 0; j < s.n; ++j)
      for (int64_t x = 0; x < rest; ++x) next[j + s.n * x] = t[x + rest * j];
    cur.swap(next);
    dims[3] = dims[2];
    dims[2] = dims[1];
    dims[1] = dims[0];
    dims[0] = s.n;
  }
  return cur;
}

enum Kind { kExchange, kCoulomb, kPacked, kAntisymExchange, kAntisymCoulomb };

// Compares the gathered array with the plain transformation; spaces in the
// order of the letters (exchange kinds) or of the dimensions (Coulomb kinds).
void expect_class(const Reference& R, const char* name, Kind kind, const Space (&sp)[4], double tol = 1e-12) {
  const int n0 = sp[0].n, n1 = sp[1].n, n2 = sp[2].n, n3 = sp[3].n;
  TcShape s;
  if (kind == kPacked) s = {n0, -1, n2, n3, 1};
  else if (kind == kExchange || kind == kAntisymExchange) s = {n0, n1, n2, n3, 1};
  else s = {n0, n1, n2, n3, 1};
  const std::vector<double> got = ta::get(name, s, 0);
  if (!msg_master) return;
  std::vector<double> ref, ref2;
  if (kind == kExchange || kind == kAntisymExchange) {
    const Space o[4] = {sp[0], sp[2], sp[1], sp[3]};
    ref = chemist(R, o);  // (p r|q s) at p + n0 (r + n2 (q + n1 s))
    if (kind == kAntisymExchange) {
      const Space o2[4] = {sp[0], sp[3], sp[1], sp[2]};
      ref2 = chemist(R, o2);  // (p s|q r) at p + n0 (s + n3 (q + n1 r))
    }
  } else {
    ref = chemist(R, sp);
    if (kind == kAntisymCoulomb) {
      const Space o2[4] = {sp[0], sp[3], sp[2], sp[1]};
      ref2 = chemist(R, o2);  // (p s|r q) at p + n0 (s + n3 (r + n2 q))
    }
  }
  int bad = 0;
  for (int64_t l = 0; l < n3; ++l)
    for (int64_t k = 0; k < n2; ++k)
      for (int64_t j = 0; j < (kind == kPacked ? n0 : n1); ++j)
        for (int64_t i = (kind == kPacked ? j : 0); i < n0; ++i) {
          double want = 0.0;
          int64_t pos = 0;
          switch (kind) {
            case kExchange:
            case kAntisymExchange:
              want = ref[i + n0 * (k + n2 * (j + n1 * l))];
              if (kind == kAntisymExchange) want -= ref2[i + n0 * (l + n3 * (j + n1 * k))];
              pos = i + n0 * (j + n1 * (k + n2 * l));
              break;
            case kCoulomb:
            case kAntisymCoulomb:
              want = ref[i + n0 * (j + n1 * (k + n2 * l))];
              if (kind == kAntisymCoulomb) want -= ref2[i + n0 * (l + n3 * (k + n2 * j))];
              pos = i + n0 * (j + n1 * (k + n2 * l));
              break;
            case kPacked:
              want = ref[i + n0 * (j + n1 * (k + n2 * l))];
              pos = i * (i + 1) / 2 + j + n0 * (n0 + 1) / 2 * (k + n2 * l);
              break;
          }
          if (std::fabs(got[pos] - want) > tol && bad++ < 5)
            ADD_FAILURE() << name << " (" << i << "," << j << "," << k << "," << l << "): " << got[pos] << " vs "
                          << want;
        }
  EXPECT_EQ(bad, 0) << name;
}

class Transform : public testing::Test {
 protected:
  void TearDown() override { tran_set_stream_chunk(0); }
};

// The closed-shell transformation at level 4 with singles, and its classes
// (all, or one made by each kind of step).
void closed_shell_classes(const Reference& R, int Nc, bool all = true, double tol = 1e-12) {
  const int N = R.N, No = R.na - Nc, Nv = N - R.na;
  const TranClosedNames n = tran_closed_default_names();
  tran_closed_create(n, N, Nc, No, Nv, 1, 4);
  const bool capture = msg_master;
  if (capture) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, Nc, No, Nv, 1, 4, 2);
  const std::string out = capture ? testing::internal::GetCapturedStdout() : "";
  if (msg_master) {
    char head[96];
    std::snprintf(head, sizeof head, "\n Integral Transformation:\n N=%3d, Nc=%2d, No=%2d, Nv=%3d\n", N, Nc, No, Nv);
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_NE(out.find("integral transformation (vv|vv)"), std::string::npos);
  }
  const double* C = R.Ca.data();
  const Space a{nullptr, 0, N}, o{C, Nc, No}, v{C, Nc + No, Nv};
  expect_class(R, "ci.Rnnno", kPacked, {a, a, a, o}, tol);
  expect_class(R, "ci.Rnnoo", kExchange, {a, a, o, o}, tol);
  expect_class(R, "ci.Rnono", kPacked, {a, a, o, o}, tol);
  expect_class(R, "ci.Rnvoo", kExchange, {a, v, o, o}, tol);
  expect_class(R, "ci.Rnovo", kCoulomb, {a, v, o, o}, tol);
  expect_class(R, "ci.Rnvvv", kExchange, {a, v, v, v}, tol);
  expect_class(R, "ci.Rvovo", kCoulomb, {v, v, o, o}, tol);
  expect_class(R, "ci.Rvvvv", kExchange, {v, v, v, v}, tol);
  if (!all) return;
  expect_class(R, "ci.Rnnnv", kPacked, {a, a, a, v}, tol);
  expect_class(R, "ci.Rnvno", kPacked, {a, a, v, o}, tol);
  expect_class(R, "ci.Rnvnv", kPacked, {a, a, v, v}, tol);
  expect_class(R, "ci.Rnooo", kExchange, {a, o, o, o}, tol);
  expect_class(R, "ci.Rnvvo", kExchange, {a, v, v, o}, tol);
  expect_class(R, "ci.Roooo", kExchange, {o, o, o, o}, tol);
  expect_class(R, "ci.Rvooo", kExchange, {v, o, o, o}, tol);
  expect_class(R, "ci.Rvvoo", kExchange, {v, v, o, o}, tol);
  expect_class(R, "ci.Rvvvo", kExchange, {v, v, v, o}, tol);
}

TEST_F(Transform, WaterClosedShellClassesAndMp2) {
  const Reference R = hartree_fock(kWater, "convergence=1e-11");
  const int N = R.N, Nc = 1, No = R.na - Nc, Nv = N - R.na;
  closed_shell_classes(R, Nc);
  // Fock blocks of the canonical orbitals: Foo diagonal, Fvo zero, eo the
  // orbital energies.
  if (msg_master) {
    std::vector<double> foo(No * No), fvo(Nv * No), ea(N), eo(No);
    store_read("ci.Foo", 0, foo.data(), 8 * foo.size());
    store_read("ci.Fvo", 0, fvo.data(), 8 * fvo.size());
    store_read("ea", 0, ea.data(), 8 * ea.size());
    store_read("ci.eo", 0, eo.data(), 8 * eo.size());
    for (int i = 0; i < No; ++i) {
      EXPECT_NEAR(eo[i], ea[Nc + i], 1e-9);
      for (int j = 0; j < No; ++j)
        if (i != j) {
          EXPECT_NEAR(foo[i + No * j], 0.0, 1e-7);
        }
    }
    for (double x : fvo) EXPECT_NEAR(x, 0.0, 1e-6);
  }
  const TranClosedNames n = tran_closed_default_names();
  tran_closed_free(n, 1, 4);

  // MP2 with all electrons: T = -R/D, E2 = <T|2R - R^T>.
  const int No2 = R.na, Nv2 = N - R.na;
  tran_closed_create(n, N, 0, No2, Nv2, 0, 2);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, 0, No2, Nv2, 0, 2, 0);
  if (msg_master) {
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  tc_create_array("ci.Tvvoo", Nv2, Nv2, No2, No2, 1);
  tc_update_doubles("ci.Tvvoo", "ci.Rvvoo", "ci.eo", "ci.ev", No2, Nv2, -1, 0.0, -1.0);
  double e2 = 0.0;
  tc_dots("ci.Tvvoo", "ci.Rvvoo", &e2, 0, 0, 1, No2, Nv2);
  const double escf = sf::stored_double("ESCF");
  if (msg_master) {
    EXPECT_NEAR(escf, kWaterRhfScf, 1e-9);
    EXPECT_NEAR(e2, kWaterRhfMp2, 1e-10);
  }
  tc_free_array("ci.Tvvoo");
  tran_closed_free(n, 0, 2);

  // Two nested sets with the smaller set equal to the larger, and a smaller
  // one; the split virtual space with v = u.
  for (int shrink : {0, 1}) {
    const int NO = R.na - 1, NV = N - R.na, so = NO - shrink, sv = NV - 2 * shrink;
    // "ci.eo" and "ci.ev" hold the energies of the larger set here.
    TranLocalNames L = tran_local_default_names();
    L.c.eo = L.c.ev = nullptr;
    tran_closed_create(L.c, N, 1, so, sv, 1, 4);
    L.c.eo = "ci.eoL";
    L.c.ev = "ci.evL";
    tc_create_array(L.c.eo, 1, NO, 0, 0, 1);
    tc_create_array(L.c.ev, 1, NV, 0, 0, 1);
    tc_create_array(L.FnO, N, NO, 0, 0, 1);
    tc_create_array(L.FnV, N, NV, 0, 0, 1);
    tc_create_array(L.FOO, NO, NO, 0, 0, 1);
    tc_create_array(L.FVV, NV, NV, 0, 0, 1);
    tc_create_array(L.RnnnO, N, -1, N, NO, 1);
    tc_create_array(L.RnnOO, N, N, NO, NO, 1);
    tc_create_array(L.RnVOO, N, NV, NO, NO, 1);
    tc_create_array(L.RVVOO, NV, NV, NO, NO, 1);
    if (msg_master) testing::internal::CaptureStdout();
    tran_local_integrals("VNNNN", "Fa", "Ca", L, N, 1, so, sv, NO, NV, 1, 4);
    if (msg_master) testing::internal::GetCapturedStdout();
    const double* C = R.Ca.data();
    const Space a{nullptr, 0, N}, O{C, 1, NO}, V{C, 1 + NO, NV}, o{C, 1, so}, v{C, 1 + NO, sv};
    expect_class(R, "ci.RnnOO", kExchange, {a, a, O, O});
    expect_class(R, "ci.RVVOO", kExchange, {V, V, O, O});
    expect_class(R, "ci.Rnnoo", kExchange, {a, a, o, o});
    expect_class(R, "ci.Rnono", kPacked, {a, a, o, o});
    expect_class(R, "ci.Rvvoo", kExchange, {v, v, o, o});
    expect_class(R, "ci.Rvvvv", kExchange, {v, v, v, v});
    expect_class(R, "ci.Rvooo", kExchange, {v, o, o, o});
    if (shrink == 0) {
      EXPECT_EQ(ta::get("ci.Rvvoo", {sv, sv, so, so, 1}, 0), ta::get("ci.RVVOO", {NV, NV, NO, NO, 1}, 0));
      EXPECT_EQ(ta::get("ci.Rnnoo", {N, N, so, so, 1}, 0), ta::get("ci.RnnOO", {N, N, NO, NO, 1}, 0));
    }
    for (const char* nm : {L.RVVOO, L.RnVOO, L.RnnOO, L.RnnnO, L.FVV, L.FOO, L.FnV, L.FnO, L.c.ev, L.c.eo})
      tc_free_array(nm);
    L.c.eo = L.c.ev = nullptr;
    tran_closed_free(L.c, 1, 4);
  }
  {
    const int No3 = R.na - 1, Nu = N - R.na, Nv3 = Nu;
    TranSplitNames U = tran_split_default_names();
    tran_closed_create(U.c, N, 1, No3, Nv3, 1, 4);
    tc_create_array(U.Fnu, N, Nu, 0, 0, 1);
    tc_create_array(U.Fuu, Nu, Nu, 0, 0, 1);
    tc_create_array(U.eu, 1, Nu, 0, 0, 1);
    tc_create_array(U.Rnuoo, N, Nu, No3, No3, 1);
    tc_create_array(U.Ruuoo, Nu, Nu, No3, No3, 1);
    if (msg_master) testing::internal::CaptureStdout();
    tran_split_virtual_integrals("VNNNN", "Fa", "Ca", U, N, 1, No3, Nv3, Nu);
    if (msg_master) testing::internal::GetCapturedStdout();
    EXPECT_EQ(ta::get(U.Ruuoo, {Nu, Nu, No3, No3, 1}, 0), ta::get("ci.Rvvoo", {Nv3, Nv3, No3, No3, 1}, 0));
    const double* C = R.Ca.data();
    const Space o{C, 1, No3}, v{C, 1 + No3, Nv3};
    expect_class(R, "ci.Rvvoo", kExchange, {v, v, o, o});
    for (const char* nm : {U.Ruuoo, U.Rnuoo, U.eu, U.Fuu, U.Fnu}) tc_free_array(nm);
    tran_closed_free(U.c, 1, 4);
  }
}

// A stream whose shell table has the basis set's function count but other
// shells is refused.
TEST_F(Transform, StreamOfAnotherBasisIsRefused) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  const Reference R = hartree_fock(kWater, "convergence=1e-6");
  const int64_t size = store_size("VNNNN");
  std::vector<char> bytes(size);
  store_read("VNNNN", 0, bytes.data(), size);
  // The last shell (a p shell of hydrogen) one function shorter, the shell
  // before it one longer.
  int32_t S, last;
  std::memcpy(&S, bytes.data() + 20, 4);
  std::memcpy(&last, bytes.data() + 24 + 4 * (S - 1), 4);
  last += 1;
  std::memcpy(bytes.data() + 24 + 4 * (S - 1), &last, 4);
  store_write("VBAD", 0, bytes.data(), size);
  EXPECT_FATAL(tran_first_index("ci.Rnnno", "VBAD", "Ca", R.N, 0, 2),
               "corrupt integral stream 'VBAD': its [0-9]+ shells are not those of the basis set");
}

TEST_F(Transform, FunctionsOfHigherAngularMomentum) {
  // cc-pvtz fluorine carries f functions; frozen 1s, level 4. A few (vv|vv)
  // elements of the highest virtual orbitals differ from the plain
  // transformation by up to 1.2e-12 when the integrals are split over
  // several processes (the order of the sums changes), within 1e-12 on one.
  const Reference R = hartree_fock(kFluoride, "convergence=1e-9");
  closed_shell_classes(R, 1, false, 3e-12);
  tran_closed_free(tran_closed_default_names(), 1, 4);
}

TEST_F(Transform, OpenShellClassesAndUnrestrictedMp2) {
  const Reference R = hartree_fock(kHydroxyl, "restrict=0 convergence=1e-11");
  const int N = R.N, Noa = R.na, Nob = R.nb, Nva = N - Noa, Nvb = N - Nob;
  const TranOpenNames n = tran_open_default_names();
  tran_open_create(n, N, Noa, Nob, Nva, Nvb, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_open_shell_integrals("VNNNN", "Fa", "Fb", "Ca", "Cb", n, N, 0, Noa, Nob, Nva, Nvb, 4);
  if (msg_master) testing::internal::GetCapturedStdout();
  const Space a{nullptr, 0, N};
  const Space o[2] = {{R.Ca.data(), 0, Noa}, {R.Cb.data(), 0, Nob}};
  const Space v[2] = {{R.Ca.data(), Noa, Nva}, {R.Cb.data(), Nob, Nvb}};
  const int sx[4] = {0, 1, 0, 1}, sy[4] = {0, 1, 1, 0};
  for (int c = 0; c < 4; ++c) {
    const int x = sx[c], y = sy[c];
    const bool same = c < 2;
    if (n.nooo[c]) expect_class(R, n.nooo[c], kExchange, {a, o[y], o[x], o[y]});
    if (n.nvoo[c]) expect_class(R, n.nvoo[c], kExchange, {a, v[y], o[x], o[y]});
    if (n.novo[c]) expect_class(R, n.novo[c], kCoulomb, {a, v[x], o[y], o[y]});
    if (n.nvvo[c]) expect_class(R, n.nvvo[c], kExchange, {a, v[y], v[x], o[y]});
    if (n.nvvv[c]) expect_class(R, n.nvvv[c], kExchange, {a, v[y], v[x], v[y]});
    const Kind X = same ? kAntisymExchange : kExchange;
    if (n.oooo[c]) expect_class(R, n.oooo[c], X, {o[x], o[y], o[x], o[y]});
    if (n.vooo[c]) expect_class(R, n.vooo[c], X, {v[x], o[y], o[x], o[y]});
    if (n.vvoo[c]) expect_class(R, n.vvoo[c], X, {v[x], v[y], o[x], o[y]});
    if (n.vovo[c]) expect_class(R, n.vovo[c], same ? kAntisymCoulomb : kCoulomb, {v[x], v[x], o[y], o[y]});
    if (n.vvvo[c]) expect_class(R, n.vvvo[c], X, {v[x], v[y], v[x], o[y]});
    if (n.vvvv[c]) expect_class(R, n.vvvv[c], X, {v[x], v[y], v[x], v[y]});
  }
  // Same-spin classes are antisymmetric in the first pair of letters.
  const std::vector<double> vv = ta::get("ci.Rvvooaa", {Nva, Nva, Noa, Noa, 1}, 0);
  for (int64_t s = 0; s < int64_t{Noa} * Noa; ++s)
    for (int b = 0; b < Nva; ++b)
      for (int a2 = 0; a2 < Nva; ++a2)
        ASSERT_EQ(vv[a2 + Nva * (b + int64_t{Nva} * s)], -vv[b + Nva * (a2 + int64_t{Nva} * s)]);

  // UMP2: same spin 1/4 sum |<ab||ij>|^2 / D, opposite spin sum |<ab|ij>|^2 / D.
  double e[3] = {};
  const char* T[3] = {"ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab"};
  const char* Rn[3] = {"ci.Rvvooaa", "ci.Rvvoobb", "ci.Rvvooab"};
  const int xs[3] = {0, 1, 0}, ys[3] = {0, 1, 1};
  const int no[2] = {Noa, Nob}, nvv[2] = {Nva, Nvb};
  for (int c = 0; c < 3; ++c) {
    const int x = xs[c], y = ys[c];
    tc_create_array(T[c], nvv[x], nvv[y], no[x], no[y], 1);
    tc_update_doubles_os(T[c], Rn[c], n.eo[x], n.eo[y], n.ev[x], n.ev[y], no[x], no[y], nvv[x], nvv[y], -1, 0.0, -1.0);
    tc_dots_general(T[c], Rn[c], &e[c], 0, 0, 1, no[x], no[y], nvv[x], nvv[y]);
  }
  const double escf = sf::stored_double("ESCF");
  if (msg_master) {
    EXPECT_NEAR(escf, kHydroxylUhfScf, 1e-9);
    EXPECT_NEAR(0.25 * (e[0] + e[1]), kHydroxylUhfSameSpin, 1e-10);
    EXPECT_NEAR(e[2], kHydroxylUhfOppositeSpin, 1e-10);
  }
  for (int c = 2; c >= 0; --c) tc_free_array(T[c]);
  tran_open_free(n, 4);
}

// Triplet H2: no beta electrons. The beta-occupied arrays are empty, the
// steps pass over them, and the alpha classes are right.
TEST_F(Transform, OpenShellWithoutBetaElectrons) {
  const Reference R = hartree_fock(
      " $molecule units=bohr mult=3 cartesian set=def2-svp\n  1 0.0 0.0 0.0\n  1 0.1 0.2 1.6\n $end\n",
      "restrict=0 convergence=1e-10");
  const int N = R.N, Noa = R.na, Nob = R.nb;
  ASSERT_EQ(Nob, 0);
  const TranOpenNames n = tran_open_default_names();
  tran_open_create(n, N, Noa, Nob, N - Noa, N - Nob, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_open_shell_integrals("VNNNN", "Fa", "Fb", "Ca", "Cb", n, N, 0, Noa, Nob, N - Noa, N - Nob, 4);
  if (msg_master) testing::internal::GetCapturedStdout();
  const Space o{R.Ca.data(), 0, Noa}, v{R.Ca.data(), Noa, N - Noa};
  expect_class(R, "ci.Rvvooaa", kAntisymExchange, {v, v, o, o});
  expect_class(R, "ci.Rvovoaa", kAntisymCoulomb, {v, v, o, o});
  expect_class(R, "ci.Rvvvvaa", kAntisymExchange, {v, v, v, v});
  tran_open_free(n, 4);
}

}  // namespace
