/*
 * Swaps a new executable in for an existing one through a FileOps interface. The bytes are written
 * to ".name.new" beside the target, the target is renamed to ".name.old", and the new file is
 * renamed into place. If that last rename fails, the old file is renamed back. SystemFileOps does
 * the work with POSIX calls, or Win32 for the hidden attribute. uncompressAndUpdate first unpacks
 * the download by its URL and then runs the same swap.
 */
#include "updater/replace.hpp"

#include "updater/logger.hpp"
#include "updater/unpack.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vantrel::updater {
namespace {

class SystemFileOps final : public FileOps {
public:
  // The mode is given to both open and fchmod; writes loop over short counts and EINTR.
  Result<void> writeFile(const std::string& path, std::string_view data, unsigned mode) override {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
      return std::unexpected(systemError("open", path, errno));
    // A left-over file keeps its old mode through O_TRUNC; the new executable must be runnable.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(systemError("chmod", path, err));
    }
    while (!data.empty()) {
      const ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(systemError("write", path, err));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    // close can report a delayed write error, so its failure fails the whole write.
    if (::close(fd) != 0)
      return std::unexpected(systemError("close", path, errno));
    return {};
  }

  Result<void> remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0)
      return std::unexpected(systemError("remove", path, errno));
    return {};
  }

  Result<void> rename(const std::string& from, const std::string& to) override {
    if (std::rename(from.c_str(), to.c_str()) != 0)
      return std::unexpected(systemError("rename " + from, to, errno));
    return {};
  }

  Result<void> setHidden(const std::string& path) override {
#if defined(_WIN32)
    // The first call measures the UTF-16 length, terminator included, and the second call converts
    // into a buffer of that size.
    const int len = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(len > 0 ? len : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), len);
    if (!SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN))
      return fail("set hidden attribute on " + path + ": error " + std::to_string(GetLastError()));
    return {};
#else
    // No hidden attribute here; a dot name is as hidden as a file gets.
    (void)path;
    return {};
#endif
  }
};

// Splits at the last '/' or '\', keeping the separator with the folder: "bin/tool" gives {"bin/",
// "tool"}, and "tool" gives {"", "tool"}.
std::pair<std::string, std::string> splitDirName(const std::string& target) {
  const auto slash = target.find_last_of("/\\");
  if (slash == std::string::npos)
    return {"", target};
  return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

} // namespace

FileOps& systemFileOps() {
  static SystemFileOps ops;
  return ops;
}

// "/usr/bin/tool" gives "/usr/bin/.tool.new".
std::string newFilePath(const std::string& target) {
  auto [dir, name] = splitDirName(target);
  return dir + "." + name + ".new";
}

std::string oldFilePath(const std::string& target) {
  auto [dir, name] = splitDirName(target);
  return dir + "." + name + ".old";
}

Result<void> replaceExecutable(Reader& newExe, const std::string& target, FileOps& fs) {
  // Read it all first, so that a damaged archive or a broken stream changes nothing on disk.
  std::string owned;
  std::string_view bytes;
  // A reader that can hand over its contents at once skips readAll.
  if (auto mem = newExe.takeInMemory()) {
    bytes = *mem;
  } else {
    auto all = readAll(newExe);
    if (!all)
      return std::unexpected(all.error());
    owned = std::move(*all);
    bytes = owned;
  }

  const std::string newPath = newFilePath(target);
  const std::string oldPath = oldFilePath(target);
  if (auto r = fs.writeFile(newPath, bytes, 0755); !r)
    return r;
  // The bytes are on disk by now, so the owned copy is released before the renames.
  std::string().swap(owned);

  // A left-over from an earlier update; by now nothing runs from it.
  (void)fs.remove(oldPath);

  // From here the target name is missing until the next rename succeeds.
  if (auto r = fs.rename(target, oldPath); !r)
    return r;

  // If the restore also fails, both are reported: the first error's text, with the restore's error
  // as its cause.
  if (auto r = fs.rename(newPath, target); !r) {
    if (auto back = fs.rename(oldPath, target); !back)
      return std::unexpected(Error::withCause(r.error().text(), back.error()));
    return r;
  }

  // A running program's file cannot be deleted everywhere; then at least hide it.
  if (auto r = fs.remove(oldPath); !r)
    (void)fs.setHidden(oldPath);
  return {};
}

Result<void> uncompressAndUpdate(Reader& download, const std::string& url,
                                 const std::string& target, const Platform& platform, FileOps& fs) {
  // The file name after the last separator. With no separator, npos + 1 wraps to 0, so the whole
  // target is used.
  const std::string cmd = target.substr(target.find_last_of("/\\") + 1);
  auto exe = UncompressCommand(download, url, cmd, platform);
  if (!exe)
    return std::unexpected(exe.error());
  return replaceExecutable(**exe, target, fs);
}

} // namespace vantrel::updater
