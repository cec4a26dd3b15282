// Density kernels of the determinant CI for block pairs that change both a
// hole list and a particle list of each determinant pair: the neighbours of
// the same level and the blocks two excitations apart. They work on the
// hole and particle lists directly: the values one determinant holds beyond
// the other are inserted into (or removed from) its lists, and the term's
// sign is (-1) to the sum of the positions of those values in the longer
// list. Addresses and positions of every edited list come from small tables
// made once per call.
#include <algorithm>
#include <bit>
#include <vector>

#include "correlation/mcscf/dci.hpp"
#include "correlation/mcscf/dci_strings.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

using namespace dci_str;

namespace {

inline int64_t pk(int p, int q) { return p >= q ? int64_t{p} * (p + 1) / 2 + q : int64_t{q} * (q + 1) / 2 + p; }
inline int below(uint64_t m, int v) { return std::popcount(m & low_bits(v)); }

inline void add_p(double* P, int p, int q, int r, int s, double w) {
  const int64_t a = pk(p, q), b = pk(r, s);
  P[a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a] += w;
}

// One edit of a list: the value(s) put in or taken out, the address of the
// edited list among the lists of its length, and the parity of the
// positions of the edited values in the longer list.
struct Edit {
  int v1, v2;
  int parity;
  int64_t rank;
};

// Edits of every k-subset of 0..n-1 (co-lexical order), a fixed number per
// subset (stride): one value inserted, two values inserted, one removed.
struct EditTable {
  std::vector<Edit> e;
  int stride = 0;
  const Edit* of(int64_t set) const { return e.data() + set * stride; }
};

EditTable insert_one(int n, int k) {
  EditTable t;
  t.stride = n - k;
  for (uint64_t J : colex_subsets(n, k))
    for (int v = 0; v < n; ++v)
      if (!(J >> v & 1)) t.e.push_back({v, -1, below(J, v) & 1, colex_rank(J | uint64_t{1} << v)});
  return t;
}

EditTable insert_two(int n, int k) {
  EditTable t;
  t.stride = static_cast<int>(binom(n - k, 2));
  for (uint64_t J : colex_subsets(n, k))
    for (int v2 = 0; v2 < n; ++v2)
      for (int v1 = 0; v1 < v2; ++v1)
        if (!(J >> v1 & 1) && !(J >> v2 & 1))
          t.e.push_back({v1, v2, (below(J, v1) + below(J, v2)) & 1,
                         colex_rank(J | uint64_t{1} << v1 | uint64_t{1} << v2)});
  return t;
}

EditTable remove_one(int n, int k) {
  EditTable t;
  t.stride = k;
  for (uint64_t I : colex_subsets(n, k))
    for (uint64_t x = I; x; x &= x - 1) {
      const int v = std::countr_zero(x);
      t.e.push_back({v, -1, below(I, v) & 1, colex_rank(I & ~(uint64_t{1} << v))});
    }
  return t;
}

// The collective frame: the target block T, then the source block S, are
// broadcast from the master; every process adds the rows it handles to its
// own P (the master's is the output), and the partial arrays are summed onto
// the master.
template <class Body>
void pair_frame(const double* S, const double* T, double* P, int Noa, int Nob, int N, int tka, int tkb, int ska,
                int skb, Body body) {
  const int64_t ns = BlockShape(Noa, Nob, N, ska, skb).size(), nt = BlockShape(Noa, Nob, N, tka, tkb).size();
  if (ns == 0 || nt == 0) return;
  const int64_t m = int64_t{N} * (N + 1) / 2, m2 = m * (m + 1) / 2;
  const double* Sx = S;
  const double* Tx = T;
  double* pp = P;
  double* work = nullptr;
  if (msg_nproc > 1) {
    if (!msg_master) {
      work = static_cast<double*>(mem_alloc((ns + nt + m2) * 8));
      Tx = work;
      Sx = work + nt;
      pp = work + nt + ns;
      std::fill(pp, pp + m2, 0.0);
    }
    msg_op(const_cast<double*>(Tx), static_cast<int>(nt), MSG_DOUBLE, 0, 'b');
    msg_op(const_cast<double*>(Sx), static_cast<int>(ns), MSG_DOUBLE, 0, 'b');
  }
  body(Sx, Tx, pp);
  if (msg_nproc > 1) msg_op(pp, static_cast<int>(m2), MSG_DOUBLE, 0, '+');
  if (work) mem_free(work);
}

// Same-level neighbours, seen from the target rows: J has the alpha hole i
// and alpha particle a of I removed and a beta hole j and beta particle b
// added (alpha_down, spin 0), or the mirror (spin 1: beta removed, alpha
// added); every term is P(A i|B j) += sign C_I C_J.
void same_level(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka, int kb, int spin) {
  const int ska = spin == 0 ? ka - 1 : ka + 1, skb = spin == 0 ? kb + 1 : kb - 1;
  pair_frame(S, T, P, Noa, Nob, N, ka, kb, ska, skb, [&](const double* Sx, const double* Tx, double* pp) {
    const BlockShape t(Noa, Nob, N, ka, kb), s(Noa, Nob, N, ska, skb);
    // Edits of I's lists: alpha holes, alpha particles, beta holes, beta particles.
    const EditTable eha = spin == 0 ? remove_one(Noa, ka) : insert_one(Noa, ka);
    const EditTable epa = spin == 0 ? remove_one(N - Noa, ka) : insert_one(N - Noa, ka);
    const EditTable ehb = spin == 0 ? insert_one(Nob, kb) : remove_one(Nob, kb);
    const EditTable epb = spin == 0 ? insert_one(N - Nob, kb) : remove_one(N - Nob, kb);
    int64_t h = 0;
    for (int64_t hb = 0; hb < t.nhb; ++hb)
      for (int64_t ha = 0; ha < t.nha; ++ha, ++h) {
        if (h % msg_nproc != msg_rank) continue;
        const Edit* eb = ehb.of(hb);
        const Edit* ea = eha.of(ha);
        for (int xb = 0; xb < ehb.stride; ++xb)
          for (int xa = 0; xa < eha.stride; ++xa) {
            const int64_t hJ = eb[xb].rank * s.nha + ea[xa].rank;
            const int sh = eb[xb].parity ^ ea[xa].parity;
            const int i = ea[xa].v1, j = eb[xb].v1;
            for (int64_t pb = 0; pb < t.npb; ++pb) {
              const Edit* fb = epb.of(pb);
              for (int64_t pa = 0; pa < t.npa; ++pa) {
                const double ci = Tx[(h * t.npb + pb) * t.npa + pa];
                if (ci == 0.0) continue;
                const Edit* fa = epa.of(pa);
                for (int yb = 0; yb < epb.stride; ++yb) {
                  const double* row = Sx + (hJ * s.npb + fb[yb].rank) * s.npa;
                  const int B = Nob + fb[yb].v1;
                  for (int ya = 0; ya < epa.stride; ++ya) {
                    const double v = ci * row[fa[ya].rank];
                    add_p(pp, Noa + fa[ya].v1, i, B, j, (sh ^ fb[yb].parity ^ fa[ya].parity) ? -v : v);
                  }
                }
              }
            }
          }
      }
  });
}

// Two excitations of one spin (spin 0 alpha, 1 beta), from the source rows:
// I has the holes i1 < i2 and particles a1 < a2 beyond J;
// P(A1 i1|A2 i2) += v, P(A2 i1|A1 i2) -= v, v = 2 sign C_I C_J.
void same_spin_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka, int kb,
                      int spin) {
  const int ska = spin == 0 ? ka - 2 : ka, skb = spin == 0 ? kb : kb - 2;
  pair_frame(S, T, P, Noa, Nob, N, ka, kb, ska, skb, [&](const double* Sx, const double* Tx, double* pp) {
    const BlockShape t(Noa, Nob, N, ka, kb), s(Noa, Nob, N, ska, skb);
    const int ne = spin == 0 ? Noa : Nob, ks = spin == 0 ? ska : skb;
    const EditTable eh = insert_two(ne, ks), ep = insert_two(N - ne, ks);
    int64_t h = 0;
    for (int64_t hb = 0; hb < s.nhb; ++hb)
      for (int64_t ha = 0; ha < s.nha; ++ha, ++h) {
        if (h % msg_nproc != msg_rank) continue;
        const Edit* e = eh.of(spin == 0 ? ha : hb);
        for (int x = 0; x < eh.stride; ++x) {
          const int64_t hI = spin == 0 ? hb * t.nha + e[x].rank : e[x].rank * t.nha + ha;
          const int i1 = e[x].v1, i2 = e[x].v2;
          for (int64_t pb = 0; pb < s.npb; ++pb)
            for (int64_t pa = 0; pa < s.npa; ++pa) {
              const double cj = Sx[(h * s.npb + pb) * s.npa + pa];
              if (cj == 0.0) continue;
              const Edit* f = ep.of(spin == 0 ? pa : pb);
              for (int y = 0; y < ep.stride; ++y) {
                const int64_t I = spin == 0 ? (hI * t.npb + pb) * t.npa + f[y].rank
                                            : (hI * t.npb + f[y].rank) * t.npa + pa;
                double v = 2.0 * cj * Tx[I];
                if (e[x].parity ^ f[y].parity) v = -v;
                const int A1 = ne + f[y].v1, A2 = ne + f[y].v2;
                add_p(pp, A1, i1, A2, i2, v);
                add_p(pp, A2, i1, A1, i2, -v);
              }
            }
        }
      }
  });
}

}  // namespace

void dci_density_alpha_down_beta_up(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                                    int kb) {
  same_level(S, T, P, Noa, Nob, N, ka, kb, 0);
}

void dci_density_alpha_up_beta_down(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                                    int kb) {
  same_level(S, T, P, Noa, Nob, N, ka, kb, 1);
}

void dci_density_alpha_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka, int kb) {
  same_spin_double(S, T, P, Noa, Nob, N, ka, kb, 0);
}

void dci_density_beta_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka, int kb) {
  same_spin_double(S, T, P, Noa, Nob, N, ka, kb, 1);
}

// I has the alpha hole i, alpha particle a, beta hole j and beta particle b
// beyond J: P(A i|B j) += 2 sign C_I C_J, from the source rows.
void dci_density_alpha_beta_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                                   int kb) {
  pair_frame(S, T, P, Noa, Nob, N, ka, kb, ka - 1, kb - 1, [&](const double* Sx, const double* Tx, double* pp) {
    const BlockShape t(Noa, Nob, N, ka, kb), s(Noa, Nob, N, ka - 1, kb - 1);
    const EditTable eha = insert_one(Noa, ka - 1), epa = insert_one(N - Noa, ka - 1);
    const EditTable ehb = insert_one(Nob, kb - 1), epb = insert_one(N - Nob, kb - 1);
    int64_t h = 0;
    for (int64_t hb = 0; hb < s.nhb; ++hb)
      for (int64_t ha = 0; ha < s.nha; ++ha, ++h) {
        if (h % msg_nproc != msg_rank) continue;
        const Edit* eb = ehb.of(hb);
        const Edit* ea = eha.of(ha);
        for (int xb = 0; xb < ehb.stride; ++xb)
          for (int xa = 0; xa < eha.stride; ++xa) {
            const int64_t hI = eb[xb].rank * t.nha + ea[xa].rank;
            const int sh = eb[xb].parity ^ ea[xa].parity;
            const int i = ea[xa].v1, j = eb[xb].v1;
            for (int64_t pb = 0; pb < s.npb; ++pb) {
              const Edit* fb = epb.of(pb);
              for (int64_t pa = 0; pa < s.npa; ++pa) {
                const double cj = Sx[(h * s.npb + pb) * s.npa + pa];
                if (cj == 0.0) continue;
                const Edit* fa = epa.of(pa);
                for (int yb = 0; yb < epb.stride; ++yb) {
                  const double* row = Tx + (hI * t.npb + fb[yb].rank) * t.npa;
                  const int B = Nob + fb[yb].v1;
                  for (int ya = 0; ya < epa.stride; ++ya) {
                    const double v = 2.0 * cj * row[fa[ya].rank];
                    add_p(pp, Noa + fa[ya].v1, i, B, j, (sh ^ fb[yb].parity ^ fa[ya].parity) ? -v : v);
                  }
                }
              }
            }
          }
      }
  });
}
