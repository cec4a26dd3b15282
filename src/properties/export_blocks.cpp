// Machine-readable blocks of the report: a packed density matrix ("dm>"),
// points and potentials of an isodensity surface ("esp>") and orbitals with
// their energies ("ce>"). With the line prefix cut off every block is an
// input group of this program, so a block cut out of a report can be given
// back as input.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "properties/properties.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void prop_print_matrix(const char* source, const char* group, const char* variable, int N) {
  if (!msg_master) return;
  const char* prefix = "dm>";
  const int64_t nn = int64_t(N) * (N + 1) / 2;
  double* D = mem_alloc_n<double>(nn);
  if (nn > 0) store_read(source, 0, D, 8 * nn);
  std::printf("%s$%s\n", prefix, group);
  std::printf("%s %s=\n", prefix, variable);
  for (int i = 0; i < N; ++i) {
    std::printf("%s", prefix);
    const double* row = D + int64_t(i) * (i + 1) / 2;
    for (int j = 0; j <= i; ++j) std::printf(" %+22.15e", std::fabs(row[j]) < 1e-20 ? 0.0 : row[j]);
    std::printf("\n");
  }
  std::printf("%s$end\n", prefix);
  mem_free(D);
}

void prop_print_esp(const char* surface, const char* potential, int N) {
  if (!msg_master) return;
  double* r = mem_alloc_n<double>(4 * int64_t(N));
  double* v = mem_alloc_n<double>(N);
  if (N > 0) {
    store_read(surface, 0, r, 32 * int64_t(N));
    store_read(potential, 0, v, 8 * int64_t(N));
  }
  std::printf("esp>$esp\n");
  std::printf("esp> N=%d\n", N);
  std::printf("esp> r=\n");
  for (int i = 0; i < N; ++i) std::printf("esp> %15.10lf %15.10lf %15.10lf\n", r[3 * i], r[3 * i + 1], r[3 * i + 2]);
  std::printf("esp> w=\n");
  for (int i = 0; i < N; ++i) std::printf("esp> %15.10lf\n", r[3 * int64_t(N) + i]);
  std::printf("esp> v=\n");
  for (int i = 0; i < N; ++i) std::printf("esp> %15.10lf\n", v[i]);
  std::printf("esp>$end\n");
  std::fflush(stdout);
  mem_free(r);
}

void prop_print_projected_orbitals(const char* coefficients, const char* energies, const char* prefix,
                                   const char* spin, int n) {
  if (!msg_master) return;
  double* C = mem_alloc_n<double>(int64_t(n) * n);
  double* e = mem_alloc_n<double>(n);
  if (n > 0) {
    store_read(coefficients, 0, C, 8 * int64_t(n) * n);
    store_read(energies, 0, e, 8 * int64_t(n));
  }
  std::printf("%s$ce\n", prefix);
  std::printf("%s N=%d\n", prefix, n);
  for (int k = 0; k < n; ++k) {
    // C(%d) names the orbital's first coefficient in the whole array.
    std::printf("%s e%s(%d)=%+13.10lf C%s(%d)=", prefix, spin, k + 1, e[k], spin, n * k + 1);
    for (int m = 0; m < n; ++m) {
      if (m % 5 == 0) std::printf("\n%s", prefix);
      std::printf(" %+12.10lf", C[int64_t(k) * n + m]);
    }
    std::printf("\n");
  }
  std::printf("%s$end\n", prefix);
  mem_free(C);
}
