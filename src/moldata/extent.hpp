// Extents of basis shells used by the integral screening.
#pragma once

struct Basis;

// With t = -ln(eps): every atom's exponent extents (bas_extent), every
// shell's squared extent t / (its smallest exponent), and each atom's largest
// shell value in the Basis record's per-atom extent array.
void int2e_shell_extents(Basis* basis, double eps);
