// Radial integrals of spherical Gaussians used to normalise basis functions.
#pragma once

// G(a, n) = 4 pi int_0^inf r^n exp(-a r^2) dr = g[n] / a^((n+1)/2), with
// g[0] = 2 pi^(3/2), g[1] = 2 pi, g[n] = (n-1)/2 g[n-2]; 0.0 for negative n.
// Callers keep n below 22 (n = 2l + 2, a = 2 alpha for a primitive's norm).
double atom_gaussian_moment(int n, double a);

// Coulomb-metric overlap of two spherical Gaussians of angular momentum l:
// 2 pi^(5/2) m_l / (a1 a2), m_0 = (a1 + a2)^(-1/2),
// m_k = (k - 1/2) m_(k-1) / (a1 + a2). Symmetric, positive.
double atom_radial_overlap(int l, double a1, double a2);
