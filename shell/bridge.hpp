#pragma once
// The page side of the shell and the messages it exchanges with the host. Pure code: the
// backend only moves these texts between the web view and the host.

#include "common/error.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::shell::bridge {

// The script message handler's name: window.webkit.messageHandlers.<channel>.
inline constexpr std::string_view channel = "vantrel";

// One call from the page: {id, path, args} for a bound operation, {id, window, args} for a
// window operation.
struct Message {
  std::int64_t id = 0;
  bool window = false;
  std::string name; // the operation's path, or the window operation's name
  nlohmann::json args = nlohmann::json::array();
};

Result<Message> parseMessage(std::string_view text);

// A JavaScript string literal (with its quotes) that evaluates to exactly `text`, safe inside
// any script, including one embedded in HTML.
std::string jsStringLiteral(std::string_view text);

// The script that settles the page's promise for call `id`. The result travels as JSON text in a
// string literal that the page decodes with JSON.parse; nothing of it is ever run as code.
std::string settleScript(std::int64_t id, const Outcome& outcome);

// The user script injected at document start: defines window.host from the table of bound
// operations, window.shell, and the drag-region handling.
std::string pageScript(const Bindings& bindings);

// The custom style property that marks the drag region, and its value.
inline constexpr std::string_view dragProperty = "--shell-drag";

} // namespace vantrel::shell::bridge
