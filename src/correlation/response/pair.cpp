// Pair density of closed-shell doubles amplitudes and the closed-shell
// second-order pair energies
//   E = sum_ij sum_ab K(a, b) (2 K(a, b) - K(b, a)) / (e_i + e_j - e_a - e_b),
//   K(a, b) = sum_mu,nu C_{mu a} (mu i|nu j) C_{nu b},
// from three sources of the exchange integrals. Occupied block i belongs to
// process i mod P at local slot i div P; the results are summed onto the
// master and broadcast.
//
// Pair-sorted exchange-integral entry (per process, read sequentially):
//   int64, int64, int32 (not used here), int32 nshell;
//   int32 shell offsets [nshell + 1] (the last is N);
//   int32 record counts of the ordered occupied pairs (i, j) at i no + j [no^2];
//   int32 value counts of the same pairs [no^2];
//   records: one 8-byte word, its first 32-bit half the AO shell pair (second
//   shell in the high, first in the low 16 bits), its second half the MO
//   pair (i high, j low), then the shell block of (mu i|nu j), rows mu of
//   the first shell, columns nu of the second, by columns.
// For each own i and each j in turn the entry holds the records of (i, j)
// and, when j != i, those of (j, i), whose values enter transposed.
//
// The pair-sorted stream of the integral-direct transformation has the same
// header and records, but holds every ordered pair (k, l) of the shell
// blocks the process computed, at word offsets that follow from the
// counts; a pair's records are spread over the processes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "correlation/response/response.hpp"
#include "correlation/response/response_util.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// ncol columns of C from column c0 and n energies from e0, broadcast from the
// master into arena blocks (C first).
void broadcast_part(const char* cname, const char* ename, int N, int c0, int ncol, int e0, int ne, double** C,
                    double** e) {
  *C = mem_alloc_n<double>(int64_t{N} * ncol);
  *e = mem_alloc_n<double>(ne);
  if (msg_master) {
    resp_get(cname, int64_t{c0} * N, *C, int64_t{N} * ncol);
    resp_get(ename, e0, *e, ne);
  }
  la_msg_doubles(*C, int64_t{N} * ncol, 0, 'b');
  la_msg_doubles(*e, ne, 0, 'b');
}

// Pair energy of K (nv x nv by columns) with the occupied energies ei, ej and
// the virtual energies ev; terms with both virtuals below nvo go to E[0],
// both at or above to E[2], the others to E[1].
void pair_energy(const double* K, double ei, double ej, const double* ev, int nv, int nvo, double* E) {
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      const double k = K[a + int64_t{b} * nv];
      const double term = k * (2.0 * k - K[b + int64_t{a} * nv]) / (ei + ej - ev[a] - ev[b]);
      E[(a >= nvo) + (b >= nvo)] += term;
    }
}

// K = C_v^T R C_v for an N x N matrix R; work N nv.
void exchange_block(double* K, const double* R, const double* Cv, int N, int nv, double* work) {
  mat_mult_kernel(R, Cv, work, N, N, nv, 1, 1, 1, 1.0, 0.0);
  mat_mult_kernel(Cv, work, K, nv, N, nv, -1, 1, 1, 1.0, 0.0);
}

void sum_and_share(double* v, int n) {
  la_msg_doubles(v, n, 0, '+');
  la_msg_doubles(v, n, 0, 'b');
}

[[noreturn]] void bad_pair_file(const char* fname, const char* what) {
  std::printf("\n pair-sorted integral entry '%s': %s\n", fname, what);
  msg_abort();
}

}  // namespace

void resp_pair_density(const char* sname, const char* tname, const char* pname, int Nc, int no, int nv) {
  const int N = Nc + no + nv;
  const int64_t V2 = int64_t{nv} * nv, bsize = no * V2;
  const int64_t so = resp_tri(no), sv = resp_tri(nv);
  void* mark = mem_alloc(0);
  double* acc = mem_alloc_n<double>(so + sv);
  vec_set(acc, static_cast<int>(so + sv), 0.0);
  double* Poo = acc;
  double* Pvv = acc + so;
  double* St = mem_alloc_n<double>(bsize);
  double* T = mem_alloc_n<double>(bsize);
  double* Foo = mem_alloc_n<double>(int64_t{no} * no);
  double* Fvv = mem_alloc_n<double>(V2);
  for (int i = msg_rank; i < no && nv > 0; i += msg_nproc) {
    const int64_t at = (i / msg_nproc) * bsize;
    resp_get(sname, at, T, bsize);
    // S~_ij = 2 S_ij - S_ij^T, slab by slab.
    for (int j = 0; j < no; ++j) {
      const double* s = T + j * V2;
      double* st = St + j * V2;
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) st[a + int64_t{b} * nv] = 2.0 * s[a + int64_t{b} * nv] - s[b + int64_t{a} * nv];
    }
    resp_get(tname, at, T, bsize);
    // P_jk += -1/2 sum_ab [S~_ij T_ik + T_ij S~_ik].
    mat_mult_kernel(St, T, Foo, no, static_cast<int>(V2), no, -1, 1, 1, 1.0, 0.0);
    mat_sym_pack_add(Poo, Foo, no, 0, -1.0);
    // P_ab += 1/2 sum_jc [S~_ij(a, c) T_ij(b, c) + T_ij(a, c) S~_ij(b, c)].
    mat_mult_kernel(St, T, Fvv, nv, nv * no, nv, 1, -1, 1, 1.0, 0.0);
    mat_sym_pack_add(Pvv, Fvv, nv, 0, 1.0);
  }
  la_msg_doubles(acc, so + sv, 0, '+');
  if (msg_master) {
    const int64_t PN = resp_tri(N);
    double* P = mem_alloc_n<double>(PN);
    vec_set(P, static_cast<int>(PN), 0.0);
    for (int r = 0; r < no; ++r)
      for (int c = 0; c <= r; ++c) P[resp_tri(Nc + r) + Nc + c] = Poo[resp_tri(r) + c];
    for (int r = 0; r < nv; ++r)
      for (int c = 0; c <= r; ++c) P[resp_tri(Nc + no + r) + Nc + no + c] = Pvv[resp_tri(r) + c];
    resp_put(pname, 0, P, PN);
  }
  mem_free(mark);
}

void resp_pair_energy_ovos(const char* rname, const char* cname, const char* ename, double& E_vv, double& E_vu,
                           double& E_uu, int N, int Nc, int no, int nv, int nvo) {
  const int64_t NN = int64_t{N} * N, bsize = no * NN;
  void* mark = mem_alloc(0);
  double *Cv, *e;
  broadcast_part(cname, ename, N, Nc + no, nv, Nc, no + nv, &Cv, &e);
  double E[3] = {0.0, 0.0, 0.0};
  double* R = mem_alloc_n<double>(bsize);
  double* K = mem_alloc_n<double>(int64_t{nv} * nv);
  double* work = mem_alloc_n<double>(int64_t{N} * nv);
  for (int i = msg_rank; i < no && nv > 0; i += msg_nproc) {
    resp_get(rname, (i / msg_nproc) * bsize, R, bsize);
    for (int j = 0; j < no; ++j) {
      exchange_block(K, R + j * NN, Cv, N, nv, work);
      pair_energy(K, e[i], e[j], e + no, nv, nvo, E);
    }
  }
  sum_and_share(E, 3);
  E_vv = E[0];
  E_vu = E[1];
  E_uu = E[2];
  mem_free(mark);
}

void resp_pair_energy_mcpt2(const char* rname, const char* cname, const char* ename, double& E, int nc, int nd,
                            int na, int N) {
  const int nv = N - nc - nd - na;
  const int64_t NN = int64_t{N} * N, Np = resp_tri(N), bsize = Np * N;
  void* mark = mem_alloc(0);
  double *C, *e;
  broadcast_part(cname, ename, N, nc, N - nc, nc, N - nc, &C, &e);
  const double* Cd = C;                           // inactive
  const double* Cv = C + int64_t{nd + na} * N;    // external
  const double* ev = e + nd + na;
  double sum[1] = {0.0};
  double* B = mem_alloc_n<double>(bsize);
  double* Gf = mem_alloc_n<double>(NN);
  double* M = mem_alloc_n<double>(nd * NN + 1);
  double* K = mem_alloc_n<double>(int64_t{nv} * nv);
  double* work = mem_alloc_n<double>(int64_t{N} * nv);
  for (int i = msg_rank; i < nd && nv > 0; i += msg_nproc) {
    resp_get(rname, (i / msg_nproc) * bsize, B, bsize);
    // M_j(mu, lambda) = sum_nu (mu nu|lambda i) C_{nu j} = (mu j|lambda i).
    resp_half_back(M, B, Cd, nd, Gf, N);
    for (int j = 0; j < nd; ++j) {
      exchange_block(K, M + j * NN, Cv, N, nv, work);
      double E3[3] = {0.0, 0.0, 0.0};
      pair_energy(K, e[i], e[j], ev, nv, nv, E3);
      sum[0] += E3[0];
    }
  }
  sum_and_share(sum, 1);
  E = sum[0];
  mem_free(mark);
}

void resp_mp2_energy_pair_file(const char* fname, const char* cname, const char* ename, double& E, int Nc, int no) {
  // Header: two int64 and one int32 not used here, then nshell.
  int64_t h64[2];
  int32_t h32[2];
  store_read(fname, 0, h64, 16);
  store_read(fname, -1, h32, 8);
  const int ns = h32[1];
  if (ns < 1 || ns > 65535) bad_pair_file(fname, "shell count out of range");
  void* mark = mem_alloc(0);
  int32_t* first = mem_alloc_n<int32_t>(ns + 1);
  store_read(fname, -1, first, 4 * (int64_t{ns} + 1));
  for (int s = 0; s < ns; ++s)
    if (first[s] < 0 || first[s + 1] <= first[s]) bad_pair_file(fname, "shell offsets not increasing");
  const int N = first[ns];
  // N is the same on every process's entry; the master's C and e are shared.
  const int nv = N - Nc - no;
  if (nv < 0) bad_pair_file(fname, "fewer functions than occupied orbitals");
  int32_t* counts = mem_alloc_n<int32_t>(2 * int64_t{no} * no);
  store_read(fname, -1, counts, 8 * int64_t{no} * no);
  const int32_t* nrec = counts;
  const int32_t* nval = counts + int64_t{no} * no;
  double *Cv, *e;
  broadcast_part(cname, ename, N, Nc + no, nv, Nc, no + nv, &Cv, &e);
  const int64_t NN = int64_t{N} * N;
  double* R = mem_alloc_n<double>(NN);
  double* K = mem_alloc_n<double>(int64_t{nv} * nv);
  double* work = mem_alloc_n<double>(int64_t{N} * nv);
  int maxf = 0;
  for (int s = 0; s < ns; ++s) maxf = std::max(maxf, first[s + 1] - first[s]);
  double* vals = mem_alloc_n<double>(int64_t{maxf} * maxf);
  double Esum[3] = {0.0, 0.0, 0.0};
  for (int i = msg_rank; i < no; i += msg_nproc)
    for (int j = 0; j < no; ++j) {
      vec_set(R, static_cast<int>(NN), 0.0);
      // The records of (i, j), then those of (j, i) transposed.
      for (int pass = 0; pass < (j != i ? 2 : 1); ++pass) {
        const int p = pass == 0 ? i : j, q = pass == 0 ? j : i;
        const int64_t pq = int64_t{p} * no + q;
        int64_t seen = 0;
        for (int32_t r = 0; r < nrec[pq]; ++r) {
          uint32_t word[2];
          store_read(fname, -1, word, 8);
          const int s1 = static_cast<int>(word[0] & 0xffff), s2 = static_cast<int>(word[0] >> 16);
          const int mi = static_cast<int>(word[1] >> 16), mj = static_cast<int>(word[1] & 0xffff);
          if (s1 >= ns || s2 >= ns) bad_pair_file(fname, "shell index out of range");
          if (mi != p || mj != q) bad_pair_file(fname, "record of another orbital pair");
          const int f1 = first[s1], n1 = first[s1 + 1] - f1, f2 = first[s2], n2 = first[s2 + 1] - f2;
          store_read(fname, -1, vals, 8 * int64_t{n1} * n2);
          seen += int64_t{n1} * n2;
          for (int c = 0; c < n2; ++c)
            for (int m = 0; m < n1; ++m) {
              const double v = vals[m + int64_t{c} * n1];
              if (pass == 0)
                R[(f1 + m) + int64_t{f2 + c} * N] = v;
              else
                R[(f2 + c) + int64_t{f1 + m} * N] = v;
            }
        }
        if (seen != nval[pq]) bad_pair_file(fname, "value count differs from its table");
      }
      if (nv == 0) continue;
      exchange_block(K, R, Cv, N, nv, work);
      pair_energy(K, e[i], e[j], e + no, nv, nv, Esum);
    }
  sum_and_share(Esum, 1);
  E = Esum[0];
  mem_free(mark);
}

void resp_mp2_pair_block_energy(const char* rname, const char* cname, const char* ename, double* E, int Nc, int no) {
  // Header of the pair-sorted stream (tran_sort_pair_blocks): int64 R, V;
  // int32 L, nshell; int32 first[nshell + 1]; int32 A[no^2], B[no^2].
  int64_t h64[2];
  int32_t h32[2];
  store_read(rname, 0, h64, 16);
  store_read(rname, 16, h32, 8);
  const int ns = h32[1];
  if (ns < 1 || ns > 65536) bad_pair_file(rname, "shell count out of range");
  void* mark = mem_alloc(0);
  const int64_t mm = int64_t{no} * no;
  int32_t* first = mem_alloc_n<int32_t>(ns + 1 + 2 * mm);
  const int32_t* A = first + ns + 1;
  const int32_t* B = A + mm;
  store_read(rname, 24, first, 4 * (ns + 1 + 2 * mm));
  for (int s = 0; s < ns; ++s)
    if (first[s] < 0 || first[s + 1] <= first[s]) bad_pair_file(rname, "shell offsets not increasing");
  const int N = first[ns];
  const int nv = N - Nc - no;
  if (nv < 0) bad_pair_file(rname, "fewer functions than occupied orbitals");
  const int64_t hdr = 16 + 4 * (ns + 3 + 2 * mm);
  // Word offsets of the pair segments; the longest segment sizes the buffer.
  int64_t* off = mem_alloc_n<int64_t>(mm + 1);
  off[0] = 0;
  int64_t longest = 0;
  for (int64_t kl = 0; kl < mm; ++kl) {
    if (A[kl] < 0 || B[kl] < 0) bad_pair_file(rname, "negative pair count");
    off[kl + 1] = off[kl] + A[kl] + B[kl];
    longest = std::max<int64_t>(longest, A[kl] + B[kl]);
  }
  if (off[mm] != h64[0] + h64[1]) bad_pair_file(rname, "pair counts do not add up to the header's");
  if (store_size(rname) < hdr + 8 * off[mm]) bad_pair_file(rname, "the entry is shorter than its counts");
  double *Cv, *e;
  broadcast_part(cname, ename, N, Nc + no, nv, Nc, no + nv, &Cv, &e);
  const int64_t NN = int64_t{N} * N;
  double* R = mem_alloc_n<double>(NN);
  double* K = mem_alloc_n<double>(int64_t{nv} * nv + 1);
  double* work = mem_alloc_n<double>(int64_t{N} * nv + 1);
  double* seg = mem_alloc_n<double>(longest + 1);
  // Adds the records of the ordered pair (p, q) of this process's stream to
  // R(l, mu) = (mu p|l q) (transposed: R(mu, l)).
  auto add_pair = [&](int p, int q, bool transposed) {
    const int64_t pq = int64_t{p} * no + q, len = off[pq + 1] - off[pq];
    if (len == 0) return;
    store_read(rname, hdr + 8 * off[pq], seg, 8 * len);
    int64_t at = 0;
    while (at < len) {
      uint32_t word[2];
      std::memcpy(word, seg + at, 8);
      const int x = static_cast<int>(word[0] & 0xffffu), y = static_cast<int>(word[0] >> 16);
      const int k = static_cast<int>(word[1] >> 16), l = static_cast<int>(word[1] & 0xffffu);
      if (x >= ns || y >= ns) bad_pair_file(rname, "shell index out of range");
      if (k != p || l != q) bad_pair_file(rname, "record of another orbital pair");
      const int fx = first[x], nx = first[x + 1] - fx, fy = first[y], ny = first[y + 1] - fy;
      if (at + 1 + int64_t{nx} * ny > len) bad_pair_file(rname, "a record runs past its pair's segment");
      const double* v = seg + at + 1;
      for (int c = 0; c < ny; ++c)
        for (int m = 0; m < nx; ++m) {
          const double val = v[m + int64_t{c} * nx];
          if (transposed)
            R[(fy + c) + int64_t{fx + m} * N] = val;
          else
            R[(fx + m) + int64_t{fy + c} * N] = val;
        }
      at += 1 + int64_t{nx} * ny;
    }
  };
  // The pair energy is symmetric in (i, j): pairs j <= i, those off the
  // diagonal twice. The records of one pair lie on the processes that
  // computed their shell blocks, so every process adds its own and the sum
  // goes to the owner of i.
  double Esum[1] = {0.0};
  for (int i = 0; i < no; ++i) {
    const int owner = i % msg_nproc;
    for (int j = 0; j <= i; ++j) {
      std::fill(R, R + NN, 0.0);
      // The stream holds the shell blocks (a, c), c <= a: those of (j, i)
      // transposed fill the blocks (c, a), for j = i too.
      add_pair(i, j, false);
      add_pair(j, i, true);
      if (msg_nproc > 1) la_msg_doubles(R, NN, owner, '+');
      if (msg_rank != owner || nv == 0) continue;
      exchange_block(K, R, Cv, N, nv, work);
      double Ep[3] = {0.0, 0.0, 0.0};
      pair_energy(K, e[i], e[j], e + no, nv, nv, Ep);
      Esum[0] += (j == i ? 1.0 : 2.0) * Ep[0];
    }
  }
  la_msg_doubles(Esum, 1, 0, '+');
  if (msg_master) *E = Esum[0];
  mem_free(mark);
}
