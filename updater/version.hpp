#pragma once
// Version texts: an optional "v", numeric parts, an optional pre-release and build metadata.

#include "common/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::updater {

struct Version {
  std::vector<std::int64_t> segments; // at least three; missing ones read as zero
  std::string prerelease;             // without the leading "-" when one separated it
  std::string metadata;               // build identifiers after "+"

  // Fails with "Malformed version: <text>" or "Error parsing version: <reason>".
  static Result<Version> parse(std::string_view text);
};

// -1 when a is older than b, 0 when equal, +1 when newer.
int compare(const Version& a, const Version& b);

// Parses current, then latest, and orders current against latest. A parse failure reads
// "解析版本 <text> 失败: <reason>".
Result<int> compareVersions(std::string_view current, std::string_view latest);

} // namespace vantrel::updater
