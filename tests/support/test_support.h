// Helpers shared by the test programs: temporary folders, small databases
// made from the reference schema, and the host's side of a run.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dict/dictionary.h"
#include "platform/host/utility.h"
#include "platform/window/window.h"

namespace qelba::testing {

// A fresh folder under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Creates `file` with the reference schema, then runs `sql` in it.
// Fails the calling test when either does not load.
void MakeDatabase(const std::string& file, std::string_view sql);

// The database tests run on SQLite files, or, when QELBA_TEST_BACKEND is
// "postgres", on the test server (QELBA_TEST_PG_DIR, tests/support/
// pg_server.sh): then MakeDatabase makes a schema of its own on the server
// and writes its connection text into `file`, and the openers below read it.
bool OnPostgres();

// The connection text of the test server; empty when there is none.
std::string TestServer();

// A new schema on the test server named after `name`, holding the reference
// schema and `sql`; its connection text.
std::string NewServerDatabase(const std::string& name, std::string_view sql);

// Opens `file` (made by MakeDatabase) read-only, schema checked.
Status OpenTestDatabase(const std::string& file, std::unique_ptr<dict::Database>* db);

// Opens `file` for the calling thread (read-only, schema checked).
void AttachDatabase(const std::string& file);

// The (employee, loan) codes of every loan in the database `db_text` (a
// file or a connection text), in key order, as the loan table holds them.
std::vector<std::pair<std::string, std::string>> LoanCodes(const std::string& db_text);

// The host's selection: loads MSP by key from the attached database and
// the first MAM row; sets GLO:EMPRESA and GLO:USUARIO. False when the loan
// is not there.
bool SelectLoan(std::string_view employee, std::string_view loan);

// A recording of the window services for one test, installed for the
// process while it lives.
class Windows {
 public:
  Windows();
  ~Windows();
  window::RecordingServices& operator*() { return *rec_; }
  window::RecordingServices* operator->() { return rec_.get(); }

 private:
  std::shared_ptr<window::RecordingServices> rec_;
};

// Installs a fixed output choice (the printer destination by default).
void ChooseOutput(host::OutputChoice choice = {});
void CancelOutput();

// The whole text of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Runs a shell command; its standard output, and its exit status in *status.
std::string Shell(const std::string& command, int* status = nullptr);

}  // namespace qelba::testing
