// Second-order corrections to CIS states, the MRCISD class counts and the
// first-order interaction vectors of the active-to-virtual classes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "correlation/mcscf/casci.hpp"
#include "correlation/mcscf/casci_space.hpp"
#include "correlation/mcscf/dci.hpp"
#include "correlation/mcscf/mrci.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/size.hpp"
#include "runtime/store.hpp"

using cas_str::pair;

namespace {

// Orbitals are counted from 1 and joined without a separator: {0, 2} gives "13".
std::string orbitals(const int32_t* s, int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += std::to_string(s[i] + 1);
  return t;
}

// s without the entries at positions k1 (and k2 when >= 0) into out.
int remove_at(int32_t* out, const int32_t* s, int n, int k1, int k2 = -1) {
  // The default k2 = -1 matches no position, so one entry goes. The return value is the number
  // kept: {0, 2, 5} without position 1 gives {0, 5} and 2.
  int u = 0;
  for (int t = 0; t < n; ++t)
    if (t != k1 && t != k2) out[u++] = s[t];
  return u;
}

// r (n ascending orbitals) with q inserted at its gap g into out.
void insert_at(int32_t* out, const int32_t* r, int n, int q, int g) {
  // g must be the number of orbitals in r below q, which keeps out ascending: {0, 3} with q = 2
  // and g = 1 gives {0, 2, 3}. out needs n + 1 places and must not overlap r.
  for (int t = 0; t < g; ++t) out[t] = r[t];
  out[g] = q;
  for (int t = g; t < n; ++t) out[t + 1] = r[t];
}

// An odd sum gives +1, an even one -1. For the last of three electrons, k = 2 and ne = 3, the sum
// k + ne is 5 and the phase +1.
int sign_of(int sum) { return (sum & 1) ? 1 : -1; }

}  // namespace

// Each determinant of c is excited by moving one electron from active to virtual, alone or
// together with a second move inside the active space, and phase times integral times coefficient
// is added to the target. Element K * Nv + a belongs to active configuration K and virtual a. The
// master must zero Ga and Gb beforehand, as results are added to them.
void mrci_interaction_vectors(double* Ga, double* Gb, double* G3, double* G4, double* G5, double* G6, const double* c,
                              const double* h, const double* g, int Ni, int Na, int Nb, int No, int Nv) {
  (void)G3;
  (void)G4;
  (void)G5;
  (void)G6;
  cas_str::Space sp = cas_str::space_open(Na, Nb, No, std::max(Na, Nb) + 1);
  const int nt = Ni + No + Nv;
  const int64_t nh = int64_t{nt} * (nt + 1) / 2, ng = nh * (nh + 1) / 2, ndet = sp.ndet;
  const int32_t nA1 = strci_binomial(No, Na - 1), nB1 = strci_binomial(No, Nb - 1);
  const int64_t na = int64_t{Nv} * nA1 * sp.nB, nb = int64_t{Nv} * sp.nA * nB1;
  double *cc = const_cast<double*>(c), *hh = const_cast<double*>(h), *gg = const_cast<double*>(g);
  double* priv = nullptr;
  if (!msg_master) {
    priv = mem_alloc_n<double>(ndet + nh + ng);
    cc = priv;
    hh = cc + ndet;
    gg = hh + nh;
  }
  cas_str::bcast_doubles(cc, ndet);
  cas_str::bcast_doubles(hh, nh);
  cas_str::bcast_doubles(gg, ng);
  auto eri = [gg](int p, int q, int r, int s) { return gg[pair(pair(p, q), pair(r, s))]; };
  // The integrals number the orbitals as inactive, active, virtual, while the strings count active
  // orbitals from 0. Hence Ni + p for an active orbital and A0 + a for a virtual one.
  const int A0 = Ni + No;  // integral index of virtual 0
  int32_t* buf = mem_alloc_n<int32_t>(4 * (int64_t{std::max(Na, Nb)} + 2));
  int32_t *r1 = buf, *r2 = r1 + std::max(Na, Nb) + 2, *n1 = r2 + std::max(Na, Nb) + 2;
  for (int spin = 0; spin < 2; ++spin) {
    // spin 0: an alpha electron goes to the virtual orbitals (Ga); spin 1
    // the mirror image with beta (Gb).
    const int ne = spin ? Nb : Na, no = spin ? Na : Nb;
    const int64_t len = spin ? nb : na;
    double* G = spin ? Gb : Ga;
    double* out = G;
    // The master adds into the caller's array, the others into zeroed private ones, which
    // sum_doubles merges at the end.
    if (!msg_master) {
      out = mem_alloc_n<double>(std::max<int64_t>(len, 1));
      vec_set(out, static_cast<int>(len), 0.0);
    }
    for (int32_t Ib = 0; Ib < sp.nB; ++Ib)
      for (int32_t Ia = 0; Ia < sp.nA; ++Ia) {
        const int64_t I = int64_t{Ib} * sp.nA + Ia;
        const bool own = I % msg_nproc == msg_rank;
        // The master walks through all determinants to print them but computes only its own.
        // Without the own tests below, contributions of the other processes would be counted
        // twice.
        if (!own && !msg_master) continue;
        const int32_t* sa = sp.sa + int64_t{Ia} * Na;
        const int32_t* sb = sp.sb + int64_t{Ib} * Nb;
        const int32_t* s = spin ? sb : sa;  // the string that loses an electron
        const int32_t* o = spin ? sa : sb;  // the other one
        if (msg_master)
          std::printf("%3lld: |%s|%s|\n", static_cast<long long>(I), orbitals(sa, Na).c_str(),
                      orbitals(sb, Nb).c_str());
        const double cI = cc[I];
        // Index K of a class determinant from the reduced string's address
        // and the other spin's address.
        auto index = [&](int32_t red, int32_t other) {
          // The alpha address runs fastest in both cases. For spin 0 it is the reduced string with
          // nA1 values, for spin 1 the untouched string with sp.nA values.
          return spin ? int64_t{red} * sp.nA + other : int64_t{other} * nA1 + red;
        };
        auto line = [&](const std::string& a, const std::string& b) {
          return spin ? "     |" + b + "|" + a + "|" : "     |" + a + "|" + b + "|";
        };
        const int32_t oaddr = spin ? Ia : Ib;
        // One electron p to the virtual orbitals.
        for (int k = 0; k < ne; ++k) {
          const int p = s[k];
          remove_at(r1, s, ne, k);
          const int64_t K = index(cas_str::address(sp.tb, r1, ne - 1), oaddr);
          // The phase counts the ne - 1 - k electrons that p passes on its way to the virtual
          // orbital, which stands behind the active ones of its spin.
          const int sg = sign_of(k + ne);
          // Only the one-electron part enters here. The repulsion by the other active electrons
          // comes from the two loops below, when q or w refills an emptied orbital, so h must not
          // already contain it.
          if (own)
            for (int a = 0; a < Nv; ++a) out[K * Nv + a] += sg * hh[pair(A0 + a, Ni + p)] * cI;
          if (msg_master)
            std::printf("%s s=%2d\n", line(orbitals(r1, ne - 1) + " ", orbitals(o, no)).c_str(), sg);
        }
        // Two electrons p1 < p2 leave; q and a virtual enter.
        for (int k2 = 1; k2 < ne; ++k2)
          for (int k1 = 0; k1 < k2; ++k1) {
            const int p1 = s[k1], p2 = s[k2];
            remove_at(r2, s, ne, k1, k2);
            // gq counts the orbitals of r2 below q and so gives the gap for insert_at. For r2 =
            // {1, 3}, q = 0, 2 and 4 have gaps 0, 1 and 2, while 1 and 3 are skipped as occupied.
            // p1 and p2 have left r2, so q may return to them.
            for (int q = 0, gq = 0; q < No; ++q) {
              if (gq < ne - 2 && r2[gq] == q) {
                ++gq;
                continue;
              }
              insert_at(n1, r2, ne - 2, q, gq);
              const int64_t K = index(cas_str::address(sp.tb, n1, ne - 1), oaddr);
              // For q = p1, gq equals k1 and the phase falls back to sign_of(k2 + ne), that of p2
              // leaving alone, as it must for the same determinant.
              const int sg = sign_of(k1 + k2 + ne + gq);
              if (own)
                for (int a = 0; a < Nv; ++a)
                  out[K * Nv + a] += sg *
                                     (eri(A0 + a, Ni + p2, Ni + q, Ni + p1) - eri(A0 + a, Ni + p1, Ni + q, Ni + p2)) *
                                     cI;
              if (msg_master)
                std::printf("%s a=%d,b=%d,c=%d, s=%2d\n", line(orbitals(r2, ne - 2) + "  ", orbitals(o, no)).c_str(),
                            p1 + 1, q + 1, p2 + 1, sg);
            }
          }
        // One electron p to the virtual orbitals, one of the other spin r -> w.
        for (int k = 0; k < ne; ++k) {
          const int p = s[k];
          remove_at(r1, s, ne, k);
          const int32_t red = cas_str::address(sp.tb, r1, ne - 1);
          for (int ko = 0; ko < no; ++ko) {
            const int r = o[ko];
            remove_at(r2, o, no, ko);
            for (int w = 0, gw = 0; w < No; ++w) {
              if (gw < no - 1 && r2[gw] == w) {
                ++gw;
                continue;
              }
              insert_at(n1, r2, no - 1, w, gw);
              const int64_t K = index(red, cas_str::address(sp.tb, n1, no));
              // With w = r, gw equals ko, so ko + gw is even and the phase is that of the single
              // excitation of p.
              const int sg = sign_of(k + ko + ne + gw);
              // The two electrons differ in spin, so there is no exchange integral to subtract.
              if (own)
                for (int a = 0; a < Nv; ++a) out[K * Nv + a] += sg * eri(A0 + a, Ni + p, Ni + w, Ni + r) * cI;
              if (msg_master)
                std::printf("%s a=%d,b=%d,c=%d, s=%2d\n",
                            line(orbitals(r1, ne - 1) + " ", orbitals(r2, no - 1) + " ").c_str(), r + 1, w + 1,
                            p + 1, sg);
            }
          }
        }
      }
    cas_str::sum_doubles(out, len);
    if (!msg_master) mem_free(out);
  }
  mem_free(buf);
  if (priv) mem_free(priv);
  cas_str::space_close(sp);
}

// Fills the packed lower triangle over the single excitations, with energies relative to the
// reference. Alpha singles come first, then beta, the virtual running fastest: Noa = 2 and nva = 3
// put i = 1, a = 1 at index 4. mrci_cispt2_states splits the eigenvectors by this order.
void mrci_cis_matrix(double* A, const double* Fa, const double* Fb, const double* R, int Noa, int Nob, int N) {
  if (!msg_master) return;
  auto eri = [R](int p, int q, int r, int s) { return R[pair(pair(p, q), pair(r, s))]; };
  const int nva = N - Noa, nvb = N - Nob;
  const int64_t NA = int64_t{Noa} * nva;
  // Single (spin, i, a) of index I.
  auto decode = [&](int64_t I, int* spin, int* i, int* a) {
    if (I < NA) {
      *spin = 0;
      *i = static_cast<int>(I / nva);
      *a = static_cast<int>(I % nva);
    } else {
      *spin = 1;
      *i = static_cast<int>((I - NA) / nvb);
      *a = static_cast<int>((I - NA) % nvb);
    }
  };
  const int64_t NS = NA + int64_t{Nob} * nvb;
  for (int64_t I = 0; I < NS; ++I) {
    int sI, i, a;
    decode(I, &sI, &i, &a);
    for (int64_t J = 0; J <= I; ++J) {
      int sJ, j, b;
      decode(J, &sJ, &j, &b);
      double v;
      if (sI == sJ) {
        const double* F = sI ? Fb : Fa;
        const int no = sI ? Nob : Noa;
        v = (a == b ? -F[pair(i, j)] : 0.0) + (i == j ? F[pair(no + a, no + b)] : 0.0) +
            eri(no + a, i, no + b, j) - eri(no + a, no + b, i, j);
      } else {
        // I beta (j -> b), J alpha (i -> a).
        v = eri(Noa + b, j, Nob + a, i);
      }
      A[I * (I + 1) / 2 + J] = v;
    }
  }
}

// The master alone holds the arrays and the others pass null pointers, yet all processes go
// through the same dci calls. K must not exceed NS, the number of single excitations.
void mrci_cispt2_states(const char* h, const char* R, const double* Ecore, int Noa, int Nob, int N, int K) {
  const int64_t m = int64_t{N} * (N + 1) / 2, m2 = m * (m + 1) / 2;
  const int64_t NA = int64_t{Noa} * (N - Noa), NB = int64_t{Nob} * (N - Nob), NS = NA + NB;
  auto nblk = [&](int ka, int kb) {
    return size_product({size_binomial(Noa, ka), size_binomial(N - Noa, ka), size_binomial(Nob, kb),
                         size_binomial(N - Nob, kb)});
  };
  // Perturber blocks: (2,0), (0,2), (1,1), (3,0), (0,3), (2,1), (1,2).
  const int lev[7][2] = {{2, 0}, {0, 2}, {1, 1}, {3, 0}, {0, 3}, {2, 1}, {1, 2}};
  int64_t nper[7], sumper = 0;
  // With Noa = Nob = 2 and N = 5 the (2,0) block has 1 * 3 = 3 members, the (1,1) block 2 * 3 * 2
  // * 3 = 36 and the (3,0) block none. An empty block keeps its place with length zero.
  for (int t = 0; t < 7; ++t) sumper += nper[t] = nblk(lev[t][0], lev[t][1]);
  double *blk = nullptr, *hh = nullptr, *RR = nullptr, *Fa = nullptr, *Fb = nullptr;
  double *A = nullptr, *V = nullptr, *w = nullptr;
  double E0 = 0.0;
  if (msg_master) {
    blk = mem_alloc_n<double>(3 * m + m2 + NS * (NS + 1) / 2 + NS * NS + NS);
    hh = blk;
    Fa = hh + m;
    Fb = Fa + m;
    RR = Fb + m;
    A = RR + m2;
    V = A + NS * (NS + 1) / 2;
    w = V + NS * NS;
    store_read(h, 0, hh, m * 8);
    store_read(R, 0, RR, m2 * 8);
    dci_prepare_integrals(Fa, Fb, &E0, hh, RR, Noa, Nob, N);
    E0 += *Ecore;
    std::printf(" E0 = %12.8lf\n", E0);
    mrci_cis_matrix(A, Fa, Fb, RR, Noa, Nob, N);
    eig_sym(A, V, w, static_cast<int>(NS));
    std::printf("E1:\n");
    mat_print(w, 1, K);
    std::printf("C11:\n");
    mat_print(V, static_cast<int>(NS), K);
  }
  // The shifts of every process are the master's eigenvalues.
  std::vector<double> omega(K, 0.0);
  if (msg_master) std::copy(w, w + K, omega.begin());
  msg_op(omega.data(), K, MSG_DOUBLE, 0, 'b');
  double* st = nullptr;
  double *C10 = nullptr, *C01 = nullptr, *S10 = nullptr, *S01 = nullptr;
  double *S[7] = {}, *X[7] = {};
  if (msg_master) {
    st = mem_alloc_n<double>(2 * NS + 2 * NS + 2 * sumper);
    C10 = st;
    C01 = C10 + NA;
    S10 = C01 + NB;
    S01 = S10 + NA;
    double* p = S01 + NB;
    for (int t = 0; t < 7; ++t) {
      S[t] = p;
      p += nper[t];
    }
    for (int t = 0; t < 7; ++t) {
      X[t] = p;
      p += nper[t];
    }
  }
  for (int k = 0; k < K; ++k) {
    if (msg_master) {
      std::printf(" STATE %2d:\n", k + 1);
      std::fflush(stdout);
      std::copy(V + k * NS, V + k * NS + NA, C10);
      std::copy(V + k * NS + NA, V + (k + 1) * NS, C01);
      // The dci_sigma calls add to their targets: S10, S01, S[2], S[5] and S[6] take two
      // contributions each, so they must start from zero for every state.
      vec_set(S10, static_cast<int>(NA), 0.0);
      vec_set(S01, static_cast<int>(NB), 0.0);
      for (int t = 0; t < 7; ++t) vec_set(S[t], static_cast<int>(nper[t]), 0.0);
    }
    dci_sigma_same_block(S10, C10, Fa, Fb, RR, Noa, Nob, N, 1, 0);
    dci_sigma_same_block(S01, C01, Fa, Fb, RR, Noa, Nob, N, 0, 1);
    dci_sigma_alpha_up_beta_down(S10, C01, RR, Noa, Nob, N, 0, 1);
    dci_sigma_alpha_down_beta_up(S01, C10, RR, Noa, Nob, N, 1, 0);
    dci_sigma_alpha_single_up(S[0], C10, Fa, RR, Noa, Nob, N, 2, 0);
    dci_sigma_beta_single_up(S[1], C01, Fb, RR, Noa, Nob, N, 0, 2);
    dci_sigma_alpha_single_up(S[2], C01, Fa, RR, Noa, Nob, N, 1, 1);
    dci_sigma_beta_single_up(S[2], C10, Fb, RR, Noa, Nob, N, 1, 1);
    dci_sigma_alpha_double_up(S[3], C10, RR, Noa, Nob, N, 3, 0);
    dci_sigma_beta_double_up(S[4], C01, RR, Noa, Nob, N, 0, 3);
    dci_sigma_alpha_beta_double_up(S[5], C10, RR, Noa, Nob, N, 2, 1);
    dci_sigma_alpha_double_up(S[5], C01, RR, Noa, Nob, N, 2, 1);
    dci_sigma_alpha_beta_double_up(S[6], C01, RR, Noa, Nob, N, 1, 2);
    dci_sigma_beta_double_up(S[6], C10, RR, Noa, Nob, N, 1, 2);
    if (msg_master) {
      // C is an eigenvector of the matrix from mrci_cis_matrix, while S was formed by the dci
      // routines. ra and rb should vanish up to rounding, which checks the two routes against each
      // other.
      vec_axpy(S10, C10, static_cast<int>(NA), -omega[k]);
      vec_axpy(S01, C01, static_cast<int>(NB), -omega[k]);
      std::printf(" ra   = %15.8lf\n rb   = %15.8lf\n", std::sqrt(vec_dot(S10, S10, static_cast<int>(NA))),
                  std::sqrt(vec_dot(S01, S01, static_cast<int>(NB))));
      for (int t = 0; t < 7; ++t) vec_set(X[t], static_cast<int>(nper[t]), 0.0);
    }
    for (int t = 0; t < 7; ++t) dci_block_precondition(X[t], S[t], Fa, Fb, Noa, Nob, N, lev[t][0], lev[t][1], omega[k]);
    if (msg_master) {
      double e[7];
      // X comes from the coupling vector S with the state's own shift omega[k]. An empty block
      // contributes zero.
      for (int t = 0; t < 7; ++t) e[t] = -vec_dot(S[t], X[t], static_cast<int>(nper[t]));
      const double Evv = e[0] + e[1] + e[2], Evvv = e[3] + e[4] + e[5] + e[6], E2 = Evv + Evvv;
      std::printf(" Eaa  = %15.8lf\n Ebb  = %15.8lf\n Eab  = %15.8lf\n Eaaa = %15.8lf\n Ebbb = %15.8lf\n"
                  " Eaab = %15.8lf\n Eabb = %15.8lf\n Evv  = %15.8lf\n Evvv = %15.8lf\n E2   = %15.8lf\n"
                  " E    = %15.8lf\n",
                  e[0], e[1], e[2], e[3], e[4], e[5], e[6], Evv, Evvv, E2, E0 + omega[k] + E2);
    }
  }
  if (msg_master) {
    mem_free(st);
    mem_free(blk);
  }
}

void mrci_mrcisd_counts(const char* h, const char* R, const double* Ecore, int No, int Nf, int na, int nb, int Nv,
                        int K) {
  const int N = No + Nf + Nv;
  auto C = [](int n, int k) { return strci_binomial(n, k); };
  const int32_t NT = C(Nf, na) * C(Nf, nb), NTvfa = C(Nf, na - 1) * C(Nf, nb) * Nv,
                NTvfb = C(Nf, na) * C(Nf, nb - 1) * Nv, NTvoa = C(Nf, na) * C(Nf, nb) * Nv * No, NTvob = NTvoa,
                NTfoa = C(Nf, na + 1) * C(Nf, nb) * No, NTfob = C(Nf, na) * C(Nf, nb + 1) * No;
  // Only NT eigenvectors exist, so a larger K would read past them. The master prints the message,
  // but every process aborts.
  if (K > NT) {
    if (msg_master) std::printf("\n MRCISD: %d states asked for in a space of %d determinants\n", K, NT);
    msg_abort();
  }
  const int64_t m = int64_t{N} * (N + 1) / 2, m2 = m * (m + 1) / 2, nt = NT;
  const int64_t sizes[6] = {NTvfa, NTvfb, NTvoa, NTvob, NTfoa, NTfob};
  double *blk = nullptr, *hh = nullptr, *RR = nullptr, *Fa = nullptr, *Fb = nullptr, *A = nullptr, *e = nullptr,
         *V = nullptr, *G[6] = {};
  double E0 = 0.0;
  if (msg_master) {
    std::printf("NT    = %8d\nNTvfa = %8d\nNTvfb = %8d\nNTvoa = %8d\nNTvob = %8d\nNTfoa = %8d\nNTfob = %8d\n", NT,
                NTvfa, NTvfb, NTvoa, NTvob, NTfoa, NTfob);
    int64_t ng = 0;
    for (int64_t s : sizes) ng += s;
    blk = mem_alloc_n<double>(m + m2 + 2 * m + nt * (nt + 1) / 2 + nt + nt * nt + ng);
    hh = blk;
    RR = hh + m;
    Fa = RR + m2;
    Fb = Fa + m;
    A = Fb + m;
    e = A + nt * (nt + 1) / 2;
    V = e + nt;
    double* p = V + nt * nt;
    // sizes and G share one order, which is also the argument order of mrci_interaction_vectors;
    // they must change together.
    for (int t = 0; t < 6; ++t) {
      G[t] = p;
      p += sizes[t];
    }
    store_read(h, 0, hh, m * 8);
    store_read(R, 0, RR, m2 * 8);
    // Both spin counts are No here, so the active electrons are not folded into Fa;
    // mrci_interaction_vectors adds their repulsion itself.
    dci_prepare_integrals(Fa, Fb, &E0, hh, RR, No, No, N);
    E0 += *Ecore;
  }
  cas_ci_hamiltonian(A, Fa, RR, No, na, nb, Nf);
  if (msg_master) {
    // A constant on the diagonal moves every eigenvalue by E0 and leaves the eigenvectors alone,
    // so total energies are printed.
    for (int64_t I = 0; I < nt; ++I) A[I * (I + 1) / 2 + I] += E0;
    eig_sym(A, V, e, NT);
    // The sign of an eigenvector is arbitrary, and the interaction vectors built from it would
    // change sign with it.
    for (int k = 0; k < K; ++k) mrci_canonical_sign(V + k * nt, nt);
    std::printf("E:\n");
    mat_print(e, 1, K);
    std::printf("T:\n");
    mat_print(V, NT, K);
    for (int t = 0; t < 6; ++t) vec_set(G[t], static_cast<int>(sizes[t]), 0.0);
  }
  // V is passed as c, of which the first nt numbers are read, so the interaction vectors belong to
  // the first state.
  mrci_interaction_vectors(G[0], G[1], G[2], G[3], G[4], G[5], V, Fa, RR, No, na, nb, Nf, Nv);
  if (msg_master) {
    const char* names[2] = {"Gvfa:", "Gvfb:"};
    for (int t = 0; t < 2; ++t) {
      std::printf("%s\n", names[t]);
      // An empty class (no virtual orbital or no configuration) has no
      // matrix to print.
      if (sizes[t] == 0)
        std::printf(" (empty)\n");
      else
        mat_print(G[t], Nv, static_cast<int>(sizes[t] / Nv));
    }
    mem_free(blk);
  }
}
