#pragma once
// Temporary folders, whole-file I/O and a fixed clock for the settings-file tests.

#include "backend/config/config_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::config::testing {

namespace fs = std::filesystem;

class TempDir {
public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path file() const { return path_ / "config.json"; }

private:
  fs::path path_;
};

inline std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeBytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// 2024-08-31T06:51:26.12Z
inline SysNanos fixedNow() {
  using namespace std::chrono;
  return SysNanos{sys_days{2024y / August / 31} + 6h + 51min + 26s + 120ms};
}

// A manager on a temporary folder, with a settable clock and the log lines collected.
struct Harness {
  TempDir dir;
  SysNanos clock = fixedNow();
  std::vector<std::string> lines;
  ConfigManager manager{ConfigManager::Options{
      .dir = dir.path(),
      .now = [this] { return clock; },
      .log = [this](std::string_view line) { lines.emplace_back(line); },
  }};
};

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ"))
      old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

private:
  std::optional<std::string> old_;
};

} // namespace vantrel::config::testing
