// Pieces shared by the density routines.
#pragma once

#include "correlation/contract/densities.hpp"

namespace tcd {

inline const double one = 1.0;

// Ends the run when one of the n names (null entries skipped) is already a
// store entry.
void refuse_existing(const char* routine, const char* const* names, int n);

// out = beta out + the ring and ladder terms of the pair X, Z applied to Y
// (overwrites Qd, Qoo, Qvv, Q4): with Qd = (1/2) X~Z rings, out gains 2
// rings of Qd with Y + tau Y - 2 Qvv Y - 2 Y Qoo + Q4 Y, tau the trace of
// Qoo, Q4(k,l,i,j) = sum_ab X(a,b,k,l) Z(a,b,i,j). The doubles part of the
// second intermediate A of the coupled-cluster densities is (A, t, z, t, 0).
void ring_ladder_terms(const DensClosedWork& w, const char* out, const char* X, const char* Z, const char* Y,
                       double beta, int no, int nv);

// The terms of the doubles X with the doubles v2 and the singles y1
// through the intermediates (overwrites Qvo, Qvv, Qoo, Q4, Q3, Qd of w):
// Qvo = v2 y1, Qvv and Qoo the overlaps of X with v2 (tau the trace of
// Qoo); D_vo += tau y1 - Qvv y1 - y1 Qoo + 2 X Qvo; the G_vooo and G_vvvo
// terms of y1 with Qoo, Q4 = v2.X, the rings Qd of X with v2, and of X with
// Qvo and Q3 = v2 y1 + Qvo. The ground state takes (A, z2, t1); an excited
// state (A, v2, u1) and (u2, v2, t1).
void doubles_singles_terms(const DensClosedBlocks& G, const char* Dvo, const DensClosedWork& w, const char* X,
                           const char* v2, const char* y1, int no, int nv);

// The singles part of doubles_singles_terms with the scale f of the pair
// products: Qvo = v2 y1, Qvv and Qoo the pair products of X with v2 (times
// f), tau the trace of Qoo; Z = beta Z + tau y1 - Qvv y1 - y1 Qoo, then Z +=
// f X Qvo.
void singles_pair_terms(const char* Z, const DensClosedWork& w, const char* X, const char* v2, const char* y1,
                        double f, double beta, int no, int nv);

// The terms of A through Q4 = X transformed by t1 and u on its occupied
// pair (flag as tc_two_sided_transform; overwrites Q4, Qoo, Qvo): with Qoo
// the slice sums of Q4 and tau4 their trace, A -= tau4 t1 t1 (both pair
// products), A += 2 (Qoo t1) t1 and A -= 2 Q4 t1 t1.
void two_sided_t1_terms(const DensClosedWork& w, const char* X, const char* t1, const char* u, int flag, int no,
                        int nv);

// Creates the work arrays of w in the order A (with a), Qoo, Qvo (with
// singles), Qvv, Q4, Q3 (with singles), Qd.
void create_work(const DensClosedWork& w, int no, int nv, bool a, bool singles);
// Frees them in the reverse order.
void free_work(const DensClosedWork& w, bool a, bool singles);

// The two-particle terms bilinear in the doubles x and y, in both orders:
// G_oooo, G_vvvv (when given; the first write of each takes beta), then the
// rings into G_vovo and G_vvoo (added).
void doubles_pair_terms(const DensClosedBlocks& G, const char* x, const char* y, int no, int nv, double beta);

// ---- open shell ----
struct Dims {
  int oa, ob, va, vb;
};
// The store names of the ring intermediates of both open-shell work sets.
DensRingOs ring_work_names();

double bcast_double(double v);
// s[0..2] = plain <x|y> of the aa, bb and ab blocks (master).
void doubles_dots(const Spin4& x, const Spin4& y, const Dims& d, double* s);
// x.ba = the pair transpose of x.ab.
void pair_transpose(const Spin4& x, const Dims& d);
// Z = scale Z + coef X for aa, bb, ab.
void lincomb3(const Spin3& Z, const Spin4& X, double coef, double scale, const Dims& d);
// D_oo,s -= fs X_ss.Y_ss + fm X_ab.Y_ab (over a, b, k), D_vv,s += likewise;
// bf the beta of each block's first write.
void one_particle(const DensOpenOne& D, const Spin4& X, const Spin4& Y, double fs, double fm, double bf,
                  const Dims& d);
// G_oooo,ss = beta G + fs sum_ab X_ss(a,b,i,j) Y_ss(a,b,k,l); ab with 2 fs.
void oooo(const Spin3& G, const Spin4& X, const Spin4& Y, double fs, double beta, const Dims& d);
// G_vvvv,ss(a,b,c,d) = beta G + fs sum_ij X_ss(a,b,i,j) Y_ss(c,d,i,j); ab with 2 fs.
void vvvv(const Spin3& G, const Spin4& X, const Spin4& Y, double fs, double beta, const Dims& d);
// The eight ring terms of X with Y into G_vovo (factor fo; beta bs for the
// first aa and bb terms, bm for ab and ba) and G_vvoo,ab (factor fv, added).
void rings(const DensOpenBlocks& G, const Spin4& X, const Spin4& Y, double fo, double fv, double bs, double bm,
           const Dims& d);
// R = alpha rings of z with Y (Y.ba read).
void ring_intermediates(const DensRingOs& R, const Spin4& z, const Spin4& Y, double alpha, const Dims& d);
// Qoo, Qvv from the traces and diagonal pair sums of R; returns tr Qoo_a + tr Qoo_b on every process.
double ring_traces(const DensRingOs& R, const char* Qoo_a, const char* Qoo_b, const char* Qvv_a, const char* Qvv_b,
                   const Dims& d);
// A += the Fock-like terms of Qvv, Qoo with t and the rings of R with t.
void second_a(const Spin3& A, const DensRingOs& R, const char* Qoo_a, const char* Qoo_b, const char* Qvv_a,
              const char* Qvv_b, const Spin4& t, const Dims& d);
// Q4 = (1/2, 1/2, 1) t.z over the virtual pair; A += (1/2, 1/2, 1) Q4 t.
void ladder_a(const Spin3& A, const Spin3& Q4, const Spin4& t, const Spin4& z, const Dims& d);

}  // namespace tcd
