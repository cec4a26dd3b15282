/*
 * Evaluates contracted basis functions and their derivatives at grid points, one point at a time
 * or in batches. The point evaluators share one template that walks the atom list, sums the radial
 * factors over the primitives in reach, and combines them with the solid harmonics by the Leibniz
 * rule. The batched entries take scratch memory sized for the whole basis, then call through a
 * table of kernels chosen for the processor on first use. That table is the only mutable state
 * shared between calls. Records should pass grid_ao_check_basis first, because the evaluators use
 * its limits and exponent order without testing them.
 */
#include "dft/grid_ao.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dft/grid_ao_lanes.hpp"
#include "integrals/harmonics/solid.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

using grid_ao_lanes::leibniz_group;
using grid_ao_lanes::radial_add;
using grid_ao_lanes::radial_derivatives;

template <int D>
void solid(double* out, double* pt, int n) {
  if constexpr (D == 0) solid_harmonics(out, pt, n);
  if constexpr (D == 1) solid_harmonics_d1(out, pt, n);
  if constexpr (D == 2) solid_harmonics_d2(out, pt, n);
  if constexpr (D == 3) solid_harmonics_d3(out, pt, n);
}

template <int D>
int ao_values(const Basis* basis, const double* point, const int32_t* atoms, double* values, int32_t* index,
              int32_t* atom_start) {
  // Doubles per function: D = 2 gives G = 10 (value, 3 first and 6 second derivatives) and K = 3
  // radial sums.
  constexpr int G = solid_group_size(D);
  constexpr int K = D + 1;  // radial sums kept
  PointRecord pt;
  // Both arrays have fixed size, so lmax and S of every listed atom must lie within the limits
  // that grid_ao_check_basis enforces.
  double harm[kSolidCount * G];
  double R[kBasMaxShells * K];
  int count = 0;
  int i = 0;
  for (; atoms[i] >= 0; ++i) {
    const int a = atoms[i];
    atom_start[i] = count;
    const AtomBasis* rec = basis->atoms[a];
    const double* A = basis->xyz + 3 * a;
    const double d[3] = {point[0] - A[0], point[1] - A[1], point[2] - A[2]};
    const double s = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // atom_start[i] is already set, so a skipped atom gets an empty range. E is tested first
    // because ext[0] has no meaning without primitives.
    if (rec->E == 0 || s > rec->ext[0]) continue;
    pt[1] = d[0];
    pt[2] = d[1];
    pt[3] = d[2];
    solid<D>(harm, pt, rec->lmax);
    const int S = rec->S;
    for (int j = 0; j < S * K; ++j) R[j] = 0.0;
    for (int p = 0; p < rec->E; ++p) {
      // Each primitive has its own cutoff. One that is out of reach adds nothing, so a contraction
      // made only of such primitives keeps sums of exactly 0 and is dropped below.
      if (s > rec->ext[p]) continue;
      radial_add<K>(R, rec, p, std::exp(-rec->exps[p] * s));
    }
    const int first = basis->atom_first[a];
    for (int j = 0; j < S; ++j) {
      bool zero = true;
      // All K sums must vanish, since R[0] can cancel to 0 where a derivative sum does not.
      for (int k = 0; k < K; ++k) zero = zero && R[j * K + k] == 0.0;
      if (zero) continue;
      double gd[G];
      radial_derivatives<D>(gd, d, R + j * K);
      const int l = rec->con_l[j];
      const int f0 = first + rec->con_first[j];
      // Harmonics of degree l occupy groups l^2 to (l+1)^2 - 1: for l = 2 these are groups 4 to 8,
      // which become functions f0 to f0 + 4.
      for (int q = l * l; q < (l + 1) * (l + 1); ++q) {
        const double* h = harm + q * G;
        double* out = values + static_cast<int64_t>(count) * G;
        leibniz_group<G>(gd, h, [&](int c, double v) { out[c] = v; });
        index[count++] = f0 + (q - l * l);
      }
    }
  }
  // Here i is the list length, so this closing entry makes atom_start[i + 1] - atom_start[i] valid
  // for the last atom too.
  atom_start[i] = count;
  return count;
}

}  // namespace

int grid_ao_values(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                   int32_t* index, int32_t* atom_start) {
  return ao_values<0>(basis, point, atoms, values, index, atom_start);
}

int grid_ao_values_d1(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start) {
  return ao_values<1>(basis, point, atoms, values, index, atom_start);
}

int grid_ao_values_d2(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start) {
  return ao_values<2>(basis, point, atoms, values, index, atom_start);
}

int grid_ao_values_d3(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start) {
  return ao_values<3>(basis, point, atoms, values, index, atom_start);
}

int grid_ao_values_order(int q, const Basis* basis, const double* point, const int32_t* atoms,
                         double* values, int32_t* index, int32_t* atom_start) {
  // Any q outside 0..2, negative ones included, runs order 3, whereas the batched entry clamps a
  // negative q to 0.
  switch (q) {
    case 0: return ao_values<0>(basis, point, atoms, values, index, atom_start);
    case 1: return ao_values<1>(basis, point, atoms, values, index, atom_start);
    case 2: return ao_values<2>(basis, point, atoms, values, index, atom_start);
    default: return ao_values<3>(basis, point, atoms, values, index, atom_start);
  }
}

// The batched evaluators on 8 points per 512-bit vector (grid_ao_avx512.cpp),
// on 4 points per 256-bit vector (grid_ao_avx2.cpp) and on 2 points per
// 128-bit vector, with fused multiply-add instructions (grid_ao_fma.cpp).
grid_ao_lanes::BatchFns grid_ao_batch_fns_avx512();
grid_ao_lanes::BatchFns grid_ao_batch_fns_avx2();
grid_ao_lanes::BatchFns grid_ao_batch_fns_fma();

namespace {

struct Isa {};  // this file's own copy of the kernels

// Two lanes: the vectors every x86-64 processor has.
using AoV2 = double __attribute__((vector_size(16)));

using grid_ao_lanes::BatchFns;

// Highest level this processor can run. Level 1 needs both avx2 and fma because its kernels are
// compiled for the two together.
int batch_top_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 2;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 1;
#endif
  return 0;
}

// Level 0 takes the fused multiply-adds as instructions where the processor
// has them, as calls of the C library's fma elsewhere: the same bits.
BatchFns batch_at(int level) {
#if defined(__x86_64__)
  // The level is not checked against the processor here; callers pass at most batch_top_level().
  if (level >= 2) return grid_ao_batch_fns_avx512();
  if (level == 1) return grid_ao_batch_fns_avx2();
  if (__builtin_cpu_supports("fma")) return grid_ao_batch_fns_fma();
#endif
  return grid_ao_lanes::batch_fns_of<AoV2, Isa>();
}

// Returns a reference so that grid_ao_batch_set_isa can replace the table in place. The first call
// is initialised once even with several threads, but a later replacement is a plain assignment and
// must not overlap with evaluations.
BatchFns& batch_fns() {
  static BatchFns fns = batch_at(batch_top_level());
  return fns;
}

// The largest per-atom counts of the basis (the evaluators' work space).
grid_ao_lanes::BatchLimits batch_limits(const Basis* basis) {
  // Starting at 1, 1, 0 keeps the work space nonempty even for a basis without atoms or
  // primitives.
  grid_ao_lanes::BatchLimits lim{1, 1, 0};
  for (int a = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    lim.smax = std::max(lim.smax, r->S);
    lim.emax = std::max(lim.emax, r->E);
    lim.lmax = std::max(lim.lmax, r->lmax);
  }
  return lim;
}

}  // namespace

int grid_ao_values_batch(int q, const Basis* basis, const double* xyz, int n, const int32_t* atoms, double* values,
                         int ld, int32_t* index, int32_t* atom_start) {
  const grid_ao_lanes::BatchLimits lim = batch_limits(basis);
  const int D = std::clamp(q, 0, 3);
  // Sized for GRID_AO_LANES lanes whatever kernel is active, which also covers the narrower
  // vectors. D must be the clamped order passed to the kernel, since the harmonics' share grows
  // with it.
  double* work = mem_alloc_n<double>(grid_ao_lanes::work_doubles(D, ld, GRID_AO_LANES, lim));
  const int count = batch_fns().values(D, basis, xyz, n, atoms, values, ld, index, atom_start, work, lim);
  mem_free(work);
  return count;
}

void grid_ao_sums_batch(const Basis* basis, const double* xyz, int n, const int32_t* atoms, const double* coef,
                        int nset, const double* const* dens, double* rho, int ld, double* out, int lo, int32_t* index,
                        int32_t* atom_start) {
  const grid_ao_lanes::BatchLimits lim = batch_limits(basis);
  // Order 0 suffices, as these sums use function values only.
  double* work = mem_alloc_n<double>(grid_ao_lanes::work_doubles(0, ld, GRID_AO_LANES, lim));
  batch_fns().sums(std::clamp(nset, 0, 2), basis, xyz, n, atoms, coef, dens, rho, ld, out, lo, index, atom_start, work,
                   lim);
  mem_free(work);
}

int grid_ao_values_sums_batch(int q, const Basis* basis, const double* xyz, int n, const int32_t* atoms,
                              double* values, int ld, int32_t* index, int32_t* atom_start, const double* coef,
                              double* out, int lc) {
  const grid_ao_lanes::BatchLimits lim = batch_limits(basis);
  // Orders above 1 run as order 1, so values and out then hold 4 components per function.
  const int D = std::clamp(q, 0, 1);
  double* work = mem_alloc_n<double>(grid_ao_lanes::work_doubles(D, ld, GRID_AO_LANES, lim));
  const int count =
      batch_fns().values_sums(D, basis, xyz, n, atoms, values, ld, index, atom_start, coef, out, lc, work, lim);
  mem_free(work);
  return count;
}

void grid_ao_entry_sums_batch(int q, const Basis* basis, const double* xyz, int n, const int32_t* atoms, int nv,
                              const double* const* coef, double* const* out, int lo, int32_t* index,
                              int32_t* atom_start) {
  // Checked rather than clamped: the kernel choice treats any larger nv as three vectors, which
  // would leave the further outputs without sums.
  if (nv < 1 || nv > GRID_AO_ENTRY_SUMS_MAX) {
    std::printf("\n grid_ao_entry_sums_batch: %d coefficient vectors (1 to %d)\n", nv, GRID_AO_ENTRY_SUMS_MAX);
    msg_abort();
  }
  const grid_ao_lanes::BatchLimits lim = batch_limits(basis);
  // Rounds n up to whole lanes: n = 13 gives 20 / 8 * 8 = 16, and n = 0 gives 8. The kernel also
  // zeroes this many points for entries that emit nothing, so lo must be at least ld.
  const int D = std::clamp(q, 1, 2), ld = (std::max(n, 1) + GRID_AO_LANES - 1) / GRID_AO_LANES * GRID_AO_LANES;
  double* work = mem_alloc_n<double>(grid_ao_lanes::work_doubles(D, ld, GRID_AO_LANES, lim));
  batch_fns().entry_sums(D, nv, basis, xyz, n, atoms, ld, coef, out, lo, index, atom_start, work, lim);
  mem_free(work);
}

int grid_ao_batch_set_isa(int level) {
  const int top = batch_top_level();
  // With top = 1, levels -1 and 2 both become 1, while 0 stays 0.
  const int use = level < 0 || level > top ? top : level;
  batch_fns() = batch_at(use);
  return use;
}

void grid_ao_check_basis(const Basis* basis, const char* name, const char* pass) {
  for (int a = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    const char* fault = nullptr;
    if (r->lmax > GRID_AO_MAX_L) fault = "angular momentum above 9";
    if (r->S > kBasMaxShells) fault = "more contracted shells than the evaluators hold";
    // Each contraction's l is tested as well as lmax, because it selects the harmonic groups read.
    // The loop runs only once S is known to be within bounds.
    for (int j = 0; j < r->S && !fault; ++j)
      if (r->con_l[j] < 0 || r->con_l[j] > GRID_AO_MAX_L) fault = "angular momentum above 9";
    for (int p = 0; p < r->E && !fault; ++p) {
      // Written as a negation so that a NaN exponent fails too. Equal neighbouring exponents pass;
      // a descending pair is refused because the evaluators take the first primitive's extent as
      // the widest.
      if (!(r->exps[p] > 0.0)) fault = "exponent not positive";
      else if (p > 0 && r->exps[p] < r->exps[p - 1]) fault = "exponents not in ascending order";
    }
    if (fault) {
      std::printf("\n %s: atom %d of '%s': %s\n", pass, a + 1, name, fault);
      msg_abort();
    }
  }
}
