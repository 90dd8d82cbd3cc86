#pragma once
// The main of the block benchmarks: unless the command line says otherwise,
// every case runs 9 times with the runs of all cases interleaved, and only
// the mean, median and spread are shown.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace qrvn::bench {

inline int RunInterleaved(int argc, char** argv, void (*registerAll)()) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--benchmark_repetitions", 0) == 0 || a.rfind("--benchmark_enable_random_interleaving", 0) == 0) {
      given = true;
    }
  }
  if (!given) {
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
  }
  int count = static_cast<int>(args.size());
  registerAll();
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qrvn::bench
