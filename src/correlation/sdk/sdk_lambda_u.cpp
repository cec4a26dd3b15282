// Unrestricted left-hand terms linear in Z2 with Fvo, Rvooo and Rvvvo,
// evaluated on spin-orbital arrays assembled from the blocks.
#include <cstdint>
#include <cstring>

#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

// Copies the alpha, beta and mixed blocks into full spin-orbital arrays, with beta indices shifted
// by Noa or Nva, runs the one-array kernel sdk_l1_z2_s on them, and adds its results back block by
// block. Upper-case loop indices are beta; the mixed R blocks keep a beta index slowest in ab and
// an alpha index slowest in ba.
void sdk_l1_z2_u(double* G1a, double* G1b, double* X2aa, double* X2bb, double* X2ab, const double* T1a,
                 const double* T1b, const double* T2aa, const double* T2bb, const double* T2ab, const double* Z2aa,
                 const double* Z2bb, const double* Z2ab, const double* Fvoa, const double* Fvob,
                 const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                 const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab, const double* Rvvvoba, int Noa,
                 int Nob, int Nva, int Nvb, double s) {
  // Negative sizes become zero so that the products below cannot give a negative length.
  const sdk_detail::SpinDims d{Noa > 0 ? Noa : 0, Nob > 0 ? Nob : 0, Nva > 0 ? Nva : 0, Nvb > 0 ? Nvb : 0};
  const int No = d.No(), Nv = d.Nv();
  const int64_t n1 = static_cast<int64_t>(No) * Nv, n2 = n1 * n1;
  const int64_t nooo = static_cast<int64_t>(No) * No * No * Nv, nvvv = static_cast<int64_t>(No) * Nv * Nv * Nv;
  // One allocation backs the eight arrays; T1 is its start, so freeing T1 releases them together.
  double* T1 = mem_alloc_n<double>(4 * n1 + 3 * n2 + nooo + nvvv);
  if (No >= 1 && Nv >= 1) {
    double* F = T1 + n1;
    double* G = F + n1;
    double* T2 = G + n1;
    double* Z2 = T2 + n2;
    double* W = Z2 + n2;
    double* Ro = W + n2;
    double* Rv = Ro + nooo;
    const int oa = d.Noa, ob = d.Nob, va = d.Nva, vb = d.Nvb;
    sdk_detail::assemble_singles(T1, T1a, T1b, d);
    sdk_detail::assemble_singles(F, Fvoa, Fvob, d);
    sdk_detail::assemble_doubles(T2, T2aa, T2bb, T2ab, d);
    sdk_detail::assemble_doubles(Z2, Z2aa, Z2bb, Z2ab, d);
    // G and W start at zero so that the blocks handed back at the end hold this call's term alone.
    std::memset(G, 0, sizeof(double) * n1);
    std::memset(W, 0, sizeof(double) * n2);
    // Ro and Rv are adjacent, so one clear covers both. Spin combinations that receive no block,
    // such as k, l, m alpha with a beta, stay zero.
    std::memset(Ro, 0, sizeof(double) * (nooo + nvvv));
    auto ro = [&](int k, int l, int m, int a) -> double& { return Ro[at4(k, l, m, a, No, No, Nv)]; };
    auto rv = [&](int k, int c, int e, int f) -> double& { return Rv[at4(k, c, e, f, Nv, Nv, Nv)]; };
    sdk_detail::put_block4(Ro, Rvoooaa, {{oa, oa, oa, va}, {0, 0, 0, 0}}, No, No, Nv);
    sdk_detail::put_block4(Ro, Rvooobb, {{ob, ob, ob, vb}, {oa, oa, oa, va}}, No, No, Nv);
    // Each mixed element lands twice, negated when k and l trade places: with oa = 2, K = 0, l =
    // 1, M = 0, r goes to (2,1,2,a) and -r to (1,2,2,a).
    for_each4<int>(ob, oa, ob, va, [&](int K, int l, int M, int a) {
      const double r = Rvoooab[at4(K, l, M, a, oa, ob, va)];
      ro(oa + K, l, oa + M, a) = r;
      ro(l, oa + K, oa + M, a) = -r;
    });
    for_each4<int>(oa, ob, oa, vb, [&](int k, int L, int m, int A) {
      const double r = Rvoooba[at4(k, L, m, A, ob, oa, vb)];
      ro(k, oa + L, m, va + A) = r;
      ro(oa + L, k, m, va + A) = -r;
    });
    sdk_detail::put_block4(Rv, Rvvvoaa, {{oa, va, va, va}, {0, 0, 0, 0}}, Nv, Nv, Nv);
    sdk_detail::put_block4(Rv, Rvvvobb, {{ob, vb, vb, vb}, {oa, va, va, va}}, Nv, Nv, Nv);
    // Here the sign flip belongs to the last two indices: with va = 3, D = 1, e = 2, r goes to
    // (.,c,4,2) and -r to (.,c,2,4).
    for_each4<int>(ob, va, vb, va, [&](int K, int c, int D, int e) {
      const double r = Rvvvoab[at4(K, c, D, e, va, vb, va)];
      rv(oa + K, c, va + D, e) = r;
      rv(oa + K, c, e, va + D) = -r;
    });
    for_each4<int>(oa, vb, va, vb, [&](int k, int C, int dd, int E) {
      const double r = Rvvvoba[at4(k, C, dd, E, vb, va, vb)];
      rv(k, va + C, dd, va + E) = r;
      rv(k, va + C, va + E, dd) = -r;
    });
    sdk_l1_z2_s(G, W, T1, T2, Z2, F, Ro, Rv, No, Nv, s);
    sdk_detail::add_singles_blocks(G1a, G1b, G, d);
    sdk_detail::add_doubles_blocks(X2aa, X2bb, X2ab, W, d);
  }
  mem_free(T1);
}
