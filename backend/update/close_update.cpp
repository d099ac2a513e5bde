/*
 * Runs the close-time update: reads is_auto_update from the settings file, and only when it is
 * exactly "1" makes an updater service, asks it for a newer release and installs it. Making the
 * service, checking and updating each report a failure as one line, their prefix plus the error
 * text, and one failure dialog, then stop.
 */
#include "backend/update/close_update.hpp"

#include "backend/config/config_manager.hpp"

#include <cstdio>

namespace vantrel::update {

namespace {

// Flushed at once, so the line is out before the process ends.
void writeStderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

} // namespace

const FailureDialog& failureDialog() {
  static const FailureDialog dialog{"自动更新失败",
                                    std::string("自动更新失败，请稍后重试，或打开官网 ") +
                                        VANTREL_SITE_HOST + " 手动更新。",
                                    {"确定"}};
  return dialog;
}

void closeTimeUpdate(const std::function<void(const FailureDialog&)>& showFailure,
                     const CloseUpdateOptions& options) {
  // Read afresh: the page may have changed the preference since the start.
  config::ConfigManager settings(config::ConfigManager::Options{options.configDir, {}, {}});
  // An absent key reads as "0"; only the exact string "1" goes on.
  if (settings.ReadConfig("is_auto_update", "0") != "1")
    return;

  auto report = [&](std::string_view prefix, const Error& error) {
    std::string line(prefix);
    line += error.text();
    if (options.errorLine)
      options.errorLine(line);
    else
      writeStderr(line);
    if (showFailure)
      showFailure(failureDialog());
  };

  // A service of its own, apart from the one the page uses.
  auto made = options.newService ? options.newService() : UpdaterService::NewUpdaterService();
  if (!made) {
    report("Error creating UpdaterService: ", made.error());
    return;
  }
  UpdaterService& service = **made;

  auto check = service.CheckForUpdates();
  if (!check) {
    report("Error checking for updates: ", check.error());
    return;
  }
  // A false first element means no newer release: nothing is installed and nothing reported.
  if (!std::get<0>(*check))
    return;

  if (auto updated = service.UpdateSelf(); !updated)
    report("Error updating: ", updated.error());
}

} // namespace vantrel::update
