// Sigma kernels of the spin-orbital CI on occupation strings.
//
// A determinant of excitation level k is a hole string h (the k occupied
// spin orbitals it vacates, over 0..No-1) and a particle string p (the k
// virtual spin orbitals it fills, over 0..Nv-1), both ascending; it is
//   a+(p_0) a+(p_1) ... a+(p_{k-1}) a(h_{k-1}) ... a(h_1) a(h_0) |ref>.
// A level block holds C(No,k) x C(Nv,k) coefficients, hole-string major:
// element I_h C(Nv,k) + I_p with I the co-lexical string address
// (strci.hpp). Level 0 is one element; a CI vector is its level blocks in
// increasing level. For k = 2 the address of {q < p} is p(p-1)/2 + q, so the
// level-2 block is the packed-pair doubles layout.
//
// Integrals (normal-ordered Hamiltonian over No occupied and Nv virtual spin
// orbitals, <pq||rs> = (pr|qs) - (ps|qr)), pair(p,q) = p(p-1)/2 + q, p > q,
// Poo = No(No-1)/2, Pvv = Nv(Nv-1)/2, symmetric matrices packed with (R, S),
// S <= R, at R(R+1)/2 + S:
//   Foo, Fvv  Fock blocks, packed symmetric;   Fov  f_ia at i Nv + a
//   Voooo     <ij||kl> packed symmetric over occupied pairs
//   Vvvvv     <ab||cd> packed symmetric over virtual pairs
//   Vovov     <ib||aj> packed symmetric over the composites i Nv + a, j Nv + b
//   Vvvoo     <ab||ij> at pair(i,j) Pvv + pair(a,b)
//   Vooov     <kl||ia> at (i Nv + a) Poo + pair(k,l)
//   Vvvov     <bc||ia> at (i Nv + a) Pvv + pair(b,c)
//
// Every kernel adds into sigma, returns at once when k > No or k > Nv, and
// takes its binomial table and work strings from the arena for the call.
#pragma once

// Same level k: sigma_k += (term of H) c_k.
void ref_cc_so_level_foo(double* sigma, const double* Foo, const double* c, int No, int Nv, int k);
void ref_cc_so_level_fvv(double* sigma, const double* Fvv, const double* c, int No, int Nv, int k);
void ref_cc_so_level_oooo(double* sigma, const double* Voooo, const double* c, int No, int Nv, int k);
void ref_cc_so_level_vvvv(double* sigma, const double* Vvvvv, const double* c, int No, int Nv, int k);
void ref_cc_so_level_ovov(double* sigma, const double* Vovov, const double* c, int No, int Nv, int k);

// c[h,p] -= r[h,p] / (sum_{a in p} Fvv(a,a) - sum_{i in h} Foo(i,i) - shift)
// over the level-k block.
void ref_cc_so_level_update(double* c, const double* r, const double* Foo, const double* Fvv, int No, int Nv, int k,
                            double shift);

// Between levels; k is the higher level. Lowering kernels add into the
// level k-1 (k-2) sigma block from the level-k coefficients, their raising
// twins into the level-k block from the lower one; each twin pair is an
// exact transpose.
void ref_cc_so_level_contract_b(double* sigma, const double* Fov, const double* c, int No, int Nv, int k);
void ref_cc_so_level_contract_f(double* sigma, const double* Fov, const double* c, int No, int Nv, int k);
void ref_cc_so_level_contract(double* sigma, const double* Vooov, const double* c, int No, int Nv, int k);
void ref_cc_so_level_contract_e(double* sigma, const double* Vooov, const double* c, int No, int Nv, int k);
void ref_cc_so_level_contract_c(double* sigma, const double* Vvvov, const double* c, int No, int Nv, int k);
void ref_cc_so_level_contract_g(double* sigma, const double* Vvvov, const double* c, int No, int Nv, int k);
void ref_cc_so_level_contract_d(double* sigma, const double* Vvvoo, const double* c, int No, int Nv, int k);
void ref_cc_so_level_vvoo_up(double* sigma, const double* Vvvoo, const double* c, int No, int Nv, int k);

// Prints " |1..0.. 0..1..|  coef" for every determinant of the level-k block
// c whose |coefficient| exceeds threshold (occupied part: '0' at the holes,
// virtual part: '1' at the particles). Nothing when k > No or k > Nv.
void ref_ci_print_determinants(const double* c, int No, int Nv, int k, double threshold);
