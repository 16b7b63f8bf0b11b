// A database wrapper for tests: it passes everything to a real SQLite
// database, writes down every statement sent and every keyed read, and can
// refuse the statements sent to chosen tables with a driver message of the
// test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dict/database.h"
#include "platform/dict/dictionary.h"
#include "support/test_support.h"

namespace qelba::testing {

struct DatabaseLog {
  struct Sent {
    std::string table;
    std::string sql;
  };
  std::vector<Sent> sent;
  std::vector<std::string> keyed_reads;  // table of every keyed read, in order
  std::vector<std::string> keys;         // "TABLE a|b|c": the key of each read
  // Table -> driver message of the refusal; how many statements to accept
  // first (0: refuse from the first).
  std::map<std::string, std::pair<std::string, int>> refuse;

  std::vector<std::string> SentTo(const std::string& table) const {
    std::vector<std::string> out;
    for (const Sent& s : sent) {
      if (s.table == table) out.push_back(s.sql);
    }
    return out;
  }
  std::vector<std::string> KeysOf(const std::string& table) const {
    std::vector<std::string> out;
    for (const std::string& k : keys) {
      if (k.compare(0, table.size() + 1, table + " ") == 0) out.push_back(k.substr(table.size() + 1));
    }
    return out;
  }
  int ReadsOf(const std::string& table) const {
    int n = 0;
    for (const std::string& t : keyed_reads) n += t == table ? 1 : 0;
    return n;
  }
};

class WatchedDatabase final : public dict::Database {
 public:
  WatchedDatabase(std::unique_ptr<dict::Database> inner, std::shared_ptr<DatabaseLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  const std::string& name() const override { return inner_->name(); }
  Status ReadByKey(dict::RecordBuffer& buffer) override {
    const dict::RecordDef& def = buffer.definition();
    log_->keyed_reads.emplace_back(def.prefix);
    std::string key(def.prefix);
    for (std::size_t i = 0; i < def.key_fields.size(); ++i) {
      const dict::Field* f = buffer.FindField(def.key_fields[i]);
      key += (i == 0 ? " " : "|") + (f != nullptr ? buffer.Text(*f) : std::string("?"));
    }
    log_->keys.push_back(key);
    return inner_->ReadByKey(buffer);
  }
  Status Send(std::string_view table, std::string_view sql, std::unique_ptr<dict::SqlCursor>* cursor) override {
    log_->sent.push_back({std::string(table), std::string(sql)});
    const auto r = log_->refuse.find(std::string(table));
    if (r != log_->refuse.end()) {
      if (r->second.second > 0) {
        --r->second.second;
      } else {
        // A driver that refuses yet hands back a cursor with rows: a
        // refused statement must still yield none.
        (void)inner_->Send(table, sql, cursor);
        return Status::Database(r->second.first);
      }
    }
    return inner_->Send(table, sql, cursor);
  }
  std::int64_t CountRecords(std::string_view table) override { return inner_->CountRecords(table); }
  std::optional<std::string> QueryText(std::string_view sql, const std::vector<std::string>& params) override {
    return inner_->QueryText(sql, params);
  }
  Status Execute(std::string_view sql) override { return inner_->Execute(sql); }
  void BeginRead() override { inner_->BeginRead(); }
  void EndRead() override { inner_->EndRead(); }

 private:
  std::unique_ptr<dict::Database> inner_;
  std::shared_ptr<DatabaseLog> log_;
};

// Opens `file` read-only (schema checked) behind a WatchedDatabase for the
// calling thread; the log it writes to.
inline std::shared_ptr<DatabaseLog> AttachWatched(const std::string& file) {
  auto log = std::make_shared<DatabaseLog>();
  std::unique_ptr<dict::Database> db;
  const Status st = OpenTestDatabase(file, &db);
  EXPECT_TRUE(st.ok()) << st.message();
  if (st.ok()) dict::CurrentThread().AttachDatabase(std::make_unique<WatchedDatabase>(std::move(db), log));
  return log;
}

}  // namespace qelba::testing
