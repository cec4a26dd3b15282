// Coupled-cluster singles-doubles-triples residual terms of the four- and
// five-fold excitations of the cluster expansion (spin orbitals), without
// quadruples arrays: doubles from Rvvoo on T1·T3 (A), triples from the
// de-excitation blocks on a product of two doubles (B) and on T1·T3 (C),
// triples from Rvvoo on a doubles-triples product (D); the direct variants
// expand the products element by element.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"
#include "runtime/mem.hpp"

using namespace tk_detail;

namespace {

// Antisymmetrisers over three positions: P(k/ij) (also P(c/ab)) and
// P(i/jk) (also P(a/bc)), as position maps with signs.
constexpr int kLast[3][4] = {{0, 1, 2, 1}, {2, 1, 0, -1}, {0, 2, 1, -1}};
// The counterpart with the first position set apart: the rows give g(i,j,k) - g(j,i,k) - g(k,j,i).
// Either table yields a fully antisymmetric sum only if g is already antisymmetric in the two
// positions it keeps together, the first two for kLast and the last two for kFirst.
constexpr int kFirst[3][4] = {{0, 1, 2, 1}, {1, 0, 2, -1}, {2, 1, 0, -1}};

// Sum over an occupied and a virtual antisymmetriser of g(i,j,k,a,b,c).
template <class G>
double antisym(const int (&P)[3][4], const int (&Q)[3][4], const int* x, const int* y, const G& g) {
  // Nine terms, one per pair of rows. With kLast on x = (4, 2, 1) the occupied part is g(4,2,1) -
  // g(1,2,4) - g(4,1,2), each of these again expanded over the three virtual rows.
  double s = 0.0;
  for (const auto& p : P)
    for (const auto& q : Q) {
      const double t = g(x[p[0]], x[p[1]], x[p[2]], y[q[0]], y[q[1]], y[q[2]]);
      // The fourth column holds the row's sign, so two exchanges, one occupied and one virtual,
      // cancel to a plus.
      s += p[3] * q[3] > 0 ? t : -t;
    }
  return s;
}
// Three-term form for kernels that are already antisymmetric in all three virtual indices; y
// passes through unpermuted, and applying a virtual antisymmetriser as well would count the term
// more than once.
template <class G>
double antisym_occ(const int (&P)[3][4], const int* x, const int* y, const G& g) {
  double s = 0.0;
  for (const auto& p : P) {
    const double t = g(x[p[0]], x[p[1]], x[p[2]], y[0], y[1], y[2]);
    s += p[3] > 0 ? t : -t;
  }
  return s;
}
// Mirror of antisym_occ for kernels already antisymmetric in the three occupied indices: x stays
// fixed and only the virtual positions are permuted.
template <class G>
double antisym_vir(const int (&Q)[3][4], const int* x, const int* y, const G& g) {
  double s = 0.0;
  for (const auto& q : Q) {
    const double t = g(x[0], x[1], x[2], y[q[0]], y[q[1]], y[q[2]]);
    s += q[3] > 0 ? t : -t;
  }
  return s;
}

// Triples projection of the Fvo, Rvooo and Rvvvo blocks on a quadruples
// product given element by element.
template <class C4>
double h34_element(const C4& c4, const int* xi, const int* yi, const double* Fvo, const double* Rvooo,
                   const double* Rvvvo, int64_t o, int64_t v) {
  // The target indices are widened to 64 bits here because they enter the offsets formed by at4
  // and by the product c4.
  const int64_t x[3] = {xi[0], xi[1], xi[2]}, y[3] = {yi[0], yi[1], yi[2]};
  double fock = 0.0;
  for (int64_t m = 0; m < o; ++m)
    for (int64_t e = 0; e < v; ++e) {
      // The summed pair (m, e) always takes position 0 of both index lists, ahead of the external
      // indices. The sign of every term rests on this placement, so it has to agree across the
      // three sums.
      const int64_t X[4] = {m, x[0], x[1], x[2]}, Y[4] = {e, y[0], y[1], y[2]};
      fock += c4(X, Y) * Fvo[m * v + e];
    }
  double rv = 0.0;
  for (int q = 2; q >= 0; --q)
    for (int64_t m = 0; m < o; ++m)
      for (int64_t e = 0; e < v; ++e)
        for (int64_t f = 0; f < v; ++f) {
          const int64_t X[4] = {m, x[0], x[1], x[2]};
          int64_t Y[4] = {e, y[0], y[1], y[2]};
          // Position q + 1 holds external y[q]; f replaces it, and y[q] moves to the integral. For
          // q = 2 the product is read at virtuals (e, y0, y1, f) and the integral at (m, y2, e,
          // f).
          Y[q + 1] = f;
          rv += c4(X, Y) * Rvvvo[at4(m, y[q], e, f, v, v, v)];
        }
  double ro = 0.0;
  for (int p = 2; p >= 0; --p)
    for (int64_t m = 0; m < o; ++m)
      for (int64_t n = 0; n < o; ++n)
        for (int64_t e = 0; e < v; ++e) {
          int64_t X[4] = {m, x[0], x[1], x[2]};
          const int64_t Y[4] = {e, y[0], y[1], y[2]};
          // Same replacement on the occupied side: for p = 0 the product is read at (m, n, x1, x2)
          // and the integral at (n, m, x0, e). The integral takes n before m, which together with
          // the minus sign below fixes the phase.
          X[p + 1] = n;
          ro += c4(X, Y) * Rvooo[at4(n, m, x[p], e, o, o, v)];
        }
  // The sums run over both orders of the pair e, f and of the pair m, n, so each distinct pair is
  // met twice and the half restores single weight. The Fock sum has no such pair and enters whole.
  return fock + 0.5 * (rv - ro);
}

}  // namespace

// Contracts T1 or T3 with the integrals first, so that no element of the T1·T3 quadruples product
// is formed. Four intermediates cover the cases of T1 sharing one occupied line, one virtual line,
// both or neither with Rvvoo. The result is that of tk_ccsdt_a_direct_s, up to rounding.
void tk_ccsdt_a_s(double* R2, const double* T1, const double* T3, const double* Rvvoo, int No, int Nv, double f) {
  // Negative sizes count as zero, which keeps the element counts below from going negative.
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  const int64_t n1 = o * o * o * v, n2 = o * v * v * v, n3 = o * v;
  // One block holds all four intermediates, and W1 is its base, the only pointer to free. For o =
  // 2, v = 3 it has 24 + 54 + 2·6 = 90 doubles, with W2 at 24, W3 at 78 and W4 at 84.
  double* W1 = mem_alloc_n<double>(n1 + n2 + 2 * n3);
  double* W2 = W1 + n1;
  double* W3 = W2 + n2;
  double* W4 = W3 + n3;
  if (No < 1) {
    mem_free(W1);
    return;
  }
  auto t1 = [&](int64_t i, int64_t a) { return T1[i * v + a]; };
  auto t3 = [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
    return T3[at6(i, j, k, a, b, c, o, o, v, v, v)];
  };
  auto r = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return Rvvoo[at4(i, j, a, b, o, v, v)]; };
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a) {
          // W1(i,j,k,a): the virtual line of T1 is summed, and its occupied index k stays open to
          // become a target index in term1.
          double s = 0.0;
          for (int64_t e = 0; e < v; ++e) s += t1(k, e) * r(i, j, e, a);
          W1[at4(i, j, k, a, o, o, v)] = s;
        }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t c = 0; c < v; ++c)
      for (int64_t d = 0; d < v; ++d)
        for (int64_t b = 0; b < v; ++b) {
          // W2(i,c,d,b): the occupied line of T1 is summed, and its virtual index c stays open to
          // become a target index in term2.
          double s = 0.0;
          for (int64_t m = 0; m < o; ++m) s += t1(m, c) * r(i, m, d, b);
          W2[at4(i, c, d, b, v, v, v)] = s;
        }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      // W3 closes the open virtual of W2 as well, giving T1 fully contracted with Rvvoo, so W2
      // must be complete before this loop. W4 instead contracts two line pairs of T3 and leaves T1
      // untouched.
      double s3 = 0.0, s4 = 0.0;
      for (int64_t c = 0; c < v; ++c) s3 += W2[at4(i, c, a, c, v, v, v)];
      for (int64_t m = 0; m < o; ++m)
        for (int64_t n = 0; n < o; ++n)
          for (int64_t c = 0; c < v; ++c)
            for (int64_t d = 0; d < v; ++d) s4 += t3(m, n, i, c, d, a) * r(m, n, c, d);
      W3[i * v + a] = s3;
      W4[i * v + a] = s4;
    }
  auto w1 = [&](int64_t i, int64_t j, int64_t k, int64_t a) { return W1[at4(i, j, k, a, o, o, v)]; };
  auto w2 = [&](int64_t i, int64_t c, int64_t d, int64_t b) { return W2[at4(i, c, d, b, v, v, v)]; };
  doubles_scheme(R2, No, Nv, f, [&](int64_t i, int64_t j, int64_t a, int64_t b) {
    auto term1 = [&](int64_t i_, int64_t j_) {
      // T1 carries the external i_ through W1 while T3 keeps j_, a and b. The sum is not
      // antisymmetric in i and j by itself, hence the difference of two calls in the return value.
      double s = 0.0;
      for (int64_t m = 0; m < o; ++m)
        for (int64_t n = 0; n < o; ++n)
          for (int64_t e = 0; e < v; ++e) s += w1(m, n, i_, e) * t3(j_, m, n, a, b, e);
      return s;
    };
    auto term2 = [&](int64_t a_, int64_t b_) {
      // Here T1 carries the external b_ and T3 keeps i, j and a_; the exchange of a and b is again
      // left to the return value.
      double s = 0.0;
      for (int64_t m = 0; m < o; ++m)
        for (int64_t e = 0; e < v; ++e)
          for (int64_t g = 0; g < v; ++g) s += w2(m, b_, e, g) * t3(i, j, m, a_, e, g);
      return s;
    };
    double s3 = 0.0;
    for (int64_t m = 0; m < o; ++m)
      for (int64_t e = 0; e < v; ++e) s3 += W3[m * v + e] * t3(i, j, m, a, b, e);
    // T1 holds one occupied and one virtual target, W4 the other two; the four signed terms are
    // the complete antisymmetrisation over i, j and a, b.
    const double s4 = t1(i, a) * W4[j * v + b] - t1(j, a) * W4[i * v + b] - t1(i, b) * W4[j * v + a] +
                      t1(j, b) * W4[i * v + a];
    // Each summed pair of like indices that runs over both orders costs a factor 1/2: m, n in
    // term1, e, g in term2, and both pairs inside W4, hence 1/4. The W3 term has no such pair.
    return 0.5 * (term1(i, j) - term1(j, i)) + 0.5 * (term2(a, b) - term2(b, a)) + s3 + 0.25 * s4;
  });
  mem_free(W1);
}

void tk_ccsdt_a_direct_s(double* R2, const double* T1, const double* T3, const double* Rvvoo, int No, int Nv,
                         double f) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  // The product object yields one signed element of the T1·T3 quadruples on demand, so nothing of
  // size No⁴·Nv⁴ is stored.
  const ProductT1T3 c4{T1, T3, o, v};
  // The quarter offsets the sum over both orders of k, l and of c, d, which meets each distinct
  // pair of pairs four times.
  doubles_scheme(R2, No, Nv, 0.25 * f, [&](int64_t i, int64_t j, int64_t a, int64_t b) {
    double s = 0.0;
    for_each4<int64_t>(o, o, v, v, [&](int64_t k, int64_t l, int64_t c, int64_t d) {
      const int64_t X[4] = {i, j, k, l}, Y[4] = {a, b, c, d};
      s += Rvvoo[at4(k, l, c, d, o, v, v)] * c4(X, Y);
    });
    return s;
  });
}

// Only A2 is contracted with the Hamiltonian blocks alone; B2 enters last, in the kernel. The
// result is therefore not symmetric in the two arguments, and unequal amplitudes need both
// argument orders to obtain the symmetric product.
void tk_ccsdt_b_s(double* R3, const double* A2, const double* B2, const double* Fvo, const double* Rvooo,
                  const double* Rvvvo, int No, int Nv, double f) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  const int64_t n1 = o * o * o * v, n2 = o * v * v * v, n3 = o * v;
  // Order in the block: U1 to U3 (occupied³·virtual), U4 and U5 (occupied·virtual³), U6 to U8
  // (occupied·virtual). For o = 2, v = 3 that is 3·24 + 2·54 + 3·6 = 198 doubles, U4 starting at
  // 72 and U6 at 180.
  double* U1 = mem_alloc_n<double>(3 * n1 + 2 * n2 + 3 * n3);
  double* U2 = U1 + n1;
  double* U3 = U2 + n1;
  double* U4 = U3 + n1;
  double* U5 = U4 + n2;
  double* U6 = U5 + n2;
  double* U7 = U6 + n3;
  double* U8 = U7 + n3;
  if (No < 1) {
    mem_free(U1);
    return;
  }
  auto a2 = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return A2[at4(i, j, a, b, o, v, v)]; };
  auto b2 = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return B2[at4(i, j, a, b, o, v, v)]; };
  auto ro = [&](int64_t i, int64_t j, int64_t k, int64_t a) { return Rvooo[at4(i, j, k, a, o, o, v)]; };
  auto rv = [&](int64_t i, int64_t a, int64_t b, int64_t c) { return Rvvvo[at4(i, a, b, c, v, v, v)]; };
  auto F = [&](int64_t i, int64_t a) { return Fvo[i * v + a]; };
  auto ooov = [&](double* X, int64_t i, int64_t j, int64_t k, int64_t a) -> double& {
    return X[at4(i, j, k, a, o, o, v)];
  };
  auto ovvv = [&](double* X, int64_t i, int64_t a, int64_t b, int64_t c) -> double& {
    return X[at4(i, a, b, c, v, v, v)];
  };
  // U4 links A2 to Rvvvo through one occupied and one virtual line, U5 links A2 to Rvooo through
  // two occupied lines. They share a loop because both are addressed (i, c, b, d).
  for_each4<int64_t>(o, v, v, v, [&](int64_t i, int64_t c, int64_t b, int64_t d) {
    double s4 = 0.0, s5 = 0.0;
    for (int64_t m = 0; m < o; ++m)
      for (int64_t e = 0; e < v; ++e) s4 += a2(m, i, e, c) * rv(m, b, e, d);
    for (int64_t m = 0; m < o; ++m)
      for (int64_t n = 0; n < o; ++n) s5 += a2(m, n, b, d) * ro(m, n, i, c);
    ovvv(U4, i, c, b, d) = s4;
    ovvv(U5, i, c, b, d) = s5;  // U5(i,a,c,d) with a -> c, c -> b
  });
  for_each4<int64_t>(o, o, o, v, [&](int64_t i, int64_t j, int64_t k, int64_t b) {
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int64_t e = 0; e < v; ++e) {
      for (int64_t g = 0; g < v; ++g) s1 += a2(i, j, e, g) * rv(k, b, e, g);
      s3 += a2(i, j, e, b) * F(k, e);
    }
    // U2(i,k,j,b) with the loop letters (i, j, k) standing for (i, k, j).
    for (int64_t m = 0; m < o; ++m)
      for (int64_t e = 0; e < v; ++e) s2 += a2(k, m, b, e) * ro(i, m, j, e);
    ooov(U1, i, j, k, b) = s1;
    ooov(U2, i, j, k, b) = s2;
    ooov(U3, i, j, k, b) = s3;
  });
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      // U6 and U7 are traces of U4 and U5 over the second and fourth index, so those two must be
      // filled first. Together with U8 they describe A2 with three or, for Fvo, two of its indices
      // contracted, leaving one occupied and one virtual open.
      double s6 = 0.0, s7 = 0.0, s8 = 0.0;
      for (int64_t c = 0; c < v; ++c) {
        s6 += ovvv(U4, i, c, a, c);
        s7 += ovvv(U5, i, c, a, c);
      }
      for (int64_t m = 0; m < o; ++m)
        for (int64_t e = 0; e < v; ++e) s8 += a2(m, i, e, a) * F(m, e);
      U6[i * v + a] = s6;
      U7[i * v + a] = s7;
      U8[i * v + a] = s8;
    }

  triples_scheme(R3, No, Nv, f, [&](const int* x, const int* y) {
    const double t1 = antisym(kLast, kLast, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      // B2 keeps four targets and A2 the pair k, c. The Fock part has twice the weight of the
      // integral parts, the same ratio as in h34_element, where the integrals carry a half.
      return b2(i, j, a, b) * (2.0 * U8[k * v + c] + U6[k * v + c] - U7[k * v + c]);
    });
    const double t23 = antisym(kFirst, kLast, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      // B2 gives up one occupied index l. U1 sums both orders of its virtual pair and has weight
      // 1; in U2 the two summed occupied indices sit on different factors, l on B2 and m on A2, so
      // nothing is counted twice and the weight is 2. The U2 difference supplies the antisymmetry
      // in j, k that kFirst relies on.
      double s = 0.0;
      for (int64_t l = 0; l < o; ++l)
        s += b2(i, l, a, b) * (-ooov(U1, j, k, l, c) - 2.0 * ooov(U3, j, k, l, c) +
                               2.0 * (ooov(U2, l, k, j, c) - ooov(U2, l, j, k, c)));
      return s;
    });
    const double t45 = antisym(kLast, kFirst, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      // Here B2 gives up one virtual index d. The U4 difference makes the kernel antisymmetric in
      // b, c as kFirst requires; U5 has that property from A2 already.
      double s = 0.0;
      for (int64_t d = 0; d < v; ++d)
        s += b2(i, j, a, d) * (-2.0 * (ovvv(U4, k, b, c, d) - ovvv(U4, k, c, b, d)) - ovvv(U5, k, d, b, c));
      return s;
    });
    return t1 + t23 + t45;
  });
  mem_free(U1);
}

void tk_ccsdt_b_direct_s(double* R3, const double* A2, const double* B2, const double* Fvo, const double* Rvooo,
                         const double* Rvvvo, int No, int Nv, double f) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  // Unlike the factorised route, both amplitudes enter the product on an equal footing. Each
  // target element costs sums of order No·Nv² and No²·Nv, each term expanding a full product
  // element, so this serves small sizes.
  const ProductT2T2 c4{A2, B2, o, v};
  triples_scheme(R3, No, Nv, f, [&](const int* x, const int* y) {
    return h34_element(c4, x, y, Fvo, Rvooo, Rvvvo, o, v);
  });
}

// Twelve terms, built from T1 dressed by an integral or Fock block (Z0, Z1, Z2, Z4 to Z7, Z10,
// Z11) and later joined to T3, or from T3 contracted first (Z3, Z8, Z9) and later multiplied by
// T1.
void tk_ccsdt_c_s(double* R3, const double* T1, const double* T3, const double* Fvo, const double* Rvooo,
                  const double* Rvvvo, int No, int Nv, double f) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  const int64_t n4o = o * o * o * o, n2 = o * o * v * v, n4v = v * v * v * v, noo = o * o, nvv = v * v;
  // The block order is not the numbering: Z5, then Z1, Z7, Z3, Z8, Z9, then Z4, Z6, Z10, Z2, Z11.
  // For o = 2, v = 3 that is 16 + 5·36 + 81 + 2·4 + 2·9 = 303 doubles, Z4 starting at 196 and Z2
  // at 285. Z5 is the base to free.
  double* Z5 = mem_alloc_n<double>(n4o + n4v + 5 * n2 + 2 * noo + 2 * nvv);
  double* Z1 = Z5 + n4o;
  double* Z7 = Z1 + n2;
  double* Z3 = Z7 + n2;
  double* Z8 = Z3 + n2;
  double* Z9 = Z8 + n2;
  double* Z4 = Z9 + n2;
  double* Z6 = Z4 + n4v;
  double* Z10 = Z6 + noo;
  double* Z2 = Z10 + noo;
  double* Z11 = Z2 + nvv;
  if (No < 1) {
    mem_free(Z5);
    return;
  }
  auto t1 = [&](int64_t i, int64_t a) { return T1[i * v + a]; };
  auto t3 = [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
    return T3[at6(i, j, k, a, b, c, o, o, v, v, v)];
  };
  auto ro = [&](int64_t i, int64_t j, int64_t k, int64_t a) { return Rvooo[at4(i, j, k, a, o, o, v)]; };
  auto rv = [&](int64_t i, int64_t a, int64_t b, int64_t c) { return Rvvvo[at4(i, a, b, c, v, v, v)]; };
  auto F = [&](int64_t i, int64_t a) { return Fvo[i * v + a]; };
  auto ovov = [&](double* X, int64_t l, int64_t c, int64_t k, int64_t d) -> double& {
    return X[at4(l, c, k, d, v, o, v)];
  };
  auto oovv = [&](double* X, int64_t i, int64_t j, int64_t a, int64_t b) -> double& {
    return X[at4(i, j, a, b, o, v, v)];
  };
  // Z1, Z7.
  for (int64_t l = 0; l < o; ++l)
    for (int64_t c = 0; c < v; ++c)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t d = 0; d < v; ++d) {
          // Both arrays are addressed (l, c, k, d), with l, d to be summed with T3 and k, c
          // targets. Z1 takes k from T1, Z7 takes c from T1.
          double s1 = 0.0, s7 = 0.0;
          for (int64_t e = 0; e < v; ++e) s1 += t1(k, e) * rv(l, c, e, d);
          for (int64_t m = 0; m < o; ++m) s7 += t1(m, c) * ro(l, m, k, d);
          ovov(Z1, l, c, k, d) = s1;
          ovov(Z7, l, c, k, d) = s7;
        }
  // Z2, Z11.
  for (int64_t c = 0; c < v; ++c)
    for (int64_t d = 0; d < v; ++d) {
      // Z2 traces Z1 over its two occupied indices, so Z1 must be complete. In both arrays the
      // first index is the target and the second is summed with T3.
      double s2 = 0.0, s11 = 0.0;
      for (int64_t l = 0; l < o; ++l) {
        s2 += ovov(Z1, l, c, l, d);
        s11 += t1(l, c) * F(l, d);
      }
      Z2[c * v + d] = s2;
      Z11[c * v + d] = s11;
    }
  // Z3, Z8, Z9.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          // Z3 is antisymmetric in i, j but not in a, b, because b comes from the integral; Z8 is
          // antisymmetric in a, b but not in i, j, because j does. The kernel antisymmetrises the
          // missing pair of each; Z9 needs nothing.
          double s3 = 0.0, s8 = 0.0, s9 = 0.0;
          for (int64_t m = 0; m < o; ++m) {
            for (int64_t d = 0; d < v; ++d)
              for (int64_t e = 0; e < v; ++e) s3 += t3(m, i, j, d, e, a) * rv(m, b, d, e);
            for (int64_t n = 0; n < o; ++n)
              for (int64_t e = 0; e < v; ++e) s8 += t3(m, n, i, a, e, b) * ro(m, n, j, e);
            for (int64_t e = 0; e < v; ++e) s9 += F(m, e) * t3(m, i, j, e, a, b);
          }
          oovv(Z3, i, j, a, b) = s3;
          oovv(Z8, i, j, a, b) = s8;
          oovv(Z9, i, j, a, b) = s9;
        }
  // Z4.
  for (int64_t a = 0; a < v; ++a)
    for (int64_t b = 0; b < v; ++b)
      for (int64_t c = 0; c < v; ++c)
        for (int64_t d = 0; d < v; ++d) {
          // Target a comes from T1 and b from the integral, so the array has no symmetry in a, b;
          // the kernel takes the difference of both orders.
          double s = 0.0;
          for (int64_t m = 0; m < o; ++m) s += t1(m, a) * rv(m, b, c, d);
          Z4[at4(a, b, c, d, v, v, v)] = s;
        }
  // Z5, Z6, Z10, Z0.
  for (int64_t l = 0; l < o; ++l)
    for (int64_t m = 0; m < o; ++m)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t j = 0; j < o; ++j) {
          double s = 0.0;
          for (int64_t e = 0; e < v; ++e) s += t1(j, e) * ro(l, m, k, e);
          Z5[at4(l, m, k, j, o, o, o)] = s;
        }
  for (int64_t l = 0; l < o; ++l)
    for (int64_t k = 0; k < o; ++k) {
      // Z6 pairs the occupied index of T1 with the second index of the integral and needs Z5
      // finished. Its target index is the second one, whereas in Z10 it is the first.
      double s6 = 0.0, s10 = 0.0;
      for (int64_t m = 0; m < o; ++m) s6 += Z5[at4(l, m, k, m, o, o, o)];
      for (int64_t d = 0; d < v; ++d) s10 += t1(l, d) * F(k, d);  // Z10(l,k)
      Z6[l * o + k] = s6;
      Z10[l * o + k] = s10;
    }
  // T1 fully contracted with Fvo, a plain number that scales T3.
  double Z0 = 0.0;
  for (int64_t l = 0; l < o; ++l) Z0 += Z10[l * o + l];
  auto z5 = [&](int64_t l, int64_t m, int64_t k, int64_t j) { return Z5[at4(l, m, k, j, o, o, o)]; };
  auto z4 = [&](int64_t a, int64_t b, int64_t c, int64_t d) { return Z4[at4(a, b, c, d, v, v, v)]; };

  triples_scheme(R3, No, Nv, f, [&](const int* x, const int* y) {
    // T3 is antisymmetric already, so this term goes through no antisymmetriser.
    double s = Z0 * t3(x[0], x[1], x[2], y[0], y[1], y[2]);
    // Occupied-only antisymmetriser: terms 2, 9, 10.
    s += antisym_occ(kLast, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      double u = 0.0;
      // The index orders differ on purpose: k is the target in both, first in Z10 and second in
      // Z6, and l is summed.
      for (int64_t l = 0; l < o; ++l) u -= (Z10[k * o + l] + Z6[l * o + k]) * t3(i, j, l, a, b, c);
      double w = 0.0;
      for (int64_t l = 0; l < o; ++l)
        for (int64_t m = 0; m < o; ++m) w += (z5(l, m, i, j) - z5(l, m, j, i)) * t3(l, m, k, a, b, c);
      return u + 0.5 * w;
    });
    // Virtual-only antisymmetrisers: term 3 (P(c/ab)), terms 6 and 8 (P(a/bc)).
    s += antisym_vir(kLast, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      double u = 0.0;
      for (int64_t d = 0; d < v; ++d) u -= Z11[c * v + d] * t3(i, j, k, a, b, d);
      return u;
    });
    s += antisym_vir(kFirst, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      double u = 0.0, w = 0.0;
      for (int64_t d = 0; d < v; ++d) {
        // Replacing one virtual index of T3 could use either virtual table; kFirst is needed by
        // the Z4 sum, whose kept-together pair is b, c.
        u += Z2[a * v + d] * t3(i, j, k, d, b, c);
        for (int64_t e = 0; e < v; ++e) w += (z4(b, c, d, e) - z4(c, b, d, e)) * t3(i, j, k, a, d, e);
      }
      return u - 0.5 * w;
    });
    // P(k/ij) P(c/ab): terms 4, 5, 7, 11, 12.
    s += antisym(kLast, kLast, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      double u = 0.0;
      for (int64_t l = 0; l < o; ++l)
        for (int64_t d = 0; d < v; ++d) u += (ovov(Z7, l, c, k, d) - ovov(Z1, l, c, k, d)) * t3(i, j, l, a, b, d);
      // All of T3 that is joined to T1 only through the Hamiltonian: i, j, a, b stay here and T1
      // takes k, c. The halves offset the doubled pairs d, e in Z3 and m, n in Z8.
      const double g = oovv(Z9, i, j, a, b) - 0.5 * (oovv(Z3, i, j, a, b) - oovv(Z3, i, j, b, a)) +
                       0.5 * (oovv(Z8, i, j, a, b) - oovv(Z8, j, i, a, b));
      return u + g * t1(k, c);
    });
    return s;
  });
  mem_free(Z5);
}

void tk_ccsdt_c_direct_s(double* R3, const double* T1, const double* T3, const double* Fvo, const double* Rvooo,
                         const double* Rvvvo, int No, int Nv, double f) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  // Same element formula as the direct form of B, only with the T1·T3 product in place of the
  // doubles product.
  const ProductT1T3 c4{T1, T3, o, v};
  triples_scheme(R3, No, Nv, f, [&](const int* x, const int* y) {
    return h34_element(c4, x, y, Fvo, Rvooo, Rvvvo, o, v);
  });
}

// Both amplitudes are joined through Rvvoo. Y1, Y2 and Y3 contract X3 with the integrals, Y4 to Y8
// and Y0 contract A2, and the kernel multiplies each by the other amplitude. There is no scale
// factor argument; the term is added with weight one.
void tk_ccsdt_d_s(double* R3, const double* A2, const double* X3, const double* Rvvoo, int No, int Nv) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  const int64_t n4o = o * o * o * o, n1 = o * o * o * v, n2 = o * v * v * v, n4v = v * v * v * v, n6 = o * o * v * v;
  // Block order Y4, Y1, Y2, Y5, Y6, Y8, Y3, Y7, with Y4 the base to free. For o = 2, v = 3 it has
  // 16 + 24 + 54 + 81 + 36 + 4 + 6 + 9 = 230 doubles, Y3 starting at 215 and Y7 at 221.
  double* Y4 = mem_alloc_n<double>(n4o + n1 + n2 + n4v + n6 + o * o + o * v + v * v);
  double* Y1 = Y4 + n4o;
  double* Y2 = Y1 + n1;
  double* Y5 = Y2 + n2;
  double* Y6 = Y5 + n4v;
  double* Y8 = Y6 + n6;
  double* Y3 = Y8 + o * o;
  double* Y7 = Y3 + o * v;
  if (No < 1) {
    mem_free(Y4);
    return;
  }
  auto a2 = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return A2[at4(i, j, a, b, o, v, v)]; };
  auto x3 = [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
    return X3[at6(i, j, k, a, b, c, o, o, v, v, v)];
  };
  auto r = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return Rvvoo[at4(i, j, a, b, o, v, v)]; };
  auto y1 = [&](int64_t i, int64_t j, int64_t k, int64_t a) -> double& { return Y1[at4(i, j, k, a, o, o, v)]; };
  auto y2 = [&](int64_t i, int64_t a, int64_t b, int64_t c) -> double& { return Y2[at4(i, a, b, c, v, v, v)]; };
  auto y4 = [&](int64_t i, int64_t j, int64_t k, int64_t l) -> double& { return Y4[at4(i, j, k, l, o, o, o)]; };
  auto y5 = [&](int64_t a, int64_t b, int64_t c, int64_t d) -> double& { return Y5[at4(a, b, c, d, v, v, v)]; };
  auto y6 = [&](int64_t i, int64_t a, int64_t j, int64_t b) -> double& { return Y6[at4(i, a, j, b, v, o, v)]; };
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a) {
          // The first index of Y1 belongs to the integral and is later summed with A2; j, k, a
          // stay on X3. The pair d, e is summed in both orders.
          double s = 0.0;
          for (int64_t l = 0; l < o; ++l)
            for (int64_t d = 0; d < v; ++d)
              for (int64_t e = 0; e < v; ++e) s += r(l, i, d, e) * x3(l, j, k, d, e, a);
          y1(i, j, k, a) = s;
        }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c < v; ++c) {
          // The second index of Y2 belongs to the integral and is later summed with A2; i, b, c
          // stay on X3. The pair l, m is summed in both orders.
          double s = 0.0;
          for (int64_t l = 0; l < o; ++l)
            for (int64_t m = 0; m < o; ++m)
              for (int64_t d = 0; d < v; ++d) s += r(l, m, d, a) * x3(l, m, i, d, b, c);
          y2(i, a, b, c) = s;
        }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      // Closing the integral index of Y1 on X3 leaves two full pairs contracted, hence the weight
      // 1/4 of term 9.
      double s = 0.0;
      for (int64_t l = 0; l < o; ++l) s += y1(l, l, i, a);
      Y3[i * v + a] = s;
    }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t l = 0; l < o; ++l) {
          double s = 0.0;
          for (int64_t d = 0; d < v; ++d)
            for (int64_t e = 0; e < v; ++e) s += a2(i, j, d, e) * r(k, l, d, e);
          y4(i, j, k, l) = s;
        }
  for (int64_t a = 0; a < v; ++a)
    for (int64_t b = 0; b < v; ++b)
      for (int64_t c = 0; c < v; ++c)
        for (int64_t d = 0; d < v; ++d) {
          double s = 0.0;
          for (int64_t l = 0; l < o; ++l)
            for (int64_t m = 0; m < o; ++m) s += a2(l, m, a, b) * r(l, m, c, d);
          y5(a, b, c, d) = s;
        }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t j = 0; j < o; ++j)
        for (int64_t b = 0; b < v; ++b) {
          // One occupied and one virtual line are summed, so no pair is doubled and term 1 uses Y6
          // with weight one. The first two indices belong to A2, the last two to the integral.
          double s = 0.0;
          for (int64_t l = 0; l < o; ++l)
            for (int64_t d = 0; d < v; ++d) s += a2(l, i, d, a) * r(l, j, d, b);
          y6(i, a, j, b) = s;
        }
  for (int64_t a = 0; a < v; ++a)
    for (int64_t b = 0; b < v; ++b) {
      // Y7 and Y8 are the virtual and occupied traces of Y6, so Y6 must be complete. Each keeps
      // the A2 index first and the integral index second, and the kernel reads them in that order.
      double s = 0.0;
      for (int64_t l = 0; l < o; ++l) s += y6(l, a, l, b);
      Y7[a * v + b] = s;
    }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j) {
      double s = 0.0;
      for (int64_t d = 0; d < v; ++d) s += y6(i, d, j, d);
      Y8[i * o + j] = s;
    }
  // The trace of Y8 is the full product of A2 and Rvvoo over both orders of both pairs, which the
  // quarter in the kernel offsets.
  double Y0 = 0.0;
  for (int64_t l = 0; l < o; ++l) Y0 += Y8[l * o + l];

  triples_scheme(R3, No, Nv, 1.0, [&](const int* x, const int* y) {
    double s = 0.25 * Y0 * x3(x[0], x[1], x[2], y[0], y[1], y[2]);
    // Terms 1 (P(k/ij) P(c/ab)).
    s += antisym(kLast, kLast, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      double u = 0.0;
      for (int64_t l = 0; l < o; ++l)
        for (int64_t d = 0; d < v; ++d) u += y6(k, c, l, d) * x3(i, j, l, a, b, d);
      return u;
    });
    // Terms 2 and 7 (P(k/ij)).
    s += antisym_occ(kLast, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      // Y4 replaces the pair i, j of X3, with d, e and l, m both doubled, giving 1/4. Y8 replaces
      // the single index k with one doubled virtual pair, giving 1/2 and, for the exchanged line,
      // a minus sign.
      double u = 0.0, w = 0.0;
      for (int64_t l = 0; l < o; ++l) {
        for (int64_t m = 0; m < o; ++m) u += y4(i, j, l, m) * x3(l, m, k, a, b, c);
        w += Y8[k * o + l] * x3(i, j, l, a, b, c);
      }
      return 0.25 * u - 0.5 * w;
    });
    // Terms 3 and 8 (P(c/ab)).
    s += antisym_vir(kLast, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      // The virtual analogue: Y5 replaces the pair a, b with two doubled pairs, Y7 replaces c
      // alone with one.
      double u = 0.0, w = 0.0;
      for (int64_t d = 0; d < v; ++d) {
        for (int64_t e = 0; e < v; ++e) u += y5(a, b, d, e) * x3(i, j, k, d, e, c);
        w += Y7[c * v + d] * x3(i, j, k, a, b, d);
      }
      return 0.25 * u - 0.5 * w;
    });
    // Term 5 (P(k/ij) P(a/bc)).
    s += antisym(kLast, kFirst, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      // A2 keeps k, b, c and shares l with Y1. The kernel is antisymmetric in i, j through X3 and
      // in b, c through A2, which decides the choice of kLast and kFirst.
      double u = 0.0;
      for (int64_t l = 0; l < o; ++l) u += a2(l, k, b, c) * y1(l, i, j, a);
      return 0.5 * u;
    });
    // Term 6 (P(i/jk) P(c/ab)).
    s += antisym(kFirst, kLast, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      // A2 keeps j, k, c and shares d with Y2, so the tables swap roles compared with term 5. The
      // half offsets the doubled occupied pair inside Y2.
      double u = 0.0;
      for (int64_t d = 0; d < v; ++d) u += a2(j, k, d, c) * y2(i, d, a, b);
      return 0.5 * u;
    });
    // Term 9 (P(i/jk) P(a/bc)).
    s += antisym(kFirst, kFirst, x, y, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
      return 0.25 * a2(j, k, b, c) * Y3[i * v + a];
    });
    return s;
  });
  mem_free(Y4);
}
