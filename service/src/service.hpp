#pragma once
// The naming service's endpoints over one database, token signer, SMS provider and generator.

#include "db.hpp"
#include "generator.hpp"
#include "options.hpp"
#include "sms.hpp"
#include "token.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantrel::service {

using json = nlohmann::json;

// What a handler answers: the envelope's parts and the HTTP status.
struct Reply {
  int status = 200;
  int code = 0;
  std::string message;
  json data;
  std::string rawData; // data already serialised (cached answers); used instead of `data`

  static Reply ok(json data) { return {200, 0, "success", std::move(data), {}}; }
  static Reply refuse(int code, std::string message, int status = 200) {
    return {status, code, std::move(message), nullptr, {}};
  }
};

struct Caller {
  std::int64_t uid = 0;
  std::string sid;
};

// Generated names per phrase, so repeated look-ups neither regenerate nor write.
class GeneratedCache {
public:
  explicit GeneratedCache(std::size_t capacity) : capacity_(capacity) {}
  // `temporary` tells whether the entry will be asked for again (a model's fallback answer).
  std::shared_ptr<const std::vector<std::string>> get(const std::string& phrase,
                                                      bool* temporary = nullptr);
  void put(const std::string& phrase, std::vector<std::string> names, std::int64_t ttlSeconds);

private:
  struct Item {
    std::shared_ptr<const std::vector<std::string>> names;
    std::int64_t expires; // 0: never
    std::list<std::string>::iterator age;
  };
  std::mutex mu_;
  std::size_t capacity_;
  std::list<std::string> ages_; // most recent first
  std::unordered_map<std::string, Item> items_;
};

class Service {
public:
  Service(Options options, std::unique_ptr<Database> db, std::string tokenSecret,
          std::unique_ptr<SmsProvider> sms, std::unique_ptr<NameGenerator> generator);

  // Installs the handlers for every method and path.
  void install(httplib::Server& server);

  // Clock in seconds; tests of the service run against the real clock.
  static std::int64_t now();

private:
  using Handler = std::function<Reply(const httplib::Request&, const json& body)>;
  using AuthedHandler =
      std::function<Reply(const httplib::Request&, const json& body, const Caller&)>;

  void handle(const httplib::Request& req, httplib::Response& res);
  bool applyCors(const httplib::Request& req, httplib::Response& res) const;
  std::optional<Caller> authorize(const httplib::Request& req, Lease& db);

  // auth
  Reply smsCode(const json& body);
  Reply login(const json& body);
  Reply logout(const Caller& caller, Lease& db);
  Reply refreshToken(const httplib::Request& req, const json& body);
  // user
  Reply getUserConfig(const Caller& caller, Lease& db);
  Reply putUserConfig(const Caller& caller, const json& body, Lease& db);
  Reply getUserInfo(const Caller& caller, Lease& db);
  Reply putUserInfo(const Caller& caller, const json& body, Lease& db);
  // projects
  Reply listDomains(const Caller& caller, Lease& db);
  Reply createDomain(const Caller& caller, const json& body, Lease& db);
  Reply updateDomain(const Caller& caller, const json& body, Lease& db);
  Reply deleteDomain(const Caller& caller, const json& body, Lease& db);
  Reply joinDomain(const Caller& caller, const json& body, Lease& db);
  Reply exitDomain(const Caller& caller, const json& body, Lease& db);
  // names
  Reply getTrans(const Caller& caller, const httplib::Request& req, Lease& db);
  Reply copyTrans(const Caller& caller, const json& body, Lease& db);

  // Hot reads kept in memory. This process is the database's only writer, so each write
  // below drops what it changes; an epoch read before the database read keeps a reader that
  // raced a write from storing what it saw.
  struct Prefs {
    std::int64_t history = 5, ai = 5, domain = 0; // domain: the current project, or 0
  };
  Result<Prefs> prefs(std::int64_t uid, Lease& db);
  void forgetPrefs();
  void forgetSession(const std::string& sid);
  Result<json> domainEntry(std::int64_t id, std::int64_t uid, Lease& db);
  Result<json> userInfo(std::int64_t uid, Lease& db);
  Result<json> userConfig(std::int64_t uid, Lease& db);
  std::string codeHash(const std::string& area, const std::string& mobile,
                       const std::string& code) const;
  std::string issueToken(std::int64_t uid, const std::string& sid) const;

  Options opt_;
  std::unique_ptr<Database> db_;
  std::string secret_;
  TokenSigner signer_;
  std::unique_ptr<SmsProvider> sms_;
  std::unique_ptr<NameGenerator> generator_;
  GeneratedCache cache_{4096};

  std::mutex sessionsMu_;
  std::unordered_map<std::string, std::int64_t> sessions_; // live session -> uid
  std::uint64_t sessionsEpoch_ = 0;
  std::mutex prefsMu_;
  std::unordered_map<std::int64_t, Prefs> prefs_;
  std::uint64_t prefsEpoch_ = 0;
  std::mutex answersMu_;
  std::unordered_map<std::string, std::pair<std::uint64_t, std::string>> answers_;
  std::atomic<std::uint64_t> copies_{0}; // bumped by every copy report
};

} // namespace vantrel::service
