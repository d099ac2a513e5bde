/*
 * Wires the program together: entry builds the App and the update service, windowOptions registers
 * them and a ConfigManager for the page alongside the window's look and hooks, and shell::run
 * drives the window. The start-up hook stores the shell context under App's mutex so context() can
 * copy it out later; the close hook runs the close-time update and turns each failure it reports
 * into a dialog.
 */
#include "main/app.hpp"

#include "backend/config/config_manager.hpp"
#include "backend/update/close_update.hpp"

#include <cstdio>
#include <string>
#include <utility>

namespace vantrel::app {

namespace {
// The newline is appended first so text and newline go out in one fwrite, and the flush sends it
// at once.
void writeLine(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
} // namespace

void App::startup(shell::Context ctx) {
  std::lock_guard lock(mutex_);
  ctx_ = std::move(ctx);
}

// The close-time update; its failure dialog is owned by the main window. The close always
// proceeds.
bool App::beforeClose(shell::Context ctx) {
  // Each failure the update reports becomes an error dialog on the closing window's context, with
  // the dialog's title, message and buttons.
  update::closeTimeUpdate([&ctx](const update::FailureDialog& d) {
    shell::messageDialog(ctx, shell::DialogType::Error, d.title, d.message, d.buttons);
  });
  return false;
}

shell::Context App::context() const {
  std::lock_guard lock(mutex_);
  return ctx_;
}

shell::Options windowOptions(std::shared_ptr<App> app,
                             std::shared_ptr<update::UpdaterService> updater) {
  using config::ConfigManager;
  using update::UpdaterService;
  auto bindings = std::make_shared<shell::Bindings>();
  bindings->bind("main", "App", app); // its hooks are not for the page
  // Only the methods listed with op are reachable from the page under each name.
  bindings->bind("config", "ConfigManager", std::make_shared<ConfigManager>())
      .op("ReadConfig", &ConfigManager::ReadConfig)
      .op("WriteConfig", &ConfigManager::WriteConfig);
  bindings->bind("update", "UpdaterService", std::move(updater))
      .op("CheckForUpdates", &UpdaterService::CheckForUpdates)
      .op("GetLatestVersionInfo", &UpdaterService::GetLatestVersionInfo)
      .op("UpdateSelf", &UpdaterService::UpdateSelf)
      .op("Version", &UpdaterService::Version);

  shell::Options o;
  o.title = "Vantrel";
  o.width = 400;
  o.height = 300;
  o.minWidth = 300;
  o.minHeight = 200;
  o.frameless = true;
  o.background = {27, 38, 54, 1};
  o.alwaysOnTop = false;
  o.assets = &shell::embeddedUi();
  o.bindings = std::move(bindings);
  // Both hooks hold the App by shared_ptr, so it lives as long as the options do.
  o.onStartup = [app](shell::Context ctx) { app->startup(std::move(ctx)); };
  o.onBeforeClose = [app](shell::Context ctx) { return app->beforeClose(std::move(ctx)); };
  return o;
}

int entry() {
  auto app = std::make_shared<App>();
  auto made = update::UpdaterService::NewUpdaterService();
  // Without an update service no window is opened; the error is only written to stderr.
  if (!made) {
    writeLine("Error creating UpdaterService: " + made.error().text());
    return 0;
  }
  std::shared_ptr<update::UpdaterService> updater = std::move(*made);
  if (auto ran = shell::run(windowOptions(app, std::move(updater))); !ran)
    writeLine("Error: " + ran.error().text());
  return 0;
}

} // namespace vantrel::app
