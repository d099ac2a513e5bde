/*
 * Routes every HTTP request of the service: CORS, path normalisation, body parsing, dispatch to
 * the endpoint methods, and the JSON envelope around each answer. handle resolves the route first,
 * then borrows a database lease and authorizes the bearer token, and only then calls the endpoint;
 * an exception becomes a 500 reply. authorize and prefs keep mutex-guarded caches in front of the
 * database, each with an epoch counter so that a value read before a concurrent invalidation is
 * not stored afterwards. GeneratedCache is a bounded least-recently-used map of generated names
 * with optional expiry.
 */
#include "service.hpp"

#include "crypto.hpp"
#include "dictionary.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vantrel::service {
namespace {

constexpr const char* kAllowMethods = "GET, POST, PUT, DELETE, OPTIONS";
constexpr const char* kAllowHeaders = "Authorization, Content-Type, Accept";

// "//api/v1/x", "/api/v1/x" -> "/v1/x"; "/healthz" -> "/healthz"; anything else -> "".
std::string routePath(const std::string& path) {
  // Any number of leading slashes is accepted. "//api/v1/x" strips to "api/v1/x", and dropping its
  // first three characters leaves "/v1/x". Paths outside these forms map to "", which no route
  // matches.
  std::size_t i = 0;
  while (i < path.size() && path[i] == '/')
    ++i;
  std::string_view rest(path);
  rest.remove_prefix(i);
  if (rest == "healthz")
    return "/healthz";
  if (rest.starts_with("api/v1/"))
    return std::string(rest.substr(3));
  return {};
}

void send(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  // rawData holds already-serialised JSON and is spliced into a success envelope without
  // re-parsing, so it must be a valid JSON value.
  if (!r.rawData.empty()) {
    res.set_content(R"({"code":0,"message":"success","data":)" + r.rawData + "}",
                    "application/json; charset=utf-8");
    return;
  }
  json body = {{"code", r.code}, {"message", r.message}, {"data", r.data}};
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing during dump.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

} // namespace

// Returns wall-clock seconds since the Unix epoch, the unit used for token expiry and cache
// expiry.
std::int64_t Service::now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<const std::vector<std::string>> GeneratedCache::get(const std::string& phrase,
                                                                    bool* temporary) {
  std::lock_guard lock(mu_);
  auto it = items_.find(phrase);
  if (it == items_.end())
    return nullptr;
  // expires 0 marks an entry that never expires. An expired entry is removed on lookup and
  // reported as a miss.
  if (it->second.expires != 0 && it->second.expires < Service::now()) {
    ages_.erase(it->second.age);
    items_.erase(it);
    return nullptr;
  }
  // A hit moves its key to the front of ages_, so the back always holds the least recently used
  // phrase. temporary, when given, is set only on a hit and tells whether the entry has an expiry.
  ages_.splice(ages_.begin(), ages_, it->second.age);
  if (temporary != nullptr)
    *temporary = it->second.expires != 0;
  return it->second.names;
}

void GeneratedCache::put(const std::string& phrase, std::vector<std::string> names,
                         std::int64_t ttlSeconds) {
  std::lock_guard lock(mu_);
  // Names are shared through a const vector, so callers holding an earlier result keep it valid
  // after the entry is replaced or evicted.
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(names));
  // A ttl of zero or less stores a permanent entry. A ttl of 60 at now 1000 stores 1060, and the
  // entry is dropped once now passes it.
  std::int64_t expires = ttlSeconds > 0 ? Service::now() + ttlSeconds : 0;
  if (auto it = items_.find(phrase); it != items_.end()) {
    it->second.names = shared;
    it->second.expires = expires;
    ages_.splice(ages_.begin(), ages_, it->second.age);
    return;
  }
  ages_.push_front(phrase);
  items_.emplace(phrase, Item{shared, expires, ages_.begin()});
  // Eviction runs only when a new phrase is added. It drops phrases from the back of ages_ until
  // the count is back at capacity_.
  while (items_.size() > capacity_) {
    items_.erase(ages_.back());
    ages_.pop_back();
  }
}

// signer_ is built from the member secret_, so secret_ must be declared before signer_ to be
// initialised first.
Service::Service(Options options, std::unique_ptr<Database> db, std::string tokenSecret,
                 std::unique_ptr<SmsProvider> sms, std::unique_ptr<NameGenerator> generator)
    : opt_(std::move(options)), db_(std::move(db)), secret_(std::move(tokenSecret)),
      signer_(secret_), sms_(std::move(sms)), generator_(std::move(generator)) {}

// Every method and path goes to handle, which does its own routing and answers 404 or 405 itself.
void Service::install(httplib::Server& server) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server.Get(".*", h);
  server.Post(".*", h);
  server.Put(".*", h);
  server.Delete(".*", h);
  server.Options(".*", h);
  server.Patch(".*", h);
}

// Requests without an Origin header, such as those from non-browser clients, pass unchanged. An
// allowed origin is echoed back even when the list holds "*", and Vary: Origin keeps caches from
// reusing the answer for another origin. A disallowed origin returns false; handle refuses it only
// on preflight, and other requests proceed without CORS headers.
bool Service::applyCors(const httplib::Request& req, httplib::Response& res) const {
  auto origin = req.get_header_value("Origin");
  if (origin.empty())
    return true;
  bool allowed = false;
  for (const auto& o : opt_.corsOrigins)
    if (o == "*" || o == origin)
      allowed = true;
  if (allowed) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
  }
  return allowed;
}

// Checks the signature and expiry first, then the session. A cached sid maps straight to its uid;
// otherwise the sessions table is asked for a non-revoked row. In both cases the uid must equal
// the token's uid claim text.
std::optional<Caller> Service::authorize(const httplib::Request& req, Lease& db) {
  std::string token = req.get_header_value("Authorization");
  if (token.starts_with("Bearer "))
    token.erase(0, 7);
  if (token.empty())
    return std::nullopt;
  auto claims = signer_.verify(token);
  if (!claims || claims->exp <= now())
    return std::nullopt;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(sessionsMu_);
    if (auto it = sessions_.find(claims->sid); it != sessions_.end())
      return std::to_string(it->second) == claims->uid
                 ? std::optional<Caller>(Caller{it->second, claims->sid})
                 : std::nullopt;
    // The epoch is read before the database query. If forgetSession runs meanwhile, the epoch
    // changes, and the result below is still returned but is not cached.
    epoch = sessionsEpoch_;
  }
  auto st = db->query("SELECT uid FROM sessions WHERE sid = ?1 AND revoked = 0", claims->sid);
  if (!st)
    return std::nullopt;
  auto row = (*st)->step();
  if (!row || !*row || std::to_string((*st)->integer(0)) != claims->uid)
    return std::nullopt;
  const std::int64_t uid = (*st)->integer(0);
  std::lock_guard lock(sessionsMu_);
  if (sessionsEpoch_ == epoch) {
    // The cache is cleared wholesale past 100000 entries, which bounds its memory without ageing
    // each entry.
    if (sessions_.size() > 100000)
      sessions_.clear();
    sessions_.emplace(claims->sid, uid);
  }
  return Caller{uid, claims->sid};
}

// Dropping one session also bumps the epoch, which stops any authorize already in flight from
// caching its result.
void Service::forgetSession(const std::string& sid) {
  std::lock_guard lock(sessionsMu_);
  sessions_.erase(sid);
  ++sessionsEpoch_;
}

Result<Service::Prefs> Service::prefs(std::int64_t uid, Lease& db) {
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(prefsMu_);
    if (auto it = prefs_.find(uid); it != prefs_.end())
      return it->second;
    epoch = prefsEpoch_;
  }
  // named_domain counts only while the account is still in that project; else "0".
  auto st = db->queryRow(R"(SELECT c.history_count, c.ai_count,
                                COALESCE((SELECT m.domain_id FROM domain_members m
                                           WHERE m.uid = c.uid
                                             AND CAST(m.domain_id AS TEXT) = c.named_domain), 0)
                           FROM user_config c WHERE c.uid = ?1)",
                         uid);
  if (!st)
    return std::unexpected(st.error());
  Prefs p;
  if (*st) {
    // Stored counts are read as text and forced into 1..10: "25" becomes 10, and "0" or
    // non-numeric text becomes 1. Without a config row the Prefs defaults are returned and cached.
    p.history = std::clamp<std::int64_t>(std::atoll((*st)->text(0).c_str()), 1, 10);
    p.ai = std::clamp<std::int64_t>(std::atoll((*st)->text(1).c_str()), 1, 10);
    p.domain = (*st)->integer(2);
  }
  std::lock_guard lock(prefsMu_);
  if (prefsEpoch_ == epoch) {
    if (prefs_.size() > 100000)
      prefs_.clear();
    prefs_.emplace(uid, p);
  }
  return p;
}

// Clears every cached preference, not only one account's, and bumps the epoch as forgetSession
// does.
void Service::forgetPrefs() {
  std::lock_guard lock(prefsMu_);
  prefs_.clear();
  ++prefsEpoch_;
}

void Service::handle(const httplib::Request& req, httplib::Response& res) {
  bool corsAllowed = applyCors(req, res);
  // Preflight requests are answered here with 204 and no body, before any routing. A disallowed
  // origin gets 403 instead.
  if (req.method == "OPTIONS") {
    if (!corsAllowed) {
      send(res, Reply::refuse(403, "不允许的来源", 403));
      return;
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", kAllowMethods);
    res.set_header("Access-Control-Allow-Headers", kAllowHeaders);
    res.set_header("Access-Control-Max-Age", "86400");
    return;
  }

  const std::string path = routePath(req.path);
  const std::string& m = req.method;
  // Health checks skip body parsing, the database and authorization.
  if (path == "/healthz" && (m == "GET" || m == "HEAD")) {
    send(res, Reply::ok(json{{"status", "ok"}}));
    return;
  }

  Reply reply;
  try {
    json body = json::object();
    // Only these methods carry a body. An empty body stays an empty object, and anything that is
    // not a JSON object is refused with 400.
    if ((m == "POST" || m == "PUT" || m == "DELETE") && !req.body.empty()) {
      body = json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        send(res, Reply::refuse(400, "请求格式错误", 400));
        return;
      }
    }

    // Routes without a token.
    if (path == "/v1/auth/sms_code" && m == "POST")
      reply = smsCode(body);
    else if (path == "/v1/auth/login" && m == "POST")
      reply = login(body);
    else if (path == "/v1/auth/refresh_token" && m == "POST")
      reply = refreshToken(req, body);
    else {
      using Route = Reply (Service::*)(const Caller&, const json&, Lease&);
      struct Entry {
        const char* method;
        const char* path;
        // kind selects which pointer applies: 0 uses plain, 1 uses withBody, and 2 calls getTrans,
        // which needs the request itself.
        int kind; // 0: (caller, db), 1: (caller, body, db), 2: trans look-up
        Reply (Service::*plain)(const Caller&, Lease&);
        Route withBody;
      };
      static const Entry routes[] = {
          {"POST", "/v1/auth/logout", 0, &Service::logout, nullptr},
          {"GET", "/v1/user/config", 0, &Service::getUserConfig, nullptr},
          {"PUT", "/v1/user/config", 1, nullptr, &Service::putUserConfig},
          {"GET", "/v1/user/info", 0, &Service::getUserInfo, nullptr},
          {"PUT", "/v1/user/info", 1, nullptr, &Service::putUserInfo},
          {"GET", "/v1/domain/list", 0, &Service::listDomains, nullptr},
          {"POST", "/v1/domain", 1, nullptr, &Service::createDomain},
          {"PUT", "/v1/domain", 1, nullptr, &Service::updateDomain},
          {"DELETE", "/v1/domain", 1, nullptr, &Service::deleteDomain},
          {"POST", "/v1/domain/join", 1, nullptr, &Service::joinDomain},
          {"DELETE", "/v1/domain/exit", 1, nullptr, &Service::exitDomain},
          {"GET", "/v1/trans", 2, nullptr, nullptr},
          {"POST", "/v1/trans/copy", 1, nullptr, &Service::copyTrans},
      };
      const Entry* found = nullptr;
      bool pathKnown = false;
      // A path that is known under another method sets pathKnown, which turns the miss into 405
      // rather than 404.
      for (const auto& e : routes) {
        if (path == e.path) {
          pathKnown = true;
          if (m == e.method)
            found = &e;
        }
      }
      if (found == nullptr) {
        // Auth paths and the health path reach this point only with the wrong method, so they also
        // get 405.
        bool authPath = path == "/v1/auth/sms_code" || path == "/v1/auth/login" ||
                        path == "/v1/auth/refresh_token";
        send(res, pathKnown || authPath || path == "/healthz"
                      ? Reply::refuse(405, "不支持的请求方法", 405)
                      : Reply::refuse(404, "接口不存在", 404));
        return;
      }
      // The lease is taken before authorize, which uses it to check a session that is not in the
      // cache against the database.
      auto lease = db_->lease();
      if (!lease) {
        std::fprintf(stderr, "vantrel-service: %s\n", lease.error().text().c_str());
        send(res, Reply::refuse(500, "服务器内部错误", 500));
        return;
      }
      auto caller = authorize(req, *lease);
      if (!caller) {
        // Bad, expired and revoked tokens all get the same 403.
        send(res, Reply::refuse(403, "登录已失效，请重新登录", 403));
        return;
      }
      if (found->kind == 0)
        reply = (this->*found->plain)(*caller, *lease);
      else if (found->kind == 1)
        reply = (this->*found->withBody)(*caller, body, *lease);
      else
        reply = getTrans(*caller, req, *lease);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel-service: %s %s failed: %s\n", m.c_str(), path.c_str(), e.what());
    reply = Reply::refuse(500, "服务器内部错误", 500);
  }
  send(res, reply);
}

std::string Service::codeHash(const std::string& area, const std::string& mobile,
                              const std::string& code) const {
  // The digest is bound to the area and mobile as well as the code, and is keyed by the token
  // secret. The same code for another number therefore gives a different value, and the value
  // cannot be recomputed without the secret.
  std::string mac = hmacSha256(secret_, "sms:" + area + ":" + mobile + ":" + code);
  return base64UrlEncode(mac);
}

std::string Service::issueToken(std::int64_t uid, const std::string& sid) const {
  std::int64_t t = now();
  // The claims are the uid as text, the session id, the issue time and the expiry. With the
  // default ttl of 86400, a token issued at 1000 expires at 87400, and authorize rejects it once
  // now reaches that value.
  return signer_.issue({std::to_string(uid), sid, t, t + opt_.tokenTtl});
}

} // namespace vantrel::service
