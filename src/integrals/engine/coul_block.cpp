// Hermite Coulomb block kernels.
#include "integrals/engine/coul_block.hpp"

#include <cmath>
#include <cstdio>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

constexpr double kInvPi32 = 0.17958712212516656;    // 1 / pi^(3/2)

// One output of a pass: output set `set` receives the dot of accumulator
// group `group` with vector `vec` of the outer record's component.
struct PassOut {
  int set, vec, group;
};

// One sweep over all record pairs with one list outside. For every outer
// record the inner list is summed in Hermite space into accumulators (one
// vector of the outer degree per inner component and shift group), then the
// dots with the outer record's vectors are added into out.
struct Pass {
  const PrimitiveRecord* outer;
  const PrimitiveRecord* inner;
  int n_outer, n_inner;   // record counts
  int c_outer, c_inner;   // components per record
  int v_outer, v_inner;   // vectors per component
  int inner_vec;          // vector of the inner component that is scattered
  int inner_deg;          // degree of its gather (its record degree, or one less)
  int outer_is_A;         // output indexing: list_A component j fastest
  int outer_is_bra;       // R = P_outer - P_inner, inner vectors flipped
  int order;              // Boys order of each pair
  const int32_t* shifts;  // cube shift of each group
  int ngroup;
  const PassOut* outs;
  int nout;
  int screen;
  double threshold;
};

void run_pass(const char* routine, double* out, const Pass& ps, int nA, int nB) {
  const int Lo = ps.outer[0].degree, Li = ps.inner[0].degree, No = herm_count(Lo), Ni = herm_count(Li);
  herm_check_degrees(routine, Lo, Li, ps.order - Lo - Li > 0 ? ps.order - Lo - Li : 0);
  const int64_t nacc = static_cast<int64_t>(ps.ngroup) * ps.c_inner * No;
  double* block = mem_alloc_n<double>(kRtuvBlockSize + nacc);
  double* boys = block;
  double* cube = block + (kBoysMaxOrder + 1);
  double* acc = block + kRtuvBlockSize;
  const int64_t blk = static_cast<int64_t>(nA) * nB;
  for (int o = 0; o < ps.n_outer; ++o) {
    const PrimitiveRecord* ro = ps.outer + o;
    vec_set(acc, static_cast<int>(nacc), 0.0);
    for (int i = 0; i < ps.n_inner; ++i) {
      const PrimitiveRecord* ri = ps.inner + i;
      double mu;
      const double s = herm_pair_scale(ro, ri, &mu);
      if (ps.screen && std::fabs(s) < ps.threshold) continue;
      // R is always bra centre minus ket centre.
      const double sg = ps.outer_is_bra ? 1.0 : -1.0;
      const double R[3] = {sg * (ro->centre[0] - ri->centre[0]), sg * (ro->centre[1] - ri->centre[1]),
                           sg * (ro->centre[2] - ri->centre[2])};
      boys_eval(boys, ps.order, mu * (R[0] * R[0] + R[1] * R[1] + R[2] * R[2]), -2.0 * mu, s);
      herm_rtuv(ps.order, R, boys, cube);
      for (int c = 0; c < ps.c_inner; ++c) {
        double* v = ri->buffer1 + static_cast<int64_t>(Ni) * (static_cast<int64_t>(ps.v_inner) * c + ps.inner_vec);
        if (ps.outer_is_bra) herm_flip_odd(v, Li);
        for (int g = 0; g < ps.ngroup; ++g)
          herm_scatter_table[Lo](acc + (static_cast<int64_t>(g) * ps.c_inner + c) * No, cube + ps.shifts[g], v,
                                 herm_gather_table[ps.inner_deg]);
        if (ps.outer_is_bra) herm_flip_odd(v, Li);
      }
    }
    // With the bra inside, the ket side's sign (-1)^|n| goes onto the accumulators.
    if (!ps.outer_is_bra)
      for (int64_t a = 0; a < static_cast<int64_t>(ps.ngroup) * ps.c_inner; ++a) herm_flip_odd(acc + a * No, Lo);
    for (int e = 0; e < ps.nout; ++e) {
      const PassOut& po = ps.outs[e];
      for (int co = 0; co < ps.c_outer; ++co) {
        const double* vo = ro->buffer1 + static_cast<int64_t>(No) * (static_cast<int64_t>(ps.v_outer) * co + po.vec);
        for (int ci = 0; ci < ps.c_inner; ++ci) {
          const double d =
              herm_dot_table[Lo](acc + (static_cast<int64_t>(po.group) * ps.c_inner + ci) * No, vo);
          const int j = ps.outer_is_A ? co : ci, k = ps.outer_is_A ? ci : co;
          out[po.set * blk + static_cast<int64_t>(k) * nA + j] += d;
        }
      }
    }
  }
  mem_free(block);
}

// The plain block with nd shift groups (nddo_c; nd = 1 for the plain block).
void plain_block(const char* routine, double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                 int count_A, int count_B, int nA, int nB, int order, double threshold) {
  const int nd = (order + 1) * (order + 2) / 2;
  vec_set(out, nd * nA * nB, 0.0);
  PassOut outs[6];
  for (int e = 0; e < nd; ++e) outs[e] = {e, 0, e};
  const int32_t* shifts = HermiteDerivativeOffsets[order];
  const int LA = list_A[0].degree, LB = list_B[0].degree;
  Pass ps;
  if (count_A <= count_B) {
    ps = {list_A, list_B, count_A, count_B, nA, nB, 1, 1, 0, LB, 1, 1, order + LA + LB, shifts, nd, outs, nd, 1,
          threshold};
  } else {
    ps = {list_B, list_A, count_B, count_A, nB, nA, 1, 1, 0, LA, 0, 0, order + LA + LB, shifts, nd, outs, nd, 1,
          threshold};
  }
  run_pass(routine, out, ps, nA, nB);
}

// The gradient class: first pass ket outside (ket derivatives), second bra
// outside (bra derivatives, and the value when with_value).
void grad_block(const char* routine, double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                int count_A, int count_B, int nA, int nB, double threshold, int with_value) {
  const int base = with_value ? 1 : 0;
  vec_set(out, (12 + base) * nA * nB, 0.0);
  const int LA = list_A[0].degree, LB = list_B[0].degree;
  static const int32_t zero_shift[1] = {0};
  PassOut first[6], second[7];
  for (int s = 0; s < 6; ++s) first[s] = {6 + base + s, s + 1, 0};
  for (int s = 0; s < 6; ++s) second[s] = {base + s, s + 1, 0};
  if (with_value) second[6] = {0, 0, 0};
  const Pass p1 = {list_B, list_A, count_B, count_A, nB, nA, 7, 7, 0, LA - 1, 0, 0, LA + LB - 1, zero_shift, 1,
                   first, 6, 1, threshold};
  run_pass(routine, out, p1, nA, nB);
  const Pass p2 = {list_A, list_B, count_A, count_B, nA, nB, 7, 7, 0, LB - 1, 1, 1, LA + LB - 1, zero_shift, 1,
                   second, 6 + base, 1, threshold};
  run_pass(routine, out, p2, nA, nB);
}

void point_block(const char* routine, double* out, const double* point, const PrimitiveRecord* list, int count,
                 int n, int nset) {
  vec_set(out, nset * n, 0.0);
  const int L = list[0].degree, N = herm_count(L);
  herm_check_degrees(routine, L, 0, 0);
  double* block = mem_alloc_n<double>(kRtuvBlockSize + N);
  double* boys = block;
  double* cube = block + (kBoysMaxOrder + 1);
  double* acc = block + kRtuvBlockSize;
  const double one = 1.0;
  for (int r = 0; r < count; ++r) {
    const PrimitiveRecord* rec = list + r;
    const double p = rec->exponent, s = rec->prefactor * std::sqrt(p) * kInvPi32;
    const double R[3] = {rec->centre[0] - point[0], rec->centre[1] - point[1], rec->centre[2] - point[2]};
    boys_eval(boys, L, p * (R[0] * R[0] + R[1] * R[1] + R[2] * R[2]), -2.0 * p, s);
    herm_rtuv(L, R, boys, cube);
    vec_set(acc, N, 0.0);
    herm_scatter_table[L](acc, cube, &one, herm_gather_table[0]);
    for (int j = 0; j < n; ++j)
      for (int st = 0; st < nset; ++st)
        out[static_cast<int64_t>(st) * n + j] +=
            herm_dot_table[L](acc, rec->buffer1 + static_cast<int64_t>(N) * (static_cast<int64_t>(nset) * j + st));
  }
  mem_free(block);
}

}  // namespace

void herm_coulomb_block(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B, int32_t count_A,
                        int32_t count_B, int32_t nA, int32_t nB, double threshold) {
  plain_block("herm_coulomb_block", out, list_A, list_B, count_A, count_B, nA, nB, 0, threshold);
}

void herm_coulomb_block_nddo_c(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                               int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, int32_t order,
                               double threshold) {
  // The shift table holds orders 0 to 2; outs and the output sets are sized by it.
  if (order < 0 || order > 2) {
    std::printf("%d: herm_coulomb_block_nddo_c: derivative order %d, only 0, 1 and 2 are supported\n", msg_rank,
                order);
    msg_abort();
  }
  plain_block("herm_coulomb_block_nddo_c", out, list_A, list_B, count_A, count_B, nA, nB, order, threshold);
}

void herm_coulomb_block_grad(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                             int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold) {
  grad_block("herm_coulomb_block_grad", out, list_A, list_B, count_A, count_B, nA, nB, threshold, 0);
}

void herm_coulomb_block_nddo_a(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                               int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold) {
  grad_block("herm_coulomb_block_nddo_a", out, list_A, list_B, count_A, count_B, nA, nB, threshold, 1);
}

void herm_coulomb_block_nddo_b(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                               int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold) {
  vec_set(out, 7 * nA * nB, 0.0);
  static const int32_t zero_shift[1] = {0};
  PassOut outs[7];
  for (int s = 0; s < 7; ++s) outs[s] = {s, s, 0};
  const int LA = list_A[0].degree, LB = list_B[0].degree;
  const Pass ps = {list_A, list_B, count_A, count_B, nA, nB, 7, 1, 0, LB, 1, 1, LA + LB, zero_shift, 1, outs, 7, 1,
                   threshold};
  run_pass("herm_coulomb_block_nddo_b", out, ps, nA, nB);
}

void herm_coulomb_block_3c(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                           int32_t count_A, int32_t count_B, int32_t nA, int32_t nB) {
  vec_set(out, 3 * nA * nB, 0.0);
  static const int32_t zero_shift[1] = {0};
  const PassOut outs[3] = {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}};
  const int LA = list_A[0].degree, LB = list_B[0].degree;
  // list_B is the bra here: outside, R = P_B - P_A, list_A's vectors flipped.
  const Pass ps = {list_B, list_A, count_B, count_A, nB, nA, 4, 1, 0, LA, 0, 1, LA + LB, zero_shift, 1, outs, 3, 0,
                   0.0};
  run_pass("herm_coulomb_block_3c", out, ps, nA, nB);
}

void herm_point_block_nddo_a(double* out, const double* point, const PrimitiveRecord* list, int32_t count,
                             int32_t n) {
  point_block("herm_point_block_nddo_a", out, point, list, count, n, 1);
}

void herm_point_block_nddo_b(double* out, const double* point, const PrimitiveRecord* list, int32_t count,
                             int32_t n) {
  point_block("herm_point_block_nddo_b", out, point, list, count, n, 7);
}
