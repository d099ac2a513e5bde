// UncompressCommand over arbitrary bytes. The first byte picks the kind of download by its
// address ending; the stream it gives is read to the end (or to a cap, against bombs).
#include "updater/unpack.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {
void quiet(std::string_view) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantrel::updater::setDiagnosticSink(&quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::updater;
  if (size == 0)
    return 0;
  static const char* urls[] = {"http://h/tool.zip", "http://h/tool.tar.gz", "http://h/tool.exe.gz",
                               "http://h/tool.exe"};
  const std::string url = urls[data[0] % 4];
  const std::string download(reinterpret_cast<const char*>(data) + 1, size - 1);
  MemoryReader in(download);
  const Platform windows{"windows", "amd64", ".exe"};
  auto exe = UncompressCommand(in, url, "tool.exe", windows);
  if (!exe)
    return 0;
  std::vector<char> buf(64 * 1024);
  std::size_t total = 0;
  while (total < (std::size_t{64} << 20)) {
    auto n = (*exe)->read(buf.data(), buf.size());
    if (!n || *n == 0)
      break;
    total += *n;
  }
  return 0;
}
