/*
 * Copies of a Context share one State through the shared pointer, so cancelling any copy ends them
 * all; background() has no state and never ends. err() checks cancellation before the deadline, so
 * a cancelled context that is also past its deadline reports "context canceled".
 */
#include "updater/context.hpp"

namespace vantrel::updater {

Context Context::withCancel() {
  Context c;
  c.state_ = std::make_shared<State>();
  return c;
}

Context Context::withDeadline(std::chrono::steady_clock::time_point deadline) {
  Context c = withCancel();
  c.state_->deadline = deadline;
  return c;
}

void Context::cancel() const noexcept {
  if (state_)
    state_->cancelled = true;
}

bool Context::done() const noexcept {
  return !err().empty();
}

std::string Context::err() const {
  if (!state_)
    return {};
  if (state_->cancelled)
    return "context canceled";
  if (state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline)
    return "context deadline exceeded";
  return {};
}

} // namespace vantrel::updater
