// TDDFT on one or several processes: the iterative roots equal the
// eigenvalues of the dense response matrix built by the same collective
// kernels, and the excited-state gradient sums to zero over the atoms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dft/functional.hpp"
#include "driver/control.hpp"
#include "driver/setup.hpp"
#include "driver/task.hpp"
#include "properties/tddft.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// The uppercase STATE is a slot that run() overwrites with a root number. The search is
// case-sensitive, so it passes over the lowercase key in front of it.
const char* kWater =
    " $control task=energy theory=tddft basis=basis-jk.lib state=STATE,3 $end\n $dft functional=pbe $end\n"
    " $scf convergence=1e-10 $end\n $grid accuracy=1e-6,1e-4 $end\n"
    " $molecule units=bohr cartesian set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// Input set-up of text and one calculation point of the given order on every
// process; the master's report is swallowed.
void run(std::string text, int state, int order) {
  // Works on the by-value copy, so the template keeps its slot for the next call; state 2 turns
  // "state=STATE,3" into "state=2,3".
  text.replace(text.find("STATE"), 5, std::to_string(state));
  test_runtime_init(256, 512);
  store_close();
  store_open("", -512);
  setenv("basis", test_source_path("data").c_str(), 1);
  const std::string path = test_temp_file(text);
  if (msg_master) ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  testing::internal::CaptureStdout();
  inp_read_control(stdin);
  inp_setup();
  task_calc_point(order);
  testing::internal::GetCapturedStdout();
}

// Collective: the master reads the record and broadcasts it from process 0, so every process must
// make this call, in the same order.
double master_double(const char* name) {
  double x = 0.0;
  if (msg_master) store_read(name, 0, &x, 8);
  msg_op(&x, 1, MSG_DOUBLE, 0, 'b');
  return x;
}

int master_int(const char* name) {
  int32_t x = 0;
  if (msg_master) store_read(name, 0, &x, 4);
  msg_op(&x, 1, MSG_INT, 0, 'b');
  return x;
}

TEST(TddftMpi, RootsEqualDenseDiagonalisation) {
  std::vector<double> iterative;
  for (int state = 1; state <= 3; ++state) {
    // Each run reopens the store, so both energies must be read before the next one. The last
    // run's orbitals and orbital energies stay there for the dense build below.
    run(kWater, state, 0);
    iterative.push_back(master_double("Energy") - master_double("ESCF"));
  }
  const int N = master_int("Nbasis"), Na = master_int("Na");
  // One row per occupied-virtual pair: water in STO-3G has N = 7 and Na = 5, so L = 5 * 2 = 10 and
  // a packed matrix has NN = 28 elements.
  const int L = Na * (N - Na);
  const int64_t NN = int64_t{N} * (N + 1) / 2;
  Functional f{};
  if (msg_master) store_read("functional", 0, &f, sizeof f);
  std::vector<double> B(int64_t{L} * L, 0.0), Om(int64_t{L} * L);
  // With unit vectors as trial vectors, the L products together form the whole response matrix.
  for (int k = 0; k < L; ++k) B[int64_t{k} * L + k] = 1.0;
  if (msg_master) {
    store_alloc("t.B", 8 * B.size());
    store_alloc("t.P", 8 * B.size());
    for (const char* e : {"t.Xa", "t.Xb", "t.Ya", "t.Yb"}) store_alloc(e, 8 * NN * L);
    store_write("t.B", 0, B.data(), 8 * B.size());
  }
  // The three steps chain through the store: t.B gives t.X, t.X gives t.Y, and t.Y gives t.P.
  td_transition_densities("t.Xa", "t.Xb", "Ca", "Cb", "ea", "eb", "t.B", N, Na, Na, 1, 0, L);
  td_coulomb_xc_response("Molecule", "Basis", "Basis2", "Grid", "t.Ya", "t.Yb", "t.Xa", "t.Xb", "invA", "da", "db",
                         nullptr, nullptr, nullptr, nullptr, "grid_W", &f, 1e-14, 0, 1, L, 1);
  td_response_products("t.Ya", "t.Yb", "Ca", "Cb", "ea", "eb", "t.P", "t.B", N, Na, Na, 1, 0, L);
  // Other processes may leave only here, after the last collective call.
  if (!msg_master) return;
  store_read("t.P", 0, Om.data(), 8 * Om.size());
  std::vector<double> P(int64_t{L} * (L + 1) / 2), U(int64_t{L} * L), w(L);
  for (int i = 0; i < L; ++i)
    for (int j = 0; j <= i; ++j) {
      // Symmetry is checked first, because the averaging below would hide a mismatch.
      EXPECT_NEAR(Om[int64_t{i} * L + j], Om[int64_t{j} * L + i], 1e-11);
      P[i * (i + 1) / 2 + j] = 0.5 * (Om[int64_t{i} * L + j] + Om[int64_t{j} * L + i]);
    }
  eig_sym(P.data(), U.data(), w.data(), L);
  // The eigenvalues are squared excitation energies, hence the root; w[k] must ascend to pair with
  // state k + 1.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(iterative[k], std::sqrt(w[k]), 1e-10) << k;
}

// The excited-state gradient of a whole run (gradient phase and the
// density-based gradient) sums to zero over the atoms.
TEST(TddftMpi, GradientIsTranslationInvariant) {
  std::string text = kWater;
  text.replace(text.find("task=energy"), 11, "task=gradient");
  run(text, 1, 1);
  if (!msg_master) return;
  double g[9];
  store_read("Gradient", 0, g, sizeof g);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-7) << c;
  double norm = 0.0;
  for (double x : g) norm += x * x;
  // An all-zero gradient would also pass the sum test, so require a real one.
  EXPECT_GT(norm, 1e-4);
}

}  // namespace
