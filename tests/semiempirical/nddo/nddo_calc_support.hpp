// Helpers of the NDDO calculation tests: the demonstration parameters with
// a chosen model variant, a molecule record over plain arrays, and one call
// of nddo_calculate with its outputs collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "moldata/molecule.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "support/test_support.hpp"

// data/nddo_demo.dat with the second model number of every record set to
// variant (the file's own value when variant < 0).
inline std::vector<NddoParameterTable> nddo_demo_table(int variant) {
  std::vector<NddoParameterTable> t(1);
  std::FILE* f = std::fopen(test_source_path("data/nddo_demo.dat").c_str(), "r");
  EXPECT_NE(f, nullptr);
  ::testing::internal::CaptureStdout();
  nddo_parse_data(f, &t[0]);
  ::testing::internal::GetCapturedStdout();
  std::fclose(f);
  if (variant >= 0)
    for (NddoElementRecord& r : t[0].rec) r.model[1] = variant;
  return t;
}

struct NddoTestMolecule {
  std::vector<int> Z;
  std::vector<double> xyz;  // bohr
  int charge = 0;
  int mult = 1;
  Molecule record() {
    Molecule m{};
    m.N = static_cast<int>(Z.size());
    m.Z = Z.data();
    m.xyz = xyz.data();
    m.frag_charge = &charge;
    m.frag_mult = &mult;
    return m;
  }
};

// Water slightly off its symmetric shape (bohr): a symmetric molecule hides
// sign errors of the gradient.
inline NddoTestMolecule nddo_test_water(int charge = 0, int mult = 1) {
  return {{8, 1, 1}, {0.05, -0.02, 0.22, 0.1, 1.43, -0.88, -0.05, -1.50, -0.80}, charge, mult};
}

struct NddoTestResult {
  double E = 0.0;
  std::vector<double> gradient;
  double dipole[9] = {};
  double response[9] = {};
  std::string out;  // what the calculation printed
};

inline NddoTestResult nddo_test_run(const NddoParameterTable& t, NddoTestMolecule& m, const double* field = nullptr,
                                    int print = 0, const int* order = nullptr, const double* guess = nullptr,
                                    int nguess = 0, double** cache = nullptr) {
  NddoTestResult r;
  r.gradient.assign(m.xyz.size(), 0.0);
  const Molecule mol = m.record();
  ::testing::internal::CaptureStdout();
  nddo_calculate(&mol, &t, field, &r.E, r.gradient.data(), r.dipole, r.response, cache, guess, nguess, order, print);
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}
