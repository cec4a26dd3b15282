#include "integrals/twoel/pair_cache.hpp"

#include <algorithm>

#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"

AtomPairListCache::AtomPairListCache(AtomBasis* const* atoms, const double* xyz, int Nat, int deriv, double t)
    : atoms_(atoms), xyz_(xyz), deriv_(deriv), t_(t) {
  const int64_t npairs = int2e_pair_index(Nat, 0);
  kept_ = mem_alloc_n<AtomPairLists>(npairs);
  is_kept_ = mem_alloc_n<bool>(npairs);
  std::fill(is_kept_, is_kept_ + npairs, false);
  const int64_t reserve = mem_left() / 2;
  for (int X = 0; X < Nat; ++X)
    for (int Y = 0; Y <= X; ++Y) {
      const AtomPairLists l = build(X, Y);
      if (l.lists && mem_left() < reserve) {
        mem_free(l.lists);
        return;
      }
      kept_[int2e_pair_index(X, Y)] = l;
      is_kept_[int2e_pair_index(X, Y)] = true;
    }
}

AtomPairLists AtomPairListCache::build(int X, int Y) const {
  AtomPairLists l;
  l.nY = atoms_[Y]->S;
  if (atoms_[X]->S == 0 || atoms_[Y]->S == 0) return l;
  const double* x = xyz_ + 3 * X;
  const double* y = xyz_ + 3 * Y;
  if (deriv_ == 0) {
    prim_pair_list_contr(&l.lists, &l.counts, atoms_[Y], atoms_[X], y, x, 0, 1, t_);
    prim_pair_expand_4c(l.lists, atoms_[Y], atoms_[X], y, x);
  } else {
    prim_pair_list_contr(&l.lists, &l.counts, atoms_[Y], atoms_[X], y, x, 1, 7, t_);
    prim_pair_expand_4c_d1(l.lists, atoms_[Y], atoms_[X], y, x);
  }
  return l;
}

AtomPairLists AtomPairListCache::get(int X, int Y) const {
  const int64_t k = int2e_pair_index(X, Y);
  return is_kept_[k] ? kept_[k] : build(X, Y);
}

void AtomPairListCache::put(int X, int Y, const AtomPairLists& l) const {
  if (!is_kept_[int2e_pair_index(X, Y)] && l.lists) mem_free(l.lists);
}

void AtomPairListCache::release() {
  if (kept_) mem_free(kept_);
  kept_ = nullptr;
  is_kept_ = nullptr;
}
