// First-order doubles with non-diagonal Fock blocks on water (def2-svp):
// after random rotations among the occupied and among the virtual
// orbitals the conjugate-gradient solvers give canonical MP2 (energy and
// rotated amplitudes) and rotated one-particle outputs; both solvers make
// the same passes with full pair domains; an iteration limit of 0 and a
// zero right-hand side; on 1 to 4 processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// An orthogonal n x n matrix (column k at k n) from deterministic values by
// Gram-Schmidt, each column orthogonalised twice.
Vec orthogonal(int n, int seed) {
  Vec U = ta::values(seed, static_cast<int64_t>(n) * n);
  for (int k = 0; k < n; ++k) {
    double* u = U.data() + static_cast<size_t>(k) * n;
    // Runs twice over the k finished columns: for k = 2, l = 0, 1, 2, 3 projects against columns
    // 0, 1, 0, 1, the second round removing what rounding left of the first. For k = 0 the loop is
    // empty, so l % 0 is never evaluated.
    for (int l = 0; l < 2 * k; ++l) {
      const double* w = U.data() + static_cast<size_t>(l % k) * n;
      double s = 0.0;
      for (int p = 0; p < n; ++p) s += u[p] * w[p];
      for (int p = 0; p < n; ++p) u[p] -= s * w[p];
    }
    // Each column is normalised before the next one uses it, which is why the projection above
    // needs no division by the norm of w. The starting columns must be linearly independent, or s
    // would vanish here.
    double s = 0.0;
    for (int p = 0; p < n; ++p) s += u[p] * u[p];
    for (int p = 0; p < n; ++p) u[p] /= std::sqrt(s);
  }
  return U;
}

// X'(a,b,i,j) = sum Uv(a',a) Uv(b',b) Uo(i',i) Uo(j',j) X(a',b',i',j'), one
// index at a time; element (a,b,i,j) at a + nv (b + nv (i + no j)).
Vec rotate4(const Vec& X, const Vec& Uo, const Vec& Uv, int no, int nv) {
  const int dims[4] = {nv, nv, no, no};
  Vec cur = X, next(X.size());
  for (int axis = 0; axis < 4; ++axis) {
    const Vec& U = axis < 2 ? Uv : Uo;
    const int n = dims[axis];
    int64_t stride = 1;
    // The stride is the product of the dimensions below this axis, and outer counts what lies
    // above it. With nv = 3 and no = 2, axis 2 has n = 2, stride 9 and outer 36 / 18 = 2, so s = a
    // + 3 b, p = i and o = j.
    for (int k = 0; k < axis; ++k) stride *= dims[k];
    const int64_t outer = static_cast<int64_t>(X.size()) / (stride * n);
    for (int64_t o = 0; o < outer; ++o)
      for (int64_t s = 0; s < stride; ++s)
        for (int q = 0; q < n; ++q) {
          double v = 0.0;
          for (int p = 0; p < n; ++p) v += U[static_cast<size_t>(q) * n + p] * cur[(o * n + p) * stride + s];
          next[(o * n + q) * stride + s] = v;
        }
    // After each axis the result becomes the input of the next, so cur holds the fully rotated
    // tensor once the loop ends. Doing one axis at a time costs a single sum of length n per
    // element instead of a fourfold sum.
    std::swap(cur, next);
  }
  return cur;
}

// U^T diag(e) U, and U^T M U for a full symmetric M.
Vec rotate2(const Vec& M, const Vec& U, int n) {
  // R(p,q) is the sum over r and s of U(r,p) M(r,s) U(s,q), with column p of U starting at p n as
  // orthogonal stores it. Diagonal energies have to be passed as a full matrix.
  Vec R(static_cast<size_t>(n) * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      double v = 0.0;
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s)
          v += U[static_cast<size_t>(p) * n + r] * M[static_cast<size_t>(r) + static_cast<size_t>(n) * s] *
               U[static_cast<size_t>(q) * n + s];
      R[static_cast<size_t>(p) + static_cast<size_t>(n) * q] = v;
    }
  return R;
}

// The loop follows the length of a, so b must be at least as long. An empty a gives 0, which
// matters for the members of Solved that the b variant leaves empty.
double max_diff(const Vec& a, const Vec& b) {
  double m = 0.0;
  for (size_t p = 0; p < a.size(); ++p) m = std::max(m, std::fabs(a[p] - b[p]));
  return m;
}

// Collects the rest of the line after each occurrence of tag, as text, so comparing two lists
// compares every printed digit. If the last line has no newline, q is npos and substr stops at the
// end of the string.
std::vector<std::string> norms(const std::string& out, const char* tag) {
  std::vector<std::string> g;
  for (size_t p = out.find(tag); p != std::string::npos; p = out.find(tag, p + 1)) {
    const size_t q = out.find('\n', p);
    g.push_back(out.substr(p + std::string(tag).size(), q - p - std::string(tag).size()));
  }
  return g;
}

// The test fills this by position, so the order of the shapes counts. The orbital energies o1 and
// v1 are stored as single rows, 1 x no and 1 x nv.
struct Arrays {
  int no, nv;
  TcShape dd, oo, vv, o1, v1;
};

void put_problem(const Arrays& s, const Vec& K, const Vec& Foo, const Vec& Fvv) {
  Vec eo(s.no), ev(s.nv);
  // Step no + 1 walks down the diagonal: for no = 4 and i = 2 it reads element 10 = 2 + 4 * 2. For
  // a rotated Fock matrix these are its diagonal elements, no longer the orbital energies.
  for (int i = 0; i < s.no; ++i) eo[i] = Foo[static_cast<size_t>(i) * (s.no + 1)];
  for (int a = 0; a < s.nv; ++a) ev[a] = Fvv[static_cast<size_t>(a) * (s.nv + 1)];
  ta::put("t.K", s.dd, 0, K);
  ta::put("t.Foo", s.oo, 0, Foo);
  ta::put("t.Fvv", s.vv, 0, Fvv);
  ta::put("t.eo", s.o1, 0, eo);
  ta::put("t.ev", s.v1, 0, ev);
}

struct Solved {
  Vec T, Poo, Pvv, Pvvoo;
  double E = 0.0;
  std::string out;
};

Solved solve(const Arrays& s, int iterations, double threshold, bool b_variant = false) {
  const double eref = -1.0;
  // A marker value: if the solver leaves etot alone, E comes out as 12345 + 1 = 12346, which the
  // run with limit 0 checks for.
  double etot = 12345.0;
  if (msg_master) testing::internal::CaptureStdout();
  if (b_variant) {
    // This solver takes neither an iteration limit nor an energy, so iterations is ignored, E
    // keeps the marker value and Poo, Pvv and Pvvoo stay empty.
    amp_first_order_solve_b("t.Foo", "t.Fvv", "t.eo", "t.ev", "t.K", "t.T", s.no, s.nv, threshold);
  } else {
    amp_first_order_solve("t.Foo", "t.Fvv", "t.eo", "t.ev", "t.K", "t.T", "t.Poo", "t.Pvv", "t.Pvvoo", "t.L", &eref,
                          &etot, s.no, s.nv, iterations, threshold);
  }
  Solved r;
  if (msg_master) r.out = testing::internal::GetCapturedStdout();
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  r.E = etot - eref;
  // The results are copied out of the named arrays because the next solve writes to the same
  // names; the test compares several runs with each other.
  r.T = ta::get("t.T", s.dd, 0);
  if (!b_variant) {
    r.Poo = ta::get("t.Poo", s.oo, 0);
    r.Pvv = ta::get("t.Pvv", s.vv, 0);
    r.Pvvoo = ta::get("t.Pvvoo", s.dd, 0);
  }
  return r;
}

TEST(FirstOrderWater, RotatedOrbitalsGiveCanonicalMp2) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();

  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na"), Nc = 1;
  // One core orbital is left out of the correlation treatment, so N = Nc + no + nv; nv is
  // therefore counted from na, not from no.
  const int no = na - Nc, nv = N - na;
  const Arrays s{no, nv, {nv, nv, no, no, 1}, {no, no, 0, 0, 1}, {nv, nv, 0, 0, 1}, {1, no, 0, 0, 1}, {1, nv, 0, 0, 1}};
  const TranClosedNames names = tran_closed_default_names();
  tran_closed_create(names, N, Nc, no, nv, 0, 2);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", names, N, Nc, no, nv, 0, 2, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  const Vec K = ta::get("ci.Rvvoo", s.dd, 0);
  const Vec eo = ta::get("ci.eo", s.o1, 0), ev = ta::get("ci.ev", s.v1, 0);
  // K and the orbital energies are already copied, so the transformed integrals can go; the
  // solvers work on the t. arrays alone.
  tran_closed_free(names, 0, 2);

  // Canonical MP2: T = -K/D, E = <T|K>.
  Vec T0(K.size());
  double emp2 = 0.0;
  const auto at = [&](int a, int b, int i, int j) { return a + nv * (b + static_cast<int64_t>(nv) * (i + no * j)); };
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) T0[at(a, b, i, j)] = -K[at(a, b, i, j)] / (ev[a] + ev[b] - eo[i] - eo[j]);
  // The exchange part swaps a and b at fixed i, j. For a = b the bracket is just K: with K = 0.1
  // and a denominator of 2, T is -0.05 and the term adds -0.005.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) emp2 += T0[at(a, b, i, j)] * (2.0 * K[at(a, b, i, j)] - K[at(b, a, i, j)]);

  for (const auto& [name, shape] : {std::pair{"t.eo", s.o1}, {"t.ev", s.v1}, {"t.Foo", s.oo}, {"t.Fvv", s.vv},
                                    {"t.Poo", s.oo}, {"t.Pvv", s.vv}})
    tc_create_array(name, shape.rows, shape.cols, shape.slices, shape.nblocks, 1);
  for (const char* name : {"t.K", "t.T", "t.Pvvoo"}) tc_create_array(name, nv, nv, no, no, 1);
  // Pair domains holding every virtual orbital.
  const int64_t nl = (static_cast<int64_t>(no) * nv + no) * no;
  // The list holds 4-byte integers: no * no domain sizes, then nv orbital indices for each pair.
  // With no = 4 and nv = 3 that makes 16 + 48 = 64 entries, and the indices of pair 2 start at 16
  // + 2 * 3 = 22. Only the master writes them.
  store_alloc("t.L", 4 * nl);
  if (msg_master) {
    std::vector<int32_t> L(nl);
    for (int p = 0; p < no * no; ++p) {
      L[p] = nv;
      for (int a = 0; a < nv; ++a) L[no * no + static_cast<int64_t>(p) * nv + a] = a;
    }
    store_write("t.L", 0, L.data(), 4 * nl);
  }

  Vec Fo(static_cast<size_t>(no) * no, 0.0), Fv(static_cast<size_t>(nv) * nv, 0.0);
  for (int i = 0; i < no; ++i) Fo[static_cast<size_t>(i) * (no + 1)] = eo[i];
  for (int a = 0; a < nv; ++a) Fv[static_cast<size_t>(a) * (nv + 1)] = ev[a];
  // Canonical input: converged after one pass.
  put_problem(s, K, Fo, Fv);
  const Solved c = solve(s, 40, 1e-11);
  EXPECT_NEAR(c.E, emp2, 1e-12);
  EXPECT_LT(max_diff(c.T, T0), 1e-13);
  if (msg_master) {
    // With diagonal Fock blocks, dividing by the orbital energy denominators solves the equations
    // exactly, so the report must begin with pass 0 and show no pass 1.
    EXPECT_EQ(c.out.rfind(" It= 0: E=", 0), 0u) << c.out;
    EXPECT_EQ(c.out.find(" It= 1"), std::string::npos) << c.out;
  }

  // Rotated input.
  const Vec Uo = orthogonal(no, 5), Uv = orthogonal(nv, 7);
  // Integrals and Fock blocks are turned by the same two matrices, so this is the same problem in
  // another basis. The MP2 energy doesn't change under rotations within the occupied or within the
  // virtual space, while the amplitudes turn along.
  put_problem(s, rotate4(K, Uo, Uv, no, nv), rotate2(Fo, Uo, no), rotate2(Fv, Uv, nv));
  const Solved r = solve(s, 40, 1e-11);
  EXPECT_NEAR(r.E, emp2, 1e-10) << r.out;
  EXPECT_LT(max_diff(r.T, rotate4(T0, Uo, Uv, no, nv)), 1e-10);
  EXPECT_LT(max_diff(r.Poo, rotate2(c.Poo, Uo, no)), 1e-10);
  EXPECT_LT(max_diff(r.Pvv, rotate2(c.Pvv, Uv, nv)), 1e-10);
  {
    Vec P(r.T.size());
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) P[at(a, b, i, j)] = 4.0 * r.T[at(a, b, i, j)] - 2.0 * r.T[at(b, a, i, j)];
    // P is built from the amplitudes of this same run, so the tolerance can be 1e-14 however far
    // the iteration converged.
    EXPECT_LT(max_diff(r.Pvvoo, P), 1e-14);
  }
  if (msg_master) {
    EXPECT_NE(r.out.find(" converged.\n"), std::string::npos) << r.out;
    // More than three printed norms show that the rotated problem really was iterated, unlike the
    // canonical one.
    EXPECT_GT(norms(r.out, " g=").size(), 3u) << r.out;
  }
  // Full pair domains: the variant without domains makes the same passes.
  const Solved b = solve(s, 0, 1e-11, true);
  // The rotated problem is still in the arrays. Equal passes should give equal amplitudes, hence a
  // bound far below the 1e-10 used against the canonical solution.
  EXPECT_LT(max_diff(b.T, r.T), 1e-14);
  if (msg_master) {
    const auto gb = norms(b.out, " g="), gr = norms(r.out, " g=");
    EXPECT_EQ(gb, gr) << b.out << r.out;
    EXPECT_EQ(b.out.rfind(" it= 0: g=", 0), 0u) << b.out;
  }
  // Limit 0: T = 0, zero outputs, nothing printed, the energy untouched.
  const Solved z = solve(s, 0, 1e-11);
  // A tolerance of 0 demands the marker value exactly.
  EXPECT_NEAR(z.E, 12345.0 + 1.0, 0.0);
  EXPECT_EQ(z.out, "");
  for (const Vec* v : {&z.T, &z.Poo, &z.Pvv, &z.Pvvoo}) EXPECT_EQ(*std::max_element(v->begin(), v->end()), 0.0);
  // A zero right-hand side converges at once.
  put_problem(s, Vec(K.size(), 0.0), rotate2(Fo, Uo, no), rotate2(Fv, Uv, nv));
  const Solved k0 = solve(s, 10, 1e-11);
  // Here the solver does write the energy: E is exactly 0 only if etot was set to the reference
  // value, whereas an untouched etot would give 12346.
  EXPECT_NEAR(k0.E, 0.0, 0.0);
  if (msg_master) {
    EXPECT_EQ(k0.out, " converged.\n");
  }
  for (const char* name : {"t.L", "t.Pvvoo", "t.T", "t.K", "t.Pvv", "t.Poo", "t.Fvv", "t.Foo", "t.ev", "t.eo"}) {
    // The domain list came from store_alloc and goes back through store_free; the other names were
    // made by tc_create_array and need tc_free_array.
    if (std::string(name) == "t.L") {
      store_free(name);
    } else {
      tc_free_array(name);
    }
  }
}

}  // namespace
