// Test helpers of the option-group readers: a fresh in-memory store per
// test, input text in a temporary file, a stored molecule.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/moldata/mol_input.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

// Empties the store: every test starts without entries, so entries of
// another size from an earlier test cannot collide.
inline void options_fresh_store() {
  test_runtime_init(64, 64);
  store_close();
  store_open("", -48);
}

// The text as an input file (deleted when closed).
struct InputText {
  FILE* file;
  explicit InputText(const std::string& text) : file(std::tmpfile()) {
    std::fputs(text.c_str(), file);
    std::rewind(file);
  }
  ~InputText() { std::fclose(file); }
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;
};

// Stores "Molecule" (and "Natom", "Na", "Nb", "Ncore") from a molecule
// group, with point nuclei.
inline void options_store_molecule(const std::string& group) {
  const int32_t point = 1;
  store_write("point", 0, &point, 4);
  char path[] = "/tmp/vendrel_mol_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  std::fputs(group.c_str(), f);
  std::fclose(f);
  const int rc = mol_read("Molecule", path, "molecule", 1, 0);
  std::remove(path);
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

inline std::string store_text(const char* name, int bytes) {
  std::vector<char> buf(bytes + 1, '\0');
  store_read(name, 0, buf.data(), bytes);
  return std::string(buf.data());
}

inline void store_put_int(const char* name, int32_t v) { store_write(name, 0, &v, 4); }
