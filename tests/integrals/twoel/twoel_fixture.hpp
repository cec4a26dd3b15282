// Test helpers of the four-centre integral tests: molecules with basis sets
// from the shipped library, and reference shell quartets computed straight
// from the engine's Coulomb block kernel with no screening.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

struct TestSystem {
  Molecule* mol = nullptr;
  Basis* basis = nullptr;
};

// Collective. The master reads the molecule group text (with its "set="
// lines) into "Molecule" and builds "Basis" from data/basis.lib (or from
// the library text given), after freeing the entries of an earlier call
// (tests free what they store after them); every process receives both
// records in its arena.
inline TestSystem test_system(const std::string& group, int four = 0, const char* library_text = nullptr) {
  test_runtime_init(512, 512);
  if (msg_master) {
    for (const char* name : {"n_basis", "Basis", "Nbasis", "Molecule"})
      if (store_exists(name)) store_free(name);
    if (!store_exists("point")) {
      const int point = 1;
      store_write("point", 0, &point, 4);
    }
    const std::string path = test_temp_file(group);
    const std::string lib = library_text ? test_temp_file(library_text) : test_source_path("data/basis.lib");
    ::testing::internal::CaptureStdout();
    mol_read("Molecule", path.c_str(), "molecule", 1, 0);
    bas_read_input(lib.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, four, 0);
    ::testing::internal::GetCapturedStdout();
    std::remove(path.c_str());
    if (library_text) std::remove(lib.c_str());
  }
  TestSystem s;
  s.mol = mol_record_read(1, "Molecule");
  s.basis = bas_record_read(1, "Basis", s.mol);
  return s;
}

// Water in bohr, bent and tilted so that no symmetry element of the frame
// hides a sign or an order; basis set by name.
inline std::string test_water(const char* set) {
  return std::string("$molecule units=bohr\n cartesian\n set=") + set +
         "\n 8  0.031 -0.052  0.2217\n 1  0.208  1.4309 -0.8866\n 1 -0.094 -1.3228 -0.9826\n$end\n";
}

// Estimates E of b (on every process) and the largest E(p) E(q) over the
// quartets of the block pair (atom 1, atom 0) whose other pair lies on the
// two atoms and does not come after it: the floor of that block pair's
// quartet tests, for the plan-threshold tests of a two-atom system.
inline double test_block_pair_floor(const Basis* b, std::vector<double>& E) {
  E.assign(int2e_pair_index(b->S, 0), 0.0);
  int2e_estimates(b, E.data(), 1e-12);
  int2e_broadcast(E.data(), static_cast<int64_t>(E.size()), MSG_DOUBLE);
  double lo = 0;
  for (int a = 0; a < b->S; ++a)
    for (int bb = 0; bb <= a; ++bb) {
      if (b->shells[a].atom != 1 || b->shells[bb].atom != 0) continue;
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= c; ++d)
          if (int2e_pair_index(b->shells[c].atom, b->shells[d].atom) <= 1 &&
              int2e_pair_index(c, d) <= int2e_pair_index(a, bb))
            lo = std::max(lo, E[int2e_pair_index(a, bb)] * E[int2e_pair_index(c, d)]);
    }
  return lo;
}

inline int test_nf(const Basis* b, int s) { return b->shell_first[s + 1] - b->shell_first[s]; }

// Reference quartets: contraction-pair lists of every ordered atom pair at
// the real positions, threshold 0 (nothing screened).
struct RefQuartets {
  const Basis* b;
  std::vector<PrimitiveRecord**> lists;
  std::vector<int32_t*> counts;
  std::vector<int> atom_of;
  void* mark;
  explicit RefQuartets(const Basis* basis) : b(basis) {
    mark = mem_alloc(0);
    const int N = b->N;
    lists.assign(N * N, nullptr);
    counts.assign(N * N, nullptr);
    for (int A = 0; A < N; ++A)
      for (int B = 0; B < N; ++B) {
        // List of shells (a on A, b on B): B is the first atom of the list.
        const AtomBasis* bA = b->atoms[A];
        const AtomBasis* bB = b->atoms[B];
        if (bA->S == 0 || bB->S == 0) continue;
        prim_pair_list_contr(&lists[A * N + B], &counts[A * N + B], bB, bA, b->xyz + 3 * B, b->xyz + 3 * A, 0, 1,
                             0.0);
        prim_pair_expand_4c(lists[A * N + B], bB, bA, b->xyz + 3 * B, b->xyz + 3 * A);
      }
    for (int s = 0; s < b->S; ++s) atom_of.push_back(b->shells[s].atom);
  }
  ~RefQuartets() { mem_free(mark); }
  // (ab|cd) in record order: a slowest, d fastest; zeros when a list is empty.
  std::vector<double> operator()(int a, int c_b, int c, int d) const {
    const int bb = c_b;
    const int na = test_nf(b, a), nb = test_nf(b, bb), nc = test_nf(b, c), nd = test_nf(b, d);
    std::vector<double> out(static_cast<size_t>(na) * nb * nc * nd, 0.0);
    int32_t nab = 0, ncd = 0;
    const PrimitiveRecord* lab = list(a, bb, &nab);
    const PrimitiveRecord* lcd = list(c, d, &ncd);
    if (nab == 0 || ncd == 0) return out;
    herm_coulomb_block(out.data(), lcd, lab, ncd, nab, nc * nd, na * nb, 0.0);
    return out;
  }
  const PrimitiveRecord* list(int a, int bb, int32_t* count) const {
    const int A = atom_of[a], B = atom_of[bb], N = b->N;
    const int ia = a - b->atom_first_shell[A], jb = bb - b->atom_first_shell[B];
    const int k = ia * b->atoms[B]->S + jb;
    *count = counts[A * N + B][k];
    return lists[A * N + B][k];
  }
};

// Packed supermatrix index of the function quartet (ij|kl).
inline int64_t test_super_index(int64_t i, int64_t j, int64_t k, int64_t l) {
  auto q = [](int64_t x, int64_t y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; };
  return q(q(i, j), q(k, l));
}

// Every distinct (ij|kl) of the basis from the reference quartets, packed.
inline std::vector<double> test_reference_supermatrix(const Basis* b) {
  const int64_t n = b->nfunc, P = n * (n + 1) / 2;
  std::vector<double> X(static_cast<size_t>(P * (P + 1) / 2), 0.0);
  RefQuartets ref(b);
  for (int a = 0; a < b->S; ++a)
    for (int bb = 0; bb <= a; ++bb)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= c; ++d) {
          const std::vector<double> v = ref(a, bb, c, d);
          size_t e = 0;
          for (int i = b->shell_first[a]; i < b->shell_first[a + 1]; ++i)
            for (int j = b->shell_first[bb]; j < b->shell_first[bb + 1]; ++j)
              for (int k = b->shell_first[c]; k < b->shell_first[c + 1]; ++k)
                for (int l = b->shell_first[d]; l < b->shell_first[d + 1]; ++l) X[test_super_index(i, j, k, l)] = v[e++];
        }
  return X;
}

// Frees the named store entries, last first, on every process that has them.
inline void test_free_entries(std::initializer_list<const char*> last_first) {
  for (const char* name : last_first)
    if (store_exists(name)) store_free(name);
}

// The master's copy of every process's list of n int64 values (own list
// first on the master, then rank 1, 2, ...). Collective.
inline std::vector<int64_t> test_gather(const std::vector<int64_t>& mine) {
  std::vector<int64_t> all = mine;
  if (msg_nproc == 1) return all;
  if (msg_master) {
    for (int p = 1; p < msg_nproc; ++p) {
      int64_t n = 0;
      msg_op(&n, 1, MSG_INT64, p, 'r');
      std::vector<int64_t> part(n);
      if (n > 0) msg_op(part.data(), static_cast<int>(n), MSG_INT64, p, 'r');
      all.insert(all.end(), part.begin(), part.end());
    }
  } else {
    int64_t n = static_cast<int64_t>(mine.size());
    msg_op(&n, 1, MSG_INT64, 0, 's');
    if (n > 0) msg_op(const_cast<int64_t*>(mine.data()), static_cast<int>(n), MSG_INT64, 0, 's');
  }
  return all;
}

// The symmetric test density of tools/twoel_psi4_ref.py:
// D_ij = 0.1 cos(0.7 (i + j) + 0.3) + 0.05 cos(0.13 i j).
inline double test_density(int i, int j) { return 0.1 * std::cos(0.7 * (i + j) + 0.3) + 0.05 * std::cos(0.13 * i * j); }
