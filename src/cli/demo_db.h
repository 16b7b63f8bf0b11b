// The demo fund that `qelba init-db --demo` writes: an employees' fund with
// two payroll types, six loan classes, two dozen employees and their loans,
// ledger rows, a payroll calendar and past period postings, so that every
// rule of the statement has a loan that shows it.
#pragma once

#include <sqlite3.h>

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

}  // namespace qelba::cli
