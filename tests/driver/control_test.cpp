#include "driver/control.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "driver/options_fixture.hpp"
#include "moldata/units.hpp"

namespace {

// Reads a control group (plus whatever other groups the text holds) into a
// fresh store; returns what was printed.
std::string run_control(const std::string& text) {
  options_fresh_store();
  unsetenv("basis");
  return options_read_printed(text, inp_read_control);
}

TEST(Control, DefaultsWithoutGroup) {
  const std::string out = run_control("nothing here\n");
  EXPECT_EQ(store_text("task", 64), "GRADIENT");
  EXPECT_EQ(store_text("theory", 64), "DFT");
  EXPECT_EQ(store_int("state", 0), 0);
  EXPECT_EQ(store_int("state", 1), 1);
  EXPECT_EQ(store_double("weight"), 1.0);
  EXPECT_EQ(store_int("four"), 0);
  EXPECT_EQ(store_int("point"), 1);
  EXPECT_EQ(store_int("dual"), 0);
  EXPECT_EQ(store_int("fit"), 86);  // DFT is of the fitting family
  EXPECT_EQ(store_int("num_nd"), 0);
  EXPECT_EQ(store_double("num_dx"), 0.001);
  EXPECT_EQ(store_int("num_kd", 0), 0);
  EXPECT_EQ(store_int("num_kd", 1), -1);
  EXPECT_EQ(store_int("nwave"), 1);
  EXPECT_EQ(store_double("wave"), 0.0);
  EXPECT_EQ(store_int("polariz", 0), 0);
  EXPECT_EQ(store_int("polariz", 1), 1);
  EXPECT_EQ(store_int("NEval"), 0);
  EXPECT_EQ(store_int("grid"), 0);
  EXPECT_EQ(store_int("magnetic"), 0);
  EXPECT_EQ(store_text("PRINT", 128), "");
  EXPECT_EQ(store_text("scfsave", 128), "");
  EXPECT_EQ(store_text("nosave", 128), "");
  EXPECT_EQ(store_text("bfname", 128), "");
  double field[3];
  store_read("field", 0, field, 24);
  EXPECT_EQ(field[0], 0.0);
  EXPECT_EQ(field[2], 0.0);
  EXPECT_EQ(out, "");  // no wavelength list, nothing printed
  // No control group: the d2edr2 group is not needed and not read.
}

TEST(Control, WordsUpperCasedPathsKeptAsTyped) {
  run_control("$control task=Energy theory=hf print=mos+Grid basis=My.Lib save=Orb.v $end\n"
              "$d2edr2 $end\n");
  EXPECT_EQ(store_text("task", 64), "ENERGY");
  EXPECT_EQ(store_text("theory", 64), "HF");
  EXPECT_EQ(store_text("PRINT", 128), "MOS+GRID");
  EXPECT_EQ(store_text("bfname", 128), "My.Lib");
  EXPECT_EQ(store_text("scfsave", 128), "Orb.v");
  EXPECT_EQ(store_int("fit"), 0);        // HF is not of the fitting family
  EXPECT_EQ(store_int("polariz", 1), 0);  // only DFT with four 0 adds polarisabilities
}

struct StateCase {
  const char* text;
  int state, nstate;
};

TEST(Control, ExcitedStateDefaults) {
  const StateCase cases[] = {
      {"theory=tddft", 1, 6},         {"theory=tddft state=3", 3, 6},
      {"theory=tddft state=5,3", 5, 6}, {"theory=cis state=0,2", 1, 2},
      {"theory=cis state=2,2", 2, 3},  {"theory=dft state=2", 2, 1},
      {"theory=dft state=0,4", 0, 4},
      // Ionised and excited states on a correlated ground state.
      {"theory=r_cisdi", 1, 1},       {"theory=r_cisdi state=0,3", 1, 3},
      {"theory=r_ccsdsdi", 1, 2},     {"theory=r_ccsdsd state=2", 2, 3},
      {"theory=s_cissd state=0,4", 1, 4}, {"theory=s_cisdi", 0, 1},
      {"theory=cisdi", 1, 1},         {"theory=ccsdsd state=3", 3, 3},   {"theory=ccsdi state=0,2", 1, 2},
  };
  for (const StateCase& c : cases) {
    run_control(std::string("$control ") + c.text + " derivative=analytic $end\n");
    EXPECT_EQ(store_int("state", 0), c.state) << c.text;
    EXPECT_EQ(store_int("state", 1), c.nstate) << c.text;
  }
}

TEST(Control, WeightsNormalisedOrOnStateOfInterest) {
  run_control("$control state=0,2 weight=2,2 $end\n");
  EXPECT_EQ(store_double("weight", 0), 0.5);
  EXPECT_EQ(store_double("weight", 1), 0.5);

  run_control("$control state=0,3 weight=1,0,3 $end\n");
  EXPECT_EQ(store_double("weight", 0), 0.25);
  EXPECT_EQ(store_double("weight", 1), 0.0);
  EXPECT_EQ(store_double("weight", 2), 0.75);

  // All zero: the state of interest (TDDFT: 2 of 4) gets the whole weight.
  run_control("$control theory=tddft state=2,4 derivative=analytic $end\n");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(store_double("weight", i), i == 2 ? 1.0 : 0.0) << i;
}

TEST(Control, NucleusModel) {
  // said: a word other than FINITE and POINT is read as point nuclei, and
  // the run says so.
  const struct {
    const char* text;
    int point;
    bool said;
  } cases[] = {
      {"nucleus=finite", 0, false}, {"nucleus=FiNiTe", 0, false}, {"nucleus=point", 1, false},
      {"nucleus=fin", 1, true},  // only the whole word selects the finite model
      {"four=1", 0, false},         {"four=1 nucleus=gauss", 1, true}, {"four=0", 1, false},
  };
  for (const auto& c : cases) {
    const std::string out = run_control(std::string("$control ") + c.text + " derivative=analytic $end\n");
    EXPECT_EQ(store_int("point"), c.point) << c.text;
    EXPECT_EQ(out.find("so the nuclei are point charges") != std::string::npos, c.said) << c.text << out;
  }
}

TEST(Control, FittingCodes) {
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"theory=dft fit=0", 0},   {"theory=rimp2 fit=0", 86}, {"theory=hf", 0},
      {"theory=hf fit=j", 74},   {"theory=dft fit=s", 83},   {"theory=ridft", 86},
      {"theory=osdft", 86},      {"theory=rimp2", 86},       {"theory=ccsd fit=Voo", 86},
  };
  for (const auto& c : cases) {
    run_control(std::string("$control ") + c.text + " derivative=analytic $end\n");
    EXPECT_EQ(store_int("fit"), c.code) << c.text;
  }
}

TEST(Control, DerivativeModes) {
  const struct {
    const char* text;
    int mode;
    double dx;
    int kd0, kd1;
  } cases[] = {
      // d2edr2 is read only when the mode is numerical.
      {"theory=hf", 2, 0.002, 3, 5},
      {"theory=dft four=2", 2, 0.002, 3, 5},
      {"theory=dft derivative=numeric", 2, 0.002, 3, 5},
      {"theory=dft", 0, 0.001, 0, -1},
      {"theory=dft four=1", 0, 0.001, 0, -1},
      {"theory=script", 0, 0.001, 0, -1},
      {"theory=hf derivative=analytic", 0, 0.001, 0, -1},
      {"theory=tddft", 2, 0.002, 3, 5},
  };
  for (const auto& c : cases) {
    run_control(std::string("$control ") + c.text + " $end\n$d2edr2 length=0.002 steps=3,5 $end\n");
    EXPECT_EQ(store_int("num_nd"), c.mode) << c.text;
    EXPECT_EQ(store_double("num_dx"), c.dx) << c.text;
    EXPECT_EQ(store_int("num_kd", 0), c.kd0) << c.text;
    EXPECT_EQ(store_int("num_kd", 1), c.kd1) << c.text;
  }
  // The d2edr2 group may set any mode, 0 included.
  run_control("$control theory=hf $end\n$d2edr2 displace=0 $end\n");
  EXPECT_EQ(store_int("num_nd"), 0);
  run_control("$control theory=hf $end\n$d2edr2 displace=4 $end\n");
  EXPECT_EQ(store_int("num_nd"), 4);
}

TEST(Control, Wavelengths) {
  const std::string out = run_control("$control wavelength=500,0 $end\n");
  // 500 nm = 20000 cm^-1 = 1e7/(500 x kHartreeInvCmWavelength) hartree.
  EXPECT_EQ(out, "\n wavelength= 500.00000 nm : energy=0.09112672 au\n");
  EXPECT_EQ(store_int("nwave"), 2);
  EXPECT_NEAR(store_double("wave", 0), 1e7 / (500 * kHartreeInvCmWavelength), 1e-17);
  EXPECT_NEAR(store_double("wave", 0), 0.0911267181, 1e-10);
  EXPECT_EQ(store_double("wave", 1), 0.0);

  // A negative entry ends the list; later entries are ignored.
  const std::string out2 = run_control("$control wavelength=0,1000,-1,600 $end\n");
  EXPECT_EQ(out2, "\n wavelength=1000.00000 nm : energy=0.04556336 au\n");
  EXPECT_EQ(store_int("nwave"), 2);
  EXPECT_EQ(store_double("wave", 0), 0.0);
  EXPECT_NEAR(store_double("wave", 1), 1e7 / (1000 * kHartreeInvCmWavelength), 1e-17);
}

TEST(Control, SaveNamesSplitAtFirstColon) {
  run_control("$control save=scf.orb:nat.orb $end\n");
  EXPECT_EQ(store_text("scfsave", 128), "scf.orb");
  EXPECT_EQ(store_text("nosave", 128), "nat.orb");
  run_control("$control save=a:b:c $end\n");
  EXPECT_EQ(store_text("scfsave", 128), "a");
  EXPECT_EQ(store_text("nosave", 128), "b:c");
  run_control("$control save=:only.nat $end\n");
  EXPECT_EQ(store_text("scfsave", 128), "");
  EXPECT_EQ(store_text("nosave", 128), "only.nat");
}

TEST(Control, BasisDirectoryFromEnvironment) {
  options_fresh_store();
  setenv("basis", "/opt/lib", 1);
  InputText in("$control basis=set.lib $end\n");
  inp_read_control(in.file);
  EXPECT_EQ(store_text("bfname", 128), "/opt/lib/set.lib");
  // No file named: the name stays empty (the readers read the input).
  options_fresh_store();
  InputText none("$control task=energy $end\n");
  inp_read_control(none.file);
  unsetenv("basis");
  EXPECT_EQ(store_text("bfname", 128), "");
}

TEST(Control, DualFamily) {
  run_control("$control theory=ccd&mp2 $end\n$d2edr2 $end\n");
  EXPECT_EQ(store_int("dual"), 1);
  EXPECT_EQ(store_int("fit"), 0);
}

// For the fatal cases: nothing captured, the message must reach the death test.
void read_control(const std::string& text) {
  options_fresh_store();
  unsetenv("basis");
  InputText in(text);
  inp_read_control(in.file);
}

TEST(ControlDeathTest, RefusedValues) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_FATAL(read_control("$control derivative=sideways $end\n"), " SIDEWAYS\\?");
  EXPECT_FATAL(read_control("$control four=5 $end\n"), "four = 5 outside 0..4");
  EXPECT_FATAL(read_control("$control four=-1 $end\n"), "four = -1 outside 0..4");
  EXPECT_FATAL(read_control("$control state=0,1025 $end\n"), "number of states = 1025 outside 1..1024");
  // The state given is refused itself, before the excited-state defaults
  // count states from it (state + 1 of the largest integer would wrap).
  EXPECT_FATAL(read_control("$control theory=tddft state=1024 $end\n"), "state = 1024 outside 0..1023");
  EXPECT_FATAL(read_control("$control theory=cis state=2147483647 $end\n"), "state = 2147483647 outside 0..1023");
  EXPECT_FATAL(read_control("$control state=-2,3 $end\n"), "state = -2 outside");
  // Weights: none negative, none beyond the number of states, a finite sum.
  EXPECT_FATAL(read_control("$control state=0,2 weight=1,-3 $end\n"), "weight 2 = -3 is negative");
  EXPECT_FATAL(read_control("$control weight=0.5,0.5 $end\n"), "2 weights given, but the number of states is 1");
  EXPECT_FATAL(read_control("$control state=0,2 weight=1e308,1e308 $end\n"), "the weights add up to more than");
  EXPECT_FATAL(read_control("$control wavelength=1e-310 $end\n"), "wavelength 1e-310 nm has no finite photon energy");
  EXPECT_FATAL(
      {
        options_fresh_store();
        setenv("basis", std::string(100, 'd').c_str(), 1);
        InputText in("$control basis=" + std::string(40, 'b') + " $end\n");
        inp_read_control(in.file);
      },
      "basis library path .* longer than 127 characters: set the environment variable basis to a shorter folder");
}

}  // namespace
