#pragma once
// The update engine: is a newer version on the release site, and if so, download it, verify its
// MD5 digest, unpack it and put it in the place of the executable.

#include "updater/context.hpp"
#include "updater/logger.hpp"
#include "updater/manifest.hpp"
#include "updater/platform.hpp"
#include "updater/replace.hpp"
#include "updater/source.hpp"

#include "common/error.hpp"

#include <memory>
#include <string>
#include <tuple>

namespace vantrel::updater {

// Build it with designated initializers; the last three may be left out:
//   Config{.CurrentVersion = "v1.0.0", .BaseURL = url, .Logger = logger}
struct Config {
  std::string CurrentVersion{};
  std::string BaseURL{};
  std::shared_ptr<updater::Logger> Logger{}; // null: lines are discarded
  updater::Platform Platform = updater::Platform::host();
  std::shared_ptr<FileOps> Files{}; // null: the real file system
};

class Updater {
public:
  // Newer (the running version is older than the manifest's), and the manifest's version.
  Result<std::tuple<bool, std::string>> CheckForUpdates(const Context& ctx) const;
  Result<void> UpdateTo(const Context& ctx, const std::string& path) const;
  // Updates the running program's own executable.
  Result<void> UpdateSelf(const Context& ctx) const;
  Result<LatestVersionInfo> GetLatestVersionInfo(const Context& ctx) const;
  Result<std::string> GetChangelog(const Context& ctx, const std::string& version) const;

  const Config& config() const { return config_; }
  const HTTPSource& source() const { return source_; }

  // The file an update of path replaces: the platform's executable suffix appended when path
  // lacks it, and a symbolic link resolved.
  Result<std::string> resolveTarget(const std::string& path) const;

private:
  Updater(Config config, HTTPSource source)
      : config_(std::move(config)), source_(std::move(source)) {}
  friend Result<Updater> NewUpdater(Config config);

  Config config_;
  HTTPSource source_;
};

Result<Updater> NewUpdater(Config config);

// The full path of the running program's executable (shared with the settings file).
using vantrel::executablePath;

// Lower-case hex MD5 of data.
std::string md5Hex(std::string_view data);

} // namespace vantrel::updater
