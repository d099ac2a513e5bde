#pragma once
// The host's front to the self-update engine: it fixes the running version, the release base
// address and the update log, and forwards each operation to the engine's outer layer.

#include "updater/manifest.hpp"
#include "updater/platform.hpp"
#include "updater/replace.hpp"
#include "updater/updater.hpp"

#include "common/error.hpp"

#include <memory>
#include <string>
#include <tuple>

namespace vantrel::update {

// The release manifest; it reaches the page through its to_json with the manifest's own keys.
using LatestVersionInfoJson = ::vantrel::updater::LatestVersionInfo;

// The running version, fixed at build time.
inline constexpr const char* CurrentVersion = "v1.0.0";

class UpdaterService {
public:
  // What the service is made from. The defaults are the program's own; tests point them at a
  // loopback release site, a log in a temporary folder and a copy of an executable.
  struct Options {
    std::string baseURL;    // empty: the build's release base address
    std::string logPath;    // empty: "./update.log", in the working directory
    std::string executable; // empty: the running program's own file
    ::vantrel::updater::Platform platform = ::vantrel::updater::Platform::host();
    std::shared_ptr<::vantrel::updater::FileOps> files; // empty: the real file system
  };

  static Result<std::unique_ptr<UpdaterService>> NewUpdaterService();
  static Result<std::unique_ptr<UpdaterService>> NewUpdaterService(Options options);

  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;

  // Newer, and the release site's version ("" on error).
  Result<std::tuple<bool, std::string>> CheckForUpdates();
  Result<LatestVersionInfoJson> GetLatestVersionInfo();
  // Installs the release when it is newer; waits while another update of the same executable
  // runs, in this process or another.
  Result<void> UpdateSelf();
  std::string Version();

private:
  UpdaterService(::vantrel::updater::Updater engine, std::string executable)
      : updater(std::move(engine)), executable_(std::move(executable)) {}

  const ::vantrel::updater::Updater updater;
  const std::string executable_;
};

} // namespace vantrel::update
