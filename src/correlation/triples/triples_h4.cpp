// Sigma blocks with quadruples (spin orbitals): triples from quadruples
// (H34), quadruples from triples (H43) and quadruples from quadruples (H44).
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"

using namespace tk_detail;

namespace {

// Offsets into the triples and quadruples arrays, occupied indices before virtual ones and the
// last virtual fastest.
struct Dims {
  int64_t o, v;
  int64_t t3(const int64_t* x, const int64_t* y) const { return at6(x[0], x[1], x[2], y[0], y[1], y[2], o, o, v, v, v); }
  // With o = v = 2, x = (0, 0, 1, 0) and y = (0, 0, 0, 1) give 2·16 + 1 = 33. All factors are
  // 64-bit, as the full size o⁴v⁴ soon exceeds an int.
  int64_t t4(const int64_t* x, const int64_t* y) const {
    return (((x[0] * o + x[1]) * o + x[2]) * o + x[3]) * v * v * v * v + ((y[0] * v + y[1]) * v + y[2]) * v + y[3];
  }
};

// Canonical walks that hand the sum the current element and the index
// sets in 64 bits.
template <class Sum>
void triples_out(double* out, int No, int Nv, Sum sum) {
  // out[at] is passed as an lvalue, so a sum may take it by reference and update it in place, or
  // by value. Either way its return value goes back to the walk.
  triples_canonical(out, No, Nv, [&](const int* x, const int* y, int64_t at) {
    const int64_t xl[3] = {x[0], x[1], x[2]}, yl[3] = {y[0], y[1], y[2]};
    return sum(out[at], xl, yl);
  });
}

template <class Sum>
void quadruples_out(double* out, int No, int Nv, Sum sum) {
  quadruples_canonical(out, No, Nv, [&](const int* x, const int* y, int64_t at) {
    const int64_t xl[4] = {x[0], x[1], x[2], x[3]}, yl[4] = {y[0], y[1], y[2], y[3]};
    return sum(out[at], xl, yl);
  });
}

// Removed position and the three remaining positions in the order read
// (remaining followed by removed is an even permutation of 0 1 2 3).
constexpr int kRows[4][4] = {{3, 0, 1, 2}, {1, 0, 2, 3}, {2, 1, 0, 3}, {0, 1, 3, 2}};
// Pair Q kept in the triples and pair P entering the integral (Q then P even).
constexpr int kPairs[6][4] = {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 2, 0, 3}, {2, 3, 0, 1}, {3, 1, 0, 2}};
// Position pairs replaced in place in H44. The slots do not move, so no parity ordering is needed
// as in kPairs.
constexpr int kPairList[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

}  // namespace

// Contracts C4 down to triples: slot 0 of each index set holds a summed index, and the external
// indices fill slots 1 to 3.
void tk_h34_s(double* S3, const double* C4, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
              int Nv) {
  if (No <= 0 || Nv <= 0) return;
  const Dims D{No, Nv};
  const int64_t o = No, v = Nv;
  triples_out(S3, No, Nv, [&](double& canon, const int64_t* x, const int64_t* y) {
    double fock = 0.0;
    int64_t X[4] = {0, x[0], x[1], x[2]}, Y[4] = {0, y[0], y[1], y[2]};
    for (int64_t m = 0; m < o; ++m)
      for (int64_t e = 0; e < v; ++e) {
        X[0] = m;
        Y[0] = e;
        fock += C4[D.t4(X, Y)] * Fvo[m * v + e];
      }
    canon += fock;
    double rv = 0.0;
    // f replaces virtual y[q] while e stays in slot 0; for q = 2 the virtuals read are (e, a, b,
    // f). The sum over both orders of e and f is halved at the return.
    for (int q = 2; q >= 0; --q) {  // x = c, b, a: virtual slot q + 1 of c4
      for (int64_t m = 0; m < o; ++m)
        for (int64_t e = 0; e < v; ++e)
          for (int64_t f = 0; f < v; ++f) {
            int64_t Xs[4] = {m, x[0], x[1], x[2]}, Ys[4] = {e, y[0], y[1], y[2]};
            Ys[q + 1] = f;
            rv += C4[D.t4(Xs, Ys)] * Rvvvo[at4(m, y[q], e, f, v, v, v)];
          }
    }
    double ro = 0.0;
    // Here n replaces an occupied index instead, and the result enters with a minus sign.
    for (int p = 2; p >= 0; --p) {  // y = k, j, i: occupied slot p + 1 of c4
      for (int64_t m = 0; m < o; ++m)
        for (int64_t n = 0; n < o; ++n)
          for (int64_t e = 0; e < v; ++e) {
            int64_t Xs[4] = {m, x[0], x[1], x[2]}, Ys[4] = {e, y[0], y[1], y[2]};
            Xs[p + 1] = n;
            ro += C4[D.t4(Xs, Ys)] * Rvooo[at4(n, m, x[p], e, o, o, v)];
          }
    }
    return canon + 0.5 * (rv - ro);
  });
}

// Builds each quadruple from products of a triples element and a Fock or integral element, summed
// over the ways to split the four occupied and four virtual indices between them.
void tk_h43_s(double* S4, const double* C3, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
              int Nv) {
  if (No <= 0 || Nv <= 0) return;
  const Dims D{No, Nv};
  const int64_t o = No, v = Nv;
  quadruples_out(S4, No, Nv, [&](double canon, const int64_t* x, const int64_t* y) {
    double fock = 0.0, rv = 0.0, ro = 0.0;
    // Row {1, 0, 2, 3} gives x[1] to the Fock element and (x[0], x[2], x[3]) to C3. As the rows
    // are even permutations, the 4 × 4 products need no sign factors.
    for (const auto& ry : kRows) {
      const int64_t X[3] = {x[ry[1]], x[ry[2]], x[ry[3]]};
      for (const auto& rx : kRows) {
        const int64_t Y[3] = {y[rx[1]], y[rx[2]], y[rx[3]]};
        fock += C3[D.t3(X, Y)] * Fvo[x[ry[0]] * v + y[rx[0]]];
      }
      // Two virtuals stay in C3, with e in its last slot, and the other two go to the integral.
      // Each pair occurs once, so there is no 0.5.
      for (const auto& P : kPairs)
        for (int64_t e = 0; e < v; ++e) {
          const int64_t Y[3] = {y[P[0]], y[P[1]], e};
          rv += C3[D.t3(X, Y)] * Rvvvo[at4(x[ry[0]], e, y[P[2]], y[P[3]], v, v, v)];
        }
    }
    // The mirrored split: two occupied indices stay in C3 beside m, and one virtual is removed.
    for (const auto& P : kPairs)
      for (const auto& rx : kRows) {
        const int64_t Y[3] = {y[rx[1]], y[rx[2]], y[rx[3]]};
        for (int64_t m = 0; m < o; ++m) {
          const int64_t X[3] = {x[P[0]], x[P[1]], m};
          ro += C3[D.t3(X, Y)] * Rvooo[at4(x[P[2]], x[P[3]], m, y[rx[0]], o, o, v)];
        }
      }
    return canon + (fock - rv - ro);
  });
}

void tk_h44_s(double* S4, const double* C4, const double* Foo, const double* Fvv, const double* Roooo,
              const double* Rvovo, const double* Rvvvv, int No, int Nv) {
  if (No <= 0 || Nv <= 0) return;
  const Dims D{No, Nv};
  const int64_t o = No, v = Nv;
  // canon refers to the output element and is updated between the sums, so S4 must not overlap C4,
  // which later sums still read.
  quadruples_out(S4, No, Nv, [&](double& canon, const int64_t* x, const int64_t* y) {
    int64_t X[4], Y[4];
    // Restores the external indices. A finished loop leaves its last summed value in the slot, for
    // example v - 1 in Y[0], which would spoil the term for the next position.
    auto reset = [&] {
      for (int p = 0; p < 4; ++p) {
        X[p] = x[p];
        Y[p] = y[p];
      }
    };
    double fv = 0.0, fo = 0.0;
    for (int q = 0; q < 4; ++q) {
      reset();
      for (int64_t e = 0; e < v; ++e) {
        Y[q] = e;
        fv += C4[D.t4(X, Y)] * Fvv[y[q] * v + e];
      }
    }
    for (int p = 0; p < 4; ++p) {
      reset();
      for (int64_t m = 0; m < o; ++m) {
        X[p] = m;
        fo += C4[D.t4(X, Y)] * Foo[x[p] * o + m];
      }
    }
    canon += fv - fo;
    double vv = 0.0;
    // All six virtual pairs, with e and f running over both orders, hence the 0.5 below.
    for (const auto& pr : kPairList) {
      reset();
      for (int64_t e = 0; e < v; ++e)
        for (int64_t f = 0; f < v; ++f) {
          Y[pr[0]] = e;
          Y[pr[1]] = f;
          vv += C4[D.t4(X, Y)] * Rvvvv[at4(y[pr[0]], y[pr[1]], e, f, v, v, v)];
        }
    }
    canon += 0.5 * vv;
    double ov = 0.0;
    // All 16 pairings of an occupied with a virtual position, each at full weight and subtracted.
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < 4; ++q) {
        reset();
        for (int64_t m = 0; m < o; ++m)
          for (int64_t e = 0; e < v; ++e) {
            X[p] = m;
            Y[q] = e;
            ov += C4[D.t4(X, Y)] * Rvovo[at4(m, y[q], x[p], e, v, o, v)];
          }
      }
    canon += -ov;
    double oo = 0.0;
    // The same six position pairs applied to the occupied indices; the halved sum is added in the
    // return value.
    for (const auto& pr : kPairList) {
      reset();
      for (int64_t m = 0; m < o; ++m)
        for (int64_t n = 0; n < o; ++n) {
          X[pr[0]] = m;
          X[pr[1]] = n;
          oo += C4[D.t4(X, Y)] * Roooo[at4(x[pr[0]], x[pr[1]], m, n, o, o, o)];
        }
    }
    return canon + 0.5 * oo;
  });
}
