// Side-by-side timing of our kernels and a peer library's in one run: the
// usual console table, then one line per registered pair with both times
// (milliseconds per call) and the speed ratio (peer time / our time; above
// 1 we are faster) and the goal it is held against. Run with --benchmark_repetitions=N to take the fastest of N.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

struct PeerPair {
  std::string ours, peer, goal;
};

inline std::vector<PeerPair>& peer_pairs() {
  static std::vector<PeerPair> pairs;
  return pairs;
}

// Registers a pair of benchmark names (as printed, e.g. "mat_mult_kernel/512").
inline void peer_pair(const std::string& ours, const std::string& peer, const std::string& goal) {
  peer_pairs().push_back({ours, peer, goal});
}

class PeerReporter : public benchmark::ConsoleReporter {
 public:
  // real: compare wall-clock times (parallel runs) instead of CPU times.
  explicit PeerReporter(bool real = false) : real_(real) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    // The fastest of the repetitions: on a shared machine the others carry
    // time taken by other work.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
        const double t =
            (real_ ? r.real_accumulated_time : r.cpu_accumulated_time) / static_cast<double>(r.iterations);
        // the name without the run's options (iterations, real time, ...)
        const std::string name =
            r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
        const auto it = seconds_.find(name);
        if (it == seconds_.end() || t < it->second) seconds_[name] = t;
      }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const PeerPair& p : peer_pairs()) {
      const auto o = seconds_.find(p.ours), q = seconds_.find(p.peer);
      if (o == seconds_.end() || q == seconds_.end()) continue;
      if (!header) {
        std::printf("\n%-44s %10s %-36s %10s %8s  %s\n", "ours", "ms", "peer", "ms", "ratio",
                    "goal (ratio = peer time / our time)");
        header = true;
      }
      std::printf("%-44s %10.3f %-36s %10.3f %8.3f  %s\n", p.ours.c_str(), o->second * 1e3, p.peer.c_str(),
                  q->second * 1e3, q->second / o->second, p.goal.c_str());
    }
    std::fflush(stdout);
  }

 private:
  bool real_;
  std::map<std::string, double> seconds_;
};

// Peers run on one thread: OpenBLAS reads its thread count when it is
// loaded, so the process starts itself again with the count set.
inline void peer_single_thread(char** argv) {
  if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  setenv("OMP_NUM_THREADS", "1", 1);
  execv("/proc/self/exe", argv);
}

inline int peer_bench_main(int argc, char** argv) {
  peer_single_thread(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// A benchmark run by every process of an MPI run (the caller has
// initialised the library): the master prints the table, the others
// report nothing.
inline void peer_run_collective(bool master) {
  class Silent : public benchmark::BenchmarkReporter {
   public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>&) override {}
  };
  if (master) {
    PeerReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    Silent quiet;
    benchmark::RunSpecifiedBenchmarks(&quiet);
  }
}
