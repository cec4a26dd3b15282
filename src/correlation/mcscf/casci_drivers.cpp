// Drivers of the complete-active-space CI: explicit diagonalisation with
// spin ordering, first-order response, state listing and the Davidson
// iteration on trial vectors in the store.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "correlation/mcscf/casci.hpp"
#include "correlation/mcscf/casci_space.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/subspace.hpp"

namespace {

struct Sizes {
  int64_t ndet, nh, ng;
  Sizes(int Na, int Nb, int No)
      : ndet(int64_t{strci_binomial(No, Na)} * strci_binomial(No, Nb)),
        nh(int64_t{No} * (No + 1) / 2),
        ng(nh * (nh + 1) / 2) {}
};

// Weighted sums Dw = sum_r w_r D1_r, Pw = sum_r w_r D2_r and the writes of
// all four density arrays (master).
void write_densities(const char* D1, const char* D2, const char* Dw, const char* Pw, const double* d1,
                     const double* d2, double* dw, double* pw, const double* w, int nroots, const Sizes& z) {
  vec_set(dw, static_cast<int>(z.nh), 0.0);
  vec_set(pw, static_cast<int>(z.ng), 0.0);
  for (int r = 0; r < nroots; ++r) {
    vec_axpy(dw, d1 + r * z.nh, static_cast<int>(z.nh), w[r]);
    vec_axpy(pw, d2 + r * z.ng, static_cast<int>(z.ng), w[r]);
  }
  store_write(D1, 0, d1, nroots * z.nh * 8);
  store_write(D2, 0, d2, nroots * z.ng * 8);
  store_write(Dw, 0, dw, z.nh * 8);
  store_write(Pw, 0, pw, z.ng * 8);
}

// Work of the explicit solver kept from one diagonalisation to the next:
// the orbital iteration diagonalises a matrix of the same size in every
// pass, and fresh pages cost more to map than the work that fills them.
struct ExchangeWork {
  std::vector<double> A, vals[2], vecs[2];
};

ExchangeWork exchange_work;

// Eigenvalues (ascending) and eigenvectors (vector k at V + k n) of the
// packed CI matrix H over n = nA^2 determinants with as many alpha as beta
// electrons. Exchanging the alpha and the beta string of every determinant
// commutes with the Hamiltonian (both strings hold the same number of
// electrons, so the exchange has one sign for all of them): H falls into
// the block of the even and the block of the odd combinations of a
// determinant and its exchanged one, each diagonalised alone (a quarter of
// the work of the whole).
void eigen_by_exchange(const double* H, double* V, double* e, int nA) {
  const int64_t n = int64_t{nA} * nA;
  auto h = [&](int64_t I, int64_t J) { return I >= J ? H[I * (I + 1) / 2 + J] : H[J * (J + 1) / 2 + I]; };
  // Combination x of a block: strings i <= j (even) or i < j (odd).
  struct Pair {
    int64_t I, X;  // determinant (alpha i, beta j) and its exchanged one
  };
  std::vector<Pair> even, odd;
  for (int j = 0; j < nA; ++j)
    for (int i = 0; i <= j; ++i) {
      const Pair p{int64_t{j} * nA + i, int64_t{i} * nA + j};
      even.push_back(p);
      if (i < j) odd.push_back(p);
    }
  const double r = 1.0 / std::sqrt(2.0);
  ExchangeWork& w = exchange_work;
  std::vector<double>* vals = w.vals;
  std::vector<double>* vecs = w.vecs;
  for (int b = 0; b < 2; ++b) {
    const std::vector<Pair>& P = b == 0 ? even : odd;
    const double sg = b == 0 ? 1.0 : -1.0;
    const int64_t m = static_cast<int64_t>(P.size());
    vals[b].resize(static_cast<size_t>(m));
    if (m == 0) continue;
    std::vector<double>& A = w.A;
    A.resize(static_cast<size_t>(m * (m + 1) / 2));
    for (int64_t x = 0; x < m; ++x)
      for (int64_t y = 0; y <= x; ++y) {
        const Pair &p = P[x], &q = P[y];
        double v;
        if (p.I == p.X && q.I == q.X)
          v = h(p.I, q.I);
        else if (p.I == p.X)
          v = r * (h(p.I, q.I) + sg * h(p.I, q.X));
        else if (q.I == q.X)
          v = r * (h(p.I, q.I) + sg * h(p.X, q.I));
        else
          v = h(p.I, q.I) + sg * h(p.I, q.X);
        A[x * (x + 1) / 2 + y] = v;
      }
    vecs[b].resize(static_cast<size_t>(m * m));
    eig_sym(A.data(), vecs[b].data(), vals[b].data(), static_cast<int>(m));
  }
  // Merge the two spectra by value; each vector back over the determinants.
  size_t k0 = 0, k1 = 0;
  for (int64_t k = 0; k < n; ++k) {
    const bool take_even = k1 >= vals[1].size() || (k0 < vals[0].size() && vals[0][k0] <= vals[1][k1]);
    const int b = take_even ? 0 : 1;
    const size_t kk = take_even ? k0++ : k1++;
    const std::vector<Pair>& P = b == 0 ? even : odd;
    const double sg = b == 0 ? 1.0 : -1.0;
    const int64_t m = static_cast<int64_t>(P.size());
    const double* u = vecs[b].data() + kk * m;
    double* v = V + k * n;
    std::fill(v, v + n, 0.0);
    for (int64_t x = 0; x < m; ++x) {
      if (P[x].I == P[x].X) {
        v[P[x].I] = u[x];
      } else {
        v[P[x].I] = r * u[x];
        v[P[x].X] = sg * r * u[x];
      }
    }
    e[k] = vals[b][kk];
  }
}

// The complete spectrum of the last explicit CI as the master holds it: the
// orbital iteration asks for the response to one trial rotation after
// another on the same vectors, which then cross from the store once per
// diagonalisation (the stamps tell when they were rewritten).
struct HeldSpectrum {
  int64_t vectors_stamp = -1, energies_stamp = -1;
  std::vector<double> vectors, energies;
};

HeldSpectrum held;

// The held spectrum's buffers for a space of ndet determinants, filled by
// the caller; hold_spectrum then marks them as the contents of T and E.
HeldSpectrum& spectrum_buffers(int64_t ndet) {
  held.vectors_stamp = held.energies_stamp = -1;
  held.vectors.resize(static_cast<size_t>(ndet * ndet));
  held.energies.resize(static_cast<size_t>(ndet));
  return held;
}

// Marks the held buffers as the spectrum just written to T and E.
void hold_spectrum(const char* T, const char* E) {
  held.vectors_stamp = store_stamp(T);
  held.energies_stamp = store_stamp(E);
}

const HeldSpectrum& held_spectrum(const char* T, const char* E, int64_t ndet) {
  const int64_t ts = store_stamp(T), es = store_stamp(E);
  if (ts < 0 || ts != held.vectors_stamp || es != held.energies_stamp ||
      static_cast<int64_t>(held.energies.size()) != ndet) {
    held.vectors.resize(static_cast<size_t>(ndet * ndet));
    held.energies.resize(static_cast<size_t>(ndet));
    store_read(T, 0, held.vectors.data(), ndet * ndet * 8);
    store_read(E, 0, held.energies.data(), ndet * 8);
    held.vectors_stamp = ts;
    held.energies_stamp = es;
  }
  return held;
}

}  // namespace

void cas_ci_print_states(const double* V, const double* E, int Na, int Nb, int No, int nroots, double threshold) {
  const int64_t ndet = Sizes(Na, Nb, No).ndet;
  std::printf("  %sE ", std::string(No, ' ').c_str());
  for (int r = 0; r < nroots; ++r) std::printf("%12.5lf", E[r]);
  std::printf("\n");
  int32_t* occ = mem_alloc_n<int32_t>(std::max<int64_t>((Na + Nb) * ndet, 1));
  cas_ci_occupation_lists(occ, Na, Nb, No);
  std::string line(No, '0');
  for (int64_t I = 0; I < ndet; ++I) {
    double big = 0.0;
    for (int r = 0; r < nroots; ++r) big = std::max(big, std::fabs(V[r * ndet + I]));
    if (!(big >= threshold)) continue;
    const int32_t* o = occ + I * (Na + Nb);
    for (int p = 0; p < No; ++p) {
      int c = 0;
      for (int t = 0; t < Na; ++t) c |= o[t] == p;
      for (int t = 0; t < Nb; ++t) c |= (o[Na + t] == p) << 1;
      line[p] = "0AB2"[c];
    }
    std::printf(" |%s| ", line.c_str());
    for (int r = 0; r < nroots; ++r) {
      // Rounding noise below the last digit prints as an unsigned zero.
      const double x = V[r * ndet + I];
      std::printf("%12.7lf", std::fabs(x) < 5e-8 ? 0.0 : x);
    }
    std::printf("\n");
  }
  mem_free(occ);
}

void cas_ci_iterate(const char* h, const char* g, const char* D1, const char* D2, const char* Dw, const char* Pw,
                    const char* E, const char* T, const char* IT, const double* Ecore, const double* w, int Na, int Nb,
                    int No, int nroots, int print) {
  const Sizes z(Na, Nb, No);
  const int64_t ndet = z.ndet;
  const int nd = static_cast<int>(ndet);
  double *blk = nullptr, *H = nullptr, *V = nullptr, *e = nullptr, *hh = nullptr, *gg = nullptr;
  double *d1 = nullptr, *d2 = nullptr, *dw = nullptr, *pw = nullptr;
  if (msg_master) {
    // The spectrum goes straight to the held buffers (cas_ci_densities
    // reads it from there).
    HeldSpectrum& spectrum = spectrum_buffers(ndet);
    V = spectrum.vectors.data();
    e = spectrum.energies.data();
    const int64_t n = ndet * (ndet + 1) / 2 + z.nh + z.ng + nroots * (z.nh + z.ng) + z.nh + z.ng;
    blk = mem_alloc_n<double>(n);
    H = blk;
    hh = H + ndet * (ndet + 1) / 2;
    gg = hh + z.nh;
    d1 = gg + z.ng;
    d2 = d1 + nroots * z.nh;
    dw = d2 + nroots * z.ng;
    pw = dw + z.nh;
    store_read(h, 0, hh, z.nh * 8);
    store_read(g, 0, gg, z.ng * 8);
  }
  cas_ci_hamiltonian(H, hh, gg, 0, Na, Nb, No);
  double* S2 = H;  // the matrix space holds the spin values from here on
  if (msg_master) {
    if (Na == Nb)
      eigen_by_exchange(H, V, e, static_cast<int>(strci_binomial(No, Na)));
    else
      eig_sym(H, V, e, nd);
    for (int k = 0; k < nd; ++k) e[k] += *Ecore;
  }
  cas_ci_spin_square(S2, V, Na, Nb, No, nd);
  if (msg_master) {
    // Lowest spin first (selection by the smallest remaining value), then
    // every run of equal spin (within 1e-5 of its first value) by energy.
    for (int i = 0; i < nd; ++i) {
      const int k = i + vec_idx_min(S2 + i, nd - i);
      if (k == i) continue;
      std::swap(S2[i], S2[k]);
      std::swap(e[i], e[k]);
      vec_swap(V + i * ndet, V + k * ndet, nd);
    }
    for (int f = 0; f < nd;) {
      int l = f + 1;
      while (l < nd && std::fabs(S2[l] - S2[f]) < 1e-5) ++l;
      eig_sort(V + f * ndet, e + f, nd, l - f, 1);
      f = l;
    }
    store_write(E, 0, e, ndet * 8);
    store_write(T, 0, V, ndet * ndet * 8);
    hold_spectrum(T, E);
    if (print) cas_ci_print_states(V, e, Na, Nb, No, nroots, ndet >= 33 ? 0.01 : 0.0);
  }
  for (int r = 0; r < nroots; ++r) {
    const double* c = msg_master ? V + r * ndet : nullptr;
    cas_ci_transition_density(c, c, msg_master ? d1 + r * z.nh : nullptr, msg_master ? d2 + r * z.ng : nullptr, Na,
                              Nb, No);
  }
  if (msg_master) {
    write_densities(D1, D2, Dw, Pw, d1, d2, dw, pw, w, nroots, z);
    if (IT) {
      int32_t* list = mem_alloc_n<int32_t>(std::max<int64_t>((Na + Nb) * ndet, 1));
      cas_ci_occupation_lists(list, Na, Nb, No);
      store_write(IT, 0, list, (Na + Nb) * ndet * 4);
      mem_free(list);
    }
    mem_free(blk);
  }
}

void cas_ci_densities(const char* h1, const char* g1, const char* T, const char* E, const char* D1, const char* D2,
                      const char* Dw, const char* Pw, const double* w, int Na, int Nb, int No, int nroots) {
  const Sizes z(Na, Nb, No);
  const int64_t ndet = z.ndet;
  const int nd = static_cast<int>(ndet);
  const double *c = nullptr, *e = nullptr;
  double *blk = nullptr, *hh = nullptr, *gg = nullptr, *W = nullptr;
  double *A = nullptr, *c1 = nullptr, *d1 = nullptr, *d2 = nullptr, *dw = nullptr, *pw = nullptr;
  if (msg_master) {
    const int64_t n = z.nh + z.ng + 3 * nroots * ndet + nroots * (z.nh + z.ng) + z.nh + z.ng;
    blk = mem_alloc_n<double>(n);
    hh = blk;
    gg = hh + z.nh;
    W = gg + z.ng;
    A = W + nroots * ndet;
    c1 = A + nroots * ndet;
    d1 = c1 + nroots * ndet;
    d2 = d1 + nroots * z.nh;
    dw = d2 + nroots * z.ng;
    pw = dw + z.nh;
    store_read(h1, 0, hh, z.nh * 8);
    store_read(g1, 0, gg, z.ng * 8);
    const HeldSpectrum& held = held_spectrum(T, E, ndet);
    c = held.vectors.data();
    e = held.energies.data();
  }
  // W_r = H1 c_r.
  for (int r = 0; r < nroots; ++r) {
    if (msg_master) vec_set(W + r * ndet, nd, 0.0);
    cas_ci_sigma(msg_master ? W + r * ndet : nullptr, msg_master ? c + r * ndet : nullptr, hh, gg, Na, Nb, No);
  }
  if (msg_master) {
    // c1_r = 2 sum_K c_K <c_K|H1|c_r> / (E_r - E_K), degenerate pairs dropped.
    for (int r = 0; r < nroots; ++r) {
      const double* Wr = W + r * ndet;
      double* Ar = A + r * ndet;
      for (int K = 0; K < nd; ++K) {
        const double t = vec_dot(c + K * ndet, Wr, nd);
        Ar[K] = (K == r || std::fabs(e[r] - e[K]) < 1e-6) ? 0.0 : t / (e[r] - e[K]);
      }
      double* cr = c1 + r * ndet;
      vec_set(cr, nd, 0.0);
      for (int K = 0; K < nd; ++K)
        if (Ar[K] != 0.0) vec_axpy(cr, c + K * ndet, nd, 2.0 * Ar[K]);
    }
  }
  for (int r = 0; r < nroots; ++r) {
    cas_ci_transition_density(msg_master ? c1 + r * ndet : nullptr, msg_master ? c + r * ndet : nullptr,
                              msg_master ? d1 + r * z.nh : nullptr, msg_master ? d2 + r * z.ng : nullptr, Na, Nb, No);
  }
  if (msg_master) {
    write_densities(D1, D2, Dw, Pw, d1, d2, dw, pw, w, nroots, z);
    mem_free(blk);
  }
}

void cas_ci_davidson(const char* h, const char* g, const char* D1, const char* D2, const char* Dw, const char* Pw,
                     const char* E, const char* T, const double* Ecore, const double* w, int Na, int Nb, int No,
                     int nroots, int restart, int final_pass, double threshold) {
  const Sizes z(Na, Nb, No);
  const int64_t ndet = z.ndet;
  const int nd = static_cast<int>(ndet);
  const int nmax = static_cast<int>(std::min<int64_t>(64 * int64_t{nroots}, ndet));
  int L = 0, M = restart ? nroots : static_cast<int>(std::min<int64_t>(2 * int64_t{nroots}, ndet));
  if (msg_master) {
    // A subspace step may accept up to nroots directions beyond the last
    // slot; the room behind nmax takes them, and they are never used.
    store_alloc("ci.X", (int64_t{nmax} + nroots) * ndet * 8);
    store_alloc("ci.Y", int64_t{nmax} * ndet * 8);
    store_alloc("ci.A", ndet * 8);
    store_alloc("ci.H", int64_t{nmax} * nmax * 8);
  }
  {
    double *blk = nullptr, *hh = nullptr, *gg = nullptr, *d = nullptr, *x = nullptr, *work = nullptr;
    int* idx = nullptr;
    if (msg_master) {
      blk = mem_alloc_n<double>(z.nh + z.ng + 2 * ndet + M + (M + 1) / 2 + 1);
      hh = blk;
      gg = hh + z.nh;
      d = gg + z.ng;
      x = d + ndet;
      work = x + ndet;
      idx = reinterpret_cast<int*>(work + M);
      store_read(h, 0, hh, z.nh * 8);
      store_read(g, 0, gg, z.ng * 8);
    }
    cas_ci_diagonal(d, hh, gg, Na, Nb, No);
    if (msg_master) {
      vec_select_smallest(d, work, idx, nd, M);
      for (int i = 0; i < M; ++i) {
        if (restart) {
          store_read(T, i * ndet * 8, x, ndet * 8);
        } else {
          vec_set(x, nd, 0.0);
          x[idx[i]] = 1.0;
        }
        store_write("ci.X", i * ndet * 8, x, ndet * 8);
      }
      const double dmin = d[vec_idx_min(d, nd)];
      for (int i = 0; i < nd; ++i) d[i] += 0.1 - dmin;
      store_write("ci.A", 0, d, ndet * 8);
      mem_free(blk);
    }
  }
  double *e = nullptr, *r = nullptr;
  if (msg_master) {
    e = mem_alloc_n<double>(2 * int64_t{nroots});
    r = e + nroots;
  }
  int passes = 0;
  while (true) {
    ++passes;
    for (int k = L; k < L + M; ++k) {
      double *blk = nullptr, *hh = nullptr, *gg = nullptr, *x = nullptr, *s = nullptr;
      if (msg_master) {
        blk = mem_alloc_n<double>(z.nh + z.ng + 2 * ndet);
        hh = blk;
        gg = hh + z.nh;
        x = gg + z.ng;
        s = x + ndet;
        store_read(h, 0, hh, z.nh * 8);
        store_read(g, 0, gg, z.ng * 8);
        store_read("ci.X", k * ndet * 8, x, ndet * 8);
        vec_set(s, nd, 0.0);
      }
      cas_ci_sigma(s, x, hh, gg, Na, Nb, No);
      if (msg_master) {
        store_write("ci.Y", k * ndet * 8, s, ndet * 8);
        mem_free(blk);
      }
    }
    resp_subspace_solve_eigen(T, "ci.X", "ci.Y", "ci.A", "ci.H", e, r, &threshold, &L, &M, nd, nroots, nroots, 1);
    M = std::min(M, nmax - L);
    if (msg_master) {
      std::printf(" L=%3d E=", L);
      for (int k = 0; k < nroots; ++k) std::printf(" %12.8lf", e[k]);
      std::printf(" g=");
      for (int k = 0; k < nroots; ++k) std::printf(" %5.1e", r[k]);
      std::printf("\n");
      std::fflush(stdout);
    }
    if (M == 0 || L + M >= nmax) break;
  }
  int converged = 1;
  double rmax = 0.0;
  if (msg_master)
    for (int k = 0; k < nroots; ++k)
      if (r[k] > threshold) {
        converged = 0;
        rmax = std::max(rmax, r[k]);
        // Before the final pass the CI is a step of the orbital iteration, which goes on.
        if (!final_pass) std::printf(" CI not converged: state %d g = %.1e\n", k, r[k]);
      }
  if (final_pass)
    msg_require_converged_in(converged, "The CAS-CI", passes, "largest residual norm", rmax, threshold,
                             "no states (diagm=1 in the mcscf group diagonalises the CI matrix whole, where it fits"
                             " in memory)");
  if (msg_master) {
    for (int k = 0; k < nroots; ++k) e[k] += *Ecore;
    store_write(E, 0, e, nroots * 8);
    mem_free(e);
    store_free("ci.H");
    store_free("ci.A");
    store_free("ci.Y");
    store_free("ci.X");
  }
  double *blk = nullptr, *c = nullptr, *d1 = nullptr, *d2 = nullptr, *dw = nullptr, *pw = nullptr;
  if (msg_master) {
    blk = mem_alloc_n<double>(ndet + nroots * (z.nh + z.ng) + z.nh + z.ng);
    c = blk;
    d1 = c + ndet;
    d2 = d1 + nroots * z.nh;
    dw = d2 + nroots * z.ng;
    pw = dw + z.nh;
  }
  for (int k = 0; k < nroots; ++k) {
    if (msg_master) store_read(T, k * ndet * 8, c, ndet * 8);
    cas_ci_transition_density(c, c, msg_master ? d1 + k * z.nh : nullptr, msg_master ? d2 + k * z.ng : nullptr, Na,
                              Nb, No);
  }
  if (msg_master) {
    write_densities(D1, D2, Dw, Pw, d1, d2, dw, pw, w, nroots, z);
    mem_free(blk);
  }
}
