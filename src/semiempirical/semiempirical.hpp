// Semiempirical NDDO model, force field, dynamics and parameter fitting:
// the entries the driver calls.
#pragma once

// Task DYNAMIC: reads the dynamic group and integrates the equations of
// motion.
void md_task_dynamic();

// Collective. Force-field energy, dipole, gradient, Hessian and dipole
// derivatives at the current geometry into "Energy", "Dipole", "Gradient",
// "Hessian" and "DipoleX" (3 per Cartesian coordinate).
void mm_calc_point();

// Master: reads the force-field file (the mmdata group of the input when
// file is empty) and stores the force-field record under store_name.
void mm_read_data(const char* file, const char* store_name);

// Collective. NDDO energy and gradient at the current geometry into
// "Energy", "Dipole" and "Gradient".
void nddo_calc_point();

// Parameter fitting: nddo 1 fits the NDDO parameters (task NDDO), 0 the
// force-field parameters (task MM). Runs without the input set-up.
void nddo_fit(int nddo);

// Master: reads the NDDO parameter data (the nddo group of the input when
// file is empty) and stores the table under store_name.
void nddo_read_data(const char* file, const char* store_name);
