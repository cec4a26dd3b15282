// Exchange-correlation contribution to the nuclear gradient.
#pragma once

struct Functional;

// Collective. Adds the exchange-correlation gradient of the fitted densities
// da, db (atomic_d the superposed atomic density) on the grid record to the
// gradient entry; closed nonzero for a restricted closed shell.
void grid_xc_gradient_front(const char* molecule, const char* basis2, const char* grid, const char* gradient,
                            const char* da, const char* db, const char* atomic_d, const Functional* functional,
                            int closed);
