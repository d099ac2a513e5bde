#pragma once
// Putting the new executable in the place of the target file, with the previous one kept aside
// until the new one is in, and deleted (or hidden, where a running program's file cannot be
// deleted) afterwards.

#include "updater/platform.hpp"
#include "updater/stream.hpp"

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace vantrel::updater {

// The file-system effects of a replacement, so tests can fail each one.
class FileOps {
public:
  virtual ~FileOps() = default;
  // Creates or empties path (mode on creation), writes data and closes it.
  virtual Result<void> writeFile(const std::string& path, std::string_view data, unsigned mode) = 0;
  virtual Result<void> remove(const std::string& path) = 0;
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
  // Sets the hidden attribute alone, where the file system has one.
  virtual Result<void> setHidden(const std::string& path) = 0;
};

// The real file system.
FileOps& systemFileOps();

// ".<name>.new" and ".<name>.old" beside target.
std::string newFilePath(const std::string& target);
std::string oldFilePath(const std::string& target);

// Reads the whole new executable before touching the disk, then swaps it in.
Result<void> replaceExecutable(Reader& newExe, const std::string& target,
                               FileOps& fs = systemFileOps());

// Unpacks download by the kind its address tells and replaces target with the result.
Result<void> uncompressAndUpdate(Reader& download, const std::string& url,
                                 const std::string& target,
                                 const Platform& platform = Platform::host(),
                                 FileOps& fs = systemFileOps());

} // namespace vantrel::updater
