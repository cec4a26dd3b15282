// Products of H - E0 with whole vectors of the determinant CI, block by
// block through the store, and the start vectors from the exact Hamiltonian
// over the determinants of lowest diagonal.
#include <algorithm>
#include <vector>

#include "correlation/mcscf/dci.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Applies H - E0 to CI vectors cut into blocks (ka, kb) and builds start vectors by solving the
// same operator over a small set of determinants. The loops take the blocks by rising l = ka + kb,
// and two offset tables say which other blocks the kernels connect each one to. Integrals and
// block buffers live on the master; workers run the same loops with null pointers, so every
// process makes the same kernel calls in the same order. The kernels add to their target, which
// must therefore be zeroed before its first use.
struct BlockId {
  int ka, kb;
};

// Master buffers of one call: integrals and reference Fock matrices.
struct Integrals {
  double* buf = nullptr;
  double *h = nullptr, *Fa = nullptr, *Fb = nullptr, *R = nullptr;
  double E0 = 0.0;
  Integrals(const char* hname, const char* Rname, int Noa, int Nob, int N) {
    if (!msg_master) return;
    // m counts packed orbital pairs and m2 packed pairs of pairs: N = 4 gives m = 10 and m2 = 55,
    // so buf holds 3 * 10 + 55 = 85 doubles.
    const int64_t m = int64_t{N} * (N + 1) / 2, m2 = m * (m + 1) / 2;
    buf = static_cast<double*>(mem_alloc((3 * m + m2) * 8));
    h = buf;
    Fa = h + m;
    Fb = Fa + m;
    R = Fb + m;
    store_read(hname, 0, h, m * 8);
    store_read(Rname, 0, R, m2 * 8);
    dci_prepare_integrals(Fa, Fb, &E0, h, R, Noa, Nob, N);
  }
  ~Integrals() {
    if (buf) mem_free(buf);
  }
};

// The targets a block (ka, kb) reaches as a source through the lowering and
// same-level kernels, in calling order, and the kernel for each.
void run_lowering(int t, double* S, const double* C, const Integrals& I, int Noa, int Nob, int N, int ka, int kb) {
  // S is the target block, but ka and kb name the source block held in C; t must keep the
  // numbering of kLowerTarget.
  switch (t) {
    case 0: dci_sigma_alpha_down_beta_up(S, C, I.R, Noa, Nob, N, ka, kb); break;
    case 1: dci_sigma_alpha_up_beta_down(S, C, I.R, Noa, Nob, N, ka, kb); break;
    case 2: dci_sigma_alpha_single_down(S, C, I.Fa, I.R, Noa, Nob, N, ka, kb); break;
    case 3: dci_sigma_beta_single_down(S, C, I.Fb, I.R, Noa, Nob, N, ka, kb); break;
    case 4: dci_sigma_alpha_double_down(S, C, I.R, Noa, Nob, N, ka, kb); break;
    case 5: dci_sigma_alpha_beta_double_down(S, C, I.R, Noa, Nob, N, ka, kb); break;
    default: dci_sigma_beta_double_down(S, C, I.R, Noa, Nob, N, ka, kb); break;
  }
}
// Offsets from source to target, indexed by t: t = 4 takes (2, 1) to (0, 1). The first two stay on
// the same level and mirror each other, so both directions between such neighbours come from this
// table.
constexpr BlockId kLowerTarget[7] = {{-1, 1}, {1, -1}, {-1, 0}, {0, -1}, {-2, 0}, {-1, -1}, {0, -2}};

// Here ka and kb name the target block, the higher of the two, and C holds the lower source found
// through kRaiseSource.
void run_raising(int t, double* S, const double* C, const Integrals& I, int Noa, int Nob, int N, int ka, int kb) {
  switch (t) {
    case 0: dci_sigma_alpha_single_up(S, C, I.Fa, I.R, Noa, Nob, N, ka, kb); break;
    case 1: dci_sigma_beta_single_up(S, C, I.Fb, I.R, Noa, Nob, N, ka, kb); break;
    case 2: dci_sigma_alpha_double_up(S, C, I.R, Noa, Nob, N, ka, kb); break;
    case 3: dci_sigma_alpha_beta_double_up(S, C, I.R, Noa, Nob, N, ka, kb); break;
    default: dci_sigma_beta_double_up(S, C, I.R, Noa, Nob, N, ka, kb); break;
  }
}
constexpr BlockId kRaiseSource[5] = {{-1, 0}, {0, -1}, {-2, 0}, {-1, -1}, {0, -2}};

// Size of block (ka, kb) within the space (0 outside it).
int64_t block_size(const DciDimensions& d, int ka, int kb) {
  // The table offsets can lead below zero, as (0, 1) with t = 4 gives (-2, 1), so the range is
  // tested before d.size is asked.
  if (ka < 0 || kb < 0 || ka + kb > d.L) return 0;
  return d.size(ka, kb);
}

// P += (H - E0) C over whole vectors held by the master (workers pass null).
void dci_sigma_whole(double* P, const double* C, const Integrals& I, const DciDimensions& d, int Noa, int Nob, int N) {
  auto at = [&](auto* x, int ka, int kb) { return x ? x + d.offset(ka, kb) : nullptr; };
  const int L = d.L;
  for (int l = 0; l <= L; ++l)
    for (int kb = 0; kb <= l; ++kb) {
      const int ka = l - kb;
      if (d.size(ka, kb) == 0) continue;
      dci_sigma_same_block(at(P, ka, kb), at(C, ka, kb), I.Fa, I.Fb, I.R, Noa, Nob, N, ka, kb);
      // Lowering scatters C of this block into lower and neighbouring blocks; the raising loop
      // after it collects into P of this block from lower ones, which covers the reverse
      // direction.
      for (int t = 0; t < 7; ++t) {
        const int ta = ka + kLowerTarget[t].ka, tb = kb + kLowerTarget[t].kb;
        if (block_size(d, ta, tb) == 0) continue;
        run_lowering(t, at(P, ta, tb), at(C, ka, kb), I, Noa, Nob, N, ka, kb);
      }
      for (int t = 0; t < 5; ++t) {
        const int sa = ka + kRaiseSource[t].ka, sb = kb + kRaiseSource[t].kb;
        if (block_size(d, sa, sb) == 0) continue;
        run_raising(t, at(P, ka, kb), at(C, sa, sb), I, Noa, Nob, N, ka, kb);
      }
    }
}

}  // namespace

void dci_sigma_vector(double* P, const double* C, const char* h, const char* R, double* E0, int Noa, int Nob, int N,
                      int L) {
  const DciDimensions d = dci_block_dimensions(Noa, Nob, N, L);
  if (L < 0) return;
  const Integrals I(h, R, Noa, Nob, N);
  if (msg_master) std::fill(P, P + d.NT, 0.0);
  dci_sigma_whole(P, C, I, d, Noa, Nob, N);
  if (msg_master) *E0 = I.E0;
}

void dci_sigma_blocks(const char* sigma, const char* basis, const char* h, const char* R, double* E0, int i, int Noa,
                      int Nob, int N, int L) {
  const DciDimensions d = dci_block_dimensions(Noa, Nob, N, L);
  if (L < 0) return;
  const int64_t base = int64_t{i} * d.NT;
  // Both whole vectors in memory when they fit: each crosses once.
  int whole = msg_master && 2 * d.NT * 8 <= mem_left() / 2 ? 1 : 0;
  // The master alone tests the memory, before the integrals are allocated; the broadcast makes
  // every process take the same branch. With NT = 1000000 the two vectors need 16 MB, so 32 MB
  // must be left.
  msg_op(&whole, 1, MSG_INT, 0, 'b');
  if (whole) {
    double* buf = msg_master ? static_cast<double*>(mem_alloc(2 * d.NT * 8)) : nullptr;
    double* C = buf ? buf + d.NT : nullptr;
    if (msg_master) store_read(basis, base * 8, C, d.NT * 8);
    dci_sigma_vector(buf, C, h, R, E0, Noa, Nob, N, L);
    if (msg_master) store_write(sigma, base * 8, buf, d.NT * 8);
    if (buf) mem_free(buf);
    return;
  }
  const Integrals I(h, R, Noa, Nob, N);
  double* buf = msg_master ? static_cast<double*>(mem_alloc(2 * d.MT * 8)) : nullptr;
  double* P = buf;
  double* C = buf ? buf + d.MT : nullptr;
  auto io = [&](const char* name, int ka, int kb, double* x, bool write) {
    if (!msg_master) return;
    const int64_t off = (base + d.offset(ka, kb)) * 8, n = d.size(ka, kb) * 8;
    if (write) store_write(name, off, x, n); else store_read(name, off, x, n);
  };
  // Every sigma block is zeroed in the store first, because blocks are read, added to and written
  // back, and some get terms before their own turn: (1, 0) adds to (0, 1) ahead of it.
  if (msg_master) {
    std::fill(P, P + d.MT, 0.0);
    for (int l = 0; l <= L; ++l)
      for (int kb = 0; kb <= l; ++kb)
        if (d.size(l - kb, kb) > 0) io(sigma, l - kb, kb, P, true);
  }
  for (int l = 0; l <= L; ++l)
    for (int kb = 0; kb <= l; ++kb) {
      const int ka = l - kb;
      if (d.size(ka, kb) == 0) continue;
      io(basis, ka, kb, C, false);
      io(sigma, ka, kb, P, false);
      dci_sigma_same_block(P, C, I.Fa, I.Fb, I.R, Noa, Nob, N, ka, kb);
      // P goes back to the store here since the lowering loop reuses the buffer for each target;
      // it is read again afterwards for the raising terms.
      io(sigma, ka, kb, P, true);
      for (int t = 0; t < 7; ++t) {
        const int ta = ka + kLowerTarget[t].ka, tb = kb + kLowerTarget[t].kb;
        if (block_size(d, ta, tb) == 0) continue;
        io(sigma, ta, tb, P, false);
        run_lowering(t, P, C, I, Noa, Nob, N, ka, kb);
        io(sigma, ta, tb, P, true);
      }
      io(sigma, ka, kb, P, false);
      for (int t = 0; t < 5; ++t) {
        const int sa = ka + kRaiseSource[t].ka, sb = kb + kRaiseSource[t].kb;
        if (block_size(d, sa, sb) == 0) continue;
        // Overwrites C of (ka, kb), so the raising loop must stay behind the lowering loop, which
        // still needs it.
        io(basis, sa, sb, C, false);
        run_raising(t, P, C, I, Noa, Nob, N, ka, kb);
      }
      io(sigma, ka, kb, P, true);
    }
  if (msg_master) *E0 = I.E0;
  if (buf) mem_free(buf);
}

// Picks n0 = min(M0, NT) determinants, builds H - E0 over them column by column from unit vectors,
// and writes K vectors of NT coefficients to out. The values in energies do not include E0, which
// is returned separately.
void dci_start_vectors(const char* h, const char* R, const char* out, double* E0, double* energies, int Noa, int Nob,
                       int N, int L, int K, int M0) {
  const DciDimensions d = dci_block_dimensions(Noa, Nob, N, L);
  if (L < 0) return;
  const int64_t NT = d.NT;
  const int n0 = static_cast<int>(std::min<int64_t>(M0, NT));
  std::vector<int32_t> sel(n0, -1);
  std::vector<double> dsel(n0, 0.0);
  const Integrals I(h, R, Noa, Nob, N);
  double* buf = msg_master ? static_cast<double*>(mem_alloc(2 * d.MT * 8)) : nullptr;
  double* T = buf;
  double* U = buf ? buf + d.MT : nullptr;
  int filled = 0;
  // Selection: the n0 lowest diagonals; an entry goes before the first
  // strictly larger one, so equal diagonals keep the order met.
  for (int l = 0; l <= L; ++l)
    for (int kb = 0; kb <= l; ++kb) {
      const int ka = l - kb;
      const int64_t n = d.size(ka, kb);
      if (n == 0) continue;
      dci_diagonal_block(T, I.Fa, I.Fb, I.R, Noa, Nob, N, ka, kb);
      if (!msg_master || n0 == NT) continue;
      for (int64_t x = 0; x < n; ++x) {
        int at = 0;
        while (at < filled && !(dsel[at] > T[x])) ++at;
        if (at >= n0) continue;
        // Entries from at onwards move down one place, and the last drops out once the list is
        // full: n0 = 3 with diagonals 1, 2, 5 and a new 1.5 gives 1, 1.5, 2.
        const int last = std::min(filled, n0 - 1);
        for (int y = last; y > at; --y) {
          sel[y] = sel[y - 1];
          dsel[y] = dsel[y - 1];
        }
        sel[at] = static_cast<int32_t>(d.offset(ka, kb) + x);
        dsel[at] = T[x];
        if (filled < n0) ++filled;
      }
    }
  if (n0 == NT)
    for (int j = 0; j < n0; ++j) sel[j] = j;
  // Workers need the selection too, since it decides which kernel calls follow.
  msg_op(sel.data(), n0, MSG_INT, 0, 'b');
  std::vector<double> H(msg_master ? int64_t{n0} * (n0 + 1) / 2 : 0, 0.0);
  auto in_block = [&](int32_t g, int ka, int kb) {
    return g >= d.offset(ka, kb) && g < d.offset(ka, kb) + d.size(ka, kb);
  };
  // Column j of the selection Hamiltonian from the unit vector at sel[j].
  auto gather = [&](int j, int ka, int kb) {
    if (!msg_master) return;
    for (int i = 0; i < n0; ++i)
      if (in_block(sel[i], ka, kb)) {
        // Larger index first, so (1, 3) and (3, 1) both land in packed element 3 * 4 / 2 + 1 = 7.
        const int64_t a = std::max(i, j), b = std::min(i, j);
        H[a * (a + 1) / 2 + b] = T[sel[i] - d.offset(ka, kb)];
      }
  };
  for (int l = 0; l <= L; ++l)
    for (int kb = 0; kb <= l; ++kb) {
      const int ka = l - kb;
      const int64_t n = d.size(ka, kb);
      if (n == 0) continue;
      for (int j = 0; j < n0; ++j) {
        if (!in_block(sel[j], ka, kb)) continue;
        if (msg_master) {
          std::fill(U, U + n, 0.0);
          U[sel[j] - d.offset(ka, kb)] = 1.0;
          std::fill(T, T + n, 0.0);
        }
        dci_sigma_same_block(T, U, I.Fa, I.Fb, I.R, Noa, Nob, N, ka, kb);
        gather(j, ka, kb);
        // No raising kernels are needed: H is symmetric, and an element between two levels is
        // filled from the determinant of the higher one. Pairs in blocks no kernel connects keep
        // their initial zero.
        for (int t = 0; t < 7; ++t) {
          const int ta = ka + kLowerTarget[t].ka, tb = kb + kLowerTarget[t].kb;
          const int64_t nt = block_size(d, ta, tb);
          if (nt == 0) continue;
          if (msg_master) std::fill(T, T + nt, 0.0);
          run_lowering(t, T, U, I, Noa, Nob, N, ka, kb);
          gather(j, ta, tb);
        }
      }
    }
  if (msg_master) {
    std::vector<double> V(static_cast<size_t>(n0) * n0), e(n0);
    eig_sym(H.data(), V.data(), e.data(), n0);
    for (int k = 0; k < K && k < n0; ++k) energies[k] = e[k];
    for (int k = 0; k < K; ++k)
      for (int l = 0; l <= L; ++l)
        for (int kb = 0; kb <= l; ++kb) {
          const int ka = l - kb;
          const int64_t n = d.size(ka, kb);
          if (n == 0) continue;
          // Coefficients outside the selection stay zero, and so does the whole vector when k
          // reaches n0.
          std::fill(T, T + n, 0.0);
          for (int j = 0; j < n0; ++j)
            if (in_block(sel[j], ka, kb) && k < n0) T[sel[j] - d.offset(ka, kb)] = V[int64_t{k} * n0 + j];
          store_write(out, (int64_t{k} * NT + d.offset(ka, kb)) * 8, T, n * 8);
        }
    *E0 = I.E0;
  }
  if (buf) mem_free(buf);
}
