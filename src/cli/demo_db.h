// The demo fund that `qelba init-db --demo` writes: an employees' fund with
// two payroll types, six loan classes, two dozen employees and their loans,
// ledger rows, a payroll calendar and past period postings, so that every
// rule of the statement has a loan that shows it.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/dict/database.h"
#include "platform/status.h"

namespace qelba::cli {

// Fills an open SQLite database that already holds the schema (tables of
// schema/schema.sql) with a realistic demo fund. Returns a Status naming
// what failed.
//
// All rows go in inside one transaction: on failure it is rolled back and
// the database is left as it was. The caller keeps ownership of `db`. A
// database that already holds demo rows fails on the first duplicate key.
// The first loan inserted, employee "1001" loan "P-2026-001", is the one the
// demo statement prints.
qelba::Status WriteDemoData(sqlite3* db);

// The same through any database of the dictionary (SQLite or a server).
qelba::Status WriteDemoData(dict::Database& db);

// Where rows go: one table at a time, plus plain statements (BEGIN, COMMIT).
struct DemoNull {};
using DemoValue = std::variant<DemoNull, std::string_view, double, long long>;

class TableSink {
 public:
  virtual ~TableSink() = default;
  virtual qelba::Status Insert(const std::vector<DemoValue>& values) = 0;
  // Sends what is still pending; the first error of the table.
  virtual qelba::Status Finish() = 0;
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual std::unique_ptr<TableSink> Table(std::string_view table, const std::vector<std::string_view>& columns) = 0;
  virtual qelba::Status Run(std::string_view sql) = 0;
};

// A sink on a dictionary database: rows go in as SQL texts (multi-row
// INSERTs of literals, see SqlLiteral), so any backend takes them.
std::unique_ptr<RowSink> SinkOf(dict::Database& db);
// A sink on a raw SQLite handle: prepared inserts.
std::unique_ptr<RowSink> SinkOf(sqlite3* db);

// The demo rows alone, with no transaction around them (the caller's).
qelba::Status WriteDemoRows(RowSink& sink);

// A value as an SQL literal both backends read back exactly: texts quoted
// with doubled quotes, reals in their shortest exact form, NULL.
std::string SqlLiteral(const DemoValue& v);

}  // namespace qelba::cli
