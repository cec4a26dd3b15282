// Set-up of the complex full-space arrays: the packed Hermitian overlap and
// Hamiltonian become full row-major squares with element (i, j), j <= i,
// from slot i(i+1)/2 + j and its conjugate at (j, i), the conjugate written
// last (so a diagonal element with an imaginary part, which no Hermitian
// matrix has, ends conjugated); the integrals are the dense expansion of
// the stream.
#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/reference/twocomponent/zhf.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// One shell of n functions with random values: x and y of every (i, j, k, l).
void write_one_shell_stream(const char* name, int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  const int32_t first[2] = {0, n};
  const int32_t m = 2 * n * n * n * n;
  Int2eStreamWriter w;
  int2e_stream_begin(&w, name, first, 1, m, 1, m, 2);
  std::vector<double> values(2 * static_cast<size_t>(m));
  for (double& v : values) v = u(rng);
  const int32_t word[4] = {0, 0, 0, 0};
  int2e_stream_append(&w, word, values.data(), m);
  int2e_stream_end(&w);
}

TEST(ComplexSetup, HermitianSquaresAndDenseIntegrals) {
  test_runtime_init();
  const int n = 4;
  const int64_t tri = n * (n + 1) / 2, n2 = n * n, n4 = n2 * n2;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<cplx> S(tri), H(tri);
  for (cplx& z : S) z = cplx(u(rng), u(rng));
  for (cplx& z : H) z = cplx(u(rng), u(rng));
  store_write("Sp", 0, S.data(), 16 * tri);
  store_write("Hp", 0, H.data(), 16 * tri);
  write_one_shell_stream("Vs", n, rng);
  for (const char* name : {"ci_Snn", "ci_Hnn"}) store_alloc(name, 16 * n2);
  store_alloc("ci_Vnnnn", 16 * n4);
  oo_setup_complex("ci_Snn", "ci_Hnn", "ci_Vnnnn", "Sp", "Hp", "Vs", n);
  std::vector<cplx> Sf(n2), Hf(n2), V(n4), R(n4);
  store_read("ci_Snn", 0, Sf.data(), 16 * n2);
  store_read("ci_Hnn", 0, Hf.data(), 16 * n2);
  store_read("ci_Vnnnn", 0, V.data(), 16 * n4);
  ref_expand_complex_integrals("Rs", "Vs");
  store_read("Rs", 0, R.data(), 16 * n4);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int64_t t = i * (i + 1) / 2 + j;
      for (auto [full, packed] : {std::pair{&Sf, &S}, std::pair{&Hf, &H}}) {
        EXPECT_EQ((*full)[j * n + i], std::conj((*packed)[t])) << i << " " << j;
        if (i != j) EXPECT_EQ((*full)[i * n + j], (*packed)[t]) << i << " " << j;
      }
    }
  EXPECT_EQ(V, R);
  for (const char* name : {"Rs", "ci_Vnnnn", "ci_Hnn", "ci_Snn", "Vs", "Hp", "Sp"}) store_free(name);
}

}  // namespace
