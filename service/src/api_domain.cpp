// Projects ("domains"): the built-in "0" everyone is in, and the ones users create and join.

#include "crypto.hpp"
#include "dictionary.hpp"
#include "handler_util.hpp"

namespace vantrel::service {
namespace {

// Callers preload nickname and description, so members absent from the body keep those values. On
// create a missing nickname is refused; in every case the nickname, with only spaces trimmed from
// its ends, must be non-empty. Limits are 30 and 200 as counted by utf8Length.
std::optional<Reply> checkNames(const json& body, bool requireNickname, std::string& nickname,
                                std::string& description) {
  if (auto it = body.find("nickname"); it != body.end()) {
    if (!it->is_string())
      return Reply::refuse(400, "项目名称必须是文本");
    nickname = it->get<std::string>();
  } else if (requireNickname) {
    return Reply::refuse(400, "请填写项目名称");
  }
  while (!nickname.empty() && nickname.back() == ' ')
    nickname.pop_back();
  while (!nickname.empty() && nickname.front() == ' ')
    nickname.erase(0, 1);
  if (nickname.empty())
    return Reply::refuse(400, "请填写项目名称");
  if (utf8Length(nickname) > 30)
    return Reply::refuse(400, "项目名称最多 30 个字");
  if (auto it = body.find("description"); it != body.end()) {
    if (!it->is_string())
      return Reply::refuse(400, "项目描述必须是文本");
    description = it->get<std::string>();
  }
  if (utf8Length(description) > 200)
    return Reply::refuse(400, "项目描述最多 200 个字");
  return std::nullopt;
}

// Clears named_domain wherever it points at a project the account is no longer in.
Result<void> forgetCurrent(Connection& c, std::int64_t domainId, std::optional<std::int64_t> uid) {
  // named_domain holds the id as text, hence to_string; without a uid every account pointing at
  // the project is cleared.
  auto st = uid ? c.query("UPDATE user_config SET named_domain = '' "
                          "WHERE named_domain = ?1 AND uid = ?2",
                          std::to_string(domainId), *uid)
                : c.query("UPDATE user_config SET named_domain = '' WHERE named_domain = ?1",
                          std::to_string(domainId));
  if (!st)
    return std::unexpected(st.error());
  return (*st)->run();
}

// Accounts pointing at the project are cleared first, then its per-project copy counts and
// memberships, and the domains row last; callers run it inside their own transaction.
Result<void> dropDomain(Connection& c, std::int64_t id) {
  if (auto r = forgetCurrent(c, id, std::nullopt); !r)
    return r;
  for (const char* sql :
       {"DELETE FROM trans_domain_copies WHERE domain_id = ?1",
        "DELETE FROM domain_members WHERE domain_id = ?1", "DELETE FROM domains WHERE id = ?1"}) {
    auto st = c.query(sql, id);
    if (!st)
      return std::unexpected(st.error());
    if (auto r = (*st)->run(); !r)
      return r;
  }
  return {};
}

} // namespace

Result<json> Service::domainEntry(std::int64_t id, std::int64_t uid, Lease& db) {
  // Project 0 counts every user, since everyone is in it without a domain_members row; other
  // projects count their member rows. A NULL invite_code reads as "".
  auto st = db->queryRow(R"(SELECT d.id, d.nickname, d.description, COALESCE(d.invite_code, ''),
                                d.owner_uid, d.created_at,
                                CASE WHEN d.id = 0 THEN (SELECT COUNT(*) FROM users)
                                     ELSE (SELECT COUNT(*) FROM domain_members m
                                            WHERE m.domain_id = d.id) END
                           FROM domains d WHERE d.id = ?1)",
                         id);
  if (!st)
    return std::unexpected(st.error());
  // A missing project is an Error, not a refusal; callers that want a 404 check existence first.
  if (!*st)
    return fail("no project " + std::to_string(id));
  auto& s = **st;
  // A NULL owner gives owner_uid "" and so is_owner "0" for everyone. Every value goes out as a
  // string.
  std::string owner = s.isNull(4) ? "" : std::to_string(s.integer(4));
  return json{{"id", std::to_string(s.integer(0))},
              {"nickname", s.text(1)},
              {"description", s.text(2)},
              {"invite_code", s.text(3)},
              {"owner_uid", owner},
              {"is_owner", owner == std::to_string(uid) ? "1" : "0"},
              {"member_count", std::to_string(s.integer(6))},
              {"created_at", s.text(5)}};
}

Reply Service::listDomains(const Caller& caller, Lease& db) {
  // Project 0 always comes first, then the caller's joined projects by join time, ties by id.
  std::vector<std::int64_t> ids{0};
  {
    VTRY(st, db->query("SELECT domain_id FROM domain_members WHERE uid = ?1 "
                       "ORDER BY joined_at, domain_id",
                       caller.uid));
    for (;;) {
      VTRY(row, st->step());
      if (!row)
        break;
      ids.push_back(st->integer(0));
    }
  }
  json list = json::array();
  for (auto id : ids) {
    VTRY(entry, domainEntry(id, caller.uid, db));
    list.push_back(entry);
  }
  return Reply::ok(json{{"domains_list", list}});
}

Reply Service::createDomain(const Caller& caller, const json& body, Lease& db) {
  std::string nickname, description;
  if (auto refused = checkNames(body, true, nickname, description))
    return *refused;
  VTRY(tx, Transaction::begin(*db));
  std::int64_t id = 0;
  // Same retry as for new accounts: an ignored insert means the random invite code clashed, and
  // after 12 attempts the request fails.
  for (int attempt = 0; id == 0; ++attempt) {
    VTRY(add, db->query("INSERT OR IGNORE INTO domains (nickname, description, invite_code, "
                        "owner_uid, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                        nickname, description, randomCode(8), caller.uid, rfc3339Utc(now())));
    VCHECK(add->run());
    if (db->changes() == 1)
      id = db->lastInsertId();
    else if (attempt > 10)
      return internalError(Error("cannot pick a unique invite code"));
  }
  // The creator is made a member too, so the project shows in their list and counts them.
  VTRY(member,
       db->query("INSERT INTO domain_members (domain_id, uid, joined_at) VALUES (?1, ?2, ?3)", id,
                 caller.uid, now()));
  VCHECK(member->run());
  VCHECK(tx.commit());
  // Called only after the commit, as deleteDomain, joinDomain and exitDomain also do.
  forgetPrefs();
  VTRY(entry, domainEntry(id, caller.uid, db));
  return Reply::ok(entry);
}

Reply Service::updateDomain(const Caller& caller, const json& body, Lease& db) {
  auto id = idMember(body, "id");
  if (!id)
    return Reply::refuse(400, "缺少项目 id");
  if (*id == 0)
    return Reply::refuse(403, "默认项目不能修改");
  {
    // Checked first so an unknown id gives 404 rather than the Error domainEntry returns for it.
    VTRY(st, db->query("SELECT 1 FROM domains WHERE id = ?1", *id));
    VTRY(has, st->step());
    if (!has)
      return Reply::refuse(404, "项目不存在");
  }
  VTRY(current, domainEntry(*id, caller.uid, db));
  if (current["is_owner"] != "1")
    return Reply::refuse(403, "只有项目创建者可以修改项目");
  // Current values are preloaded so a body with only one of the two members leaves the other
  // unchanged.
  std::string nickname = current["nickname"], description = current["description"];
  if (auto refused = checkNames(body, false, nickname, description))
    return *refused;
  VTRY(st, db->query("UPDATE domains SET nickname = ?2, description = ?3 WHERE id = ?1", *id,
                     nickname, description));
  VCHECK(st->run());
  VTRY(entry, domainEntry(*id, caller.uid, db));
  return Reply::ok(entry);
}

Reply Service::deleteDomain(const Caller& caller, const json& body, Lease& db) {
  auto id = idMember(body, "id");
  if (!id)
    return Reply::refuse(400, "缺少项目 id");
  if (*id == 0)
    return Reply::refuse(403, "默认项目不能删除");
  VTRY(tx, Transaction::begin(*db));
  VTRY(st, db->query("SELECT owner_uid FROM domains WHERE id = ?1", *id));
  VTRY(has, st->step());
  if (!has)
    return Reply::refuse(404, "项目不存在");
  // A project whose owner is NULL cannot be deleted by anyone through this handler.
  if (st->isNull(0) || st->integer(0) != caller.uid)
    return Reply::refuse(403, "只有项目创建者可以删除项目");
  st.reset();
  VCHECK(dropDomain(*db, *id));
  VCHECK(tx.commit());
  forgetPrefs();
  return Reply::ok(true);
}

Reply Service::joinDomain(const Caller& caller, const json& body, Lease& db) {
  auto code = textMember(body, "invite_code");
  if (!code)
    return Reply::refuse(400, "请填写邀请码");
  std::string normalized;
  // Spaces and dashes are dropped and letters upper-cased: "ab-cd 12ef" becomes "ABCD12EF".
  for (char c : *code)
    if (c != ' ' && c != '-')
      normalized.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (normalized.empty())
    return Reply::refuse(400, "请填写邀请码");
  VTRY(tx, Transaction::begin(*db));
  VTRY(st, db->query("SELECT id FROM domains WHERE invite_code = ?1", normalized));
  VTRY(has, st->step());
  if (!has)
    return Reply::refuse(404, "邀请码无效，请检查后重试");
  const std::int64_t id = st->integer(0);
  st.reset();
  // OR IGNORE turns an existing membership into changes() == 0, reported as 409 before any commit.
  VTRY(add, db->query("INSERT OR IGNORE INTO domain_members (domain_id, uid, joined_at) "
                      "VALUES (?1, ?2, ?3)",
                      id, caller.uid, now()));
  VCHECK(add->run());
  if (db->changes() == 0)
    return Reply::refuse(409, "你已经在这个项目中");
  VCHECK(tx.commit());
  forgetPrefs();
  VTRY(entry, domainEntry(id, caller.uid, db));
  // Unlike createDomain, the entry comes wrapped under "data".
  return Reply::ok(json{{"data", entry}});
}

Reply Service::exitDomain(const Caller& caller, const json& body, Lease& db) {
  auto id = idMember(body, "id");
  if (!id)
    return Reply::refuse(400, "缺少项目 id");
  if (*id == 0)
    return Reply::refuse(403, "默认项目不能退出");
  VTRY(tx, Transaction::begin(*db));
  VTRY(leave,
       db->query("DELETE FROM domain_members WHERE domain_id = ?1 AND uid = ?2", *id, caller.uid));
  VCHECK(leave->run());
  // changes() == 0 means the caller had no membership row, so nothing else is touched.
  if (db->changes() == 0)
    return Reply::refuse(404, "你不在这个项目中");
  // Only the caller's own named_domain is cleared; other members keep pointing at the project.
  VCHECK(forgetCurrent(*db, *id, caller.uid));
  // An owner who leaves hands the project to the longest-standing member; the last one out
  // takes it away.
  VTRY(owner, db->query("SELECT owner_uid FROM domains WHERE id = ?1", *id));
  VTRY(hasOwner, owner->step());
  bool wasOwner = hasOwner && !owner->isNull(0) && owner->integer(0) == caller.uid;
  owner.reset();
  if (wasOwner) {
    // The caller's row is already gone, so the heir is another member: earliest joined_at, then
    // lowest uid.
    VTRY(heir, db->query("SELECT uid FROM domain_members WHERE domain_id = ?1 "
                         "ORDER BY joined_at, uid LIMIT 1",
                         *id));
    VTRY(hasHeir, heir->step());
    if (hasHeir) {
      std::int64_t next = heir->integer(0);
      heir.reset();
      VTRY(pass, db->query("UPDATE domains SET owner_uid = ?2 WHERE id = ?1", *id, next));
      VCHECK(pass->run());
    } else {
      heir.reset();
      // No members remain, so the project and everything hanging on it are removed.
      VCHECK(dropDomain(*db, *id));
    }
  }
  VCHECK(tx.commit());
  forgetPrefs();
  return Reply::ok(true);
}

} // namespace vantrel::service
