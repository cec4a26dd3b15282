// Table-driven checks of distributed kernels against plain loops: every
// operand is filled with deterministic values in the declared shape, the
// result starts from values (or NaN where it must not be read), the kernel
// runs on all processes, and the gathered result is compared with the
// formula written as loops over whole arrays.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace tkt {

using I = int64_t;

// Positional views of whole arrays: (p, q, r, s) at p + d1 (q + d2 (r + d3 s)).
struct V4 {
  const double* p;
  I d1, d2, d3;
  double operator()(I a, I b, I c, I d) const { return p[a + d1 * (b + d2 * (c + d3 * d))]; }
};
struct M4 {
  double* p;
  I d1, d2, d3;
  double& operator()(I a, I b, I c, I d) const { return p[a + d1 * (b + d2 * (c + d3 * d))]; }
};
struct V2 {
  const double* p;
  I d1;
  double operator()(I a, I b) const { return p[a + d1 * b]; }
};
struct M2 {
  double* p;
  I d1;
  double& operator()(I a, I b) const { return p[a + d1 * b]; }
};

struct Op {
  const char* name;
  TcShape s;  // nblocks 0: a master-only array (rows, cols)
  I size() const { return s.nblocks == 0 ? I{s.rows} * s.cols : I{s.rows} * s.cols * s.slices * s.nblocks; }
};

inline Op d4(const char* n, int a, int b, int c, int d) { return {n, {a, b, c, d, 1}}; }
inline Op d2(const char* n, int a, int b) { return {n, {a, b, 0, 0, 1}}; }

enum class Form { accumulate, scaled, overwrite };

struct Case {
  std::string kernel;
  Form form;
  Op z;
  std::vector<Op> in;
  std::function<void(double alpha, double beta)> call;
  // C from the whole inputs (in the order of in), C zeroed by the caller.
  std::function<void(const std::vector<const double*>& in, double* C)> ref;
  bool alpha = true;  // false: the kernel has no scale factor
};

// Runs every update form of the case and compares with the reference.
inline void check(const Case& c) {
  std::vector<std::vector<double>> in;
  int seed = 11;
  for (const Op& o : c.in) {
    tc_create_array(o.name, o.s.rows, o.s.cols, o.s.slices, o.s.nblocks, 1);
    in.push_back(ta::values(seed++, o.size()));
    ta::put(o.name, o.s, 0, in.back());
  }
  tc_create_array(c.z.name, c.z.s.rows, c.z.s.cols, c.z.s.slices, c.z.s.nblocks, 1);
  std::vector<const double*> ptr;
  for (auto& v : in) ptr.push_back(v.data());
  std::vector<double> C(c.z.size(), 0.0);
  c.ref(ptr, C.data());
  const std::vector<double> z0 = ta::values(3, c.z.size());
  const std::vector<double> nan(c.z.size(), std::numeric_limits<double>::quiet_NaN());
  struct Run {
    double alpha, beta;
    bool nan_start;
  };
  std::vector<Run> runs;
  const double a = c.alpha ? -0.7 : 1.0;
  switch (c.form) {
    case Form::accumulate: runs = {{a, 1.0, false}}; break;
    case Form::scaled: runs = {{a, 0.0, true}, {a, 0.5, false}, {a, 1.0, false}}; break;
    case Form::overwrite: runs = {{a, 0.0, true}}; break;
  }
  double scale = 1.0;
  for (double v : C) scale = std::max(scale, std::fabs(v));
  for (const Run& r : runs) {
    ta::put(c.z.name, c.z.s, 0, r.nan_start ? nan : z0);
    c.call(r.alpha, r.beta);
    const std::vector<double> got = ta::get(c.z.name, c.z.s, 0);
    double worst = 0.0;
    for (size_t p = 0; p < C.size(); ++p) {
      const double old = r.nan_start ? 0.0 : z0[p];
      const double expect = (c.form == Form::accumulate ? old : r.beta * old) + r.alpha * C[p];
      const double d = std::fabs(got[p] - expect);
      worst = std::isnan(d) ? std::numeric_limits<double>::infinity() : std::max(worst, d);
    }
    EXPECT_LE(worst, 1e-12 * scale) << c.kernel << " beta " << r.beta << " on " << msg_nproc << " processes";
  }
  tc_free_array(c.z.name);
  for (auto o = c.in.rbegin(); o != c.in.rend(); ++o) tc_free_array(o->name);
}

}  // namespace tkt
