// The rule for steps that do not converge: a result built on an unconverged
// SCF, CI, amplitude or response step is not printed as a result. The run
// says which step did not converge and by how much, and ends with status 1.
#pragma once

// Collective. Every process passes its own verdict on one step; the
// master's verdict, residual and threshold are the ones that count (they are
// broadcast). When the step did not converge the master prints
//   "\n <step> did not converge: <measure> <residual> above the threshold
//    <threshold>; <consequence>\n"
// and the run ends on every process with status 1.
void msg_require_converged(int converged, const char* step, const char* measure, double residual,
                           double threshold, const char* consequence);

// The same for an iterative step that stopped after `iterations`
// iterations (cycles, passes); the line reads
//   "\n <step> did not converge in <iterations> iterations: <measure> ..."
// Every step that stops at an iteration limit with its residual above the
// threshold calls this (or the form above) before it prints any result.
void msg_require_converged_in(int converged, const char* step, int iterations, const char* measure, double residual,
                              double threshold, const char* consequence);
