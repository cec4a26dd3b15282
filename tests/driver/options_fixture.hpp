// Test helpers of the option-group readers: a fresh in-memory store per
// test, what a reader prints for an input text, a stored molecule, store
// entries by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "moldata/mol_input.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

// Empties the store: every test starts without entries, so entries of
// another size from an earlier test cannot collide.
inline void options_fresh_store() {
  test_runtime_init(64, 64);
  store_close();
  store_open("", -48);
}

// Reads the groups of text with read(FILE*) and returns what it printed.
template <typename Read>
std::string options_read_printed(const std::string& text, Read read) {
  InputText in(text);
  testing::internal::CaptureStdout();
  read(in.file);
  return testing::internal::GetCapturedStdout();
}

// Stores "Molecule" (and "Natom", "Na", "Nb", "Ncore") from a molecule
// group, with point nuclei.
inline void options_store_molecule(const std::string& group) {
  const int32_t point = 1;
  store_write("point", 0, &point, 4);
  const std::string path = test_temp_file(group);
  const int rc = mol_read("Molecule", path.c_str(), "molecule", 1, 0);
  std::remove(path.c_str());
  ASSERT_EQ(rc, 0);
}

inline int32_t store_int(const char* name, int index = 0) {
  int32_t v = 0;
  store_read(name, 4 * index, &v, 4);
  return v;
}

inline double store_double(const char* name, int index = 0) {
  double v = 0;
  store_read(name, 8 * index, &v, 8);
  return v;
}

inline std::vector<int32_t> store_ints(const char* name, int n) {
  std::vector<int32_t> v(n);
  store_read(name, 0, v.data(), 4 * n);
  return v;
}

inline std::vector<double> store_doubles(const char* name, int n) {
  std::vector<double> v(n);
  store_read(name, 0, v.data(), 8 * n);
  return v;
}

inline std::string store_text(const char* name, int bytes) {
  std::vector<char> buf(bytes + 1, '\0');
  store_read(name, 0, buf.data(), bytes);
  return std::string(buf.data());
}

inline void store_put_doubles(const char* name, const std::vector<double>& v) {
  store_write(name, 0, v.data(), static_cast<int64_t>(8 * v.size()));
}
