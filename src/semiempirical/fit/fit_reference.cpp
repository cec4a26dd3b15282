// Reference data of the fitting molecules, the gradient metric, the reaction
// group and the residual summary.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "geometry/optimize/optimize.hpp"
#include "runtime/input.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/msg.hpp"
#include "semiempirical/fit/fit.hpp"
#include "semiempirical/fit/fit_words.hpp"

namespace {

// Reads the reference values one molecule is fitted to, turns its second derivatives into a metric
// for gradients, reads reactions as rows of energy coefficients and prints residual norms. The
// master does the reading; the other processes receive the point data and the start orbitals,
// while energies, gradients, second derivatives and the metric stay on the master. fit_block_rows
// fixes how many residual rows a molecule takes after the leading energies, and the summary steps
// through the residual vector with the same count. That count depends on n and steric, so the
// reference must be read first.
constexpr double kRigidShift = 1000.0;  // level shift of the rigid motions in the metric
constexpr double kMinCurvature = 0.01;  // smallest |eigenvalue| the metric divides by
constexpr double kZeroGradient = 1e-4;  // a reference gradient within this is exactly zero

// G = sum over the vibrational eigenvectors of h (rigid motions projected
// out and shifted up) of v v^T / max(|lambda|, 0.01).
void gradient_metric(FitReference& ref, const double* xyz, int N) {
  const int n = 3 * N;
  const int64_t nh = int64_t(n) * (n + 1) / 2;
  // The projection works on a copy, so ref.h keeps the second derivatives as read. Vr has room for
  // six rigid motions, three translations and three rotations.
  std::vector<double> A(ref.h.begin(), ref.h.end()), Vr(6 * int64_t(n), 0.0), V(int64_t(n) * n);
  const int k = opt_rigid_motion_vectors(xyz, Vr.data(), n);
  vec_gram_schmidt_metric(A.data(), Vr.data(), n, k, kRigidShift);
  eig_jacobi(A.data(), V.data(), ref.lambda.data(), n, 0);
  for (int64_t i = 0; i < nh; ++i) ref.G[i] = 0.0;
  // The shift puts the k rigid motions at the top of the spectrum. The loop relies on ascending
  // eigenvalues, so that leaving out the last k drops exactly these: nine coordinates with k = 6
  // leave three vectors.
  for (int j = 0; j < n - k; ++j) {
    // A curvature of 0.004 counts as 0.01 and gives the weight 100; -0.5 gives 2. Without the
    // floor a nearly flat direction would swamp the sum, and the absolute value keeps negative
    // curvatures from making G indefinite.
    const double s = 1.0 / std::max(std::fabs(ref.lambda[j]), kMinCurvature);
    const double* v = V.data() + int64_t(j) * n;
    // G is symmetric and packed by rows, so only b <= a is summed: element (2, 1) is at 3 + 1 = 4.
    for (int a = 0; a < n; ++a)
      for (int b = 0; b <= a; ++b) ref.G[int64_t(a) * (a + 1) / 2 + b] += s * v[a] * v[b];
  }
}

}  // namespace

// A steric molecule takes four rows a point, one value and three gradient components. The others
// take 3N gradient, 3 dipole and 9 response rows and one a point, plus the packed second
// derivatives for mm. Three atoms without points give 9 + 12 = 21 rows, and 21 + 45 = 66 with mm.
int64_t fit_block_rows(int N, const FitReference& ref, int mm) {
  if (ref.steric) return 4 * int64_t(ref.n);
  const int64_t n3 = 3 * int64_t(N);
  return n3 + 12 + ref.n + (mm ? n3 * (n3 + 1) / 2 : 0);
}

// Every process sizes the arrays, since the broadcasts at the end write into them, but only the
// master opens the file. A steric group with at least one point takes the place of the energy and
// esp groups.
void nddo_fit_read_reference(const char* file, FitReference* ref, const double* xyz, int N) {
  // Sixteen orbitals an atom are allowed for, 1 + 3 + 5 + 7 for l = 0..3: two atoms give no = 32
  // and 1024 coefficients.
  const int n3 = 3 * N, no = 16 * N;
  const int64_t nh = int64_t(n3) * (n3 + 1) / 2;
  FitReference& R = *ref;
  R.order.assign(no, 0);
  R.c.assign(int64_t(no) * no, 0.0);
  R.e.assign(no, 0.0);
  // The 3N gradient components are followed by the 9N values of dx in the same array.
  R.g.assign(12 * int64_t(N), 0.0);
  R.h.assign(nh, 0.0);
  R.lambda.assign(n3, 0.0);
  R.G.assign(nh, 0.0);
  R.points.assign(3 * kFitMaxPoints, 0.0);
  R.omega.assign(kFitMaxPoints, 0.0);
  R.values.assign(kFitMaxPoints, 0.0);
  R.probe_gradient.assign(3 * kFitMaxPoints, 0.0);
  int32_t head[2] = {0, 0};  // n, steric
  if (msg_master) {
    FILE* f = std::fopen(file, "r");
    if (f == nullptr) {
      std::printf("\n'%s'?\n fit: the molecule file cannot be opened: %s\n", file, std::strerror(errno));
      msg_abort();
    }
    // Orbitals are numbered from 1 in the file, so the default order is too; the loop after
    // reading takes 1 off both alike.
    for (int i = 0; i < no; ++i) R.order[i] = i + 1;
    int32_t nce = 0;
    // A reference energy that no group gives is told apart from zero.
    R.E = std::nan("");
    inp_read_group(f, "order", {{"n", VAR_INT, no, R.order.data()}});
    inp_read_group(f, "ce", {{"n", VAR_INT, 1, &nce}, {"c", VAR_DOUBLE, no * no, R.c.data()},
                             {"e", VAR_DOUBLE, no, R.e.data()}});
    int32_t n = 0;
    inp_read_group(f, "steric", {{"e", VAR_DOUBLE, 1, &R.E}, {"n", VAR_INT, 1, &n},
                                 {"r", VAR_DOUBLE, 3 * kFitMaxPoints, R.points.data()},
                                 {"w", VAR_DOUBLE, kFitMaxPoints, R.omega.data()},
                                 {"v", VAR_DOUBLE, kFitMaxPoints, R.values.data()},
                                 {"g", VAR_DOUBLE, 3 * kFitMaxPoints, R.probe_gradient.data()}});
    // n stays 0 without a steric group. It is cleared again here because esp reads its own count
    // into the same variable and may be absent.
    if (n < 1) {
      R.steric = 0;
      n = 0;
      inp_read_group(f, "energy", {{"e", VAR_DOUBLE, 1, &R.E}, {"d", VAR_DOUBLE, 3, R.d},
                                   {"a", VAR_DOUBLE, 6, R.a}, {"g", VAR_DOUBLE, n3, R.g.data()},
                                   {"dx", VAR_DOUBLE, 9 * N, R.g.data() + n3}, {"h", VAR_DOUBLE, int(nh), R.h.data()}});
      inp_read_group(f, "esp", {{"n", VAR_INT, 1, &n}, {"r", VAR_DOUBLE, 3 * kFitMaxPoints, R.points.data()},
                                {"w", VAR_DOUBLE, kFitMaxPoints, R.omega.data()},
                                {"v", VAR_DOUBLE, kFitMaxPoints, R.values.data()}});
      if (n < 0) n = 0;
    } else {
      R.steric = 1;
    }
    std::fclose(f);
    // n is a plain number from the file, so it is checked against the capacity before it sizes or
    // counts anything.
    if (n > kFitMaxPoints) {
      std::printf("\n'%s'?\n fit: n = %d points; at most %d are allowed\n", file, n, kFitMaxPoints);
      msg_abort();
    }
    for (int& o : R.order) o -= 1;
    R.n = n;
    head[0] = n;
    head[1] = R.steric;

    if (!R.steric) {
      double gmax = 0.0;
      for (int i = 0; i < n3; ++i) gmax = std::max(gmax, std::fabs(R.g[i]));
      // The largest component decides for the whole gradient: at 1e-4 or less all 3N are cleared,
      // otherwise even tiny ones stay. The dx values behind them are not touched.
      if (gmax <= kZeroGradient) std::fill_n(R.g.begin(), n3, 0.0);
      // A single atom has no vibrations, so it needs no second derivatives and its metric stays
      // zero.
      if (N != 1) {
        bool any = false;
        for (double v : R.h) any = any || v != 0.0;
        if (!any) {
          std::printf(" %s: H?\n fit: the molecule file gives no second derivatives ($energy h=...)\n", file);
          msg_abort();
        }
        gradient_metric(R, xyz, N);
      }
    }
  }
  // These two must arrive first: the other processes still hold n = 0, and both the array sizes
  // and the counts of the next broadcasts come from it.
  msg_op(head, 2, MSG_INT, 0, 'b');
  R.n = head[0];
  R.steric = head[1];
  R.points.resize(3 * int64_t(R.n));
  R.omega.resize(R.n);
  R.values.resize(R.n);
  R.probe_gradient.resize(3 * int64_t(R.n));
  if (R.n > 0) {
    msg_op(R.points.data(), 3 * R.n, MSG_DOUBLE, 0, 'b');
    msg_op(R.omega.data(), R.n, MSG_DOUBLE, 0, 'b');
    msg_op(R.values.data(), R.n, MSG_DOUBLE, 0, 'b');
  }
  // The NDDO start orbitals of the molecule, for whichever process owns it.
  msg_op(R.order.data(), no, MSG_INT, 0, 'b');
  msg_op(R.c.data(), no * no, MSG_DOUBLE, 0, 'b');
  msg_op(R.e.data(), no, MSG_DOUBLE, 0, 'b');
}

// Fills row k of R with the coefficients of reaction k and returns the number of reactions, 0
// without the group. "( A - 2 B ) * 0.5" first gives 1 and -2, then 0.5 and -1; molecules not
// named keep 0.
int nddo_fit_read_reactions(double* R, const char* const* names, int n_mol) {
  std::fill_n(R, int64_t(n_mol) * n_mol, 0.0);
  std::rewind(stdin);
  if (inp_find_group(stdin, "reaction", 1) != 0) return 0;
  FitWords in{stdin, "reaction", ""};
  const auto fail = [](const std::string& w, const char* why) {
    std::printf("'%s'!\n fit: %s\n", w.c_str(), why);
    msg_abort();
  };
  int k = 0;
  std::string w;
  for (;;) {
    w = in.need(kFitWordBytes - 1);
    if (fit_is_end(w)) break;
    // R has only n_mol rows, so this check must come before a row is written.
    if (k == n_mol) fail(w, "more reactions than molecules");
    double* row = R + int64_t(k) * n_mol;
    // The state is the kind of the last word accepted. A number may follow only "(" or a sign, a
    // name may also follow a number, and a sign or ")" must follow a name.
    enum { kStart, kSign, kNumber, kName } state = kStart;
    double c = 1.0;
    if (w != "(") fail(w, "a reaction begins with \"(\"");
    for (;;) {
      if (w == "(") {
        if (state != kStart) fail(w, "\"(\" only opens a reaction");
        c = 1.0;
        state = kSign;
      } else if (w == ")") {
        if (state != kName) {
          std::printf(")!\n fit: \")\" must follow a molecule name\n");
          msg_abort();
        }
        break;
      } else if (w == "+" || w == "-") {
        if (state != kName) fail(w, "a sign must follow a molecule name");
        c = w == "+" ? 1.0 : -1.0;
        state = kSign;
      } else {
        // Names are tried before numbers, so a molecule called 2 is read as the molecule.
        int j = 0;
        while (j < n_mol && std::strcmp(names[j], w.c_str()) != 0) ++j;
        double x;
        if (j < n_mol) {
          if (state == kName) fail(w, "two molecule names without a sign between them");
          row[j] = c;
          state = kName;
        } else if (fit_number(w, &x)) {
          if (state != kSign) fail(w, "a coefficient must follow \"(\", \"+\" or \"-\"");
          // The sign is already in c, so "- 2" gives -2.
          c *= x;
          state = kNumber;
        } else {
          fail(w, "neither a molecule of $file nor a number, \"(\", \")\", \"+\" or \"-\"");
        }
      }
      w = in.need(kFitWordBytes - 1);
    }
    // An optional factor: "*" and a number (or "*number").
    std::string f;
    if (in.next(f, kFitWordBytes - 1)) {
      double x;
      if (f == "*") {
        const std::string num = in.need(kFitWordBytes - 1);
        if (!fit_number(num, &x)) fail(num, "\"*\" must be followed by a number");
        for (int j = 0; j < n_mol; ++j) row[j] *= x;
      } else if (f.size() > 1 && f[0] == '*' && fit_number(f.substr(1), &x)) {
        for (int j = 0; j < n_mol; ++j) row[j] *= x;
      } else {
        // The word belongs to what comes next, another "(" or $end, so the outer loop must see it
        // again.
        in.push(f);
      }
    }
    ++k;
  }
  if (k > 0) {
    std::printf("\n reactions:\n");
    for (int j = 0; j < n_mol; ++j) {
      bool used = false;
      for (int r = 0; r < k; ++r) used = used || R[int64_t(r) * n_mol + j] != 0.0;
      if (!used) continue;
      std::printf(" %-24s c=", names[j]);
      for (int r = 0; r < k; ++r) {
        const double v = R[int64_t(r) * n_mol + j];
        if (v == 0.0)
          std::printf("%10s", "");
        else
          std::printf(" %9.3lf", v);
      }
      std::printf("\n");
    }
  }
  return k;
}

void nddo_fit_print_reactions(const double* r, const double* R, Molecule* const* molecules,
                              const FitReference* refs, const char* const* names, int n_mol, int nreact, int mm) {
  const auto norm = [](const double* x, int64_t n) {
    double s = 0.0;
    for (int64_t i = 0; i < n; ++i) s += x[i] * x[i];
    return std::sqrt(s);
  };
  std::printf("\n");
  int64_t row = n_mol;
  for (int i = 0; i < n_mol; ++i) {
    const int N = molecules[i]->N;
    const int64_t n3 = 3 * int64_t(N), nh = mm ? n3 * (n3 + 1) / 2 : 0;
    if (!refs[i].steric) {
      std::printf(" %-24s  E= %11.8lf g=%8.6lf", names[i], r[i], norm(r + row, n3));
      if (mm) std::printf(" h=%8.6lf", norm(r + row + n3, nh));
      std::printf(" r=%8.6lf a=%8.6lf\n", norm(r + row + n3 + nh, 3), norm(r + row + n3 + nh + 3, 9));
    }
    // Steric molecules print nothing, but their rows must still be stepped over, or the next
    // molecule's norms would be taken from the wrong block.
    row += fit_block_rows(N, refs[i], mm);
  }
  for (int k = 0; k < nreact; ++k) {
    double s = 0.0;
    // Coefficients 1 and -2 on energy residuals 0.003 and 0.001 give a reaction residual of 0.001.
    for (int j = 0; j < n_mol; ++j) s += R[int64_t(k) * n_mol + j] * r[j];
    std::printf(" react. %4d %12s  E= %11.8lf\n", k + 1, "", s);
  }
  std::printf("\n");
  std::fflush(stdout);
}
