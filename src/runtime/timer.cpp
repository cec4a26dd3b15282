/*
 * Measures CPU time per process and wall time for labelled sections of a run, and prints the
 * closing resource report. Each measurement gathers the processes' CPU times on the master, which
 * alone fills the section table; the others only take part in the messages. timer_op brackets a
 * section with start and stop calls, while timer_pair_start hands its start values to the caller
 * and timer_pair_stop books the difference under two labels. Measuring is collective, so every
 * process must make the same calls in the same order.
 */
#include "runtime/timer.hpp"
#include "runtime/timer_pair.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr int kMaxSections = 255;
constexpr int kMaxProcs = 128;
constexpr int kAccLen = kMaxProcs + 2;  // CPU per process, their sum, wall
constexpr int kLabelLen = 32;

// Both arrays are packed by the actual process count: with 4 processes the CPU sum is at index 4
// and the wall time at 5, and the rest stays unused.
struct TimerSection {
  char label[kLabelLen];
  // 1 while a start sample is still subtracted from current, which is then not yet an elapsed
  // time.
  int running;
  double current[kAccLen];
  // Op '0' clears current but leaves this alone, so it spans the run.
  double total[kAccLen];
};

struct TimerTable {
  int count = 0;
  TimerSection sections[kMaxSections];
  int cache[4] = {0, 0, 0, 0};
  double sample[kAccLen];
};

TimerTable table;

// Zero padding lets memcmp compare whole keys. A label of 32 characters has no terminator, so it
// is copied to a longer buffer before printing.
void make_key(const char* label, char key[kLabelLen]) {
  std::memset(key, 0, kLabelLen);
  std::memcpy(key, label, strnlen(label, kLabelLen));
}

// Index of the section with this key, created on first use.
int find_section(const char* label) {
  if (table.count == 0) std::memset(table.cache, 0, sizeof table.cache);
  char key[kLabelLen];
  make_key(label, key);
  for (int i = 0; i < 4; ++i) {
    int s = table.cache[i];
    if (s < table.count && std::memcmp(table.sections[s].label, key, kLabelLen) == 0) {
      for (int j = i; j > 0; --j) table.cache[j] = table.cache[j - 1];
      table.cache[0] = s;
      return s;
    }
  }
  for (int s = 0; s < table.count; ++s) {
    if (std::memcmp(table.sections[s].label, key, kLabelLen) == 0) {
      // A scan hit replaces the last slot; only a later cache hit moves it to the front.
      table.cache[3] = s;
      return s;
    }
  }
  if (table.count >= kMaxSections) {
    std::printf("\n timer: too many sections, cannot add '%.32s'\n", label);
    msg_abort();
  }
  const int s = table.count++;
  TimerSection& sec = table.sections[s];
  std::memcpy(sec.label, key, kLabelLen);
  for (int i = 0; i <= msg_nproc; ++i) sec.current[i] = sec.total[i] = 0;
  sec.current[msg_nproc + 1] = sec.total[msg_nproc + 1] = 0;
  sec.running = 0;
  return s;
}

// The sample vector: every process's cpu summed onto the master, entry
// msg_nproc their sum there. True on the master.
bool sum_sample(double cpu) {
  const int P = msg_nproc;
  double* sample = table.sample;
  // The reduction adds slot by slot, so each process must leave zeros outside its own slot.
  for (int i = 0; i < P; ++i) sample[i] = 0;
  sample[msg_rank] = cpu;
  msg_op(sample, P, MSG_DOUBLE, 0, '+');
  if (!msg_master) return false;
  double sum = 0;
  for (int i = 0; i < P; ++i) sum += sample[i];
  sample[P] = sum;
  return true;
}

void check_process_count() {
  if (msg_nproc > kMaxProcs) {
    if (msg_master) std::printf("\n timer: at most %d processes are supported\n", kMaxProcs);
    msg_abort();
  }
}

}  // namespace

double timer_op(const char* label, int op) {
  const int P = msg_nproc;
  if (label == nullptr) {
    if (op == 'r' && msg_master) {
      for (int s = 0; s < table.count; ++s) {
        char name[kLabelLen + 1] = {};
        std::memcpy(name, table.sections[s].label, kLabelLen);
        timer_print_line(name, table.sections[s].total);
      }
    }
    return 0;
  }
  check_process_count();
  // Waiting for the others comes before the start sample, so it is not charged to the section.
  if (op == '-') msg_barrier();
  int s = msg_master ? find_section(label) : 0;

  double* sample = table.sample;
  if (!sum_sample(timer_cpu_time())) return 0;
  sample[P + 1] = msg_wall_time();

  TimerSection& sec = table.sections[s];
  const int n = P + 2;
  switch (op) {
    case '0':
      for (int i = 0; i < n; ++i) sec.current[i] = 0;
      sec.running = 0;
      break;
    case '-':
      for (int i = 0; i < n; ++i) {
        // Start subtracts the clocks and stop adds them: 10 s at the start and 14 s at the stop
        // leave 4 s.
        sec.current[i] -= sample[i];
        sec.total[i] -= sample[i];
      }
      sec.running = 1;
      break;
    case '+':
      for (int i = 0; i < n; ++i) {
        sec.current[i] += sample[i];
        sec.total[i] += sample[i];
      }
      sec.running = 0;
      break;
    default:
      break;
  }
  double value[kAccLen];
  // Reads an open section without stopping it: started at 10 s from zero, current is -10, and a
  // sample of 12 gives 2.
  for (int i = 0; i < n; ++i) value[i] = sec.running ? sample[i] + sec.current[i] : sec.current[i];
  if (op == 'r' && value[P] != 0) {
    char name[kLabelLen + 1] = {};
    std::memcpy(name, sec.label, kLabelLen);
    timer_print_line(name, value);
  }
  return value[P];
}

TimerPairStart timer_pair_start(const char* family, const char* label) {
  check_process_count();
  msg_barrier();
  if (msg_master) {
    // The final listing follows creation order, so a new family is entered ahead of its new label.
    find_section(family);
    find_section(label);
  }
  return {timer_cpu_time(), msg_wall_time()};
}

void timer_pair_stop(const char* family, const char* label, const TimerPairStart& start) {
  const int P = msg_nproc;
  double* sample = table.sample;
  // Each process subtracts its own start before the sum, so clocks of different processes are
  // never mixed.
  if (!sum_sample(timer_cpu_time() - start.cpu)) return;
  sample[P + 1] = msg_wall_time() - start.wall;
  for (const char* name : {label, family}) {
    TimerSection& sec = table.sections[find_section(name)];
    for (int i = 0; i < P + 2; ++i) {
      sec.current[i] += sample[i];
      sec.total[i] += sample[i];
    }
    sec.running = 0;
  }
}

void timer_print_line(const char* label, const double* acc) {
  const int P = msg_nproc;
  std::printf(" time: %-32.32s : %7.1lf", label, acc[P]);
  if (P > 1) {
    std::printf("  [ ");
    for (int p = 0; p < P; ++p) std::printf("%7.1lf ", acc[p]);
    std::printf("]");
  }
  // The small term avoids dividing by zero when no wall time has passed. With 4 processes, 30 s of
  // CPU in 10 s of wall time gives 75%.
  const double ratio = acc[P] / (P * acc[P + 1] + 1e-6);
  std::printf(" %5.1lf%% %7.1lf\n", ratio < 1.0 ? 100.0 * ratio : 100.0, acc[P + 1]);
  std::fflush(stdout);
}

void timer_final_report() {
  const int P = msg_nproc;
  if (msg_master) std::printf("\n ============================================================\n\n");
  mem_report();
  store_report();
  msg_report();

  // From the heap, not the arena (which may be unset when the run ends before
  // the system options), and sized by the run: the final report serves any
  // number of processes, not only the 128 the section table has room for.
  std::vector<double> cpu(P + 1, 0.0);
  cpu[msg_rank] = timer_cpu_time();
  msg_op(cpu.data(), P, MSG_DOUBLE, 0, '+');
  double sum = 0;
  for (int p = 0; p < P; ++p) sum += cpu[p];
  cpu[P] = sum;
  const double W = msg_wall_time();
  if (msg_master) {
    for (int p = 0; p < P; ++p) {
      const double T = cpu[p];
      std::printf("\n CPU  time =%8.2lf sec =%6.2lf min =%5.2lf hr =%8.2lf%%", T, T / 60,
                  T / 3600, 100 * T / W);
    }
    // This ratio is not divided by the process count: 4 fully busy processes show about 400%.
    std::printf("\n REAL time =%8.2lf sec =%6.2lf min =%5.2lf hr\n ratio     =%8.2lf%%\n", W,
                W / 60, W / 3600, 100 * cpu[P] / W);
    std::time_t now = std::time(nullptr);
    std::printf("\n date: %s\n", std::ctime(&now));
  }
  // Exchanges no messages: the master prints the section totals and the other processes return at
  // once.
  timer_op(nullptr, 'r');
  std::fflush(stdout);
}
