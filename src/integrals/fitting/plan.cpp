// The three-centre work plan: which process computes the rows of which
// orbital atom. Counts of significant shell pairs per atom pair, partner
// rows, and either the balance of a geometric start assignment against the
// links between the processes' atoms or a greedy least-loaded assignment.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "integrals/fitting/fit3c.hpp"
#include "integrals/twoel/common.hpp"
#include "moldata/units.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// 1 when the shell pair (a, b) is significant; a NaN estimate ends the run.
bool significant(const double* est, int a, int b, double thr, const char* routine) {
  const double e = est[int2e_pair_index(a, b)];
  if (std::isnan(e)) {
    std::printf("%d: %s: the estimate of orbital shell pair (%d, %d) is not a number\n", msg_rank, routine, a, b);
    msg_abort();
  }
  return e >= thr;
}

// Significant shell pairs and their function pairs of atom A with atom B.
void pair_counts(const double* est, const int32_t* shell_first, const int32_t* atom_first_shell, int A, int B,
                 double thr, const char* routine, int64_t* spc, int64_t* w) {
  *spc = *w = 0;
  for (int a = atom_first_shell[A]; a < atom_first_shell[A + 1]; ++a)
    for (int b = atom_first_shell[B]; b < atom_first_shell[B + 1]; ++b)
      if (significant(est, a, b, thr, routine)) {
        *spc += 1;
        *w += static_cast<int64_t>(shell_first[a + 1] - shell_first[a]) * (shell_first[b + 1] - shell_first[b]);
      }
}

int64_t iabs(int64_t x) { return x < 0 ? -x : x; }

}  // namespace

void ri_assign_block_owners(const double* est, const int32_t* shell_first, const int32_t* atom_first_shell,
                            int32_t* partners, int32_t* owner, int64_t* planned_blocks, int64_t* planned_values,
                            int N, int P, double thr) {
  const int64_t NN = static_cast<int64_t>(N) * N;
  int64_t* spc = mem_alloc_n<int64_t>(NN);
  int32_t* w = mem_alloc_n<int32_t>(NN);
  for (int A = 0; A < N; ++A)
    for (int B = 0; B < N; ++B) {
      int64_t s, f;
      pair_counts(est, shell_first, atom_first_shell, A, B, thr, "ri_assign_block_owners", &s, &f);
      spc[static_cast<int64_t>(A) * N + B] = s;
      w[static_cast<int64_t>(A) * N + B] = static_cast<int32_t>(f);  // at most n_A n_B
    }
  for (int A = 0; A < N; ++A) {
    int32_t* row = partners + static_cast<int64_t>(A) * N;
    int k = 0;
    for (int B = 0; B < N; ++B)
      if (w[static_cast<int64_t>(A) * N + B] != 0) row[k++] = B;
    if (k < N) row[k] = -1;
  }
  ri_partition_blocks(w, owner, N, P);
  for (int p = 0; p < P; ++p) planned_blocks[p] = planned_values[p] = 0;
  for (int A = 0; A < N; ++A)
    for (int B = 0; B < N; ++B) {
      planned_blocks[owner[A]] += spc[static_cast<int64_t>(A) * N + B];
      planned_values[owner[A]] += w[static_cast<int64_t>(A) * N + B];
    }
  mem_free(spc);
}

void ri_partition_blocks(const int32_t* w, int32_t* owner, int N, int P) {
  auto W_at = [&](int a, int b) -> int64_t { return w[static_cast<int64_t>(a) * N + b]; };
  // Atom weights, their total and the target load; all in 64 bits (a total
  // of function pairs can pass 2^31).
  int64_t* weight = mem_alloc_n<int64_t>(N + 2 * static_cast<int64_t>(P) + static_cast<int64_t>(N) * P);
  int64_t* load = weight + N;
  int64_t* fsum = load + P;
  // link[i P + p] = sum over atoms k != i owned by p of w(i, k), kept up to
  // date with every swap and move.
  int64_t* link = fsum + P;
  int64_t T = 0;
  for (int a = 0; a < N; ++a) {
    weight[a] = 0;
    for (int b = 0; b < N; ++b) weight[a] += W_at(a, b);
    T += weight[a];
  }
  const int64_t t = T / P, tol = t / 64 > 1 ? t / 64 : 1;
  for (int64_t k = 0; k < static_cast<int64_t>(N) * P; ++k) link[k] = 0;
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < N; ++k)
      if (k != i) link[static_cast<int64_t>(i) * P + owner[k]] += W_at(i, k);
  auto L = [&](int i, int p) { return link[static_cast<int64_t>(i) * P + p]; };
  // Atom a leaves process from for process to.
  auto relink = [&](int a, int from, int to) {
    for (int k = 0; k < N; ++k) {
      if (k == a) continue;
      link[static_cast<int64_t>(k) * P + from] -= W_at(k, a);
      link[static_cast<int64_t>(k) * P + to] += W_at(k, a);
    }
  };
  // Imbalance change D and present imbalance C of two processes whose loads
  // become np and nq.
  auto imbalance = [&](int p, int q, int64_t np, int64_t nq, int64_t* C) {
    *C = iabs(load[p] - t) + iabs(load[q] - t);
    return iabs(np - t) + iabs(nq - t) - *C;
  };
  for (int pass = 0; pass < 128; ++pass) {
    for (int p = 0; p < P; ++p) load[p] = 0;
    for (int a = 0; a < N; ++a) load[owner[a]] += weight[a];
    int changes = 0;
    // Swap sweep.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < i; ++j) {
        const int pi = owner[i], pj = owner[j];
        if (pi == pj) continue;
        // Links over the atoms other than i and j: j sits on pj, i on pi.
        const int64_t G = (L(i, pj) - W_at(i, j)) + (L(j, pi) - W_at(j, i)) - L(i, pi) - L(j, pj);
        const int64_t nj = load[pj] + weight[i] - weight[j], ni = load[pi] + weight[j] - weight[i];
        int64_t C;
        const int64_t D = imbalance(pj, pi, nj, ni, &C);
        if (C > tol && D > 0) continue;
        if (8 * G - D > 0) {
          relink(i, pi, pj);
          relink(j, pj, pi);
          owner[i] = pj;
          owner[j] = pi;
          load[pj] = nj;
          load[pi] = ni;
          ++changes;
        }
      }
    // Move sweep.
    for (int a = 0; a < N; ++a)
      for (int q = 0; q < P; ++q) {
        const int pa = owner[a];
        if (q == pa) continue;
        const int64_t G = L(a, q) - L(a, pa);
        const int64_t nq = load[q] + weight[a], na = load[pa] - weight[a];
        int64_t C;
        const int64_t D = imbalance(q, pa, nq, na, &C);
        if (C > tol && D > 0) continue;
        if (G - D > 0) {
          relink(a, pa, q);
          owner[a] = q;
          load[q] = nq;
          load[pa] = na;
          ++changes;
        }
      }
    if (changes == 0) break;
  }
  std::puts("p:");
  for (int p = 0; p < P; ++p) std::printf(" %3lld", static_cast<long long>(load[p]));
  std::printf("\n");
  std::puts("f:");
  for (int p = 0; p < P; ++p) {
    for (int q = 0; q < P; ++q) fsum[q] = 0;
    for (int a = 0; a < N; ++a)
      if (owner[a] == p)
        for (int b = 0; b < N; ++b) fsum[owner[b]] += W_at(a, b);
    for (int q = 0; q < P; ++q) std::printf(" %6lld", static_cast<long long>(fsum[q]));
    std::printf("\n");
  }
  mem_free(weight);
}

namespace {

// Counts of the atoms A = rank, rank + P, ... (zero elsewhere) summed onto
// the master, then the greedy assignment there and its broadcast.
void greedy_plan(const double* est, const int32_t* shell_first, const int32_t* atom_first_shell, int32_t* partners,
                 int32_t* owner, int64_t* planned_blocks, int64_t* planned_values, int N, double thr,
                 const char* routine) {
  const int P = msg_nproc;
  int64_t* spc = mem_alloc_n<int64_t>(2 * static_cast<int64_t>(N));
  int64_t* w = spc + N;
  for (int A = 0; A < N; ++A) spc[A] = w[A] = 0;
  if (partners != nullptr)
    for (int64_t k = 0; k < static_cast<int64_t>(N) * N; ++k) partners[k] = 0;
  for (int A = msg_rank; A < N; A += P) {
    int k = 0;
    for (int B = 0; B < N; ++B) {
      int64_t s, f;
      pair_counts(est, shell_first, atom_first_shell, A, B, thr, routine, &s, &f);
      spc[A] += s;
      w[A] += f;
      if (partners != nullptr && f != 0) partners[static_cast<int64_t>(A) * N + k++] = B;
    }
    if (partners != nullptr && k < N) partners[static_cast<int64_t>(A) * N + k] = -1;
  }
  int2e_sum_to_master(spc, 2 * static_cast<int64_t>(N), MSG_INT64);
  if (partners != nullptr) {
    int2e_sum_to_master(partners, static_cast<int64_t>(N) * N, MSG_INT);
    int2e_broadcast(partners, static_cast<int64_t>(N) * N, MSG_INT);
  }
  if (msg_master) {
    for (int p = 0; p < P; ++p) planned_blocks[p] = planned_values[p] = 0;
    for (int A = 0; A < N; ++A) {
      int p = 0;
      for (int q = 1; q < P; ++q)
        if (planned_values[q] < planned_values[p]) p = q;
      planned_blocks[p] += spc[A];
      planned_values[p] += w[A];
      owner[A] = w[A] != 0 ? p : -1;
    }
  }
  msg_op(owner, N, MSG_INT, 0, 'b');
  msg_op(planned_blocks, P, MSG_INT64, 0, 'b');
  msg_op(planned_values, P, MSG_INT64, 0, 'b');
  mem_free(spc);
}

}  // namespace

void fit_3c_plan_small(const double* est, const int32_t* shell_first, const int32_t* atom_first_shell,
                       int32_t* partners, int32_t* owner, int64_t* planned_blocks, int64_t* planned_values, int S,
                       int N, double thr) {
  // The estimates to every process (the master's packed triangle).
  const int64_t nest = static_cast<int64_t>(S) * (S + 1) / 2;
  double* own = mem_alloc_n<double>(nest);
  if (msg_master)
    for (int64_t k = 0; k < nest; ++k) own[k] = est[k];
  int2e_broadcast(own, nest, MSG_DOUBLE);
  greedy_plan(own, shell_first, atom_first_shell, partners, owner, planned_blocks, planned_values, N, thr,
              "fit_3c_plan_small");
  mem_free(own);
}

void ri_gather_block_counts(const double* est, const int32_t* shell_first, const int32_t* atom_first_shell,
                            int32_t* owner, int64_t* planned_blocks, int64_t* planned_values, int S, int N,
                            double thr) {
  (void)S;
  greedy_plan(est, shell_first, atom_first_shell, nullptr, owner, planned_blocks, planned_values, N, thr,
              "ri_gather_block_counts");
}

void out_molecule_cart(const double* xyz, const int32_t* Z, const int32_t* group, int N, int m) {
  std::puts("$molecule\n cart");
  for (int g = 0; g < m; ++g) {
    for (int i = 0; i < N; ++i)
      if (group[i] == g)
        std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", Z[i], xyz[3 * i] * kAngstromPerBohr,
                    xyz[3 * i + 1] * kAngstromPerBohr,
                    xyz[3 * i + 2] * kAngstromPerBohr);
    if (g + 1 < m) std::puts("/");
  }
  std::puts("$end");
}
