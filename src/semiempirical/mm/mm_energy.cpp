// The force-field energy: per-atom terms, bonds with charge transfer, bends
// with stretch-bend and stretch-stretch coupling, chain and improper
// torsions, and the charge and repulsion pair term beyond 1-3, with the
// exact gradient and second derivatives through the internal-coordinate
// primitives.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "geometry/intcoord/ic_prim.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "semiempirical/mm/forcefield.hpp"

namespace {

constexpr int kMaxTermAtoms = 4;
constexpr int kDim = 3 * kMaxTermAtoms;  // dense term matrices are kDim x kDim

// Derivatives of one internal coordinate over the atoms of a term: gradient
// (3 per term atom) and the dense second-derivative matrix (row-major kDim).
struct CoordDerivs {
  double g[kDim];
  double h[kDim * kDim];
};

// Scatters the n-atom primitive's gradient pg (3 per atom) and blocks pb (in
// the order of ic_block_offset) onto term positions pos[0..n-1].
void scatter(CoordDerivs& c, const int* pos, int n, const double* pg, const double* pb) {
  for (int a = 0; a < n; ++a)
    for (int x = 0; x < 3; ++x) c.g[3 * pos[a] + x] = pg[3 * a + x];
  if (pb == nullptr) return;
  int b = 0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q, ++b) {
      const double* blk = pb + ic_block_offset[b];
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) {
          double v;
          if (p == q)
            v = x >= y ? blk[x * (x + 1) / 2 + y] : blk[y * (y + 1) / 2 + x];
          else
            v = blk[3 * x + y];
          const int i = 3 * pos[p] + x, j = 3 * pos[q] + y;
          c.h[kDim * i + j] = v;
          c.h[kDim * j + i] = v;
        }
    }
}

void clear(CoordDerivs& c, bool second) {
  for (double& v : c.g) v = 0.0;
  if (second)
    for (double& v : c.h) v = 0.0;
}

// Term output from dE/dq (d1[nq]) and d2E/dq dq' (d2[nq*nq]) by the chain
// rule: gradients into g[k], and, when H11 is given, blocks into blocks.
void chain_rule(const CoordDerivs* q, int nq, const double* d1, const double* d2, int k, double* const* g,
                double* const* blocks) {
  for (int a = 0; a < k; ++a)
    for (int x = 0; x < 3; ++x) {
      double s = 0.0;
      for (int c = 0; c < nq; ++c) s += d1[c] * q[c].g[3 * a + x];
      g[a][x] = s;
    }
  if (blocks == nullptr || blocks[0] == nullptr) return;
  const int n = 3 * k;
  double D[kDim * kDim];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int c = 0; c < nq; ++c) {
        s += d1[c] * q[c].h[kDim * i + j];
        for (int e = 0; e < nq; ++e) s += d2[nq * c + e] * q[c].g[i] * q[e].g[j];
      }
      D[kDim * i + j] = s;
      D[kDim * j + i] = s;
    }
  int b = 0;
  for (int p = 0; p < k; ++p)
    for (int r = 0; r <= p; ++r, ++b) {
      double* out = blocks[b];
      if (p == r) {
        for (int x = 0; x < 3; ++x)
          for (int y = 0; y <= x; ++y) out[x * (x + 1) / 2 + y] = D[kDim * (3 * p + x) + 3 * p + y];
      } else {
        for (int x = 0; x < 3; ++x)
          for (int y = 0; y < 3; ++y) out[3 * x + y] = D[kDim * (3 * p + x) + 3 * r + y];
      }
    }
}

// A stretch over term positions (p, q).
void stretch(CoordDerivs& c, double* value, const double* x1, const double* x2, int p, int q, bool second) {
  double pg[6], pb[21];
  *value = ic_stretch_full(x1, x2, pg, pg + 3, second ? pb : nullptr, pb + 6, pb + 15);
  const int pos[2] = {p, q};
  scatter(c, pos, 2, pg, second ? pb : nullptr);
}

}  // namespace

double mm_inverse_distance(const double* p, const double* q) {
  const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
}

void mm_bond_term(double* E, double* g1, double* g2, double* H11, double* H21, double* H22, const double* x1,
                  const double* x2, double r0, double k) {
  const bool second = H11 != nullptr;
  CoordDerivs q;
  clear(q, second);
  double r;
  stretch(q, &r, x1, x2, 0, 1, second);
  const double dr = r - r0;
  *E = 0.5 * k * dr * dr;
  const double d1 = k * dr, d2 = k;
  double* const g[2] = {g1, g2};
  double* const blocks[3] = {H11, H21, H22};
  chain_rule(&q, 1, &d1, &d2, 2, g, second ? blocks : nullptr);
}

void mm_angle_term(double* E, double* g1, double* g2, double* g3, double* H11, double* H21, double* H22, double* H31,
                   double* H32, double* H33, const double* x1, const double* x2, const double* x3, double t0,
                   double r01, double r02, double kt, double krr, double k1, double k2) {
  const bool second = H11 != nullptr;
  CoordDerivs q[3];  // theta, r1, r2
  for (CoordDerivs& c : q) clear(c, second);
  double pg[9], pb[45];
  const double theta =
      ic_bend_full(x1, x2, x3, pg, pg + 3, pg + 6, second ? pb : nullptr, pb + 6, pb + 15, pb + 21, pb + 30, pb + 39);
  const int pos[3] = {0, 1, 2};
  scatter(q[0], pos, 3, pg, second ? pb : nullptr);
  double r1, r2;
  stretch(q[1], &r1, x1, x2, 0, 1, second);
  stretch(q[2], &r2, x2, x3, 1, 2, second);
  const double dt = theta - t0, dr1 = r1 - r01, dr2 = r2 - r02;
  *E = 0.5 * kt * dt * dt + krr * dr1 * dr2 + k1 * dr1 * dt + k2 * dr2 * dt;
  const double d1[3] = {kt * dt + k1 * dr1 + k2 * dr2, krr * dr2 + k1 * dt, krr * dr1 + k2 * dt};
  const double d2[9] = {kt, k1, k2, k1, 0.0, krr, k2, krr, 0.0};
  double* const g[3] = {g1, g2, g3};
  double* const blocks[6] = {H11, H21, H22, H31, H32, H33};
  chain_rule(q, 3, d1, d2, 3, g, second ? blocks : nullptr);
}

void mm_torsion_term(double* E, double* g1, double* g2, double* g3, double* g4, double* H11, double* H21,
                     double* H22, double* H31, double* H32, double* H33, double* H41, double* H42, double* H43,
                     double* H44, const double* x1, const double* x2, const double* x3, const double* x4,
                     const double* par, int n) {
  const bool second = H11 != nullptr;
  CoordDerivs q;
  clear(q, second);
  double pg[12], pb[78];
  const double phi = ic_torsion_full(x1, x2, x3, x4, pg, pg + 3, pg + 6, pg + 9, second ? pb : nullptr,
                                     pb + ic_block_offset[1], pb + ic_block_offset[2], pb + ic_block_offset[3],
                                     pb + ic_block_offset[4], pb + ic_block_offset[5], pb + ic_block_offset[6],
                                     pb + ic_block_offset[7], pb + ic_block_offset[8], pb + ic_block_offset[9]);
  const int pos[4] = {0, 1, 2, 3};
  scatter(q, pos, 4, pg, second ? pb : nullptr);
  const double V = par[1], arg = n * (phi - par[0]);
  *E = V * (1.0 - std::cos(arg));
  const double d1 = V * n * std::sin(arg), d2 = V * n * n * std::cos(arg);
  double* const g[4] = {g1, g2, g3, g4};
  double* const blocks[10] = {H11, H21, H22, H31, H32, H33, H41, H42, H43, H44};
  chain_rule(&q, 1, &d1, &d2, 4, g, second ? blocks : nullptr);
}

void mm_pair_term(double* E, double* g1, double* g2, double* H11, double* H21, double* H22, const double* x1,
                  const double* x2, const double* par1, const double* par2, double qq) {
  const bool second = H11 != nullptr;
  CoordDerivs q;
  clear(q, second);
  double r;
  stretch(q, &r, x1, x2, 0, 1, second);
  const double alpha = 2.0 * par1[1] * par2[1] / (par1[1] + par2[1]);
  const double e = std::exp(-alpha * (r - par1[0] - par2[0]));
  *E = (qq + e) / r;
  const double d1 = -(qq + e) / (r * r) - alpha * e / r;
  const double d2 = 2.0 * (qq + e) / (r * r * r) + 2.0 * alpha * e / (r * r) + alpha * alpha * e / r;
  double* const g[2] = {g1, g2};
  double* const blocks[3] = {H11, H21, H22};
  chain_rule(&q, 1, &d1, &d2, 2, g, second ? blocks : nullptr);
}

namespace {

// Accumulates one term of k atoms into the molecule's energy, gradient and
// packed second derivatives, after checking that it is finite.
struct Accumulator {
  double* E;
  double* gradient;
  double* hessian;  // null: no second derivatives
  double g[kDim];
  double blocks[78];

  double* block(int b) { return blocks + ic_block_offset[b]; }

  void add(const char* term, double e, const int* atoms, int k) {
    bool finite = std::isfinite(e);
    for (int i = 0; i < 3 * k; ++i) finite = finite && std::isfinite(g[i]);
    if (!finite) {
      std::printf("\n mm: the %s term of atoms", term);
      for (int a = 0; a < k; ++a) std::printf(" %d", atoms[a] + 1);
      std::printf(" is not finite (E=%g): atoms on top of each other or on one line?\n", e);
      msg_abort();
    }
    *E += e;
    for (int a = 0; a < k; ++a)
      for (int x = 0; x < 3; ++x) gradient[3 * atoms[a] + x] += g[3 * a + x];
    if (hessian == nullptr) return;
    int b = 0;
    for (int p = 0; p < k; ++p)
      for (int q = 0; q <= p; ++q, ++b) {
        const double* blk = block(b);
        const int64_t P = atoms[p], Q = atoms[q];
        if (p == q) {
          for (int x = 0; x < 3; ++x)
            for (int y = 0; y <= x; ++y) at(3 * P + x, 3 * P + y) += blk[x * (x + 1) / 2 + y];
        } else if (P > Q) {
          for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y) at(3 * P + x, 3 * Q + y) += blk[3 * x + y];
        } else if (P < Q) {
          for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y) at(3 * Q + y, 3 * P + x) += blk[3 * x + y];
        } else {
          // One atom at two positions of the term: the block and its mirror.
          for (int x = 0; x < 3; ++x)
            for (int y = 0; y <= x; ++y) at(3 * P + x, 3 * P + y) += blk[3 * x + y] + blk[3 * y + x];
        }
      }
  }

  double& at(int64_t i, int64_t j) { return hessian[i * (i + 1) / 2 + j]; }
};

// The connection lists must name atoms of the molecule, each bond at both
// atoms, no atom twice and none bonded to itself.
void check_connections(const int* k, int N, int M) {
  const auto list_has = [&](int a, int b) {
    for (int s = 0; s < M && k[M * a + s] >= 0; ++s)
      if (k[M * a + s] == b) return true;
    return false;
  };
  for (int a = 0; a < N; ++a)
    for (int s = 0; s < M && k[M * a + s] != -1; ++s) {
      const int b = k[M * a + s];
      const char* what = nullptr;
      if (b < 0 || b >= N)
        what = "names no atom of the molecule";
      else if (b == a)
        what = "bonds the atom to itself";
      else if (!list_has(b, a))
        what = "is missing from the partner's list";
      for (int u = 0; u < s && what == nullptr; ++u)
        if (k[M * a + u] == b) what = "is listed twice";
      if (what != nullptr) {
        std::printf("\n mm: atom %d, connection %d (atom %d) %s\n", a + 1, s + 1, b + 1, what);
        msg_abort();
      }
    }
}

// A bond, bend or chain torsion of the molecule whose types have no line
// in the force field ends the run: leaving the term out would give the
// energy of another molecule. atoms are 0-based, in the order of the line
// that is missing.
[[noreturn]] void missing_term(const ForceFieldRecord& R, const int* type, const char* line, const int* atoms, int k) {
  std::printf("\n mm: atoms");
  for (int a = 0; a < k; ++a) std::printf(" %d", atoms[a] + 1);
  std::printf(" (types");
  for (int a = 0; a < k; ++a) std::printf(" %.*s", kFfNameBytes, R.type_name[type[atoms[a]]]);
  std::printf(") form a %s, but the force field has no %s line for these types\n",
              k == 2 ? "bond" : k == 3 ? "bond angle" : "chain torsion", line);
  std::fflush(stdout);
  msg_abort();
}

// type[a] = the force-field type of atom a; ends the run on an unknown name.
void find_types(const ForceFieldRecord& R, const char* type_names, int* type, int N) {
  const int T = R.ntypes;
  for (int a = 0; a < N; ++a) {
    const char* name = type_names + kFfNameBytes * static_cast<int64_t>(a);
    const int t = mm_type_index(R, name);
    if (t == T && name[0] == '\0') {
      std::printf("\n mm: atom %d has no type: give each atom a type of the force field (type=NAME after its "
                  "coordinates)\n", a + 1);
      msg_abort();
    }
    if (t == T) {
      std::printf("'%.*s'\n mm: atom %d: its type is not in the force field\n", kFfNameBytes, name, a + 1);
      msg_abort();
    }
    type[a] = t;
  }
}

// The molecule in the force field: coordinates, connections, types,
// charges (q, filled by the atom and bond terms) and the accumulator of
// the terms (H the term's second-derivative blocks, or null).
struct MmSystem {
  const ForceFieldRecord& R;
  const double* xyz;
  const int* k;
  int N, M;
  const int* type;
  double* q;
  int* mark;  // work, N
  Accumulator& acc;
  double* H;

  const double* pos(int a) const { return xyz + 3 * static_cast<int64_t>(a); }
  // The s-th partner of atom a, -1 past the last.
  int list(int a, int s) const { return s < M ? k[M * static_cast<int64_t>(a) + s] : -1; }
  int slot(int t, int u) const { return R.bond_slot[R.ntypes * t + u]; }

  void atom_terms() const;
  void bonds() const;
  void dipole_and_potential(double* dipole, double* potential, const double* points, int npoints) const;
  void dipole_derivatives(double* dipole_deriv) const;
  void bends() const;
  void torsion(const char* what, const ForceFieldEntry& TE, int x1, int x2, int x3, int x4) const;
  void chain_torsions() const;
  void improper_torsions() const;
  void pairs() const;
};

// Per-atom energies and charges.
void MmSystem::atom_terms() const {
  for (int a = 0; a < N; ++a) {
    *acc.E += R.atom_entry[type[a]].p[0];
    q[a] = R.atom_entry[type[a]].p[1];
  }
}

// Bonds, each once from its higher-numbered atom; charge moves from the
// lower- to the higher-indexed type.
void MmSystem::bonds() const {
  const int S = R.nslots;
  for (int a = 0; a < N; ++a)
    for (int s = 0, b; (b = list(a, s)) >= 0; ++s) {
      if (b >= a) continue;
      const int sl = slot(type[a], type[b]);
      const int d = sl < 0 ? -1 : R.bond_number[S * type[a] + sl];
      if (d < 0) {
        const int atoms[2] = {b, a};
        missing_term(R, type, "bond", atoms, 2);
      }
      const ForceFieldEntry& BE = R.bond_entry[d / 2];
      if (type[b] < type[a]) {
        q[b] -= BE.p[2];
        q[a] += BE.p[2];
      } else if (type[b] > type[a]) {
        q[b] += BE.p[2];
        q[a] -= BE.p[2];
      }
      double e;
      mm_bond_term(&e, acc.g, acc.g + 3, H, acc.block(1), acc.block(2), pos(b), pos(a), BE.p[0], BE.p[1]);
      const int atoms[2] = {b, a};
      acc.add("bond", e, atoms, 2);
    }
}

// The dipole of the charges and their potential at the points.
void MmSystem::dipole_and_potential(double* dipole, double* potential, const double* points, int npoints) const {
  for (int a = 0; a < N; ++a)
    for (int x = 0; x < 3; ++x) dipole[x] += q[a] * pos(a)[x];
  for (int p = 0; p < npoints; ++p) {
    double v = 0.0;
    for (int a = 0; a < N; ++a) v += q[a] * mm_inverse_distance(points + 3 * static_cast<int64_t>(p), pos(a));
    potential[p] = v;
  }
}

// d(mu_y)/d(x_a,x) = q_a delta_xy: the charges do not move with the atoms.
void MmSystem::dipole_derivatives(double* dipole_deriv) const {
  for (int a = 0; a < N; ++a)
    for (int x = 0; x < 3; ++x) {
      double* row = dipole_deriv + 3 * (3 * static_cast<int64_t>(a) + x);
      for (int y = 0; y < 3; ++y) row[y] = x == y ? q[a] : 0.0;
    }
}

// Bends b-c-a for every pair of partners of the centre c (every bond has
// its slots: the bond loop has refused any other).
void MmSystem::bends() const {
  const int S = R.nslots;
  for (int c = 0; c < N; ++c)
    for (int s = 0, a; (a = list(c, s)) >= 0; ++s)
      for (int u = 0; u < s; ++u) {
        const int b = list(c, u);
        const int sA = slot(type[c], type[a]), sB = slot(type[c], type[b]);
        const int n = R.angle_index[S * S * type[c] + S * sA + sB];
        if (n < 0) {
          const int atoms[3] = {b, c, a};
          missing_term(R, type, "angle", atoms, 3);
        }
        const ForceFieldEntry& G = R.angle_entry[n];
        const double k1 = type[b] <= type[a] ? G.p[3] : G.p[4];
        const double k2 = type[b] <= type[a] ? G.p[4] : G.p[3];
        const double r01 = R.bond_entry[R.bond_number[S * type[c] + sB] / 2].p[0];
        const double r02 = R.bond_entry[R.bond_number[S * type[c] + sA] / 2].p[0];
        double e;
        mm_angle_term(&e, acc.g, acc.g + 3, acc.g + 6, H, acc.block(1), acc.block(2), acc.block(3), acc.block(4),
                      acc.block(5), pos(b), pos(c), pos(a), G.p[0], r01, r02, G.p[1], G.p[2], k1, k2);
        const int atoms[3] = {b, c, a};
        acc.add("angle", e, atoms, 3);
      }
}

// One torsion term x1-x2-x3-x4 with the entry TE.
void MmSystem::torsion(const char* what, const ForceFieldEntry& TE, int x1, int x2, int x3, int x4) const {
  double e;
  mm_torsion_term(&e, acc.g, acc.g + 3, acc.g + 6, acc.g + 9, H, acc.block(1), acc.block(2), acc.block(3),
                  acc.block(4), acc.block(5), acc.block(6), acc.block(7), acc.block(8), acc.block(9), pos(x1),
                  pos(x2), pos(x3), pos(x4), TE.p, TE.i1);
  const int atoms[4] = {x1, x2, x3, x4};
  acc.add(what, e, atoms, 4);
}

// Chain torsions D-C-B-A about each bond B-C once. Combinations that
// repeat an atom of the axis (A = C, D = B) are no torsions; A = D, a
// three-membered ring, is one. Every chain needs a torsion1 line (one
// with barrier 0 where the chain has no torsion term).
void MmSystem::chain_torsions() const {
  const int S = R.nslots;
  for (int B = 0; B < N; ++B)
    for (int s = 0, C; (C = list(B, s)) >= 0; ++s) {
      if (C >= B) continue;
      const int d = R.bond_number[S * type[B] + slot(type[B], type[C])];
      for (int u = 0, A; (A = list(B, u)) >= 0; ++u) {
        if (A == C) continue;
        const int sA = slot(type[B], type[A]);
        for (int v = 0, D; (D = list(C, v)) >= 0; ++v) {
          if (D == B) continue;
          const int sD = slot(type[C], type[D]);
          const int n = R.torsion1_index[S * S * d + S * sA + sD];
          if (n < 0) {
            const int atoms[4] = {D, C, B, A};
            missing_term(R, type, "torsion1", atoms, 4);
          }
          torsion("torsion1", R.torsion1_entry[n], D, C, B, A);
        }
      }
    }
}

// Improper torsions S-Q-P-R: centre Q, axis Q-P, a pair of further
// partners R, S of Q. Only the centres that a torsion2 line names have
// them: a missing line adds nothing.
void MmSystem::improper_torsions() const {
  const int S = R.nslots;
  for (int P = 0; P < N; ++P)
    for (int s = 0, Q; (Q = list(P, s)) >= 0; ++s) {
      const int d = R.bond_number[S * type[P] + slot(type[P], type[Q])];
      for (int s2 = 0, Rr; (Rr = list(Q, s2)) >= 0; ++s2) {
        if (Rr == P) continue;
        const int sR = slot(type[Q], type[Rr]);
        for (int s3 = 0; s3 < s2; ++s3) {
          const int Ss = list(Q, s3);
          if (Ss == P) continue;
          const int sS = slot(type[Q], type[Ss]);
          const int n = R.torsion2_index[S * S * d + S * sR + sS];
          if (n >= 0) torsion("torsion2", R.torsion2_entry[n], Ss, Q, P, Rr);
        }
      }
    }
}

// Pairs beyond 1-3: charges and exponential repulsion.
void MmSystem::pairs() const {
  for (int a = 0; a < N; ++a) {
    for (int c = 0; c < a; ++c) mark[c] = 0;
    for (int s = 0, b; (b = list(a, s)) >= 0; ++s) {
      mark[b] = 1;
      for (int u = 0, c; (c = list(b, u)) >= 0; ++u) mark[c] = 2;
    }
    const ForceFieldEntry& Ea = R.atom_entry[type[a]];
    for (int c = 0; c < a; ++c) {
      if (mark[c] != 0) continue;
      const ForceFieldEntry& Ec = R.atom_entry[type[c]];
      // The pair exponent is the harmonic mean 2 a1 a2 / (a1 + a2).
      if (Ec.p[3] + Ea.p[3] == 0.0) {
        std::printf("\n mm: atoms %d and %d (types %s and %s) form a pair whose exponents a (%g and %g) sum to 0: "
                    "its repulsion is not defined; give the atom lines exponents whose sums are not 0\n",
                    c + 1, a + 1, R.type_name[type[c]], R.type_name[type[a]], Ec.p[3], Ea.p[3]);
        msg_abort();
      }
      double e;
      mm_pair_term(&e, acc.g, acc.g + 3, H, acc.block(1), acc.block(2), pos(c), pos(a), Ec.p + 2, Ea.p + 2,
                   q[a] * q[c]);
      const int atoms[2] = {c, a};
      acc.add("pair", e, atoms, 2);
    }
  }
}

}  // namespace

void mm_energy(double* E, double* dipole, double* gradient, double* hessian, double* dipole_deriv, double* potential,
               const double* points, const double* xyz, const char* type_names, const int* k,
               const ForceFieldRecord* record, int N, int M, int npoints) {
  const ForceFieldRecord& R = *record;
  check_connections(k, N, M);
  int* type = mem_alloc_n<int>(2 * static_cast<int64_t>(N));
  int* mark = type + N;
  double* q = mem_alloc_n<double>(N);
  find_types(R, type_names, type, N);
  const int64_t n3 = 3 * static_cast<int64_t>(N);
  *E = 0.0;
  dipole[0] = dipole[1] = dipole[2] = 0.0;
  for (int64_t i = 0; i < n3; ++i) gradient[i] = 0.0;
  if (hessian != nullptr)
    for (int64_t i = 0; i < n3 * (n3 + 1) / 2; ++i) hessian[i] = 0.0;
  Accumulator acc{E, gradient, hessian, {}, {}};
  const MmSystem m{R, xyz, k, N, M, type, q, mark, acc, hessian != nullptr ? acc.blocks : nullptr};
  m.atom_terms();
  m.bonds();
  m.dipole_and_potential(dipole, potential, points, npoints);
  if (dipole_deriv != nullptr) m.dipole_derivatives(dipole_deriv);
  m.bends();
  m.chain_torsions();
  m.improper_torsions();
  m.pairs();
  mem_free(q);
  mem_free(type);
}
