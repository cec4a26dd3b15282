// Hermite vectors of Cartesian pair products: products of one-dimensional
// rows over the box of each builder.
#include "integrals/engine/herm_pair.hpp"

#include "integrals/engine/herm_box.hpp"
#include "runtime/linalg/vec.hpp"

// With reach 0 the cap on t + u + v follows from the limits per direction, so the box is the full
// product of (tx+1)(ty+1)(tz+1) triples. For tx = 1, ty = 0, tz = 1 these are slots 0, 529, 1 and
// 530, which index turns into positions within the n values.
void herm_from_etab(double* out, const double* Ex, const double* Ey, const double* Ez, int tx, int ty, int tz,
                    const int* index, int n) {
  // The fill must cover all n values: the loop below only adds, and the box leaves many entries
  // unvisited.
  vec_set(out, n, 0.0);
  herm_for_box(0, tx, ty, tz, [&](int t, int u, int v, int slot) { out[index[slot]] += Ex[t] * Ey[u] * Ez[v]; });
}

void herm_from_etab_d6(double* out, const double* Ex, const double* Ey, const double* Ez, const double* DAx,
                       const double* DAy, const double* DAz, const double* DBx, const double* DBy, const double* DBz,
                       int tx, int ty, int tz, const int* index, int n) {
  vec_set(out, 6 * n, 0.0);
  // Differentiating raises the top of one row by one, so at t = tx + 1 the plain row reads a
  // trailing zero and only sets 0 and 3 gain anything. For an s pair at (1, 0, 0) they receive a/p
  // and b/p, from 2a and 2b times h = 0.5/p.
  herm_for_box(1, tx, ty, tz, [&](int t, int u, int v, int slot) {
    const int p = index[slot];
    const double ex = Ex[t], ey = Ey[u], ez = Ez[v];
    out[p] += DAx[t] * ey * ez;
    out[n + p] += ex * DAy[u] * ez;
    out[2 * n + p] += ex * ey * DAz[v];
    out[3 * n + p] += DBx[t] * ey * ez;
    out[4 * n + p] += ex * DBy[u] * ez;
    out[5 * n + p] += ex * ey * DBz[v];
  });
}

namespace {

// The second derivatives by one centre's coordinates (xx, yx, yy, zx, zy,
// zz) at o, n apart: w the second-derivative rows' values, d the first's,
// e the plain rows'.
[[gnu::always_inline]] inline void add_one_centre_d2(double* o, int n, double wx, double wy, double wz, double dx,
                                                     double dy, double dz, double ex, double ey, double ez) {
  o[0] += wx * ey * ez;
  // Coordinates along different directions act on different one-dimensional factors, so a mixed
  // derivative is a product of two first-derivative rows; only xx, yy and zz need w.
  o[n] += dx * dy * ez;
  o[2 * n] += ex * wy * ez;
  o[3 * n] += dx * ey * dz;
  o[4 * n] += ex * dy * dz;
  o[5 * n] += ex * ey * wz;
}

}  // namespace

void herm_from_etab_d2(double* out, const double* Ex, const double* Ey, const double* Ez, const double* DAx,
                       const double* DAy, const double* DAz, const double* DBx, const double* DBy, const double* DBz,
                       const double* DAAx, const double* DAAy, const double* DAAz, const double* DBBx,
                       const double* DBBy, const double* DBBz, const double* DABx, const double* DABy,
                       const double* DABz, int tx, int ty, int tz, const int* index, int n) {
  vec_set(out, 21 * n, 0.0);
  herm_for_box(2, tx, ty, tz, [&](int t, int u, int v, int slot) {
    const int p = index[slot];
    const double ex = Ex[t], ey = Ey[u], ez = Ez[v];
    const double ax = DAx[t], ay = DAy[u], az = DAz[v];
    const double bx = DBx[t], by = DBy[u], bz = DBz[v];
    double* o = out + p;
    add_one_centre_d2(o, n, DAAx[t], DAAy[u], DAAz[v], ax, ay, az, ex, ey, ez);
    // The packed position within a block is r(r+1)/2 + c for row r and column c, so zy is 3 + 1 =
    // 4 here and set 10 of the output.
    add_one_centre_d2(o + 6 * n, n, DBBx[t], DBBy[u], DBBz[v], bx, by, bz, ex, ey, ez);
    // A_p B_q at 12 + 3q + p
    o[12 * n] += DABx[t] * ey * ez;
    // A_y with B_x (p = 1, q = 0) differs from A_x with B_y in set 15, so this block has no
    // symmetry to pack and keeps all nine sets.
    o[13 * n] += bx * ay * ez;
    o[14 * n] += bx * ey * az;
    o[15 * n] += ax * by * ez;
    o[16 * n] += ex * DABy[u] * ez;
    o[17 * n] += ex * by * az;
    o[18 * n] += ax * ey * bz;
    o[19 * n] += ex * ay * bz;
    o[20 * n] += ex * ey * DABz[v];
  });
}

void herm_from_etab_magnetic(double* out, const double* Ex, const double* Ey, const double* Ez, const double* EpAx,
                             const double* EpAy, const double* EpAz, const int* index, int tx, int ty, int tz, int n,
                             double ax, double ay, double az, double bx, double by, double bz) {
  vec_set(out, 3 * n, 0.0);
  // The cross product needs only the separation, while the moments below use the absolute a, which
  // makes them moments about the coordinate origin.
  const double dx = bx - ax, dy = by - ay, dz = bz - az;
  herm_for_box(1, tx, ty, tz, [&](int t, int u, int v, int slot) {
    const int p = index[slot];
    const double ex = Ex[t], ey = Ey[u], ez = Ez[v];
    // x G_a G_b per direction: (x - a_x) row plus a_x times the plain row
    const double mx = (EpAx[t] + ax * ex) * ey * ez;
    const double my = ex * (EpAy[u] + ay * ey) * ez;
    const double mz = ex * ey * (EpAz[v] + az * ez);
    // With d = (0, 0, 1) the three sets become -my, mx and 0; coinciding centres give zero in
    // every set.
    out[p] += dy * mz - dz * my;
    out[n + p] += dz * mx - dx * mz;
    out[2 * n + p] += dx * my - dy * mx;
  });
}

void herm_from_etab_curl(double* out, const double* Ex, const double* Ey, const double* Ez, const double* DAx,
                         const double* DAy, const double* DAz, const double* DBx, const double* DBy,
                         const double* DBz, const int* index, int tx, int ty, int tz, int n) {
  vec_set(out, 3 * n, 0.0);
  // Each product raises two different directions by one, so the total can reach tx+ty+tz+2
  // although no single row extends past t_c + 1; the second step along a direction reads trailing
  // zeros.
  herm_for_box(2, tx, ty, tz, [&](int t, int u, int v, int slot) {
    const int p = index[slot];
    const double ax = DAx[t], ay = DAy[u], az = DAz[v];
    const double bx = DBx[t], by = DBy[u], bz = DBz[v];
    // Neither derivative in the x component acts along x, hence the plain row there. Exchanging
    // the DA and DB rows flips the sign of all three sets.
    out[p] += Ex[t] * (ay * bz - az * by);
    out[n + p] += Ey[u] * (az * bx - ax * bz);
    out[2 * n + p] += Ez[v] * (ax * by - ay * bx);
  });
}

void herm_from_etab_tensor(double* out, const double* Ex, const double* Ey, const double* Ez, const double* DAx,
                           const double* DAy, const double* DAz, const double* DBx, const double* DBy,
                           const double* DBz, const double* EpAx, const double* EpAy, const double* EpAz,
                           const double* EpBx, const double* EpBy, const double* EpBz, const double* DApAx,
                           const double* DApAy, const double* DApAz, const double* DApBx, const double* DApBy,
                           const double* DApBz, const double* DBpAx, const double* DBpAy, const double* DBpAz,
                           const double* DBpBx, const double* DBpBy, const double* DBpBz, const int* index, int tx,
                           int ty, int tz, int n, double Ax, double Ay, double Az, double Bx, double By, double Bz) {
  vec_set(out, 9 * n, 0.0);
  const double* rE[3] = {Ex, Ey, Ez};
  const double* rDA[3] = {DAx, DAy, DAz};
  const double* rDB[3] = {DBx, DBy, DBz};
  const double* rEpA[3] = {EpAx, EpAy, EpAz};
  const double* rEpB[3] = {EpBx, EpBy, EpBz};
  const double* rDApA[3] = {DApAx, DApAy, DApAz};
  const double* rDApB[3] = {DApBx, DApBy, DApBz};
  const double* rDBpA[3] = {DBpAx, DBpAy, DBpAz};
  const double* rDBpB[3] = {DBpBx, DBpBy, DBpBz};
  const double A[3] = {Ax, Ay, Az}, B[3] = {Bx, By, Bz};
  const double d[3] = {Bx - Ax, By - Ay, Bz - Az};
  // W and C raise the total index by three, W by two steps along g and one along h, C by one step
  // along each direction. No row extends past t_c + 2, so index t_c + 3 relies on the trailing
  // zeros.
  herm_for_box(3, tx, ty, tz, [&](int t, int u, int v, int slot) {
    const int k[3] = {t, u, v};
    double E[3], DA[3], DB[3], M[3], S[3], T[3], N[3], P[3], Q[3];
    for (int c = 0; c < 3; ++c) {
      const int i = k[c];
      E[c] = rE[c][i];
      DA[c] = rDA[c][i];
      DB[c] = rDB[c][i];
      // Since x = (x - A) + A, this is the row of x G_a G_b.
      M[c] = rEpA[c][i] + A[c] * E[c];
      // The sum equals d/dA + d/dB applied to the product behind N.
      S[c] = ((rDApA[c][i] + rDApB[c][i]) + rDBpA[c][i]) + rDBpB[c][i];
      T[c] = DA[c] + DB[c];
      N[c] = rEpA[c][i] + rEpB[c][i];
      // P and Q are x times the A derivative and x times the B derivative. The factor x is always
      // expanded about the centre that is not differentiated, because a raised power on the
      // differentiated centre would add the derivative of x - A or x - B itself.
      P[c] = rDApB[c][i] + B[c] * DA[c];
      Q[c] = rDBpA[c][i] + A[c] * DB[c];
    }
    // W captures the arrays by reference and reads the values of the current triple, so the loop
    // over c must have filled all three directions first.
    auto W = [&](int f, int g, int h) { return E[f] * (P[g] * DB[h] - Q[g] * DA[h]); };
    double V[3], C[3];
    // V and C combine different directions, which is why they need a second loop.
    for (int c = 0; c < 3; ++c) {
      const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      V[c] = (DA[c] - DB[c]) * E[c1] * E[c2];
      C[c] = M[c] * (DA[c1] * DB[c2] - DA[c2] * DB[c1]);
    }
    const int p0 = index[slot];
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) {
        double bracket;
        if (p == q) {
          bracket = 0.0;
          for (int s = 0; s < 3; ++s) {
            if (s == p) continue;
            // The three directions sum to 3, so p = 0 and s = 2 leave r = 1.
            const int r = 3 - p - s;
            bracket += S[s] * E[p] * E[r] - d[s] * (2.0 * W(p, r, s) + V[s]);
          }
        } else {
          const int r = 3 - p - q;
          // For p = 2, q = 0 the wrap (2 + 1) % 3 = 0 gives +1, while p = 0, q = 2 gives -1.
          const double eps = q == (p + 1) % 3 ? 1.0 : -1.0;  // (p, q, r) cyclic
          bracket = -T[p] * N[q] * E[r] - 2.0 * eps * d[r] * C[q] + d[q] * (2.0 * W(q, r, p) + V[p]);
        }
        out[(3 * p + q) * n + p0] += bracket;
      }
  });
  // The factor is applied once, after the whole box has been accumulated; entries outside the box
  // stay zero.
  vec_scale(out, 9 * n, 0.25);
}
