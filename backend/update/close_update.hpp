#pragma once
// The automatic update that runs while the window closes: when the user's "is_auto_update"
// preference is "1", a newer release is installed in place of the executable, and any failure
// is reported in one error dialog. The window closes whatever happens.

#include "backend/update/updater_service.hpp"

#include "common/error.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::update {

// The failure dialog; its type is always "error", with no default or cancel button.
struct FailureDialog {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
};

const FailureDialog& failureDialog();

// Seams for tests; the window's hook uses the defaults.
struct CloseUpdateOptions {
  std::filesystem::path configDir; // empty: the settings file beside the executable
  std::function<Result<std::unique_ptr<UpdaterService>>()> newService; // empty: NewUpdaterService
  std::function<void(std::string_view line)> errorLine;                // empty: standard error
};

// Runs the close-time update. showFailure must block until the user has dismissed the dialog.
void closeTimeUpdate(const std::function<void(const FailureDialog&)>& showFailure,
                     const CloseUpdateOptions& options = {});

} // namespace vantrel::update
