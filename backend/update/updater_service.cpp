/*
 * Builds the engine's Updater from the service options, filling each empty option with the
 * program's own default, and forwards each operation to the engine's free functions. The file
 * logger is made first, so a log path that cannot be created ends creation before any engine
 * exists. The engine and the chosen executable are fixed at construction and reused by every call.
 */
#include "backend/update/updater_service.hpp"

#include "updater/logger.hpp"
#include "updater/self_update.hpp"

#include <utility>

namespace vantrel::update {

namespace engine = ::vantrel::updater;

namespace {
constexpr const char* defaultLogPath = "./update.log";
} // namespace

Result<std::unique_ptr<UpdaterService>> UpdaterService::NewUpdaterService() {
  return NewUpdaterService(Options{});
}

Result<std::unique_ptr<UpdaterService>> UpdaterService::NewUpdaterService(Options options) {
  auto log = engine::NewFileLogger(options.logPath.empty() ? defaultLogPath : options.logPath);
  if (!log)
    return std::unexpected(log.error());

  engine::Config config;
  config.CurrentVersion = CurrentVersion;
  config.BaseURL = options.baseURL.empty() ? VANTREL_RELEASE_URL : options.baseURL;
  config.Logger = std::move(*log);
  config.Platform = std::move(options.platform);
  config.Files = std::move(options.files);
  auto made = engine::NewUpdater(std::move(config));
  if (!made)
    return std::unexpected(made.error());
  return std::unique_ptr<UpdaterService>(
      new UpdaterService(std::move(*made), std::move(options.executable)));
}

Result<std::tuple<bool, std::string>> UpdaterService::CheckForUpdates() {
  return engine::CheckForUpdates(updater);
}

Result<LatestVersionInfoJson> UpdaterService::GetLatestVersionInfo() {
  return engine::GetLatestVersionInfo(updater);
}

Result<void> UpdaterService::UpdateSelf() {
  // An empty executable selects the engine's own-program update; any other path goes to UpdateTo.
  if (executable_.empty())
    return engine::UpdateSelf(updater);
  return engine::UpdateTo(updater, executable_);
}

std::string UpdaterService::Version() {
  // The compiled-in constant, not the installed file, so it stays the same after UpdateSelf.
  return CurrentVersion;
}

} // namespace vantrel::update
