// Spin-orbital class-block kernels without a core class (No counts every
// occupied spin orbital). Index letters: i j k l occupied, a b c d virtual.
#include <cstdint>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/fullspace/terms.hpp"

namespace {

FsCtx sn_ctx(int No, int Nv) {
  FsCtx x;
  fs_ctx_clear(x);
  fs_ctx_set(x, "", 0, "ijkl", No, "abcd", Nv);
  return x;
}

}  // namespace

void oo_sn_mid_kernel(double* Bov, double* Boovv, const double* Hov, const double* Vooov, const double* Voovv,
                      const double* Vovvv, const double* Toovv, int No, int Nv) {
  const FsCtx x = sn_ctx(No, Nv);
  fs_zero(x, Bov, "ia");
  fs_zero(x, Boovv, "ijab");
  fs_term(x, Bov, "ia", 2, Hov, "ia");
  fs_term(x, Bov, "ia", 2, Vooov, "jija");
  fs_term(x, Bov, "ia", -0.5, Toovv, "jkab", Vooov, "jkib");
  fs_term(x, Bov, "ia", 0.5, Toovv, "jibc", Vovvv, "jabc");
  fs_term(x, Boovv, "ijab", 0.25, Voovv, "ijab");
}

// The occupied-virtual and amplitude parts of the response residual with a
// core class are exactly these residuals; with no core class the same
// intermediates serve.
void oo_sn_resp_kernel(double* Gov, double* Roovv, const double* Toovv, const double* Zov, const double* Zoovv,
                       const double* Hoo, const double* Hov, const double* Hvv, const double* Voooo,
                       const double* Vooov, const double* Vovov, const double* Voovv, const double* Vovvv,
                       const double* Vvvvv, int No, int Nv) {
  double none = 0.0;  // the core blocks have no elements
  const double* e = &none;
  oo_snc_resp_kernel(&none, &none, Gov, Roovv, Toovv, e, e, Zov, Zoovv, e, e, e, Hoo, Hov, Hvv, e, e, e, e, e, e,
                     e, e, e, e, e, e, e, e, e, Voooo, Vooov, Vovov, Voovv, Vovvv, Vvvvv, 0, No, Nv);
}

// Kept apart from oo_snc_dens_kernel with Nc = 0: Doo and Dvv sum both index orders here, and Pooov reads
// T(j,i,a,b), so the sums run in another order.
void oo_sn_dens_kernel(double* Doo, double* Dov, double* Dvv, double* Poooo, double* Pooov, double* Povov,
                       double* Poovv, double* Povvv, const double* Toovv, const double* Zov, const double* Zoovv,
                       int No, int Nv) {
  const FsCtx x = sn_ctx(No, Nv);
  double* out[] = {Doo, Dov, Dvv, Poooo, Pooov, Povov, Poovv, Povvv};
  const char* shape[] = {"ij", "ia", "ab", "ijkl", "ijka", "iajb", "ijab", "iabc"};
  for (int k = 0; k < 8; ++k) fs_zero(x, out[k], shape[k]);
  // Correlation parts of the one-particle blocks first; the two-particle
  // blocks that repeat them read them back, the unit diagonal comes last.
  fs_term(x, Doo, "ij", -1, Toovv, "ikab", Zoovv, "jkab");
  fs_term(x, Doo, "ij", -1, Toovv, "kiab", Zoovv, "kjab");
  fs_term(x, Dov, "ia", 1, Zov, "ia");
  fs_term(x, Dov, "ia", 1, Toovv, "ijab", Zov, "jb");
  fs_term(x, Dvv, "ab", 1, Toovv, "ijac", Zoovv, "ijbc");
  fs_term(x, Dvv, "ab", 1, Toovv, "ijca", Zoovv, "ijcb");
  fs_term(x, Poooo, "ijij", 0.5);
  fs_term(x, Poooo, "ijil", 1, Doo, "jl");
  fs_term(x, Pooov, "ijia", 1, Dov, "ja");
  fs_term(x, Pooov, "ijka", -0.5, Toovv, "jiab", Zov, "kb");
  fs_term(x, Povov, "iaib", 1, Dvv, "ab");
  fs_term(x, Poovv, "ijab", 0.25, Toovv, "ijab");
  fs_term(x, Poovv, "ijab", 1, Zoovv, "ijab");
  fs_term(x, Povvv, "iabc", 0.5, Toovv, "ijbc", Zov, "ja");
  fs_term(x, Doo, "ii", 1);
}
