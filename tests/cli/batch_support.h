// What the tests of `qelba batch` share: the demo fund in a folder, the
// command run in the background, and what a run leaves in its folder.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/batch.h"
#include "platform/dict/database.h"
#include "support/test_support.h"

namespace qelba::batch_test {

namespace fs = std::filesystem;

inline const std::string kQelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
inline constexpr const char* kAsOf = "2026-12-22 10:30:15";

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The demo fund in `file`, with `copies` more loans per demo loan (same
// data, new numbers) and then `sql`.
inline void MakeFund(const std::string& file, int copies = 0, const std::string& sql = "") {
  ASSERT_EQ(testing::Shell(kQelba + " init-db --demo " + Quote(file) + " >/dev/null; echo $?"), "0\n");
  std::unique_ptr<dict::Database> db;
  ASSERT_TRUE(dict::OpenDatabase(file, dict::OpenMode::kReadWrite, &db).ok());
  for (int i = 1; i <= copies; ++i) {
    const Status st = db->Execute(fmt::format(
        "CREATE TEMP TABLE m AS SELECT * FROM MSP WHERE length(N_PRESTAMO) <= 10; UPDATE m SET N_PRESTAMO = "
        "N_PRESTAMO || 'C{0}'; INSERT INTO MSP SELECT * FROM m; DROP TABLE m; "
        "CREATE TEMP TABLE l AS SELECT * FROM LIB WHERE length(N_PRESTAMO) <= 10; UPDATE l SET N_PRESTAMO = "
        "N_PRESTAMO || 'C{0}'; INSERT INTO LIB SELECT * FROM l; DROP TABLE l; "
        "CREATE TEMP TABLE p AS SELECT * FROM PCD WHERE length(N_PRESTAMO) <= 10; UPDATE p SET N_PRESTAMO = "
        "N_PRESTAMO || 'C{0}'; INSERT INTO PCD SELECT * FROM p; DROP TABLE p",
        i));
    ASSERT_TRUE(st.ok()) << st.message();
  }
  if (!sql.empty()) {
    const Status st = db->Execute(sql);
    ASSERT_TRUE(st.ok()) << st.message();
  }
}

// The lines of a manifest, read back.
inline std::vector<cli::batch::Outcome> ReadManifest(const std::string& file) {
  std::vector<cli::batch::Outcome> lines;
  std::istringstream in(testing::ReadFile(file));
  std::string text;
  std::getline(in, text);  // header
  while (std::getline(in, text)) {
    cli::batch::Outcome o;
    EXPECT_TRUE(cli::batch::ParseManifestLine(text, &o)) << text;
    lines.push_back(std::move(o));
  }
  return lines;
}

inline std::map<cli::batch::State, int> Count(const std::vector<cli::batch::Outcome>& lines) {
  std::map<cli::batch::State, int> n;
  for (const auto& l : lines) ++n[l.state];
  return n;
}

// Every file of every loan folder of `out` (folder/name -> content).
inline std::map<std::string, std::string> Folders(const std::string& out) {
  std::map<std::string, std::string> files;
  for (const auto& d : fs::directory_iterator(out)) {
    if (!d.is_directory() || d.path().filename().string().starts_with(".")) continue;
    for (const auto& f : fs::directory_iterator(d.path())) {
      files[d.path().filename().string() + "/" + f.path().filename().string()] = testing::ReadFile(f.path());
    }
  }
  return files;
}

// The names in `out` a batch must not leave behind.
inline std::vector<std::string> Leftovers(const std::string& out) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tmp-") || name.ends_with(".part") || name.starts_with("manifest.tsv.")) {
      found.push_back(name);
    }
  }
  return found;
}

// A batch started in the background, in a process group of its own, with
// its standard error in `err_file`.
inline pid_t Start(const std::string& args, const std::string& err_file = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", ("exec " + kQelba + " batch " + args + " >/dev/null 2>" + Quote(err_file)).c_str(),
          nullptr);
    _exit(127);
  }
  return pid;
}

// The exit status of `pid` (128 + the signal when one ended it).
inline int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until `count` loan folders are in `out`.
inline void WaitForFolders(const std::string& out, int count) {
  for (int i = 0; i < 3000; ++i) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out, ec)) {
      if (!e.path().filename().string().starts_with(".") && e.is_directory(ec)) ++n;
    }
    if (n >= count) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "the batch did not get going";
}

}  // namespace qelba::batch_test
