#pragma once
// The engine's progress log: a Logger interface, a FileLogger that appends time-stamped lines to
// a file, and a NoOpLogger that drops them.

#include "updater/format.hpp"

#include "common/error.hpp"
#include "common/posix.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::updater {

class Logger {
public:
  virtual ~Logger() = default;

  template <class... A> void Error(std::string_view format, const A&... values) {
    log("[ERROR] ", format, {toText(values)...});
  }
  template <class... A> void Info(std::string_view format, const A&... values) {
    log("[INFO] ", format, {toText(values)...});
  }

protected:
  // tag is "[INFO] " or "[ERROR] "; a failed write is never reported.
  virtual void log(std::string_view tag, std::string_view format,
                   const std::vector<std::string>& values) = 0;
};

class NoOpLogger final : public Logger {
public:
  static std::shared_ptr<NoOpLogger> instance();

protected:
  void log(std::string_view, std::string_view, const std::vector<std::string>&) override {}
};

class FileLogger final : public Logger {
public:
  FileLogger(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // Closes the file; later lines are dropped and a second Close fails.
  Result<void> Close();

protected:
  void log(std::string_view tag, std::string_view format,
           const std::vector<std::string>& values) override;

private:
  std::mutex mu_;
  int fd_;
  std::string path_;
};

// Opens path for appending, creating it (0644) and its missing folders (0755).
Result<std::shared_ptr<FileLogger>> NewFileLogger(const std::string& path);

} // namespace vantrel::updater
