// Layout of the determinant CI: dimensions, reference Fock matrices,
// occupation lists and printing of blocks.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/mcscf/dci.hpp"
#include "correlation/mcscf/dci_strings.hpp"
#include "runtime/msg.hpp"
#include "runtime/size.hpp"
#include "runtime/store.hpp"

namespace dci_str {

// Enumerates the determinants of a CI space by excitation level and gives each a fixed place in
// the coefficient vector. A block (ka, kb) holds the determinants with ka alpha and kb beta
// electrons moved out of the reference, which fills the lowest orbitals of each spin. The subset
// masks made here drive one block walk that serves both the occupation lists and the printing, so
// their order defines the coefficient index. Block offsets come from the dimensions and must be
// computed before a vector's lists are filled.
std::vector<uint64_t> colex_subsets(int n, int k) {
  std::vector<uint64_t> out;
  if (k < 0 || k > n) return out;
  if (k == 0) return {0};
  // Fixed-popcount masks in increasing numeric order are in co-lexical order.
  const uint64_t last = low_bits(n) & ~low_bits(n - k);
  uint64_t x = low_bits(k);
  out.reserve(static_cast<size_t>(binom(n, k)));
  while (true) {
    out.push_back(x);
    if (x == last) break;
    // Steps to the next larger mask with the same bit count: 0110 gives c = 2, r = 1000, then
    // 1001. Stopping at the last mask beforehand keeps r from overflowing when n is 64.
    const uint64_t c = x & (~x + 1), r = x + c;
    x = (((r ^ x) >> 2) / c) | r;
  }
  return out;
}

}  // namespace dci_str

using dci_str::binom;
using dci_str::eri;

DciDimensions dci_block_dimensions(int Noa, int Nob, int N, int L) {
  DciDimensions d;
  d.L = L;
  if (L < 0) return d;
  if (N > 64 || N < 0) {
    // Every process reaches this with the same counts: one message.
    if (msg_master)
      std::printf("\n determinant CI: %d active orbitals (at most 64)\n its determinants are strings of 64 bits, one"
                  " per active orbital: give fewer active orbitals (a smaller basis set, more frozen core with core="
                  " in the scf group, or a smaller active space in the mcscf group)\n",
                  N);
    msg_abort();
  }
  d.level.assign(L + 1, 0);
  // Counts are stored shifted by two, so the slots for levels -2 and -1 stay 0.
  d.na_.assign(L + 3, 0);
  d.nb_.assign(L + 3, 0);
  // Pairs with ka + kb > L keep -1, meaning no block.
  d.off.assign(static_cast<size_t>(L + 1) * (L + 1), -1);
  for (int k = 0; k <= L; ++k) {
    d.na_[k + 2] = Noa < 0 || Noa > N ? 0 : size_mul(binom(Noa, k), binom(N - Noa, k));
    d.nb_[k + 2] = Nob < 0 || Nob > N ? 0 : size_mul(binom(Nob, k), binom(N - Nob, k));
  }
  int64_t NT = 0, MT = 1;
  // Blocks follow total level, then rising kb. With one electron per spin in two orbitals and L =
  // 2, the offsets of (0,0), (1,0), (0,1), (2,0), (1,1) are 0, 1, 2, 3, 3: an empty block shares
  // its successor's offset.
  for (int l = 0; l <= L; ++l)
    for (int kb = 0; kb <= l; ++kb) {
      const int ka = l - kb;
      const int64_t s = size_mul(d.na(ka), d.nb(kb));
      d.off[kb * (L + 1) + ka] = NT;
      d.level[l] += s;
      NT = size_add(NT, s);
      if (s > MT) MT = s;
      if (NT > INT32_MAX) {
        if (msg_master)
          std::printf("\n determinant CI space too large: more than %d determinants (%d orbitals, %d+%d electrons,"
                      " level %d)\n",
                      INT32_MAX, N, Noa, Nob, L);
        msg_abort();
      }
    }
  d.NT = NT;
  d.MT = MT;
  return d;
}

void dci_prepare_integrals(double* Fa, double* Fb, double* E0, const double* h, const double* R, int Noa, int Nob,
                           int N) {
  if (!msg_master) return;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double ca = 0.0, xa = 0.0, cb = 0.0, xb = 0.0;
      for (int i = 0; i < Noa; ++i) {
        ca += eri(R, p, q, i, i);
        xa += eri(R, p, i, q, i);
      }
      for (int i = 0; i < Nob; ++i) {
        cb += eri(R, p, q, i, i);
        xb += eri(R, p, i, q, i);
      }
      const int pq = tri(p, q);
      // Coulomb terms come from both spins, exchange from the matrix's own spin only.
      Fa[pq] = h[pq] + (ca - xa) + cb;
      Fb[pq] = h[pq] + ca + (cb - xb);
    }
  double e = 0.0;
  // Fa and Fb already contain the full electron interaction, so the half counts each pair once.
  for (int i = 0; i < Noa; ++i) e += 0.5 * (h[tri(i, i)] + Fa[tri(i, i)]);
  for (int i = 0; i < Nob; ++i) e += 0.5 * (h[tri(i, i)] + Fb[tri(i, i)]);
  *E0 = e;
}

namespace {

// Calls f(index, alpha holes, alpha particles, beta holes, beta particles)
// for every determinant of block (ka, kb) in coefficient order.
template <class F>
void walk_block(int Noa, int Nob, int N, int ka, int kb, F&& f) {
  const auto ha = dci_str::colex_subsets(Noa, ka), pa = dci_str::colex_subsets(N - Noa, ka);
  const auto hb = dci_str::colex_subsets(Nob, kb), pb = dci_str::colex_subsets(N - Nob, kb);
  int64_t idx = 0;
  // The nesting gives index ((hb nha + ha) npb + pb) npa + pa, the same as BlockShape's alpha and
  // beta indices added; reordering the loops would break that match.
  for (uint64_t b1 : hb)
    for (uint64_t a1 : ha)
      for (uint64_t b2 : pb)
        for (uint64_t a2 : pa) f(idx++, a1, a2, b1, b2);
}

// Occupation list of one spin: 0..ne-1, the i-th hole replaced by ne + p_i.
void spin_list(int32_t* out, uint64_t holes, uint64_t parts, int ne) {
  for (int q = 0; q < ne; ++q) out[q] = q;
  // Pairs holes and particles in ascending order, leaving the list unsorted: ne = 3, holes {0, 2},
  // particles {0, 1} give 3, 1, 4. list_parity accounts for the sign of sorting it.
  while (holes) {
    const int h = std::countr_zero(holes), p = std::countr_zero(parts);
    out[h] = ne + p;
    holes &= holes - 1;
    parts &= parts - 1;
  }
}

}  // namespace

void dci_block_occupations(int32_t* out, int Noa, int Nob, int N, int ka, int kb) {
  if (!msg_master) return;
  const int w = Noa + Nob;
  walk_block(Noa, Nob, N, ka, kb, [&](int64_t i, uint64_t ha, uint64_t pa, uint64_t hb, uint64_t pb) {
    spin_list(out + i * w, ha, pa, Noa);
    spin_list(out + i * w + Noa, hb, pb, Nob);
  });
}

void dci_create_vector(const char* name, int64_t* count, int Noa, int Nob, int N, int L) {
  if (Noa < 0 || Noa > N || Nob < 0 || Nob > N) {
    *count = 0;
    if (msg_master) {
      const int32_t zero = 0;
      store_write(name, 0, &zero, 4);
    }
    return;
  }
  // A negative L asks for the full space: two alpha and one beta electron in six orbitals give L =
  // 3.
  if (L < 0) L = std::min(Noa, N - Noa) + std::min(Nob, N - Nob);
  const DciDimensions d = dci_block_dimensions(Noa, Nob, N, L);
  *count = d.NT;
  if (!msg_master) return;
  // Without electrons the single determinant still gets one zero entry.
  const int w = std::max(Noa + Nob, 1);
  std::vector<int32_t> lists(static_cast<size_t>(d.NT) * w, 0);
  for (int l = 0; l <= L; ++l)
    for (int kb = 0; kb <= l; ++kb) {
      const int ka = l - kb;
      if (d.size(ka, kb) == 0) continue;
      if (Noa + Nob > 0) dci_block_occupations(lists.data() + d.offset(ka, kb) * w, Noa, Nob, N, ka, kb);
    }
  store_write(name, 0, lists.data(), static_cast<int64_t>(lists.size()) * 4);
}

void dci_print_block(const double* c, int Noa, int Nob, int N, int ka, int kb, double threshold) {
  if (!msg_master) return;
  std::vector<char> sa(N + 1, 0), sb(N + 1, 0);
  walk_block(Noa, Nob, N, ka, kb, [&](int64_t i, uint64_t ha, uint64_t pa, uint64_t hb, uint64_t pb) {
    // Written as a negated comparison so that NaN coefficients are skipped too.
    if (!(std::fabs(c[i]) >= threshold)) return;
    const uint64_t ma = dci_str::string_mask(ha, pa, Noa), mb = dci_str::string_mask(hb, pb, Nob);
    for (int q = 0; q < N; ++q) {
      sa[q] = (ma >> q) & 1 ? '1' : '0';
      sb[q] = (mb >> q) & 1 ? '1' : '0';
    }
    std::printf(" |%s|%s|  %10.7lf\n", sa.data(), sb.data(), c[i]);
  });
}
