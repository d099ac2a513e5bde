#pragma once
// What the engine needs to know about the platform it updates: the names in the release
// manifest's platform key and the executable suffix. Tests hand it other platforms' values.

#include <string>

namespace vantrel::updater {

struct Platform {
  std::string os;        // "linux", "windows", ...
  std::string arch;      // "amd64", "arm64", ...
  std::string exeSuffix; // ".exe" on Windows, empty elsewhere

  // The platform this program was built for.
  static Platform host();
  // The manifest's "downloads" key, "<os>-<arch>".
  std::string key() const { return os + "-" + arch; }
};

} // namespace vantrel::updater
