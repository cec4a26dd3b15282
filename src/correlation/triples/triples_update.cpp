// Triples and quadruples amplitude steps, the closed-shell triples product
// and the element counts of the stored arrays.
#include <cstdio>
#include <limits>

#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"
#include "runtime/msg.hpp"

using namespace tk_detail;

// Adds R / D to the stored triples and quadruples amplitudes in place, where D is the sum of the
// occupied diagonal Fock elements minus the virtual ones plus a shift. The _s steps compute one
// canonical index ordering and write it with signs to the other orderings, while the _u and _r
// steps go through step_block, which treats each element on its own. T and R must share one
// layout. The counts give 0 for a non-positive dimension, and tk_array_bytes turns a count into
// bytes or ends the run. tk_t3_dot_r only reads its two amplitude arrays.
int64_t tk_t3_count(int No, int Nv) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  return o * o * o * v * v * v;
}

// No = 10 and Nv = 50 give 500^4 = 6.25e10 elements. A non-positive dimension makes ov2 zero, and
// the ov2 > 0 test then keeps the overflow check from dividing by zero.
int64_t tk_t4_count(int No, int Nv) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  const int64_t ov = o * v, ov2 = ov * ov;
  // (No·Nv)^4 passes 63 bits from No·Nv = 55109 on; saturate there.
  if (ov2 > 0 && ov2 > std::numeric_limits<int64_t>::max() / ov2) return std::numeric_limits<int64_t>::max();
  return ov2 * ov2;
}

// The largest count accepted is 2^60 - 1, since one more double would pass the 63 bits of the byte
// count. The value at which tk_t4_count saturates lies above this limit, so an overflowed count
// ends the run here.
int64_t tk_array_bytes(int64_t count, const char* what) {
  const int64_t limit = std::numeric_limits<int64_t>::max() / static_cast<int64_t>(sizeof(double));
  if (count < 0 || count > limit) {
    std::printf("\n %s: %lld doubles do not fit in memory\n", what, static_cast<long long>(count));
    msg_abort();
  }
  return count * static_cast<int64_t>(sizeof(double));
}

// The canonical walk of triples_scheme written out: the occupied part of
// the denominator is summed once per occupied triple, not per element (through the
// shared walk the step took about 25 % more instructions).
void tk_t3_update_s(double* T3, const double* R3, const double* Foo, const double* Fvv, int No, int Nv, double shift) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv, v3 = v * v * v;
  int64_t oo[6], vo[6];
  int os[6], vs[6];
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= j; ++k) {
        const int x[3] = {i, j, k};
        offsets3(x, o, v3, oo, os);
        // Comparing neighbours is enough: with i >= j >= k, i == k forces j to equal both.
        // Exchanging two equal indices must flip the sign of an antisymmetric element, so it can
        // only be zero.
        const bool occ_zero = j == i || k == j;
        const double Do = Foo[i * o + i] + Foo[j * o + j] + Foo[k * o + k] + shift;
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b <= a; ++b)
            for (int c = 0; c <= b; ++c) {
              const int y[3] = {a, b, c};
              offsets3(y, v, 1, vo, vs);
              // For repeated indices the zero is still stored, which clears whatever T3 held at
              // those positions.
              double value = 0.0;
              if (!occ_zero && b != a && c != b) {
                const double D = Do - Fvv[a * v + a] - Fvv[b * v + b] - Fvv[c * v + c];
                // The old amplitude and the residual are read at this one ordering only. It must
                // happen before store_orderings overwrites T3, and it takes R3 to be
                // antisymmetric, as its other orderings are not looked at.
                const int64_t at = oo[0] + vo[0];
                value = T3[at] + R3[at] / D;
              }
              store_orderings<6>(T3, oo, os, vo, vs, value);
            }
      }
}

// Likewise for the quadruples (occupied denominator once per quadruple).
void tk_t4_update_s(double* T4, const double* R4, const double* Foo, const double* Fvv, int No, int Nv, double shift) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv, v4 = v * v * v * v;
  int64_t oo[24], vo[24];
  int os[24], vs[24];
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= j; ++k)
        for (int l = 0; l <= k; ++l) {
          const int x[4] = {i, j, k, l};
          offsets4(x, o, v4, oo, os);
          const bool occ_zero = j == i || k == j || l == k;
          const double Do = Foo[i * o + i] + Foo[j * o + j] + Foo[k * o + k] + Foo[l * o + l] + shift;
          for (int a = 0; a < Nv; ++a)
            for (int b = 0; b <= a; ++b)
              for (int c = 0; c <= b; ++c)
                for (int d = 0; d <= c; ++d) {
                  const int y[4] = {a, b, c, d};
                  offsets4(y, v, 1, vo, vs);
                  double value = 0.0;
                  if (!occ_zero && b != a && c != b && d != c) {
                    const double D = Do - Fvv[a * v + a] - Fvv[b * v + b] - Fvv[c * v + c] - Fvv[d * v + d];
                    const int64_t at = oo[0] + vo[0];
                    value = T4[at] + R4[at] / D;
                  }
                  // A stored element's sign is the product of its occupied and virtual ordering
                  // signs. With both negative, s is -value and the element receives -s = value.
                  // One canonical pair of quadruples covers 24 x 24 = 576 positions.
                  const double neg = -value;
                  for (int p = 0; p < 24; ++p) {
                    double* row = T4 + oo[p];
                    const double s = os[p] > 0 ? value : neg;
                    for (int q = 0; q < 24; ++q) row[vo[q]] = vs[q] > 0 ? s : -s;
                  }
                }
        }
}

namespace {

// T += R / (Foo(i,i) + Foo(j,j) + Foo(k,k) - Fvv(a,a) - Fvv(b,b) - Fvv(c,c) +
// shift) over every element of one block; each index reads the diagonal of
// its own Fock block (dimensions n0..n2 occupied, m0..m2 virtual).
void step_block(double* T, const double* R, const double* Fo0, const double* Fo1, const double* Fo2,
                const double* Fv0, const double* Fv1, const double* Fv2, int n0, int n1, int n2, int m0, int m1,
                int m2, double shift) {
  // The running index follows the storage order, i slowest and c fastest, so the loops cannot be
  // reordered without computing it anew. With n = 1, 1, 2 and m = 1, 1, 3 the element k = 1, c = 2
  // is at 1 * 3 + 2 = 5.
  int64_t at = 0;
  for (int i = 0; i < n0; ++i)
    for (int j = 0; j < n1; ++j)
      for (int k = 0; k < n2; ++k) {
        const double Do = Fo0[static_cast<int64_t>(i) * n0 + i] + Fo1[static_cast<int64_t>(j) * n1 + j] +
                          Fo2[static_cast<int64_t>(k) * n2 + k] + shift;
        for (int a = 0; a < m0; ++a)
          for (int b = 0; b < m1; ++b)
            for (int c = 0; c < m2; ++c, ++at) {
              const double D = Do - Fv0[static_cast<int64_t>(a) * m0 + a] - Fv1[static_cast<int64_t>(b) * m1 + b] -
                               Fv2[static_cast<int64_t>(c) * m2 + c];
              T[at] += R[at] / D;
            }
      }
}

}  // namespace

void tk_t3_update_u(double* T3aaa, double* T3bbb, double* T3aab, double* T3abb, const double* R3aaa,
                    const double* R3bbb, const double* R3aab, const double* R3abb, const double* Fooa,
                    const double* Foob, const double* Fvva, const double* Fvvb, int Noa, int Nob, int Nva, int Nvb,
                    double shift) {
  step_block(T3aaa, R3aaa, Fooa, Fooa, Fooa, Fvva, Fvva, Fvva, Noa, Noa, Noa, Nva, Nva, Nva, shift);
  // Without occupied beta orbitals only the aaa block is stepped; the other three arrays are not
  // touched.
  if (Nob <= 0) return;
  step_block(T3bbb, R3bbb, Foob, Foob, Foob, Fvvb, Fvvb, Fvvb, Nob, Nob, Nob, Nvb, Nvb, Nvb, shift);
  // The mixed blocks are stored with their beta indices first: here i and a are beta, the other
  // two pairs alpha. The Fock blocks and dimensions must follow that order, because step_block
  // uses each dimension as the row length of its Fock block.
  step_block(T3aab, R3aab, Foob, Fooa, Fooa, Fvvb, Fvva, Fvva, Nob, Noa, Noa, Nvb, Nva, Nva, shift);
  step_block(T3abb, R3abb, Foob, Foob, Fooa, Fvvb, Fvvb, Fvva, Nob, Nob, Noa, Nvb, Nvb, Nva, shift);
}

void tk_t3_update_r(double* T3, const double* R3, const double* Foo, const double* Fvv, int No, int Nv, double shift) {
  step_block(T3, R3, Foo, Foo, Foo, Fvv, Fvv, Fvv, No, No, No, Nv, Nv, Nv, shift);
}

void tk_t3_dot_r(const double* X, const double* Y, double* out, int No, int Nv) {
  *out = 0.0;
  if (No < 1) return;
  const int64_t v = Nv, v2 = v * v, v3 = v2 * v;
  const int64_t o3 = static_cast<int64_t>(No) * No * No;
  double sum = 0.0;
  for (int64_t ijk = 0; ijk < o3; ++ijk) {
    const double* x = X + ijk * v3;
    const double* y = Y + ijk * v3;
    for (int64_t a = 0; a < v; ++a)
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c < v; ++c) {
          // cab and bca address the cyclic rotations of the virtual triple at the same i, j, k.
          // The term is half the plain product plus half the product of the two cyclic means, as
          // (3 mx)(3 my) / 18 = mx my / 2. For a = b = c the offsets coincide and it becomes 0.5
          // xy + 9 xy / 18 = xy; where the rotations of x sum to zero, only 0.5 xy remains.
          const int64_t abc = a * v2 + b * v + c, cab = c * v2 + a * v + b, bca = b * v2 + c * v + a;
          sum += 0.5 * x[abc] * y[abc] + (x[abc] + x[cab] + x[bca]) * (y[abc] + y[cab] + y[bca]) / 18;
        }
  }
  *out = sum;
}
