#pragma once
// The console report of a benchmark program that prints ratios after its runs: it keeps,
// for each benchmark and thread count, the time per iteration and the counters of the
// median when repeated, else of the single run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace mw::bench {

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      Figure& f = figures_[Key(r.run_name.function_name, static_cast<int>(r.threads))];
      if (f.median && !median) continue;
      f.median = median;
      f.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      for (const auto& [name, c] : r.counters) f.counters[name] = c.value;
    }
  }
  // 0 when the benchmark did not run or failed.
  double Seconds(const std::string& name, int threads = 1) const {
    auto it = figures_.find(Key(name, threads));
    return it == figures_.end() ? 0 : it->second.seconds;
  }
  double Counter(const std::string& name, const std::string& counter, int threads = 1) const {
    auto it = figures_.find(Key(name, threads));
    if (it == figures_.end()) return 0;
    auto c = it->second.counters.find(counter);
    return c == it->second.counters.end() ? 0 : c->second;
  }

 private:
  struct Figure {
    bool median = false;
    double seconds = 0;
    std::map<std::string, double> counters;
  };
  static std::string Key(const std::string& name, int threads) {
    return name + "/" + std::to_string(threads);
  }
  std::map<std::string, Figure> figures_;
};

// The main of such a program: the runs, then the ratios that print writes. The repetitions of
// all benchmarks run in an order mixed at random, so that a slow moment of the machine does
// not fall on one side of a ratio only (a later flag on the command line wins).
template <class Print>
int RunAndPrint(int argc, char** argv, Print print) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace mw::bench
