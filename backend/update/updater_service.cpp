#include "backend/update/updater_service.hpp"

#include <cerrno>
#include <cstring>

namespace vantrel::update {

namespace {
constexpr const char* logPath = "./update.log";
constexpr const char* runningVersion = "v1.0.0";
constexpr const char* notYet = "updating is not available yet";
} // namespace

Result<std::unique_ptr<UpdaterService>> UpdaterService::NewUpdaterService() {
  std::FILE* log = std::fopen(logPath, "a");
  if (log == nullptr)
    return fail(std::string("open ") + logPath + ": " + std::strerror(errno));
  return std::unique_ptr<UpdaterService>(new UpdaterService(log));
}

UpdaterService::~UpdaterService() {
  std::fclose(log_);
}

Result<std::tuple<bool, std::string>> UpdaterService::CheckForUpdates() {
  return fail(notYet);
}

Result<LatestVersionInfoJson> UpdaterService::GetLatestVersionInfo() {
  return fail(notYet);
}

Result<void> UpdaterService::UpdateSelf() {
  return fail(notYet);
}

std::string UpdaterService::Version() {
  return runningVersion;
}

} // namespace vantrel::update
