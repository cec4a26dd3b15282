// Shared set-up of the excited-state and response tests: an input set-up
// as the program does it, a calculation point with its printed report, and
// parsers of the printed tables.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver/control.hpp"
#include "driver/print_results.hpp"
#include "driver/setup.hpp"
#include "driver/task.hpp"
#include "geometry/optimize/optimize.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace tdf {

inline const char* kCoarseGrid = " $grid accuracy=1e-6,1e-4 $end\n";
inline const char* kWater =
    " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
inline const char* kWaterMinimal =
    " $molecule units=bohr cartesian set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
inline const char* kAmidogen =
    " $molecule units=bohr mult=2 cartesian set=sto-3g\n  7 0.0 0.0 0.0\n  1 0.0 1.50 -1.05\n  1 0.1 -1.52 -1.0\n"
    " $end\n";

inline void setup(const std::string& text) {
  test_runtime_init(256, 512);
  store_close();
  store_open("", -512);
  setenv("basis", test_source_path("data").c_str(), 1);
  const std::string path = test_temp_file(text);
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  testing::internal::CaptureStdout();
  inp_read_control(stdin);
  inp_setup();
  testing::internal::GetCapturedStdout();
  opt_set_calc_point(task_calc_point);
  opt_set_energy_printer(out_punch_energy);
}

// A TDDFT energy with PBE and the JK-fitting sets; coarse non-zero asks for
// a coarser grid (quicker runs that compare like with like).
inline std::string input(const std::string& control, const std::string& scf, const char* molecule,
                         bool coarse = false) {
  return " $control task=energy theory=tddft basis=basis-jk.lib " + control + " $end\n $dft functional=pbe $end\n" +
         " $scf " + scf + " $end\n" + (coarse ? kCoarseGrid : "") + molecule;
}

inline std::string run_point() {
  testing::internal::CaptureStdout();
  task_calc_point(0);
  return testing::internal::GetCapturedStdout();
}

inline double stored(const char* name) {
  double x = 0;
  store_read(name, 0, &x, 8);
  return x;
}

inline int stored_int(const char* name) {
  int32_t x = 0;
  store_read(name, 0, &x, 4);
  return x;
}

// Every number on the lines that start with head, in order.
inline std::vector<double> numbers_of(const std::string& text, const std::string& head) {
  std::istringstream in(text);
  std::string line;
  std::vector<double> v;
  while (std::getline(in, line)) {
    if (line.rfind(head, 0) != 0) continue;
    const char* p = line.c_str() + head.size();
    for (;;) {
      while (*p && !(std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.')) ++p;
      if (!*p) break;
      char* end = nullptr;
      const double x = std::strtod(p, &end);
      if (end == p) break;
      v.push_back(x);
      p = end;
    }
  }
  return v;
}

// The numbers of the state table (" state %4d: E = ..., DE = ..., R = x, y,
// z"): six per state.
inline std::vector<double> state_table(const std::string& text) {
  std::istringstream in(text);
  std::string line, rows;
  while (std::getline(in, line))
    if (line.rfind(" state ", 0) == 0 && line.find(", DE =") != std::string::npos) rows += line + "\n";
  return numbers_of(rows, " state ");
}

}  // namespace tdf
