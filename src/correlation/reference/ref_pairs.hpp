// Doubles and singles kernels of the spin-orbital CI and CC solvers on
// packed antisymmetric pairs (integral layouts in ref_strings.hpp).
//
// Doubles c2 (and amplitudes T, sigma): Poo x Pvv, element
// pair(i,j) Pvv + pair(a,b) for i > j, a > b, pair(p,q) = p(p-1)/2 + q; read
// as the antisymmetric tensor c_ij^ab = s(i,j) s(a,b) c[pair(max,min), ...]
// with s(p,q) = +1 for p > q, -1 for p < q, and 0 when i = j or a = b.
// Singles c1: No x Nv, element i Nv + a. Reference coefficient: one double.
// Every kernel adds into its first argument and allocates nothing.
#pragma once

// Doubles-doubles block of the normal-ordered Hamiltonian:
// sigma_ij^ab += sum_c (F_ac c_ij^cb + F_bc c_ij^ac)
void ref_cc_so_doubles_fvv(double* sigma, const double* Fvv, const double* c, int No, int Nv);
// sigma_ij^ab -= sum_k (F_ki c_kj^ab + F_kj c_ik^ab)
void ref_cc_so_doubles_foo(double* sigma, const double* Foo, const double* c, int No, int Nv);
// sigma_ij^ab += sum_{k>l} <ij||kl> c_kl^ab
void ref_cc_so_pair_sym_update(double* sigma, const double* Voooo, const double* c, int No, int Nv);
// sigma_ij^ab += sum_{c>d} <ab||cd> c_ij^cd (|W| <= 1e-8 skipped)
void ref_cc_so_pair_sym_update_c(double* sigma, const double* Vvvvv, const double* c, int No, int Nv);
// sigma_ij^ab += P(ij) P(ab) sum_kc <ic||ak> c_kj^cb (|W| <= 1e-8 skipped)
void ref_cc_so_pair_sym_update_b(double* sigma, const double* Vovov, const double* c, int No, int Nv);
// CCD ladder: sigma_ij^ab += sum_{k>l} T_kl^ab X[ij][kl], X[ij][kl] =
// sum_{c>d} T_ij^cd <cd||kl>; X: Poo x Poo scratch.
void ref_cc_so_pair_ladder(double* sigma, const double* Vvvoo, const double* T, double* X, int No, int Nv);
// The remaining CCD terms quadratic in T through X1 ((No Nv)^2), X2 (No^2)
// and X3 (Nv^2), plus E T with E = T . Vvvoo written to *E.
void ref_cc_so_intermediates(double* sigma, const double* Vvvoo, const double* T, double* X1, double* X2, double* X3,
                             double* E, int No, int Nv);
// c[P] += r[P] / (e_o[i] + e_o[j] - e_v[a] - e_v[b]) over the stored doubles.
void ref_cc_so_doubles_update(double* c, const double* r, const double* e_o, const double* e_v, int No, int Nv);

// Reference and singles:
void ref_cc_so_dot(double* sigma0, const double* Fov, const double* c1, int No, int Nv);        // s0 += Fov . c1
void ref_cc_so_axpy(double* sigma1, const double* Fov, const double* c0, int No, int Nv);       // s1 += c0 Fov
void ref_cc_so_pair_dot(double* sigma0, const double* Vvvoo, const double* c2, int No, int Nv); // s0 += Vvvoo . c2
void ref_cc_so_pair_axpy(double* sigma2, const double* Vvvoo, const double* c0, int No, int Nv);  // s2 += c0 Vvvoo
// sigma1[i,a] -= sum_j Foo(i,j) c1[j,a]
void ref_cc_so_singles_triangle(double* sigma1, const double* Foo, const double* c1, int No, int Nv);
// sigma1[i,a] += sum_b Fvv(a,b) c1[i,b]
void ref_cc_so_singles_fvv(double* sigma1, const double* Fvv, const double* c1, int No, int Nv);
// sigma1[p] += sum_q Vovov(p,q) c1[q]
void ref_cc_so_singles_ring(double* sigma1, const double* Vovov, const double* c1, int No, int Nv);
// Singles-doubles couplings and their transposes:
// sigma1[i,a] += sum_jb Fov[j,b] c2_ij^ab;  sigma2_ij^ab += Fov[j,b] c1[i,a] (P(ij)P(ab))
void ref_cc_so_singles_from_fov(double* sigma1, const double* Fov, const double* c2, int No, int Nv);
void ref_cc_so_pair_ring(double* sigma2, const double* Fov, const double* c1, int No, int Nv);
// sigma1[k,b] += sum_{i>j} sum_a <ij||ka> c2_ij^ab and its transpose
void ref_cc_so_singles_from_ooov(double* sigma1, const double* Vooov, const double* c2, int No, int Nv);
void ref_cc_so_pair_signed(double* sigma2, const double* Vooov, const double* c1, int No, int Nv);
// sigma1[j,a] += sum_{i != j} sum_{b>c} <bc||ia> c2_ij^bc and its transpose
void ref_cc_so_singles_from_vvov(double* sigma1, const double* Vvvov, const double* c2, int No, int Nv);
void ref_cc_so_pair_signed_b(double* sigma2, const double* Vvvov, const double* c1, int No, int Nv);
// c1[i,a] += r1[i,a] / (e_o[i] - e_v[a])
void ref_cc_so_singles_update(double* c1, const double* r1, const double* e_o, const double* e_v, int No, int Nv);
