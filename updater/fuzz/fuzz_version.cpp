// Version texts: parsing never crashes, and the order is antisymmetric and reflexive.
#include "updater/version.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto nl = in.find('\n');
  const std::string_view a = in.substr(0, nl);
  const std::string_view b = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  auto ab = vantrel::updater::compareVersions(a, b);
  auto ba = vantrel::updater::compareVersions(b, a);
  if (ab.has_value() != ba.has_value())
    __builtin_trap();
  if (ab && *ab != -*ba)
    __builtin_trap();
  if (auto aa = vantrel::updater::compareVersions(a, a); aa && *aa != 0)
    __builtin_trap();
  return 0;
}
