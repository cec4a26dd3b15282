// Analysis printers reached through PRINT options: Mulliken populations with
// Mayer-type bond orders, the side-by-side eigenvalue/eigenvector table and a
// character plot of a curve. Atom labels are the element symbol and the
// running count of that element ("C3" for the third carbon).
#pragma once

// Populations of the occupied orbitals "Ca" (nbf x Na, code 1) and "Cb"
// (nbf x Nb; "Ca" again when "restrict" is nonzero) over "Molecule" and
// "Basis". With open_singlet set (the open-shell singlet model, one set of
// orbitals "Ca": Na - 1 doubly occupied, then the open orbitals a and b
// with one electron each) both spins take the closed orbitals and half an
// electron in each of a and b: the model's density, no spin density.
// Collective (records broadcast, overlap matrix and products); prints on
// the master.
void out_populations(bool open_singlet = false);

// The analysis itself (master): nbf functions, function k on atom
// atom_of[k]; S packed overlap (code 0); SCa = S Ca and SCb = S Cb (nbf x na,
// nbf x nb, code 1); Ca, Cb the coefficients. Charges start at charge[N]
// (nuclear charges), spins at 0; for every pair nu <= mu with
// (SP)_{mu nu} = sum_i SC[mu, i] C[nu, i] the bond order of
// (atom(nu), atom(mu)) grows by 2 ((SPa)_{nu mu} (SPa)_{mu nu} + (SPb)...)
// and, for nu = mu, the charge loses (SPa + SPb)_{mu mu} and the spin gains
// (SPa - SPb)_{mu mu}. Prints the charges, spins and every bond order above
// 0.05 in modulus.
void out_population_table(const int* Z, const double* charge, int N, const int* atom_of, int nbf, const double* SCa,
                          const double* Ca, int na, const double* SCb, const double* Cb, int nb);

// m columns of the code-1 n x m matrices A and B side by side, four columns
// per block, with the optional values e[m] (nullptr: none) on top.
void out_eigen_table(const double* A, const double* B, const double* e, int n, int m);

// A 33-line by 65-column character plot of the n points (x_i, y_i): frame of
// "-" and "|", points "*", largest y on the top line. Needs at least two
// distinct x and two distinct y values.
void out_ascii_plot(const double* x, const double* y, int n);
