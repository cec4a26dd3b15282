// Fitted Coulomb and exchange matrices of the two-component SCF from the
// complex three-index files, the fitted SCF driver and the fitted MP2
// energy.
//
// Three-index files (per process): index entry of int32, c1 orbital shells,
// c2 fitting shells, off[c1 + 1] (spinor functions), aoff[c2 + 1], n_own,
// the owned shells (c1 slots), then per owned shell n_J, J[c1], n_K, K[c2];
// data entry per owned shell and per function p of it the block V_p[q][K]
// = (q p|K) (q conjugated) over the listed partner functions q and fitting
// functions K (K fastest). Half-transformed files: the same head, then per
// owned shell n_K, K[c2]; data per function p: T_p[i][K] = (K|i p) over the
// transformed orbitals i (K fastest).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Applies op in pieces of at most 2^24 doubles, since the length is handed to msg_op as an int.
// For n = 2^25 + 3 that is three calls, the last with 3 doubles. The number of calls follows from
// n, so all processes must pass the same n.
void dop(double* d, int64_t n, int node, int op) {
  for (int64_t k = 0; k < n; k += 1 << 24)
    msg_op(d + k, static_cast<int>(std::min<int64_t>(1 << 24, n - k)), MSG_DOUBLE, node, op);
}
// Treats a complex array as 2n doubles, which suits sums and broadcasts because they act on real
// and imaginary parts separately; an ordering operation such as a minimum would mix up the parts.
void zop(cplx* v, int64_t n, int node, int op) { dop(reinterpret_cast<double*>(v), 2 * n, node, op); }

// Record of an owned shell in the input index: partner and fitting lists.
struct FitRecord {
  // nJ and nK count shells, fJ and fK the functions in those shells. The stored block has fJ x fK
  // elements, so data offsets need the function counts. J and K point into the index's raw array
  // and die with it.
  int nJ, nK;
  const int32_t* J;
  const int32_t* K;
  int fJ, fK;
};

// The shell lists occupy c1 and c2 slots however many are used, so n_K sits at a fixed place. With
// c1 = 3 and c2 = 2, n_J is rec[0], J starts at rec[1], n_K is rec[4], K starts at rec[5], and the
// next record is 7 entries on.
FitRecord record_at(const FitIndex& x, const int32_t* rec) {
  FitRecord r{rec[0], rec[1 + x.c1], rec + 1, rec + 2 + x.c1, 0, 0};
  for (int t = 0; t < r.nJ; ++t) r.fJ += x.nf(r.J[t]);
  for (int t = 0; t < r.nK; ++t) r.fK += x.na(r.K[t]);
  return r;
}

// Functions held by this process (sum over owned shells).
int64_t own_functions(const FitIndex& x) {
  int64_t f = 0;
  for (int s = 0; s < x.n_own; ++s) f += x.nf(x.owned[s]);
  return f;
}

// Every own function p, in the order of the data, with its record r and its
// stored block V_p (fJ x fK) read into V.
template <class Body>
void for_each_own_row(const FitIndex& x, const char* data, cplx* V, Body body) {
  // pos counts complex numbers, hence the factor 16 for bytes. Blocks have no stored offsets: they
  // are found only by adding up the sizes of the earlier ones, so no row may be skipped without
  // advancing pos. V is overwritten for the next p, and n m elements are enough for any block.
  int64_t pos = 0;
  const int32_t* rec = x.raw + x.head;
  for (int s = 0; s < x.n_own; ++s, rec += 2 + x.c1 + x.c2) {
    const FitRecord r = record_at(x, rec);
    const int sh = x.owned[s];
    const int64_t blk = static_cast<int64_t>(r.fJ) * r.fK;
    for (int p = x.off[sh]; p < x.off[sh + 1]; ++p) {
      store_read(data, 16 * pos, V, 16 * blk);
      pos += blk;
      body(r, p);
    }
  }
}

}  // namespace

// Reads the whole index into one array and sets pointers into it; the caller frees raw, after
// which off, aoff and owned are dead. The head length adds up as 2 + (c1 + 1) + (c2 + 1) + 1 + c1
// = 2 c1 + c2 + 5. Half-transformed files share this head, so they can be opened here too, but
// their records after it are shorter and must be walked differently.
FitIndex ref_zhf_fit_index(const char* name) {
  FitIndex x;
  const int64_t bytes = store_size(name);
  x.raw = mem_alloc_n<int32_t>(bytes / 4 + 1);
  store_read(name, 0, x.raw, bytes);
  x.c1 = x.raw[0];
  x.c2 = x.raw[1];
  x.off = x.raw + 2;
  x.aoff = x.off + x.c1 + 1;
  x.n_own = x.aoff[x.c2 + 1];
  x.owned = x.aoff + x.c2 + 2;
  x.head = 2LL * x.c1 + x.c2 + 5;
  return x;
}

// Computes v_K = sum_pq (q p|K) D(p, q) for nd densities stored one after another. Each process
// contributes its own p, so a shell owned by two processes would be counted twice.
void ref_zhf_fit_density_vector(const char* index, const char* data, const char* density, const char* vector_out,
                                int nd) {
  FitIndex x = ref_zhf_fit_index(index);
  const int64_t n = x.n(), m = x.m(), t = tri(n);
  cplx* D = mem_alloc_n<cplx>(t * nd);
  cplx* a = mem_alloc_n<cplx>(m * nd);
  cplx* V = mem_alloc_n<cplx>(n * m + 1);
  cplx* b = mem_alloc_n<cplx>(m + 1);
  cplx* Dp = mem_alloc_n<cplx>(n + 1);
  if (msg_master) store_read(density, 0, D, 16 * t * nd);
  zop(D, t * nd, 0, 'b');
  std::fill(a, a + m * nd, cplx(0.0, 0.0));
  for_each_own_row(x, data, V, [&](const FitRecord& r, int p) {
    for (int d = 0; d < nd; ++d) {
      // D is packed by columns with row <= column, and the other half comes from D being
      // Hermitian: D(0, 2) is element tri(2) + 0 = 3, while D(2, 1) is the conjugate of element
      // tri(2) + 1 = 4. Dp is compressed to the record's partner list so that it lines up with the
      // rows of V.
      const cplx* Dd = D + d * t;
      int q0 = 0;
      for (int u = 0; u < r.nJ; ++u)
        for (int q = x.off[r.J[u]]; q < x.off[r.J[u] + 1]; ++q, ++q0)
          Dp[q0] = p <= q ? Dd[tri(q) + p] : std::conj(Dd[tri(p) + q]);  // D(p, q)
      // The sum runs over the compressed fitting list first and is then scattered to global
      // positions k, as the record may list just part of the m fitting functions.
      std::fill(b, b + r.fK, cplx(0.0, 0.0));
      for (int q = 0; q < r.fJ; ++q)
        for (int k = 0; k < r.fK; ++k) b[k] += V[static_cast<int64_t>(q) * r.fK + k] * Dp[q];
      int k0 = 0;
      for (int u = 0; u < r.nK; ++u)
        for (int k = x.aoff[r.K[u]]; k < x.aoff[r.K[u] + 1]; ++k, ++k0) a[d * m + k] += b[k0];
    }
  });
  // Swapping p and q conjugates a term, so the full double sum is real. One process's share need
  // not be, but taking real parts before the global sum gives the same result and halves the data
  // sent.
  std::vector<double> out(m * nd);
  for (int64_t k = 0; k < m * nd; ++k) out[k] = a[k].real();
  dop(out.data(), m * nd, 0, '+');
  if (msg_master) store_write(vector_out, 0, out.data(), 8 * m * nd);
  mem_free(x.raw);
}

// Builds J = sum_K d_K (p q|K) as a packed Hermitian matrix for nd coefficient vectors. The
// coefficients are needed on the master only; they are broadcast here.
void ref_zhf_fit_coulomb(const char* index, const char* data, const char* coulomb_out, const char* coefficients,
                         int nd) {
  FitIndex x = ref_zhf_fit_index(index);
  const int64_t n = x.n(), m = x.m(), t = tri(n);
  double* c = mem_alloc_n<double>(m * nd);
  cplx* J = mem_alloc_n<cplx>(t * nd);
  cplx* V = mem_alloc_n<cplx>(n * m + 1);
  cplx* dK = mem_alloc_n<cplx>(m + 1);
  cplx* u = mem_alloc_n<cplx>(n + 1);
  if (msg_master) store_read(coefficients, 0, c, 8 * m * nd);
  dop(c, m * nd, 0, 'b');
  std::fill(J, J + t * nd, cplx(0.0, 0.0));
  for_each_own_row(x, data, V, [&](const FitRecord& r, int p) {
    for (int d = 0; d < nd; ++d) {
      int k0 = 0;
      for (int w = 0; w < r.nK; ++w)
        for (int k = x.aoff[r.K[w]]; k < x.aoff[r.K[w] + 1]; ++k, ++k0) dK[k0] = c[d * m + k];
      // u_q = sum_K conj(V_p[q][K]) d_K
      for (int q = 0; q < r.fJ; ++q) {
        cplx acc = 0.0;
        for (int k = 0; k < r.fK; ++k) acc += std::conj(V[static_cast<int64_t>(q) * r.fK + k]) * dK[k];
        u[q] = acc;
      }
      // Elements are assigned, not added. Inside p's own shell a pair is met twice: with 3 and 4
      // in one shell, row p = 3 with q = 4 and row p = 4 with q = 3 both write element tri(4) + 3
      // = 13, with the same value. Using += would double it.
      cplx* Jd = J + d * t;
      int q0 = 0;
      for (int w = 0; w < r.nJ; ++w) {
        // Partner shells must be listed in ascending order: the first one starting above p ends
        // the loop, because its pairs are produced from the rows of the larger function.
        if (x.off[r.J[w]] > p) break;
        for (int q = x.off[r.J[w]]; q < x.off[r.J[w] + 1]; ++q, ++q0) {
          if (q <= p)
            Jd[tri(p) + q] = u[q0];
          else
            Jd[tri(q) + p] = std::conj(u[q0]);
        }
      }
    }
  });
  // Element tri(p) + q, q <= p, stands for row q and column p, but u_q is J(p, q). One conjugation
  // at the end turns the whole triangle into the convention used for the density.
  for (int64_t k = 0; k < t * nd; ++k) J[k] = std::conj(J[k]);
  zop(J, t * nd, 0, '+');
  if (msg_master) store_write(coulomb_out, 0, J, 16 * t * nd);
  mem_free(x.raw);
}

// Contracts the partner index q with orbitals first to first + count - 1 and writes a matching
// pair of index and data files on each process.
void ref_zhf_fit_half_transform(const char* half_index, const char* half_data, const char* index, const char* data,
                                const char* orbitals, int first, int count) {
  FitIndex x = ref_zhf_fit_index(index);
  const int64_t n = x.n(), m = x.m(), fown = own_functions(x);
  // Upper bounds: the index reserves a record per owned function although one per owned shell is
  // written, and the data assumes that all m fitting functions are listed. The floor of 16 bytes
  // avoids an empty entry when count or fown is zero.
  store_alloc(half_index, 4 * (x.c2 + 2LL * x.c1 + 5 + (x.c2 + 1LL) * fown));
  store_alloc(half_data, std::max<int64_t>(16LL * count * m * fown, 16));
  store_write(half_index, 0, x.raw, 4 * x.head);
  cplx* C = mem_alloc_n<cplx>(n * std::max(count, 1));
  cplx* B = mem_alloc_n<cplx>(n * std::max(count, 1));
  cplx* V = mem_alloc_n<cplx>(n * m + 1);
  cplx* T = mem_alloc_n<cplx>(std::max<int64_t>(count, 1) * m);
  if (msg_master) store_read(orbitals, 16 * n * first, C, 16 * n * count);
  zop(C, n * count, 0, 'b');
  // C(q, i) conjugated; B(q', i) the partner rows of a record.
  for (int64_t k = 0; k < n * count; ++k) C[k] = std::conj(C[k]);
  // pin and pout count complex numbers in the input and output data, while hpos is already in
  // bytes.
  int64_t pin = 0, pout = 0, hpos = 4 * x.head;
  const int32_t* rec = x.raw + x.head;
  for (int s = 0; s < x.n_own; ++s, rec += 2 + x.c1 + x.c2) {
    const FitRecord r = record_at(x, rec);
    const int sh = x.owned[s];
    // n_K and its c2 list slots are adjacent in the input record, so one write of 1 + c2 integers
    // copies both; the partner list is dropped because q is summed away.
    store_write(half_index, hpos, rec + 1 + x.c1, 4 * (1LL + x.c2));
    hpos += 4 * (1LL + x.c2);
    int q0 = 0;
    // Picks the orbital rows of the listed partners, giving an fJ x count matrix whose row order
    // equals that of V_p. It depends on the shell only and serves all its functions p.
    for (int w = 0; w < r.nJ; ++w)
      for (int q = x.off[r.J[w]]; q < x.off[r.J[w] + 1]; ++q, ++q0)
        for (int i = 0; i < count; ++i) B[static_cast<int64_t>(i) * r.fJ + q0] = C[static_cast<int64_t>(i) * n + q];
    const int64_t blk = static_cast<int64_t>(r.fJ) * r.fK;
    for (int p = x.off[sh]; p < x.off[sh + 1]; ++p) {
      store_read(data, 16 * pin, V, 16 * blk);
      pin += blk;
      // T(K, i) = sum_q V(K, q) conj(C(q, i)): V_p read as the fK x fJ matrix.
      if (count > 0 && r.fK > 0) {
        // An empty partner list means a zero sum, yet T must still be cleared and written: the
        // reader expects count x fK elements for this p.
        if (r.fJ > 0)
          mat_zmult_kernel(V, B, T, r.fK, r.fJ, count, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);
        else
          std::fill(T, T + static_cast<int64_t>(count) * r.fK, cplx(0.0, 0.0));
      }
      store_write(half_data, 16 * pout, T, 16LL * count * r.fK);
      pout += static_cast<int64_t>(count) * r.fK;
    }
  }
  mem_free(x.raw);
}

// Forms minus the exchange matrix, for each occupied orbital i as B_i^H V^-1 B_i with B_i(K, p) =
// (K|i p). The half-transformed files must hold exactly nocc orbitals, since the read offsets are
// computed from nocc.
void ref_zhf_fit_exchange(const char* exchange_out, const char* half_index, const char* half_data,
                          const char* inverse_metric, int nocc) {
  FitIndex x = ref_zhf_fit_index(half_index);
  const int64_t n = x.n(), m = x.m(), t = tri(n), fown = own_functions(x);
  double* Vi = mem_alloc_n<double>(tri(m));
  if (msg_master) store_read(inverse_metric, 0, Vi, 8 * tri(m));
  dop(Vi, tri(m), 0, 'b');
  // Own functions' global indices in order.
  int32_t* gidx = mem_alloc_n<int32_t>(fown + 1);
  {
    int64_t k = 0;
    for (int s = 0; s < x.n_own; ++s)
      for (int p = x.off[x.owned[s]]; p < x.off[x.owned[s] + 1]; ++p) gidx[k++] = p;
  }
  cplx* Z = mem_alloc_n<cplx>(m * fown + 1);
  cplx* Y = mem_alloc_n<cplx>(m * n);
  cplx* A = mem_alloc_n<cplx>(n * fown + 1);
  cplx* T = mem_alloc_n<cplx>(static_cast<int64_t>(std::max(nocc, 1)) * m);
  cplx* P = mem_alloc_n<cplx>(t);
  // Batch of occupied orbitals from the free arena; a process without own
  // functions has no bound and takes nocc; every process takes the minimum.
  int64_t b = nocc;
  // Measured after the other work arrays are taken, so that Bb gets what is left. With m = 100,
  // fown = 20 and room for 6250 complex numbers, b = 6250 / 2001 = 3, and Bb needs 6001. The + 1
  // covers the extra element of Bb.
  if (fown > 0) b = (mem_left() / 16) / (m * fown + 1);
  b = std::max<int64_t>(1, std::min<int64_t>(b, std::max(nocc, 1)));
  msg_op(&b, 1, MSG_INT64, 0, '<');
  msg_op(&b, 1, MSG_INT64, 0, 'b');
  cplx* Bb = mem_alloc_n<cplx>(b * m * fown + 1);
  std::fill(A, A + n * fown, cplx(0.0, 0.0));
  for (int i0 = 0; i0 < nocc; i0 += static_cast<int>(b)) {
    const int bb = static_cast<int>(std::min<int64_t>(b, nocc - i0));
    std::fill(Bb, Bb + b * m * fown, cplx(0.0, 0.0));
    // Each batch reads the half-transformed data again from the start and keeps bb of the nocc
    // orbitals; nocc = 10 with b = 4 takes three passes of 4, 4 and 2.
    int64_t pos = 0, hp = x.head, pp = 0;
    for (int s = 0; s < x.n_own; ++s) {
      const int nK = x.raw[hp];
      const int32_t* K = x.raw + hp + 1;
      hp += 1 + x.c2;
      int fK = 0;
      for (int w = 0; w < nK; ++w) fK += x.na(K[w]);
      for (int p = x.off[x.owned[s]]; p < x.off[x.owned[s] + 1]; ++p, ++pp) {
        store_read(half_data, 16 * pos, T, 16LL * nocc * fK);
        pos += static_cast<int64_t>(nocc) * fK;
        for (int k = 0; k < bb; ++k) {
          // Fitting functions not listed for this shell keep the zeros filled in above, so B_i can
          // be multiplied as a dense m x fown matrix.
          cplx* Bi = Bb + static_cast<int64_t>(k) * m * fown + pp * m;  // B_i(., p'), m long
          int k0 = 0;
          for (int w = 0; w < nK; ++w)
            for (int kk = x.aoff[K[w]]; kk < x.aoff[K[w] + 1]; ++kk, ++k0)
              Bi[kk] = T[static_cast<int64_t>(i0 + k) * fK + k0];
        }
      }
    }
    for (int k = 0; k < bb; ++k) {
      const cplx* Bi = Bb + static_cast<int64_t>(k) * m * fown;
      if (fown > 0) mat_mult_kernel_rc(Vi, Bi, Z, m, m, fown, 0, 1, 1, 1.0, 0.0);
      // Each process puts its columns of V^-1 B_i at their global places; the sum then acts as a
      // gather and the broadcast gives everyone all n columns. A process without own functions
      // skips the products but must still join both operations.
      std::fill(Y, Y + m * n, cplx(0.0, 0.0));
      for (int64_t q = 0; q < fown; ++q) std::copy(Z + q * m, Z + (q + 1) * m, Y + gidx[q] * m);
      zop(Y, m * n, 0, '+');
      zop(Y, m * n, 0, 'b');
      // A(p, q') += sum_K conj(Y(K, p)) B_i(K, q')
      if (fown > 0) mat_zmult_kernel(Y, Bi, A, n, m, fown, -1, 1, 1, 1.0, 0.0, 1.0, 0.0);
    }
  }
  std::fill(P, P + t, cplx(0.0, 0.0));
  // Column q of A belongs to global function g, and the rows up to g fill the packed column.
  // Columns owned elsewhere stay zero until the sum.
  for (int64_t q = 0; q < fown; ++q) {
    const int64_t g = gidx[q];
    for (int64_t r = 0; r <= g; ++r) P[tri(g) + r] = A[q * n + r];
  }
  zop(P, t, 0, '+');
  if (msg_master) {
    for (int64_t k = 0; k < t; ++k) P[k] = -P[k];
    store_write(exchange_out, 0, P, 16 * t);
  }
  mem_free(x.raw);
}

// Prepares the work entries, hands the Fock build to the SCF iterations as a callback, and ends
// the run through the convergence check if the orbital gradient is above threshold.
void ref_zhf_scf_fitted(const char* overlap, const char* hamiltonian, const char* fit_data, const char* fit_index,
                        const char* inverse_metric, const char* orbitals, const char* energies, const char* density,
                        const char* fock, const char* fit_coefficients, const char* fit_vector,
                        const char* half_data, const char* half_index, double* energy_out, int n, int nocc, int m,
                        int max_iterations, double nuclear_energy, double threshold) {
  static const char* const timers[] = {"Coulomb Matrix", "Transformation (m|nn) -> (m|no)",
                                       "Transformation (m|no) -> (m|oo)", "Exchange Matrix", "SCF Equations"};
  for (const char* tname : timers) timer_op(tname, '0');
  timer_op("SCF Equations", '-');
  const int nv = n - nocc;
  const int64_t nvo = static_cast<int64_t>(nv) * nocc, tri = static_cast<int64_t>(n) * (n + 1) / 2;
  if (msg_master) {
    std::printf("\n HF: No=%d N=%d\n", nocc, n);
    // The gradient record first: the work arrays above it are freed in turn.
    store_write_double("scf_Gmax", 0.0);
    store_alloc("scf_Gvo", std::max<int64_t>(48 * nvo, 16));
    store_alloc("scf_Xvo", std::max<int64_t>(16 * nvo, 16));
    store_alloc("scf_Avo", std::max<int64_t>(8 * nvo, 8));
    store_alloc("scf_Zvo", std::max<int64_t>(32 * static_cast<int64_t>(max_iterations) * nvo, 16));
    store_alloc("scf_Jnn", 16 * tri);
  }
  // One Fock matrix and its energy.
  auto fock_energy = [&] {
    // The Coulomb part is built from the density and the exchange part from the orbitals, so both
    // entries must describe the same occupied space when this is called. All processes must call
    // it; the energy is returned on the master, 0.0 elsewhere.
    timer_op("Coulomb Matrix", '-');
    ref_zhf_fit_density_vector(fit_index, fit_data, density, fit_vector, 1);
    if (msg_master) {
      std::vector<double> Vi(static_cast<size_t>(m) * (m + 1) / 2), v(m), d(m, 0.0);
      store_read(inverse_metric, 0, Vi.data(), 8 * static_cast<int64_t>(Vi.size()));
      store_read(fit_vector, 0, v.data(), 8 * static_cast<int64_t>(m));
      // d = V^-1 v, V^-1 packed symmetric.
      for (int K = 0; K < m; ++K)
        for (int L = 0; L < m; ++L) {
          // Picks the stored half of the symmetric matrix: K = 1, L = 3 gives element 3 * 4 / 2 +
          // 1 = 7.
          const int64_t hi = std::max(K, L), lo = std::min(K, L);
          d[K] += Vi[hi * (hi + 1) / 2 + lo] * v[L];
        }
      store_write(fit_coefficients, 0, d.data(), 8 * static_cast<int64_t>(m));
    }
    ref_zhf_fit_coulomb(fit_index, fit_data, "scf_Jnn", fit_coefficients, 1);
    timer_op("Coulomb Matrix", '+');
    timer_op("Transformation (m|nn) -> (m|no)", '-');
    ref_zhf_fit_half_transform(half_index, half_data, fit_index, fit_data, orbitals, 0, nocc);
    timer_op("Transformation (m|nn) -> (m|no)", '+');
    timer_op("Exchange Matrix", '-');
    ref_zhf_fit_exchange(fock, half_index, half_data, inverse_metric, nocc);
    timer_op("Exchange Matrix", '+');
    double e1 = 0.0, ej = 0.0, ek = 0.0, e = 0.0;
    // At this point fock holds just the negated exchange, so ek must be traced before J and the
    // one-electron matrix are added below. The halves undo the double counting of pairs: with
    // nuclear energy 1, e1 = -10, ej = 6 and ek = -2 the energy is 1 - 10 + 3 - 1 = -7.
    ref_zhf_trace(hamiltonian, density, &e1, 0, 0, n);
    ref_zhf_trace("scf_Jnn", density, &ej, 0, 0, n);
    ref_zhf_trace(fock, density, &ek, 0, 0, n);
    if (msg_master) {
      e = nuclear_energy + e1 + 0.5 * ej + 0.5 * ek;
      ref_zhf_store_axpy(fock, fock, "scf_Jnn", 0, 0, 0, tri, 1.0, 1.0);
      ref_zhf_store_axpy(fock, fock, hamiltonian, 0, 0, 0, tri, 1.0, 1.0);
    }
    return e;
  };
  const double energy = ref_zhf_scf_iterations(overlap, orbitals, energies, density, fock, n, nocc, max_iterations,
                                               threshold, fock_energy);
  // These entries are created inside the Fock build on each process, so they are freed outside the
  // master's branch, and only if a build took place.
  if (store_exists(half_data)) {
    store_free(half_data);
    store_free(half_index);
  }
  double gmax = 0.0;
  if (msg_master) {
    // Freed in the reverse order of allocation; scf_Gmax, created first, stays and is read next.
    for (const char* name : {"scf_Jnn", "scf_Zvo", "scf_Avo", "scf_Xvo", "scf_Gvo"}) store_free(name);
    *energy_out = energy;
    gmax = store_read_double("scf_Gmax");
  }
  // Processes other than the master pass gmax = 0.0, so the master's values are the meaningful
  // ones. A NaN gradient fails the comparison and counts as not converged.
  msg_require_converged(gmax <= threshold ? 1 : 0, "The SCF", "orbital gradient", gmax, threshold,
                        "no results on its orbitals (raise $scf iterations)");
  timer_op("SCF Equations", '+');
  for (const char* tname : timers) timer_op(tname, 'r');
}
