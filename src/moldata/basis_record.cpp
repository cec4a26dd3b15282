/*
 * Builds, stores and reloads a basis as one contiguous block: a head, a table of atom pointers,
 * the atom records, then the shell records and index tables. Assembly copies the records into the
 * block and numbers shells and functions, and the result can be written to the store as it stands.
 * Pointers inside the block hold only for its current address, so both assembly and reading
 * recompute them from the counts and then attach the atom positions, which stay outside the block.
 * The size formulas and the layout code describe the same arrays and must be changed together.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Smallest even number that is at least N + 1: 3 atoms give 4 and 4 atoms give 6. This leaves room
// for the end entry at index N in each pointer table.
int slots(int N) { return 2 * ((N + 2) / 2); }

// Advances p by n elements of T and returns the old position.
template <class T>
T* take(char*& p, int64_t n) {
  T* out = reinterpret_cast<T*>(p);
  p += n * static_cast<int64_t>(sizeof(T));
  return out;
}

// Points every array of the block at its place after the head, in the order
// of the body, and lays out the atom records; the counts must be set.
void rebuild(Basis* b, char* p) {
  const int N = b->N, S = b->S, P = slots(N);
  b->atoms = take<AtomBasis*>(p, P);
  for (int a = 0; a < N; ++a) {
    b->atoms[a] = reinterpret_cast<AtomBasis*>(p);
    // A copied record still carries the pointers of its source, so its arrays are relocated here.
    // Its size then leads to the next record.
    bas_record_layout(b->atoms[a]);
    p += b->atoms[a]->size;
  }
  // The end entry points just past the last record, which is also where the shell records begin.
  b->atoms[N] = reinterpret_cast<AtomBasis*>(p);
  b->shells = take<ShellRecord>(p, S + 1);
  b->atom_shells = take<ShellRecord*>(p, P);
  b->atom_ext = take<double>(p, N);
  b->atom_first = take<int32_t>(p, N + 1);
  b->atom_first2 = take<int32_t>(p, N + 1);
  b->atom_sq = take<int32_t>(p, N + 1);
  b->atom_first_shell = take<int32_t>(p, N + 1);
  b->shell_first = take<int32_t>(p, S + 1);
}

void link_positions(Basis* b, const double* xyz) {
  b->xyz = xyz;
  for (int s = 0; s <= b->S; ++s) {
    ShellRecord& shell = b->shells[s];
    // The end shell belongs to no atom, so it gets no position; its atom index N would lead past
    // the coordinates.
    shell.pos = s < b->S ? xyz + 3 * shell.atom : nullptr;
  }
  // Atoms without shells point at the next atom's first shell.
  for (int a = 0; a <= b->N; ++a) b->atom_shells[a] = b->shells + b->atom_first_shell[a];
}

}  // namespace

// Bytes of one atom record, counted as 4-byte and 8-byte elements in step with bas_record_layout
// and rounded up to a multiple of 8 so that the next record stays aligned. With four = 0, lmax =
// 0, E = 1, S = 2 and nfunc = 2 there are 13 integers and 18 doubles: 208 + 52 + 144 = 404,
// rounded to 408. From four = 2 on, the orbital arrays have twice the dimension.
int32_t bas_atom_basis_size(int four, int lmax, int E, int S, int nfunc) {
  const int64_t F = four < 2 ? nfunc : 2 * nfunc;
  const int64_t ints = 3LL * E + 2LL * S + static_cast<int64_t>(E) * S + 2LL * lmax + 4;
  const int64_t doubles = 2LL * E + 4LL * E * S + F * F + 2 * F;
  const int64_t bytes = (208 + 4 * ints + 8 * doubles + 7) / 8 * 8;
  if (bytes > INT32_MAX) {
    std::printf("\n basis record of %lld bytes is too large\n", static_cast<long long>(bytes));
    msg_abort();
  }
  return static_cast<int32_t>(bytes);
}

// Sets the array pointers of a record from its own E, S, lmax, nfunc and four, which must be
// filled in first. The doubles come before the integers so that they stay 8-byte aligned whatever
// the counts. No array contents are touched, so a record can be laid out again after each move.
void bas_record_layout(AtomBasis* r) {
  const int E = r->E, S = r->S;
  const int64_t F = r->four < 2 ? r->nfunc : 2 * r->nfunc;
  char* p = reinterpret_cast<char*>(r) + sizeof(AtomBasis);
  r->exps = take<double>(p, E);
  r->c1 = take<double>(p, static_cast<int64_t>(E) * S);
  r->c2 = take<double>(p, static_cast<int64_t>(E) * S);
  r->c3 = take<double>(p, static_cast<int64_t>(E) * S);
  r->c4 = take<double>(p, static_cast<int64_t>(E) * S);
  // The matrix pointers are aliases of c1 and c2 and take no space of their own.
  r->c1_matrix = r->c1;
  r->c2_matrix = r->c2;
  r->ext = take<double>(p, E);
  r->atomic_orbitals = take<double>(p, F * F);
  r->atomic_energies = take<double>(p, F);
  r->atomic_occupations = take<double>(p, F);
  r->l_high = take<int32_t>(p, E);
  r->l_low = take<int32_t>(p, E);
  r->con_l = take<int32_t>(p, S);
  r->con_first = take<int32_t>(p, S + 1);
  r->nz_count = take<int32_t>(p, E);
  r->nz_list = take<int32_t>(p, static_cast<int64_t>(E) * S);
  r->l_count = take<int32_t>(p, r->lmax + 1);
  r->l_first = take<int32_t>(p, r->lmax + 2);
}

// Writes one shell per contraction, packing its non-zero primitives to the front; coefficients
// (0.2, 0, 0.8) give nprim = 2 with the first and third exponents. Whether a primitive is kept
// depends on c1 alone, and c2 follows it. Atom, first function and position are left zero for the
// caller to fill in.
int bas_shell_records(ShellRecord* shells, const AtomBasis* r) {
  for (int c = 0; c < r->S; ++c) {
    ShellRecord& shell = shells[c];
    std::memset(&shell, 0, sizeof shell);
    shell.l = r->con_l[c];
    int n = 0;
    for (int e = 0; e < r->E; ++e) {
      const double c1 = r->c1[e * r->S + c];
      if (c1 == 0.0) continue;
      shell.exps[n] = r->exps[e];
      shell.c1[n] = c1;
      shell.c2[n] = r->c2[e * r->S + c];
      ++n;
    }
    shell.nprim = n;
  }
  return r->S;
}

// Atom a receives its own copy of pair_records[atom_pair[a]], so atoms sharing a pair do not share
// storage. The positions are only pointed to, not copied, and must outlive the basis.
Basis* bas_assemble(int N, const int* atom_pair, AtomBasis* const* pair_records, const double* positions) {
  int S = 0;
  int64_t records = 0;
  for (int a = 0; a < N; ++a) {
    S += pair_records[atom_pair[a]]->S;
    records += pair_records[atom_pair[a]]->size;
  }
  const int P = slots(N);
  // This sum has to cover everything rebuild places: head, two pointer tables of P entries, atom
  // records, S + 1 shell records and the tables per atom and per shell.
  const int64_t L = 136 + 16LL * P + records + 2600LL * (S + 1) + 28LL * N + 4LL * S + 24;
  if (L > INT32_MAX) {
    std::printf("\n basis of %d atoms needs %lld bytes, more than one record holds\n", N,
                static_cast<long long>(L));
    msg_abort();
  }
  char* block = static_cast<char*>(mem_alloc(L));
  // The whole block goes to the store later, so bytes that no array fills must have a defined
  // value too.
  std::memset(block, 0, static_cast<size_t>(L));
  Basis* b = reinterpret_cast<Basis*>(block);
  b->size = static_cast<int32_t>(L);
  b->N = N;
  b->S = S;
  // The atom records must be in place (with their sizes) before the rest of
  // the body can be located.
  {
    // Skips the head and the P atom pointers, landing where rebuild looks for the first record.
    char* p = block + sizeof(Basis) + 8LL * P;
    for (int a = 0; a < N; ++a) {
      const AtomBasis* src = pair_records[atom_pair[a]];
      std::memcpy(p, src, static_cast<size_t>(src->size));
      p += src->size;
    }
  }
  rebuild(b, block + sizeof(Basis));

  int s = 0, first = 0, lmax = 0, max_func = 0, sq = 0;
  for (int a = 0; a < N; ++a) {
    const AtomBasis* r = b->atoms[a];
    b->atom_first[a] = b->atom_first2[a] = first;
    b->atom_sq[a] = sq;
    b->atom_first_shell[a] = s;
    bas_shell_records(b->shells + s, r);
    for (int c = 0; c < r->S; ++c, ++s) {
      ShellRecord& shell = b->shells[s];
      shell.atom = a;
      shell.first = first;
      b->shell_first[s] = first;
      // Shells s, s, p of one atom start at functions 0, 1 and 2 and leave first at 5 for the next
      // atom.
      first += 2 * shell.l + 1;
      if (shell.l > lmax) lmax = shell.l;
    }
    const int nfunc = first - b->atom_first[a];
    if (nfunc > max_func) max_func = nfunc;
    // Offsets into a packed sequence of square atom blocks: atoms with 5 and 2 functions get
    // atom_sq 0 and 25, and the end entry is 29.
    sq += nfunc * nfunc;
  }
  // The end entries let the range of atom a or shell s be read as entry i up to entry i + 1,
  // without a special case for the last one.
  ShellRecord& end = b->shells[S];
  std::memset(&end, 0, sizeof end);
  end.first = first;
  end.atom = N;
  b->shell_first[S] = first;
  b->atom_first[N] = b->atom_first2[N] = first;
  b->atom_sq[N] = sq;
  b->atom_first_shell[N] = S;
  b->nfunc = first;
  b->lmax = lmax;
  b->max_atom_func = max_func;
  link_positions(b, positions);
  return b;
}

// Stores the squared distance at which exp(-alpha r^2) has fallen to eps, namely -ln(eps) / alpha.
// For eps = 1e-10 and alpha = 0.5 that is about 46.05. eps must be positive, and below 1 for a
// positive extent.
void bas_extent(AtomBasis* r, double eps) {
  const double t = -std::log(eps);
  for (int e = 0; e < r->E; ++e) r->ext[e] = t / r->exps[e];
}

// The length goes in front of the block so that a reader can allocate before it copies. The
// pointers are written along with the rest but mean nothing in the store.
void bas_record_write(const char* store_name, const Basis* block) {
  const int32_t L = block->size;
  store_alloc(store_name, static_cast<int64_t>(L) + 4);
  store_write(store_name, 0, &L, 4);
  store_write(store_name, 4, block, L);
}

Basis* bas_record_read(int broadcast, const char* store_name, const Molecule* molecule) {
  int32_t L = 0;
  char* block = nullptr;
  if (broadcast) {
    // Length and block in one shared read: only the stamp and size cross
    // again while the stored block is unchanged.
    std::vector<char> stored;
    store_read_shared_from(store_name, 0, &stored);
    // A stored record shorter than four bytes leaves L at 0 and is still rejected by the next
    // test, since that requires at least 4 + L bytes.
    if (stored.size() >= 4) std::memcpy(&L, stored.data(), 4);
    if (L < 0 || static_cast<int64_t>(stored.size()) < 4 + static_cast<int64_t>(L)) {
      std::printf("\n%d: basis record '%s': %lld bytes for a block of %d?\n", msg_rank, store_name,
                  static_cast<long long>(stored.size()), L);
      msg_abort();
    }
    block = static_cast<char*>(mem_alloc(L));
    std::memcpy(block, stored.data() + 4, static_cast<size_t>(L));
  } else {
    if (msg_master) store_read(store_name, 0, &L, 4);
    block = static_cast<char*>(mem_alloc(L));
    if (msg_master) store_read(store_name, 4, block, L);
  }
  Basis* b = reinterpret_cast<Basis*>(block);
  // The pointers just read belong to the writer's memory, so they are replaced before anything
  // follows them.
  rebuild(b, block + sizeof(Basis));
  link_positions(b, molecule->xyz);
  return b;
}

// Counts the parameters and, if both pointer arrays are given, pairs each free one with its slot.
// All exponents come first, then the non-zero coefficients except the first of each contraction,
// which is left out as fixed. For E = 3, S = 2 and 4 non-zero coefficients, 3 + 4 - 2 = 5 are
// free. A call with a null pointer array gives the counts needed to size the arrays.
void bas_count(Basis* basis, double* exponent_slots, double* coefficient_slots, double** exponent_ptrs,
               double** slot_ptrs, int* n_exponents, int* n_coefficients, int* n_free) {
  int ne = 0, nc = 0, nf = 0;
  for (int a = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    ne += r->E;
    nc += r->E * r->S;
    nf += r->E + r->nonzero - r->S;
  }
  *n_exponents = ne;
  *n_coefficients = nc;
  *n_free = nf;
  if (exponent_ptrs == nullptr || slot_ptrs == nullptr) return;
  int k = 0;
  for (int a = 0; a < basis->N; ++a) {
    AtomBasis* r = basis->atoms[a];
    for (int e = 0; e < r->E; ++e, ++k) {
      exponent_ptrs[k] = r->exps + e;
      slot_ptrs[k] = exponent_slots + k;
    }
  }
  int base = 0;
  for (int a = 0; a < basis->N; ++a) {
    AtomBasis* r = basis->atoms[a];
    for (int c = 0; c < r->S; ++c) {
      bool first_seen = false;
      for (int e = 0; e < r->E; ++e) {
        const int at = e * r->S + c;
        if (r->c1[at] == 0.0) continue;
        if (!first_seen) {
          first_seen = true;
          continue;
        }
        exponent_ptrs[k] = r->c1 + at;
        // Coefficient slots follow the full E by S matrices of all atoms, so skipped coefficients
        // leave gaps, whereas k runs without gaps.
        slot_ptrs[k] = coefficient_slots + base + at;
        ++k;
      }
      // The free count subtracts one coefficient per contraction, which fails for a contraction
      // that has none.
      if (!first_seen) {
        std::printf(" zero c\n");
        msg_abort();
      }
    }
    base += r->E * r->S;
  }
}
