// Small-system reference methods: the self-contained Hartree-Fock/MP2 code
// and its tasks. Arguments naming store entries take the entry's name;
// convergence and cutij two doubles each. Collective.
#pragma once

// Fitted-integral twin of ref_hfmp2_four_index over the fitting basis.
void ref_hfmp2_fitted(double ricut, const char* molecule, const char* basis, const char* basis2, const char* Ca,
                      const char* ea, const char* gradient, const char* save, const char* theory, int derivative,
                      int nbasis2, int ncore2, int nactive, int nfit, int iterations, const double* convergence,
                      const double* cutij);

// Hartree-Fock (and MP2 by theory) with four-index integrals for four above
// 1; writes "Energy" and, with a derivative, the gradient entry. nbasis2 =
// 2 Nbasis, ncore2 = 2 Ncore, nactive = Na + Nb - 2 Ncore.
void ref_hfmp2_four_index(const char* molecule, const char* basis, const char* Ca, const char* ea,
                          const char* gradient, const char* save, const char* theory, int derivative, int nbasis2,
                          int ncore2, int nactive, int iterations, const double* convergence, const double* cutij);

// Task RIOPT: iteration over the fitting basis.
void ref_riopt_task();

// Task RITEST: in-core four-index integrals against density-fitted ones.
void ref_ritest_task();

// Reference-method driver used when "direct" is -1.
void ref_small_system_driver();

// Any process: 0 when the theory word names a method of the in-memory path
// (a well-formed or malformed "CI(" or "UCI(" word counts: the driver
// refuses the latter itself), else 1 with the refusal and the path's theory
// words in line (size bytes).
int ref_small_system_refusal(const char* theory, char* line, int size);
