// Lane kernels of the three-centre value members (coul3c.hpp): up to
// kCoul3cLanes pair records of one degree against one auxiliary record at
// once, one pair record per lane of a 512-bit vector. Each lane does the
// unrolled scalar kernel's operations (no fused multiply-adds in this
// build); the lanes' results are summed in vector accumulators, so the sums
// over pair records (auxiliary side) and over auxiliary records (pair side)
// run in another order than one record pair at a time.
//
// Lane-major arrays ("side by side"): element e of lane l at
// e kCoul3cLanes + l.
// Degrees: pair LP <= 4, auxiliary LQ <= 5 (the unrolled range).
// X: the lanes' separations P - C side by side (3 kCoul3cLanes doubles).
// Boys values: the scaled values of lane l, order m = 0 .. LP + LQ, at
// vals[m ld + offs[l]]; lanes outside the mask take zeros (their offsets are
// not read), so they add nothing.
#pragma once

#include <cstdint>

inline constexpr int kCoul3cLanes = 8;

// Whether the processor runs the lane kernels (512-bit vectors).
bool coul3c_lanes_available();

// acc (ncomp herm_count(LQ) elements side by side) += for each lane l in
// mask: sum_m P_l[c NP + m] R_l(n + m), with the lanes' pair vectors side
// by side in pv (ncomp NP elements, NP = herm_count(LP)). The caller sums
// the lanes and adds (-1)^(t_n+u_n+v_n) times the sum to the auxiliary
// record.
void coul3c_lanes_to_aux(int LP, int LQ, const double* X, const double* pv, const double* vals, int64_t ld,
                         const int32_t* offs, unsigned mask, int ncomp, double* acc);

// acc (ncomp NP elements side by side) += for each lane in mask: sum_m
// (-1)^(t_m+u_m+v_m) q[c NQ + m] R_l(n + m), q the auxiliary record's
// ncomp vectors (NQ = herm_count(LQ)); m from cart_start(LQ) when top is
// nonzero (q vanishes below degree LQ), else from 0.
void coul3c_lanes_to_pair(int LP, int LQ, const double* X, const double* q, const double* vals, int64_t ld,
                          const int32_t* offs, unsigned mask, int ncomp, int top, double* acc);
