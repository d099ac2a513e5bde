#pragma once
// The settings file "config.json" beside the running executable: named text values, each with
// an optional expiry. Every call reads the whole file; every write rewrites it whole.

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::config {

using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// A point in time as the file holds it: an instant plus the UTC offset it is written with.
// Wider than SysNanos (years 0000 to 9999 occur in hand-edited files). The default value is the
// zero time, 0001-01-01T00:00:00Z, which means "never lapses".
class Time {
public:
  Time() = default;

  // The instant at the local time zone's offset in effect at that instant.
  static Time local(SysNanos t);
  static Time local(std::int64_t unixSeconds, std::int32_t nanos);
  // seconds since 1970 (UTC) + nanoseconds [0, 1e9) + offset east of UTC in seconds.
  static Time fromParts(std::int64_t unixSeconds, std::int32_t nanos, std::int32_t offsetSeconds);

  bool isZero() const noexcept;
  std::int64_t unixSeconds() const noexcept { return sec_; }
  std::int32_t nanos() const noexcept { return nsec_; }
  std::int32_t offsetSeconds() const noexcept { return offset_; }

  // Compares instants only; the offset plays no part.
  bool after(const Time& other) const noexcept;
  bool sameInstant(const Time& other) const noexcept;

  // RFC 3339 with up to nine fraction digits (trailing zeros dropped), "Z" at offset zero.
  // Fails only for years outside 0000..9999.
  Result<std::string> formatRFC3339() const;
  // Strict RFC 3339: "YYYY-MM-DDTHH:MM:SS[.digits](Z|+hh:mm|-hh:mm)".
  static Result<Time> parseRFC3339(std::string_view text);

  friend bool operator==(const Time&, const Time&) = default;

private:
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800; // 0001-01-01T00:00:00Z
  std::int64_t sec_ = kZeroUnixSeconds;
  std::int32_t nsec_ = 0;
  std::int32_t offset_ = 0;
};

struct Setting {
  std::string Value;
  Time Expires; // zero time: never lapses

  friend bool operator==(const Setting&, const Setting&) = default;
};

struct Config {
  // std::string orders by unsigned bytes, which is the file's key order.
  std::map<std::string, Setting> Settings;

  friend bool operator==(const Config&, const Config&) = default;
};

// The exact bytes of the file for a record.
Result<std::string> encodeConfig(const Config& config);
// The first JSON value of the text (anything after it is ignored) as a record.
Result<Config> decodeConfig(std::string_view text);

class ConfigManager {
public:
  // Seams for tests; the bound instance uses the defaults.
  struct Options {
    std::filesystem::path dir;                 // empty: the running executable's folder
    std::function<SysNanos()> now;             // empty: the system clock
    std::function<void(std::string_view)> log; // empty: standard error
  };

  ConfigManager() = default;
  explicit ConfigManager(Options options) : options_(std::move(options)) {}

  // The stored value when present and not lapsed; def otherwise. Never fails.
  std::string ReadConfig(const std::string& key, const std::string& def);
  // Stores value under key for the given minutes (< 1: never lapses). True when written.
  bool WriteConfig(const std::string& key, const std::string& value, std::int64_t minutes);

  Result<std::filesystem::path> getConfigFilePath() const;
  Result<Config> readAll() const;
  Result<void> writeAll(const Config& config) const;

private:
  SysNanos now() const;
  void logLine(std::string_view text) const;

  Options options_;
};

} // namespace vantrel::config
