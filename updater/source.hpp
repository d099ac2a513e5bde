#pragma once
// HTTPSource: the engine's only reader of the release site. It holds nothing between calls:
// every operation fetches the manifest anew.

#include "updater/context.hpp"
#include "updater/manifest.hpp"
#include "updater/platform.hpp"
#include "updater/stream.hpp"

#include "common/error.hpp"

#include <memory>
#include <string>

namespace vantrel::updater {

class HTTPSource {
public:
  HTTPSource(std::string baseURL, Platform platform)
      : baseURL_(std::move(baseURL)), platform_(std::move(platform)) {}

  const std::string& baseURL() const { return baseURL_; }
  const Platform& platform() const { return platform_; }

  Result<LatestVersionInfo> GetLatestVersionInfo(const Context& ctx) const;
  Result<std::string> GetLatestVersion(const Context& ctx) const;
  Result<UpdateInfo> GetUpdateInfo(const Context& ctx, const std::string& version) const;
  // The download's body, open and unread; the caller reads it and closes it (or drops it).
  Result<std::unique_ptr<ReadCloser>> DownloadFile(const Context& ctx,
                                                   const std::string& version) const;
  Result<std::string> GetChangelog(const Context& ctx, const std::string& version) const;

private:
  std::string baseURL_;
  Platform platform_;
};

// The base address is kept exactly as given: no slash is added, removed or merged.
HTTPSource NewHTTPSource(std::string baseURL, Platform platform = Platform::host());

} // namespace vantrel::updater
