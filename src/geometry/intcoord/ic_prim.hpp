// Internal-coordinate primitives: the value of one stretch, bend, torsion or
// linear-bend component with its exact first and second Cartesian
// derivatives, and the wrap of torsion differences.
//
// Conventions shared by every primitive:
// - A position is the address of three doubles x, y, z (atom a of a
//   coordinate array at element 3a); the primitives only read them. Lengths
//   come out in the unit of the positions (bohr), angles in radians.
// - The values of the stretch, bend and torsion are those of
//   moldata/ic_value.hpp (ic_stretch_value, ic_bend_value, ic_torsion_value),
//   bit for bit: the full primitives call them.
// - Full primitive of n atoms (n = 2, 3, 4): the n positions, the n gradient
//   outputs (3 doubles each: d value / d x, y, z of that atom), then the
//   n(n+1)/2 second-derivative blocks in the order (1,1), (2,1), (2,2),
//   (3,1), (3,2), (3,3), (4,1), (4,2), (4,3), (4,4), atoms numbered 1..n in
//   argument order. A diagonal block (I,I) is 6 doubles, the packed lower
//   triangle xx, yx, yy, zx, zy, zz, each off-diagonal element the mean of
//   the two mirror elements; an off-diagonal block (I,J), I > J, is 9 doubles
//   row by row, element 3a + b the derivative by component a of atom I and
//   component b of atom J (rows belong to the later atom).
// - Skip rule: a null gradient address of the first atom returns the value
//   and writes nothing; otherwise every gradient is written (the linear
//   bends excepted, below) and, when the first block address is null, the
//   primitive returns; otherwise every block is written. Outputs are
//   overwritten, never accumulated.
// - The gradients of a coordinate sum to zero, and so do each atom's blocks
//   with all atoms (translational invariance), up to rounding.
// - Nothing is checked or reported: degenerate geometries (coincident atoms,
//   a linear bend angle under a torsion, a reference on the chain's line)
//   give IEEE infinities and NaN. No state, no allocation.
//
// Linear bends (types 4 and 5, atoms i, j, k, l): the chain j-k-l bent at
// the apex k, measured against the plane of the chain direction k -> j and
// a reference direction j -> i. Passing the same address for i and j ("i is
// j") makes the reference a coordinate axis chosen anew at every call from
// V = x_j - x_k: the sum of the unit axes along which |V| has its smallest
// component (ties give several; along (1, 1, 1) or (-1, -1, -1), where
// the three would sum to the chain itself, the x axis). The axis depends on
// no position, so the derivatives are those with the axis held fixed: the
// gradient of atom i is then not written (one buffer may serve atoms i and
// j) and blocks (1,1), (2,1), (3,1), (4,1) are written as zeros. Two
// distinct atoms at equal coordinates are not this case but a degenerate
// geometry.
#pragma once

#include <cstdint>

#include "moldata/ic_value.hpp"

// One coordinate of a list: {type, i, j, k, l}, atoms 0-based, -1 where the
// type uses fewer; a list ends with a record of type 0.
struct InternalCoordinate {
  int32_t type;
  int32_t i, j, k, l;
};

// Coordinate types.
enum IcType : int32_t { IC_END = 0, IC_STRETCH = 1, IC_BEND = 2, IC_TORSION = 3, IC_BEND1 = 4, IC_BEND2 = 5 };

// Per-coordinate derivative layout of a list: 12 B-row doubles (x, y, z of
// atoms i, j, k, l at 0, 3, 6, 9) and 78 second derivatives, the ten blocks
// at these offsets (block order above).
constexpr int IC_BROW = 12;
constexpr int IC_D2 = 78;
constexpr int ic_block_offset[10] = {0, 6, 15, 21, 30, 39, 45, 54, 63, 72};

// ---- stretch (type 1): |x_i - x_j| -----------------------------------------
double ic_stretch_full(const double* xi, const double* xj, double* gi, double* gj, double* d11, double* d21,
                       double* d22);
double ic_stretch_value_grad(const double* xi, const double* xj, double* gi, double* gj);

// ---- bend (type 2): angle i-j-k at j, in [0, pi], from asin of the sine ----
double ic_bend_full(const double* xi, const double* xj, const double* xk, double* gi, double* gj, double* gk,
                    double* d11, double* d21, double* d22, double* d31, double* d32, double* d33);
double ic_bend_value_grad(const double* xi, const double* xj, const double* xk, double* gi, double* gj, double* gk);

// ---- torsion (type 3): dihedral i-j-k-l about j-k, in [-pi, pi] -------------
// Sign of moldata/ic_value.hpp (the opposite of the IUPAC sign).
double ic_torsion_full(const double* xi, const double* xj, const double* xk, const double* xl, double* gi, double* gj,
                       double* gk, double* gl, double* d11, double* d21, double* d22, double* d31, double* d32,
                       double* d33, double* d41, double* d42, double* d43, double* d44);
double ic_torsion_value_grad(const double* xi, const double* xj, const double* xk, const double* xl, double* gi,
                             double* gj, double* gk, double* gl);

// ---- linear bend, first component (type 4), in [0, pi] ---------------------
// arccos(n . t), n the unit normal of the reference plane (u x v
// normalised, u from j to i, v from k to j), t the unit vector from k to l:
// pi/2 when l lies in the plane, below when l moves towards n. Taken from
// asin, so out-of-plane angles below about 1e-8 rad do not show.
double ic_bend1_full(const double* xi, const double* xj, const double* xk, const double* xl, double* gi, double* gj,
                     double* gk, double* gl, double* d11, double* d21, double* d22, double* d31, double* d32,
                     double* d33, double* d41, double* d42, double* d43, double* d44);
double ic_bend1_value(const double* xi, const double* xj, const double* xk, const double* xl);
double ic_bend1_value_grad(const double* xi, const double* xj, const double* xk, const double* xl, double* gi,
                           double* gj, double* gk, double* gl);

// ---- linear bend, second component (type 5), in [0, pi] --------------------
// arccos(q . t), q = v x n the in-plane direction perpendicular to the chain
// on the side of the reference: pi/2 on a straight chain, below when l moves
// towards the reference. Taken from acos of a clamped cosine.
double ic_bend2_full(const double* xi, const double* xj, const double* xk, const double* xl, double* gi, double* gj,
                     double* gk, double* gl, double* d11, double* d21, double* d22, double* d31, double* d32,
                     double* d33, double* d41, double* d42, double* d43, double* d44);
double ic_bend2_value(const double* xi, const double* xj, const double* xk, const double* xl);
double ic_bend2_value_grad(const double* xi, const double* xj, const double* xk, const double* xl, double* gi,
                           double* gj, double* gk, double* gl);

// Brings the torsion entries (type 3) of a vector of differences of
// coordinate values (one double per list entry, up to the type-0 record)
// into one period: d >= pi becomes d - 2pi, then d <= -pi becomes d + 2pi.
// Every d in (-3pi, 3pi) ends in (-pi, pi]; NaN stays NaN; other types are
// left alone.
void ic_wrap_torsions(const InternalCoordinate* list, double* d);
