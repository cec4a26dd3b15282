// Orbitals kept per structure of a chain: saving and loading by suffix,
// the beta set only for open shells, nothing without a basis.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/optimize/optimize.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

std::vector<double> get(const char* name, int n) {
  std::vector<double> v(n);
  store_read(name, 0, v.data(), 8 * int64_t(n));
  return v;
}

void put(const char* name, double value, int n) {
  std::vector<double> v(n, value);
  store_write(name, 0, v.data(), 8 * int64_t(n));
}

}  // namespace

TEST(PathCopyOrbitals, SavesAndLoadsPerStructure) {
  test_runtime_init();
  if (!msg_master) return;
  const int nb = 2;
  store_write_int("Nbasis", nb);
  store_write_int("closed", 1);
  store_write_int("grid", 0);
  // First cycle: structure 0, then 1 computed; each saved as it stands.
  put("Ca", 1.0, nb * nb);
  put("ea", -1.0, nb);
  path_copy_orbitals(0, 0);
  EXPECT_EQ(get("Ca:000", nb * nb), std::vector<double>(nb * nb, 1.0));
  put("Ca", 2.0, nb * nb);
  put("ea", -2.0, nb);
  path_copy_orbitals(1, 1);
  EXPECT_EQ(get("Ca", nb * nb), std::vector<double>(nb * nb, 2.0));
  // Later cycle: after structure 0 the orbitals of structure 1 are current,
  // and structure 0's new ones are saved.
  put("Ca", 3.0, nb * nb);
  put("ea", -3.0, nb);
  path_copy_orbitals(0, 1);
  EXPECT_EQ(get("Ca", nb * nb), std::vector<double>(nb * nb, 2.0));
  EXPECT_EQ(get("ea", nb), std::vector<double>(nb, -2.0));
  EXPECT_EQ(get("Ca:000", nb * nb), std::vector<double>(nb * nb, 3.0));
  EXPECT_EQ(store_exists("Cb:000"), 0);  // closed shell: no beta set
  // Open shell: the beta set travels too.
  store_write_int("closed", 0);
  put("Cb", 5.0, nb * nb);
  put("eb", -5.0, nb);
  path_copy_orbitals(1, 1);
  EXPECT_EQ(get("Cb:001", nb * nb), std::vector<double>(nb * nb, 5.0));
  // Without a basis nothing is saved.
  store_write_int("Nbasis", 0);
  path_copy_orbitals(7, 7);
  EXPECT_EQ(store_exists("Ca:007"), 0);
}
