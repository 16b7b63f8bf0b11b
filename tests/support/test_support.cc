#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qelba::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qelba-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void MakeDatabase(const std::string& file, std::string_view sql) {
  std::unique_ptr<dict::Database> db;
  Status st = dict::OpenSqlite(file, dict::OpenMode::kCreate, &db);
  ASSERT_TRUE(st.ok()) << st.message();
  st = db->Execute(dict::ReferenceSchema());
  ASSERT_TRUE(st.ok()) << st.message();
  st = db->Execute(sql);
  ASSERT_TRUE(st.ok()) << st.message();
}

void AttachDatabase(const std::string& file) {
  std::unique_ptr<dict::Database> db;
  const Status st = dict::OpenSqlite(file, dict::OpenMode::kReadOnly, &db);
  ASSERT_TRUE(st.ok()) << st.message();
  dict::CurrentThread().AttachDatabase(std::move(db));
}

bool SelectLoan(std::string_view employee, std::string_view loan) {
  dict::ThreadSet& t = dict::CurrentThread();
  t.Clear(dict::RecordId::kMSP);
  t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::EMPLEADO, employee);
  t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::N_PRESTAMO, loan);
  if (!t.Read(dict::RecordId::kMSP).ok()) return false;
  t.Clear(dict::RecordId::kMAM);
  if (t.Send(dict::RecordId::kMAM, "SELECT * FROM MAM ORDER BY rowid LIMIT 1").ok()) t.Next(dict::RecordId::kMAM);
  t.EndQuery(dict::RecordId::kMAM);
  dict::Globals& g = dict::SharedGlobals();
  g.empresa.Set(t.Buffer(dict::RecordId::kMAM).Text(dict::mam::DESCRIPCION));
  g.usuario.Set("tester");
  return true;
}

Windows::Windows() : rec_(std::make_shared<window::RecordingServices>()) { window::Install(rec_); }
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
  const int rc = pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace qelba::testing
