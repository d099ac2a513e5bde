// ReadConfig and WriteConfig against plain file I/O of the same bytes, measured in the same run.
// The baselines: read the whole file; write it atomically (temporary file, fsync, rename, fsync
// of the folder), which is what a safe write costs at the least.

#include "backend/config/config_manager.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
using vantrel::config::ConfigManager;

namespace {

// Builds each key count's config folder once and returns the cached path afterwards; the static
// map lives for the whole run, so main can find and remove the folders at the end.
fs::path benchDir(int keys) {
  static std::map<int, fs::path> dirs;
  if (auto it = dirs.find(keys); it != dirs.end())
    return it->second;
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created folder's path.
  std::string pattern = (fs::temp_directory_path() / "vantrel-config-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    std::abort();
  fs::path dir = pattern;
  ConfigManager m({.dir = dir, .now = {}, .log = {}});
  static const char* kRealKeys[] = {"is_auto_update", "new_version", "name_method", "named_domain",
                                    "history_count",  "ai_count",    "match_type"};
  for (int i = 0; i < keys; ++i) {
    // Up to seven keys use the program's real key names; larger counts use key_0, key_1 and so on.
    // With 7, key 6 is match_type, the key the read and write benchmarks use.
    std::string key = keys <= 7 ? kRealKeys[i] : "key_" + std::to_string(i);
    // Even-numbered keys pass 0 and odd ones 1440 as the third argument, so both values appear in
    // the file.
    if (!m.WriteConfig(key, "value number " + std::to_string(i), i % 2 == 0 ? 0 : 1440))
      std::abort();
  }
  dirs[keys] = dir;
  return dir;
}

// Plain read calls into a 64 KiB buffer until end of file or an error.
std::string readWhole(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  std::string data;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    data.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return data;
}

void atomicWrite(const fs::path& p, const std::string& data) {
  // The temporary sits in the target's folder, so the rename stays on one file system and replaces
  // the file in one step.
  fs::path tmp = p.parent_path() / "plain.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
    std::abort();
  ::fsync(fd);
  ::close(fd);
  ::rename(tmp.c_str(), p.c_str());
  // Syncing the folder makes the rename itself durable, not just the file's bytes.
  int dfd = ::open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dfd);
  ::close(dfd);
}

void BM_ReadConfig(benchmark::State& state) {
  ConfigManager m({.dir = benchDir(static_cast<int>(state.range(0))), .now = {}, .log = {}});
  for (auto _ : state)
    benchmark::DoNotOptimize(m.ReadConfig("match_type", "def"));
}

void BM_PlainRead(benchmark::State& state) {
  fs::path file = benchDir(static_cast<int>(state.range(0))) / "config.json";
  for (auto _ : state)
    benchmark::DoNotOptimize(readWhole(file));
}

void BM_WriteConfig(benchmark::State& state) {
  // Every pass writes the same key and value; with 1000 keys match_type is not among the generated
  // key_N names, so the first pass adds it.
  ConfigManager m({.dir = benchDir(static_cast<int>(state.range(0))), .now = {}, .log = {}});
  for (auto _ : state)
    if (!m.WriteConfig("match_type", "value number 6", 0))
      state.SkipWithError("write failed");
}

void BM_PlainAtomicWrite(benchmark::State& state) {
  fs::path dir = benchDir(static_cast<int>(state.range(0)));
  // Copies the config bytes to plain.json so the baseline never touches config.json.
  std::string bytes = readWhole(dir / "config.json");
  fs::path copy = dir / "plain.json";
  for (auto _ : state)
    atomicWrite(copy, bytes);
}

BENCHMARK(BM_ReadConfig)->Arg(7)->Arg(1000);
BENCHMARK(BM_PlainRead)->Arg(7)->Arg(1000);
// fsync times swing with whatever else the disk is doing: take the median of a few runs.
BENCHMARK(BM_WriteConfig)->Arg(7)->Arg(1000)->MinTime(1.0)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_PlainAtomicWrite)
    ->Arg(7)
    ->Arg(1000)
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

// Keeps every run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Nanoseconds per iteration, keyed by function name and argument, e.g. BM_ReadConfig/7.
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // With repetitions, the median stands for the benchmark.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
        continue;
      // The adjusted time is in the run's own unit; dividing by the unit's multiplier gives
      // seconds and 1e9 turns them into nanoseconds, e.g. 2.5 us becomes 2.5 / 1e6 × 1e9 = 2500
      // ns.
      ns[r.run_name.function_name + "/" + r.run_name.args] =
          r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatio to plain I/O of the same bytes (goal <= 1.5x):\n");
  for (int keys : {7, 1000}) {
    std::string k = "/" + std::to_string(keys);
    auto ratio = [&](const char* ours, const char* plain) {
      auto a = reporter.ns.find(ours + k), b = reporter.ns.find(plain + k);
      // Prints nothing for a pair when either benchmark did not run, for example when filtered
      // out, or when the baseline time is zero.
      if (a == reporter.ns.end() || b == reporter.ns.end() || b->second <= 0)
        return;
      // ours + 3 skips the BM_ prefix in the printed name.
      std::printf("  %-15s %4d keys: %10.1f us vs %10.1f us  = %.2fx\n", ours + 3, keys,
                  a->second / 1e3, b->second / 1e3, a->second / b->second);
    };
    ratio("BM_ReadConfig", "BM_PlainRead");
    ratio("BM_WriteConfig", "BM_PlainAtomicWrite");
  }
  for (int keys : {7, 1000}) {
    std::error_code ec;
    // Removal errors are collected in ec and ignored.
    fs::remove_all(benchDir(keys), ec);
  }
  benchmark::Shutdown();
  return 0;
}
