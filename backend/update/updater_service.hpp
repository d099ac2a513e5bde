#pragma once
// The host's front to the self-update engine. For now a stand-in: it opens the update log as the
// real one does (so a start in an unwritable working directory fails as it should), and its
// update operations report that updating is not available yet.

#include "common/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <tuple>

namespace vantrel::update {

// The release manifest as the page receives it.
using LatestVersionInfoJson = nlohmann::json;

class UpdaterService {
public:
  static Result<std::unique_ptr<UpdaterService>> NewUpdaterService();
  ~UpdaterService();
  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;

  Result<std::tuple<bool, std::string>> CheckForUpdates();
  Result<LatestVersionInfoJson> GetLatestVersionInfo();
  Result<void> UpdateSelf();
  std::string Version();

private:
  explicit UpdaterService(std::FILE* log) : log_(log) {}
  std::FILE* log_; // "./update.log", open for appending while the service exists
};

} // namespace vantrel::update
