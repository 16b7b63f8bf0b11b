/*
 * Runs the command line through Command and checks the exit code, the printed text, the files left
 * on disk and the shared state left behind. The CommandLine fixture first builds a demo database
 * with init-db, and the tests then issue statement or init-db commands against it. The runs share
 * the process with the test, so globals and record buffers set by a command can be read once it
 * has returned.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/dict/dictionary.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using testing::Command;
using testing::Outcome;

class CommandLine : public ::testing::Test {
 protected:
  // The ASSERT is fatal, so when the demo database cannot be made googletest skips the test body
  // instead of reporting errors that only follow from it.
  void SetUp() override {
    db_ = dir_.File("demo.db");
    ASSERT_EQ(Command({"init-db", "--demo", db_}).code, cli::kExitOk);
  }
  testing::TempDir dir_;
  testing::Windows windows_;
  std::string db_;
};

TEST_F(CommandLine, ExitCodesTellWhatHappened) {
  // Shared by the first case, which writes the files, and by the existence checks after the loop.
  const std::string stem = dir_.File("p");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;  // in stdout or stderr
  } cases[] = {
      {{"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--destination", "MetaFile",
        "--stem", stem},
       cli::kExitOk, "produced"},
      {{"statement", "--db", db_, "--employee", "1001", "--loan", "NOPE", "--destination", "Impresora"},
       cli::kExitNoLoan, "there is no loan NOPE of employee 1001"},
      {{"statement", "--db", dir_.File("missing.db"), "--employee", "1", "--loan", "2"}, cli::kExitError,
       "missing.db: no such file"},
      {{"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--cancel-output"},
       cli::kExitCancelled, "not produced"},
      {{"statement", "--db", db_, "--loan", "P-2026-001"}, cli::kExitError, "--employee is required"},
      {{"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--copies", "two"},
       cli::kExitError, "--copies takes a whole number"},
      {{"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--destination", "MetaFile"},
       cli::kExitError, "needs --stem"},
      {{"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--stem",
        std::string(61, 'x')},
       cli::kExitError, "longer than the 60 characters"},
      {{"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--company", "99"},
       cli::kExitError, "no company header 99"},
      {{"statement", "--db", db_, "--bogus"}, cli::kExitError, "unknown option --bogus"},
      {{"init-db", db_}, cli::kExitError, "already exists"},
      {{"frobnicate"}, cli::kExitError, "unknown command"},
      {{"--version"}, cli::kExitOk, "qelba "},
      {{"--help"}, cli::kExitOk, "qelba statement [--db DB] --employee CODE --loan NUMBER"},
  };
  for (const Case& c : cases) {
    const Outcome o = Command(c.args);
    // For the statement cases that name both an employee and a loan, args[6] is the loan number,
    // so NOPE shows up in the failure text. Shorter commands print a blank there; args[0] needs
    // every case to have at least one argument.
    EXPECT_EQ(o.code, c.code) << c.args[0] << " " << (c.args.size() > 6 ? c.args[6] : "") << "\n" << o.err;
    // Both streams are searched together, so a case does not pin down which of the two carries its
    // message.
    EXPECT_NE((o.out + o.err).find(c.says), std::string::npos) << c.says << " not in:\n" << o.out << o.err;
  }
  EXPECT_TRUE(std::filesystem::exists(stem + "001.wmf"));
  EXPECT_TRUE(std::filesystem::exists(stem + ".wsy"));
}

TEST_F(CommandLine, CompanyAndUserReachTheHeader) {
  const std::string json = dir_.File("s.json");
  ASSERT_EQ(Command({"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--destination",
                 "Impresora", "--company", "02", "--user", "ana"})
                .code,
            cli::kExitOk);
  // This is a reference, so after the second command below it shows the new values without being
  // fetched again.
  const dict::Globals& g = dict::SharedGlobals();
  EXPECT_EQ(g.empresa.Get(), "Fonemdemo Sede Norte");
  EXPECT_EQ(g.usuario.Get(), "ana");
  EXPECT_EQ(dict::CurrentThread().Buffer(dict::RecordId::kMAM).Text(dict::mam::DESCRIPCION),
            "Fonemdemo Sede Norte");

  ASSERT_EQ(Command({"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--destination",
                 "Impresora", "--company-name", "Empresa Ñandú S.A."})
                .code,
            cli::kExitOk);
  // The literal is split after \xD1 because a hex escape takes in every hex digit that follows,
  // and the "a" of "and" is one.
  EXPECT_EQ(g.empresa.Get(), "Empresa \xD1" "and\xFA" " S.A.") << "kept in the host's code page";
  EXPECT_EQ(dict::CurrentThread().Buffer(dict::RecordId::kMAM).Text(dict::mam::CODIGO), "01")
      << "without --company the first row";
}

TEST_F(CommandLine, InitDbMakesAnEmptyDatabaseThatOpens) {
  const std::string empty = dir_.File("empty.db");
  ASSERT_EQ(Command({"init-db", empty}).code, cli::kExitOk);
  std::unique_ptr<dict::Database> db;
  // Opening read-only shows that init-db alone left a usable file, with nothing created by the
  // open itself.
  const Status st = dict::OpenSqlite(empty, dict::OpenMode::kReadOnly, &db);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(db->CountRecords("MSP"), 0);
  // With --demo but no path the command has no database to create and must fail.
  EXPECT_EQ(Command({"init-db", "--demo"}).code, cli::kExitError);
}

}  // namespace
}  // namespace qelba
