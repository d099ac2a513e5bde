// Manifest decoding over arbitrary bodies; whatever decodes must encode again.
#include "updater/manifest.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto info = vantrel::updater::decodeLatestVersionInfo(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (info) {
    nlohmann::json j = *info;
    // Every text came from valid JSON, so encoding cannot fail.
    (void)j.dump();
  }
  return 0;
}
