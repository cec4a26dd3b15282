// Second-order couplings between the states of a complete-active-space
// reference, class by class, with uncontracted perturbers: an excitation
// among the inactive and virtual orbitals times every active determinant of
// a family with fixed alpha and beta electron counts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int32_t>;

constexpr const char* kRoutine = "mc_pt2_by_class";

// Class matrices: o -> v, f -> v, o -> f, ff -> vv, of -> vv, oo -> fv,
// of -> fv, oo -> ff, then the total.
enum Class { kOV, kFV, kOF, kFFVV, kOFVV, kOOFV, kOFFV, kOOFF, kTotal };

// The shared data of all passes.
struct Pt2 {
  int Nd, No, Nv, na, nb, Nst;
  int64_t NT;
  int w;          // words per reference list, max(na + nb, 1)
  Vec e, d;       // e: Nd + No + Nv semicanonical energies; d: No spin splittings
  Vec C;          // NT x Nst, determinant-major, for ascending lists
  IVec ref;       // NT x (na + nb) sorted lists
  Vec E0;         // zeroth-order energy of every state
  Vec H2[9];      // packed Nst x Nst
  const double* eo() const { return e.data(); }
  const double* ef() const { return e.data() + Nd; }
  const double* ev() const { return e.data() + Nd + No; }
  int64_t P() const { return int64_t{Nst} * (Nst + 1) / 2; }
};

// Zeroth-order energy of an active determinant (real orbitals only).
double list_energy(const Pt2& s, const int32_t* a, int la, const int32_t* b, int lb) {
  double E = 0.0;
  for (int i = 0; i < la; ++i) E += s.ef()[a[i]] + s.d[a[i]];
  for (int i = 0; i < lb; ++i) E += s.ef()[b[i]] - s.d[b[i]];
  return E;
}

void print_list(const int32_t* l, int n) {
  for (int i = 0; i < n; ++i) std::printf("%d", l[i] + 1);
  std::printf("|");
}

// Local blocks of a class array distributed by active orbital: block k
// (rows x cols x slices doubles) of process k mod P at slot k div P.
struct Blocks {
  Vec data;
  int64_t B = 0;
  std::vector<int> own;
  const double* block(size_t i) const { return data.data() + static_cast<int64_t>(i) * B; }
};

Blocks read_blocks(const char* name, int rows, int cols, int slices, int No) {
  Blocks b;
  const TcArray a = tc_array(name, rows, cols, slices, No, 1, kRoutine);
  b.B = int64_t{rows} * cols * slices;
  for (int k = msg_rank; k < No; k += msg_nproc) b.own.push_back(k);
  b.data.assign(std::max<int64_t>(b.B * static_cast<int64_t>(b.own.size()), 1), 0.0);
  for (size_t i = 0; i < b.own.size(); ++i)
    if (b.B > 0) tc_read_block(a, 0, b.own[i], b.data.data() + static_cast<int64_t>(i) * b.B);
  return b;
}

// Master-only inactive-Fock block (rows x cols, column-major), broadcast.
Vec read_fock_block(const char* name, int rows, int cols) {
  Vec f(std::max<int64_t>(int64_t{rows} * cols, 1), 0.0);
  if (msg_master && int64_t{rows} * cols > 0) tc_read_block(tc_array(name, rows, cols, 1, 0, 1, kRoutine), 0, 0, f.data());
  la_msg_doubles(f.data(), static_cast<int64_t>(f.size()), 0, 'b');
  return f;
}

// H2(k, l) += sum_q X_q(k) Y_q(l), k >= l; X and Y nq x Nst, state fastest.
void add_products(Vec& H, const double* X, const double* Y, int64_t nq, int Nst) {
  for (int64_t q = 0; q < nq; ++q)
    for (int k = 0; k < Nst; ++k)
      for (int l = 0; l <= k; ++l) H[int64_t{k} * (k + 1) / 2 + l] += X[q * Nst + k] * Y[q * Nst + l];
}

// The comparison of one intermediate with the reference determinants.
struct Pair {
  int32_t ca, cb;              // difference counts
  const int32_t *dA, *mA;      // d'-only and m-only alpha orbitals
  const int32_t *dB, *mB;      // the same for beta
  const int32_t *listA, *listB;  // d''s comparison lists
  double p;                    // sign product
  const double* c;             // C_{d'}, Nst values
};

// One pass of the frame: the intermediate list, its real and filler
// counts for m and d', a coupling array of ncoup doubles, and the class
// callbacks: accept (returns whether the pair fed an element; prints its
// line), diagonal terms (master), numerator and its product into the class
// matrix (master).
struct PassShape {
  const char* label;  // printed by every process before the pass (nullptr: none)
  const char* list;
  int64_t count;
  int ma, mb;        // real orbitals of m
  int fma, fmb;      // fillers appended to m
  int fda, fdb;      // fillers appended to d'
  int64_t ncoup;
};

template <class Accept, class Diagonal, class Numerator>
void run_pass(const Pt2& s, const PassShape& ps, Accept accept, Diagonal diagonal, Numerator numerator) {
  if (ps.label != nullptr) std::puts(ps.label);
  if (ps.count <= 0) return;
  const int la = ps.ma + ps.fma, lb = ps.mb + ps.fmb;  // common comparison lengths
  // A determinant without electrons still takes one word in its list.
  const int width = std::max(ps.ma + ps.mb, 1);
  IVec lists(ps.count * width);
  if (msg_master) {
    store_read(ps.list, 0, lists.data(), 4 * ps.count * width);
    int32_t sign = 1;
    for (int64_t m = 0; m < ps.count; ++m)
      strci_sort_with_sign(&lists[m * width], &lists[m * width + ps.ma], &sign, ps.ma, ps.mb);
  }
  msg_op(lists.data(), static_cast<int>(lists.size()), MSG_INT, 0, 'b');
  Vec coup(std::max<int64_t>(ps.ncoup, 1));
  IVec mA(la + 1), mB(lb + 1), dA(la + 1), dB(lb + 1), oA1(la + 1), oA2(la + 1), oB1(lb + 1), oB2(lb + 1);
  for (int64_t m = 0; m < ps.count; ++m) {
    for (int i = 0; i < ps.ma; ++i) mA[i] = lists[m * width + i];
    for (int i = 0; i < ps.fma; ++i) mA[ps.ma + i] = s.No + i;
    for (int i = 0; i < ps.mb; ++i) mB[i] = lists[m * width + ps.ma + i];
    for (int i = 0; i < ps.fmb; ++i) mB[ps.mb + i] = s.No + i;
    if (msg_master) {
      std::printf(" %4d: |", static_cast<int>(m));
      print_list(mA.data(), la);
      print_list(mB.data(), lb);
      std::printf("\n");
    }
    std::fill(coup.begin(), coup.end(), 0.0);
    for (int64_t r = msg_rank; r < s.NT; r += msg_nproc) {
      const int32_t* ref = &s.ref[r * s.w];
      for (int i = 0; i < s.na; ++i) dA[i] = ref[i];
      for (int i = 0; i < ps.fda; ++i) dA[s.na + i] = s.No + i;
      for (int i = 0; i < s.nb; ++i) dB[i] = ref[s.na + i];
      for (int i = 0; i < ps.fdb; ++i) dB[s.nb + i] = s.No + i;
      int32_t ca = 0, cb = 0, sa = 1, sb = 1;
      strci_occupation_difference(dA.data(), mA.data(), oA1.data(), oA2.data(), &ca, &sa, la);
      strci_occupation_difference(dB.data(), mB.data(), oB1.data(), oB2.data(), &cb, &sb, lb);
      const Pair pr{ca, cb, oA1.data(), oA2.data(), oB1.data(), oB2.data(), dA.data(), dB.data(),
                    static_cast<double>(sa * sb), &s.C[r * s.Nst]};
      accept(pr, coup.data(), la, lb);
    }
    la_msg_doubles(coup.data(), static_cast<int64_t>(coup.size()), 0, '+');
    if (msg_master) diagonal(mA.data(), mB.data(), coup.data());
    la_msg_doubles(coup.data(), static_cast<int64_t>(coup.size()), 0, 'b');
    numerator(coup.data(), list_energy(s, mA.data(), ps.ma, mB.data(), ps.mb));
  }
}

// The d' part of a pair line: "       |" and its two comparison lists.
void pair_head(const Pair& p, int la, int lb) {
  std::printf("       |");
  print_list(p.listA, la);
  print_list(p.listB, lb);
}

// elem[k] += p C_{d'}(k) for every state.
void feed(double* elem, const Pair& p, int Nst) {
  for (int k = 0; k < Nst; ++k) elem[k] += p.p * p.c[k];
}

// Sums a class matrix onto the master and prints it under its label.
void close_class(Pt2& s, Class c, const char* label) {
  la_msg_doubles(s.H2[c].data(), s.P(), 0, '+');
  if (msg_master) {
    std::puts(label);
    mat_print(s.H2[c].data(), s.Nst, 0);
  }
}

// ---- o -> v --------------------------------------------------------------------
void class_ov(Pt2& s, const Blocks& Rvoff, const Blocks& Rvfof, const Vec& Fvo) {
  const int No = s.No, Nd = s.Nd, Nv = s.Nv, Nst = s.Nst;
  const int64_t nA = int64_t{No} * No * Nst, nX = int64_t{Nd} * Nv * Nst;
  Vec A(2 * nA), X(2 * std::max<int64_t>(nX, 1));
  const int na = s.na, nb = s.nb, w = s.w;
  IVec oA1(na + 1), oA2(na + 1), oB1(nb + 1), oB2(nb + 1);
  for (int64_t dd = 0; dd < s.NT; ++dd) {
    const int32_t* m = &s.ref[dd * w];
    const double* cm = &s.C[dd * Nst];
    if (msg_master) {
      std::printf(" %4d: |", static_cast<int>(dd));
      print_list(m, na);
      print_list(m + na, nb);
      for (int k = 0; k < Nst; ++k) std::printf("%10.5lf", cm[k]);
      std::printf("\n");
    }
    std::fill(A.begin(), A.end(), 0.0);
    if (msg_master) {
      for (int i = 0; i < na; ++i)
        for (int k = 0; k < Nst; ++k) A[(int64_t{m[i]} * No + m[i]) * Nst + k] += cm[k];
      for (int i = 0; i < nb; ++i)
        for (int k = 0; k < Nst; ++k) A[nA + (int64_t{m[na + i]} * No + m[na + i]) * Nst + k] += cm[k];
    }
    for (int64_t r = msg_rank; r < s.NT; r += msg_nproc) {
      const int32_t* dp = &s.ref[r * w];
      int32_t ca = 0, cb = 0, sa = 1, sb = 1;
      strci_occupation_difference(dp, m, oA1.data(), oA2.data(), &ca, &sa, na);
      strci_occupation_difference(dp + na, m + na, oB1.data(), oB2.data(), &cb, &sb, nb);
      if (ca + cb != 1) continue;
      const double p = sa * sb;
      const int spin = ca == 1 ? 0 : 1;
      const int x = spin == 0 ? oA2[0] : oB2[0], y = spin == 0 ? oA1[0] : oB1[0];
      for (int k = 0; k < Nst; ++k) A[spin * nA + (int64_t{x} * No + y) * Nst + k] += p * s.C[r * Nst + k];
      std::printf("       |");
      print_list(dp, na);
      print_list(dp + na, nb);
      std::printf(" s=%d,t=%d,p=%4.1lf\n", y + 1, x + 1, p);
    }
    la_msg_doubles(A.data(), 2 * nA, 0, '+');
    la_msg_doubles(A.data(), 2 * nA, 0, 'b');
    if (nX == 0) continue;
    std::fill(X.begin(), X.end(), 0.0);
    double* Xa = X.data();
    double* Xb = X.data() + nX;
    if (msg_master)
      for (int o = 0; o < Nd; ++o)
        for (int v = 0; v < Nv; ++v)
          for (int k = 0; k < Nst; ++k) {
            const double f = cm[k] * Fvo[v + int64_t{Nv} * o];
            Xa[(int64_t{o} * Nv + v) * Nst + k] += f;
            Xb[(int64_t{o} * Nv + v) * Nst + k] += f;
          }
    const int64_t ov = int64_t{Nd} * Nv;
    for (size_t i = 0; i < Rvoff.own.size(); ++i) {
      const int kf = Rvoff.own[i];
      const double* Rc = Rvoff.block(i);  // [s][o][v] = (v o|s kf)
      const double* Rx = Rvfof.block(i);  // [s][o][v] = (v s|o kf)
      for (int sx = 0; sx < No; ++sx) {
        const double* aa = &A[(int64_t{sx} * No + kf) * Nst];
        const double* ab = &A[nA + (int64_t{sx} * No + kf) * Nst];
        // Exchange pairing: the orbital taken out of d' (A[kf][s]).
        const double* xa = &A[(int64_t{kf} * No + sx) * Nst];
        const double* xb = &A[nA + (int64_t{kf} * No + sx) * Nst];
        for (int64_t q = 0; q < ov; ++q) {
          const double c = Rc[sx * ov + q], x = Rx[sx * ov + q];
          for (int k = 0; k < Nst; ++k) {
            Xa[q * Nst + k] += (aa[k] + ab[k]) * c - xa[k] * x;
            Xb[q * Nst + k] += (aa[k] + ab[k]) * c - xb[k] * x;
          }
        }
      }
    }
    la_msg_doubles(X.data(), 2 * nX, 0, '+');
    if (msg_master)
      for (int o = 0; o < Nd; ++o)
        for (int v = 0; v < Nv; ++v) {
          const double den = s.eo()[o] - s.ev()[v];
          const int64_t q = int64_t{o} * Nv + v;
          Vec& H = s.H2[kOV];
          for (int k = 0; k < Nst; ++k)
            for (int l = 0; l <= k; ++l)
              H[int64_t{k} * (k + 1) / 2 + l] +=
                  (Xa[q * Nst + k] * Xa[q * Nst + l] + Xb[q * Nst + k] * Xb[q * Nst + l]) / den;
        }
  }
}

// ---- f -> v and o -> f ------------------------------------------------------------
// Coupling layout: a (No x Nst), then B^same and B^mix (No^3 x Nst each).
// removal: f -> v (the list lacks an electron), else o -> f. spin 0: (a).
void class_one_more_or_fewer(Pt2& s, bool removal, int spin, const char* list, int64_t count, const Blocks& R,
                             const Vec& F, Class cls) {
  const int No = s.No, Nst = s.Nst, na = s.na, nb = s.nb;
  const int next = removal ? s.Nv : s.Nd;  // external orbitals
  const int64_t n1 = int64_t{No} * Nst, n3 = int64_t{No} * No * No * Nst;
  PassShape ps{};
  ps.label = removal ? (spin == 0 ? "VFFF(a):" : "VFFF(b):") : (spin == 0 ? "OFFF(a):" : "OFFF(b):");
  ps.list = list;
  ps.count = count;
  const int delta = removal ? -1 : 1;
  ps.ma = na + (spin == 0 ? delta : 0);
  ps.mb = nb + (spin == 1 ? delta : 0);
  ps.fma = removal && spin == 0 ? 1 : 0;
  ps.fmb = removal && spin == 1 ? 1 : 0;
  ps.fda = !removal && spin == 0 ? 1 : 0;
  ps.fdb = !removal && spin == 1 ? 1 : 0;
  ps.ncoup = n1 + 2 * n3;
  auto B = [&](double* c, int which, int x, int y, int z) {
    return c + n1 + which * n3 + ((int64_t{x} * No + y) * No + z) * Nst;
  };
  auto accept = [&](const Pair& p, double* c, int la, int lb) {
    // Counts in the spin that changes (own) and the other one.
    const int cown = spin == 0 ? p.ca : p.cb, coth = spin == 0 ? p.cb : p.ca;
    const int32_t *dO = spin == 0 ? p.dA : p.dB, *mO = spin == 0 ? p.mA : p.mB;
    const int32_t *dT = spin == 0 ? p.dB : p.dA, *mT = spin == 0 ? p.mB : p.mA;
    if (cown + coth > 2 || cown < 1) return;
    int i1, i2, i3;
    double* elem;
    if (cown == 2 && coth == 0) {
      // f -> v: d'-only t1 < t2, m-only x; o -> f: m-only x1 < x2, d'-only t.
      if (removal) i1 = dO[0], i2 = mO[0], i3 = dO[1];
      else i1 = mO[0], i2 = dO[0], i3 = mO[1];
      elem = B(c, 0, i1, i2, i3);
    } else if (cown == 1 && coth == 0) {
      i1 = removal ? dO[0] : mO[0], i2 = -1, i3 = -1;
      elem = c + int64_t{i1} * Nst;
    } else if (cown == 1 && coth == 1) {
      if (removal) i1 = dT[0], i2 = mT[0], i3 = dO[0];
      else i1 = mT[0], i2 = dT[0], i3 = mO[0];
      elem = B(c, 1, i1, i2, i3);
    } else {
      return;
    }
    feed(elem, p, Nst);
    pair_head(p, la, lb);
    const int flag = (spin == 0 && p.ca == 2) || (spin == 1 && p.ca == 1) ? 1 : -1;
    if (i2 < 0)
      std::printf("|  s=%d,t=%d,u=%d, s=%2d p=%2d\n", i1 + 1, 0, 0, flag, static_cast<int>(p.p));
    else
      std::printf("|  s=%d,t=%d,u=%d, s=%2d p=%2d\n", i3 + 1, i2 + 1, i1 + 1, flag, static_cast<int>(p.p));
  };
  auto diagonal = [&](const int32_t* mA, const int32_t* mB, double* c) {
    const int32_t* own = spin == 0 ? mA : mB;
    const int32_t* oth = spin == 0 ? mB : mA;
    const int nown = spin == 0 ? ps.ma : ps.mb, noth = spin == 0 ? ps.mb : ps.ma;
    for (int t = 0; t < No; ++t)
      for (int k = 0; k < Nst; ++k) {
        const double a = c[int64_t{t} * Nst + k];
        for (int i = 0; i < nown; ++i) B(c, 0, own[i], own[i], t)[k] += a;
        for (int i = 0; i < noth; ++i) B(c, 1, oth[i], oth[i], t)[k] += a;
      }
  };
  Vec X(std::max<int64_t>(int64_t{next} * Nst, 1)), Y(X.size());
  auto numerator = [&](const double* c, double Em) {
    if (next == 0) return;
    std::fill(X.begin(), X.end(), 0.0);
    if (msg_master)
      for (int q = 0; q < next; ++q)
        for (int t = 0; t < No; ++t)
          for (int k = 0; k < Nst; ++k) X[int64_t{q} * Nst + k] += c[int64_t{t} * Nst + k] * F[q + int64_t{next} * t];
    const int64_t sl = next;  // block [t][s][q] = (q t|s kf)
    for (size_t i = 0; i < R.own.size(); ++i) {
      const int kf = R.own[i];
      const double* Rb = R.block(i);
      for (int sx = 0; sx < No; ++sx)
        for (int t = 0; t < No; ++t) {
          const double* bs = B(const_cast<double*>(c), 0, sx, kf, t);
          const double* bm = B(const_cast<double*>(c), 1, sx, kf, t);
          const double* Rts = Rb + (int64_t{t} * No + sx) * sl;
          const double* Rst = Rb + (int64_t{sx} * No + t) * sl;
          for (int q = 0; q < next; ++q)
            for (int k = 0; k < Nst; ++k)
              X[int64_t{q} * Nst + k] += bs[k] * (Rts[q] - Rst[q]) + bm[k] * Rts[q];
        }
    }
    la_msg_doubles(X.data(), static_cast<int64_t>(X.size()), 0, '+');
    if (!msg_master) return;
    for (int q = 0; q < next; ++q)
      for (int l = 0; l < Nst; ++l) {
        const double den = removal ? s.E0[l] - Em - s.ev()[q] : s.E0[l] - Em + s.eo()[q];
        Y[int64_t{q} * Nst + l] = X[int64_t{q} * Nst + l] / den;
      }
    add_products(s.H2[cls], X.data(), Y.data(), next, Nst);
  };
  run_pass(s, ps, accept, diagonal, numerator);
}

// ---- of -> vv and oo -> fv ----------------------------------------------------------
void class_one_external_pair(Pt2& s, bool removal, int spin, const char* list, int64_t count, const Blocks& R,
                             Class cls) {
  const int No = s.No, Nst = s.Nst, Nd = s.Nd, Nv = s.Nv;
  PassShape ps{};
  ps.label = removal ? (spin == 0 ? "VOVF(a):" : "VOVF(b):") : (spin == 0 ? "VOOF(a):" : "VOOF(b):");
  ps.list = list;
  ps.count = count;
  const int delta = removal ? -1 : 1;
  ps.ma = s.na + (spin == 0 ? delta : 0);
  ps.mb = s.nb + (spin == 1 ? delta : 0);
  ps.fma = removal && spin == 0 ? 1 : 0;
  ps.fmb = removal && spin == 1 ? 1 : 0;
  ps.fda = !removal && spin == 0 ? 1 : 0;
  ps.fdb = !removal && spin == 1 ? 1 : 0;
  ps.ncoup = int64_t{No} * Nst;
  auto accept = [&](const Pair& p, double* c, int la, int lb) {
    if (p.ca + p.cb != 1) return;
    const int cown = spin == 0 ? p.ca : p.cb;
    if (cown != 1) return;
    const int32_t t = removal ? (spin == 0 ? p.dA[0] : p.dB[0]) : (spin == 0 ? p.mA[0] : p.mB[0]);
    feed(c + int64_t{t} * Nst, p, Nst);
    pair_head(p, la, lb);
    std::printf("|  s=%d, p=%2d\n", t + 1, static_cast<int>(p.p));
  };
  auto diagonal = [](const int32_t*, const int32_t*, double*) {};
  // of -> vv: W[o][v'][v]; oo -> fv: W[o1][o2][v]; block layout the same.
  const int n1 = Nd, n2 = removal ? Nv : Nd;
  const int64_t nq = int64_t{n1} * n2 * Nv;
  Vec W(std::max<int64_t>(nq * Nst, 1)), Y(W.size());
  auto numerator = [&](const double* c, double Em) {
    if (nq == 0) return;
    std::fill(W.begin(), W.end(), 0.0);
    for (size_t i = 0; i < R.own.size(); ++i) {
      const int kf = R.own[i];
      const double* Rb = R.block(i);
      const double* a = c + int64_t{kf} * Nst;
      for (int64_t q = 0; q < nq; ++q)
        for (int k = 0; k < Nst; ++k) W[q * Nst + k] += a[k] * Rb[q];
    }
    la_msg_doubles(W.data(), static_cast<int64_t>(W.size()), 0, '+');
    if (!msg_master) return;
    for (int o = 0; o < n1; ++o)
      for (int x = 0; x < n2; ++x)
        for (int v = 0; v < Nv; ++v) {
          const int64_t q = (int64_t{o} * n2 + x) * Nv + v;
          // of -> vv exchanges the two virtual orbitals, oo -> fv the two
          // doubly occupied ones.
          const int64_t qx = removal ? (int64_t{o} * n2 + v) * Nv + x : (int64_t{x} * n2 + o) * Nv + v;
          for (int l = 0; l < Nst; ++l) {
            const double den = removal ? s.E0[l] - Em + s.eo()[o] - s.ev()[v] - s.ev()[x]
                                       : s.E0[l] - Em + s.eo()[o] + s.eo()[x] - s.ev()[v];
            Y[q * Nst + l] = (2.0 * W[q * Nst + l] - W[qx * Nst + l]) / den;
          }
        }
    add_products(s.H2[cls], W.data(), Y.data(), nq, Nst);
  };
  run_pass(s, ps, accept, diagonal, numerator);
}

// ---- ff -> vv, oo -> ff, of -> fv ---------------------------------------------------
// kind 0: ff -> vv, 1: oo -> ff, 2: of -> fv. spins: 0 aa, 1 bb, 2 ab (for
// of -> fv: 0 the list with an alpha electron out and a beta one in, 1 the
// reverse).
void class_two_changed(Pt2& s, int kind, int spins, const char* list, int64_t count, const Blocks& R, Class cls) {
  const int No = s.No, Nst = s.Nst, Nd = s.Nd, Nv = s.Nv, na = s.na, nb = s.nb;
  static const char* labels[2][3] = {{"VFVF(aa):", "VFVF(bb):", "VFVF(ab):"}, {"OFOF(aa):", "OFOF(bb):", "OFOF(ab):"}};
  PassShape ps{};
  ps.label = kind < 2 ? labels[kind][spins] : nullptr;
  ps.list = list;
  ps.count = count;
  if (kind == 0) {
    ps.ma = na - (spins == 0 ? 2 : spins == 2 ? 1 : 0);
    ps.mb = nb - (spins == 1 ? 2 : spins == 2 ? 1 : 0);
    ps.fma = na - ps.ma, ps.fmb = nb - ps.mb;
  } else if (kind == 1) {
    ps.ma = na + (spins == 0 ? 2 : spins == 2 ? 1 : 0);
    ps.mb = nb + (spins == 1 ? 2 : spins == 2 ? 1 : 0);
    ps.fda = ps.ma - na, ps.fdb = ps.mb - nb;
  } else if (spins == 0) {
    ps.ma = na - 1, ps.mb = nb + 1, ps.fma = 1, ps.fdb = 1;
  } else {
    ps.ma = na + 1, ps.mb = nb - 1, ps.fmb = 1, ps.fda = 1;
  }
  ps.ncoup = int64_t{No} * No * Nst;
  auto accept = [&](const Pair& p, double* c, int la, int lb) {
    int x, y, v1, v2;
    if (kind == 2) {
      if (p.ca != 1 || p.cb != 1) return;
      if (spins == 0) x = p.mB[0], y = p.dA[0], v1 = p.dA[0], v2 = p.mB[0];
      else x = p.mA[0], y = p.dB[0], v1 = p.dB[0], v2 = p.mA[0];
    } else {
      const int want_a = spins == 0 ? 2 : spins == 2 ? 1 : 0, want_b = spins == 1 ? 2 : spins == 2 ? 1 : 0;
      if (p.ca != want_a || p.cb != want_b) return;
      const int32_t* sa = kind == 0 ? p.dA : p.mA;
      const int32_t* sb = kind == 0 ? p.dB : p.mB;
      if (spins == 0) v1 = sa[0], v2 = sa[1];
      else if (spins == 1) v1 = sb[0], v2 = sb[1];
      else v1 = sa[0], v2 = sb[0];
      x = v2, y = v1;
    }
    feed(c + (int64_t{x} * No + y) * Nst, p, Nst);
    pair_head(p, la, lb);
    std::printf("|  s=%d,t=%d, p=%2d\n", v1 + 1, v2 + 1, static_cast<int>(p.p));
  };
  auto diagonal = [](const int32_t*, const int32_t*, double*) {};
  // W pairs: ff -> vv (v', v) at v' + Nv v; oo -> ff (o', o) at o' + Nd o;
  // of -> fv (v, o) at v + Nv o: the block's sub-block t in that order.
  const int n1 = kind == 1 ? Nd : Nv, n2 = kind == 0 ? Nv : Nd;
  const int64_t nq = int64_t{n1} * n2;
  Vec W(std::max<int64_t>(nq * Nst, 1)), Y(W.size());
  auto numerator = [&](const double* c, double Em) {
    if (nq == 0) return;
    std::fill(W.begin(), W.end(), 0.0);
    for (size_t i = 0; i < R.own.size(); ++i) {
      const int kf = R.own[i];
      for (int t = 0; t < No; ++t) {
        const double* g = c + (int64_t{kf} * No + t) * Nst;
        const double* Rt = R.block(i) + int64_t{t} * nq;
        for (int64_t q = 0; q < nq; ++q)
          for (int k = 0; k < Nst; ++k) W[q * Nst + k] += g[k] * Rt[q];
      }
    }
    la_msg_doubles(W.data(), static_cast<int64_t>(W.size()), 0, '+');
    if (!msg_master) return;
    const bool same = kind < 2 && spins < 2;
    for (int j = 0; j < n2; ++j)
      for (int i = 0; i < n1; ++i) {
        const int64_t q = i + int64_t{n1} * j, qx = j + int64_t{n1} * i;
        double shift;
        if (kind == 0) shift = -s.ev()[i] - s.ev()[j];
        else if (kind == 1) shift = s.eo()[i] + s.eo()[j];
        else shift = -s.ev()[i] + s.eo()[j];
        for (int l = 0; l < Nst; ++l)
          Y[q * Nst + l] = (same ? W[q * Nst + l] - W[qx * Nst + l] : W[q * Nst + l]) / (s.E0[l] - Em + shift);
      }
    add_products(s.H2[cls], W.data(), Y.data(), nq, Nst);
  };
  run_pass(s, ps, accept, diagonal, numerator);
}

}  // namespace

void mc_pt2_by_class(const char* Rofof, const char* Rvfvf, const char* Rofff, const char* Rvfff, const char* Rvfof,
                     const char* Rvoff, const char* Rvoof, const char* Rvovf, const char* Hof, const char* Hvf,
                     const char* Hvo, const char* ea, const char* eb, const char* T, const char* const lists[13],
                     const double* E2tot, int N, int Nc, int Nd, int No, int Nv, int na, int nb,
                     const int64_t counts[13], int Nst) {
  Pt2 s;
  s.Nd = Nd, s.No = No, s.Nv = Nv, s.na = na, s.nb = nb, s.Nst = Nst, s.NT = counts[0];
  const int n1 = Nd + No + Nv, w = std::max(na + nb, 1);
  s.w = w;
  s.e.assign(n1, 0.0);
  s.d.assign(std::max(No, 1), 0.0);
  if (msg_master) {
    store_read(ea, 8 * int64_t{Nc}, s.e.data(), 8 * int64_t{n1});
    store_read(eb, 8 * int64_t{Nc + Nd}, s.d.data(), 8 * int64_t{No});
  }
  la_msg_doubles(s.e.data(), n1, 0, 'b');
  la_msg_doubles(s.d.data(), static_cast<int64_t>(s.d.size()), 0, 'b');
  for (Vec& h : s.H2) h.assign(s.P(), 0.0);
  // Reference determinants with ascending lists and their coefficients.
  const int64_t NT = s.NT;
  s.C.assign(std::max<int64_t>(NT * Nst, 1), 0.0);
  s.ref.assign(std::max<int64_t>(NT * w, 1), 0);
  s.E0.assign(Nst, 0.0);
  if (msg_master) {
    Vec c(NT);
    for (int k = 0; k < Nst; ++k) {
      store_read(T, 8 * int64_t{k} * NT, c.data(), 8 * NT);
      for (int64_t dd = 0; dd < NT; ++dd) s.C[dd * Nst + k] = c[dd];
    }
    store_read(lists[0], 0, s.ref.data(), 4 * NT * w);
    for (int64_t dd = 0; dd < NT; ++dd) {
      int32_t sign = 1;
      strci_sort_with_sign(&s.ref[dd * w], &s.ref[dd * w + na], &sign, na, nb);
      if (sign < 0)
        for (int k = 0; k < Nst; ++k) s.C[dd * Nst + k] = -s.C[dd * Nst + k];
      const double Ed = list_energy(s, &s.ref[dd * w], na, &s.ref[dd * w + na], nb);
      for (int k = 0; k < Nst; ++k) s.E0[k] += s.C[dd * Nst + k] * s.C[dd * Nst + k] * Ed;
    }
    std::printf("E0:\n");
    mat_print(s.E0.data(), 1, Nst);
  }
  la_msg_doubles(s.C.data(), static_cast<int64_t>(s.C.size()), 0, 'b');
  msg_op(s.ref.data(), static_cast<int>(s.ref.size()), MSG_INT, 0, 'b');
  la_msg_doubles(s.E0.data(), Nst, 0, 'b');

  {  // o -> v
    const Blocks Rc = read_blocks(Rvoff, Nv, Nd, No, No), Rx = read_blocks(Rvfof, Nv, Nd, No, No);
    const Vec F = read_fock_block(Hvo, Nv, Nd);
    class_ov(s, Rc, Rx, F);
  }
  {  // f -> v
    const Blocks R = read_blocks(Rvfff, Nv, No, No, No);
    const Vec F = read_fock_block(Hvf, Nv, No);
    class_one_more_or_fewer(s, true, 0, lists[1], counts[1], R, F, kFV);
    class_one_more_or_fewer(s, true, 1, lists[2], counts[2], R, F, kFV);
    std::puts("VFFF(OK):");
    close_class(s, kFV, "H2vf:");
  }
  {  // o -> f
    const Blocks R = read_blocks(Rofff, Nd, No, No, No);
    const Vec F = read_fock_block(Hof, Nd, No);
    class_one_more_or_fewer(s, false, 0, lists[3], counts[3], R, F, kOF);
    class_one_more_or_fewer(s, false, 1, lists[4], counts[4], R, F, kOF);
    close_class(s, kOF, "H2fo:");
  }
  {  // ff -> vv
    const Blocks R = read_blocks(Rvfvf, Nv, Nv, No, No);
    for (int sp = 0; sp < 3; ++sp) class_two_changed(s, 0, sp, lists[5 + sp], counts[5 + sp], R, kFFVV);
    std::puts("VFVF(OK):");
    close_class(s, kFFVV, "H2vfvf:");
  }
  {  // oo -> ff
    const Blocks R = read_blocks(Rofof, Nd, Nd, No, No);
    for (int sp = 0; sp < 3; ++sp) class_two_changed(s, 1, sp, lists[10 + sp], counts[10 + sp], R, kOOFF);
    std::puts("OFOF(OK):");
    close_class(s, kOOFF, "H2fofo:");
  }
  {  // of -> fv
    const Blocks R = read_blocks(Rvfof, Nv, Nd, No, No);
    for (int sp = 0; sp < 2; ++sp) class_two_changed(s, 2, sp, lists[8 + sp], counts[8 + sp], R, kOFFV);
    close_class(s, kOFFV, "H2vffo:");
  }
  {  // of -> vv
    const Blocks R = read_blocks(Rvovf, Nv, Nv, Nd, No);
    class_one_external_pair(s, true, 0, lists[1], counts[1], R, kOFVV);
    class_one_external_pair(s, true, 1, lists[2], counts[2], R, kOFVV);
    close_class(s, kOFVV, "H2vovf:");
  }
  {  // oo -> fv
    const Blocks R = read_blocks(Rvoof, Nv, Nd, Nd, No);
    class_one_external_pair(s, false, 0, lists[3], counts[3], R, kOOFV);
    class_one_external_pair(s, false, 1, lists[4], counts[4], R, kOOFV);
    close_class(s, kOOFV, "H2vofo:");
  }
  la_msg_doubles(s.H2[kOV].data(), s.P(), 0, '+');
  if (!msg_master) return;
  Vec& H = s.H2[kTotal];
  for (int k = 0; k < Nst; ++k) H[int64_t{k} * (k + 3) / 2] += E2tot[k];
  for (Class c : {kOV, kFV, kOF, kFFVV, kOFVV, kOOFV, kOFFV, kOOFF})
    for (int64_t i = 0; i < s.P(); ++i) H[i] += s.H2[c][i];
  const struct {
    Class c;
    const char* label;
  } report[] = {{kOV, "  o ->  v :"},  {kFV, "  f ->  v :"},  {kOF, "  o ->  f :"},  {kFFVV, " ff -> vv :"},
                {kOFVV, " of -> vv :"}, {kOOFV, " oo -> fv :"}, {kOFFV, " of -> fv :"}, {kOOFF, " oo -> ff :"},
                {kTotal, "H2:"}};
  for (const auto& r : report) {
    std::puts(r.label);
    mat_print(s.H2[r.c].data(), Nst, 0);
  }
  std::fflush(stdout);
}
