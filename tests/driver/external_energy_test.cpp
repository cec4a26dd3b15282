// Theory SCRIPT: request file, outside program started without a shell,
// answer file, stored energy, gradient and Hessian, and the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "moldata/molecule.hpp"
#include "driver/task.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Three atoms at low-symmetry positions (bohr), charge -1, doublet.
constexpr int kN = 3;
const int kZ[kN] = {8, 1, 1};
const double kXyz[3 * kN] = {0.1, -0.2, 0.3, 1.7, 0.4, -0.1, -0.6, 1.5, 0.8};

// The fake program's model (tests/driver/fake_energy.sh): a spring between
// every pair, E = sum 1/2 (r - 1.5)^2 + 0.01 charge + 0.001 multiplicity.
double spring_energy(const double* x, int charge, int mult) {
  double e = 0.01 * charge + 0.001 * mult;
  for (int i = 0; i < kN; ++i)
    for (int j = i + 1; j < kN; ++j) {
      const double r = std::hypot(x[3 * i] - x[3 * j], x[3 * i + 1] - x[3 * j + 1], x[3 * i + 2] - x[3 * j + 2]);
      e += 0.5 * (r - 1.5) * (r - 1.5);
    }
  return e;
}

// Central finite difference of the model energy, step h (error O(h^2)).
double spring_fd_gradient(int p, double h) {
  double x[3 * kN];
  std::copy(kXyz, kXyz + 3 * kN, x);
  x[p] += h;
  const double ep = spring_energy(x, -1, 2);
  x[p] -= 2 * h;
  const double em = spring_energy(x, -1, 2);
  return (ep - em) / (2 * h);
}

void write_molecule() {
  std::vector<int> ints(200, 0);
  std::vector<double> dbls(200, 0.0);
  std::vector<char> names(64 * kN, 0);
  std::vector<int*> lists(1);
  Molecule m{};
  m.radius = 0.0;
  m.point = 1;
  m.N = kN;
  m.M = 1;
  m.first_atoms = kN;
  m.alpha = 5;
  m.beta = 5;
  int* ip = ints.data();
  m.Z = ip;
  for (int a = 0; a < kN; ++a) m.Z[a] = kZ[a];
  ip += kN;
  m.frag_charge = ip;  // entry 0: the molecule
  m.frag_charge[0] = -1;
  m.frag_charge[1] = -1;
  ip += 2;
  m.frag_mult = ip;
  m.frag_mult[0] = 2;
  m.frag_mult[1] = 2;
  ip += 2;
  m.frag_alpha = ip++;
  m.frag_beta = ip++;
  m.fragment = ip;
  ip += kN;
  m.list_len = ip;
  ip += 2;
  lists[0] = ip;
  m.lists = lists.data();
  ip += kN;
  m.set_index = ip;
  ip += kN;
  m.zmat = ip;
  ip += 15 * kN;
  m.k = ip;
  for (int s = 0; s < 32 * kN; ++s) m.k[s] = -1;
  double* dp = dbls.data();
  m.xyz = dp;
  for (int s = 0; s < 3 * kN; ++s) m.xyz[s] = kXyz[s];
  dp += 3 * kN;
  m.charge = dp;
  dp += kN;
  m.exponent = dp;
  dp += kN;
  m.normalisation = dp;
  dp += kN;
  m.mass = dp;
  m.set_names = names.data();
  m.type_names = names.data() + 32 * kN;
  mol_record_write("Molecule", &m);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class ExternalEnergy : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    // The request and answer files are created in the current directory: a
    // directory of its own, shared with the death-test children (which
    // inherit the environment) and removed by the test that made it.
    if (const char* inherited = std::getenv("VENDREL_SCRIPT_DIR")) {
      dir_ = inherited;
    } else {
      char dir[] = "/tmp/vendrel_script_XXXXXX";
      ASSERT_NE(::mkdtemp(dir), nullptr);
      dir_ = dir;
      owner_ = true;
      ::setenv("VENDREL_SCRIPT_DIR", dir, 1);
    }
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    write_molecule();
    ::setenv("energy", test_source_path("tests/driver/fake_energy.sh").c_str(), 1);
    ::unsetenv("FAKE_ENERGY_MODE");
    ::unsetenv("FAKE_ENERGY_COPY");
    pid_ = std::to_string(::getpid());
  }
  void TearDown() override {
    if (!owner_) return;
    ASSERT_EQ(::chdir("/"), 0);
    std::string out;
    test_run_command("rm -rf '" + dir_ + "'", &out);
    ::unsetenv("VENDREL_SCRIPT_DIR");
  }
  void run(int derivative) {
    const int32_t d = derivative;
    store_write("Derivative", 0, &d, 4);
    task_external_script();
  }
  std::string dir_;
  std::string pid_;
  bool owner_ = false;
};

TEST_F(ExternalEnergy, RequestFileHoldsOrderChargeMultiplicityAndBohrPositions) {
  ::setenv("FAKE_ENERGY_COPY", (dir_ + "/request.copy").c_str(), 1);
  run(1);
  const std::string want =
      " 1\n -1 2\n 3\n"
      "   8  1.0000000000000e-01 -2.0000000000000e-01  3.0000000000000e-01\n"
      "   1  1.7000000000000e+00  4.0000000000000e-01 -1.0000000000000e-01\n"
      "   1 -6.0000000000000e-01  1.5000000000000e+00  8.0000000000000e-01\n";
  EXPECT_EQ(read_file(dir_ + "/request.copy"), want);
  // Both files are gone after the call.
  EXPECT_FALSE(exists(dir_ + "/z" + pid_ + ".in"));
  EXPECT_FALSE(exists(dir_ + "/z" + pid_ + ".out"));
}

TEST_F(ExternalEnergy, EnergyAndGradientAgreeWithTheModel) {
  for (int derivative : {0, 1}) {
    SCOPED_TRACE(derivative);
    double poison[1 + 3 * kN];
    for (double& p : poison) p = 1e30;
    store_write("Energy", 0, poison, 8);
    store_write("Gradient", 0, poison + 1, 8 * 3 * kN);
    testing::internal::CaptureStdout();
    run(derivative);
    const std::string printed = testing::internal::GetCapturedStdout();

    double e = 0.0;
    double g[3 * kN];
    store_read("Energy", 0, &e, 8);
    store_read("Gradient", 0, g, 8 * 3 * kN);
    // The program prints 17 significant digits: equal to rounding.
    const double want = spring_energy(kXyz, -1, 2);
    EXPECT_NEAR(e, want, 1e-15);
    char line[64];
    std::snprintf(line, sizeof line, "\n\n Energy=%16.10lf\n\n", want);
    EXPECT_EQ(printed, line);
    // Gradient against central differences (h = 1e-5: error ~1e-10), also
    // for order 0, where the program still writes it.
    for (int p = 0; p < 3 * kN; ++p) EXPECT_NEAR(g[p], spring_fd_gradient(p, 1e-5), 1e-8) << "component " << p;
  }
}

TEST_F(ExternalEnergy, HessianIsReadAsPackedLowerTriangle) {
  run(2);
  const int n3 = 3 * kN;
  std::vector<double> h(n3 * (n3 + 1) / 2);
  store_read("Hessian", 0, h.data(), 8 * static_cast<int64_t>(h.size()));
  // Element (i, j), j <= i, at i(i+1)/2 + j: second differences of the
  // model energy (h = 1e-4, error ~1e-8).
  const double step = 1e-4;
  for (int i = 0; i < n3; ++i)
    for (int j = 0; j <= i; ++j) {
      double x[3 * kN];
      auto e_at = [&](double di, double dj) {
        std::copy(kXyz, kXyz + 3 * kN, x);
        x[i] += di;
        x[j] += dj;
        return spring_energy(x, -1, 2);
      };
      const double fd = (e_at(step, step) - e_at(step, -step) - e_at(-step, step) + e_at(-step, -step)) /
                        (4 * step * step);
      EXPECT_NEAR(h[i * (i + 1) / 2 + j], fd, 1e-6) << "element " << i << "," << j;
    }
}

TEST(ExternalEnergyProgram, NameFromEnvironmentWithDefault) {
  ::unsetenv("energy");
  EXPECT_STREQ(task_energy_program(), "energy");
  ::setenv("energy", "", 1);
  EXPECT_STREQ(task_energy_program(), "energy");
  ::setenv("energy", "/opt/prog", 1);
  EXPECT_STREQ(task_energy_program(), "/opt/prog");
}

// Each misbehaviour ends the run with status 1 and a message naming it;
// no stale value can be taken as a result.
TEST_F(ExternalEnergy, RefusesFailedProgramsAndShortAnswers) {
  ::setenv("FAKE_ENERGY_MODE", "fail", 1);
  EXPECT_FATAL(run(1), " command failed\n energy program '.*fake_energy.sh' < z[0-9]+.in > z[0-9]+.out ended "
                       "with status 3");
  ::setenv("FAKE_ENERGY_MODE", "short", 1);
  EXPECT_FATAL(run(1), "answer file 'z[0-9]+.out' of the energy program holds 1 numbers, 10 expected");
  // Numbers with a decimal comma: the message shows where the reading
  // stopped and says how to get the C form.
  ::setenv("FAKE_ENERGY_MODE", "comma", 1);
  EXPECT_FATAL(run(1), "holds 1 numbers, 10 expected\n the reading stopped at ',[0-9]+', which is not a number: "
                       "the answer is read in the C form\n \\(decimal point, no thousands separators\\), so run a program that "
                       "follows the locale\n with LC_ALL=C\n");
  ::setenv("FAKE_ENERGY_MODE", "nohessian", 1);
  EXPECT_FATAL(run(2), "holds 10 numbers, 55 expected");  // order 2 needs the Hessian
  ::setenv("FAKE_ENERGY_MODE", "nan", 1);
  EXPECT_FATAL(run(1), "answer file 'z[0-9]+.out' of the energy program: the energy is nan, not a finite number");
  ::setenv("FAKE_ENERGY_MODE", "inf", 1);
  EXPECT_FATAL(run(1), "gradient component 9 is inf, not a finite number");
  ::unsetenv("FAKE_ENERGY_MODE");
  ::setenv("energy", (dir_ + "/no_such_program").c_str(), 1);
  EXPECT_FATAL(run(0), "cannot start the energy program '.*no_such_program': No such file");
}

// Symbolic links planted at the names of the request and answer files are
// replaced, never written through: their targets keep their text, and the
// run reads the program's own answer.
TEST_F(ExternalEnergy, PlantedLinksAreNotFollowed) {
  const std::string target = dir_ + "/precious";
  {
    std::ofstream out(target);
    out << "keep me\n";
  }
  ASSERT_EQ(::symlink(target.c_str(), ("z" + pid_ + ".in").c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), ("z" + pid_ + ".out").c_str()), 0);
  run(1);
  EXPECT_EQ(read_file(target), "keep me\n");
  double energy = 0;
  store_read("Energy", 0, &energy, 8);
  EXPECT_NEAR(energy, spring_energy(kXyz, -1, 2), 1e-12);
  EXPECT_FALSE(exists("z" + pid_ + ".in"));
  EXPECT_FALSE(exists("z" + pid_ + ".out"));
  struct stat st;
  EXPECT_NE(::lstat(("z" + pid_ + ".in").c_str(), &st), 0);  // the links are gone too
}

// The program name is never given to a shell: characters that a shell
// would interpret only make a name that does not exist.
TEST_F(ExternalEnergy, ProgramNameIsNotInterpretedByAShell) {
  const std::string marker = dir_ + "/marker";
  ::setenv("energy", (test_source_path("tests/driver/fake_energy.sh") + "; touch " + marker).c_str(), 1);
  EXPECT_FATAL(run(0), "cannot start the energy program");
  EXPECT_FALSE(exists(marker));
}

// The calculation driver with theory SCRIPT: no initial guess, the order
// handed to the program, "NEval" counting every calculation, and the
// results group behind "eng>".
TEST_F(ExternalEnergy, CalculationDriverRunsTheProgramAndPrintsTheGroup) {
  char theory[kTaskWordBytes] = "SCRIPT";
  store_write("theory", 0, theory, kTaskWordBytes);
  const int32_t natom = kN;
  store_write("Natom", 0, &natom, 4);
  const int32_t zero = 0;
  store_write("NEval", 0, &zero, 4);
  const double no_field[3] = {0.0, 0.0, 0.0};  // the control group always writes it
  store_write("field", 0, no_field, sizeof no_field);
  const double dipole[9] = {0.25, 0.0, -0.5, 0, 0, 0, 0, 0, 0};
  store_write("Dipole", 0, dipole, sizeof dipole);
  ::setenv("FAKE_ENERGY_COPY", (dir_ + "/request.copy").c_str(), 1);

  testing::internal::CaptureStdout();
  task_calc_point(0);
  task_calc_point(1);
  const std::string out = testing::internal::GetCapturedStdout();

  int32_t neval = 0, derivative = -1;
  store_read("NEval", 0, &neval, 4);
  store_read("Derivative", 0, &derivative, 4);
  EXPECT_EQ(neval, 2);
  EXPECT_EQ(derivative, 1);
  EXPECT_EQ(read_file(dir_ + "/request.copy").substr(0, 3), " 1\n");

  char e_line[64];
  std::snprintf(e_line, sizeof e_line, "eng> E=%19.12e\n", spring_energy(kXyz, -1, 2));
  // Energy: E only; gradient: E, G lines and G(max) after $end. The
  // program gives no dipole: the one in the store before the call (here
  // 0.25, 0, -0.5; the set-up's zeros in a run) is no result of it.
  const size_t first = out.find("\n\neng>$Energy\n");
  const size_t second = out.find("\n\neng>$Energy\n", first + 1);
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  const std::string one = out.substr(first, second - first);
  const std::string two = out.substr(second);
  for (const std::string& group : {one, two}) {
    EXPECT_NE(group.find(e_line), std::string::npos) << group;
    EXPECT_EQ(group.find("eng> D="), std::string::npos) << group;
    EXPECT_NE(group.find("eng>$end\n"), std::string::npos) << group;
  }
  EXPECT_EQ(one.find("eng> G="), std::string::npos) << one;
  EXPECT_EQ(one.find(" G(max) ="), std::string::npos) << one;
  EXPECT_NE(two.find("eng> G="), std::string::npos) << two;
  EXPECT_NE(two.find("eng>$end\n\n G(max) = "), std::string::npos) << two;
}

}  // namespace
