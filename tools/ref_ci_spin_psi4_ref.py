#!/usr/bin/env python3
"""Reference numbers of tests/correlation/reference/ref_ci_spin_test.sh:
the hydroxyl radical in STO-3G (the geometry of
tests/correlation/dispatch/cis/cis_mpi_test.cpp, bohr), all electrons
correlated. The full CI of the determinants with Ms = 1/2 does not depend on
the orbitals, so psi4's full CI on ROHF orbitals (detci, full
diagonalisation) gives the states that the in-memory spin-orbital CI on UHF
orbitals must find at its full level: the lowest roots, the degenerate
2-Pi pair first. Prints the total energies.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ref_ci_spin_psi4_ref.py
"""
import psi4

psi4.core.be_quiet()
psi4.set_memory('500 MB')
psi4.geometry("0 2\nunits bohr\nno_reorient\nno_com\nsymmetry c1\nO 0 0 0\nH 0.2 0.1 1.83\n")
psi4.set_options({'basis': 'sto-3g', 'scf_type': 'pk', 'puream': True, 'e_convergence': 1e-12,
                  'd_convergence': 1e-10, 'reference': 'rohf', 'freeze_core': False, 'diag_method': 'rsp',
                  'num_roots': 6})
psi4.energy('fci')
print(' '.join('%.10f' % psi4.variable('CI ROOT %d TOTAL ENERGY' % k) for k in range(6)))
