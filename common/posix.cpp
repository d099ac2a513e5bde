/*
 * Small POSIX wrappers: failed system calls become Error values with "op path: reason" text, the
 * local-time log prefix is formatted, directories are created parent first, and the running binary
 * is found through /proc/self/exe.
 */
#include "common/posix.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

Error systemError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  // An empty path drops the space too, so the text reads "op: reason".
  if (!path.empty())
    text.append(" ").append(path);
  text.append(": ").append(std::strerror(err));
  return Error(std::move(text));
}

std::string localTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Starts as the empty string, so if localtime_r fails the caller gets "" rather than
  // uninitialised bytes.
  char buf[32] = "";
  if (localtime_r(&now, &tm) != nullptr)
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

Result<void> makeDirs(const std::string& dir) {
  if (dir.empty())
    return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return {};
    return std::unexpected(systemError("mkdir", dir, ENOTDIR));
  }
  // Trailing slashes are stripped before looking for the parent, so "a/b/" recurses on "a" and not
  // on "a/b".
  std::string parent = dir;
  while (parent.size() > 1 && parent.back() == '/')
    parent.pop_back();
  const auto slash = parent.find_last_of('/');
  // slash > 0 stops at the root: for "/x" the slash sits at index 0 and no parent is made.
  if (slash != std::string::npos && slash > 0) {
    if (auto r = makeDirs(parent.substr(0, slash)); !r)
      return r;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return {};
    return std::unexpected(systemError("mkdir", dir, err));
  }
  return {};
}

Result<std::string> executablePath() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0)
    return std::unexpected(systemError("readlink", "/proc/self/exe", errno));
  // readlink writes no terminator; n is the exact length, so the buffer is cut to it.
  buf.resize(static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (buf.ends_with(deleted))
    buf.resize(buf.size() - deleted.size());
  return buf;
}

} // namespace vantrel
