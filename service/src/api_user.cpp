// The account record and the naming preferences.

#include "dictionary.hpp"
#include "handler_util.hpp"

namespace vantrel::service {
namespace {

// The order of these keys matches the column order of the SELECT in userConfig, so column i is
// stored under kConfigKeys[i]. putUserConfig walks the same array, and its UPDATE binds ?2 to ?8
// in this order.
constexpr const char* kConfigKeys[] = {"named_domain",  "history_count", "ai_count",
                                       "match_type",    "return_order",  "name_method",
                                       "is_auto_update"};

// Returns false unless allDigits accepts v with the bounds 1 and 2 and v does not start with '0',
// so "0" and "07" fail before stoi runs. The accepted value must then lie in [lo, hi]. For
// example, "10" with 1..10 passes and "11" fails.
bool inRange(const std::string& v, int lo, int hi) {
  if (!allDigits(v, 1, 2) || v[0] == '0')
    return false;
  int n = std::stoi(v);
  return n >= lo && n <= hi;
}

} // namespace

// A database error is passed through unchanged. A missing row is reported as a failure rather than
// as an empty object. Every column is read as text, so each of the seven members of the returned
// object is a string.
Result<json> Service::userConfig(std::int64_t uid, Lease& db) {
  auto st = db->queryRow("SELECT named_domain, history_count, ai_count, match_type, return_order, "
                         "name_method, is_auto_update FROM user_config WHERE uid = ?1",
                         uid);
  if (!st)
    return std::unexpected(st.error());
  // queryRow hands back a null statement when the uid has no row.
  if (!*st)
    return fail("no preferences for account " + std::to_string(uid));
  json out = json::object();
  for (int i = 0; i < 7; ++i)
    out[kConfigKeys[i]] = (*st)->text(i);
  return out;
}

// The subquery counts distinct accounts that belong to any project this uid owns, not counting the
// owner. The uid and that count are sent as strings, while the other fields are sent as stored
// text.
Result<json> Service::userInfo(std::int64_t uid, Lease& db) {
  auto st =
      db->queryRow(R"(SELECT u.uid, u.username, u.mobile, u."desc", u.invite_code, u.created_at,
                                (SELECT COUNT(DISTINCT m.uid) FROM domain_members m
                                   JOIN domains d ON d.id = m.domain_id
                                  WHERE d.owner_uid = u.uid AND m.uid <> u.uid)
                           FROM users u WHERE u.uid = ?1)",
                   uid);
  if (!st)
    return std::unexpected(st.error());
  if (!*st)
    return fail("no account " + std::to_string(uid));
  auto& s = **st;
  return json{{"uid", std::to_string(s.integer(0))},
              {"username", s.text(1)},
              {"mobile", s.text(2)},
              {"desc", s.text(3)},
              {"invite_code", s.text(4)},
              {"created_at", s.text(5)},
              {"invitee_count", std::to_string(s.integer(6))}};
}

Reply Service::getUserConfig(const Caller& caller, Lease& db) {
  VTRY(config, userConfig(caller.uid, db));
  return Reply::ok(config);
}

// The stored preferences are loaded first so that members missing from the body keep their values.
// Each present key is checked in array order, and the first invalid one refuses the whole request
// with 400 before anything is written. Only then is a single UPDATE run, and the merged object is
// returned.
Reply Service::putUserConfig(const Caller& caller, const json& body, Lease& db) {
  VTRY(config, userConfig(caller.uid, db));
  for (const char* key : kConfigKeys) {
    auto it = body.find(key);
    if (it == body.end())
      continue; // members left out keep their stored value
    // A JSON number is refused even when it holds a valid value: 5 fails where "5" passes.
    if (!it->is_string())
      return Reply::refuse(400, std::string(key) + " 必须是文本");
    const std::string& v = it->get_ref<const std::string&>();
    const std::string_view k(key);
    if (k == "history_count" || k == "ai_count") {
      if (!inRange(v, 1, 10))
        return Reply::refuse(400, std::string(key) + " 必须是 1 到 10 之间的整数");
    } else if (k == "name_method") {
      if (!inRange(v, 1, 3))
        return Reply::refuse(400, "name_method 必须是 1、2 或 3");
    } else if (k == "is_auto_update") {
      if (v != "0" && v != "1")
        return Reply::refuse(400, "is_auto_update 必须是 0 或 1");
    } else if (k == "named_domain") {
      // Empty and "0" skip the membership check. Project 0 is the built-in project that the schema
      // creates without membership rows, so no domain_members row could ever match it.
      if (!v.empty() && v != "0") {
        bool member = false;
        // A value that allDigits rejects with the bounds 1 and 18 never reaches stoll and is
        // refused as not joined. At 18 digits the number stays below the int64 limit.
        if (allDigits(v, 1, 18)) {
          VTRY(st, db->query("SELECT 1 FROM domain_members WHERE domain_id = ?1 AND uid = ?2",
                             static_cast<std::int64_t>(std::stoll(v)), caller.uid));
          VTRY(has, st->step());
          member = has;
        }
        if (!member)
          return Reply::refuse(400, "named_domain 不是你加入的项目");
      }
    } else if (utf8Length(v) > 32) {
      return Reply::refuse(400, std::string(key) + " 过长");
    }
    // The merged object is updated only after the value has passed its check.
    config[key] = v;
  }
  VTRY(st,
       db->query("UPDATE user_config SET named_domain = ?2, history_count = ?3, ai_count = ?4, "
                 "match_type = ?5, return_order = ?6, name_method = ?7, is_auto_update = ?8 "
                 "WHERE uid = ?1",
                 caller.uid, config["named_domain"].get<std::string>(),
                 config["history_count"].get<std::string>(), config["ai_count"].get<std::string>(),
                 config["match_type"].get<std::string>(), config["return_order"].get<std::string>(),
                 config["name_method"].get<std::string>(),
                 config["is_auto_update"].get<std::string>()));
  VCHECK(st->run());
  return Reply::ok(config);
}

Reply Service::getUserInfo(const Caller& caller, Lease& db) {
  VTRY(info, userInfo(caller.uid, db));
  return Reply::ok(info);
}

// Only username and desc can change. The row is read again after the UPDATE, so the reply holds
// the stored values together with the invitee count.
Reply Service::putUserInfo(const Caller& caller, const json& body, Lease& db) {
  VTRY(info, userInfo(caller.uid, db));
  // Only the name and description are the user's to change; the rest is carried unread.
  std::string username = info["username"], desc = info["desc"];
  if (auto it = body.find("username"); it != body.end()) {
    if (!it->is_string())
      return Reply::refuse(400, "username 必须是文本");
    username = it->get<std::string>();
    // A username must have 1 to 32 characters. A desc may be empty but has at most 200 characters,
    // counted in UTF-8 code points.
    if (username.empty() || utf8Length(username) > 32)
      return Reply::refuse(400, "username 长度必须是 1 到 32 个字");
  }
  if (auto it = body.find("desc"); it != body.end()) {
    if (!it->is_string())
      return Reply::refuse(400, "desc 必须是文本");
    desc = it->get<std::string>();
    if (utf8Length(desc) > 200)
      return Reply::refuse(400, "desc 最多 200 个字");
  }
  VTRY(st, db->query(R"(UPDATE users SET username = ?2, "desc" = ?3 WHERE uid = ?1)", caller.uid,
                     username, desc));
  VCHECK(st->run());
  VTRY(updated, userInfo(caller.uid, db));
  return Reply::ok(updated);
}

} // namespace vantrel::service
