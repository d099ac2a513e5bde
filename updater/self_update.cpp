/*
 * Process-level entry points that run an Updater with one shared background context, plus
 * UpdateLock, which keeps updates from running at the same time. An update takes a process-wide
 * mutex, then an exclusive flock on ".name.lock" beside the target. Both are held until UpdateTo
 * returns, so within a process updates run one at a time, and across processes one at a time per
 * lock file.
 */
#include "updater/self_update.hpp"

#include "updater/logger.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace vantrel::updater {
namespace {

std::mutex& processUpdateMutex() {
  static std::mutex m;
  return m;
}

// Locks the file the update would replace; a target that cannot be resolved yet is locked by the
// name given, and the engine reports the real problem.
Result<void> lockedUpdate(const Updater& updater, const std::string& path) {
  // The lock is taken on the file the update would replace, so that different paths to the same
  // target use the same lock file.
  auto target = updater.resolveTarget(path);
  auto lock = UpdateLock::acquire(target ? *target : path);
  if (!lock)
    return std::unexpected(lock.error());
  // lock stays alive until this call returns, covering the whole update.
  return updater.UpdateTo(processContext(), path);
}

} // namespace

const Context& processContext() {
  static const Context ctx = Context::background();
  return ctx;
}

Result<std::tuple<bool, std::string>> CheckForUpdates(const Updater& updater) {
  return updater.CheckForUpdates(processContext());
}

Result<LatestVersionInfo> GetLatestVersionInfo(const Updater& updater) {
  return updater.GetLatestVersionInfo(processContext());
}

Result<void> UpdateSelf(const Updater& updater) {
  auto exe = executablePath();
  if (!exe)
    return std::unexpected(exe.error());
  return lockedUpdate(updater, *exe);
}

Result<void> UpdateTo(const Updater& updater, const std::string& path) {
  return lockedUpdate(updater, path);
}

// "/opt/app/tool" gives "/opt/app/.tool.lock".
std::string UpdateLock::lockFilePath(const std::string& target) {
  const auto slash = target.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + "." + name + ".lock";
}

Result<UpdateLock> UpdateLock::acquire(const std::string& target) {
  // Taken before the file lock and kept for the UpdateLock's lifetime, so callers in this process
  // wait here rather than on the file.
  std::unique_lock process(processUpdateMutex());
  const std::string path = lockFilePath(target);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(Error::wrap("获取更新锁失败: ", systemError("open", path, errno)));
  // Blocks until other holders release the file; EINTR is retried, and any other failure closes
  // the descriptor.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR)
      continue;
    const int err = errno;
    ::close(fd);
    return std::unexpected(Error::wrap("获取更新锁失败: ", systemError("flock", path, err)));
  }
  return UpdateLock(std::move(process), fd);
}

// The moved-from lock gets fd -1, so only one destructor unlocks and closes.
UpdateLock::UpdateLock(UpdateLock&& other) noexcept
    : process_(std::move(other.process_)), fd_(std::exchange(other.fd_, -1)) {}

// The file is unlocked and closed here; the process mutex is released afterwards, when process_ is
// destroyed after this body.
UpdateLock::~UpdateLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

} // namespace vantrel::updater
