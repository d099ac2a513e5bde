#pragma once
// Command-line settings of vantrel-service. Secrets never come from here.

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::service {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8000;
  std::string dataDir;                  // default: $XDG_DATA_HOME/vantrel-service
  std::vector<std::string> corsOrigins; // default: app://localhost
  std::int64_t tokenTtl = 86400;        // seconds
  std::string sms = "outbox";           // outbox | webhook:URL
  std::string llmUrl;                   // empty: dictionary only
  std::string llmModel = "gpt-4o-mini";
  std::chrono::milliseconds llmTimeout{10000};
  std::string dictPath; // CC-CEDICT file
  int threads = 32;
  bool help = false;
};

Result<Options> parseOptions(int argc, char** argv);
std::string helpText();
std::string defaultDataDir();

} // namespace vantrel::service
