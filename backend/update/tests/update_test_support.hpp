#pragma once
// A release site offering one zip for this platform, and services pointed at it with a copy of
// an executable in a temporary folder as their target.

#include "backend/update/updater_service.hpp"
#include "support.hpp"
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vantrel::update::testing {

using namespace ::vantrel::updater::testing;

inline const std::string oldBytes = "#!/bin/sh\necho old\n";
inline const std::string newBytes = "#!/bin/sh\necho new\n";

struct Site {
  TempDir dir;
  ReleaseServer server;
  std::string target = dir / "vantrel";

  Site() { writeFile(target, oldBytes); }

  // The manifest offers version with a zip holding the new executable under the target's name.
  void offer(const std::string& version, const std::string& md5Override = "") {
    const std::string zip = makeZip({{"vantrel", newBytes}});
    server.serve("/release/vantrel.zip", zip);
    server.serve("/release/latest.json",
                 manifestJson(version, ::vantrel::updater::Platform::host().key(),
                              server.url("/release/vantrel.zip"),
                              md5Override.empty() ? ::vantrel::updater::md5Hex(zip) : md5Override),
                 200, "application/json");
  }

  UpdaterService::Options options(std::shared_ptr<::vantrel::updater::FileOps> files = {}) const {
    UpdaterService::Options o;
    o.baseURL = server.url("/release");
    o.logPath = dir / "update.log";
    o.executable = target;
    o.files = std::move(files);
    return o;
  }

  std::unique_ptr<UpdaterService> service() const {
    auto made = UpdaterService::NewUpdaterService(options());
    EXPECT_TRUE(made) << made.error().text();
    return made ? std::move(*made) : nullptr;
  }
};

} // namespace vantrel::update::testing
