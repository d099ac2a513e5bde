#pragma once
// The release manifest "latest.json" and this platform's view of it.

#include "common/error.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>

namespace vantrel::updater {

struct Download {
  std::string URL;
  std::string MD5;
};

struct LatestVersionInfo {
  std::string Version;
  std::string ReleaseDate;
  std::string Description;
  std::map<std::string, Download> Downloads; // platform key -> entry
  std::string ChangelogURL;
};

struct UpdateInfo {
  std::string Version;
  std::string ReleaseDate;
  std::string DownloadURL;
  std::string Checksum;
  std::string Description;
  std::string ChangelogURL;
};

// Decodes the first JSON value of body; whatever follows it is not looked at. Keys match their
// field ignoring letter case, unknown keys are ignored, null leaves a field empty and a value of
// the wrong kind fails.
Result<LatestVersionInfo> decodeLatestVersionInfo(std::string_view body);

// The manifest's own keys, so the record can be handed on as JSON unchanged.
template <class BasicJson> void to_json(BasicJson& j, const Download& d) {
  j = BasicJson::object();
  j["url"] = d.URL;
  j["md5"] = d.MD5;
}

template <class BasicJson> void to_json(BasicJson& j, const LatestVersionInfo& v) {
  j = BasicJson::object();
  j["version"] = v.Version;
  j["releaseDate"] = v.ReleaseDate;
  j["description"] = v.Description;
  BasicJson downloads = BasicJson::object();
  for (const auto& [key, d] : v.Downloads)
    downloads[key] = d;
  j["downloads"] = std::move(downloads);
  j["changelogUrl"] = v.ChangelogURL;
}

} // namespace vantrel::updater
