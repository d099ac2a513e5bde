#pragma once
// The application object and the program's start: the window options, what is bound for the
// page, and the two lifecycle hooks.

#include "backend/update/updater_service.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <mutex>

namespace vantrel::app {

class App {
public:
  // Start-up hook: keeps the window context for later shell calls.
  void startup(shell::Context ctx);
  // Before-close hook: false lets the close proceed.
  bool beforeClose(shell::Context ctx);

  shell::Context context() const;

private:
  mutable std::mutex mutex_;
  shell::Context ctx_; // empty until startup has run
};

// The window options with App, a ConfigManager and the update service bound, in that order.
shell::Options windowOptions(std::shared_ptr<App> app,
                             std::shared_ptr<update::UpdaterService> updater);

// The whole program: always gives exit status 0.
int entry();

} // namespace vantrel::app
