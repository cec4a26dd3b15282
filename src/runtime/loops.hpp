// Loops over the elements of a four-index block.
#pragma once

#include <type_traits>

// Calls f(p, q, r, s) for every element of an n0 x n1 x n2 x n3 block, in
// storage order (s fastest), with indices of type I (callers name it:
// for_each4<int64_t>(...)).
template <class I, class F>
void for_each4(std::type_identity_t<I> n0, std::type_identity_t<I> n1, std::type_identity_t<I> n2,
               std::type_identity_t<I> n3, const F& f) {
  for (I p = 0; p < n0; ++p)
    for (I q = 0; q < n1; ++q)
      for (I r = 0; r < n2; ++r)
        for (I s = 0; s < n3; ++s) f(p, q, r, s);
}
