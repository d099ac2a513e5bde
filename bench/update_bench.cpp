// Verify, unpack and replace a 100 MB executable delivered as zip and as tar.gz, with
// incompressible and with compressible content, against md5sum + unzip -p / tar -xzO of the same
// file in the same run. Prints the throughput ratio (baseline time / engine time) and the
// engine's peak memory. Each engine run is a fresh process of this program, so its peak RSS is
// its own.
//
// Usage: update_bench [megabytes, default 100] [repetitions, default 3]

#include "updater/replace.hpp"
#include "updater/unpack.hpp"
#include "updater/updater.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace vantrel::updater;
using Clock = std::chrono::steady_clock;

namespace {

// Swallows engine diagnostics so the timed run does not pay for printing them.
void quiet(std::string_view) {}

// Sizes the string from the end position and reads the file in one call.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s;
  in.seekg(0, std::ios::end);
  s.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

// The engine's part of an update once the download has arrived: read it, check the digest,
// unpack, replace. Exit status 0 on success.
int engineRun(const std::string& download, const std::string& url, const std::string& md5,
              const std::string& target) {
  setDiagnosticSink(&quiet);
  const std::string bytes = readWhole(download);
  // Exit 2 means a digest mismatch and 3 a failed update; runProcess counts any non-zero status as
  // a failed run.
  if (md5Hex(bytes) != md5) {
    std::fprintf(stderr, "digest mismatch\n");
    return 2;
  }
  MemoryReader in(bytes);
  // main passes a url that ends in the archive's file name, tool.zip or tool.tar.gz, alongside the
  // bytes.
  auto r = uncompressAndUpdate(in, url, target, Platform::host(), systemFileOps());
  if (!r) {
    std::fprintf(stderr, "update failed: %s\n", r.error().text().c_str());
    return 3;
  }
  return 0;
}

struct RunResult {
  double seconds; // wall
  double cpu;     // user + system, which a loaded machine disturbs far less
  // Peak resident set in kilobytes, as wait4 reports it.
  long maxRssKb;
  bool ok;
};

// Times one child from fork to wait4, so process start-up is part of the wall time; CPU and peak
// memory come from the usage wait4 returns for that child.
RunResult runProcess(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Seconds and microseconds are summed separately, e.g. 1 s + 600000 us user and 0 s + 500000 us
  // system gives 1 + 1.1 = 2.1 s.
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // A run succeeds only on a normal exit with status 0; a signal or a failed exec, which exits
  // 127, counts as failure.
  return {secs, cpu, ru.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

std::string makeContent(std::size_t size, bool compressible) {
  std::string s(size, '\0');
  // The fixed seed gives every benchmark run the same content.
  std::mt19937_64 rng(42);
  if (!compressible) {
    // Fills whole 8-byte words only; when size is not a multiple of 8 the last bytes stay zero.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(&s[i], &v, 8);
    }
    return s;
  }
  // Machine-code-like: a small vocabulary of instruction-sized words with some noise, which
  // deflate squeezes about three to one, like a typical executable.
  std::vector<std::string> words;
  for (int w = 0; w < 512; ++w) {
    // Words are 2 to 8 bytes long: 2 plus rng() % 7.
    std::string word(2 + rng() % 7, '\0');
    for (char& c : word)
      c = static_cast<char>(rng());
    words.push_back(word);
  }
  std::size_t i = 0;
  while (i < size) {
    const std::uint64_t r = rng();
    // About one draw in eight emits a single noise byte instead of a word.
    if (r % 8 == 0) {
      s[i++] = static_cast<char>(r >> 8);
      continue;
    }
    // Bits from 16 upward choose among the 512 words, apart from the low bits used for the noise
    // test.
    const std::string& w = words[(r >> 16) % words.size()];
    // The last word is cut short so the content is exactly size bytes.
    const std::size_t n = std::min(w.size(), size - i);
    std::memcpy(&s[i], w.data(), n);
    i += n;
  }
  return s;
}

// Writes a single regular member with mode 0755; tar.gz is pax-restricted tar through the gzip
// filter, and the data goes in 1 MiB pieces.
void writeArchive(const std::string& path, bool zip, const std::string& member,
                  const std::string& content) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  archive_write_open_filename(a, path.c_str());
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, member.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0755);
  archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
  archive_write_header(a, e);
  for (std::size_t off = 0; off < content.size(); off += 1 << 20)
    archive_write_data(a, content.data() + off,
                       std::min<std::size_t>(1 << 20, content.size() - off));
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
}

// Single quotes for the sh -c baseline command line.
std::string shellQuote(const std::string& s) {
  return "'" + s + "'";
}

} // namespace

int main(int argc, char** argv) {
  // The child mode: runProcess below starts this program as self --engine download url md5 target;
  // any other argument count runs the benchmark.
  if (argc == 6 && std::string(argv[1]) == "--engine")
    return engineRun(argv[2], argv[3], argv[4], argv[5]);

  // mb << 20 later turns megabytes into bytes, e.g. 100 gives 104857600.
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  // The program's own path, resolved through /proc, which every engine run executes.
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path dir =
      fs::temp_directory_path() / ("vantrel-update-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "tool").string();

  std::printf("update bench: %zu MB executable, best of %d runs each\n", mb, reps);
  std::printf("%-24s %9s %8s %8s %8s %8s %8s %8s %6s %8s %8s %5s\n", "case", "download", "eng_cpu",
              "base_cpu", "ratio", "eng_wall", "base_wal", "w_ratio", "goal", "peak_MB", "limit_MB",
              "ok");
  bool allOk = true;
  for (const bool compressible : {false, true}) {
    std::string content = makeContent(mb << 20, compressible);
    for (const bool zip : {true, false}) {
      const std::string download = (dir / (zip ? "tool.zip" : "tool.tar.gz")).string();
      writeArchive(download, zip, "tool", content);
      // The digest is of the archive as downloaded, the same bytes engineRun checks.
      const std::string md5 = md5Hex(readWhole(download));
      const double downloadMb = static_cast<double>(fs::file_size(download)) / (1 << 20);
      const std::string url = std::string("http://bench/") + (zip ? "tool.zip" : "tool.tar.gz");
      const std::string out = (dir / "baseline.out").string();
      const std::string baseline = "md5sum " + shellQuote(download) + " >/dev/null && " +
                                   (zip ? "unzip -p " + shellQuote(download) + " tool"
                                        : "tar -xzOf " + shellQuote(download) + " tool") +
                                   " > " + shellQuote(out);

      // CPU and wall times keep the minimum over repetitions, while peak memory keeps the maximum.
      double best = 1e9, bestBase = 1e9, bestWall = 1e9, bestBaseWall = 1e9;
      long peakKb = 0;
      bool ok = true;
      for (int r = 0; r < reps; ++r) {
        // Resets the target to a three-byte file before each run, so every engine run replaces an
        // old file and the size check sees only the new one.
        std::ofstream(target, std::ios::binary) << "old";
        auto e = runProcess({self, "--engine", download, url, md5, target});
        // A run counts as correct only if the target ends up exactly as large as the content.
        ok = ok && e.ok && fs::file_size(target) == content.size();
        best = std::min(best, e.cpu);
        bestWall = std::min(bestWall, e.seconds);
        peakKb = std::max(peakKb, e.maxRssKb);
        auto b = runProcess({"sh", "-c", baseline});
        ok = ok && b.ok;
        bestBase = std::min(bestBase, b.cpu);
        bestBaseWall = std::min(bestBaseWall, b.seconds);
      }
      // Baseline CPU over engine CPU, so values above 1 mean the engine is faster; e.g. 0.9 s over
      // 1.0 s gives 0.90x, which meets the 0.8 goal.
      const double ratio = bestBase / best;
      const double peakMb = static_cast<double>(peakKb) / 1024;
      // For a download of about 100 MB the limit is 2.2 × 100 + 20 = 240 MB.
      const double limitMb = 2.2 * downloadMb + 20;
      char name[64];
      std::snprintf(name, sizeof name, "%s %s", zip ? "zip" : "tar.gz",
                    compressible ? "compressible" : "incompressible");
      std::printf("%-24s %8.1fM %8.3f %8.3f %7.2fx %8.3f %8.3f %7.2fx %6s %8.1f %8.1f %5s\n", name,
                  downloadMb, best, bestBase, ratio, bestWall, bestBaseWall,
                  bestBaseWall / bestWall, ratio >= 0.8 ? "met" : "MISSED", peakMb, limitMb,
                  ok ? (peakMb <= limitMb ? "yes" : "mem>") : "FAIL");
      allOk = allOk && ok;
      // Both files are removed before the next case writes its own.
      fs::remove(download);
      fs::remove(out);
    }
  }
  std::printf("ratio = baseline CPU time / engine CPU time (w_ratio: the same for wall time); the\n"
              "goal is ratio >= 0.8. peak_MB is the engine process's maximum RSS; it holds the\n"
              "download and the unpacked executable (%zu MB) whole, so its floor is download +\n"
              "executable; limit_MB = 2.2 x download + 20.\n",
              mb);
  // Removes the target and anything else left in the folder.
  fs::remove_all(dir);
  return allOk ? 0 : 1;
}
