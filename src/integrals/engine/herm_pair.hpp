// Hermite coefficient vectors of products of two Cartesian Gaussian
// components, G_a at A with exponents (ax, ay, az) and G_b at B with (bx, by, bz).
//
// The coefficient of Lambda_t(x) Lambda_u(y) Lambda_v(z) factorises into one
// row per direction, read at that direction's Hermite index. Rows come from
// HermiteETables (herm.hpp: row of the pair (i, j) starts at 46 i + 1058 j;
// (i+1, j) is 46 further on, (i, j+1) 1058 further on) and from the
// derivative tables of herm_deriv.hpp. For direction c with exponents
// (i, j) = (a_c, b_c):
//   E_c                   plain row E^{ij}                  (herm_etab)
//   DA_c, DB_c            d/dA_c, d/dB_c                    (herm_etab_da, _db)
//   DAA_c, DBB_c, DAB_c   second derivatives                (herm_etab_da2, _db2, _dadb)
//   EpA_c, EpB_c          E row of (i+1, j), of (i, j+1)    (herm_etab)
//   DApA_c, DApB_c        DA row of (i+1, j), of (i, j+1)   (herm_etab_da)
//   DBpA_c, DBpB_c        DB row of (i+1, j), of (i, j+1)   (herm_etab_db)
//
// Every builder: tx, ty, tz = ax+bx, ay+by, az+bz; a builder of reach e
// visits the box t <= tx+e, u <= ty+e, v <= tz+e, t+u+v <= tx+ty+tz+e and
// adds each set's value at (t, u, v) to out[s n + index[t + 23u + 529v]]
// (index: running_index of cart_exponent_tables). It first sets all sets*n
// doubles of out (caller-owned) to zero, so every entry outside the box is
// 0 and nothing accumulates across calls; nothing beyond sets*n is touched.
// Rows are read at every index up to t_c + e and must read 0 beyond their
// last coefficient (the tables keep four trailing zeros per row).
// Limits (unchecked): tx+ty+tz+e <= 22, n >= C(tx+ty+tz+e+3, 3).
// Reentrant; no allocation.
#pragma once

// Reach 0, 1 set: E_x E_y E_z.
void herm_from_etab(double* out, const double* Ex, const double* Ey, const double* Ez, int tx, int ty, int tz,
                    const int* index, int n);

// Reach 1, 6 sets: derivatives by A_x, A_y, A_z, B_x, B_y, B_z
// (set 0 = DA_x E_y E_z, ..., set 5 = E_x E_y DB_z).
void herm_from_etab_d6(double* out, const double* Ex, const double* Ey, const double* Ez, const double* DAx,
                       const double* DAy, const double* DAz, const double* DBx, const double* DBy, const double* DBz,
                       int tx, int ty, int tz, const int* index, int n);

// Reach 2, 21 sets of second derivatives: 0..5 A-A block and 6..11 B-B block
// in packed lower-triangle order (xx, yx, yy, zx, zy, zz); 12 + 3q + p the
// derivative by A_p and B_q. Rows: E, DA, DB, DAA, DBB, DAB, each x, y, z.
void herm_from_etab_d2(double* out, const double* Ex, const double* Ey, const double* Ez, const double* DAx,
                       const double* DAy, const double* DAz, const double* DBx, const double* DBy, const double* DBz,
                       const double* DAAx, const double* DAAy, const double* DAAz, const double* DBBx,
                       const double* DBBy, const double* DBBz, const double* DABx, const double* DABy,
                       const double* DABz, int tx, int ty, int tz, const int* index, int n);

// Reach 1, 3 sets: x, y, z components of (b - a) x m, where
// m_c = (EpA_c + a_c E_c) times the other two E rows. With a = A, b = B
// (bohr): the coefficients of ((B - A) x r) G_a G_b, r the electron position.
void herm_from_etab_magnetic(double* out, const double* Ex, const double* Ey, const double* Ez, const double* EpAx,
                             const double* EpAy, const double* EpAz, const int* index, int tx, int ty, int tz, int n,
                             double ax, double ay, double az, double bx, double by, double bz);

// Reach 2, 3 sets: (nabla_A x nabla_B) G_a G_b, set 0 = E_x (DA_y DB_z - DA_z DB_y),
// set 1 = E_y (DA_z DB_x - DA_x DB_z), set 2 = E_z (DA_x DB_y - DA_y DB_x).
void herm_from_etab_curl(double* out, const double* Ex, const double* Ey, const double* Ez, const double* DAx,
                         const double* DAy, const double* DAz, const double* DBx, const double* DBy,
                         const double* DBz, const int* index, int tx, int ty, int tz, int n);

// Reach 3, 9 sets: a 3 x 3 tensor, component (p, q) at set 3p + q, each set
// scaled by 1/4 at the end. With d = B - A and, per direction c,
//   M = EpA + A_c E, S = DApA + DApB + DBpA + DBpB, T = DA + DB, N = EpA + EpB,
//   P = DApB + B_c DA, Q = DBpA + A_c DB,
//   W(f; g, h) = E_f (P_g DB_h - Q_g DA_h), V_c = (DA_c - DB_c) E_c' E_c'',
//   C_p = M_p (DA_{p+1} DB_{p+2} - DA_{p+2} DB_{p+1}) (cyclic),
// the bracket of p != q (r the third direction, eps = +1 for cyclic (p,q,r)) is
//   -T_p N_q E_r - 2 eps d_r C_q + d_q (2 W(q; r, p) + V_p),
// and of (p, p) the sum over s != p (r the remaining direction) of
//   S_s E_p E_r - d_s (2 W(p; r, s) + V_s).
// Rows: E, DA, DB, EpA, EpB, DApA, DApB, DBpA, DBpB, each x, y, z.
void herm_from_etab_tensor(double* out, const double* Ex, const double* Ey, const double* Ez, const double* DAx,
                           const double* DAy, const double* DAz, const double* DBx, const double* DBy,
                           const double* DBz, const double* EpAx, const double* EpAy, const double* EpAz,
                           const double* EpBx, const double* EpBy, const double* EpBz, const double* DApAx,
                           const double* DApAy, const double* DApAz, const double* DApBx, const double* DApBy,
                           const double* DApBz, const double* DBpAx, const double* DBpAy, const double* DBpAz,
                           const double* DBpBx, const double* DBpBy, const double* DBpBz, const int* index, int tx,
                           int ty, int tz, int n, double Ax, double Ay, double Az, double Bx, double By, double Bz);
