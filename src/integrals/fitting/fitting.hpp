// Density-fitting integrals: the fitting metric, the three-centre integrals
// and the gradients of the fitted Coulomb energy. All entries are collective;
// arguments named by store entries take the entry's name (nullptr: none).
#pragma once

// Adds the direct three-centre derivative term of one spin (three-index
// array V, orbitals C with nocc occupied) to the gradient entry.
void fit_3c_gradient_front(double cutij0, const char* V, const char* C, const char* gradient, const char* molecule,
                           const char* basis, const char* basis2, const char* Kpr, const char* Krr, int mode,
                           int nocc, int four);

// Adds the Coulomb-fit gradient over the stored three-centre integrals
// IMNN, VMNN with the fitted density PMM to the gradient entry.
void fit_coulomb_gradient_front(double cutij0, double ricut, const char* molecule, const char* basis,
                                const char* basis2, const char* QNN, const char* Kpr, const char* Krr,
                                const char* extra1, const char* extra2, const char* IMNN, const char* VMNN,
                                const char* PMM, const char* gradient, int four, int v_alg);

// Integral estimates and the block plan (QNN, Kpr, Krr), the auxiliary
// integrals mm_b, the two-centre fit IC, Cmnn and the stored three-centre
// integrals IMNN, VMNN when these names are given.
void fit_coulomb_integrals_front(double cutij0, double ricut, const char* molecule, const char* basis,
                                 const char* basis2, const char* QNN, const char* Kpr, const char* Krr,
                                 const char* mm_b, const char* IC, const char* Cmnn, const char* IMNN,
                                 const char* VMNN, const char* extra1, const char* extra2, int four, int v_alg);

// Builds and inverts the Coulomb metric of the fitting basis into VMM
// (three packed Nfit x Nfit matrices) and the auxiliary integrals mm_b, s.
void fit_invert_metric(double cutij0, double ricut, const char* molecule, const char* basis2, const char* mm_b,
                       const char* VMM, const char* s);

// Adds the metric-derivative term of the fitted density PMM to the gradient.
void fit_metric_gradient_front(const char* PMM, const char* gradient, const char* molecule, const char* basis,
                               const char* basis2);
