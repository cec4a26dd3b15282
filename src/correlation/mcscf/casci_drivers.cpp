// Drivers of the complete-active-space CI: explicit diagonalisation with
// spin ordering, first-order response, state listing and the Davidson
// iteration on trial vectors in the store.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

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
    const int64_t n = ndet * (ndet + 1) / 2 + ndet * ndet + ndet + z.nh + z.ng + nroots * (z.nh + z.ng) + z.nh + z.ng;
    blk = mem_alloc_n<double>(n);
    H = blk;
    V = H + ndet * (ndet + 1) / 2;
    e = V + ndet * ndet;
    hh = e + ndet;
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
  double *blk = nullptr, *H = nullptr, *c = nullptr, *e = nullptr, *hh = nullptr, *gg = nullptr, *W = nullptr;
  double *A = nullptr, *c1 = nullptr, *d1 = nullptr, *d2 = nullptr, *dw = nullptr, *pw = nullptr;
  if (msg_master) {
    const int64_t n = ndet * (ndet + 1) / 2 + ndet * ndet + ndet + z.nh + z.ng + 3 * nroots * ndet +
                      nroots * (z.nh + z.ng) + z.nh + z.ng;
    blk = mem_alloc_n<double>(n);
    H = blk;
    c = H + ndet * (ndet + 1) / 2;
    e = c + ndet * ndet;
    hh = e + ndet;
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
    store_read(E, 0, e, ndet * 8);
    store_read(T, 0, c, ndet * ndet * 8);
  }
  cas_ci_hamiltonian(H, hh, gg, 0, Na, Nb, No);
  if (msg_master) {
    // c1_r = 2 sum_K c_K <c_K|H1|c_r> / (E_r - E_K), degenerate pairs dropped.
    for (int r = 0; r < nroots; ++r) {
      double* Wr = W + r * ndet;
      mat_sym_vec(H, c + r * ndet, Wr, nd, 0, 0, 1.0, 0.0);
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
    msg_require_converged_in(converged, "The CAS-CI", passes, "largest residual norm", rmax, threshold, "no states");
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
