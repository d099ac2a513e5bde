#pragma once
// Turning a verified download into the new executable: ZIP, tar with gzip, a single gzip file or
// the executable itself, told apart by the ending of the download address.

#include "updater/platform.hpp"
#include "updater/stream.hpp"

#include "common/error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace vantrel::updater {

// A stream of the new executable. It reads from download, which must outlive it.
Result<std::unique_ptr<Reader>> UncompressCommand(Reader& download, const std::string& url,
                                                  const std::string& cmd,
                                                  const Platform& platform = Platform::host());

// The content of the first member of the tar stream whose file name matches cmd. Reads from tar,
// which must outlive the result.
Result<std::unique_ptr<Reader>> unarchiveTar(Reader& tar, const std::string& url,
                                             const std::string& cmd,
                                             const Platform& platform = Platform::host());

// The executable's own name, or that name with "_<os>_<arch>" or "-<os>-<arch>" and the
// platform's executable suffix after it. Exact and case-sensitive.
bool matchExecutableName(std::string_view cmd, std::string_view candidate,
                         const Platform& platform = Platform::host());

// A gzip stream (RFC 1952); start() reads the header, including the stored file name.
class GzipReader final : public Reader {
public:
  explicit GzipReader(Reader& src);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  Result<void> start();
  // The file name stored in the header, empty when none.
  const std::string& name() const { return name_; }
  Result<std::size_t> read(char* buf, std::size_t n) override;

private:
  struct State;
  Result<void> refill();
  std::unique_ptr<State> s_;
  std::string name_;
};

// "2024/08/31 14:51:26 <message> <value>" on standard error, in one write.
void diagnostic(std::string_view message, std::string_view value);

// Where diagnostic lines go instead of standard error (null: standard error again). Gives the
// previous sink. For harnesses that must keep standard error quiet.
using DiagnosticSink = void (*)(std::string_view line);
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);

} // namespace vantrel::updater
