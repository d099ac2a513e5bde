// Name candidates for a phrase, and the copy counts that rank them.

#include "dictionary.hpp"
#include "handler_util.hpp"

#include <algorithm>
#include <unordered_set>

namespace vantrel::service {
namespace {

constexpr std::size_t kGenerated = 20;      // kept per phrase; ai_count picks from these
constexpr std::int64_t kFallbackRetry = 60; // seconds before asking a failed model again

// Checks structure only: the lead byte fixes the length (1 to 4) and each following byte must have
// top bits 10. Example: 0xC3 0xA9, since 0xC3 >> 5 is 0x6 (two bytes) and 0xA9 & 0xC0 is 0x80. A
// sequence cut short at the end fails.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size())
      return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        return false;
    i += n;
  }
  return true;
}

// Trimmed, inner runs of blanks as one blank: the key under which names are kept.
std::string normalizePhrase(std::string_view s) {
  // Example: "  a \t b  " gives "a b": blanks before the first character never set the flag, a run
  // between words adds one space, and trailing blanks add nothing.
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank)
      out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

} // namespace

Reply Service::getTrans(const Caller& caller, const httplib::Request& req, Lease& db) {
  const std::string raw = req.get_param_value("phrase");
  if (!validUtf8(raw))
    return Reply::refuse(400, "内容不是有效的文字");
  const std::string phrase = normalizePhrase(raw);
  if (phrase.empty())
    return Reply::refuse(400, "请输入要命名的内容");
  if (utf8Length(phrase) > 100)
    return Reply::refuse(400, "内容过长，最多 100 个字");

  VTRY(p, prefs(caller.uid, db));
  const std::int64_t historyCount = p.history, aiCount = p.ai, domain = p.domain;

  // The same question since the last copy report gets the same answer.
  const std::string key = phrase + '\x1f' + std::to_string(domain) + ':' +
                          std::to_string(historyCount) + ':' + std::to_string(aiCount);
  // copies_ rises with every copyTrans, so any copy makes all stored answers stale; an entry is
  // used only if its epoch equals the current one.
  const std::uint64_t epoch = copies_.load();
  {
    std::lock_guard lock(answersMu_);
    // A hit returns the stored JSON text as is, with no generation and no database reads.
    if (auto it = answers_.find(key); it != answers_.end() && it->second.first == epoch) {
      Reply r = Reply::ok(nullptr);
      r.rawData = it->second.second;
      return r;
    }
  }

  bool temporary = false;
  auto generated = cache_.get(phrase, &temporary);
  // On a miss the generator is asked for kGenerated names; INSERT OR IGNORE keeps the id and copy
  // counts of names already stored, and names keeps the generator's order.
  if (!generated) {
    Generated g = generator_->generate(phrase, kGenerated);
    std::vector<std::string> names;
    {
      VTRY(tx, Transaction::begin(*db));
      for (const auto& c : g.names) {
        VTRY(add,
             db->query("INSERT OR IGNORE INTO trans (phrase, translation, meaning, created_at) "
                       "VALUES (?1, ?2, ?3, ?4)",
                       phrase, c.translation, c.meaning, now()));
        VCHECK(add->run());
        names.push_back(c.translation);
      }
      VCHECK(tx.commit());
    }
    cache_.put(phrase, names, g.fallback ? kFallbackRetry : 0);
    temporary = g.fallback;
    generated = std::make_shared<const std::vector<std::string>>(std::move(names));
  }

  struct Row {
    std::string id, translation, meaning;
    std::int64_t all, inDomain;
  };
  std::vector<Row> rows;
  {
    // Every stored name for the phrase, with its copies in the current project, or 0 where it has
    // none there.
    VTRY(st, db->query(R"(SELECT t.id, t.translation, t.meaning, t.all_copied,
                                 COALESCE(c.copies, 0)
                            FROM trans t
                            LEFT JOIN trans_domain_copies c
                              ON c.trans_id = t.id AND c.domain_id = ?2
                           WHERE t.phrase = ?1)",
                       phrase, domain));
    for (;;) {
      VTRY(has, st->step());
      if (!has)
        break;
      rows.push_back({std::to_string(st->integer(0)), st->text(1), st->text(2), st->integer(3),
                      st->integer(4)});
    }
  }

  // Names copied before, by copies in the current project, then overall.
  std::vector<const Row*> history;
  // Only names copied at least once, in any project, count as history.
  for (const auto& r : rows)
    if (r.all > 0)
      history.push_back(&r);
  // Final ties go by numeric id, since id is held as text and "10" would sort before "9" as a
  // string.
  std::ranges::stable_sort(history, [](const Row* a, const Row* b) {
    if (a->inDomain != b->inDomain)
      return a->inDomain > b->inDomain;
    if (a->all != b->all)
      return a->all > b->all;
    return std::stoll(a->id) < std::stoll(b->id);
  });
  // Example: with history_count 5 and eight copied names, the top five stay.
  if (history.size() > static_cast<std::size_t>(historyCount))
    history.resize(static_cast<std::size_t>(historyCount));

  json list = json::array();
  std::unordered_set<std::string> listed;
  auto emit = [&](const Row& r) {
    listed.insert(r.translation);
    list.push_back({{"id", r.id},
                    {"translation", r.translation},
                    {"meaning", r.meaning},
                    {"all_copied", std::to_string(r.all)},
                    {"domain_copied", std::to_string(r.inDomain)}});
  };
  for (const Row* r : history)
    emit(*r);
  // Generated names fill up to ai_count more places in generator order, skipping any already
  // listed and any with no stored row.
  std::int64_t added = 0;
  for (const auto& name : *generated) {
    if (added >= aiCount)
      break;
    if (listed.contains(name))
      continue;
    auto it = std::ranges::find(rows, name, &Row::translation);
    if (it == rows.end())
      continue;
    emit(*it);
    ++added;
  }
  Reply r = Reply::ok(nullptr);
  // The replace handler substitutes invalid UTF-8 in stored text instead of throwing during dump.
  r.rawData = json{{"trans_list", list}}.dump(-1, ' ', false, json::error_handler_t::replace);
  if (temporary)
    return r; // the model is asked again soon; keep no answer built on the fallback
  std::lock_guard lock(answersMu_);
  // The store is bounded by emptying it whole once it passes 4096 entries.
  if (answers_.size() > 4096)
    answers_.clear();
  answers_[key] = {epoch, r.rawData};
  return r;
}

Reply Service::copyTrans(const Caller& caller, const json& body, Lease& db) {
  auto id = idMember(body, "id");
  if (!id)
    return Reply::refuse(400, "缺少参数 id");
  VTRY(p, prefs(caller.uid, db));
  const std::int64_t domain = p.domain;
  VTRY(tx, Transaction::begin(*db));
  // The overall count goes first; changes() == 0 means no such name, refused before the
  // per-project count is touched.
  VTRY(all, db->query("UPDATE trans SET all_copied = all_copied + 1 WHERE id = ?1", *id));
  VCHECK(all->run());
  if (db->changes() == 0)
    return Reply::refuse(404, "候选名不存在");
  // The first copy in a project creates its row with 1, later copies add 1.
  VTRY(inDomain, db->query(R"(INSERT INTO trans_domain_copies (trans_id, domain_id, copies)
                              VALUES (?1, ?2, 1)
                              ON CONFLICT (trans_id, domain_id) DO UPDATE SET copies = copies + 1)",
                           *id, domain));
  VCHECK(inDomain->run());
  // Read back inside the transaction, so the reply shows the counts including this copy.
  VTRY(counts, db->query(R"(SELECT t.all_copied, c.copies FROM trans t
                              JOIN trans_domain_copies c ON c.trans_id = t.id AND c.domain_id = ?2
                             WHERE t.id = ?1)",
                         *id, domain));
  VTRY(has, counts->step());
  json data = {{"id", std::to_string(*id)},
               {"all_copied", has ? std::to_string(counts->integer(0)) : "0"},
               {"domain_copied", has ? std::to_string(counts->integer(1)) : "0"}};
  counts.reset();
  VCHECK(tx.commit());
  // Raised after the commit, so getTrans stops serving answers built on the older counts.
  ++copies_;
  return Reply::ok(data);
}

} // namespace vantrel::service
