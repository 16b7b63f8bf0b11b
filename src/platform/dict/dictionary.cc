/*
 * Gives each thread one record buffer and one statement slot per record, and runs keyed reads and
 * SQL scans over the thread's own connection. Send opens a cursor in the table's slot, Fetch moves
 * its rows one by one into the table's buffer, and the error texts stay in the slot until the next
 * Send. Cursors are dropped before the connection they came from.
 */
#include "platform/dict/dictionary.h"

#include <fmt/format.h>

namespace qelba::dict {

Globals& SharedGlobals() {
  static Globals globals;
  return globals;
}

namespace {
// The error text of a statement a table refused.
std::string RefusedBy(RecordId table) { return fmt::format("Error de SQL en {}:", Definition(table).prefix); }
}  // namespace

ThreadSet::ThreadSet() {
  for (const RecordDef& d : AllDefinitions()) {
    // Buffer() indexes by id and dereferences unchecked, so an id without a definition here would
    // give a null buffer.
    buffers_[static_cast<std::size_t>(d.id)] = std::make_unique<RecordBuffer>(d);
  }
}

ThreadSet::~ThreadSet() {
  // Members are destroyed in reverse order of declaration, so db_ would go before sql_ and open
  // cursors would outlive their connection.
  for (Sql& s : sql_) s.cursor.reset();
}

void ThreadSet::AttachDatabase(std::unique_ptr<Database> db) {
  for (Sql& s : sql_) s.cursor.reset();
  db_ = std::move(db);
}

Status ThreadSet::Read(RecordId id) {
  if (!db_) return Status::Database(fmt::format("{}: no database is open", Definition(id).prefix));
  RecordBuffer& buffer = Buffer(id);
  return db_->ReadByKey(buffer);
}

std::int64_t ThreadSet::Records(RecordId id) {
  return db_ ? db_->CountRecords(Definition(id).prefix) : 0;
}

Status ThreadSet::Send(RecordId table, std::string_view sql) {
  Sql& s = SqlOf(table);
  s.cursor.reset();
  s.error_text.clear();
  s.driver_message.clear();
  s.fetch_failed = false;
  const std::string_view prefix = Definition(table).prefix;
  Status st = db_ ? db_->Send(prefix, sql, &s.cursor)
                  : Status::Database("no database is open");
  if (!st.ok()) {
    s.cursor.reset();
    s.error_text = RefusedBy(table);
    s.driver_message = st.message();
  }
  return st;
}

bool ThreadSet::Next(RecordId table) { return Fetch(table, false); }
bool ThreadSet::NextKeepingTexts(RecordId table) { return Fetch(table, true); }

void ThreadSet::LoadKeptTexts(RecordId table) {
  if (Sql& s = SqlOf(table); s.cursor) s.cursor->LoadKeptTexts();
}

bool ThreadSet::Fetch(RecordId table, bool keeping_texts) {
  Sql& s = SqlOf(table);
  // Without a cursor fetch_failed keeps its value: after a failed scan, further calls still return
  // false with the error in place.
  if (!s.cursor) return false;
  if (keeping_texts ? s.cursor->FetchKeepingTexts(Buffer(table)) : s.cursor->Fetch(Buffer(table))) return true;
  if (!s.cursor->error().ok()) {
    s.fetch_failed = true;
    s.error_text = RefusedBy(table);
    // Copied before the reset below destroys the cursor whose status this reads.
    s.driver_message = s.cursor->error().message();
  }
  s.cursor.reset();
  return false;
}

void ThreadSet::EndRead() {
  for (Sql& s : sql_) s.cursor.reset();
  if (db_) db_->EndRead();
}

const std::string& ThreadSet::ErrorText(RecordId table) const {
  return sql_[static_cast<std::size_t>(table)].error_text;
}
const std::string& ThreadSet::DriverMessage(RecordId table) const {
  return sql_[static_cast<std::size_t>(table)].driver_message;
}

ThreadSet& CurrentThread() {
  thread_local ThreadSet set;
  return set;
}

}  // namespace qelba::dict
