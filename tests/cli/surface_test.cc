// The commands' surface as a new user meets it: what each refuses, with
// which words, before it writes anything; the database taken from QELBA_DB
// by every command; a date alone as a moment; help texts built from the
// exit codes; and what a person types compared without letter case or
// accents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/loans.h"
#include "cli/statement_output.h"
#include "platform/messages.h"
#include "platform/window/window.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;
using testing::Command;
using testing::Outcome;

// Drives the qelba commands with the arguments a person might type, right and wrong, and checks
// the exit code, the wording and the files left behind. SetUp makes a demo database and an empty
// output folder for each test; Statement supplies the arguments of a valid run, to which a test
// adds the ones it is about, and Written lists what reached the folder. The tests outside the
// fixture need no database: they cover the translated window texts, the progress window, the
// manual page and the text comparison. Environment variables are shared by the whole process, so
// tests that set them also unset them.
class Surface : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("demo.db");
    ASSERT_EQ(Command({"init-db", "--demo", db_}).code, cli::kExitOk);
    out_ = dir_.File("out");
    fs::create_directory(out_);
  }
  // Runs even when a test body stops at a failed ASSERT, so QELBA_DB cannot supply a database to
  // the next test.
  void TearDown() override { unsetenv("QELBA_DB"); }
  // The files of the output folder.
  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    // Recursive, so that a file in a subfolder is found too. The order of the names is
    // unspecified, which is enough for comparing with an empty list.
    for (const auto& e : fs::recursive_directory_iterator(out_)) names.push_back(e.path().string());
    return names;
  }
  // Starts from a loan that exists and a preview that asks nothing, so a refusal can only be due
  // to the arguments in more.
  std::vector<std::string> Statement(std::vector<std::string> more) const {
    std::vector<std::string> args{"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001",
                                  "--preview", "none"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  testing::TempDir dir_;
  testing::Windows windows_;
  std::string db_, out_;
};

TEST_F(Surface, RefusesWhatItCannotDoBeforeWritingAnything) {
  const std::string loan = "P-2026-001";
  // The paths are known only at run time, so the expected texts hold {OUT} and {DB} in their
  // place. The stem of 61 characters is one more than the 60 that its message allows.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      // A forgotten value: the next option is not taken as the value.
      {{"statement", "--db", db_, "--employee", "--loan", loan}, "--employee needs a value (CODE)"},
      {{"explain", "--db", db_, "--employee", "1001", "--loan", "--json"}, "--loan needs a value (NUMBER)"},
      // A destination the run does not know would print on the printer.
      {Statement({"--destination", "Metafle", "--stem", out_ + "/s", "--print", "yes"}),
       "--destination must be Impresora, MetaFile or Disco, not \"Metafle\""},
      {Statement({"--as-of", ""}), "--as-of needs a date"},
      {Statement({"--as-of", "2026-02-30"}), "--as-of takes a date (\"YYYY-MM-DD\") or a moment"},
      {{"reconcile", "--db", db_, "--payroll-type", "QUI", "--json", "--csv"},
       "--json and --csv cannot be given together"},
      // Misspellings: the nearest name.
      {Statement({"--destinaton", "MetaFile"}), "unknown option --destinaton: did you mean --destination?"},
      {{"loans", "--db", db_, "--mach", "x"}, "unknown option --mach: did you mean --match?"},
      {{"statment"}, "unknown command statment: did you mean statement?"},
      {{"frobnicate"}, "unknown command frobnicate (see qelba --help)"},
      {{"--hlep"}, "unknown command --hlep: did you mean --help?"},
      // Folders: missing, a file in the way, a folder where a file goes.
      {Statement({"--destination", "MetaFile", "--stem", out_ + "/missing/s"}),
       "the folder {OUT}/missing does not exist; make it first (mkdir -p {OUT}/missing)"},
      {Statement({"--destination", "MetaFile", "--stem", db_ + "/s"}), "{DB} is not a folder"},
      {Statement({"--destination", "MetaFile", "--stem", out_ + "/s", "--pdf", out_}),
       "--pdf {OUT} is a folder; give the name of a file in it"},
      {Statement({"--destination", "MetaFile", "--stem", out_ + "/s", "--export", out_ + "/none/s.json"}),
       "the folder {OUT}/none does not exist"},
      {{"loans", "--db", out_}, "{OUT} is a folder, not a database file"},
      {Statement({"--stem", std::string(61, 's')}), "the 60 characters of the host's field for it (SYF:TMPFILE)"},
      {{"verify", "--db", db_}, "FILE.pdf is required"},
      {{"batch", "--db", db_}, "--out is required (see qelba batch --help)"},
  };
  for (const Case& c : cases) {
    std::string says = c.says;
    for (const auto& [key, value] : {std::pair{"{OUT}", out_}, std::pair{"{DB}", db_}}) {
      // Searches from the start after each replacement, because a text can hold the mark twice, as
      // the one that suggests mkdir does. It ends since the path put in does not contain the mark
      // itself.
      for (auto at = says.find(key); at != std::string::npos; at = says.find(key)) says.replace(at, std::string(key).size(), value);
    }
    const Outcome o = Command(c.args);
    EXPECT_EQ(o.code, cli::kExitError) << says << "\n" << o.out << o.err;
    // Only part of the error output has to match, so the command may say more around the expected
    // words.
    EXPECT_NE(o.err.find(says), std::string::npos) << says << " not in:\n" << o.err;
    // The folder is not emptied between cases, so a file written by one case also fails those
    // after it.
    EXPECT_EQ(Written(), std::vector<std::string>{}) << says;
  }
}

TEST_F(Surface, KnownDestinationsAreTakenInAnyLetterCase) {
  for (const char* destination : {"metafile", "METAFILE", "MetaFile "}) {
    const std::string stem = out_ + "/s";
    const Outcome o = Command(Statement({"--destination", destination, "--stem", stem}));
    EXPECT_EQ(o.code, cli::kExitOk) << destination << "\n" << o.err;
    // The index file shows that the spelling was understood as MetaFile; the exit code alone would
    // not tell which destination was used.
    EXPECT_TRUE(fs::exists(stem + ".wsy")) << destination;
    // Otherwise the .wsy file of this spelling would still be there and satisfy the check for the
    // next one.
    fs::remove_all(out_);
    fs::create_directory(out_);
  }
}

TEST_F(Surface, BareCommandPointsToTheHelp) {
  const Outcome o = Command({});
  EXPECT_EQ(o.code, cli::kExitError);
  EXPECT_NE(o.err.find("See qelba --help"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("statement, loans, batch"), std::string::npos) << o.err;
  // An option of a single command stands for the whole help, which should not bury the short
  // pointer.
  EXPECT_EQ(o.err.find("--employee"), std::string::npos) << "the whole help:\n" << o.err;
}

TEST_F(Surface, EveryCommandTakesTheDatabaseFromQelbaDb) {
  const std::string pdf = out_ + "/s.pdf";
  // Verify needs a statement's PDF, and this one is made with --db before the variable is set, so
  // the setup does not depend on what is being tested.
  ASSERT_EQ(Command(Statement({"--destination", "MetaFile", "--stem", out_ + "/s", "--pdf", pdf})).code,
            cli::kExitOk);
  setenv("QELBA_DB", db_.c_str(), 1);
  const std::vector<std::string> commands[] = {
      {"loans", "--employee", "1001"},
      {"explain", "--employee", "1001", "--loan", "P-2026-001"},
      {"verify", pdf},
      {"reconcile", "--employee", "1001", "--loan", "P-2026-001", "--as-of", "2026-01-01"},
      {"statement", "--employee", "1001", "--loan", "P-2026-001", "--cancel-output"},
  };
  for (const auto& args : commands) {
    const Outcome o = Command(args);
    // Success is not required: reconcile may flag something and --cancel-output stops the output,
    // each with a code of its own. Only kExitError would mean that the command could not work.
    EXPECT_NE(o.code, cli::kExitError) << args[0] << "\n" << o.err;
    EXPECT_EQ(o.err.find("--db"), std::string::npos) << args[0] << "\n" << o.err;
    // The help says so too.
    EXPECT_NE(Command({args[0], "--help"}).out.find("QELBA_DB"), std::string::npos) << args[0];
  }
  // With neither the option nor the variable, the message has to name both ways of giving a
  // database.
  unsetenv("QELBA_DB");
  const Outcome none = Command({"explain", "--employee", "1001", "--loan", "P-2026-001"});
  EXPECT_NE(none.err.find("give --db (an SQLite file or a PostgreSQL connection) or set QELBA_DB"),
            std::string::npos)
      << none.err;
}

TEST_F(Surface, ADateAloneIsItsFirstMoment) {
  const Outcome date = Command({"explain", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--json",
                                "--as-of", "2026-03-01"});
  const Outcome moment = Command({"explain", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--json",
                                  "--as-of", "2026-03-01 00:00:00"});
  ASSERT_EQ(date.code, cli::kExitOk) << date.err;
  EXPECT_EQ(date.out, moment.out);
  // The output repeats the moment in full. This rules out that both runs are equal merely because
  // --as-of was ignored.
  EXPECT_NE(date.out.find("\"as_of\": \"2026-03-01 00:00:00\""), std::string::npos);
}

TEST_F(Surface, HelpTellsTheExitCodesTheCommandsUse) {
  // The expected words are built from the exit code constants, so a help text with a number typed
  // in by hand fails as soon as a constant changes.
  struct Case {
    const char* command;
    std::string says;
  } cases[] = {
      {"reconcile", "exit " + std::to_string(cli::kExitMismatch) + " when anything is flagged"},
      {"verify", "(exit " + std::to_string(cli::kExitOk) + ") or which rows differ (exit " +
                     std::to_string(cli::kExitMismatch) + ")"},
      {"batch", "Exit status " + std::to_string(cli::kExitError) + " when any loan failed"},
      {"--help", "  " + std::to_string(cli::kExitNotPrinted) + "  produced but not printed"},
      {"--help", "  " + std::to_string(cli::kExitMismatch) + "  verify: no longer matches"},
  };
  for (const Case& c : cases) {
    // The general help is itself the first argument, so it gets no second --help. The std::string
    // makes this a comparison of text and not of pointers.
    const Outcome o = c.command == std::string("--help") ? Command({c.command}) : Command({c.command, "--help"});
    EXPECT_NE(o.out.find(c.says), std::string::npos) << c.command << ": " << c.says << " not in\n" << o.out;
  }
}

// The run's fixed texts are the host's Spanish; the command shows them, in
// a window as on the terminal, in the user's language.
TEST(CommandWindowTexts, AreInTheUsersLanguage) {
  struct Case {
    const char* language;
    const char* message;
    const char* progress;
    const char* stop;
  } cases[] = {
      {"en_US.UTF-8", "Loan class not found", "Looking up the loan", "Could not print: no printer"},
      {"es_CO.UTF-8", "Clase de Prestamo no encontrado", "Buscando Libranza", "No se pudo imprimir: no printer"},
  };
  for (const Case& c : cases) {
    setenv("LC_ALL", c.language, 1);
    setenv("QELBA_LOCALEDIR", QELBA_BINARY_DIR "/share/locale", 1);
    // Called after the variables are set, so that the texts are loaded for this case's language,
    // and once more after the loop when they are gone.
    messages::Reload();
    auto recorded = std::make_shared<window::RecordingServices>();
    cli::CommandWindows windows(recorded, nullptr, false);
    windows.MessageBox("Clase de Prestamo no encontrado", "", 0, window::Buttons::kOk);
    windows.CreateProgressWindow("Progress...")->SetText(2, "Buscando Libranza");
    // Only the fixed words before the colon are translated; the reason after it, "no printer",
    // comes out the same in both languages.
    windows.Stop("No se pudo imprimir: no printer");
    // The four events are the message box, the opening of the progress window, its text and the
    // stop. The count is fatal because the lines below index the list; event 1, the opening, is
    // not compared.
    ASSERT_EQ(recorded->events.size(), 4u);
    EXPECT_EQ(recorded->events[0].text, c.message);
    EXPECT_EQ(recorded->events[2].text, c.progress);
    EXPECT_EQ(recorded->events[3].text, c.stop);
  }
  unsetenv("LC_ALL");
  unsetenv("QELBA_LOCALEDIR");
  messages::Reload();
}

// The run counts the fund's loans for its progress bar only when someone
// sees the bar: the command's own progress window says what the window it
// wraps says (on a fund of 100,000 loans the count is most of a statement).
TEST(CommandWindowTexts, TheProgressIsShownWhenTheWindowBeneathShowsIt) {
  // Both answers are tried, since a wrapper that always gave the same one would pass with a single
  // value.
  for (const bool shows : {true, false}) {
    auto recorded = std::make_shared<window::RecordingServices>();
    recorded->shows_progress = shows;
    cli::CommandWindows windows(recorded, nullptr, false);
    EXPECT_EQ(windows.CreateProgressWindow("Progress...")->Shows(), shows);
  }
}

// The manual page documents each command once, and the exit statuses the
// help lists (which come from the exit codes).
TEST(ManualPage, DocumentsEachCommandOnceAndTheExitStatusesOfTheHelp) {
  std::ifstream in(std::string(QELBA_SOURCE_DIR) + "/man/qelba.1");
  std::stringstream text;
  text << in.rdbuf();
  const std::string man = text.str();
  for (const char* command : {"init-db", "statement", "loans", "batch", "explain", "verify", "reconcile"}) {
    // The blank at the end closes the command's name, so a longer name that begins the same way is
    // not counted.
    const std::string heading = std::string(".SS qelba ") + command + " ";
    std::size_t count = 0;
    // Moving on by one character after each hit finds every later heading; a missing command gives
    // 0 and a repeated one 2, and both fail.
    for (auto at = man.find(heading); at != std::string::npos; at = man.find(heading, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << command;
  }
  // Cutting the page here keeps a bold number in an earlier section from passing for an exit
  // status. If the section is absent, substr throws and the test fails.
  const std::string statuses = man.substr(man.find(".SH EXIT STATUS"));
  for (const int code : {cli::kExitOk, cli::kExitError, cli::kExitCancelled, cli::kExitNoLoan, cli::kExitNotPrinted,
                         cli::kExitMismatch}) {
    EXPECT_NE(statuses.find(".B " + std::to_string(code) + "\n"), std::string::npos) << code;
    // The newline and the blanks around the number tie it to the start of a line in the help's
    // list, so the same digit elsewhere does not count.
    EXPECT_NE(Command({"--help"}).out.find("\n  " + std::to_string(code) + "  "), std::string::npos) << code;
  }
}

TEST(TypedComparison, IgnoresLetterCaseAndAccents) {
  // Each row asks whether part occurs anywhere in text. "STRASSE" needs ß to count as two letters,
  // and "garza" shows that different letters still differ once the accents are ignored.
  struct Case {
    const char* text;
    const char* part;
    bool found;
  } cases[] = {
      {"García López María", "GARCÍA", true},   {"García López María", "garcia", true},
      {"García López María", "lopez maria", true}, {"Muñoz Sánchez", "MUNOZ", true},
      {"Ángela Ñúñez", "angela nunez", true},    {"Ibáñez", "ibanez", true},
      // A decomposed accent (e + U+0301) is the same letter.
      {"Jose\xcc\x81", "josé", true},           {"Straße", "STRASSE", true},
      {"García", "garza", false},                {"VIV", "viv", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::ContainsIgnoringCase(c.text, c.part), c.found) << c.text << " / " << c.part;
  }
  EXPECT_TRUE(cli::EqualsIgnoringCase("Viv", "VIV"));
  // "VI" is contained in "VIV", but equality needs the whole text to agree.
  EXPECT_FALSE(cli::EqualsIgnoringCase("VIV", "VI"));
}

TEST_F(Surface, WhatAPersonTypesSelectsAsTheStoredTextDoes) {
  // Each pair differs only in the value typed at index 4, which the messages below print.
  // Reconcile gets a fixed --as-of so that its two runs work with the same moment.
  struct Case {
    std::vector<std::string> typed, stored;
  } cases[] = {
      {{"loans", "--db", db_, "--match", "GARCÍA"}, {"loans", "--db", db_, "--match", "García"}},
      {{"loans", "--db", db_, "--match", "garcia"}, {"loans", "--db", db_, "--match", "García"}},
      {{"loans", "--db", db_, "--class", "viv"}, {"loans", "--db", db_, "--class", "VIV"}},
      {{"reconcile", "--db", db_, "--payroll-type", "qui", "--as-of", "2026-01-01", "--json"},
       {"reconcile", "--db", db_, "--payroll-type", "QUI", "--as-of", "2026-01-01", "--json"}},
  };
  for (const Case& c : cases) {
    const Outcome typed = Command(c.typed);
    const Outcome stored = Command(c.stored);
    EXPECT_EQ(typed.code, stored.code) << c.typed[4] << "\n" << typed.err;
    EXPECT_EQ(typed.out, stored.out) << c.typed[4];
    // Two empty results would be equal as well, so the stored spelling must have selected at least
    // one loan.
    EXPECT_NE(stored.out.find("P-"), std::string::npos) << c.typed[4] << ": nothing selected\n" << stored.err;
  }
}

}  // namespace
}  // namespace qelba
