#pragma once
// Small POSIX helpers that the settings file and the update engine both need.

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace vantrel {

// "op path: reason" for a failed system call.
Error systemError(std::string_view op, std::string_view path, int err);

// "2024/08/31 14:51:26 " in local time, the prefix of every diagnostic line.
std::string localTimestamp();

// Creates dir and every missing folder above it with mode 0755.
Result<void> makeDirs(const std::string& dir);

// The running executable's path. After a self-update the kernel marks the link " (deleted)";
// that mark is dropped so the path still names the (new) file.
Result<std::string> executablePath();

} // namespace vantrel
