// Theory families: fixed name lists that decide defaults elsewhere.
#pragma once

// 1 when the (upper-case) theory name belongs to family "DFT", "GRID", "CI",
// "FIT" or "DUAL", else 0 (also for any other family name). Names compare
// exactly; GRID also takes every name beginning with "R_", FIT every name
// beginning with "RI". No state; any process may call it.
int inp_theory_has(const char* theory, const char* family);
