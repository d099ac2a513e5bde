// Sign-in: SMS codes, tokens, refresh and sign-out.

#include "crypto.hpp"
#include "handler_util.hpp"

namespace vantrel::service {
namespace {

// In seconds: a code is valid for 5 minutes and may be re-sent after 60 seconds, 5 wrong guesses
// are allowed, a signed request may be 5 minutes off the server clock, and a token can be
// refreshed up to 30 days past its exp.
constexpr std::int64_t kCodeLifetime = 300;
constexpr std::int64_t kResendInterval = 60;
constexpr std::int64_t kMaxTries = 5;
constexpr std::int64_t kClockSkew = 300;
constexpr std::int64_t kRefreshWindow = 30LL * 86400;

// The validated members of a signed request; members not listed in fields stay empty.
struct Signed {
  std::string areaCode, mobile, smsCode, uuid;
  std::int64_t timeStamp = 0;
};

// Reads the signed members and checks time and signature. `fields` lists the text members
// of the signed text in order; time_stamp always comes last.
std::optional<Reply> readSigned(const json& body, std::initializer_list<const char*> fields,
                                Signed& out) {
  // Example for fields {"uuid"}: the signed text is the uuid followed by the decimal time stamp,
  // so "ab-12" with 1700000000 gives "ab-121700000000".
  std::string text;
  for (const char* f : fields) {
    auto v = textMember(body, f);
    if (!v)
      return Reply::refuse(400, std::string("缺少参数 ") + f);
    std::string_view name(f);
    // area_code takes 1 to 4 digits, mobile 5 to 20, sms_code up to 16 characters of any kind, and
    // uuid (the remaining case) 1 to 64 characters, further limited below to letters, digits and
    // '-'.
    bool ok = name == "area_code"  ? allDigits(*v, 1, 4)
              : name == "mobile"   ? allDigits(*v, 5, 20)
              : name == "sms_code" ? v->size() <= 16
                                   : !v->empty() && v->size() <= 64;
    if (name == "uuid")
      for (char c : *v)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-');
    if (!ok)
      return Reply::refuse(400, name == "mobile" ? "手机号格式不正确" : "参数格式不正确：" + *v);
    (name == "area_code"  ? out.areaCode
     : name == "mobile"   ? out.mobile
     : name == "sms_code" ? out.smsCode
                          : out.uuid) = *v;
    text += *v;
  }
  // time_stamp may be a JSON integer or a string of 1 to 12 digits; the digit limit keeps stoll
  // within range.
  auto ts = body.find("time_stamp");
  if (ts == body.end() ||
      !(ts->is_number_integer() || (ts->is_string() && allDigits(ts->get<std::string>(), 1, 12))))
    return Reply::refuse(400, "缺少参数 time_stamp");
  out.timeStamp = ts->is_string() ? std::stoll(ts->get<std::string>()) : ts->get<std::int64_t>();
  auto sign = textMember(body, "sign");
  if (!sign)
    return Reply::refuse(400, "缺少参数 sign");
  // Freshness is checked before the signature, so a stale request gets the clock message even when
  // its sign is right.
  if (std::llabs(out.timeStamp - Service::now()) > kClockSkew)
    return Reply::refuse(400, "请求时间与服务器时间相差过大，请校准系统时间");
  text += std::to_string(out.timeStamp);
  std::string given = *sign;
  // The given sign is lowered before the constant-time compare, so its letters may come in either
  // case.
  for (auto& c : given)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!equalConstantTime(given, computeSign(text)))
    return Reply::refuse(400, "签名错误");
  return std::nullopt;
}

// Example: mobile "13800001234" gives the prefix followed by "1234"; numbers of four digits or
// fewer are used whole.
std::string usernameFor(const std::string& mobile) {
  return "用户" + (mobile.size() > 4 ? mobile.substr(mobile.size() - 4) : mobile);
}

} // namespace

Reply Service::smsCode(const json& body) {
  Signed s;
  if (auto refused = readSigned(body, {"area_code", "mobile", "uuid"}, s))
    return *refused;
  VTRY(db, db_->lease());
  const std::string code = randomDigits(6);
  const std::int64_t t = now();
  {
    VTRY(tx, Transaction::begin(*db));
    VTRY(last, db->query("SELECT sent_at FROM sms_codes WHERE area_code = ?1 AND mobile = ?2",
                         s.areaCode, s.mobile));
    VTRY(hasLast, last->step());
    // Example: with a code sent at t=100 and a request at t=130, the reported wait is 60 - 30 = 30
    // seconds.
    if (hasLast && t - last->integer(0) < kResendInterval) {
      auto wait = kResendInterval - (t - last->integer(0));
      return Reply::refuse(429, "发送过于频繁，请 " + std::to_string(wait) + " 秒后再试");
    }
    last.reset();
    // One row per number: a new code replaces the old hash, restarts the lifetime and resets tries
    // to 0; only the hash of the code is stored.
    VTRY(put, db->query(R"(INSERT INTO sms_codes (area_code, mobile, code_hash, sent_at,
                                                  expires_at, tries)
                           VALUES (?1, ?2, ?3, ?4, ?5, 0)
                           ON CONFLICT (area_code, mobile) DO UPDATE SET
                             code_hash = excluded.code_hash, sent_at = excluded.sent_at,
                             expires_at = excluded.expires_at, tries = 0)",
                        s.areaCode, s.mobile, codeHash(s.areaCode, s.mobile, code), t,
                        t + kCodeLifetime));
    VCHECK(put->run());
    VCHECK(tx.commit());
  }
  // The row is committed before sending, so delivery runs outside the transaction; on failure the
  // delete also matches code_hash, so a newer code stored by a later request is left alone.
  if (auto sent = sms_->send(s.areaCode, s.mobile, code); !sent) {
    std::fprintf(stderr, "vantrel-service: SMS delivery failed: %s\n", sent.error().text().c_str());
    // Let the number ask again at once: the code never reached anyone.
    VTRY(drop, db->query("DELETE FROM sms_codes WHERE area_code = ?1 AND mobile = ?2 AND "
                         "code_hash = ?3",
                         s.areaCode, s.mobile, codeHash(s.areaCode, s.mobile, code)));
    VCHECK(drop->run());
    return Reply::refuse(502, "短信发送失败，请稍后再试");
  }
  return Reply::ok(true);
}

Reply Service::login(const json& body) {
  Signed s;
  if (auto refused = readSigned(body, {"area_code", "mobile", "sms_code", "uuid"}, s))
    return *refused;
  VTRY(db, db_->lease());
  VTRY(tx, Transaction::begin(*db));
  VTRY(row, db->query("SELECT code_hash, expires_at, tries FROM sms_codes "
                      "WHERE area_code = ?1 AND mobile = ?2",
                      s.areaCode, s.mobile));
  VTRY(has, row->step());
  if (!has)
    return Reply::refuse(400, "请先获取验证码");
  const std::string hash = row->text(0);
  const std::int64_t expires = row->integer(1), tries = row->integer(2);
  row.reset();
  // Tries are checked before expiry and before the code itself, so after five misses even the
  // right code is refused until a new one is requested.
  if (tries >= kMaxTries)
    return Reply::refuse(400, "验证码错误次数过多，请重新获取");
  if (expires < now())
    return Reply::refuse(400, "验证码已过期，请重新获取");
  // A wrong code still commits the raised tries before refusing; with tries at 4 the fifth miss
  // returns the too-many message.
  if (!equalConstantTime(hash, codeHash(s.areaCode, s.mobile, s.smsCode))) {
    VTRY(bump, db->query("UPDATE sms_codes SET tries = tries + 1 "
                         "WHERE area_code = ?1 AND mobile = ?2",
                         s.areaCode, s.mobile));
    VCHECK(bump->run());
    VCHECK(tx.commit());
    return Reply::refuse(400,
                         tries + 1 >= kMaxTries ? "验证码错误次数过多，请重新获取" : "验证码错误");
  }
  // The code is single-use: its row goes as soon as it matches.
  VTRY(used, db->query("DELETE FROM sms_codes WHERE area_code = ?1 AND mobile = ?2", s.areaCode,
                       s.mobile));
  VCHECK(used->run());

  VTRY(user, db->query("SELECT uid FROM users WHERE area_code = ?1 AND mobile = ?2", s.areaCode,
                       s.mobile));
  VTRY(known, user->step());
  std::int64_t uid = known ? user->integer(0) : 0;
  user.reset();
  if (!known) {
    // The account's own invite code: retried on the rare collision.
    for (int attempt = 0; uid == 0; ++attempt) {
      VTRY(add, db->query("INSERT OR IGNORE INTO users (area_code, mobile, username, invite_code, "
                          "created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                          s.areaCode, s.mobile, usernameFor(s.mobile), randomCode(8),
                          rfc3339Utc(now())));
      VCHECK(add->run());
      if (db->changes() == 1)
        uid = db->lastInsertId();
      else if (attempt > 10)
        return internalError(Error("cannot pick a unique invite code"));
    }
    // Each new account gets a user_config row starting in project "0"; all values are stored as
    // text.
    VTRY(config, db->query("INSERT INTO user_config (uid, named_domain, history_count, ai_count, "
                           "match_type, return_order, name_method, is_auto_update) "
                           "VALUES (?1, '0', '5', '5', '1', '1', '1', '0')",
                           uid));
    VCHECK(config->run());
  }
  // Every login opens a new session tied to the signing device's uuid; the token carries the uid
  // and this sid.
  const std::string sid = randomHex(16);
  VTRY(session,
       db->query("INSERT INTO sessions (sid, uid, uuid, created_at) VALUES (?1, ?2, ?3, ?4)", sid,
                 uid, s.uuid, now()));
  VCHECK(session->run());
  VCHECK(tx.commit());
  return Reply::ok(json{{"token", issueToken(uid, sid)}, {"uid", std::to_string(uid)}});
}

Reply Service::logout(const Caller& caller, Lease& db) {
  // The row is kept and only flagged, so refreshToken, which selects revoked = 0, refuses this
  // session from then on.
  VTRY(st, db->query("UPDATE sessions SET revoked = 1 WHERE sid = ?1", caller.sid));
  VCHECK(st->run());
  forgetSession(caller.sid);
  return Reply::ok(true);
}

Reply Service::refreshToken(const httplib::Request& req, const json& body) {
  Signed s;
  // Only the uuid is signed here; the token comes from the Authorization header, with or without
  // the "Bearer " prefix.
  if (auto refused = readSigned(body, {"uuid"}, s))
    return *refused;
  const Reply expired = Reply::refuse(401, "登录已失效，请重新登录");
  std::string token = req.get_header_value("Authorization");
  if (token.starts_with("Bearer "))
    token.erase(0, 7);
  auto claims = signer_.verify(token);
  // Claims whose exp lies more than 30 days back are refused: a token that ran out 10 days ago can
  // be refreshed, one that ran out 31 days ago cannot.
  if (!claims || claims->exp < now() - kRefreshWindow)
    return expired;
  VTRY(db, db_->lease());
  VTRY(tx, Transaction::begin(*db));
  VTRY(row,
       db->query("SELECT uid, uuid FROM sessions WHERE sid = ?1 AND revoked = 0", claims->sid));
  VTRY(has, row->step());
  // The session must be live, belong to the token's uid and come from the same uuid that signed
  // this request; every mismatch gets the same 401.
  if (!has || std::to_string(row->integer(0)) != claims->uid || row->text(1) != s.uuid)
    return expired;
  const std::int64_t uid = row->integer(0);
  row.reset();
  // One refresh per token: the old session ends as the new one starts.
  VTRY(revoke, db->query("UPDATE sessions SET revoked = 1 WHERE sid = ?1", claims->sid));
  VCHECK(revoke->run());
  const std::string sid = randomHex(16);
  VTRY(session,
       db->query("INSERT INTO sessions (sid, uid, uuid, created_at) VALUES (?1, ?2, ?3, ?4)", sid,
                 uid, s.uuid, now()));
  VCHECK(session->run());
  VCHECK(tx.commit());
  forgetSession(claims->sid);
  return Reply::ok(json{{"token", issueToken(uid, sid)}});
}

} // namespace vantrel::service
