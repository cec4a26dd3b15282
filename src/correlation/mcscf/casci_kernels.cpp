// Hamiltonian, spin and density kernels of the complete-active-space CI.
#include <algorithm>
#include <cmath>

#include "correlation/mcscf/casci.hpp"
#include "correlation/mcscf/casci_space.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace cas_str {

// All tables of a Space live in one allocation that p carves up step by step, so each term of nint
// has to match an advance of p below. space_close frees that block, after which no pointer held in
// the Space may be used.
Space space_open(int Na, int Nb, int No, int rows) {
  Space sp;
  sp.Na = Na;
  sp.Nb = Nb;
  sp.No = No;
  sp.nA = count(No, Na);
  sp.nB = count(No, Nb);
  sp.ndet = int64_t{sp.nA} * sp.nB;
  const int n = std::max(Na, Nb);
  // The binomial table gets a row for every position in the longer of the two strings, and one row
  // even when there are no electrons. A caller can ask for more through rows.
  const int R = std::max({rows, n, 1});
  const int W = No + 1;
  const int64_t n1 = std::max(singles_size(No, Na), singles_size(No, Nb));
  const int64_t n2 = std::max(doubles_size(No, Na), doubles_size(No, Nb));
  const int64_t nint = int64_t{R} * W + int64_t{sp.nA} * Na + int64_t{sp.nB} * Nb + 2 * 4 * n1 + 2 * 6 * n2 +
                       (4 * int64_t{n} + 4);
  auto* p = static_cast<int32_t*>(mem_alloc(nint * 4));
  sp.block = p;
  int32_t* T = p;
  strci_binomial_table(T, W, R);
  sp.tb.No = No;
  sp.tb.W = W;
  sp.tb.R = R;
  sp.tb.T = T;
  p += int64_t{R} * W;
  sp.sa = p;
  enumerate(sp.sa, No, Na);
  p += int64_t{sp.nA} * Na;
  sp.sb = p;
  enumerate(sp.sb, No, Nb);
  p += int64_t{sp.nB} * Nb;
  // Rep1 is allotted four 32-bit integers and Rep2 six, the same strides as in nint. Both spins
  // get room for the larger count, so a change to either record must be carried into nint and
  // these steps.
  sp.a1 = reinterpret_cast<Rep1*>(p);
  p += 4 * n1;
  sp.b1 = reinterpret_cast<Rep1*>(p);
  p += 4 * n1;
  sp.a2 = reinterpret_cast<Rep2*>(p);
  p += 6 * n2;
  sp.b2 = reinterpret_cast<Rep2*>(p);
  p += 6 * n2;
  // The remaining 4n + 4 integers are scratch; cas_ci_spin_square keeps its two shortened strings
  // there.
  sp.work = p;
  return sp;
}

void space_close(Space& sp) {
  mem_free(sp.block);
  sp.block = nullptr;
}

namespace {
// msg_op receives its count as an int, so long arrays travel in pieces. The triangle over 20000
// determinants has 200010000 doubles and takes two calls, of 134217728 and 65792272. Processes
// must agree on n, or their numbers of calls differ.
constexpr int64_t kPiece = int64_t{1} << 27;  // doubles per message call
}

void bcast_doubles(double* x, int64_t n) {
  for (int64_t o = 0; o < n; o += kPiece)
    msg_op(x + o, static_cast<int>(std::min(kPiece, n - o)), MSG_DOUBLE, 0, 'b');
}

void sum_doubles(double* x, int64_t n) {
  for (int64_t o = 0; o < n; o += kPiece)
    msg_op(x + o, static_cast<int>(std::min(kPiece, n - o)), MSG_DOUBLE, 0, '+');
}

}  // namespace cas_str

using cas_str::pair;

namespace {

// Integral arrays over nt orbitals, broadcast from the master; a worker's
// copy is allocated from the arena (released by the caller in stack order).
struct Integrals {
  const double *h = nullptr, *g = nullptr;
  // Set only on a worker. It is the one pointer to free, because h and g then lie in the same
  // block.
  void* own = nullptr;
};

// A single process uses the caller's arrays as they are, without a copy. Otherwise const is cast
// away because the broadcast takes one pointer type for its source on the master and its
// destination on the workers.
Integrals share_integrals(const double* h, const double* g, int nt) {
  const int64_t nh = int64_t{nt} * (nt + 1) / 2, ng = nh * (nh + 1) / 2;
  Integrals in{h, g, nullptr};
  if (msg_nproc == 1) return in;
  double* hh = const_cast<double*>(h);
  double* gg = const_cast<double*>(g);
  if (!msg_master) {
    hh = static_cast<double*>(mem_alloc((nh + ng) * 8));
    gg = hh + nh;
    in.own = hh;
  }
  cas_str::bcast_doubles(hh, nh);
  cas_str::bcast_doubles(gg, ng);
  in.h = hh;
  in.g = gg;
  return in;
}

// A master array, or a worker's private copy (from the arena) of n doubles.
double* own_or_private(double* a, int64_t n) {
  // Callers clear the array before they accumulate into it, and free it on workers only, since on
  // the master it belongs to the caller.
  return msg_master ? a : static_cast<double*>(mem_alloc(std::max<int64_t>(n, 1) * 8));
}

// Integrals for the excitations reported by the walk, with off added to every active index. The
// function one returns the bare h element, so repulsion from electrons that stay in place has to
// arrive through two and ab. Same-spin pairs subtract the exchanged integral; ab has no such term.
// The visitor in cas_ci_transition_density uses the same index patterns and signs and must change
// together with this struct.
struct HamiltonianElements {
  const double *h, *g;
  int off;
  double hv(int q, int p) const { return h[pair(off + q, off + p)]; }
  double gv(int p, int q, int r, int s) const {
    return g[pair(pair(off + p, off + q), pair(off + r, off + s))];
  }
  double one(int p, int q) const { return hv(q, p); }
  double two(int p1, int p2, int a, int b) const { return gv(a, p1, b, p2) - gv(b, p1, a, p2); }
  double ab(int p, int q, int r, int s) const { return gv(q, p, s, r); }
};

// body(I, sa, sb) for every determinant I = Ib nA + Ia this process owns (I
// mod nproc = rank), beta strings outer, with its alpha and beta strings.
template <class Body>
void for_own_determinants(const cas_str::Space& sp, int Na, int Nb, Body body) {
  for (int32_t Ib = 0; Ib < sp.nB; ++Ib) {
    const int32_t* sb = sp.sb + int64_t{Ib} * Nb;
    for (int32_t Ia = 0; Ia < sp.nA; ++Ia) {
      const int64_t I = int64_t{Ib} * sp.nA + Ia;
      if (I % msg_nproc != msg_rank) continue;
      body(I, sp.sa + int64_t{Ia} * Na, sb);
    }
  }
}

}  // namespace

// The walk drives the local visitor V: want announces determinant I, then one, two and ab deliver
// its couplings to J with sign s. Each process holds a full triangle whatever its share of
// determinants, so memory per process does not shrink as processes are added.
void cas_ci_hamiltonian(double* H, const double* h, const double* g, int off, int Na, int Nb, int No) {
  cas_str::Space sp = cas_str::space_open(Na, Nb, No);
  const int64_t nH = sp.ndet * (sp.ndet + 1) / 2;
  const Integrals in = share_integrals(h, g, off + No);
  double* A = own_or_private(H, nH);
  // vec_set counts in int, and nH exceeds that range from 65536 determinants on.
  for (int64_t o = 0; o < nH; o += int64_t{1} << 30)
    vec_set(A + o, static_cast<int>(std::min<int64_t>(int64_t{1} << 30, nH - o)), 0.0);
  struct V {
    double* A;
    HamiltonianElements e;
    int64_t I = 0;
    bool want(int64_t i) {
      I = i;
      return true;
    }
    double& at(int64_t J) { return A[I * (I + 1) / 2 + J]; }
    void one(int64_t J, int p, int q, int s) {
      // The walk reaches a pair from both of its determinants, and only the visit from the larger
      // index is kept: I = 3, J = 1 adds to element 7, while I = 1, J = 3 is dropped.
      if (J <= I) at(J) += s * e.one(p, q);
    }
    void two(int64_t J, int p1, int p2, int a, int b, int s) {
      if (J <= I) at(J) += s * e.two(p1, p2, a, b);
    }
    void ab(int64_t J, int p, int q, int r, int t, int s) {
      if (J <= I) at(J) += s * e.ab(p, q, r, t);
    }
  } v{A, {in.h, in.g, off}};
  cas_str::walk(sp, v);
  cas_str::sum_doubles(A, nH);
  if (!msg_master) mem_free(A);
  if (in.own) mem_free(in.own);
  cas_str::space_close(sp);
}

void cas_ci_diagonal(double* d, const double* h, const double* g, int Na, int Nb, int No) {
  cas_str::Space sp = cas_str::space_open(Na, Nb, No);
  const int64_t ndet = sp.ndet;
  double* t = static_cast<double*>(mem_alloc((No + 2 * int64_t{No} * No + 1) * 8));
  // A diagonal element needs only h_pp, (pp|qq) and (pq|pq), so the master gathers these and sends
  // them instead of all of g.
  double *eps = t, *J = t + No, *K = J + int64_t{No} * No;
  if (msg_master)
    for (int p = 0; p < No; ++p) {
      eps[p] = h[pair(p, p)];
      for (int q = 0; q < No; ++q) {
        // For p = 0, q = 1 the pair indices are 0 for (0, 0), 2 for (1, 1) and 1 for (0, 1), so J
        // reads g[3] and K reads g[2].
        J[p * No + q] = g[pair(pair(p, p), pair(q, q))];
        K[p * No + q] = g[pair(pair(p, q), pair(p, q))];
      }
    }
  msg_op(t, No + 2 * No * No, MSG_DOUBLE, 0, 'b');
  double* out = own_or_private(d, ndet);
  vec_set(out, static_cast<int>(ndet), 0.0);
  for_own_determinants(sp, Na, Nb, [&](int64_t I, const int32_t* sa, const int32_t* sb) {
    double x = 0.0;
    for (int i = 0; i < Na; ++i) {
      x += eps[sa[i]];
      // Each same-spin pair counts once, with exchange; the mixed-spin loop below adds J alone.
      // One alpha and one beta electron in orbital 0 give 2 eps[0] + J[0].
      for (int j = 0; j < i; ++j) x += J[sa[i] * No + sa[j]] - K[sa[i] * No + sa[j]];
    }
    for (int i = 0; i < Nb; ++i) {
      x += eps[sb[i]];
      for (int j = 0; j < i; ++j) x += J[sb[i] * No + sb[j]] - K[sb[i] * No + sb[j]];
    }
    for (int i = 0; i < Na; ++i)
      for (int j = 0; j < Nb; ++j) x += J[sa[i] * No + sb[j]];
    out[I] = x;
  });
  // Every process left zeros at the determinants it does not own, so the sum assembles the
  // diagonal without counting anything twice.
  cas_str::sum_doubles(out, ndet);
  if (!msg_master) mem_free(out);
  mem_free(t);
  cas_str::space_close(sp);
}

void cas_ci_sigma(double* s, const double* x, const double* h, const double* g, int Na, int Nb, int No) {
  cas_str::Space sp = cas_str::space_open(Na, Nb, No);
  const int64_t ndet = sp.ndet;
  const Integrals in = share_integrals(h, g, No);
  double* xx = const_cast<double*>(x);
  double* out = s;
  double* priv = nullptr;
  if (!msg_master) {
    priv = static_cast<double*>(mem_alloc(2 * ndet * 8));
    xx = priv;
    out = priv + ndet;
    // Only a worker's buffer is cleared: the master adds to what the caller left in s, and that
    // must enter the sum exactly once.
    vec_set(out, static_cast<int>(ndet), 0.0);
  }
  cas_str::bcast_doubles(xx, ndet);
  struct V {
    double* s;
    const double* x;
    HamiltonianElements e;
    double c = 0.0;
    bool want(int64_t I) {
      c = x[I];
      return std::fabs(c) > 1e-15;
    }
    // Here c is x[I], and its product with the element is scattered to each J reached. Both orders
    // of a pair are taken, unlike in cas_ci_hamiltonian, because the product needs the full
    // matrix.
    void one(int64_t J, int p, int q, int t) { s[J] += t * e.one(p, q) * c; }
    void two(int64_t J, int p1, int p2, int a, int b, int t) { s[J] += t * e.two(p1, p2, a, b) * c; }
    void ab(int64_t J, int p, int q, int r, int u, int t) { s[J] += t * e.ab(p, q, r, u) * c; }
  } v{out, xx, {in.h, in.g, 0}};
  cas_str::walk(sp, v);
  cas_str::sum_doubles(out, ndet);
  if (priv) mem_free(priv);
  if (in.own) mem_free(in.own);
  cas_str::space_close(sp);
}

void cas_ci_spin_square(double* s, const double* V, int Na, int Nb, int No, int nvec) {
  cas_str::Space sp = cas_str::space_open(Na, Nb, No);
  const int64_t ndet = sp.ndet;
  double* VV = const_cast<double*>(V);
  double* out = s;
  double* priv = nullptr;
  if (!msg_master) {
    priv = static_cast<double*>(mem_alloc((ndet * nvec + nvec + 1) * 8));
    VV = priv;
    out = priv + ndet * nvec;
  }
  cas_str::bcast_doubles(VV, ndet * nvec);
  vec_set(out, nvec, 0.0);
  // The diagonal of S^2 is base minus the number nd of doubly occupied orbitals. With one alpha
  // and one beta electron base is 1, so a closed shell gives 0. For two singly occupied orbitals,
  // equal coefficients 1/sqrt(2) give 1 - 1 = 0 and opposite ones 1 + 1 = 2. Nothing divides by
  // the norm, so the vectors must be normalised.
  const double base = 0.25 * (Na - Nb) * (Na - Nb) + 0.5 * (Na + Nb);
  int32_t* ra = sp.work;  // alpha string without i, beta string without j
  int32_t* rb = sp.work + std::max(Na, 1);
  for_own_determinants(sp, Na, Nb, [&](int64_t I, const int32_t* sa, const int32_t* sb) {
    int nd = 0;
    // Both strings ascend, so one merge pass finds the orbitals they share.
    for (int i = 0, j = 0; i < Na && j < Nb;) {
      if (sa[i] == sb[j]) {
        ++nd;
        ++i;
        ++j;
      } else if (sa[i] < sb[j]) {
        ++i;
      } else {
        ++j;
      }
    }
    for (int k = 0; k < nvec; ++k) {
      const double c = VV[k * ndet + I];
      out[k] += c * c * (base - nd);
    }
    // Spin exchange: alpha i -> j and beta j -> i.
    for (int ka = 0; ka < Na; ++ka) {
      const int i = sa[ka];
      // If beta already holds i, the exchange would put a second beta electron there; the test on
      // j below excludes the same for alpha.
      if (std::binary_search(sb, sb + Nb, i)) continue;
      for (int t = 0, u = 0; t < Na; ++t)
        if (t != ka) ra[u++] = sa[t];
      for (int kb = 0; kb < Nb; ++kb) {
        const int j = sb[kb];
        if (std::binary_search(sa, sa + Na, j)) continue;
        for (int t = 0, u = 0; t < Nb; ++t)
          if (t != kb) rb[u++] = sb[t];
        // New alpha string: ra with j inserted at gap ga; beta: rb with i.
        int ga = 0, gb = 0;
        while (ga < Na - 1 && ra[ga] < j) ++ga;
        while (gb < Nb - 1 && rb[gb] < i) ++gb;
        // Orbitals before the gap keep their position and later ones move up by one. Taking 0 out
        // of {0, 2} and inserting 1 gives ra = {2}, ga = 0 and the address C(2, 2) + C(1, 1) = 2,
        // that of {1, 2}.
        int32_t aA = 0, aB = 0;
        for (int t = 0; t < Na - 1; ++t) aA += sp.tb.t(t < ga ? t : t + 1, ra[t]);
        aA += sp.tb.t(ga, j);
        for (int t = 0; t < Nb - 1; ++t) aB += sp.tb.t(t < gb ? t : t + 1, rb[t]);
        aB += sp.tb.t(gb, i);
        const int64_t J = int64_t{aB} * sp.nA + aA;
        // J cannot equal I, as i has left the alpha string. Each pair is taken from its larger
        // index, and the factor 2 in f stands for both orders.
        if (J > I) continue;
        // The positions of the two removals and the two insertions give the parity of the
        // reordering.
        const double f = ((ka + kb + ga + gb) & 1) ? 2.0 : -2.0;
        for (int k = 0; k < nvec; ++k) out[k] += f * VV[k * ndet + J] * VV[k * ndet + I];
      }
    }
  });
  msg_op(out, nvec, MSG_DOUBLE, 0, '+');
  if (priv) mem_free(priv);
  cas_str::space_close(sp);
}

// No messages are sent, so the master can call this alone, as cas_ci_print_states does.
void cas_ci_occupation_lists(int32_t* list, int Na, int Nb, int No) {
  cas_str::Space sp = cas_str::space_open(Na, Nb, No);
  int32_t* o = list;
  for (int32_t Ib = 0; Ib < sp.nB; ++Ib)
    for (int32_t Ia = 0; Ia < sp.nA; ++Ia) {
      for (int t = 0; t < Na; ++t) *o++ = sp.sa[int64_t{Ia} * Na + t];
      for (int t = 0; t < Nb; ++t) *o++ = sp.sb[int64_t{Ib} * Nb + t];
    }
  cas_str::space_close(sp);
}

void cas_ci_transition_density(const double* X, const double* Y, double* D1, double* D2, int Na, int Nb, int No) {
  cas_str::Space sp = cas_str::space_open(Na, Nb, No);
  const int64_t ndet = sp.ndet;
  const int64_t nh = int64_t{No} * (No + 1) / 2, ng = nh * (nh + 1) / 2;
  double *xx = const_cast<double*>(X), *yy = const_cast<double*>(Y), *d1 = D1, *d2 = D2;
  double* priv = nullptr;
  if (!msg_master) {
    priv = static_cast<double*>(mem_alloc((2 * ndet + nh + ng) * 8));
    xx = priv;
    yy = priv + ndet;
    d1 = yy + ndet;
    d2 = d1 + nh;
  }
  cas_str::bcast_doubles(xx, ndet);
  cas_str::bcast_doubles(yy, ndet);
  vec_set(d1, static_cast<int>(nh), 0.0);
  vec_set(d2, static_cast<int>(ng), 0.0);
  struct V {
    double *d1, *d2;
    const double *x, *y;
    double xi = 0.0, yi = 0.0;
    bool want(int64_t I) {
      xi = x[I];
      yi = y[I];
      // A determinant is skipped only when both coefficients are negligible, since w pairs each of
      // them with the other vector at J.
      return std::fabs(xi) + std::fabs(yi) > 1e-15;
    }
    double w(int64_t J, int s) const { return 0.5 * (xi * y[J] + yi * x[J]) * s; }
    void one(int64_t J, int p, int q, int s) { d1[pair(q, p)] += w(J, s); }
    void two(int64_t J, int p1, int p2, int a, int b, int s) {
      const double v = w(J, s);
      d2[pair(pair(a, p1), pair(b, p2))] += v;
      d2[pair(pair(b, p1), pair(a, p2))] -= v;
    }
    void ab(int64_t J, int p, int q, int r, int t, int s) { d2[pair(pair(q, p), pair(t, r))] += w(J, s); }
  } v{d1, d2, xx, yy};
  cas_str::walk(sp, v);
  cas_str::sum_doubles(d1, nh);
  cas_str::sum_doubles(d2, ng);
  // Only the master holds the sums, so only it rescales. Both (p, q) and (q, p) were collected in
  // one packed element that an unpacked sum reads twice: 0.3 + 0.3 in d1 is therefore stored as
  // 0.3.
  if (priv) {
    mem_free(priv);
  } else {
    // Each packed element is the sum over the index orders it stands for.
    for (int p = 0; p < No; ++p)
      for (int q = 0; q < p; ++q) d1[pair(p, q)] *= 0.5;
    mc_pair_density_orders(d2, No);
  }
  cas_str::space_close(sp);
}
