// The qelba program reads a file to check under a limit of processor time,
// so that a PDF built to keep a reader busy ends the check instead of
// running without end; and --json gives a program the same answer as the
// texts.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "support/command.h"
#include "support/hostile_pdf.h"
#include "support/test_support.h"

namespace qelba {
namespace {

struct Ran {
  int status;  // as the shell reports it
  std::string out, err;
};

// The program itself (not Run in this process), with `environment` before it.
Ran Program(const testing::TempDir& dir, const std::string& environment, const std::string& args) {
  int shell = 0;
  const std::string status = testing::Shell("cd " + dir.path() + " && " + environment + " " + QELBA_COMMAND + " " +
                                                args + " > out.txt 2> err.txt; echo $?",
                                            &shell);
  EXPECT_EQ(shell, 0);
  return {std::stoi(status), testing::ReadFile(dir.File("out.txt")), testing::ReadFile(dir.File("err.txt"))};
}

TEST(VerifyLimits, AFileThatWouldKeepTheReaderBusyEndsAtTheLimitAndJsonSaysWhatTheTextsSay) {
  testing::TempDir dir;
  ASSERT_EQ(testing::Command({"init-db", "--demo", dir.File("demo.db")}).code, cli::kExitOk);
  ASSERT_EQ(testing::Command({"statement", "--db", dir.File("demo.db"), "--employee", "1001", "--loan", "P-2026-001",
                              "--preview", "none", "--as-of", "2026-06-01 10:00:00", "--pdf", dir.File("a.pdf")})
                .code,
            cli::kExitOk);
  std::ofstream(dir.File("bomb.pdf"), std::ios::binary) << testing::NestedFormsPdf();

  // Ended by its processor-time limit, saying so.
  const Ran bomb = Program(dir, "QELBA_VERIFY_CPU_SECONDS=1", "verify bomb.pdf --db demo.db");
  EXPECT_EQ(bomb.status, 128 + SIGXCPU) << bomb.err;
  // (The shell adds its own line after the command's.)
  EXPECT_TRUE(bomb.err.starts_with("qelba verify: bomb.pdf could not be checked in the time a statement's PDF needs\n"))
      << bomb.err;

  struct Case {
    const char* file;
    int exit;
  } cases[] = {
      {"a.pdf", cli::kExitOk},
      {"demo.db", cli::kExitError},  // not a PDF
  };
  for (const Case& c : cases) {
    const Ran plain = Program(dir, "", std::string("verify ") + c.file + " --db demo.db");
    const Ran json = Program(dir, "", std::string("verify ") + c.file + " --db demo.db --json --name shown.pdf");
    EXPECT_EQ(plain.status, c.exit) << c.file << plain.err;
    EXPECT_EQ(json.status, c.exit) << c.file << json.err;
    EXPECT_EQ(json.err, "") << c.file;
    const nlohmann::json answer = nlohmann::json::parse(json.out);
    EXPECT_EQ(answer["exit"], c.exit) << c.file;
    EXPECT_TRUE(answer["differences"].empty()) << c.file;
    auto named = [&](std::string text) {
      for (std::size_t at = text.find(c.file); at != std::string::npos; at = text.find(c.file, at + 9)) {
        text.replace(at, std::string(c.file).size(), "shown.pdf");
      }
      return text;
    };
    EXPECT_EQ(answer["out"], named(plain.out)) << c.file;
    EXPECT_EQ(answer["err"], named(plain.err)) << c.file;
  }
}

}  // namespace
}  // namespace qelba
