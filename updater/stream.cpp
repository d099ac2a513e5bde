#include "updater/stream.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace vantrel::updater {

Result<std::size_t> MemoryReader::read(char* buf, std::size_t n) {
  const std::size_t k = std::min(n, data_.size() - pos_);
  if (k > 0)
    std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

std::optional<std::string_view> MemoryReader::takeInMemory() {
  std::string_view rest = data_.substr(pos_);
  pos_ = data_.size();
  return rest;
}

Result<std::string> readAll(Reader& r) {
  std::string out;
  try {
    if (auto mem = r.takeInMemory())
      return std::string(*mem);
    // A size hint comes from headers that may lie; reserving only maps address space, and the
    // cap keeps a bogus value from failing the allocation.
    constexpr std::size_t maxReserve = std::size_t{1} << 30;
    if (std::size_t hint = r.sizeHint(); hint > 0)
      out.reserve(std::min(hint, maxReserve));
    constexpr std::size_t chunk = 256 * 1024;
    for (;;) {
      if (out.capacity() - out.size() < chunk) {
        // Full, perhaps exactly as the hint said: look for the end before growing, since a
        // grown copy of a large buffer would double the memory for nothing.
        char probe[16 * 1024];
        auto got = r.read(probe, sizeof probe);
        if (!got)
          return std::unexpected(got.error());
        if (*got == 0)
          return out;
        if (out.capacity() - out.size() < *got + chunk)
          out.reserve(std::max(out.capacity() * 2, out.size() + *got + chunk));
        out.append(probe, *got);
      }
      const std::size_t before = out.size();
      const std::size_t room = out.capacity() - before;
      Result<std::size_t> got = 0;
      out.resize_and_overwrite(before + room, [&](char* p, std::size_t) {
        got = r.read(p + before, room);
        return before + (got ? *got : 0);
      });
      if (!got)
        return std::unexpected(got.error());
      if (*got == 0)
        return out;
    }
  } catch (const std::bad_alloc&) {
    return fail("内存不足");
  }
}

} // namespace vantrel::updater
