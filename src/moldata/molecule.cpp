// Molecule record writer and reader, fragment neighbour lists, group
// partition and principal axes.
#include "moldata/molecule.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/linalg/jacobi.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// The arrays of the record in stored order: address, element count, type.
struct Field {
  // The reader writes through this pointer too, which is why it isn't const even though the writer
  // only reads from it.
  void* data;
  int64_t count;
  int type;  // MsgType
};
// Must equal the number of entries record_fields sets, since both the writer and the reader loop
// over the whole array.
constexpr int kFieldCount = 18;

// One table drives both directions: mol_record_write stores the arrays in this order and
// mol_record_read copies them back in it. A new, moved or resized entry changes the stored layout,
// so mol_record_bytes and kFieldCount must follow. The pointers in m must already be set, and M
// must be at least 1 because lists[0] is read.
void record_fields(const Molecule* m, Field* f) {
  const int64_t N = m->N, M = m->M;
  int i = 0;
  f[i++] = {m->Z, N, MSG_INT};
  f[i++] = {m->xyz, 3 * N, MSG_DOUBLE};
  f[i++] = {m->charge, N, MSG_DOUBLE};
  f[i++] = {m->exponent, N, MSG_DOUBLE};
  f[i++] = {m->normalisation, N, MSG_DOUBLE};
  f[i++] = {m->mass, N, MSG_DOUBLE};
  f[i++] = {m->frag_charge, M + 1, MSG_INT};
  f[i++] = {m->frag_mult, M + 1, MSG_INT};
  f[i++] = {m->frag_alpha, M, MSG_INT};
  f[i++] = {m->frag_beta, M, MSG_INT};
  f[i++] = {m->fragment, N, MSG_INT};
  f[i++] = {m->list_len, 2 * M, MSG_INT};
  // One entry covers the lists of all fragments, so lists[1], lists[2] and so on must follow
  // lists[0] directly, N ints apart.
  f[i++] = {m->lists[0], N * M, MSG_INT};
  f[i++] = {m->set_names, kMolNameBytes * N, MSG_BYTE};
  f[i++] = {m->type_names, kMolNameBytes * N, MSG_BYTE};
  f[i++] = {m->set_index, N, MSG_INT};
  f[i++] = {m->zmat, kMolZmatWords * N, MSG_INT};
  f[i++] = {m->k, kMolConnectWidth * N, MSG_INT};
}

int64_t type_bytes(int type) { return type == MSG_DOUBLE ? 8 : type == MSG_INT ? 4 : 1; }

// The seven ints of the stored head, in stored order.
struct HeadInts {
  int32_t point, N, alpha, beta, M, first_atoms, reserved;
};
// The struct is stored and reloaded as raw bytes, so padding or an extra member would shift
// everything behind it.
static_assert(sizeof(HeadInts) == 28, "stored head ints");

}  // namespace

// Constant part: 8 bytes of radius, 28 of head ints, and 8 for the extra entry 0 in the charge and
// multiplicity arrays. For N = 3 and M = 1 this gives 44 + 960 + 24 + 12 = 1040 bytes. The
// products are formed in 64 bits so that n * m cannot overflow an int.
int64_t mol_record_bytes(int N, int M) {
  const int64_t n = N, m = M;
  return 44 + 320 * n + 24 * m + 4 * n * m;
}

void mol_record_write(const char* store_name, const Molecule* molecule) {
  store_alloc(store_name, mol_record_bytes(molecule->N, molecule->M));
  const HeadInts head = {molecule->point, molecule->N, molecule->alpha, molecule->beta,
                         molecule->M,     molecule->first_atoms, 0};
  // Radius goes first and the head ints second, because the reader takes them from bytes 0 and 8.
  store_write(store_name, 0, &molecule->radius, 8);
  store_write(store_name, -1, &head, sizeof head);
  Field fields[kFieldCount];
  record_fields(molecule, fields);
  for (const Field& f : fields) store_write(store_name, -1, f.data, f.count * type_bytes(f.type));
}

// Carves one block into the per-atom and per-fragment int arrays. The caller chooses how many ints
// to reserve for neighbour lists; they sit between fragment and set_index, and their start is
// returned for the caller to divide up. m->Z is the start of the block, the other pointers lie
// inside it.
int* mol_alloc_atom_ints(Molecule* m, int64_t N, int64_t M, int64_t lists) {
  int* ints = mem_alloc_n<int>(N + 2 * (M + 1) + 2 * M + N + lists + N + kMolZmatWords * N + kMolConnectWidth * N);
  m->Z = ints;
  m->frag_charge = m->Z + N;
  m->frag_mult = m->frag_charge + M + 1;
  m->frag_alpha = m->frag_mult + M + 1;
  m->frag_beta = m->frag_alpha + M;
  m->fragment = m->frag_beta + M;
  int* room = m->fragment + N;
  m->set_index = room + lists;
  m->zmat = m->set_index + N;
  m->k = m->zmat + kMolZmatWords * N;
  return room;
}

// Seven doubles per atom: three coordinates, then charge, exponent, normalisation and mass. m->xyz
// and m->set_names are the starts of the two blocks.
void mol_alloc_atom_values(Molecule* m, int64_t N) {
  double* doubles = mem_alloc_n<double>(7 * N);
  m->xyz = doubles;
  m->charge = m->xyz + 3 * N;
  m->exponent = m->charge + N;
  m->normalisation = m->exponent + N;
  m->mass = m->normalisation + N;
  char* names = mem_alloc_n<char>(2 * kMolNameBytes * N);
  m->set_names = names;
  m->type_names = names + kMolNameBytes * N;
}

// With broadcast zero only the master loads the record; any other process keeps an empty buffer
// and ends in the abort below, so such a call belongs on the master alone.
Molecule* mol_record_read(int broadcast, const char* store_name) {
  // The whole record in one shared read: a process that already holds the
  // stored record receives only its stamp and size.
  std::vector<char> stored;
  if (broadcast) {
    store_read_shared_from(store_name, 0, &stored);
  } else if (msg_master) {
    // A negative size becomes an empty buffer, which then fails the N and M check.
    stored.resize(static_cast<size_t>(std::max<int64_t>(store_size(store_name), 0)));
    store_read(store_name, 0, stored.data(), static_cast<int64_t>(stored.size()));
  }
  // These zeros stay when the buffer is shorter than the head, so a truncated record is reported
  // as 0 atoms and 0 fragments.
  double radius = 0.0;
  HeadInts head{};
  if (stored.size() >= static_cast<size_t>(kMolHeadBytes)) {
    std::memcpy(&radius, stored.data(), 8);
    std::memcpy(&head, stored.data() + 8, sizeof head);
  }
  const int64_t N = head.N, M = head.M;
  if (N < 1 || M < 1) {
    std::printf("\n%d: Molecule record '%s': %d atoms, %d fragments?\n", msg_rank, store_name, head.N, head.M);
    msg_abort();
  }
  // Checked before the copy loop, which advances through the buffer by field sizes alone. Surplus
  // bytes at the end are accepted.
  if (static_cast<int64_t>(stored.size()) < mol_record_bytes(head.N, head.M)) {
    std::printf("\n%d: Molecule record '%s': %lld bytes for %d atoms and %d fragments?\n", msg_rank, store_name,
                static_cast<long long>(stored.size()), head.N, head.M);
    msg_abort();
  }

  Molecule* m = static_cast<Molecule*>(mem_alloc(sizeof(Molecule)));
  m->radius = radius;
  m->point = head.point;
  m->N = head.N;
  m->M = head.M;
  m->first_atoms = head.first_atoms;
  m->reserved = head.reserved;
  m->alpha = head.alpha;
  m->beta = head.beta;
  m->lists = mem_alloc_n<int*>(M);

  // One int block, one double block, one byte block, each in the order of
  // the fields it holds.
  m->list_len = mol_alloc_atom_ints(m, N, M, 2 * M + N * M);
  // The reserved room holds the 2M lengths first, then M lists of N ints each, which keeps the
  // lists contiguous as record_fields needs.
  int* block = m->list_len + 2 * M;
  for (int64_t f = 0; f < M; ++f) m->lists[f] = block + f * N;

  mol_alloc_atom_values(m, N);

  Field fields[kFieldCount];
  record_fields(m, fields);
  const char* from = stored.data() + kMolHeadBytes;
  for (const Field& f : fields) {
    const int64_t bytes = f.count * type_bytes(f.type);
    if (bytes > 0) std::memcpy(f.data, from, static_cast<size_t>(bytes));
    from += bytes;
  }
  return m;
}

// Each fragment gets n slots: its own atoms in ascending order, then outside atoms nearer than
// radius to at least one of them. lengths holds the own count and the total. With fragment = {0,
// 0, 1} and atom 2 in reach of atom 1, fragment 0 gets the list 0, 1, 2 and lengths 2, 3.
void mol_group_neighbours(const double* xyz, const int* fragment, int* lists, int* lengths, int N, int M,
                          double radius) {
  const int64_t n = N;
  for (int64_t i = 0; i < n * M; ++i) lists[i] = 0;
  const double r2 = radius * radius;
  for (int f = 0; f < M; ++f) {
    int* list = lists + f * n;
    int own = 0;
    for (int i = 0; i < N; ++i)
      if (fragment[i] == f) list[own++] = i;
    int total = own;
    for (int j = 0; j < N; ++j) {
      if (fragment[j] == f) continue;
      // Only own atoms are tested, not neighbours already appended, so reach does not spread from
      // neighbour to neighbour. The break keeps j from being listed twice.
      for (int a = 0; a < own; ++a) {
        const double* x = xyz + 3 * list[a];
        const double* y = xyz + 3 * j;
        const double dx = x[0] - y[0], dy = x[1] - y[1], dz = x[2] - y[2];
        if (dx * dx + dy * dy + dz * dz < r2) {
          list[total++] = j;
          break;
        }
      }
    }
    lengths[2 * f] = own;
    lengths[2 * f + 1] = total;
  }
}

// Lowers the sum of -1/distance within groups by pairwise exchange, which draws near points
// together. Points at 0, 1, 10, 11 on a line with m = 2 start as groups 0,1,0,1 and end as
// 0,0,1,1. The result is a local optimum that depends on the input order. m must be at least 1.
void mol_partition_groups(const double* xyz, int* group, int n, int m) {
  if (n < 1) return;
  const int64_t nn = n;
  double* W = mem_alloc_n<double>(nn * nn);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) {
        W[i * nn + j] = 0.0;
        continue;
      }
      const double* x = xyz + 3 * i;
      const double* y = xyz + 3 * j;
      const double dx = x[0] - y[0], dy = x[1] - y[1], dz = x[2] - y[2];
      W[i * nn + j] = -1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  // Dealing out in turn fixes the sizes, at most one apart (7 points in 3 groups give 3, 2, 2);
  // later steps only exchange members, so the sizes stay.
  for (int i = 0; i < n; ++i) group[i] = i % m;

  for (int sweep = 0; sweep < 128; ++sweep) {
    int swaps = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        const int a = group[j], b = group[i];
        if (a == b) continue;
        // Coupling of j with group a plus i with group b, against the same
        // after the exchange.
        double ja = 0.0, ib = 0.0, jb = 0.0, ia = 0.0;
        const double* Wi = W + i * nn;
        const double* Wj = W + j * nn;
        for (int t = 0; t < n; ++t) {
          // The pair i, j is in different groups before and after the exchange, so its own term
          // never counts.
          if (t == i || t == j) continue;
          if (group[t] == a) {
            ja += Wj[t];
            ia += Wi[t];
          } else if (group[t] == b) {
            ib += Wi[t];
            jb += Wj[t];
          }
        }
        const double current = ja + ib;
        const double swapped = jb + ia;
        // Demanding a gain of at least 1e-10 stops rounding noise from swapping equal arrangements
        // back and forth until the sweep limit.
        if (swapped + 1e-10 <= current) {
          group[i] = a;
          group[j] = b;
          ++swaps;
        }
      }
    if (swaps == 0) break;
  }
  mem_free(W);
}

// Returns the first pair found closer than dmin, not necessarily the closest one, with *i < *j.
// The outputs stay untouched when the result is false.
bool mol_find_close_pair(const double* xyz, const int* Z, int N, bool dummies_count, double dmin, int* i, int* j,
                         double* d) {
  std::vector<int> order;
  for (int a = 0; a < N; ++a)
    if (dummies_count || Z[a] > 0) order.push_back(a);
  // Sorted by x, the inner loop can stop once the x gap alone reaches dmin. Index breaks ties, so
  // the order is fully determined.
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return xyz[3 * a] < xyz[3 * b] || (xyz[3 * a] == xyz[3 * b] && a < b); });
  for (size_t a = 0; a < order.size(); ++a)
    for (size_t b = a + 1; b < order.size() && xyz[3 * order[b]] - xyz[3 * order[a]] < dmin; ++b) {
      const int p = std::min(order[a], order[b]), q = std::max(order[a], order[b]);
      const double r =
          std::hypot(xyz[3 * p] - xyz[3 * q], xyz[3 * p + 1] - xyz[3 * q + 1], xyz[3 * p + 2] - xyz[3 * q + 2]);
      if (r < dmin) {
        *i = p;
        *j = q;
        *d = r;
        return true;
      }
    }
  return false;
}

// Centroid and inertia tensor with unit weight per point, so masses play no part. T is the packed
// lower triangle xx, yx, yy, zx, zy, zz; points at x = 1 and x = -1 give 0, 0, 2, 0, 0, 2.
void mol_point_moments(const double* xyz, int n, double* c, double* T) {
  for (int x = 0; x < 3; ++x) c[x] = 0.0;
  for (int i = 0; i < n; ++i)
    for (int x = 0; x < 3; ++x) c[x] += xyz[3 * i + x];
  for (int x = 0; x < 3; ++x) c[x] = n > 0 ? c[x] / n : 0.0;
  for (int k = 0; k < 6; ++k) T[k] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double dx = xyz[3 * i] - c[0], dy = xyz[3 * i + 1] - c[1], dz = xyz[3 * i + 2] - c[2];
    T[0] += dy * dy + dz * dz;
    T[1] -= dx * dy;
    T[2] += dx * dx + dz * dz;
    T[3] -= dx * dz;
    T[4] -= dy * dz;
    T[5] += dx * dx + dy * dy;
  }
}

// Rows of R are the axes, and each atom is projected on them after the centroid is subtracted.
// xyz_out may be xyz_in, as an atom is read in full before it is written.
void mol_principal_axes(const double* xyz_in, double* xyz_out, double* centre_out, double* axes_out,
                        double* extent_out, int N) {
  double c[3], T[6];
  mol_point_moments(xyz_in, N, c, T);
  double R[9], e[3];
  eig_jacobi(T, R, e, 3, 0);
  const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                     R[2] * (R[3] * R[7] - R[4] * R[6]);
  // Negating one axis turns a reflection into a proper rotation, so the handedness of the molecule
  // is kept.
  if (det < 0.0)
    for (int x = 0; x < 3; ++x) R[x] = -R[x];

  double extent2 = 0.0;
  for (int i = 0; i < N; ++i) {
    const double d[3] = {xyz_in[3 * i] - c[0], xyz_in[3 * i + 1] - c[1], xyz_in[3 * i + 2] - c[2]};
    double p[3];
    for (int r = 0; r < 3; ++r) p[r] = R[3 * r] * d[0] + R[3 * r + 1] * d[1] + R[3 * r + 2] * d[2];
    const double len2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    if (len2 > extent2) extent2 = len2;
    if (xyz_out != nullptr)
      for (int r = 0; r < 3; ++r) xyz_out[3 * i + r] = p[r];
  }
  // centre_out governs both outputs: when it is given, axes_out must be valid too.
  if (centre_out != nullptr) {
    for (int x = 0; x < 3; ++x) centre_out[x] = c[x];
    for (int x = 0; x < 9; ++x) axes_out[x] = R[x];
  }
  if (extent_out != nullptr) *extent_out = std::sqrt(extent2);
}

// Stored indices are 0-based and end at the first negative entry or at full width; {0, 4, -1}
// prints k=1,5. An empty list prints just the newline.
void mol_print_k_list(const int* k, int atom) {
  const int* list = k + kMolConnectWidth * static_cast<int64_t>(atom);
  for (int s = 0; s < kMolConnectWidth && list[s] >= 0; ++s) std::printf(s == 0 ? "  k=%d" : ",%d", list[s] + 1);
  std::printf("\n");
}
