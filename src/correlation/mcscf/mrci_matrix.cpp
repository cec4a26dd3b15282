// Stored CI matrix of the configuration list: build by the Slater-Condon
// rules, streaming readers and the Davidson solver over it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "correlation/mcscf/casci_space.hpp"
#include "correlation/mcscf/mrci.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

using cas_str::pair;

namespace {

// Difference of the configurations J and I per spin.
struct Diff {
  int32_t kA, sA, kB, sB;
  int32_t *oJa, *oIa, *oJb, *oIb;  // scratch, NA resp. NB entries each
};

// On a false return after the alpha test the beta fields still describe an earlier pair, so d is
// valid only when the result is true; element must not be called otherwise.
inline bool differ(Diff& d, const int32_t* J, const int32_t* I, int NA, int NB) {
  strci_occupation_difference(J, I, d.oJa, d.oIa, &d.kA, &d.sA, NA);
  if (d.kA > 2) return false;
  strci_occupation_difference(J + NA, I + NA, d.oJb, d.oIb, &d.kB, &d.sB, NB);
  return d.kA + d.kB <= 2;
}

// Slater-Condon element between the determinants J and I (of the pair
// described by d) over the integrals F, R.
double element(const Diff& d, const int32_t* I, const double* F, const double* R, double E0, int NA, int NB) {
  auto eri = [R](int p, int q, int r, int s) { return R[pair(pair(p, q), pair(r, s))]; };
  const int32_t *Ia = I, *Ib = I + NA;
  const double sign = static_cast<double>(d.sA * d.sB);
  if (d.kA + d.kB == 0) {
    double h = E0;
    for (int i = 0; i < NA; ++i) {
      h += F[pair(Ia[i], Ia[i])];
      for (int j = 0; j < i; ++j) h += eri(Ia[j], Ia[j], Ia[i], Ia[i]) - eri(Ia[j], Ia[i], Ia[j], Ia[i]);
    }
    for (int i = 0; i < NB; ++i) {
      h += F[pair(Ib[i], Ib[i])];
      for (int j = 0; j < i; ++j) h += eri(Ib[j], Ib[j], Ib[i], Ib[i]) - eri(Ib[j], Ib[i], Ib[j], Ib[i]);
    }
    for (int i = 0; i < NB; ++i)
      for (int j = 0; j < NA; ++j) h += eri(Ib[i], Ib[i], Ia[j], Ia[j]);
    return h;
  }
  if (d.kA + d.kB == 1) {
    // One orbital p (in J) for r (in I) of one spin: exchange over that
    // spin's orbitals of I, Coulomb over both spins.
    const bool alpha = d.kA == 1;
    const int p = alpha ? d.oJa[0] : d.oJb[0], r = alpha ? d.oIa[0] : d.oIb[0];
    const int32_t *same = alpha ? Ia : Ib, *other = alpha ? Ib : Ia;
    const int ns = alpha ? NA : NB, no = alpha ? NB : NA;
    double h = F[pair(p, r)];
    // The sum may run over r itself: for same[t] == r both integrals are (pr|rr) and cancel, so no
    // exclusion is needed.
    for (int t = 0; t < ns; ++t) h += eri(p, r, same[t], same[t]) - eri(p, same[t], same[t], r);
    for (int t = 0; t < no; ++t) h += eri(p, r, other[t], other[t]);
    return sign * h;
  }
  // Direct pairing of the replaced orbitals minus the crossed one. The phase belongs to the order
  // in which they are listed, so swapping two entries of oIa alone would flip the sign.
  if (d.kA == 2) return sign * (eri(d.oJa[0], d.oIa[0], d.oJa[1], d.oIa[1]) - eri(d.oJa[0], d.oIa[1], d.oJa[1], d.oIa[0]));
  if (d.kB == 2) return sign * (eri(d.oJb[0], d.oIb[0], d.oJb[1], d.oIb[1]) - eri(d.oJb[0], d.oIb[1], d.oJb[1], d.oIb[0]));
  return sign * eri(d.oJa[0], d.oIa[0], d.oJb[0], d.oIb[0]);
}

// Walks the elements of the own entry HI in chunks of B elements.
template <class F>
void walk_entry(const char* HI, int64_t B, CiMatrixElement* buf, F&& f) {
  // An entry is an 8-byte element count followed by 16-byte records. Reading the count at offset 0
  // puts the stream at the first record; offset -1 then continues where the last read ended.
  int64_t N = 0;
  store_read(HI, 0, &N, 8);
  for (int64_t done = 0; done < N;) {
    const int64_t n = std::min(B, N - done);
    store_read(HI, -1, buf, n * 16);
    for (int64_t i = 0; i < n; ++i)
      if (!f(buf[i])) return;
    done += n;
  }
}

}  // namespace

void mrci_canonical_sign(double* v, int64_t n) {
  // The first component within a relative 1e-8 of the largest decides the sign, so rounding cannot
  // choose between ties: (-0.7071, 0.7071) has first = 0 and becomes (0.7071, -0.7071). A zero
  // vector is left as it is.
  double big = 0.0;
  for (int64_t c = 0; c < n; ++c) big = std::max(big, std::fabs(v[c]));
  int64_t first = -1;
  for (int64_t c = 0; c < n; ++c) {
    if (std::fabs(v[c]) < 5e-11 * big) v[c] = 0.0;
    if (first < 0 && std::fabs(v[c]) >= (1.0 - 1e-8) * big) first = c;
  }
  if (first >= 0 && v[first] < 0.0)
    for (int64_t c = 0; c < n; ++c) v[c] = 0.0 - v[c];  // a zero stays +0 (no "-0.0" printed)
}

void mrci_build_ci_matrix(const char* name, const double* E0, const double* F, const double* R, const int32_t* list,
                          int M, int NA, int NB, int NT) {
  const int64_t m = int64_t{M} * (M + 1) / 2, m2 = m * (m + 1) / 2, rec = NA + NB;
  int32_t* L = const_cast<int32_t*>(list);
  double* FR = nullptr;
  double e0 = msg_master ? *E0 : 0.0;
  const double *Fp = F, *Rp = R;
  // list, F and R are read on the master only. It broadcasts from its own arrays, and the other
  // processes receive into private copies.
  if (!msg_master) {
    L = mem_alloc_n<int32_t>(std::max<int64_t>(NT * rec, 1));
    FR = mem_alloc_n<double>(m + m2);
    Fp = FR;
    Rp = FR + m;
  }
  for (int64_t o = 0; o < NT * rec; o += int64_t{1} << 28)
    msg_op(L + o, static_cast<int>(std::min<int64_t>(int64_t{1} << 28, NT * rec - o)), MSG_INT, 0, 'b');
  cas_str::bcast_doubles(const_cast<double*>(Fp), m);
  cas_str::bcast_doubles(const_cast<double*>(Rp), m2);
  msg_op(&e0, 1, MSG_DOUBLE, 0, 'b');
  const int64_t B = std::max<int64_t>(NT, 1024);
  auto* buf = static_cast<CiMatrixElement*>(mem_alloc(B * 16));
  int32_t* scr = mem_alloc_n<int32_t>(2 * (NA + NB) + 4);
  Diff d{0, 1, 0, 1, scr, scr + NA, scr + 2 * NA, scr + 2 * NA + NB};
  // Occupation bit strings (alpha words, then beta words): two
  // configurations within two spin orbitals differ in at most four bits,
  // a test that spares most pairs the full comparison.
  const int W = (M + 63) / 64;
  const int64_t ws = 2 * int64_t{W};
  uint64_t* bits = mem_alloc_n<uint64_t>(std::max<int64_t>(NT * ws, 1));
  std::fill(bits, bits + NT * ws, uint64_t{0});
  for (int64_t I = 0; I < NT; ++I) {
    uint64_t* b = bits + I * ws;
    for (int t = 0; t < NA + NB; ++t) {
      // Beta orbitals are shifted past the alpha words, so the spins never share a word: with W =
      // 1, beta orbital 5 becomes bit 69, which is bit 5 of word 1.
      const int o = L[I * rec + t] + (t < NA ? 0 : 64 * W);
      b[o >> 6] |= uint64_t{1} << (o & 63);
    }
  }
  auto near = [bits, ws](int64_t J, int64_t I) {
    const uint64_t *a = bits + J * ws, *b = bits + I * ws;
    int n = 0;
    for (int64_t w = 0; w < ws; ++w) n += std::popcount(a[w] ^ b[w]);
    return n <= 4;
  };
  // First pass: the number of own elements, so that the entry has its real
  // size (not the whole lower triangle of the own rows).
  int64_t count = 0;
  // Rows are dealt out in turn: with 4 processes, rank 1 holds rows 1, 5, 9 and so on, each up to
  // its diagonal.
  for (int64_t I = msg_rank; I < NT; I += msg_nproc)
    for (int64_t J = 0; J <= I; ++J)
      if (near(J, I) && differ(d, L + J * rec, L + I * rec, NA, NB)) ++count;
  store_alloc(name, 8 + 16 * count);
  int64_t N = 0;
  // The zero holds the place of the count and leaves the stream behind it, where the records are
  // appended with offset -1.
  store_write(name, 0, &N, 8);
  int64_t fill = 0;
  for (int64_t I = msg_rank; I < NT; I += msg_nproc) {
    const int32_t* cI = L + I * rec;
    for (int64_t J = 0; J <= I; ++J) {
      // This must be the same test as in the counting pass, or the records would not fit the
      // allocated size; elements that come out as zero are stored too. differ also fills d for
      // element.
      if (!near(J, I) || !differ(d, L + J * rec, cI, NA, NB)) continue;
      buf[fill++] = CiMatrixElement{element(d, cI, Fp, Rp, e0, NA, NB), static_cast<int32_t>(J),
                                    static_cast<int32_t>(I)};
      if (fill == B) {
        store_write(name, -1, buf, B * 16);
        N += B;
        fill = 0;
      }
    }
  }
  if (fill > 0) store_write(name, -1, buf, fill * 16);
  N += fill;
  // The real count replaces the zero after the last append. Records are ordered by rising I, then
  // rising J, and mrci_reference_block depends on that.
  store_write(name, 0, &N, 8);
  mem_free(buf);
  if (!msg_master) mem_free(L);
}

void mrci_reference_block(const char* HI, double* H0, int nref) {
  const int64_t n = int64_t{nref} * (nref + 1) / 2;
  double* H = msg_master ? H0 : mem_alloc_n<double>(std::max<int64_t>(n, 1));
  vec_set(H, static_cast<int>(n), 0.0);
  const int64_t B = std::max(nref, 1024);
  auto* buf = static_cast<CiMatrixElement*>(mem_alloc(B * 16));
  walk_entry(HI, B, buf, [&](const CiMatrixElement& e) {
    // Rows come in rising I, so the first one outside the block ends the walk without reading the
    // rest. The reference configurations must therefore be the first nref of the list.
    if (e.I >= nref || e.J >= nref) return false;
    H[int64_t{e.I} * (e.I + 1) / 2 + e.J] = e.value;
    return true;
  });
  mem_free(buf);
  cas_str::sum_doubles(H, n);
  if (!msg_master) mem_free(H);
}

void mrci_matrix_diagonal(const char* HI, const char* A, int NT) {
  double* d = mem_alloc_n<double>(std::max(NT, 1));
  vec_set(d, NT, 0.0);
  const int64_t B = std::max(NT, 1024);
  auto* buf = static_cast<CiMatrixElement*>(mem_alloc(B * 16));
  walk_entry(HI, B, buf, [&](const CiMatrixElement& e) {
    // A row's diagonal element is its last record, and rows reach to the end of the entry, so this
    // walk cannot stop early.
    if (e.I == e.J) d[e.I] = e.value;
    return true;
  });
  cas_str::sum_doubles(d, NT);
  if (msg_master) store_write(A, 0, d, int64_t{NT} * 8);
  mem_free(d);
}

// Multiplies the matrix into vectors first to first + k - 1 of X and writes the products to the
// same places in Y. All processes must call it with the same first, k and NT, since each adds the
// part of its own rows.
void mrci_sigma(const char* HI, const char* X, const char* Y, int first, int k, int NT) {
  const int64_t n = int64_t{k} * NT;
  double* W = mem_alloc_n<double>(2 * n + NT);
  double *S = W + n, *v = S + n;
  if (msg_master)
    for (int i = 0; i < k; ++i) {
      store_read(X, (int64_t{first} + i) * NT * 8, v, int64_t{NT} * 8);
      // The vector index runs fastest, so one matrix element updates k neighbouring numbers. With
      // k = 2, coefficient 3 of vector 1 goes to W[7].
      for (int64_t c = 0; c < NT; ++c) W[c * k + i] = v[c];
    }
  cas_str::bcast_doubles(W, n);
  for (int64_t o = 0; o < n; o += int64_t{1} << 30)
    vec_set(S + o, static_cast<int>(std::min<int64_t>(int64_t{1} << 30, n - o)), 0.0);
  const int64_t B = std::max(NT, 1024);
  auto* buf = static_cast<CiMatrixElement*>(mem_alloc(B * 16));
  walk_entry(HI, B, buf, [&](const CiMatrixElement& e) {
    // A diagonal element enters both updates at half its value.
    const double h = e.I == e.J ? 0.5 * e.value : e.value;
    double* sJ = S + int64_t{e.J} * k;
    double* sI = S + int64_t{e.I} * k;
    const double* wI = W + int64_t{e.I} * k;
    const double* wJ = W + int64_t{e.J} * k;
    for (int i = 0; i < k; ++i) {
      sJ[i] += h * wI[i];
      sI[i] += h * wJ[i];
    }
    return true;
  });
  mem_free(buf);
  cas_str::sum_doubles(S, n);
  if (msg_master)
    for (int i = 0; i < k; ++i) {
      for (int64_t c = 0; c < NT; ++c) v[c] = S[c * k + i];
      store_write(Y, (int64_t{first} + i) * NT * 8, v, int64_t{NT} * 8);
    }
  mem_free(W);
}

// Grows a basis X, keeps the products Y = HX beside it and diagonalizes H within the basis. The
// master does the vector work; the others share the matrix products and follow its decisions. K
// must not exceed NT0, as the start takes K eigenvectors of the reference block.
void mrci_davidson(const char* HI, const char* T, const char* E, const char* X, const char* Y, const char* A, int K,
                   int NT, int NT0, double threshold) {
  const int64_t nt = NT;
  // Reference phase: exact eigenvectors of the reference block.
  {
    double *blk = nullptr, *H0 = nullptr, *V0 = nullptr, *e0 = nullptr, *start = nullptr;
    const int64_t n0 = NT0;
    if (msg_master) {
      blk = mem_alloc_n<double>(n0 * (n0 + 1) / 2 + n0 * n0 + n0 + K * nt);
      H0 = blk;
      V0 = H0 + n0 * (n0 + 1) / 2;
      e0 = V0 + n0 * n0;
      start = e0 + n0;
    }
    mrci_reference_block(HI, H0, NT0);
    if (msg_master) {
      eig_sym(H0, V0, e0, NT0);
      for (int k = 0; k < K; ++k) mrci_canonical_sign(V0 + k * n0, n0);
      vec_set(start, static_cast<int>(K * nt), 0.0);
      // Reference eigenvectors padded with zeros up to NT are already orthonormal, so they can
      // serve as the first basis unchanged.
      for (int k = 0; k < K; ++k) std::copy(V0 + k * n0, V0 + (k + 1) * n0, start + k * nt);
      store_alloc(E, int64_t{K} * 8);
      store_alloc(T, K * nt * 8);
      store_write(E, 0, e0, int64_t{K} * 8);
      store_write(T, 0, start, K * nt * 8);
      mem_free(blk);
    }
  }
  if (NT0 == NT) return;
  // The basis is capped at 32 vectors per state and at NT, the dimension of the space: K = 2 and
  // NT = 1000 give 64.
  const int Nmax = std::min(32 * K, NT);
  const int64_t nm = Nmax;
  double *it_blk = nullptr, *G = nullptr, *Gc = nullptr, *V = nullptr, *e = nullptr, *g = nullptr;
  if (msg_master) {
    it_blk = mem_alloc_n<double>(2 * (nm * (nm + 1) / 2) + nm * nm + 2 * nm);
    G = it_blk;
    Gc = G + nm * (nm + 1) / 2;
    V = Gc + nm * (nm + 1) / 2;
    e = V + nm * nm;
    g = e + nm;
    store_alloc(X, nm * nt * 8);
    store_alloc(Y, nm * nt * 8);
    store_alloc(A, nt * 8);
    double* v = mem_alloc_n<double>(nt);
    for (int k = 0; k < K; ++k) {
      store_read(T, k * nt * 8, v, nt * 8);
      store_write(X, k * nt * 8, v, nt * 8);
    }
    mem_free(v);
  }
  mrci_matrix_diagonal(HI, A, NT);
  // n counts the basis vectors whose products are in Y, knew those waiting behind them in X. Both
  // must stay equal on all processes.
  int n = 0, knew = K, it = 0;
  while (true) {
    mrci_sigma(HI, X, Y, n, knew, NT);
    const int n0 = n;
    n += knew;
    int kacc = 0;
    if (msg_master) {
      double* blk = mem_alloc_n<double>((2 * int64_t{K} + 1) * nt);
      double *t = blk, *s = blk + K * nt, *r = s + K * nt;  // r: the reading vector
      // b. New rows of the subspace matrix.
      for (int i = 0; i < knew; ++i) store_read(Y, (int64_t{n0} + i) * nt * 8, s + i * nt, nt * 8);
      for (int j = 0; j < n; ++j) {
        store_read(X, int64_t{j} * nt * 8, r, nt * 8);
        for (int i = 0; i < knew; ++i) {
          const int64_t c = n0 + i;
          // Earlier rows of the packed triangle stay valid as the basis grows: with n0 = 2 and
          // knew = 2 only rows 2 and 3, G[3] to G[9], are filled.
          if (c >= j) G[c * (c + 1) / 2 + j] = vec_dot(r, s + i * nt, NT);
        }
      }
      // c. Subspace eigenproblem.
      std::copy(G, G + int64_t{n} * (n + 1) / 2, Gc);
      // The solver works on the copy, so G survives for the next round. V has stride n, the
      // present basis size and not Nmax, hence the index k * n + j below.
      eig_sym(Gc, V, e, n);
      // d. Ritz products and vectors.
      vec_set(s, static_cast<int>(K * nt), 0.0);
      vec_set(t, static_cast<int>(K * nt), 0.0);
      for (int j = 0; j < n; ++j) {
        store_read(Y, int64_t{j} * nt * 8, r, nt * 8);
        for (int k = 0; k < K; ++k) vec_axpy(s + k * nt, r, NT, V[int64_t{k} * n + j]);
      }
      for (int j = 0; j < n; ++j) {
        store_read(X, int64_t{j} * nt * 8, r, nt * 8);
        for (int k = 0; k < K; ++k) vec_axpy(t + k * nt, r, NT, V[int64_t{k} * n + j]);
      }
      // T is written before t is reused for the corrections, so it holds the Ritz vectors of the
      // latest round however the loop ends.
      store_write(T, 0, t, K * nt * 8);
      // e. Residuals and preconditioned corrections.
      store_read(A, 0, r, nt * 8);
      for (int k = 0; k < K; ++k) {
        double *tk = t + k * nt, *sk = s + k * nt;
        vec_axpy(sk, tk, NT, -e[k]);
        g[k] = std::sqrt(vec_dot(sk, sk, NT));
        for (int64_t c = 0; c < nt; ++c) {
          // As in the determinant CI: keep the sign, bound |1/d|.
          double den = r[c] - 1.000001 * e[k];
          // For example 2e-5 becomes 1e-4 and -3e-5 becomes -1e-4, so no residual component grows
          // by more than a factor of 1e4.
          if (std::fabs(den) < 1e-4) den = den < 0.0 ? -1e-4 : 1e-4;
          tk[c] = sk[c] / den;
        }
        const double nrm = std::sqrt(vec_dot(tk, tk, NT));
        // Unit length before the projection lets the 1e-5 test below measure how much of the
        // correction lies outside the basis. A zero correction stays zero and is dropped there.
        if (nrm > 0.0) vec_scale(tk, NT, 1.0 / nrm);
      }
      // f. One pass of modified Gram-Schmidt against the basis.
      for (int j = 0; j < n; ++j) {
        store_read(X, int64_t{j} * nt * 8, r, nt * 8);
        for (int k = 0; k < K; ++k) vec_axpy(t + k * nt, r, NT, -vec_dot(r, t + k * nt, NT));
      }
      // g. Selection; accepted corrections are packed to the front of t.
      for (int k = 0; k < K; ++k) {
        if (g[k] <= threshold) continue;
        double* tk = t + k * nt;
        for (int a = 0; a < kacc; ++a) vec_axpy(tk, t + a * nt, NT, -vec_dot(t + a * nt, tk, NT));
        const double nrm = std::sqrt(vec_dot(tk, tk, NT));
        if (nrm < 1e-5) continue;
        vec_scale(tk, NT, 1.0 / nrm);
        // kacc is at most k, so packing never overwrites a correction still to be handled: if
        // state 0 has converged, the correction of state 1 moves to slot 0.
        if (kacc != k) vec_copy(t + kacc * nt, tk, NT);
        ++kacc;
      }
      // The entry X holds Nmax vectors; directions beyond it would never
      // be used (the iteration ends below).
      kacc = std::min(kacc, Nmax - n);
      // h. New basis vectors.
      for (int a = 0; a < kacc; ++a) store_write(X, (int64_t{n} + a) * nt * 8, t + a * nt, nt * 8);
      // i. Progress line.
      std::printf(" it. %2d, N=%3d: E=", it, n);
      for (int k = 0; k < K; ++k) std::printf("%14.8lf", e[k]);
      std::printf(", g=");
      for (int k = 0; k < K; ++k) std::printf("%8.6lf", g[k]);
      std::printf("\n");
      std::fflush(stdout);
      mem_free(blk);
    }
    // Only the master knows kacc. Without the broadcast the processes would disagree on when to
    // leave the loop and on the size of the next mrci_sigma.
    msg_op(&kacc, 1, MSG_INT, 0, 'b');
    // The loop also ends when a further K vectors would not fit: with K = 2 and Nmax = 64 it stops
    // at n + kacc = 63.
    if (kacc == 0 || n + kacc + K > Nmax) break;
    knew = kacc;
    ++it;
  }
  // The loop may also have run out of space or of independent directions, so the residuals are
  // tested again. The negated comparison counts a NaN as not converged.
  int converged = 1;
  double gmax = 0.0;
  if (msg_master)
    for (int k = 0; k < K; ++k)
      if (!(g[k] <= threshold)) {
        converged = 0;
        gmax = std::max(gmax, g[k]);
      }
  msg_require_converged_in(converged, "The MRCI", it + 1, "largest residual norm", gmax, threshold, "no states");
  if (msg_master) {
    // These energies belong to the same round as the vectors in T. Both entries stay for the
    // caller, while the work entries are released.
    store_write(E, 0, e, int64_t{K} * 8);
    mem_free(it_blk);
    store_free(A);
    store_free(Y);
    store_free(X);
  }
}
