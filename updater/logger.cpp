/*
 * Creates and writes the progress log. NewFileLogger makes the missing parent folders and opens
 * the file for appending, and FileLogger::log prefixes each line with a local timestamp and the
 * level tag. One mutex guards both writing and Close, so a Close cannot happen in the middle of a
 * line.
 */
#include "updater/logger.hpp"

#include "common/posix.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::updater {

std::shared_ptr<NoOpLogger> NoOpLogger::instance() {
  static const auto shared = std::make_shared<NoOpLogger>();
  return shared;
}

Result<std::shared_ptr<FileLogger>> NewFileLogger(const std::string& path) {
  // "logs/app.log" needs folder "logs", "/app.log" needs "/", and a bare name needs none.
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    if (auto r = makeDirs(dir); !r)
      return std::unexpected(Error::wrap("创建日志目录失败: ", r.error()));
  }
  // O_APPEND puts each write at the current end of the file, even when another process appends to
  // it too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(Error::wrap("打开日志文件失败: ", systemError("open", path, errno)));
  return std::make_shared<FileLogger>(fd, path);
}

FileLogger::~FileLogger() {
  if (fd_ >= 0)
    ::close(fd_);
}

void FileLogger::log(std::string_view tag, std::string_view format,
                     const std::vector<std::string>& values) {
  std::string fmt(tag);
  fmt.append(format);
  std::string line = localTimestamp() + fillFormat(fmt, values);
  // A newline is added only if the line does not already end with one.
  if (line.empty() || line.back() != '\n')
    line += '\n';
  // One write per line under the lock, so lines from several threads never interleave.
  std::lock_guard lock(mu_);
  if (fd_ < 0)
    return;
  std::string_view rest = line;
  // Short writes and EINTR are retried; any other failure drops the rest of the line silently.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

Result<void> FileLogger::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0)
    return fail("close " + path_ + ": file already closed");
  // fd_ is set to -1 before the close, so log drops later lines even when close fails.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0)
    return std::unexpected(systemError("close", path_, errno));
  return {};
}

} // namespace vantrel::updater
