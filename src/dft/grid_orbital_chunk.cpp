/*
 * Computes the density, potential and Fock sums of a chunk of points by forwarding each public
 * call through one table of function pointers. The table is filled on first use with the widest
 * vector kernels the processor supports, or with the plain loops here, and can later be switched
 * to another level. A pass runs density first, turns its output into potential factors, builds Yt
 * from them, and feeds Yt with the same X to the Fock sum.
 */
#include "dft/grid_orbital_chunk.hpp"

#include <algorithm>
#include <cstdint>

#include "dft/grid_chunk_lanes.hpp"
#include "dft/grid_orbital_chunk_lanes.hpp"

#if defined(__x86_64__)
// The vector forms (grid_orbital_chunk_avx512.cpp, grid_orbital_chunk_avx2.cpp).
void grid_orbital_chunk_density_avx512(const double* X, int lx, int G, const double* Dc, int ld, int m, int nb,
                                       double* out, int lo);
void grid_orbital_chunk_potential_avx512(const double* X, int lx, int G, const double* a, int la, int m, int nb,
                                         double* Yt, int ldy);
void grid_orbital_chunk_fock_avx512(const double* X, int lx, int G, const double* Yt, int ldy, double* Fc, int ldf,
                                    int m, int nb, bool add);
void grid_orbital_chunk_density_avx2(const double* X, int lx, int G, const double* Dc, int ld, int m, int nb,
                                     double* out, int lo);
void grid_orbital_chunk_potential_avx2(const double* X, int lx, int G, const double* a, int la, int m, int nb,
                                       double* Yt, int ldy);
void grid_orbital_chunk_fock_avx2(const double* X, int lx, int G, const double* Yt, int ldy, double* Fc, int ldf,
                                  int m, int nb, bool add);
#endif

namespace {

// ---- plain C++ -----------------------------------------------------------
// The same sums in the plainest order: t = X0 Dc column by column, then the
// per-point dot products; Fc row by row.

void density_plain(const double* X, int lx, int G, const double* Dc, int ld, int m, int nb, double* out, int lo) {
  // Distance in doubles between successive functions in X; components within a function lie lx
  // apart.
  const int64_t lu = static_cast<int64_t>(G) * lx;
  // Cleared up front because the strips below only accumulate, and so that m = 0 still returns
  // zeros.
  for (int c = 0; c < G; ++c)
    for (int p = 0; p < nb; ++p) out[c * lo + p] = 0.0;
  double t[512];
  // Strips keep t at a fixed size on the stack for any nb: 600 points run as 512, then 88.
  for (int p0 = 0; p0 < nb; p0 += 512) {
    const int np = std::min(512, nb - p0);
    for (int v = 0; v < m; ++v) {
      // t(p) = sum_u X0(p, u) Dc(u, v), Dc(u, v) = Dc(v, u) from the upper triangle
      for (int p = 0; p < np; ++p) t[p] = 0.0;
      for (int u = 0; u < m; ++u) {
        const double* x = X + u * lu + p0;
        // With u = 3, v = 1 this reads Dc[1 + 3 ld], the mirror element, since the lower triangle
        // may hold anything.
        const double du = u <= v ? Dc[u + static_cast<int64_t>(v) * ld] : Dc[v + static_cast<int64_t>(u) * ld];
        for (int p = 0; p < np; ++p) t[p] += x[p] * du;
      }
      // One t serves all components: c = 0 adds to rho, c >= 1 to half the gradient.
      for (int c = 0; c < G; ++c) {
        const double* x = X + v * lu + c * lx + p0;
        double* o = out + c * lo + p0;
        for (int p = 0; p < np; ++p) o[p] += x[p] * t[p];
      }
    }
  }
  // Both factors of phi_u phi_v contribute equally to the derivative because Dc is symmetric, so
  // one is summed and doubled; rho keeps factor 1.
  for (int c = 1; c < G; ++c)
    for (int p = 0; p < nb; ++p) out[c * lo + p] *= 2.0;
}

void potential_plain(const double* X, int lx, int G, const double* a, int la, int m, int nb, double* Yt, int ldy) {
  potential_loops(X, lx, G, a, la, m, nb, Yt, ldy);
}

void fock_plain(const double* X, int lx, int G, const double* Yt, int ldy, double* Fc, int ldf, int m, int nb,
                bool add) {
  // G only sets the stride here: the products use component 0 of X, the gradient terms being
  // already folded into Yt.
  const int64_t lu = static_cast<int64_t>(G) * lx;
  // Whole vectors of columns, as the vector kernels write: m = 13 fills 16, and Yt holds zeros in
  // the last three.
  const int mn = round8(m);
  for (int u = 0; u < m; ++u) {
    const double* x = X + u * lu;
    double* f = Fc + static_cast<int64_t>(u) * ldf;
    if (!add)
      for (int v = 0; v < mn; ++v) f[v] = 0.0;
    for (int p = 0; p < nb; ++p) {
      const double xp = x[p];
      const double* y = Yt + static_cast<int64_t>(p) * ldy;
      for (int v = 0; v < mn; ++v) f[v] += xp * y[v];
    }
  }
}

struct ChunkKernels {
  int level;
  decltype(&density_plain) density;
  decltype(&potential_plain) potential;
  decltype(&fock_plain) fock;
};

// Level 1 needs both AVX2 and FMA, as its kernels are compiled for the pair.
int top_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 2;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 1;
#endif
  return 0;
}

// Does not test the processor, so callers must pass a level no higher than top_level().
ChunkKernels kernels_at(int level) {
#if defined(__x86_64__)
  if (level >= 2) return {2, grid_orbital_chunk_density_avx512, grid_orbital_chunk_potential_avx512,
                                grid_orbital_chunk_fock_avx512};
  if (level == 1) return {1, grid_orbital_chunk_density_avx2, grid_orbital_chunk_potential_avx2,
                                 grid_orbital_chunk_fock_avx2};
#endif
  return {0, density_plain, potential_plain, fock_plain};
}

// Returned by reference so that grid_orbital_chunk_set_isa can replace the table in place; switch
// only while no other thread is using the kernels.
ChunkKernels& kernels() {
  static ChunkKernels k = kernels_at(top_level());
  return k;
}

}  // namespace

void grid_orbital_chunk_density(const double* X, int lx, int G, const double* Dc, int ld, int m, int nb,
                                double* out, int lo) {
  kernels().density(X, lx, G, Dc, ld, m, nb, out, lo);
}

void grid_orbital_chunk_potential(const double* X, int lx, int G, const double* a, int la, int m, int nb,
                                  double* Yt, int ldy) {
  kernels().potential(X, lx, G, a, la, m, nb, Yt, ldy);
}

void grid_orbital_chunk_fock(const double* X, int lx, int G, const double* Yt, int ldy, double* Fc, int ldf,
                             int m, int nb, bool add) {
  kernels().fock(X, lx, G, Yt, ldy, Fc, ldf, m, nb, add);
}

int grid_orbital_chunk_set_isa(int level) {
  const int top = top_level();
  // With top = 1, requests of 2 and -1 both give 1, while 0 selects the plain loops.
  kernels() = kernels_at(level < 0 || level > top ? top : level);
  return kernels().level;
}
