// Z-matrix placement and the molecule group writer.
#include "moldata/zmatrix.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "moldata/ic_value.hpp"
#include "moldata/units.hpp"
#include "runtime/linalg/vec3.hpp"
#include "runtime/msg.hpp"

namespace {

// Relative size below which a direction counts as undefined (an angle of
// about 1e-7 rad between reference directions).
constexpr double kDegenerate = 1e-7;

// e = unit(b - a); false when a and b coincide.
bool unit_from(double* e, const double* a, const double* b) {
  const double len = vec3_sub(e, b, a);
  if (!(len > 0.0)) return false;
  for (int x = 0; x < 3; ++x) e[x] /= len;
  return true;
}

double clamp_cosine(double x) { return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x); }

// out = A + r (ce e + su u): a point at angle acos(ce) from e in the plane of
// the unit vectors e and u.
void place_in_plane(double* out, const double* A, const double* e, const double* u, double r, double ce,
                    double su) {
  for (int x = 0; x < 3; ++x) out[x] = A[x] + r * (ce * e[x] + su * u[x]);
}

}  // namespace

bool mol_zmat_bond_angle_torsion(const double* A, const double* B, const double* C, double* out, double r,
                                 double theta, double phi) {
  if (C == nullptr) {
    if (B[0] == A[0] && B[1] == A[1]) {
      // A->B along z: the new atom in the xz plane, +x side.
      const double s = B[2] >= A[2] ? 1.0 : -1.0;
      out[0] = A[0] + r * std::sin(theta);
      out[1] = A[1];
      out[2] = A[2] + s * r * std::cos(theta);
      return true;
    }
    // A->B in a general direction (Cartesian atoms before the z-matrix): the
    // same construction with x replaced by its part orthogonal to A->B (y
    // when A->B is along x).
    double e[3], u[3];
    if (!unit_from(e, A, B)) return false;
    const double ax[3] = {1.0, 0.0, 0.0}, ay[3] = {0.0, 1.0, 0.0};
    const double* t = std::fabs(e[0]) > 0.9 ? ay : ax;
    const double te = vec3_dot(t, e);
    for (int x = 0; x < 3; ++x) u[x] = t[x] - te * e[x];
    const double ul = std::sqrt(vec3_dot(u, u));
    for (int x = 0; x < 3; ++x) u[x] /= ul;
    place_in_plane(out, A, e, u, r, std::cos(theta), std::sin(theta));
    return true;
  }
  double e[3];
  if (!unit_from(e, A, B)) return false;
  const double ct = std::cos(theta);
  if (ct == -1.0) {
    for (int x = 0; x < 3; ++x) out[x] = A[x] - r * e[x];
    return true;
  }
  const double st = std::sin(theta);
  // u: unit part of C - B orthogonal to the axis; w = e x u.
  double cb[3], u[3], w[3];
  for (int x = 0; x < 3; ++x) cb[x] = C[x] - B[x];
  const double proj = vec3_dot(cb, e);
  for (int x = 0; x < 3; ++x) u[x] = cb[x] - proj * e[x];
  const double ul = std::sqrt(vec3_dot(u, u));
  if (!(ul > kDegenerate * std::sqrt(vec3_dot(cb, cb)))) {
    if (st != 0.0) return false;  // torsion against a partner on the axis
    for (int x = 0; x < 3; ++x) out[x] = A[x] + r * ct * e[x];
    return true;
  }
  for (int x = 0; x < 3; ++x) u[x] /= ul;
  vec3_cross(w, e, u);
  const double cp = std::cos(phi), sp = std::sin(phi);
  for (int x = 0; x < 3; ++x) out[x] = A[x] + r * (ct * e[x] + st * (cp * u[x] + sp * w[x]));
  return true;
}

bool mol_zmat_bond_two_angles(const double* A, const double* B, const double* C, double* out, double r,
                              double theta, double phi) {
  double e1[3], e2[3];
  if (!unit_from(e1, A, B) || !unit_from(e2, A, C)) return false;
  const double g = vec3_dot(e1, e2);
  const double sg2 = 1.0 - g * g;
  if (!(sg2 > kDegenerate * kDegenerate)) return false;  // B, A, C on one line
  const double sg = std::sqrt(sg2);
  double f[3], ef[3];
  for (int x = 0; x < 3; ++x) f[x] = (e2[x] - g * e1[x]) / sg;
  const double ct = std::cos(theta);
  const double b = (std::cos(phi) - g * ct) / sg;
  double c2 = 1.0 - ct * ct - b * b;
  // The two angles cannot both be met; a rounding below zero means the new
  // atom lies in the plane of A, B and C.
  if (c2 < -1e-10) return false;
  if (c2 < 0.0) c2 = 0.0;
  const double c = std::sqrt(c2);
  vec3_cross(ef, e1, f);
  for (int x = 0; x < 3; ++x) out[x] = A[x] + r * (ct * e1[x] + b * f[x] + c * ef[x]);
  return true;
}

bool mol_zmat_two_bonds_torsion(const double* A, const double* B, const double* C, double* out, double r,
                                double s, double phi) {
  const double d = ic_stretch_value(A, B);
  if (!(d > 0.0) || r == 0.0) return false;
  const double theta = std::acos(clamp_cosine((r * r + d * d - s * s) / (2.0 * d * r)));
  return mol_zmat_bond_angle_torsion(A, B, C, out, r, theta, phi);
}

bool mol_zmat_three_bonds(const double* A, const double* B, const double* C, double* out, double r,
                          double s, double t) {
  const double d1 = ic_stretch_value(A, B), d2 = ic_stretch_value(A, C);
  if (!(d1 > 0.0) || !(d2 > 0.0) || r == 0.0) return false;
  const double theta = std::acos(clamp_cosine((d1 * d1 + r * r - s * s) / (2.0 * d1 * r)));
  const double phi = std::acos(clamp_cosine((r * r + d2 * d2 - t * t) / (2.0 * d2 * r)));
  return mol_zmat_bond_two_angles(A, B, C, out, r, theta, phi);
}

namespace {

const char* name_of(const char* names, int atom) { return names + kMolNameBytes * static_cast<int64_t>(atom); }

// " set=%s" line before an atom whose basis-set name differs from the
// previous atom's (the first atom: when its name is not empty).
void write_set_line(const Molecule* m, const char* prefix, int atom) {
  const char* name = name_of(m->set_names, atom);
  const char* previous = atom == 0 ? "" : name_of(m->set_names, atom - 1);
  if (std::strncmp(name, previous, kMolNameBytes) != 0) std::printf("%s set=%.31s\n", prefix, name);
}

// The atom options after the numbers: a mass other than the element's
// (15 digits give back the value the input gave), type name and connection
// list, in the order the reader takes them.
void write_atom_options(const Molecule* m, int atom) {
  if (m->mass[atom] != elem_mass(m->Z[atom])) std::printf(" mass=%.15g", m->mass[atom]);
  const char* type = name_of(m->type_names, atom);
  if (type[0] != '\0') std::printf(" type=%.31s", type);
  const int* list = m->k + kMolConnectWidth * static_cast<int64_t>(atom);
  for (int s = 0; s < kMolConnectWidth && list[s] >= 0; ++s) std::printf(s == 0 ? "  k=%d" : ",%d", list[s] + 1);
  std::printf("\n");
}

// Torsion i-j-k-l in degrees as written. An atom on the line of its bond and
// angle partners (a bend of 180 or 0 degrees) has none, and its position does
// not depend on it: it is written as 0, which reads back (NaN would not).
double written_torsion(const double* x, int i, int J, int K, int L) {
  const double w = ic_torsion_value(x + 3 * i, x + 3 * J, x + 3 * K, x + 3 * L) * kDegreesPerRadian;
  return std::isfinite(w) ? w : 0.0;
}

void write_zmatrix_atom(const Molecule* m, const char* prefix, int i) {
  const double* x = m->xyz;
  const double* xi = x + 3 * i;
  if (i == 0) {
    std::printf("%s %3d", prefix, m->Z[0]);
    return;
  }
  if (i == 1) {
    std::printf("%s %3d  %3d  % 12.8lf", prefix, m->Z[1], 1, ic_stretch_value(xi, x) * kAngstromPerBohr);
    return;
  }
  // Entries of atom i: the bond, then two more (a bend or a second stretch,
  // and a bend, torsion or third stretch).
  const int* e0 = m->zmat + 5 * (i == 2 ? 1 : 3 * i - 6);
  const int* e1 = e0 + 5;
  const int J = e0[2];
  const double r = ic_stretch_value(xi, x + 3 * J) * kAngstromPerBohr;
  const int K = e1[0] == 2 ? e1[3] : e1[2];
  const bool bend = e1[0] == 2;
  const double v = bend ? ic_bend_value(xi, x + 3 * J, x + 3 * K) * kDegreesPerRadian
                        : ic_stretch_value(xi, x + 3 * K) * kAngstromPerBohr;
  if (i == 2) {
    if (bend)
      std::printf("%s %3d  %3d  % 12.8lf  %3d  % 12.6lf", prefix, m->Z[i], J + 1, r, K + 1, v);
    else
      std::printf("%s %3d  %3d  % 12.8lf  %3d  % 12.8lf", prefix, m->Z[i], J + 1, r, -(K + 1), v);
    return;
  }
  const int* e2 = e1 + 5;
  if (bend) {
    if (e2[0] == 3) {
      const int L = e2[4];
      const double w = written_torsion(x, i, J, K, L);
      std::printf("%s %3d  %3d  % 12.8lf  %3d  % 12.6lf  %3d  % 12.6lf", prefix, m->Z[i], J + 1, r, K + 1, v,
                  L + 1, w);
    } else {
      const int L = e2[3];
      const double w = ic_bend_value(xi, x + 3 * J, x + 3 * L) * kDegreesPerRadian;
      std::printf("%s %3d  %3d  % 12.8lf  %3d  % 12.6lf  %3d  % 12.6lf", prefix, m->Z[i], J + 1, r, K + 1, v,
                  -(L + 1), w);
    }
    return;
  }
  if (e2[0] == 3) {
    const int L = e2[4];
    const double w = written_torsion(x, i, J, K, L);
    std::printf("%s %3d  %3d  % 12.8lf  %3d  % 12.8lf  %3d  % 12.6lf", prefix, m->Z[i], J + 1, r, -(K + 1), v,
                L + 1, w);
  } else {
    const int L = e2[2];
    const double w = ic_stretch_value(xi, x + 3 * L) * kAngstromPerBohr;
    std::printf("%s %3d  %3d  % 12.8lf  %3d  % 12.8lf  %3d  % 12.8lf", prefix, m->Z[i], J + 1, r, -(K + 1), v,
                -(L + 1), w);
  }
}

// Charge and multiplicity lines of fragment f where they differ from what
// the reader starts the fragment with (the header's values for the first,
// charge 0 and multiplicity 1 for the others), so that a molecule of charged
// or open-shell fragments reads back with the same fragments.
void write_fragment_lines(const Molecule* m, const char* prefix, int f) {
  if (m->M < 2) return;
  const int charge0 = f == 0 ? m->frag_charge[0] : 0, mult0 = f == 0 ? m->frag_mult[0] : 1;
  if (m->frag_charge[f + 1] != charge0) std::printf("%s charge=%d\n", prefix, m->frag_charge[f + 1]);
  if (m->frag_mult[f + 1] != mult0) std::printf("%s mult=%d\n", prefix, m->frag_mult[f + 1]);
}

}  // namespace

void mol_write_input(const Molecule* molecule, const char* prefix, int form) {
  if (!msg_master) return;
  const Molecule* m = molecule;
  std::printf("%s$molecule\n", prefix);
  const int charge = m->frag_charge[0], mult = m->frag_mult[0];
  if (charge != 0 || mult != 1) {
    std::printf("%s", prefix);
    if (charge != 0) std::printf(" charge=%d", charge);
    if (mult != 1) std::printf(" mult=%d", mult);
    std::printf("\n");
  }
  if (form == 0 && m->zmat[0] != 0) {
    std::printf("%s z-matrix\n", prefix);
    for (int i = 0; i < m->N; ++i) {
      write_set_line(m, prefix, i);
      write_zmatrix_atom(m, prefix, i);
      write_atom_options(m, i);
    }
    std::printf("%s$end\n", prefix);
    return;
  }
  std::printf("%s cartesian\n", prefix);
  for (int i = 0; i < m->N; ++i) {
    if (i > 0 && m->fragment[i] != m->fragment[i - 1]) std::printf("%s /\n", prefix);
    if (i == 0 || m->fragment[i] != m->fragment[i - 1]) write_fragment_lines(m, prefix, m->fragment[i]);
    write_set_line(m, prefix, i);
    const double* x = m->xyz + 3 * i;
    std::printf("%s  %2d   %12.8lf %12.8lf %12.8lf", prefix, m->Z[i], x[0] * kAngstromPerBohr,
                x[1] * kAngstromPerBohr, x[2] * kAngstromPerBohr);
    write_atom_options(m, i);
  }
  std::printf("%s$end\n", prefix);
}
