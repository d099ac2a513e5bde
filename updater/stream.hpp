#pragma once
// Pull-style byte streams: the download body, the unpacked executable and the readers between.

#include "common/error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::updater {

class Reader {
public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf; 0 means the end of the stream.
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
  // The rest of the stream when it already lies in memory, consumed by this call; lets whole-file
  // readers skip a copy.
  virtual std::optional<std::string_view> takeInMemory() { return std::nullopt; }
  // Expected total size, when the stream knows it (0 = unknown).
  virtual std::size_t sizeHint() const { return 0; }
};

// A stream that holds an open resource (a response body). Destruction closes it too.
class ReadCloser : public Reader {
public:
  virtual Result<void> close() = 0;
};

// Reads from bytes it does not own.
class MemoryReader final : public Reader {
public:
  explicit MemoryReader(std::string_view data) : data_(data) {}
  Result<std::size_t> read(char* buf, std::size_t n) override;
  std::optional<std::string_view> takeInMemory() override;
  std::size_t sizeHint() const override { return data_.size(); }

private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Reads a stream to its end into memory.
Result<std::string> readAll(Reader& r);

} // namespace vantrel::updater
