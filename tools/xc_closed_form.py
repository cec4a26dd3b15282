#!/usr/bin/python3
"""Closed-form reference energy densities of the local correlation
functionals (PW92, VWN RPA, VWN5) and PBE correlation, in 40-digit
arithmetic (python3-mpmath), for tests/dft/xc_test.cpp.

The constants are the published ones with the exact A of the paramagnetic
PW92/VWN fits, (1 - ln 2)/pi^2, and its half for the ferromagnetic fits;
the PW92 spin stiffness uses A = 1/(6 pi^2). Energies are per volume,
f = rho eps, at the points the tests use.

Run:  /usr/bin/python3 tools/xc_closed_form.py
"""
from mpmath import mp, mpf, log, sqrt, atan, exp, pi, cbrt

mp.dps = 40

A_PARA = (1 - log(2)) / pi**2
A_FERRO = A_PARA / 2
A_STIFF = 1 / (6 * pi**2)


def pw92_g(rs, A, a1, b1, b2, b3, b4):
    """G(rs) of Perdew and Wang (1992), eq. 10."""
    q = 2 * A * (b1 * sqrt(rs) + b2 * rs + b3 * rs**mpf(1.5) + b4 * rs**2)
    return -2 * A * (1 + a1 * rs) * log(1 + 1 / q)


def f_zeta(z):
    return ((1 + z)**(mpf(4) / 3) + (1 - z)**(mpf(4) / 3) - 2) / (2**(mpf(4) / 3) - 2)


F2 = mpf(8) / (9 * (2**(mpf(4) / 3) - 2))  # f''(0)


def interp_stiff(e0, e1, alpha_c, z):
    """PW92 spin interpolation with -alpha_c the stiffness (eq. 8)."""
    return e0 + alpha_c * f_zeta(z) / F2 * (1 - z**4) + (e1 - e0) * f_zeta(z) * z**4


def pw92(rs, z):
    e0 = pw92_g(rs, A_PARA, mpf('0.21370'), mpf('7.5957'), mpf('3.5876'), mpf('1.6382'), mpf('0.49294'))
    e1 = pw92_g(rs, A_FERRO, mpf('0.20548'), mpf('14.1189'), mpf('6.1977'), mpf('3.3662'), mpf('0.62517'))
    ma = pw92_g(rs, A_STIFF, mpf('0.11125'), mpf('10.357'), mpf('3.6231'), mpf('0.88026'), mpf('0.49671'))
    return interp_stiff(e0, e1, -ma, z)


def vwn(rs, A, b, c, x0):
    """Vosko, Wilk and Nusair (1980), eq. 4.4."""
    x = sqrt(rs)
    X = lambda t: t * t + b * t + c
    Q = sqrt(4 * c - b * b)
    return A * (log(x * x / X(x)) + 2 * b / Q * atan(Q / (2 * x + b))
                - b * x0 / X(x0) * (log((x - x0)**2 / X(x)) + 2 * (b + 2 * x0) / Q * atan(Q / (2 * x + b))))


def vwn_rpa(rs, z):
    ep = vwn(rs, A_PARA, mpf('13.072'), mpf('42.7198'), mpf('-0.409286'))
    ef = vwn(rs, A_FERRO, mpf('20.1231'), mpf('101.578'), mpf('-0.743294'))
    return ep + f_zeta(z) * (ef - ep)


def vwn5(rs, z):
    ep = vwn(rs, A_PARA, mpf('3.72744'), mpf('12.9352'), mpf('-0.10498'))
    ef = vwn(rs, A_FERRO, mpf('7.06042'), mpf('18.0578'), mpf('-0.325'))
    # with A = +1/(6 pi^2) the fit gives -alpha_c, as PW92's third G does
    ma = vwn(rs, A_STIFF, mpf('1.13107'), mpf('13.0045'), mpf('-0.0047584'))
    return interp_stiff(ep, ef, -ma, z)


def rs_zeta(ra, rb):
    rho = ra + rb
    return cbrt(3 / (4 * pi * rho)), (ra - rb) / rho


def pbe_h(rs, z, grad2, rho, ec):
    """Gradient correction H of Perdew, Burke and Ernzerhof (1996)."""
    gamma = A_PARA
    beta = mpf('0.06672455060314922')
    phi = ((1 + z)**(mpf(2) / 3) + (1 - z)**(mpf(2) / 3)) / 2
    kf = cbrt(3 * pi**2 * rho)
    ks = sqrt(4 * kf / pi)
    t2 = grad2 / (2 * phi * ks * rho)**2
    A = beta / gamma / (exp(-ec / (gamma * phi**3)) - 1)
    return gamma * phi**3 * log(1 + beta / gamma * t2 * (1 + A * t2) / (1 + A * t2 + A**2 * t2**2))


def main():
    ra, rb = mpf('0.3'), mpf('0.11')
    rs, z = rs_zeta(ra, rb)
    rho = ra + rb
    print('local correlation at rho_a = 0.3, rho_b = 0.11 (PW92, VWN RPA, VWN5):')
    for f in (pw92, vwn_rpa, vwn5):
        print('  %.17g' % (rho * f(rs, z)))
    # PBE correlation at rho_a = (0.3; 0.05, -0.07, 0.13), rho_b = (0.11; 0.02, 0.23, -0.01)
    ga = [mpf('0.05'), mpf('-0.07'), mpf('0.13')]
    gb = [mpf('0.02'), mpf('0.23'), mpf('-0.01')]
    grad2 = sum((a + b)**2 for a, b in zip(ga, gb))
    ec = pw92(rs, z)
    h = pbe_h(rs, z, grad2, rho, ec)
    print('PBE correlation, weight 1 and 0.81 on H:')
    print('  %.17g' % (rho * (ec + h)))
    print('  %.17g' % (rho * (ec + mpf('0.81') * h)))


if __name__ == '__main__':
    main()
