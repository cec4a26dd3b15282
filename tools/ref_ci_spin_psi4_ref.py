#!/usr/bin/env python3
"""Reference numbers of tests/correlation/reference/ref_ci_spin_test.sh.

Full CI (psi4 detci, full diagonalisation, all electrons correlated, STO-3G,
C1) of the hydroxyl radical (the geometry of
tests/correlation/dispatch/cis/cis_mpi_test.cpp, bohr) and of water (bohr).
The full CI of the determinants of one Ms does not depend on the orbitals,
so these are the states that the in-memory spin-orbital CI on UHF orbitals
must find at its full level. The roots of Ms = S (the molecule's
multiplicity 2S + 1) hold the states of multiplicity 2S + 1 and those of
higher multiplicity; the roots of Ms = S + 1 hold only the latter, so a root
of Ms = S that is no root of Ms = S + 1 (to 1e-7) has multiplicity 2S + 1.
Prints per molecule the lowest four states of multiplicity 2S + 1 and the
states of higher multiplicity below the fourth, with total energies.

Then the full CI (cc-pVDZ) of H2 at (0, 0, 0), (0.3, 0.2, 2.5) bohr as a
triplet and as a singlet: with two electrons CISD is the full CI, so the
in-memory CISD of the triplet must give the triplet's energy although the
singlet's lies below it among its spin-orbital roots.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ref_ci_spin_psi4_ref.py
"""
import psi4

psi4.core.be_quiet()
psi4.set_memory('500 MB')

MOLECULES = {
    'hydroxyl': (2, "O 0 0 0\nH 0.2 0.1 1.83\n"),
    'water': (1, "O 0 0 0.12\nH 0 1.43 -0.98\nH 0 -1.43 -0.98\n"),
}


def fci_roots(geometry, mult, nroots):
    psi4.core.clean()
    psi4.geometry("0 %d\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n%s" % (mult, geometry))
    psi4.set_options({'basis': 'sto-3g', 'scf_type': 'pk', 'puream': True, 'e_convergence': 1e-12,
                      'd_convergence': 1e-10, 'reference': 'rhf' if mult == 1 else 'rohf',
                      'freeze_core': False, 'diag_method': 'rsp', 'num_roots': nroots})
    psi4.energy('fci')
    return [psi4.variable('CI ROOT %d TOTAL ENERGY' % k) for k in range(nroots)]


for name, (mult, geometry) in MOLECULES.items():
    same = fci_roots(geometry, mult, 14)
    higher = fci_roots(geometry, mult + 2, 10)
    pure = [e for e in same if all(abs(e - h) > 1e-7 for h in higher)]
    assert len(pure) >= 4
    print(name, 'multiplicity', mult, 'states:', ' '.join('%.10f' % e for e in pure[:4]))
    print(name, 'higher multiplicity below the fourth:',
          ' '.join('%.10f' % e for e in same if e < pure[3] and e not in pure))


for mult in (3, 1):
    psi4.core.clean()
    psi4.geometry("0 %d\nunits bohr\nno_reorient\nno_com\nsymmetry c1\nH 0 0 0\nH 0.3 0.2 2.5\n" % mult)
    psi4.set_options({'basis': 'cc-pvdz', 'scf_type': 'pk', 'puream': True, 'e_convergence': 1e-12,
                      'd_convergence': 1e-10, 'reference': 'rhf' if mult == 1 else 'rohf',
                      'freeze_core': False, 'num_roots': 1})
    print('H2 multiplicity', mult, 'full CI: %.10f' % psi4.energy('fci'))
