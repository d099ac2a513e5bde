#pragma once
// The engine's outer layer for the host: the same operations bound to one process-wide context
// that never ends, and updates of one executable kept from overlapping.

#include "updater/updater.hpp"

#include "common/error.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace vantrel::updater {

// Never ends and has no deadline.
const Context& processContext();

Result<std::tuple<bool, std::string>> CheckForUpdates(const Updater& updater);
Result<LatestVersionInfo> GetLatestVersionInfo(const Updater& updater);

// Both hold the update lock of the target for the whole update: a second update of the same
// executable, from this process or another, waits until the first has ended.
Result<void> UpdateSelf(const Updater& updater);
Result<void> UpdateTo(const Updater& updater, const std::string& path);

// Held while one update of an executable runs: a process-wide mutex plus an advisory lock on
// ".<name>.lock" beside the executable. Released on destruction.
class UpdateLock {
public:
  UpdateLock(UpdateLock&& other) noexcept;
  UpdateLock& operator=(UpdateLock&&) = delete;
  ~UpdateLock();

  // Waits for the lock; fails only when the lock file cannot be opened or locked.
  static Result<UpdateLock> acquire(const std::string& target);
  static std::string lockFilePath(const std::string& target);

private:
  UpdateLock(std::unique_lock<std::mutex> process, int fd)
      : process_(std::move(process)), fd_(fd) {}
  std::unique_lock<std::mutex> process_;
  int fd_ = -1;
};

} // namespace vantrel::updater
