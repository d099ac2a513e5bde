#pragma once
// Starts the real vantrel-service on a free loopback port with a temporary data folder, and
// speaks its API the way the desktop program does.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::service::testing {

using json = nlohmann::json;

struct ApiReply {
  int status = 0;
  json body; // the envelope, or null when the body is not JSON
  int code() const { return body.is_object() ? body.value("code", -1) : -1; }
  const json& data() const { return body.at("data"); }
  std::string message() const { return body.is_object() ? body.value("message", "") : ""; }
};

class ServiceProcess {
public:
  // Starts the service with the given extra flags and environment; the data folder is fresh
  // unless `dataDir` names one to reuse.
  explicit ServiceProcess(std::vector<std::string> flags = {},
                          std::map<std::string, std::string> env = {}, std::string dataDir = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  void stop();
  int port() const { return port_; }
  const std::string& dataDir() const { return dataDir_; }
  const std::string& output() const { return output_; }

  // A request at the path the desktop program uses: "//api" + path.
  ApiReply call(const std::string& method, const std::string& path,
                const std::optional<json>& body = std::nullopt, const std::string& token = {},
                const httplib::Headers& extra = {});

  // The last code the outbox holds for a number ("" when none).
  std::string lastCode(const std::string& mobile) const;
  std::size_t outboxLines() const;

  static std::int64_t now();
  static json smsRequest(const std::string& mobile, const std::string& uuid,
                         std::int64_t ts = now());
  static json loginRequest(const std::string& mobile, const std::string& code,
                           const std::string& uuid, std::int64_t ts = now());
  static json refreshRequest(const std::string& uuid, std::int64_t ts = now());

  struct Account {
    std::string token, uid;
  };
  // Sends a code, reads it from the outbox and signs in.
  Account signIn(const std::string& mobile, const std::string& uuid = kDevice);

  static constexpr const char* kDevice = "0b7c7e4a-1d3e-11ef-9a2b-5f1c2d3e4f50";

private:
  std::string dataDir_;
  bool ownsDataDir_ = false;
  int pid_ = -1;
  int port_ = 0;
  std::string output_;
};

} // namespace vantrel::service::testing
