#pragma once
// SQLite access: a small pool of connections to one WAL database, each caching its prepared
// statements. Every value reaches SQL as a bound parameter.

#include "common/error.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vantrel::service {

using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

class Statement {
public:
  explicit Statement(sqlite3_stmt* s) : s_(s) {}
  ~Statement() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, std::string_view v);
  Statement& bindNull(int index);
  // SQLITE_ROW -> true, SQLITE_DONE -> false; anything else is an error.
  Result<bool> step();
  Result<void> run(); // steps to the end

  std::int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
  std::string text(int col) const;
  bool isNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

private:
  sqlite3_stmt* s_;
};

inline void bindOne(Statement& s, int i, std::int64_t v) {
  s.bind(i, v);
}
inline void bindOne(Statement& s, int i, int v) {
  s.bind(i, static_cast<std::int64_t>(v));
}
inline void bindOne(Statement& s, int i, std::string_view v) {
  s.bind(i, v);
}
inline void bindOne(Statement& s, int i, const std::string& v) {
  s.bind(i, std::string_view(v));
}
inline void bindOne(Statement& s, int i, const char* v) {
  s.bind(i, std::string_view(v));
}
inline void bindOne(Statement& s, int i, std::nullptr_t) {
  s.bindNull(i);
}

class Connection {
public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The SQL text is always a constant of ours; values go through bind().
  Result<std::unique_ptr<Statement>> prepare(const char* sql);
  // prepare() and bind the arguments to ?1, ?2, ...
  template <class... A>
  Result<std::unique_ptr<Statement>> query(const char* sql, const A&... args) {
    auto s = prepare(sql);
    if (!s)
      return s;
    int i = 0;
    (bindOne(**s, ++i, args), ...);
    return s;
  }
  // query() stepped to its first row; a null statement when there is none.
  template <class... A>
  Result<std::unique_ptr<Statement>> queryRow(const char* sql, const A&... args) {
    auto s = query(sql, args...);
    if (!s)
      return s;
    auto has = (*s)->step();
    if (!has)
      return std::unexpected(has.error());
    if (!*has)
      return std::unique_ptr<Statement>{};
    return s;
  }
  Result<void> exec(const char* sql); // prepared and stepped, for fixed statements
  std::int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  sqlite3* raw() const { return db_; }

private:
  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

class Database;

// A pooled connection, returned to the pool on destruction.
class Lease {
public:
  Lease(Database* db, std::unique_ptr<Connection> c) : db_(db), c_(std::move(c)) {}
  ~Lease();
  Lease(Lease&&) = default;
  Connection* operator->() const { return c_.get(); }
  Connection& operator*() const { return *c_; }

private:
  Database* db_;
  std::unique_ptr<Connection> c_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
public:
  static Result<Transaction> begin(Connection& c);
  Transaction(Transaction&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  ~Transaction();
  Result<void> commit();

private:
  explicit Transaction(Connection& c) : c_(&c) {}
  Connection* c_;
};

class Database {
public:
  // Opens (creating) the file and brings its schema to the newest version.
  static Result<std::unique_ptr<Database>> open(const std::string& path);
  Result<Lease> lease();
  int schemaVersion() const { return version_; }

private:
  friend class Lease;
  explicit Database(std::string path) : path_(std::move(path)) {}
  Result<std::unique_ptr<Connection>> connect();
  Result<void> migrate(Connection& c);
  void giveBack(std::unique_ptr<Connection> c);

  std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int version_ = 0;
};

} // namespace vantrel::service
