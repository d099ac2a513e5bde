#pragma once
// Cancellation context handed to every operation that talks to the release site. A transfer in
// progress checks it and fails once it is done.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vantrel::updater {

class Context {
public:
  // Never ends and has no deadline.
  static Context background() { return Context(); }
  // Ends when cancel() is called on it or on any copy of it.
  static Context withCancel();
  // Ends at the given time, or earlier when cancelled.
  static Context withDeadline(std::chrono::steady_clock::time_point deadline);

  void cancel() const noexcept;
  bool done() const noexcept;
  // Why it ended: "context canceled" or "context deadline exceeded"; empty while it runs.
  std::string err() const;

private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };
  std::shared_ptr<State> state_;
};

} // namespace vantrel::updater
