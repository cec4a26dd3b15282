// Coupled-cluster Dvo, Pvooo and Pvvvo blocks from the left-hand doubles:
// the integral derivatives of the left-hand projection of the doubles terms
// with Fvo, Rvooo and Rvvvo, in closed form through pair intermediates.
#include <cstdint>
#include <cstring>

#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

namespace {

// The pair intermediates of both forms, with the left-hand doubles read as
// z(k, l, c, d): Y[i][a] = sum_kc z(k, i, c, a) T1[k][c], Gvv[a][b] = w
// sum_klc z(k, l, c, b) X[k][l][c][a], Goo[i][j] = w sum_kab z(k, j, a, b)
// X[k][i][a][b]. Returns the trace of Goo.
template <class Z>
double pair_intermediates(double* Y, double* Gvv, double* Goo, const Z& z, const double* T1, const double* X, int No,
                          int Nv, double w) {
  auto x4 = [&](int i, int j, int a, int b) { return X[at4(i, j, a, b, No, Nv, Nv)]; };
  sdk_detail::doubles_on_singles(Y, z, T1, No, Nv);
  // In Gvv and Goo the first index belongs to X and the second to the left-hand doubles. The loops
  // that use them rely on this order, since neither matrix is symmetric in general.
  sdk_detail::pair_trace_vv(Gvv, x4, z, No, Nv, w);
  sdk_detail::pair_trace_oo(Goo, x4, z, No, Nv, w);
  double tr = 0.0;
  // This trace is w times the full inner product of X and z, so the trace of Gvv would give the
  // same number.
  for (int i = 0; i < No; ++i) tr += Goo[at2(i, i, No)];
  return tr;
}

// The terms follow the order in which dens_p_s_core carves up its scratch: W, Q, B, Y, Gvv, Goo.
// For o = 1 and v = 2 that is 4 + 2 + 1 + 2 + 4 + 1 = 14 doubles. A new intermediate must be added
// in both places.
int64_t dens_p_s_scratch(int64_t o, int64_t v) { return o * o * v * v + o * o * o * v + o * o * o * o + o * v + v * v + o * o; }

// Adds to Dvo, Pvooo and Pvvvo and never clears them, while the scratch is overwritten. It serves
// sdk_dens_p_s directly and sdk_dens_p_u on assembled spin-orbital arrays, so X and Z2 have the
// same No x No x Nv x Nv layout in both uses.
void dens_p_s_core(const double* Z2, const double* T1, const double* X, double* Dvo, double* Pvooo, double* Pvvvo,
                   int No, int Nv, double f, double* scratch) {
  const int64_t o = No, v = Nv;
  double* W = scratch;
  double* Q = W + o * o * v * v;
  double* B = Q + o * o * o * v;
  double* Y = B + o * o * o * o;
  double* Gvv = Y + o * v;
  double* Goo = Gvv + v * v;
  auto x4 = [&](int i, int j, int a, int b) { return X[at4(i, j, a, b, No, Nv, Nv)]; };
  auto z4 = [&](int i, int j, int a, int b) { return Z2[at4(i, j, a, b, No, Nv, Nv)]; };
  auto t = [&](int i, int a) { return T1[at2(i, a, Nv)]; };
  auto w4 = [&](int i, int a, int j, int b) { return W[at4(i, a, j, b, Nv, No, Nv)]; };
  auto q4 = [&](int i, int j, int k, int a) { return Q[at4(i, j, k, a, No, No, Nv)]; };
  auto po = [&](int i, int j, int k, int a) -> double& { return Pvooo[at4(i, j, k, a, No, No, Nv)]; };
  auto pv = [&](int i, int a, int b, int c) -> double& { return Pvvvo[at4(i, a, b, c, Nv, Nv, Nv)]; };
  const double tr = pair_intermediates(Y, Gvv, Goo, z4, T1, X, No, Nv, 1.0);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double& d = Dvo[at2(i, a, Nv)];
      d += 0.25 * f * tr * t(i, a);
      double s = 0.0;
      // The free index i stands first in Goo, on the X side, and the summed k second, on the Z2
      // side. The Gvv sum below follows the same pattern with a and c.
      for (int k = 0; k < No; ++k) s += t(k, a) * Goo[at2(i, k, No)];
      d -= 0.5 * f * s;
      s = 0.0;
      for (int c = 0; c < Nv; ++c) s += t(i, c) * Gvv[at2(a, c, Nv)];
      d -= 0.5 * f * s;
      s = 0.0;
      for (int k = 0; k < No; ++k)
        for (int c = 0; c < Nv; ++c) s += x4(k, i, c, a) * Y[at2(k, c, Nv)];
      d += f * s;
    }
  // The difference of the two products changes sign when i and j are swapped, as the later
  // additions to Pvooo also do for antisymmetric X and Z2.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a)
          po(i, j, k, a) += 0.25 * f * (t(i, a) * Goo[at2(j, k, No)] - t(j, a) * Goo[at2(i, k, No)]);
  // W[i][a][j][b] = sum_kc X[i][k][a][c] Z2[k][j][c][b]. Forming it once costs No^3 Nv^3 steps and
  // leaves the Pvvvo and Pvooo loops below with single sums over k or c.
  for_each4<int>(No, Nv, No, Nv, [&](int i, int a, int j, int b) {
    double s = 0.0;
    for (int k = 0; k < No; ++k)
      for (int c = 0; c < Nv; ++c) s += x4(i, k, a, c) * z4(k, j, c, b);
    W[at4(i, a, j, b, Nv, No, Nv)] = s;
  });
  // Gvv is last read in the Dvo loop, so its storage is taken over here for Hvv[a][b] = sum_i
  // W[i][a][i][b]. No code after this point may expect Gvv, and W must already be complete.
  double* Hvv = Gvv;
  sdk_detail::sum_over_k(Hvv, Nv, Nv, No, 1.0, [&](int i, int a, int b) { return w4(i, a, i, b); });
  sdk_detail::singles_on_pairs(Q, T1, Z2, No, Nv);
  // Y is refilled from Q, which must be ready by now. Written out, sum_k Q[k][i][k][a] is sum_kc
  // T1[k][c] Z2[k][i][c][a], so Y keeps the meaning it had in the Dvo loop.
  sdk_detail::sum_over_k(Y, No, Nv, No, 1.0, [&](int k, int i, int a) { return q4(k, i, k, a); });
  for_each4<int>(No, Nv, Nv, Nv, [&](int i, int a, int b, int c) {
    double& p = pv(i, a, b, c);
    p += 0.25 * f * (t(i, b) * Hvv[at2(c, a, Nv)] - t(i, c) * Hvv[at2(b, a, Nv)]);
    double s = 0.0;
    for (int k = 0; k < No; ++k) s += x4(k, i, b, c) * Y[at2(k, a, Nv)];
    p -= 0.5 * f * s;
    s = 0.0;
    // The b and c roles are exchanged between the two products, which keeps the block
    // antisymmetric in its last two indices.
    for (int k = 0; k < No; ++k) s += t(k, c) * w4(i, b, k, a) - t(k, b) * w4(i, c, k, a);
    p += 0.5 * f * s;
    s = 0.0;
    for (int j = 0; j < No; ++j)
      for (int k = 0; k < No; ++k) s += x4(j, k, b, c) * q4(k, j, i, a);
    p += 0.25 * f * s;
  });
  // The pairs (i, j) and (k, l) are treated as flat row numbers: with No = 3 the pair (1, 2) is
  // row 1 * 3 + 2 = 5. The result is B[i][j][k][l] = sum_cd X[i][j][c][d] Z2[k][l][c][d].
  sdk_detail::row_products(B, X, Z2, o * o, o * o, v * v, 1.0);
  // Second pass over Pvooo, adding to the Goo terms from above. It has to follow the W, Y and B
  // steps, all of which it reads.
  for_each4<int>(No, No, No, Nv, [&](int i, int j, int k, int a) {
    double& p = po(i, j, k, a);
    double s = 0.0;
    for (int c = 0; c < Nv; ++c) s += t(j, c) * w4(i, a, k, c) - t(i, c) * w4(j, a, k, c);
    p += 0.5 * f * s;
    s = 0.0;
    for (int c = 0; c < Nv; ++c) s += x4(i, j, c, a) * Y[at2(k, c, Nv)];
    p -= 0.5 * f * s;
    s = 0.0;
    for (int l = 0; l < No; ++l) s += t(l, a) * B[at4(i, j, l, k, No, No, No)];
    p -= 0.25 * f * s;
  });
}

}  // namespace

void sdk_dens_p_s(const double* Z2, const double* T1, const double* X, double* Dvo, double* Pvooo, double* Pvvvo,
                  int No, int Nv, double f) {
  double* scratch = mem_alloc_n<double>(dens_p_s_scratch(No > 0 ? No : 0, Nv > 0 ? Nv : 0));
  // With no occupied or no virtual orbitals the three outputs are left untouched.
  if (No >= 1 && Nv >= 1) dens_p_s_core(Z2, T1, X, Dvo, Pvooo, Pvvvo, No, Nv, f, scratch);
  mem_free(scratch);
}

// Builds full spin-orbital arrays, runs dens_p_s_core on them and adds the wanted blocks to the
// outputs. When both spins have equal sizes, an assembled doubles array holds 16 times as many
// elements as one spin block, so memory grows accordingly.
void sdk_dens_p_u(const double* Z2aa, const double* Z2bb, const double* Z2ab, const double* T1a, const double* T1b,
                  const double* Xaa, const double* Xbb, const double* Xab, double* Dvoa, double* Dvob,
                  double* Pvoooaa, double* Pvooobb, double* Pvoooab, double* Pvoooba, double* Pvvvoaa,
                  double* Pvvvobb, double* Pvvvoab, double* Pvvvoba, int Noa, int Nob, int Nva, int Nvb, double f) {
  const sdk_detail::SpinDims d{Noa > 0 ? Noa : 0, Nob > 0 ? Nob : 0, Nva > 0 ? Nva : 0, Nvb > 0 ? Nvb : 0};
  const int No = d.No(), Nv = d.Nv();
  const int64_t o = No, v = Nv, n1 = o * v, n2 = n1 * n1, nooo = o * o * o * v, nvvv = o * v * v * v;
  // The order is Z, X, T, D, Po, Pv and then the scratch of dens_p_s_core, which is passed as Pv +
  // nvvv.
  double* Z = mem_alloc_n<double>(2 * n2 + n1 + n1 + nooo + nvvv + dens_p_s_scratch(o, v));
  // The test is on the spin totals, so one spin may be empty as long as the sums over both are
  // not.
  if (No >= 1 && Nv >= 1) {
    double* X = Z + n2;
    double* T = X + n2;
    double* D = T + n1;
    double* Po = D + n1;
    double* Pv = Po + nooo;
    sdk_detail::assemble_doubles(Z, Z2aa, Z2bb, Z2ab, d);
    sdk_detail::assemble_doubles(X, Xaa, Xbb, Xab, d);
    sdk_detail::assemble_singles(T, T1a, T1b, d);
    // dens_p_s_core only adds, so its outputs must start at zero. One call clears D, Po and Pv
    // because they lie next to each other in this order; the inputs before them have just been
    // filled.
    std::memset(D, 0, sizeof(double) * (n1 + nooo + nvvv));
    dens_p_s_core(Z, T, X, D, Po, Pv, No, Nv, f, Pv + nvvv);
    sdk_detail::add_singles_blocks(Dvoa, Dvob, D, d);
    // Same-spin blocks as they stand; opposite-spin ones twice (each stands
    // for two signed spin-orbital copies).
    const int oa = d.Noa, ob = d.Nob, va = d.Nva, vb = d.Nvb;
    using sdk_detail::add_block4;
    add_block4(Pvoooaa, Po, {{oa, oa, oa, va}, {0, 0, 0, 0}}, No, No, Nv, 1.0);
    add_block4(Pvooobb, Po, {{ob, ob, ob, vb}, {oa, oa, oa, va}}, No, No, Nv, 1.0);
    // Beta indices are shifted past the alpha ones. With oa = 2, element [0][1][0][2] of Pvoooab
    // comes from Po[2][1][2][2].
    add_block4(Pvoooab, Po, {{ob, oa, ob, va}, {oa, 0, oa, 0}}, No, No, Nv, 2.0);
    add_block4(Pvoooba, Po, {{oa, ob, oa, vb}, {0, oa, 0, va}}, No, No, Nv, 2.0);
    add_block4(Pvvvoaa, Pv, {{oa, va, va, va}, {0, 0, 0, 0}}, Nv, Nv, Nv, 1.0);
    add_block4(Pvvvobb, Pv, {{ob, vb, vb, vb}, {oa, va, va, va}}, Nv, Nv, Nv, 1.0);
    // Here the shifts for the last three indices count virtual orbitals, so beta starts at va,
    // while the first index is occupied and starts at oa.
    add_block4(Pvvvoab, Pv, {{ob, va, vb, va}, {oa, 0, va, 0}}, Nv, Nv, Nv, 2.0);
    add_block4(Pvvvoba, Pv, {{oa, vb, va, vb}, {0, va, 0, va}}, Nv, Nv, Nv, 2.0);
  }
  mem_free(Z);
}

void sdk_dens_p_r(const double* Z2, const double* T1, const double* X, double* Dvo, double* Pvooo, double* Pvvvo,
                  int No, int Nv, double f) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  // The sum covers Am, Cm, Q, B, Gvv, Goo and Y, though its terms are not in the order of the
  // pointers below. Am is the base address, so freeing it releases them all.
  double* Am = mem_alloc_n<double>(2 * o * o * v * v + o * o * o * v + o * o * o * o + v * v + o * o + o * v);
  if (No >= 1 && Nv >= 1) {
    double* Cm = Am + o * o * v * v;
    double* Q = Cm + o * o * v * v;
    double* B = Q + o * o * o * v;
    double* Gvv = B + o * o * o * o;
    double* Goo = Gvv + v * v;
    double* Y = Goo + o * o;
    auto x4 = [&](int i, int j, int a, int b) { return X[at4(i, j, a, b, No, Nv, Nv)]; };
    auto z4 = [&](int i, int j, int a, int b) { return Z2[at4(i, j, a, b, No, Nv, Nv)]; };
    auto zt = [&](int i, int j, int a, int b) { return 2.0 * z4(i, j, a, b) - z4(i, j, b, a); };
    auto t = [&](int i, int a) { return T1[at2(i, a, Nv)]; };
    auto a4 = [&](int i, int a, int j, int b) { return Am[at4(i, a, j, b, Nv, No, Nv)]; };
    auto c4 = [&](int i, int a, int j, int b) { return Cm[at4(i, a, j, b, Nv, No, Nv)]; };
    auto q4 = [&](int i, int j, int k, int a) { return Q[at4(i, j, k, a, No, No, Nv)]; };
    auto b4 = [&](int i, int j, int k, int l) { return B[at4(i, j, k, l, No, No, No)]; };
    auto po = [&](int i, int j, int k, int a) -> double& { return Pvooo[at4(i, j, k, a, No, No, Nv)]; };
    auto pv = [&](int i, int a, int b, int c) -> double& { return Pvvvo[at4(i, a, b, c, Nv, Nv, Nv)]; };
    // Only the left-hand doubles go in as the combination zt; X is passed plain. The weight 2
    // applies to Gvv, Goo and the trace, not to Y.
    const double tr = pair_intermediates(Y, Gvv, Goo, zt, T1, X, No, Nv, 2.0);
    const double s0 = 2.0 * tr;
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        double& d = Dvo[at2(i, a, Nv)];
        // With No = Nv = 1, T1 = t, Z2 = z and X = x, Goo and Gvv are 2xz, s0 is 4xz and Y is tz.
        // The three steps give f xzt times 2, -4 and 2, so Dvo does not change.
        d += 0.5 * f * s0 * t(i, a);
        double s = 0.0;
        for (int k = 0; k < No; ++k) s += t(k, a) * Goo[at2(i, k, No)];
        for (int c = 0; c < Nv; ++c) s += t(i, c) * Gvv[at2(a, c, Nv)];
        d -= f * s;
        s = 0.0;
        for (int k = 0; k < No; ++k)
          for (int c = 0; c < Nv; ++c) s += (2.0 * x4(k, i, c, a) - x4(k, i, a, c)) * Y[at2(k, c, Nv)];
        d += 2.0 * f * s;
      }
    // Weights 2 and -1 on the pair with i and j exchanged take the place of the plain difference
    // in the spin-orbital form, so this block is not antisymmetric in i and j.
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k)
          for (int a = 0; a < Nv; ++a)
            po(i, j, k, a) -= f * (2.0 * t(j, a) * Goo[at2(i, k, No)] - t(i, a) * Goo[at2(j, k, No)]);
    for_each4<int>(No, Nv, No, Nv, [&](int i, int a, int j, int b) {
      double sa = 0.0, sc = 0.0;
      for (int k = 0; k < No; ++k)
        for (int c = 0; c < Nv; ++c) {
          // Am and Cm split the job of W in the spin-orbital form between two arrays. Cm holds
          // only the contraction with both virtual pairs exchanged; the loops below combine the
          // two as 2 Am + Cm or Am + 2 Cm.
          sa += zt(k, j, c, b) * x4(k, i, c, a) - z4(k, j, c, b) * x4(k, i, a, c);
          sc += x4(k, i, a, c) * z4(k, j, b, c);
        }
      Am[at4(i, a, j, b, Nv, No, Nv)] = sa;
      Cm[at4(i, a, j, b, Nv, No, Nv)] = sc;
    });
    // As in dens_p_s_core, Hvv takes over the storage of Gvv, whose last use was the Dvo loop.
    double* Hvv = Gvv;
    sdk_detail::sum_over_k(Hvv, Nv, Nv, No, 1.0,
                           [&](int i, int a, int b) { return a4(i, a, i, b) + 2.0 * c4(i, a, i, b); });
    sdk_detail::singles_on_pairs(Q, T1, Z2, No, Nv);
    sdk_detail::sum_over_k(Y, No, Nv, No, 1.0,
                           [&](int k, int i, int a) { return 2.0 * q4(k, i, k, a) - q4(i, k, k, a); });
    for_each4<int>(No, Nv, Nv, Nv, [&](int i, int a, int b, int c) {
      double& p = pv(i, a, b, c);
      // With one occupied and one virtual orbital, Am is 0, Cm is xz, Hvv is 2xz and Y is tz. The
      // four steps on p then give f xzt times 2, 2, -2 and -2, which cancel.
      p += f * (2.0 * t(i, b) * Hvv[at2(c, a, Nv)] - t(i, c) * Hvv[at2(b, a, Nv)]);
      double s = 0.0;
      for (int k = 0; k < No; ++k) s += (x4(k, i, b, c) - 2.0 * x4(k, i, c, b)) * Y[at2(k, a, Nv)];
      p -= 2.0 * f * s;
      s = 0.0;
      for (int k = 0; k < No; ++k)
        s += (2.0 * a4(i, b, k, a) + c4(i, b, k, a)) * t(k, c) - (a4(i, c, k, a) + 2.0 * c4(i, c, k, a)) * t(k, b);
      p += 2.0 * f * s;
      s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k) s += (2.0 * x4(j, k, b, c) - x4(j, k, c, b)) * q4(j, k, i, a);
      p -= 2.0 * f * s;
    });
    // The factor 2 is already inside B, so the last Pvooo step below uses f where its neighbours
    // use 2 f.
    sdk_detail::row_products(B, X, Z2, o * o, o * o, v * v, 2.0);
    for_each4<int>(No, No, No, Nv, [&](int i, int j, int k, int a) {
      double& p = po(i, j, k, a);
      double s = 0.0;
      for (int c = 0; c < Nv; ++c)
        s += (a4(i, a, k, c) + 2.0 * c4(i, a, k, c)) * t(j, c) - (2.0 * a4(j, a, k, c) + c4(j, a, k, c)) * t(i, c);
      p += 2.0 * f * s;
      s = 0.0;
      for (int c = 0; c < Nv; ++c) s += (2.0 * x4(i, j, c, a) - x4(i, j, a, c)) * Y[at2(k, c, Nv)];
      p -= 2.0 * f * s;
      s = 0.0;
      // The two reads of B differ in the order of k and l, that is, in which row of Z2 is used;
      // the summed l goes with T1 in both.
      for (int l = 0; l < No; ++l) s += (b4(i, j, l, k) - 2.0 * b4(i, j, k, l)) * t(l, a);
      p -= f * s;
    });
  }
  mem_free(Am);
}
