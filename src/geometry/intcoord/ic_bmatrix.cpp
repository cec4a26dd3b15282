// Coordinate evaluation and the products with B rows and second-derivative
// blocks.
#include "geometry/intcoord/ic_bmatrix.hpp"

#include <cstdint>

#include "runtime/linalg/vec.hpp"

namespace {

// Atom positions a coordinate uses: i, j for a stretch, i, j, k for a bend,
// all four for every type above 2 (signed comparisons, as the products
// read them).
int positions(int type) { return type > 2 ? 4 : (type > 1 ? 3 : 2); }

// Copies all four numbers, also those a record leaves at -1, so callers read only the first
// positions(type) entries.
void atoms_of(const InternalCoordinate& r, int* a) { a[0] = r.i, a[1] = r.j, a[2] = r.k, a[3] = r.l; }

}  // namespace

// Row c belongs to record c even when that record is skipped, so q, B and D2 stay aligned with the
// list. Null B or D2 become null g and bl pointers; ic_bend2_full, for one, then returns after the
// value.
void ic_evaluate(const InternalCoordinate* list, const double* xyz, double* q, double* B, double* D2) {
  for (int c = 0; list[c].type != IC_END; ++c) {
    const InternalCoordinate& r = list[c];
    double* b = B ? B + IC_BROW * c : nullptr;
    double* d = D2 ? D2 + IC_D2 * c : nullptr;
    // Clearing comes before the type check, so a skipped record and the slots a stretch or bend
    // does not use hold zeros.
    if (b)
      for (int e = 0; e < IC_BROW; ++e) b[e] = 0.0;
    if (d)
      for (int e = 0; e < IC_D2; ++e) d[e] = 0.0;
    if (r.type < IC_STRETCH || r.type > IC_BEND2) continue;
    if (!b) d = nullptr;  // second derivatives only with the B rows
    double* bl[10];
    for (int e = 0; e < 10; ++e) bl[e] = d ? d + ic_block_offset[e] : nullptr;
    const double* xi = xyz + 3 * r.i;
    const double* xj = xyz + 3 * r.j;
    // A generated stretch has k = -1, which would point before the array, so the address is formed
    // only for types that use it; the same goes for l.
    const double* xk = r.type >= IC_BEND ? xyz + 3 * r.k : nullptr;
    const double* xl = r.type >= IC_TORSION ? xyz + 3 * r.l : nullptr;
    // A linear bend with i equal to j passes one position twice (xi == xj):
    // its derivatives then stand in the slots of j.
    double* g[4];
    for (int e = 0; e < 4; ++e) g[e] = b ? b + 3 * e : nullptr;
    switch (r.type) {
      // Blocks run as a lower triangle over the atoms, so a stretch takes the first three, a bend
      // six and the four-atom types all ten.
      case IC_STRETCH:
        q[c] = ic_stretch_full(xi, xj, g[0], g[1], bl[0], bl[1], bl[2]);
        break;
      case IC_BEND:
        q[c] = ic_bend_full(xi, xj, xk, g[0], g[1], g[2], bl[0], bl[1], bl[2], bl[3], bl[4], bl[5]);
        break;
      case IC_TORSION:
        q[c] = ic_torsion_full(xi, xj, xk, xl, g[0], g[1], g[2], g[3], bl[0], bl[1], bl[2], bl[3], bl[4], bl[5], bl[6],
                               bl[7], bl[8], bl[9]);
        break;
      case IC_BEND1:
        q[c] = ic_bend1_full(xi, xj, xk, xl, g[0], g[1], g[2], g[3], bl[0], bl[1], bl[2], bl[3], bl[4], bl[5], bl[6],
                             bl[7], bl[8], bl[9]);
        break;
      case IC_BEND2:
        q[c] = ic_bend2_full(xi, xj, xk, xl, g[0], g[1], g[2], g[3], bl[0], bl[1], bl[2], bl[3], bl[4], bl[5], bl[6],
                             bl[7], bl[8], bl[9]);
        break;
    }
  }
}

void ic_bmatrix_product(const InternalCoordinate* list, const double* B, double* x, double* y, int mode) {
  for (int c = 0; list[c].type != IC_END; ++c) {
    int a[4];
    atoms_of(list[c], a);
    const double* b = B + IC_BROW * c;
    const int np = positions(list[c].type);
    if (mode == 0) {
      double sum = 0.0;
      for (int s = 0; s < np; ++s)
        for (int e = 0; e < 3; ++e) sum += b[3 * s + e] * x[3 * a[s] + e];
      // Adds to y[c], so a caller that wants the plain product clears y first, as ic_bmatrix_image
      // does.
      y[c] += sum;
    } else {
      // Atoms shared by several coordinates collect a share from each, hence the addition.
      for (int s = 0; s < np; ++s)
        for (int e = 0; e < 3; ++e) x[3 * a[s] + e] += y[c] * b[3 * s + e];
    }
  }
}

void ic_bmatrix_image(double* dq, double* dx, const double* V, const double* y, const double* B,
                      const InternalCoordinate* list, int n, int m, int nvar) {
  vec_set(dx, n, 0.0);
  for (int i = 0; i < nvar; ++i) vec_axpy(dx, V + int64_t(i) * n, n, y[i]);
  vec_set(dq, m, 0.0);
  ic_bmatrix_product(list, B, dx, dq, 0);
}

// Only blocks with the later atom first are stored. The loops visit all ordered pairs (s, t) and
// pick the diagonal, direct or transposed form, which together act as the full symmetric matrix.
void ic_second_derivative_product(const InternalCoordinate* list, const double* D2, const double* x, double* out) {
  for (int c = 0; list[c].type != IC_END; ++c) {
    int a[4];
    atoms_of(list[c], a);
    const double* d = D2 + IC_D2 * c;
    double* o = out + IC_BROW * c;
    const int np = positions(list[c].type);
    for (int s = 0; s < np; ++s) {
      for (int t = 0; t < np; ++t) {
        const double* xt = x + 3 * a[t];
        // The index s(s + 3)/2 is s(s + 1)/2 + s and gives blocks 0, 2, 5 and 9 for s = 0 to 3.
        if (s == t) {
          // Packed lower triangle: (0,0) 0; (1,0) 1; (1,1) 2; (2,0) 3; (2,1) 4; (2,2) 5.
          const double* p = d + ic_block_offset[s * (s + 3) / 2];
          o[3 * s + 0] += p[0] * xt[0] + p[1] * xt[1] + p[3] * xt[2];
          o[3 * s + 1] += p[1] * xt[0] + p[2] * xt[1] + p[4] * xt[2];
          o[3 * s + 2] += p[3] * xt[0] + p[4] * xt[1] + p[5] * xt[2];
        } else if (t < s) {
          // Block (s, t), rows of s.
          const double* p = d + ic_block_offset[s * (s + 1) / 2 + t];
          for (int e = 0; e < 3; ++e) o[3 * s + e] += p[3 * e] * xt[0] + p[3 * e + 1] * xt[1] + p[3 * e + 2] * xt[2];
        } else {
          // Block (t, s) transposed.
          const double* p = d + ic_block_offset[t * (t + 1) / 2 + s];
          // For s = 0, t = 2 the index is 3, block (k, i). Its rows belong to t, so steps of 3 run
          // down column e.
          for (int e = 0; e < 3; ++e) o[3 * s + e] += p[e] * xt[0] + p[3 + e] * xt[1] + p[6 + e] * xt[2];
        }
      }
    }
  }
}
