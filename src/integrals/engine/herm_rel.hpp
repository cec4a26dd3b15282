// Relativistic component sets of a Cartesian pair product F = G_A G_B: the
// Hermite vectors of F, of nabla_A . nabla_B F and of the three components
// of nabla_A x nabla_B F, and their first and second centre derivatives.
// (A centre derivative is minus the electron-coordinate derivative; the two
// signs cancel, so the sets give (nabla chi_A) . V (nabla chi_B) and
// (nabla chi_A) x V (nabla chi_B) for whatever potential V they meet.)
//
// Factor rows: for direction x and the pair of powers (i, j) = (lxA, lxB),
// row (i, j) (at 46 i + 1058 j) of one HermiteETable of that direction:
//   X     plain E^{ij}   (herm_etab)        X_aa   herm_etab_da2     X_aaab herm_etab_da3db
//   X_a   herm_etab_da                      X_ab   herm_etab_dadb    X_aabb herm_etab_da2db2
//   X_b   herm_etab_db                      X_bb   herm_etab_db2     X_abbb herm_etab_dadb3
//                                           X_aab  herm_etab_da2db
//                                           X_abb  herm_etab_dadb2
// and likewise Y (lyA, lyB) and Z (lzA, lzB); an X factor is read at t, Y at
// u, Z at v. Rows come in (x, y, z) triples in the argument order given.
//
// Every routine: nsets vectors of n doubles (HermiteVector, running order;
// set k at out[k n], caller-owned) are first set to zero, then over the box
// t <= Lx + e, u <= Ly + e, v <= Lz + e, t + u + v <= Lx + Ly + Lz + e
// (t outermost) out[k n + index[t + 23u + 529v]] += P_k(t, u, v) for every
// set k. Lx = lxA + lxB etc.; index is the running_index of
// cart_exponent_tables. Rows are read up to their direction's sum plus e and
// must read 0 beyond their last coefficient (the tables keep four trailing
// zeros per row). Limits (unchecked): Lx + e, Ly + e, Lz + e and
// Lx + Ly + Lz + e <= 22, n >= C(Lx + Ly + Lz + e + 3, 3). Reentrant.
#pragma once

// e = 2, 5 sets:
//   0  X Y Z                                 F
//   1  X_ab Y Z + X Y_ab Z + X Y Z_ab        nabla_A . nabla_B F
//   2  (X_a Y_b - X_b Y_a) Z                 z component of nabla_A x nabla_B F
//   3  X (Y_a Z_b - Y_b Z_a)                 x component
//   4  Y (X_b Z_a - X_a Z_b)                 y component
// (the cross-product sets in the order z, x, y).
void herm_assemble_rel5(double* out, const double* X, const double* Y, const double* Z, const double* Xa,
                        const double* Ya, const double* Za, const double* Xb, const double* Yb, const double* Zb,
                        const double* Xab, const double* Yab, const double* Zab, int Lx, int Ly, int Lz,
                        const int* index, int n);

// e = 3, 30 sets: set 6k + d is the derivative of five-set k by coordinate d
// (0..5: A_x, A_y, A_z, B_x, B_y, B_z), by the product rule (d/dA_x appends
// an a to the X factor, d/dB_x a b). When Xaa is null, sets 12..29 stay 0
// and none of the six rows X_aa .. Z_aa, X_bb .. Z_bb is read (callers that
// need only the derivatives of sets 0 and 1 pass null for all six).
void herm_assemble_rel30(double* out, const double* X, const double* Y, const double* Z, const double* Xa,
                         const double* Ya, const double* Za, const double* Xb, const double* Yb, const double* Zb,
                         const double* Xaa, const double* Yaa, const double* Zaa, const double* Xab,
                         const double* Yab, const double* Zab, const double* Xbb, const double* Ybb,
                         const double* Zbb, const double* Xaab, const double* Yaab, const double* Zaab,
                         const double* Xabb, const double* Yabb, const double* Zabb, int Lx, int Ly, int Lz,
                         const int* index, int n);

// e = 4, 42 sets: sets 0..20 the second derivatives of five-set 0 and sets
// 21..41 those of five-set 1, both over the coordinate pairs
//   0..5 A-A and 6..11 B-B (xx, xy, yy, xz, yz, zz), 12 + 3q + p (A_p, B_q).
void herm_assemble_rel42(double* out, const double* X, const double* Y, const double* Z, const double* Xa,
                         const double* Ya, const double* Za, const double* Xb, const double* Yb, const double* Zb,
                         const double* Xaa, const double* Yaa, const double* Zaa, const double* Xab,
                         const double* Yab, const double* Zab, const double* Xbb, const double* Ybb,
                         const double* Zbb, const double* Xaab, const double* Yaab, const double* Zaab,
                         const double* Xabb, const double* Yabb, const double* Zabb, const double* Xaaab,
                         const double* Yaaab, const double* Zaaab, const double* Xaabb, const double* Yaabb,
                         const double* Zaabb, const double* Xabbb, const double* Yabbb, const double* Zabbb, int Lx,
                         int Ly, int Lz, const int* index, int n);
