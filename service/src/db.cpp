#include "db.hpp"

#include <array>

namespace vantrel::service {
namespace {

// Adds SQLite's message for the most recent error on this handle.
Error sqlError(sqlite3* db, std::string_view what) {
  return Error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Each step of the schema, applied once in order; PRAGMA user_version records how far a file is.
const std::vector<std::vector<const char*>>& migrations() {
  // Element v holds the statements that move a file from version v to version v+1. A later change
  // must be appended as a new element, because migrate never runs a step again on a file whose
  // user_version is already past it.
  static const std::vector<std::vector<const char*>> steps = {
      // 1: accounts, sessions, codes, preferences, projects, names and their copy counts.
      {
          R"(CREATE TABLE users (
               uid INTEGER PRIMARY KEY AUTOINCREMENT,
               area_code TEXT NOT NULL,
               mobile TEXT NOT NULL,
               username TEXT NOT NULL,
               "desc" TEXT NOT NULL DEFAULT '',
               invite_code TEXT NOT NULL UNIQUE,
               created_at TEXT NOT NULL,
               UNIQUE (area_code, mobile)))",
          // Account ids start at 10001.
          "INSERT INTO sqlite_sequence (name, seq) VALUES ('users', 10000)",
          R"(CREATE TABLE sessions (
               sid TEXT PRIMARY KEY,
               uid INTEGER NOT NULL REFERENCES users (uid),
               uuid TEXT NOT NULL,
               created_at INTEGER NOT NULL,
               revoked INTEGER NOT NULL DEFAULT 0))",
          R"(CREATE TABLE sms_codes (
               area_code TEXT NOT NULL,
               mobile TEXT NOT NULL,
               code_hash TEXT NOT NULL,
               sent_at INTEGER NOT NULL,
               expires_at INTEGER NOT NULL,
               tries INTEGER NOT NULL DEFAULT 0,
               PRIMARY KEY (area_code, mobile)))",
          R"(CREATE TABLE user_config (
               uid INTEGER PRIMARY KEY REFERENCES users (uid),
               named_domain TEXT NOT NULL,
               history_count TEXT NOT NULL,
               ai_count TEXT NOT NULL,
               match_type TEXT NOT NULL,
               return_order TEXT NOT NULL,
               name_method TEXT NOT NULL,
               is_auto_update TEXT NOT NULL))",
          R"(CREATE TABLE domains (
               id INTEGER PRIMARY KEY AUTOINCREMENT,
               nickname TEXT NOT NULL,
               description TEXT NOT NULL DEFAULT '',
               invite_code TEXT UNIQUE,
               owner_uid INTEGER,
               created_at TEXT NOT NULL))",
          // The built-in project every account belongs to without a membership row.
          R"(INSERT INTO domains (id, nickname, description, invite_code, owner_uid, created_at)
             VALUES (0, '默认项目', '所有用户共享的项目', NULL, NULL,
                     strftime('%Y-%m-%dT%H:%M:%SZ', 'now')))",
          R"(CREATE TABLE domain_members (
               domain_id INTEGER NOT NULL REFERENCES domains (id),
               uid INTEGER NOT NULL REFERENCES users (uid),
               joined_at INTEGER NOT NULL,
               PRIMARY KEY (domain_id, uid)))",
          "CREATE INDEX domain_members_by_uid ON domain_members (uid, joined_at)",
          R"(CREATE TABLE trans (
               id INTEGER PRIMARY KEY AUTOINCREMENT,
               phrase TEXT NOT NULL,
               translation TEXT NOT NULL,
               meaning TEXT NOT NULL,
               all_copied INTEGER NOT NULL DEFAULT 0,
               created_at INTEGER NOT NULL,
               UNIQUE (phrase, translation)))",
          R"(CREATE TABLE trans_domain_copies (
               trans_id INTEGER NOT NULL REFERENCES trans (id),
               domain_id INTEGER NOT NULL,
               copies INTEGER NOT NULL DEFAULT 0,
               PRIMARY KEY (trans_id, domain_id)))",
      },
  };
  return steps;
}

} // namespace

// Bind results are ignored; *this is returned so calls can be chained.
Statement& Statement::bind(int index, std::int64_t v) {
  sqlite3_bind_int64(s_, index, v);
  return *this;
}

Statement& Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away as soon as
  // bind returns.
  sqlite3_bind_text(s_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(s_, index);
  return *this;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW)
    return true;
  if (rc == SQLITE_DONE)
    return false;
  return std::unexpected(sqlError(sqlite3_db_handle(s_), "query failed"));
}

// Steps until SQLITE_DONE, discarding any rows, and returns the first error it meets.
Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r)
      return std::unexpected(r.error());
    if (!*r)
      return {};
  }
}

// Column text is fetched before its byte length, as SQLite requires for the length to match the
// converted text. A NULL column reads as an empty string, so NULL and '' look the same.
std::string Statement::text(int col) const {
  auto p = sqlite3_column_text(s_, col);
  if (p == nullptr)
    return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}

// Every cached statement is finalized before the handle closes.
Connection::~Connection() {
  for (auto& [sql, s] : cache_)
    sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

// The cache is keyed by the pointer's address, not by the text, so reusing the same literal hits
// the cache. Each call wraps the same sqlite3_stmt in a new Statement. The wrapper's destructor
// resets the statement and clears its bindings, so only one wrapper per SQL text should be in use
// at a time.
Result<std::unique_ptr<Statement>> Connection::prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      return std::unexpected(sqlError(db_, "prepare failed"));
    it = cache_.emplace(sql, s).first;
  }
  return std::make_unique<Statement>(it->second);
}

Result<void> Connection::exec(const char* sql) {
  auto s = prepare(sql);
  if (!s)
    return std::unexpected(s.error());
  return (*s)->run();
}

// A moved-from Lease has a null connection and returns nothing to the pool.
Lease::~Lease() {
  if (db_ != nullptr && c_)
    db_->giveBack(std::move(c_));
}

// BEGIN IMMEDIATE takes the write lock at the start, so waiting is handled up front under the busy
// timeout rather than failing halfway through the writes.
Result<Transaction> Transaction::begin(Connection& c) {
  if (auto r = c.exec("BEGIN IMMEDIATE"); !r)
    return std::unexpected(r.error());
  return Transaction(c);
}

// The result of ROLLBACK is ignored because a destructor has no way to report it.
Transaction::~Transaction() {
  if (c_ != nullptr)
    (void)c_->exec("ROLLBACK");
}

// The connection is cleared only when COMMIT succeeds. After a failed COMMIT the destructor still
// issues ROLLBACK.
Result<void> Transaction::commit() {
  auto r = c_->exec("COMMIT");
  if (r)
    c_ = nullptr;
  return r;
}

// The constructor is private, so new is used directly. WAL mode is stored in the database file, so
// setting it on this first connection is enough. After migration this connection becomes the first
// idle one in the pool.
Result<std::unique_ptr<Database>> Database::open(const std::string& path) {
  std::unique_ptr<Database> db(new Database(path));
  auto c = db->connect();
  if (!c)
    return std::unexpected(c.error());
  if (auto r = (*c)->exec("PRAGMA journal_mode=WAL"); !r)
    return std::unexpected(r.error());
  if (auto r = db->migrate(**c); !r)
    return std::unexpected(Error::wrap("schema migration failed: ", r.error()));
  db->giveBack(std::move(*c));
  return db;
}

Result<std::unique_ptr<Connection>> Database::connect() {
  sqlite3* raw = nullptr;
  // NOMUTEX removes SQLite's per-connection locking, so each connection must be used by one thread
  // at a time, which leasing provides.
  int rc =
      sqlite3_open_v2(path_.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is wrapped even when the open fails, so the Connection destructor still closes
  // whatever handle SQLite returned.
  auto c = std::make_unique<Connection>(raw);
  if (rc != SQLITE_OK)
    return std::unexpected(sqlError(raw, "cannot open " + path_));
  // A locked database is retried for up to 10,000 ms (10 s) before SQLITE_BUSY is returned.
  sqlite3_busy_timeout(raw, 10000);
  for (const char* pragma : {"PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"}) {
    if (auto r = c->exec(pragma); !r)
      return std::unexpected(r.error());
  }
  return c;
}

// A file with a higher user_version than there are steps is refused. A fresh file reads 0, so with
// one step the loop runs once, at v = 0, applies step 1 and sets user_version to 1. Migration SQL
// is prepared with sqlite3_prepare_v2 and finalized straight away rather than cached, because it
// runs only once.
Result<void> Database::migrate(Connection& c) {
  auto s = c.prepare("PRAGMA user_version");
  if (!s)
    return std::unexpected(s.error());
  if (auto r = (*s)->step(); !r)
    return std::unexpected(r.error());
  int current = static_cast<int>((*s)->integer(0));
  s->reset();
  const auto& steps = migrations();
  if (current > static_cast<int>(steps.size()))
    return fail("the database is newer (schema " + std::to_string(current) +
                ") than this service understands");
  for (int v = current; v < static_cast<int>(steps.size()); ++v) {
    auto tx = Transaction::begin(c);
    if (!tx)
      return std::unexpected(tx.error());
    for (const char* sql : steps[static_cast<std::size_t>(v)]) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(c.raw(), sql, -1, &st, nullptr) != SQLITE_OK)
        return std::unexpected(sqlError(c.raw(), "migration " + std::to_string(v + 1)));
      int rc = sqlite3_step(st);
      sqlite3_finalize(st);
      // SQLITE_ROW is accepted for steps that return a row.
      if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        return std::unexpected(sqlError(c.raw(), "migration " + std::to_string(v + 1)));
    }
    // user_version takes no bound parameter; the number is ours.
    std::string setVersion = "PRAGMA user_version=" + std::to_string(v + 1);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.raw(), setVersion.c_str(), -1, &st, nullptr) != SQLITE_OK)
      return std::unexpected(sqlError(c.raw(), "migration version"));
    sqlite3_step(st);
    sqlite3_finalize(st);
    if (auto r = tx->commit(); !r)
      return std::unexpected(r.error());
  }
  version_ = static_cast<int>(steps.size());
  return {};
}

// The lock is held only while the last idle connection is popped. A new connection is opened
// outside the lock, so a slow open does not hold up other threads.
Result<Lease> Database::lease() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(c));
    }
  }
  auto c = connect();
  if (!c)
    return std::unexpected(c.error());
  return Lease(this, std::move(*c));
}

void Database::giveBack(std::unique_ptr<Connection> c) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(c));
}

} // namespace vantrel::service
