/*
 * Builds the surroundings a test needs: a temporary folder, a database on SQLite or PostgreSQL,
 * and the thread and process state a host would set. MakeDatabase comes first, then
 * AttachDatabase, then SelectLoan, which works on the calling thread's buffers. Under PostgreSQL
 * the file passed between these steps holds connection text instead of data. Window services and
 * the output chooser are installed separately from the database.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qelba::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs this writable string, which then
  // holds the real folder name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qelba-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal without throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool OnPostgres() {
  const char* b = std::getenv("QELBA_TEST_BACKEND");
  return b != nullptr && std::string_view(b) == "postgres";
}

std::string TestServer() {
  const char* dir = std::getenv("QELBA_TEST_PG_DIR");
  if (dir == nullptr) return {};
  std::string text = ReadFile(std::string(dir) + "/conninfo");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string NewServerDatabase(const std::string& name, std::string_view sql) {
  const std::string server = TestServer();
  if (server.empty()) {
    ADD_FAILURE() << "no test server: QELBA_TEST_PG_DIR is not set or has no conninfo";
    return {};
  }
  // The prefix keeps the name from starting with a digit, and characters other than letters and
  // digits become underscores: "/tmp/A.db" gives "t__tmp_a_db".
  std::string schema = "t_";
  for (const char c : name) schema += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  // The hash covers the whole name and so tells apart names that agree after the cut; the process
  // id separates test programs running at once. The same name in one process gives the same schema
  // again, which is dropped and rebuilt below.
  schema = schema.substr(0, 40) + fmt::format("_{:x}_{}", std::hash<std::string>{}(name), getpid());
  std::unique_ptr<dict::Database> db;
  Status st = dict::OpenPostgres(server, dict::OpenMode::kCreate, &db);
  EXPECT_TRUE(st.ok()) << st.message();
  if (!st.ok()) return {};
  // The search path must be set before the reference schema runs, so that its unqualified tables
  // land in the new schema.
  st = db->Execute(fmt::format("DROP SCHEMA IF EXISTS {0} CASCADE; CREATE SCHEMA {0}; SET search_path = {0};", schema));
  EXPECT_TRUE(st.ok()) << st.message();
  st.Update(db->Execute(dict::ReferenceSchema()));
  EXPECT_TRUE(st.ok()) << st.message();
  if (!sql.empty()) {
    st.Update(db->Execute(sql));
    EXPECT_TRUE(st.ok()) << st.message();
  }
  // The added option gives each later connection the same search path, since the SET above holds
  // only for this one.
  return server + " options='-c search_path=" + schema + "'";
}

void MakeDatabase(const std::string& file, std::string_view sql) {
  if (OnPostgres()) {
    // The "file" holds the connection text of a schema of its own.
    const std::string conninfo = NewServerDatabase(file, sql);
    std::ofstream(file) << conninfo;
    return;
  }
  std::unique_ptr<dict::Database> db;
  Status st = dict::OpenSqlite(file, dict::OpenMode::kCreate, &db);
  ASSERT_TRUE(st.ok()) << st.message();
  st = db->Execute(dict::ReferenceSchema());
  ASSERT_TRUE(st.ok()) << st.message();
  st = db->Execute(sql);
  ASSERT_TRUE(st.ok()) << st.message();
}

Status OpenTestDatabase(const std::string& file, std::unique_ptr<dict::Database>* db) {
  if (OnPostgres()) return dict::OpenPostgres(ReadFile(file), dict::OpenMode::kReadOnly, db);
  return dict::OpenSqlite(file, dict::OpenMode::kReadOnly, db);
}

void AttachDatabase(const std::string& file) {
  std::unique_ptr<dict::Database> db;
  const Status st = OpenTestDatabase(file, &db);
  ASSERT_TRUE(st.ok()) << st.message();
  dict::CurrentThread().AttachDatabase(std::move(db));
}

std::vector<std::pair<std::string, std::string>> LoanCodes(const std::string& db_text) {
  std::unique_ptr<dict::Database> db;
  EXPECT_TRUE(dict::OpenDatabase(db_text, dict::OpenMode::kReadOnly, &db).ok());
  // This replaces whatever database the thread had, and the end of the function leaves none
  // attached, so a caller must attach its own before SelectLoan.
  dict::CurrentThread().AttachDatabase(std::move(db));
  std::vector<std::pair<std::string, std::string>> loans;
  dict::ThreadSet& t = dict::CurrentThread();
  EXPECT_TRUE(t.Send(dict::RecordId::kMSP, "SELECT * FROM MSP ORDER BY EMPLEADO, N_PRESTAMO").ok());
  while (t.Next(dict::RecordId::kMSP)) {
    loans.emplace_back(t.Buffer(dict::RecordId::kMSP).Text(dict::msp::EMPLEADO),
                       t.Buffer(dict::RecordId::kMSP).Text(dict::msp::N_PRESTAMO));
  }
  t.AttachDatabase(nullptr);
  return loans;
}

bool SelectLoan(std::string_view employee, std::string_view loan) {
  dict::ThreadSet& t = dict::CurrentThread();
  // The buffer is cleared first so that nothing of an earlier loan remains beside the two key
  // fields that Read looks up.
  t.Clear(dict::RecordId::kMSP);
  t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::EMPLEADO, employee);
  t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::N_PRESTAMO, loan);
  // On a missing loan the MAM buffer and the shared globals keep their earlier values.
  if (!t.Read(dict::RecordId::kMSP).ok()) return false;
  t.Clear(dict::RecordId::kMAM);
  // The query yields only the key; Read then loads the row. Without a row the buffer stays clear,
  // and the selection still succeeds.
  if (const auto first = t.database()->QueryText("SELECT CODIGO FROM MAM ORDER BY rowid LIMIT 1", {})) {
    t.Buffer(dict::RecordId::kMAM).SetText(dict::mam::CODIGO, *first);
    if (!t.Read(dict::RecordId::kMAM).ok()) t.Clear(dict::RecordId::kMAM);
  }
  dict::Globals& g = dict::SharedGlobals();
  g.empresa.Set(t.Buffer(dict::RecordId::kMAM).Text(dict::mam::DESCRIPCION));
  g.usuario.Set("tester");
  return true;
}

Windows::Windows() : rec_(std::make_shared<window::RecordingServices>()) { window::Install(rec_); }
// Nothing is restored here: after an inner Windows ends, an outer one is no longer installed.
Windows::~Windows() { window::Install(nullptr); }

void ChooseOutput(host::OutputChoice choice) { host::InstallChooser(host::FixedChooser(std::move(choice))); }
void CancelOutput() { host::InstallChooser(host::FixedChooser(std::nullopt)); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // The output is read to its end before pclose, so the command does not lose its pipe while still
  // writing. A command ended by a signal has no exit code and gives -1, as does a failed popen.
  const int rc = pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace qelba::testing
