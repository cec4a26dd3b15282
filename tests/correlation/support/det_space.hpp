// Determinant-space reference of the correlated-method kernels: states are
// dense vectors over the 2^n bit masks of n <= 16 spin orbitals (bit p set:
// spin orbital p occupied); the reference determinant occupies 0..No-1.
// Creation and annihilation act in ascending orbital order: a_p^+ on mask m
// carries the sign (-1)^(number of occupied orbitals below p).
//
// Excitation operators from coefficient arrays in the spin-orbital layouts:
// T1 = sum t[i][a] a_a^+ a_i, T2 = 1/4 sum t[i][j][a][b] a_a^+ a_b^+ a_j a_i
// (virtual a is spin orbital No + a); |Phi_i^a> = a_a^+ a_i |0> and
// |Phi_ij^ab> = a_a^+ a_b^+ a_j a_i |0>, so <Phi_ij^ab|T2|0> = t[i][j][a][b].
// The Hamiltonian is normal-ordered: H_N = H - E_ref with
// H = sum h_pq p^+ q + 1/4 sum <pq||rs> p^+ q^+ s r, h = f - sum_i <pi||qi>.
#pragma once

#include <vector>

#include "correlation/support/spin_blocks.hpp"

struct DetState {
  int n = 0;
  std::vector<double> c;  // 2^n coefficients
  explicit DetState(int n_) : n(n_), c(static_cast<size_t>(1) << n_, 0.0) {}
};

DetState det_reference(const SoModel& so);
DetState det_apply_t1(const double* T1, const DetState& s, int No, int Nv);
DetState det_apply_t2(const double* T2, const DetState& s, int No, int Nv);
DetState det_apply_h(const SoModel& so, const DetState& s);
// General excitation of rank r (1 to 4): (1/r!)^2 sum t[i1..ir][a1..ar]
// a_a1^+ .. a_ar^+ a_ir .. a_i1, t in the layout [i1]..[ir][a1]..[ar]
// (No^r Nv^r elements, antisymmetric in the occupied and in the virtual
// indices); r = 1, 2 are det_apply_t1, det_apply_t2.
DetState det_apply_excitation(const double* T, int r, const DetState& s, int No, int Nv);
// <Phi_{i1..ir}^{a1..ar}|s> with Phi = a_a1^+ .. a_ar^+ a_ir .. a_i1 |0>, every
// index tuple (zero where an index repeats), in the layout of T above.
std::vector<double> det_projection(const DetState& s, int r, int No, int Nv);
DetState det_add(const DetState& a, const DetState& b, double fb);
// e^T |s> by the terminating series sum_k T^k/k! |s>, T = T1 + T2.
DetState det_exp_t(const double* T1, const double* T2, const DetState& s, int No, int Nv);
double det_overlap(const DetState& a, const DetState& b);

// Projections <Phi_i^a|s> (No x Nv) and <Phi_ij^ab|s> (all four signed
// copies, No x No x Nv x Nv) and <0|s>.
std::vector<double> det_singles(const DetState& s, int No, int Nv);
std::vector<double> det_doubles(const DetState& s, int No, int Nv);
double det_ref_coef(const DetState& s, int No);

// Ascending eigenvalues of H_N over the determinants whose excitation level
// (occupied virtual spin orbitals) is in levels (bit k: level k): CIS 0b10,
// CID 0b101, CISD 0b111, full CI ~0.
std::vector<double> det_eigenvalues(const SoModel& so, unsigned levels);
