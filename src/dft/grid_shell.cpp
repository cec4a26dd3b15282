#include "dft/grid_shell.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <utility>

#include "dft/lebedev.hpp"
#include "runtime/msg.hpp"

namespace {

// Orders the points order[lo .. hi) (indices into xyz, 3 per point) into
// runs of block points by halving along the widest coordinate.
void bisect_points(const double* xyz, int32_t* order, int lo, int hi, int block) {
  if (hi - lo <= block) return;
  double mn[3] = {xyz[3 * order[lo]], xyz[3 * order[lo] + 1], xyz[3 * order[lo] + 2]};
  double mx[3] = {mn[0], mn[1], mn[2]};
  for (int t = lo + 1; t < hi; ++t)
    for (int c = 0; c < 3; ++c) {
      mn[c] = std::min(mn[c], xyz[3 * order[t] + c]);
      mx[c] = std::max(mx[c], xyz[3 * order[t] + c]);
    }
  int axis = 0;
  for (int c = 1; c < 3; ++c)
    if (mx[c] - mn[c] > mx[axis] - mn[axis]) axis = c;
  const int runs = (hi - lo + block - 1) / block;
  const int mid = lo + (runs + 1) / 2 * block;
  // Ties broken by the index, so that the order does not depend on the
  // library's selection algorithm.
  std::nth_element(order + lo, order + mid, order + hi, [&](int32_t i, int32_t j) {
    const double xi = xyz[3 * i + axis], xj = xyz[3 * j + axis];
    return xi < xj || (xi == xj && i < j);
  });
  bisect_points(xyz, order, lo, mid, block);
  bisect_points(xyz, order, mid, hi, block);
}

}  // namespace

const int32_t* grid_shell_compact_order(int n, int block) {
  // One order per rule and block size, made on first use and kept for the
  // run, so that a pointer handed out stays valid while other passes ask
  // for other block sizes.
  static std::map<std::pair<int, int>, std::unique_ptr<int32_t[]>> orders;
  if (lebedev_rule(n) == nullptr || block < 1) {
    std::printf("\n grid_shell_compact_order: no Lebedev rule with %d points (block %d)\n", n, block);
    msg_abort();
  }
  std::unique_ptr<int32_t[]>& order = orders[{n, block}];
  if (!order) {
    auto xyz = std::make_unique<double[]>(3 * static_cast<size_t>(n));
    auto w = std::make_unique<double[]>(n);
    lebedev_points(n, xyz.get(), w.get());
    order = std::make_unique<int32_t[]>(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    bisect_points(xyz.get(), order.get(), 0, n, block);
  }
  return order.get();
}

void grid_radial_point(double* r, double* w, int n, int i, double a) {
  const double x = (i + 1.0) / (n + 1.0);
  const double x3 = x * x * x;
  *r = -a * std::log(1.0 - x3);
  *w = 3.0 * a * x * x / ((n + 1.0) * (1.0 - x3));
}

namespace {

// Point p of a shell from its unit-sphere point u and weight v (xyz, w of
// point p written), with f the frame, c the centre, factor the weight factor.
inline void shell_point(const double* u, double v, double* q, double* wp, const double* f, const double* c, double r,
                        double factor) {
  const double x = u[0], y = u[1], z = u[2];
  q[0] = r * (x * f[0] + y * f[3] + z * f[6]) + c[0];
  q[1] = r * (x * f[1] + y * f[4] + z * f[7]) + c[1];
  q[2] = r * (x * f[2] + y * f[5] + z * f[8]) + c[2];
  *wp = v * factor;
}

// The frame, with an all-zero F (never computed) taken as the identity.
const double* frame_or_identity(const double F[9]) {
  static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool zero = true;
  for (int k = 0; k < 9; ++k) zero = zero && F[k] == 0.0;
  return zero ? kIdentity : F;
}

}  // namespace

namespace {

// The unit-sphere rule with n points (lebedev_points: 3 coordinates per
// point, then the n weights), made on first use and kept for the run: the
// passes make the same few rules for thousands of shells. A size that is
// not a rule ends the run with a message naming the caller.
const double* unit_rule(int n, const char* caller) {
  static std::unique_ptr<double[]> rules[LEBEDEV_NRULE];
  const LebedevRule* rule = lebedev_rule(n);
  if (rule == nullptr) {
    std::printf("\n %s: no rule with %d points\n", caller, n);
    msg_abort();
  }
  std::unique_ptr<double[]>& u = rules[rule - lebedev_rule_table];
  if (!u) {
    u = std::make_unique<double[]>(4 * static_cast<size_t>(n));
    lebedev_points(n, u.get(), u.get() + 3 * static_cast<size_t>(n));
  }
  return u.get();
}

}  // namespace

void grid_shell_points(int n, double* xyz, double* w, const double* centre, const double F[9],
                       double r, double wr) {
  const double* u = unit_rule(n, "grid_shell_points");
  const double* v = u + 3 * static_cast<size_t>(n);
  const double* f = frame_or_identity(F);
  const double c[3] = {centre ? centre[0] : 0.0, centre ? centre[1] : 0.0, centre ? centre[2] : 0.0};
  const double factor = ((r * (4.0 * std::numbers::pi)) * r) * wr;  // 4 pi r^2 times the radial weight
  for (int p = 0; p < n; ++p) shell_point(u + 3 * p, v[p], xyz + 3 * p, w + p, f, c, r, factor);
}

void grid_shell_points_subset(int n, const int32_t* idx, int count, double* xyz, double* w, const double* centre,
                              const double F[9], double r, double wr) {
  const double* u = unit_rule(n, "grid_shell_points_subset");
  const double* v = u + 3 * static_cast<size_t>(n);
  const double* f = frame_or_identity(F);
  const double c[3] = {centre ? centre[0] : 0.0, centre ? centre[1] : 0.0, centre ? centre[2] : 0.0};
  const double factor = ((r * (4.0 * std::numbers::pi)) * r) * wr;
  for (int t = 0; t < count; ++t) {
    const int p = idx[t];
    shell_point(u + 3 * p, v[p], xyz + 3 * p, w + p, f, c, r, factor);
  }
}

int grid_neighbour_atoms(int natom, const double* xyz, const double* ext2, int a, int32_t* list,
                         int32_t* own, double r) {
  int count = 0;
  if (natom <= 0) {
    list[0] = -1;
    return 0;
  }
  const double* ra = xyz + 3 * a;
  for (int j = 0; j < natom; ++j) {
    const double dx = xyz[3 * j] - ra[0];
    const double dy = xyz[3 * j + 1] - ra[1];
    const double dz = xyz[3 * j + 2] - ra[2];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz) - r;  // distance outside the sphere
    if (j == a) *own = count;
    if (j == a || d < 0.0 || d * d < ext2[j]) list[count++] = j;
  }
  list[count] = -1;
  return count;
}
