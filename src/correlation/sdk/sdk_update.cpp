// Jacobi amplitude steps and the symmetry repairs of doubles arrays.
#include <cmath>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/msg.hpp"

using sdk_detail::kTinyDenominator;

namespace sdk_detail {

// Reports the value and its orbital indices together with msg_rank, then calls msg_abort. With
// nidx == 2 the virtual index arrives in j, and a and b are not printed.
void denominator_fail(const char* kernel, double D, int nidx, int i, int j, int a, int b) {
  const char* names = nidx == 2 ? "(i, a)" : "(i, j, a, b)";
  if (nidx == 2)
    std::printf("\n%d: %s: orbital-energy denominator %.3e at %s = (%d, %d)\n", msg_rank, kernel, D, names, i, j);
  else
    std::printf("\n%d: %s: orbital-energy denominator %.3e at %s = (%d, %d, %d, %d)\n", msg_rank, kernel, D, names,
                i, j, a, b);
  msg_abort();
}

}  // namespace sdk_detail

namespace {

// T1[i][a] += R1[i][a] / (e_i - e_a + shift) for one spin block.
void t1_step(const char* kernel, double* T1, const double* R1, const double* Foo, const double* Fvv, int No, int Nv,
             double shift) {
  for (int i = 0; i < No; ++i) {
    // Only the diagonal elements of Foo and Fvv are read. With e_i = -0.5, e_a = 0.3 and shift =
    // -0.2, D is -1.0 and a residual of 0.1 lowers the amplitude by 0.1.
    const double ei = Foo[static_cast<int64_t>(i) * No + i] + shift;
    double* t = T1 + static_cast<int64_t>(i) * Nv;
    const double* r = R1 + static_cast<int64_t>(i) * Nv;
    for (int a = 0; a < Nv; ++a) {
      const double D = ei - Fvv[static_cast<int64_t>(a) * Nv + a];
      // The test comes before the division, so that a vanishing denominator is reported with its
      // indices instead of spreading Inf or NaN through the amplitudes.
      if (std::fabs(D) < kTinyDenominator) sdk_detail::denominator_fail(kernel, D, 2, i, a);
      t[a] += r[a] / D;
    }
  }
}

// Adds r / D to every element of a doubles block with occupied diagonals
// e1 (index i, n1 of them), e2 (index j) and virtual diagonals v1 (a), v2
// (b); skip_diag leaves the elements with i == j or a == b alone.
void t2_step(const char* kernel, double* T2, const double* R2, const double* Fo1, const double* Fo2,
             const double* Fv1, const double* Fv2, int n1, int n2, int m1, int m2, double shift, bool skip_diag) {
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j < n2; ++j) {
      const double eij = Fo1[static_cast<int64_t>(i) * n1 + i] + Fo2[static_cast<int64_t>(j) * n2 + j] + shift;
      for (int a = 0; a < m1; ++a) {
        const double eija = eij - Fv1[static_cast<int64_t>(a) * m1 + a];
        const int64_t o = at4(i, j, a, 0, n2, m1, m2);
        for (int b = 0; b < m2; ++b) {
          if (skip_diag && (i == j || a == b)) continue;
          const double D = eija - Fv2[static_cast<int64_t>(b) * m2 + b];
          if (std::fabs(D) < kTinyDenominator) sdk_detail::denominator_fail(kernel, D, 4, i, j, a, b);
          T2[o + b] += R2[o + b] / D;
        }
      }
    }
}

// Average over the four signed copies of an antisymmetric doubles block.
void antisymmetrize(double* T2, int No, int Nv) {
  // Visiting j <= i and b <= a reaches each group of four related elements once; all four are read
  // before any is overwritten.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b <= a; ++b) {
          const int64_t ijab = at4(i, j, a, b, No, Nv, Nv), ijba = at4(i, j, b, a, No, Nv, Nv);
          const int64_t jiab = at4(j, i, a, b, No, Nv, Nv), jiba = at4(j, i, b, a, No, Nv, Nv);
          // Each copy enters with the sign that antisymmetry gives it: 4, -2, -2 and 0 for ijab,
          // ijba, jiab and jiba average to 2 and are stored as 2, -2, -2 and 2.
          double v = (T2[ijab] - T2[ijba] - T2[jiab] + T2[jiba]) * 0.25;
          // With equal indices the four copies coincide in pairs and cancel for finite values; the
          // assignment also clears an Inf or NaN there.
          if (i == j || a == b) v = 0.0;
          T2[ijab] = v;
          T2[ijba] = -v;
          T2[jiab] = -v;
          T2[jiba] = v;
        }
}

// (x + iy) / (u + iv).
inline void cdiv_add(double* t, const double* r, double u, double v) {
  // Multiplies by the conjugate u - iv and divides by the squared modulus. For r = 1 + 2i and a
  // denominator of i, den is 1 and t grows by 2 - i. Callers test the modulus first, as den == 0
  // would divide by zero.
  const double den = u * u + v * v;
  t[0] += (r[0] * u + r[1] * v) / den;
  t[1] += (r[1] * u - r[0] * v) / den;
}

}  // namespace

void sdk_t1_update_s(double* T1, const double* R1, const double* Foo, const double* Fvv, int No, int Nv,
                     double shift) {
  t1_step("sdk_t1_update_s", T1, R1, Foo, Fvv, No, Nv, shift);
}

void sdk_t1_update_r(double* T1, const double* R1, const double* Foo, const double* Fvv, int No, int Nv,
                     double shift) {
  t1_step("sdk_t1_update_r", T1, R1, Foo, Fvv, No, Nv, shift);
}

void sdk_t1_update_u(double* T1a, double* T1b, const double* R1a, const double* R1b, const double* Fooa,
                     const double* Foob, const double* Fvva, const double* Fvvb, int Noa, int Nob, int Nva, int Nvb,
                     double shift) {
  t1_step("sdk_t1_update_u", T1a, R1a, Fooa, Fvva, Noa, Nva, shift);
  t1_step("sdk_t1_update_u", T1b, R1b, Foob, Fvvb, Nob, Nvb, shift);
}

void sdk_t1_update_c(double* T1, const double* R1, const double* Foo, const double* Fvv, int No, int Nv) {
  for (int i = 0; i < No; ++i) {
    const double* fi = Foo + 2 * (static_cast<int64_t>(i) * No + i);
    for (int a = 0; a < Nv; ++a) {
      const double* fa = Fvv + 2 * (static_cast<int64_t>(a) * Nv + a);
      const double u = fi[0] - fa[0], v = fi[1] - fa[1];
      // The modulus is tested, so a small real part is accepted when the imaginary part is large
      // enough.
      if (std::hypot(u, v) < kTinyDenominator) sdk_detail::denominator_fail("sdk_t1_update_c", std::hypot(u, v), 2, i, a);
      const int64_t o = 2 * (static_cast<int64_t>(i) * Nv + a);
      cdiv_add(T1 + o, R1 + o, u, v);
    }
  }
}

void sdk_t2_update_s(double* T2, const double* R2, const double* Foo, const double* Fvv, int No, int Nv,
                     double shift) {
  // Only elements with j <= i and b <= a are read from T2 and R2; the other three copies are
  // overwritten with signed values, whatever they held before. By contrast, sdk_t2_update_u steps
  // the whole same-spin block and then averages.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j) {
      const double eij = Foo[static_cast<int64_t>(i) * No + i] + Foo[static_cast<int64_t>(j) * No + j] + shift;
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b <= a; ++b) {
          const int64_t ijab = at4(i, j, a, b, No, Nv, Nv);
          double v = 0.0;
          if (i != j && a != b) {
            const double D = eij - Fvv[static_cast<int64_t>(a) * Nv + a] - Fvv[static_cast<int64_t>(b) * Nv + b];
            if (std::fabs(D) < kTinyDenominator) sdk_detail::denominator_fail("sdk_t2_update_s", D, 4, i, j, a, b);
            v = T2[ijab] + R2[ijab] / D;
          }
          T2[ijab] = v;
          T2[at4(i, j, b, a, No, Nv, Nv)] = -v;
          T2[at4(j, i, a, b, No, Nv, Nv)] = -v;
          T2[at4(j, i, b, a, No, Nv, Nv)] = v;
        }
    }
}

void sdk_t2_update_u(double* T2aa, double* T2bb, double* T2ab, const double* R2aa, const double* R2bb,
                     const double* R2ab, const double* Fooa, const double* Foob, const double* Fvva,
                     const double* Fvvb, int Noa, int Nob, int Nva, int Nvb, double shift) {
  // The same-spin elements with i == j or a == b are skipped: the average
  // below zeroes them, and dividing them first could turn a quartet to NaN.
  t2_step("sdk_t2_update_u", T2aa, R2aa, Fooa, Fooa, Fvva, Fvva, Noa, Noa, Nva, Nva, shift, true);
  t2_step("sdk_t2_update_u", T2bb, R2bb, Foob, Foob, Fvvb, Fvvb, Nob, Nob, Nvb, Nvb, shift, true);
  // In the mixed block the first and third indices are beta, the second and fourth alpha. Equal
  // index values then mean different orbitals, so nothing is skipped or averaged.
  t2_step("sdk_t2_update_u", T2ab, R2ab, Foob, Fooa, Fvvb, Fvva, Nob, Noa, Nvb, Nva, shift, false);
  antisymmetrize(T2aa, Noa, Nva);
  antisymmetrize(T2bb, Nob, Nvb);
}

void sdk_t2_update_r(double* T2, const double* R2, const double* Foo, const double* Fvv, int No, int Nv,
                     double shift) {
  // The step treats each element alone and does not restore the equality of (i, j, a, b) and (j,
  // i, b, a); a caller that needs it exact follows with sdk_t2_symmetrize_r.
  t2_step("sdk_t2_update_r", T2, R2, Foo, Foo, Fvv, Fvv, No, No, Nv, Nv, shift, false);
}

void sdk_t2_update_c(double* T2, const double* R2, const double* Foo, const double* Fvv, int No, int Nv) {
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      const double* fi = Foo + 2 * (static_cast<int64_t>(i) * No + i);
      const double* fj = Foo + 2 * (static_cast<int64_t>(j) * No + j);
      for (int a = 0; a < Nv; ++a) {
        const double* fa = Fvv + 2 * (static_cast<int64_t>(a) * Nv + a);
        for (int b = 0; b < Nv; ++b) {
          const double* fb = Fvv + 2 * (static_cast<int64_t>(b) * Nv + b);
          const double u = fi[0] + fj[0] - fa[0] - fb[0], v = fi[1] + fj[1] - fa[1] - fb[1];
          if (std::hypot(u, v) < kTinyDenominator)
            sdk_detail::denominator_fail("sdk_t2_update_c", std::hypot(u, v), 4, i, j, a, b);
          const int64_t o = 2 * at4(i, j, a, b, No, Nv, Nv);
          cdiv_add(T2 + o, R2 + o, u, v);
        }
      }
    }
}

void sdk_t2_antisymmetrize_s(double* T2, int No, int Nv) { antisymmetrize(T2, No, Nv); }

void sdk_t2_symmetrize_r(double* T2, int No, int Nv) {
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    const int64_t ijab = at4(i, j, a, b, No, Nv, Nv), jiba = at4(j, i, b, a, No, Nv, Nv);
    // A pair holding 1.0 and 3.0 becomes 2.0 in both places. Meeting the pair again from its other
    // member averages two equal values and changes nothing.
    const double v = (T2[jiba] + T2[ijab]) * 0.5;
    T2[ijab] = v;
    T2[jiba] = v;
  });
}

// Adds between Y, with virtual extent Nv, and the leading Nv by Nv corner of X, with virtual
// extent M, so M >= Nv is required. direction < 1 adds Y into X, other values add X into Y; the
// target accumulates and must be initialised beforehand.
void sdk_t2_embed_add(double* X, double* Y, int No, int M, int Nv, int direction) {
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a) {
        // The row starts differ with the extents: for i = j = 0 and a = 1, with M = 3 and Nv = 2,
        // x starts at element 3 and y at element 2.
        double* x = X + at4(i, j, a, 0, No, M, M);
        double* y = Y + at4(i, j, a, 0, No, Nv, Nv);
        if (direction < 1)
          for (int b = 0; b < Nv; ++b) x[b] += y[b];
        else
          for (int b = 0; b < Nv; ++b) y[b] += x[b];
      }
}
