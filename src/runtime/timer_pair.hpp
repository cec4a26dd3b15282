// Section timers opened and closed as a pair.
#pragma once

// The two sections a contraction kernel opens together (its family, then
// its label) as one start and one stop: the start is the barrier, the stop
// one sum of every process's CPU seconds since the start, added to both
// sections (label first, then family) as timer_op '-' and '+' would add
// them. Kernels run many thousands of times in a correlated run, and the
// four separate calls cost two barriers and four sums each.
struct TimerPairStart {
  double cpu;   // this process's CPU seconds at the start
  double wall;  // wall-clock seconds at the start
};
TimerPairStart timer_pair_start(const char* family, const char* label);
void timer_pair_stop(const char* family, const char* label, const TimerPairStart& start);
