// Pieces shared by the density routines.
#pragma once

#include "correlation/contract/densities.hpp"

namespace tcd {

inline const double one = 1.0;

// Ends the run when one of the n names (null entries skipped) is already a
// store entry.
void refuse_existing(const char* routine, const char* const* names, int n);

// The doubles part of the second intermediate A of the coupled-cluster
// densities (overwrites A, Qd, Qoo, Qvv, Q4): with Qd = (1/2) t~z rings,
// A = 2 rings of Qd with t + tau t - 2 Qvv t - 2 t Qoo + Q4 t, tau the
// trace of Qoo, Q4(k,l,i,j) = sum_ab t(a,b,k,l) z(a,b,i,j).
void ccd_like_second_a(const DensClosedWork& w, const char* t2, const char* z2, int no, int nv);

}  // namespace tcd
