// Connectivity from distance thresholds and the generation of coordinate
// lists from the bonds of one or two geometries.
#include "geometry/intcoord/ic_generate.hpp"

#include <cmath>
#include <cstdio>

#include "geometry/intcoord/ic_prim_util.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/units.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// Row length of the generator's neighbour table; the 67 ints per atom reserved in Generator::run
// contain this 64 and must grow with it.
constexpr int kMaxNeighbours = 64;

// Hydrogen-bond partner distance in bohr (N, O, F, S; 0 otherwise).
double hbond_distance(int Z) {
  // The numbers are in angstrom and the division turns them into bohr: 1.91 becomes about 3.61.
  switch (Z) {
    case 7:
      return 1.91 / kAngstromPerBohr;
    case 8:
      return 1.89 / kAngstromPerBohr;
    case 9:
      return 1.78 / kAngstromPerBohr;
    case 16:
      return 2.44 / kAngstromPerBohr;
    default:
      return 0.0;
  }
}

[[noreturn]] void fatal(const char* text) {
  std::printf("%s", text);
  msg_abort();
}

// A row of the bond table is full: atom a would get more than maxnb
// partners. joining: the bond comes from the joining of fragments.
[[noreturn]] void too_many_bonds(int a, int maxnb, bool joining) {
  std::printf(" too many bonds.\n atom %d would have more than %d partners in the bond table of the generated internal"
              " coordinates%s: give the coordinates with coordinates= in $optimize, or cartesian=1 there for an"
              " optimisation without constraints\n",
              a + 1, maxnb,
              joining ? " (separate fragments are joined by bonds between all their atoms within 1.3 times their"
                        " closest distance)"
                      : "");
  msg_abort();
}

double distance(const double* xyz, int a, int b) { return ic_stretch_value(xyz + 3 * a, xyz + 3 * b); }

int occurrences(const int* row, int n, int atom) {
  int k = 0;
  for (int e = 0; e < n; ++e) k += (row[e] == atom);
  return k;
}

// Adds the bond a-b unless it is there: b to a's row, then a to b's row.
void add_bond_checked(int* nbr, int* count, int maxnb, int a, int b) {
  // A sound bond is found once in each row, which gives 2, and a new one gives 0. A sum of 1 means
  // that the table has lost its symmetry, on which label_components and the chain walk rely.
  const int seen = occurrences(nbr + maxnb * a, count[a], b) + occurrences(nbr + maxnb * b, count[b], a);
  if (seen == 2) return;
  if (seen == 1) fatal("connect?\n");
  // Both rows are checked before either is written, so no bond is ever entered on one side only.
  if (count[a] >= maxnb || count[b] >= maxnb) too_many_bonds(count[a] >= maxnb ? a : b, maxnb, false);
  nbr[maxnb * a + count[a]++] = b;
  nbr[maxnb * b + count[b]++] = a;
}

// Connected components: label[a] = component, numbered from the lowest atom.
void label_components(int* label, const int* nbr, const int* count, int natoms, int maxnb) {
  for (int a = 0; a < natoms; ++a) label[a] = -1;
  int next = 0;
  for (int start = 0; start < natoms; ++start) {
    if (label[start] >= 0) continue;
    label[start] = next;
    // Sweeps repeat until one adds no atom, because a label may have to travel against the atom
    // order. For the chain 0-3-2-1 the sweeps add atom 3, then 2, then 1, and a fourth finds
    // nothing. Each atom looks only at its own row, so bonds must be symmetric.
    for (bool grew = true; grew;) {
      grew = false;
      for (int a = 0; a < natoms; ++a) {
        if (label[a] >= 0) continue;
        for (int e = 0; e < count[a]; ++e) {
          if (label[nbr[maxnb * a + e]] == next) {
            label[a] = next;
            grew = true;
            break;
          }
        }
      }
    }
    ++next;
  }
}

}  // namespace

double ic_bond_threshold(int Z1, int Z2, int covalent, double scale) {
  const double r1 = mol_covalent_radius(Z1), r2 = mol_covalent_radius(Z2);
  // For equal radii the second term is scale times the sum: r1 = r2 = 1.4 with scale 0.3 gives 2.8
  // + 0.84 = 3.64, or 1.3 times 2.8. Unequal radii get a smaller margin.
  if (covalent) return (r1 + r2) + 4.0 * scale * r1 * r2 / (r1 + r2);
  const int lo = Z1 < Z2 ? Z1 : Z2, hi = Z1 < Z2 ? Z2 : Z1;
  // A partner without a tabulated distance contributes 0, which leaves 0.6 r(H) at scale 0.3. That
  // is below the covalent threshold of the same pair, so no additional bond comes from it.
  if (lo == 1 && hi >= 2) return hbond_distance(hi) + 2.0 * scale * mol_covalent_radius(1);
  return 0.0;
}

void ic_connectivity(int* nbr, int* count, const double* xyz, const int* Z, int natoms, int maxnb) {
  // Covalent bonds.
  for (int a = 0; a < natoms; ++a)
    for (int b = 0; b < a; ++b)
      if (distance(xyz, a, b) <= ic_bond_threshold(Z[b], Z[a], 1, 0.3)) add_bond_checked(nbr, count, maxnb, a, b);

  // Hydrogen bonds between atoms without a common neighbour.
  for (int a = 0; a < natoms; ++a) {
    for (int b = 0; b < a; ++b) {
      if (!(distance(xyz, a, b) <= ic_bond_threshold(Z[b], Z[a], 0, 0.3))) continue;
      // Two atoms that share a neighbour are already tied through it by a bond angle. The rows
      // include hydrogen bonds added earlier in this loop, so the atom order can affect the
      // result.
      int common = 0;
      for (int e = 0; e < count[a]; ++e) common += occurrences(nbr + maxnb * b, count[b], nbr[maxnb * a + e]);
      if (common == 0) add_bond_checked(nbr, count, maxnb, a, b);
    }
  }

  // Join the fragments.
  int* label = static_cast<int*>(mem_alloc(int64_t(natoms > 0 ? natoms : 1) * sizeof(int)));
  label_components(label, nbr, count, natoms, maxnb);
  // Each pass merges two fragments, so F fragments take F - 1 passes. The search ends when no pair
  // with different labels is found.
  for (;;) {
    double dmin = 1e10;
    int amin = -1, bmin = -1;
    for (int a = 0; a < natoms; ++a) {
      for (int b = 0; b < a; ++b) {
        if (label[a] == label[b]) continue;
        const double d = distance(xyz, a, b);
        if (d < dmin) dmin = d, amin = a, bmin = b;
      }
    }
    if (amin < 0) break;
    const int A = label[amin], B = label[bmin];
    for (int x = 0; x < natoms; ++x) {
      if (label[x] != A) continue;
      for (int y = 0; y < natoms; ++y) {
        // With dmin = 4.0 bohr, every pair between the two fragments up to 5.2 bohr is bonded.
        // Atoms with different labels share no bond yet, so no duplicate check is needed here.
        if (label[y] != B || distance(xyz, x, y) > 1.3 * dmin) continue;
        if (count[x] >= maxnb || count[y] >= maxnb) too_many_bonds(count[x] >= maxnb ? x : y, maxnb, true);
        nbr[maxnb * x + count[x]++] = y;
        nbr[maxnb * y + count[y]++] = x;
      }
    }
    // Relabelling waits until all bonds of this pair of fragments are in, since the loops above
    // select atoms by the old labels.
    for (int x = 0; x < natoms; ++x)
      if (label[x] == A) label[x] = B;
  }
  mem_free(label);
}

int ic_linear_test(const double* a, const double* b, const double* c, double tol) {
  double d1[3], d2[3];
  vec3_sub(d1, b, a);
  vec3_sub(d2, c, b);
  const double cs = vec3_dot(d1, d2) / std::sqrt(vec3_dot(d1, d1) * vec3_dot(d2, d2));
  // Compares the squared sine with tol squared, so tol = 0.25 accepts as straight all paths within
  // about 14.5 degrees of a line. Coincident atoms give a NaN cosine, which fails both comparisons
  // and returns -1, not bent.
  if (1.0 - cs * cs > tol * tol) return 0;
  return cs > 0.0 ? 1 : -1;
}

int ic_planar_test(const double* a, const double* b, const double* c, const double* d, double tol) {
  double d1[3], d2[3], d3[3], x[3];
  const double L1 = vec3_sub(d1, b, a), L2 = vec3_sub(d2, c, b), L3 = vec3_sub(d3, d, c);
  vec3_cross(x, d2, d3);
  // Division by the three lengths makes t independent of scale and keeps it within -1 to 1; it is
  // 0 when the four atoms lie in one plane.
  const double t = vec3_dot(d1, x) / (L1 * L2 * L3);
  if (t > tol) return 0;
  return t > 0.0 ? 1 : -1;
}

namespace {

// The generator for one geometry (xyz2 null) or two.
class Generator {
 public:
  Generator(InternalCoordinate* list, const double* xyz1, const double* xyz2, int natoms, int capacity)
      : list_(list), natoms_(natoms), capacity_(capacity) {
    xyz_[0] = xyz1;
    xyz_[1] = xyz2;
    ngeom_ = xyz2 ? 2 : 1;
  }

  int run(const int* Z) {
    // The chain needs n + 1 places because a ring with a single unflagged atom lists that atom at
    // both ends. Together with n counts, 64n neighbours and n flags this makes 67n + 1.
    const int n = natoms_ > 0 ? natoms_ : 1;
    // counts, neighbour rows, flags and a chain of up to n + 1 atoms
    int* scratch = static_cast<int*>(mem_alloc((int64_t(67) * n + 1) * sizeof(int)));
    count_ = scratch;
    nbr_ = scratch + n;
    flag_ = nbr_ + kMaxNeighbours * n;
    chain_ = flag_ + n;
    for (int a = 0; a < natoms_; ++a) count_[a] = 0;
    // Counts are zeroed once, not per geometry, so the second call adds to the first table and
    // yields the union of both bond sets.
    for (int g = 0; g < ngeom_; ++g) ic_connectivity(nbr_, count_, xyz_[g], Z, natoms_, kMaxNeighbours);

    // All generators read the finished neighbour table and append to the list, so their order
    // fixes the order of the coordinates.
    stretches();
    bends();
    torsions();
    out_of_plane();
    linear_chains();
    // The end record does not count towards k_, and with k_ equal to the capacity it fills the
    // last of the capacity + 1 places.
    list_[k_] = {IC_END, -1, -1, -1, -1};
    mem_free(scratch);
    return k_;
  }

 private:
  const double* at(int g, int a) const { return xyz_[g] + 3 * a; }
  int nb(int a, int e) const { return nbr_[kMaxNeighbours * a + e]; }
  bool bonded(int a, int b) const { return occurrences(nbr_ + kMaxNeighbours * a, count_[a], b) > 0; }

  // The path a-b-c is bent (test 0) in every geometry.
  bool bent(int a, int b, int c, double tol) const {
    for (int g = 0; g < ngeom_; ++g)
      if (ic_linear_test(at(g, a), at(g, b), at(g, c), tol) != 0) return false;
    return true;
  }

  // The chain a-b-c-d passes the planar test (nonzero) in every geometry.
  bool planar(int a, int b, int c, int d, double tol) const {
    for (int g = 0; g < ngeom_; ++g)
      if (ic_planar_test(at(g, a), at(g, b), at(g, c), at(g, d), tol) == 0) return false;
    return true;
  }

  void add(int type, int i, int j, int k, int l) {
    // Writing before the check stays inside the list: the record that exceeds the capacity lands
    // in the place kept for the end record, and the run then stops.
    list_[k_++] = {type, i, j, k, l};
    if (k_ > capacity_) {
      std::printf("MaxK=%d\n the internal coordinates generated from the bonds of this molecule (stretches, bends and"
                  " torsions) are more than the %d the list holds: its atoms have too many close neighbours for"
                  " them; task OPTIMIZE takes a list of its own instead (coordinates= in $optimize)\n",
                  capacity_, capacity_);
      msg_abort();
    }
  }

  void stretches() {
    for (int a = 0; a < natoms_; ++a)
      for (int e = 0; e < count_[a]; ++e)
        if (nb(a, e) <= a) add(IC_STRETCH, nb(a, e), a, -1, -1);
  }

  void bends() {
    // With two geometries a bend is dropped only when almost exactly straight in one of them,
    // within about 0.06 degrees against 5.7 for a single geometry.
    const double tol = ngeom_ == 2 ? 0.001 : 0.1;
    for (int c = 0; c < natoms_; ++c)
      for (int p = 0; p < count_[c]; ++p)
        for (int q = 0; q < p; ++q)
          if (bent(nb(c, q), c, nb(c, p), tol)) add(IC_BEND, nb(c, q), c, nb(c, p), -1);
  }

  void torsions() {
    for (int c = 0; c < natoms_; ++c) {
      for (int eb = 0; eb < count_[c]; ++eb) {
        const int b = nb(c, eb);
        // Each central bond b-c is handled once, from its higher atom.
        if (b > c) continue;
        for (int ed = 0; ed < count_[c]; ++ed) {
          const int d = nb(c, ed);
          if (d == b || !bent(b, c, d, 0.25)) continue;
          for (int ea = 0; ea < count_[b]; ++ea) {
            const int a = nb(b, ea);
            // Rejects three-membered rings (a == d) and four-membered ones (a bonded to d), as
            // well as chains with a nearly straight angle at b, where the torsion is ill defined.
            if (a == c || a == d || !bent(a, b, c, 0.25) || bonded(d, a)) continue;
            add(IC_TORSION, a, b, c, d);
          }
        }
      }
    }
  }

  void out_of_plane() {
    for (int c = 0; c < natoms_; ++c) {
      for (int ep = 0; ep < count_[c]; ++ep) {
        const int p = nb(c, ep);
        for (int eq = 0; eq < count_[c]; ++eq) {
          const int q = nb(c, eq);
          if (q == p || !bent(q, c, p, 0.25)) continue;
          for (int er = 0; er < count_[c]; ++er) {
            const int r = nb(c, er);
            // Exchanging q and r reverses the sign of the triple product, so a nearly flat centre
            // passes in both orders and gets a torsion for each.
            if (r == p || r == q || !bent(r, c, p, 0.25) || !planar(r, c, p, q, 0.5)) continue;
            add(IC_TORSION, r, c, p, q);
          }
        }
      }
    }
  }

  // An atom with exactly two neighbours, straight in some geometry, whose
  // neighbours are not bonded to each other.
  void flag_linear_centres() {
    for (int c = 0; c < natoms_; ++c) {
      flag_[c] = 0;
      // Exactly two neighbours is what lets other() continue a walk without a choice.
      if (count_[c] != 2) continue;
      const int y1 = nb(c, 0), y2 = nb(c, 1);
      bool straight = false;
      for (int g = 0; g < ngeom_; ++g)
        if (ic_linear_test(at(g, y1), at(g, c), at(g, y2), 0.25) != 0) straight = true;
      if (straight && !bonded(y2, y1)) flag_[c] = 1;
    }
  }

  // The neighbour of the two-neighbour atom c that is not prev.
  int other(int c, int prev) const { return nb(c, 0) == prev ? nb(c, 1) : nb(c, 0); }

  void linear_chains() {
    flag_linear_centres();
    for (;;) {
      int f = 0;
      while (f < natoms_ && !flag_[f]) ++f;
      if (f == natoms_) break;

      // Walk to the unflagged end E1. Every atom of a closed ring of
      // straight centres would be flagged: such a ring has no end and
      // gets no linear bends.
      int prev = f, cur = nb(f, 0);
      while (flag_[cur] && cur != f) {
        const int next = other(cur, prev);
        prev = cur;
        cur = next;
      }
      if (cur == f) {
        // Clears every flag around the ring; otherwise the outer loop would find the same ring
        // again without end.
        for (int a = cur, p = prev;;) {
          flag_[a] = 0;
          const int next = other(a, p);
          p = a;
          a = next;
          if (a == f) break;
        }
        continue;
      }

      // Walk back from E1 to E2, clearing the flags.
      int len = 0;
      chain_[len++] = cur;
      int p = cur;
      cur = prev;
      // Clearing each flag on the way back means that every chain is processed once and the outer
      // loop comes to an end.
      while (flag_[cur]) {
        flag_[cur] = 0;
        chain_[len++] = cur;
        const int next = other(cur, p);
        p = cur;
        cur = next;
      }
      chain_[len++] = cur;
      if (chain_[0] != cur) chain_coordinates(len);  // E1 = E2 closes a ring
    }
  }

  void chain_coordinates(int len) {
    // The chain holds E1, m straight centres and E2, so chain_[i + 1] and chain_[i - 1] exist for
    // i = 1 to m.
    const int E1 = chain_[0], E2 = chain_[len - 1], m = len - 2;
    // Torsions across the chain.
    for (int er = 0; er < count_[E2]; ++er) {
      const int r = nb(E2, er);
      // E1 and E2 are treated as if bonded, since torsions about the straight bonds between them
      // are undefined. The bent tests also reject the chain's own atoms as a or r when they lie on
      // the line E1-E2.
      if (!bent(E1, E2, r, 0.25)) continue;
      for (int ea = 0; ea < count_[E1]; ++ea) {
        const int a = nb(E1, ea);
        if (a != r && bent(a, E1, E2, 0.25)) add(IC_TORSION, a, E1, E2, r);
      }
    }
    // Linear bends seen from E1, then from E2.
    for (int i = 1; i <= m; ++i) {
      // Each bent neighbour s of E1 gives a reference plane. For a chain E1-x-E2 this adds the
      // pair (s, E1, x, E2), and the second loop adds (s, E2, x, E1).
      for (int es = 0; es < count_[E1]; ++es) {
        const int s = nb(E1, es);
        if (!bent(s, E1, chain_[i], 0.25)) continue;
        add(IC_BEND1, s, E1, chain_[i], chain_[i + 1]);
        add(IC_BEND2, s, E1, chain_[i], chain_[i + 1]);
      }
    }
    // Runs from the far end so that the bends seen from E2 also start with the centre next to it.
    for (int i = m; i >= 1; --i) {
      for (int es = 0; es < count_[E2]; ++es) {
        const int s = nb(E2, es);
        if (!bent(s, E2, chain_[i], 0.25)) continue;
        add(IC_BEND1, s, E2, chain_[i], chain_[i - 1]);
        add(IC_BEND2, s, E2, chain_[i], chain_[i - 1]);
      }
    }
    // A straight molecule: the reference is a coordinate axis.
    if (count_[E1] <= 1 && count_[E2] <= 1) {
      for (int i = 1; i <= m; ++i) {
        add(IC_BEND1, E1, E1, chain_[i], chain_[i + 1]);
        add(IC_BEND2, E1, E1, chain_[i], chain_[i + 1]);
      }
    }
  }

  InternalCoordinate* list_;
  const double* xyz_[2];
  int ngeom_;
  int natoms_, capacity_;
  int k_ = 0;
  int *count_ = nullptr, *nbr_ = nullptr, *flag_ = nullptr, *chain_ = nullptr;
};

}  // namespace

int ic_generate(InternalCoordinate* list, const double* xyz, const int* Z, int natoms, int capacity) {
  return Generator(list, xyz, nullptr, natoms, capacity).run(Z);
}

int ic_generate_two(InternalCoordinate* list, const double* xyz1, const double* xyz2, const int* Z, int natoms,
                    int capacity) {
  return Generator(list, xyz1, xyz2, natoms, capacity).run(Z);
}
