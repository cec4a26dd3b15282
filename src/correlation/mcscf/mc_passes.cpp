// CAS-SCF passes over the stored integral stream: inactive Fock matrix and
// active Coulomb/exchange AO matrices in one pass, and the rewrite of the
// stream into the AO two-particle density.
#include "correlation/mcscf/mc_passes.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Shell table of the own stream's header (S + 1 entries, arena) and the
// block offsets and sizes (arena, after it).
struct Shells {
  int32_t S = 0;
  int32_t* first = nullptr;
  int32_t* sizes = nullptr;
  int64_t* offs = nullptr;
};

Shells read_shells(const char* stream, int nbf) {
  Shells sh;
  if (int2e_stream_holds_density(stream)) {
    std::printf("\n%d: integral stream '%s' holds a two-particle density, not integrals\n", msg_rank, stream);
    msg_abort();
  }
  store_read(stream, 20, &sh.S, 4);
  if (sh.S < 0 || sh.S > kInt2eMaxShells) {
    std::printf("\n%d: integral stream '%s' has a bad header (%d shells)\n", msg_rank, stream, sh.S);
    msg_abort();
  }
  auto* blk = static_cast<int64_t*>(mem_alloc(int64_t{sh.S} * sh.S * 8 + 8 + (2 * int64_t{sh.S} + 1) * 4 + 8));
  sh.offs = blk;
  sh.first = reinterpret_cast<int32_t*>(blk + int64_t{sh.S} * sh.S + 1);
  sh.sizes = sh.first + sh.S + 1;
  store_read(stream, 24, sh.first, 4 * (int64_t{sh.S} + 1));
  if (sh.first[sh.S] != nbf) {
    std::printf("\n%d: integral stream '%s' does not match the basis it is read with (%d functions, %d expected)\n",
                msg_rank, stream, sh.first[sh.S], nbf);
    msg_abort();
  }
  int2e_block_pair_offsets(sh.offs, sh.sizes, sh.first, sh.S);
  return sh;
}

// The No active orbitals (No nbf doubles), read by the master and broadcast.
void read_active(double* Ca, const char* C, int nbf, int Ni, int No) {
  const int64_t n = int64_t{No} * nbf;
  if (msg_master) store_read(C, int64_t{Ni} * nbf * 8, Ca, n * 8);
  int2e_broadcast(Ca, n, MSG_DOUBLE);
}

// A packed matrix of the master (nao doubles at byte offset off of name),
// broadcast, into member t of the blocked set B.
void scatter_packed(double* A, double* B, const Shells& sh, const char* name, int64_t off, int t, int nvec,
                    int64_t nao) {
  if (msg_master) store_read(name, off, A, nao * 8);
  int2e_broadcast(A, nao, MSG_DOUBLE);
  int2e_block_gather_scatter(A, B, sh.first, sh.offs, t, sh.S, nvec, 0, 1);
}

}  // namespace

void mc_active_pair_products(const double* Ca, double* B, const int32_t* first, const int64_t* offs, int first_member,
                             int ns, int nvec, int No, int plain) {
  const int64_t nbf = ns > 0 ? first[ns] : 0;
  for (int I = 0; I < ns; ++I)
    for (int J = 0; J < ns; ++J) {
      double* blk = B + offs[int64_t{I} * ns + J] * nvec + first_member;
      for (int x = first[I]; x < first[I + 1]; ++x)
        for (int y = first[J]; y < first[J + 1]; ++y, blk += nvec) {
          int k = 0;
          for (int t = 0; t < No; ++t) {
            const double tx = Ca[t * nbf + x], ty = Ca[t * nbf + y];
            for (int u = 0; u <= t; ++u, ++k) {
              const double ux = Ca[u * nbf + x], uy = Ca[u * nbf + y];
              blk[k] = plain ? tx * uy : 0.5 * (tx * uy + ux * ty);
            }
          }
        }
    }
}

namespace {

// o[k] += s p[k] for the n members, two at a time (SSE2); each lane rounds
// the product and the sum as the scalar statement does.
template <int N>
inline void members_add(double* o, const double* p, double s) {
  const __m128d vs = _mm_set1_pd(s);
  for (int k = 0; k + 2 <= N; k += 2)
    _mm_storeu_pd(o + k, _mm_add_pd(_mm_loadu_pd(o + k), _mm_mul_pd(vs, _mm_loadu_pd(p + k))));
  if (N % 2 == 1) o[N - 1] += s * p[N - 1];
}

// mc_digest_batch for any number of pairs, member by member.
void digest_batch_any(const double* v, const double* const P[10], double* const O[10], int na, int nb, int nc, int nd,
                      int np) {
  const int nvec = 2 * np + 1;
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib)
      for (int ic = 0; ic < nc; ++ic)
        for (int id = 0; id < nd; ++id) {
          const double g = *v++;
          if (g == 0.0) continue;
          const int64_t e[10] = {(int64_t{ic} * nd + id) * nvec, (int64_t{ia} * nb + ib) * nvec,
                                 (int64_t{ib} * nd + id) * nvec, (int64_t{id} * nb + ib) * nvec,
                                 (int64_t{ib} * nc + ic) * nvec, (int64_t{ic} * nb + ib) * nvec,
                                 (int64_t{ia} * nd + id) * nvec, (int64_t{id} * na + ia) * nvec,
                                 (int64_t{ia} * nc + ic) * nvec, (int64_t{ic} * na + ia) * nvec};
          const double *Pcd = P[0] + e[0], *Pab = P[1] + e[1], *Pbd = P[2] + e[2], *Pdb = P[3] + e[3],
                       *Pbc = P[4] + e[4], *Pcb = P[5] + e[5], *Pad = P[6] + e[6], *Pda = P[7] + e[7],
                       *Pac = P[8] + e[8], *Pca = P[9] + e[9];
          double *Ocd = O[0] + e[0], *Oab = O[1] + e[1], *Obd = O[2] + e[2], *Odb = O[3] + e[3],
                 *Obc = O[4] + e[4], *Ocb = O[5] + e[5], *Oad = O[6] + e[6], *Oda = O[7] + e[7],
                 *Oac = O[8] + e[8], *Oca = O[9] + e[9];
          // Inactive density: Coulomb (factor 4) and exchange.
          Ocd[0] += 4.0 * g * Pab[0];
          Oab[0] += 4.0 * g * Pcd[0];
          Obd[0] -= g * Pac[0];
          Obc[0] -= g * Pad[0];
          Oad[0] -= g * Pbc[0];
          Oac[0] -= g * Pbd[0];
          // Coulomb with the symmetrised pair products.
          for (int k = 1; k <= np; ++k) {
            Ocd[k] += g * Pab[k];
            Oab[k] += g * Pcd[k];
          }
          // Exchange with the plain products, every index order.
          for (int k = np + 1; k < nvec; ++k) {
            Obd[k] += g * Pac[k];
            Odb[k] += g * Pca[k];
            Obc[k] += g * Pad[k];
            Ocb[k] += g * Pda[k];
            Oad[k] += g * Pbc[k];
            Oda[k] += g * Pcb[k];
            Oac[k] += g * Pbd[k];
            Oca[k] += g * Pdb[k];
          }
        }
}

// mc_digest_batch for NP pairs fixed at compile time. Every statement runs
// over its members in turn instead of member by member across the
// statements: two statements reach one address only in the same member of
// one element (member offsets are below nvec), where they keep their order,
// so each address sees the same sums in the same order as the
// member-by-member loop. The block addresses are taken at the loop level
// where they change ((a,b) per a, b; (b,c), (c,b), (a,c), (c,a) per c; the
// others stepped along d).
template <int NP>
void digest_batch_stepped(const double* v, const double* const P[10], double* const O[10], int na, int nb, int nc,
                          int nd) {
  constexpr int nvec = 2 * NP + 1, x = 1 + NP;
  const int64_t sdb = int64_t{nb} * nvec, sda = int64_t{na} * nvec;
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const int64_t eab = (int64_t{ia} * nb + ib) * nvec;
      const double* Pab = P[1] + eab;
      double* Oab = O[1] + eab;
      for (int ic = 0; ic < nc; ++ic) {
        const int64_t ebc = (int64_t{ib} * nc + ic) * nvec, ecb = (int64_t{ic} * nb + ib) * nvec,
                      eac = (int64_t{ia} * nc + ic) * nvec, eca = (int64_t{ic} * na + ia) * nvec;
        const double *Pbc = P[4] + ebc, *Pcb = P[5] + ecb, *Pac = P[8] + eac, *Pca = P[9] + eca;
        double *Obc = O[4] + ebc, *Ocb = O[5] + ecb, *Oac = O[8] + eac, *Oca = O[9] + eca;
        const int64_t ecd = int64_t{ic} * nd * nvec, ebd = int64_t{ib} * nd * nvec, edb = int64_t{ib} * nvec,
                      ead = int64_t{ia} * nd * nvec, eda = int64_t{ia} * nvec;
        const double *Pcd = P[0] + ecd, *Pbd = P[2] + ebd, *Pdb = P[3] + edb, *Pad = P[6] + ead, *Pda = P[7] + eda;
        double *Ocd = O[0] + ecd, *Obd = O[2] + ebd, *Odb = O[3] + edb, *Oad = O[6] + ead, *Oda = O[7] + eda;
        for (int id = 0; id < nd;
             ++id, Pcd += nvec, Ocd += nvec, Pbd += nvec, Obd += nvec, Pdb += sdb, Odb += sdb, Pad += nvec,
                 Oad += nvec, Pda += sda, Oda += sda) {
          const double g = *v++;
          if (g == 0.0) continue;
          // Inactive density: Coulomb (factor 4) and exchange.
          Ocd[0] += 4.0 * g * Pab[0];
          Oab[0] += 4.0 * g * Pcd[0];
          Obd[0] -= g * Pac[0];
          Obc[0] -= g * Pad[0];
          Oad[0] -= g * Pbc[0];
          Oac[0] -= g * Pbd[0];
          // Coulomb with the symmetrised pair products (members 1..np).
          members_add<NP>(Ocd + 1, Pab + 1, g);
          members_add<NP>(Oab + 1, Pcd + 1, g);
          // Exchange with the plain products (members np+1..2np), every index order.
          members_add<NP>(Obd + x, Pac + x, g);
          members_add<NP>(Odb + x, Pca + x, g);
          members_add<NP>(Obc + x, Pad + x, g);
          members_add<NP>(Ocb + x, Pda + x, g);
          members_add<NP>(Oad + x, Pbc + x, g);
          members_add<NP>(Oda + x, Pcb + x, g);
          members_add<NP>(Oac + x, Pbd + x, g);
          members_add<NP>(Oca + x, Pdb + x, g);
        }
      }
    }
}

}  // namespace

void mc_digest_batch(const double* v, const double* const P[10], double* const O[10], int na, int nb, int nc, int nd,
                     int np) {
  // One to three active orbitals (the usual small active spaces) at fixed sizes.
  if (np == 1) return digest_batch_stepped<1>(v, P, O, na, nb, nc, nd);
  if (np == 3) return digest_batch_stepped<3>(v, P, O, na, nb, nc, nd);
  if (np == 6) return digest_batch_stepped<6>(v, P, O, na, nb, nc, nd);
  digest_batch_any(v, P, O, na, nb, nc, nd, np);
}

void mc_density_batch(double* out, const double* const S[6], int na, int nb, int nc, int nd, int np) {
  const int nvec = 2 * np + 2;
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib)
      for (int ic = 0; ic < nc; ++ic)
        for (int id = 0; id < nd; ++id) {
          const double *cd = S[0] + (int64_t{ic} * nd + id) * nvec, *ab = S[1] + (int64_t{ia} * nb + ib) * nvec,
                       *bd = S[2] + (int64_t{ib} * nd + id) * nvec, *bc = S[3] + (int64_t{ib} * nc + ic) * nvec,
                       *ad = S[4] + (int64_t{ia} * nd + id) * nvec, *ac = S[5] + (int64_t{ia} * nc + ic) * nvec;
          // Members: 0 Dc, 1 X, 2.. d_k, 2+np.. T_k.
          double s = 0.0;
          for (int k = 0; k < np; ++k) s += cd[2 + k] * ab[2 + np + k] + ab[2 + k] * cd[2 + np + k];
          *out++ = 2.0 * cd[0] * ab[1] + 2.0 * ab[0] * cd[1] -
                   0.5 * (bd[0] * ac[1] + bc[0] * ad[1] + ac[0] * bd[1] + ad[0] * bc[1]) + 4.0 * s;
        }
}

void mc_integral_blocks_a(const char* F, const char* R, const char* Q, const char* D, const char* C,
                          const char* stream, int nbf, int Ni, int No) {
  const int np = No * (No + 1) / 2, nvec = 2 * np + 1;
  const int64_t nao = int64_t{nbf} * (nbf + 1) / 2, nn = int64_t{nbf} * nbf;
  Shells sh = read_shells(stream, nbf);
  double* P = mem_alloc_n<double>(2 * nvec * nn + std::max(int64_t{No} * nbf, nn));
  double* O = P + nvec * nn;
  double* A = O + nvec * nn;  // plain matrices and the active orbitals
  read_active(A, C, nbf, Ni, No);
  mc_active_pair_products(A, P, sh.first, sh.offs, 1, sh.S, nvec, No, 0);
  mc_active_pair_products(A, P, sh.first, sh.offs, 1 + np, sh.S, nvec, No, 1);
  scatter_packed(A, P, sh, D, 0, 0, nvec, nao);
  int2e_clear(O, nvec * nn);

  Int2eStreamReader rd;
  int2e_stream_open(&rd, stream, 1, nbf, sh.first, sh.S);
  int a, b, c, d;
  int64_t m;
  const int32_t* sz = sh.sizes;
  while (int2e_stream_next(&rd, &a, &b, &c, &d, &m, 1)) {
    const int S = sh.S;
    const int64_t pairs[10][2] = {{c, d}, {a, b}, {b, d}, {d, b}, {b, c}, {c, b}, {a, d}, {d, a}, {a, c}, {c, a}};
    const double* Pb[10];
    double* Ob[10];
    for (int i = 0; i < 10; ++i) {
      const int64_t base = sh.offs[pairs[i][0] * S + pairs[i][1]] * nvec;
      Pb[i] = P + base;
      Ob[i] = O + base;
    }
    mc_digest_batch(rd.record, Pb, Ob, sz[a], sz[b], sz[c], sz[d], np);
  }
  int2e_stream_close(&rd);

  int2e_sum_to_master(O, nvec * nn, MSG_DOUBLE);
  if (msg_master) {
    int2e_block_gather_scatter(A, O, sh.first, sh.offs, 0, sh.S, nvec, 0, 0);
    store_write(F, 0, A, nao * 8);
    for (int k = 0; k < np; ++k) {
      int2e_block_gather_scatter(A, O, sh.first, sh.offs, 1 + k, sh.S, nvec, 0, 0);
      vec_scale(A, static_cast<int>(nao), 2.0);
      store_write(R, k * nao * 8, A, nao * 8);
    }
    for (int k = 0; k < np; ++k) {
      int2e_block_gather_scatter(A, O, sh.first, sh.offs, 1 + np + k, sh.S, nvec, 1, 0);
      store_write(Q, k * nn * 8, A, nn * 8);
    }
  }
  mem_free(P);
  mem_free(sh.offs);
}

void mc_integral_blocks_b(const char* Dc, const char* D, const char* Poo, const char* C, const char* stream,
                          int nbf, int Ni, int No) {
  if (store_exists("v_typ") && store_read_int("v_typ") == 2) {
    if (msg_master)
      std::printf("\n mc_integral_blocks_b: the integral stream '%s' holds every quartet in both orders"
                  " (storage 2); its density would be counted twice: leave storage out of the integral group"
                  " (storage=1) for this method\n",
                  stream);
    msg_abort();
  }
  const int np = No * (No + 1) / 2, nvec = 2 * np + 2;
  const int64_t nao = int64_t{nbf} * (nbf + 1) / 2, nn = int64_t{nbf} * nbf;
  Shells sh = read_shells(stream, nbf);
  double* Sset = mem_alloc_n<double>(nvec * nn + std::max(2 * nao, int64_t{No} * nbf));
  double* A = Sset + nvec * nn;
  scatter_packed(A, Sset, sh, Dc, 0, 0, nvec, nao);
  if (msg_master) {
    store_read(D, 0, A + nao, nao * 8);
    store_read(Dc, 0, A, nao * 8);
    for (int64_t i = 0; i < nao; ++i) A[i] = 2.0 * A[nao + i] - A[i];
  }
  int2e_broadcast(A, nao, MSG_DOUBLE);
  int2e_block_gather_scatter(A, Sset, sh.first, sh.offs, 1, sh.S, nvec, 0, 1);
  read_active(A, C, nbf, Ni, No);
  mc_active_pair_products(A, Sset, sh.first, sh.offs, 2, sh.S, nvec, No, 0);
  for (int k = 0; k < np; ++k) scatter_packed(A, Sset, sh, Poo, k * nao * 8, 2 + np + k, nvec, nao);

  // Walk the records chunk by chunk; every chunk goes back where it came
  // from once its values are replaced.
  int64_t Rn = 0, Vn = 0;
  int32_t M = 0;
  store_read(stream, 0, &Rn, 8);
  store_read(stream, 8, &Vn, 8);
  store_read(stream, 16, &M, 4);
  const int64_t W = int2e_buffer_units(M), total = Rn + Vn, base = 24 + 4 * (int64_t{sh.S} + 1);
  double* rec = mem_alloc_n<double>(int64_t{M} + 1);
  double* buf = mem_alloc_n<double>(W);
  int64_t start = 0, len = std::min(W, total), pos = 0;
  if (len > 0) store_read(stream, base, buf, len * 8);
  auto next_chunk = [&]() {
    store_write(stream, base + start * 8, buf, len * 8);
    start += len;
    len = std::min(W, total - start);
    store_read(stream, base + start * 8, buf, len * 8);
    pos = 0;
  };
  const int S = sh.S;
  for (int64_t r = 0; r < Rn; ++r) {
    if (pos == len) next_chunk();
    uint64_t word;
    std::memcpy(&word, buf + pos, 8);
    ++pos;
    int a, b, c, d;
    int2e_record_shells(word, &a, &b, &c, &d);
    if (a >= S || b >= S || c >= S || d >= S) {
      std::printf("\n%d: integral stream '%s': record %lld names the shells (%d %d|%d %d), the header %d shells\n",
                  msg_rank, stream, static_cast<long long>(r), a, b, c, d, S);
      msg_abort();
    }
    const int64_t n = int64_t{sh.sizes[a]} * sh.sizes[b] * sh.sizes[c] * sh.sizes[d];
    const int64_t pairs[6][2] = {{c, d}, {a, b}, {b, d}, {b, c}, {a, d}, {a, c}};
    const double* Sb[6];
    for (int i = 0; i < 6; ++i) Sb[i] = Sset + sh.offs[pairs[i][0] * S + pairs[i][1]] * nvec;
    mc_density_batch(rec, Sb, sh.sizes[a], sh.sizes[b], sh.sizes[c], sh.sizes[d], np);
    const int64_t here = std::min(n, len - pos);
    std::memcpy(buf + pos, rec, here * 8);
    pos += here;
    if (here < n) {
      next_chunk();
      std::memcpy(buf, rec + here, (n - here) * 8);
      pos = n - here;
    }
  }
  if (len > 0) store_write(stream, base + start * 8, buf, len * 8);
  mem_free(rec);
  mem_free(Sset);
  mem_free(sh.offs);
  int2e_stream_mark_density(stream, 1);
}
