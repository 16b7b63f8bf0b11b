// What a statement run writes: never the database it reads, never one file
// twice, never through a name it did not create, never two runs' pages mixed.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "run/page_files.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using testing::ReadFile;
using testing::Shell;

using testing::Command;
using testing::Outcome;

// Each test gets a fresh folder holding only the demo database c.db, so whatever else appears
// there was put there by the test or by a run. Tests compare the folder's listing before and after
// a run to see that a refused one left nothing behind.
class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("c.db");
    ASSERT_EQ(Command({"init-db", "--demo", db_}).code, cli::kExitOk);
  }
  // Puts the fixed database, employee and loan before the caller's options. No destination is
  // included, so each caller chooses its own.
  std::vector<std::string> Statement(std::vector<std::string> more) const {
    std::vector<std::string> args{"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Hidden names are listed too, so a temporary file with a leading dot would show. Only names are
  // compared, not contents or kinds; tests that care about those check them separately.
  std::string Listing() const { return Shell("cd " + dir_.path() + " && ls -A | sort"); }

  testing::TempDir dir_;
  testing::Windows windows_;
  std::string db_;
};

TEST_F(OutputSafety, AnOutputThatIsTheDatabaseOrAnotherOutputIsRefused) {
  // These give the same files several names: "link" leads back to the test folder itself, and
  // "db-link" to the database. Comparing path texts would miss that link/c.db and sub/../c.db are
  // both c.db.
  std::filesystem::create_directory(dir_.File("sub"));
  std::filesystem::create_directory_symlink(dir_.path(), dir_.File("link"));
  std::filesystem::create_symlink(db_, dir_.File("db-link"));
  const std::string d = dir_.path();
  // Besides the paths given, a run claims names it derives. SQLite keeps -wal and -journal files
  // beside a database, so those count as the database. A MetaFile stem s claims s.wsy, s.wsy.lock
  // and the numbered pages, including s1000.wmf with four digits, although this loan prints only
  // two pages.
  struct Case {
    std::vector<std::string> more;
    const char* says;
  } cases[] = {
      {{"--destination", "Impresora", "--pdf", db_}, "would overwrite the database"},
      {{"--destination", "Impresora", "--export", d + "/sub/../c.db"}, "would overwrite the database"},
      {{"--destination", "Impresora", "--export", d + "/link/c.db"}, "would overwrite the database"},
      {{"--destination", "Impresora", "--pdf", d + "/db-link"}, "would overwrite the database"},
      // The link looked up right after a name that is not there.
      {{"--destination", "Impresora", "--pdf", d + "/fresh.pdf", "--export", d + "/db-link"},
       "would overwrite the database"},
      {{"--destination", "Impresora", "--pdf", db_ + "-wal"}, "would overwrite the database"},
      {{"--destination", "Impresora", "--pdf", db_ + "-journal"}, "would overwrite the database"},
      {{"--destination", "Disco", "--stem", d + "/link/c.db"}, "would overwrite the database"},
      {{"--destination", "Impresora", "--pdf", d + "/a.out", "--export", d + "/link/a.out"},
       "would write the same file"},
      {{"--destination", "MetaFile", "--stem", d + "/s", "--pdf", d + "/s.wsy"}, "would write the same file"},
      {{"--destination", "MetaFile", "--stem", d + "/s", "--export", d + "/link/s002.wmf"},
       "would write the same file"},
      {{"--destination", "MetaFile", "--stem", d + "/s", "--pdf", d + "/s1000.wmf"}, "would write the same file"},
      {{"--destination", "metafile", "--stem", d + "/s", "--pdf", d + "/s.wsy.lock"}, "would write the same file"},
      {{"--destination", "Disco", "--stem", d + "/p.prn", "--pdf", d + "/p.prn"}, "would write the same file"},
  };
  const std::string db_before = ReadFile(db_);
  // Taken after the links and the subfolder are made, so that they belong to the expected listing
  // and only what a run adds can make a difference.
  const std::string listing = Listing();
  for (const Case& c : cases) {
    const Outcome o = Command(Statement(c.more));
    std::string args;
    for (const auto& m : c.more) args += m + " ";
    EXPECT_EQ(o.code, cli::kExitError) << args << "\n" << o.out << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << args << "\n" << o.err;
    EXPECT_NE(o.err.find("nothing was written"), std::string::npos) << o.err;
    EXPECT_EQ(Listing(), listing) << args;
  }
  EXPECT_EQ(ReadFile(db_), db_before);
  // A database named like the index or a page file of the stem.
  for (const char* name : {"t.wsy", "t007.wmf", "t.wsy.lock"}) {
    // The copy is the database this run reads, and the stem reaches it through the folder link.
    // Even t007.wmf is refused, a page number this two-page statement would not reach.
    const std::string other = d + "/" + name;
    std::filesystem::copy_file(db_, other);
    const Outcome o = Command({"statement", "--db", other, "--employee", "1001", "--loan", "P-2026-001",
                               "--destination", "MetaFile", "--stem", d + "/link/t"});
    EXPECT_EQ(o.code, cli::kExitError) << name;
    EXPECT_NE(o.err.find("would overwrite the database"), std::string::npos) << o.err;
    EXPECT_EQ(ReadFile(other), db_before) << name;
    // All three names belong to the stem t, so each copy is removed before the next one is tried;
    // otherwise a later round would also meet the earlier copy.
    std::filesystem::remove(other);
  }
  // Distinct files are written as before.
  const Outcome ok = Command(Statement({"--destination", "MetaFile", "--stem", d + "/s", "--pdf", d + "/s.pdf",
                                        "--export", d + "/s.json"}));
  EXPECT_EQ(ok.code, cli::kExitOk) << ok.err;
}

// The kind of an entry, as lstat sees it.
std::string KindOf(const std::string& path) {
  // lstat does not follow links, so a link to a regular file is reported as "link". That is what
  // lets the tests tell a link that was kept from one replaced by a file. Any lstat failure reads
  // as "missing".
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "char";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISSOCK(st.st_mode)) return "socket";
  return "other";
}

// An output that exists and is not a regular file is never replaced by
// one: a FIFO or a character device is written straight to, "-" is the
// standard output, a link to a file keeps being a link, and any other kind
// is refused before anything is written. The runs are real processes, so
// that a FIFO has its reader and the standard output is a pipe.
TEST_F(OutputSafety, AnOutputThatIsNotARegularFileIsNeverReplacedByOne) {
  const std::string d = dir_.path();
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba statement --db " + db_ +
                            " --employee 1001 --loan P-2026-001 --destination Impresora --preview none ";
  ASSERT_EQ(::mkfifo((d + "/pipe.pdf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((d + "/pipe.json").c_str(), 0600), 0);
  {
    std::ofstream(d + "/kept.json") << "old";
  }
  std::filesystem::create_symlink(d + "/kept.json", d + "/to-kept.json");
  // /proc/self is resolved by the process that opens it, so this link leads to the command's own
  // standard output, the pipe that Shell reads, and not to that of the test.
  std::filesystem::create_symlink("/proc/self/fd/1", d + "/stdout.json");
  // A character device of our own (the null device's numbers), only where
  // this process may make one; never one of /dev.
  const bool device = ::mknod((d + "/null.pdf").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  // An empty on_stdout or in_file means there is nothing to look for in that place. The expected
  // text is a mark of the format: "%PDF-" opens a PDF, and "rows" is a key of the JSON export.
  struct Case {
    std::string option, target, reader;  // reader: where the FIFO's bytes go
    std::string kind_after, on_stdout, in_file;
  } written[] = {
      {"--pdf", d + "/pipe.pdf", d + "/read.pdf", "fifo", "", "%PDF-"},
      {"--export", d + "/pipe.json", d + "/read.json", "fifo", "", "\"rows\""},
      {"--export", d + "/stdout.json", "", "link", "\"rows\"", ""},
      {"--pdf", "-", "", "missing", "%PDF-", ""},
      {"--export", "-", "", "missing", "\"rows\"", ""},
      {"--export", d + "/to-kept.json", "", "link", "", "\"rows\""},
  };
  for (const Case& c : written) {
    SCOPED_TRACE(c.option + " " + c.target);
    // Opening a FIFO for writing blocks until something opens it for reading, so a background cat
    // is started first for the rows that have a reader.
    const std::string feed = c.reader.empty() ? "" : "cat " + c.target + " > " + c.reader + " & ";
    int status = -1;
    // The command's status is saved before the wait, which would otherwise replace it. The wait
    // lets cat finish, so the copy is complete when it is read below. Standard error goes to a
    // file, leaving only real standard output in the result.
    const std::string out =
        Shell("cd " + d + " && " + feed + qelba + c.option + " " + c.target + " 2>" + d + "/err; s=$?; wait; exit $s",
              &status);
    EXPECT_EQ(status, 0) << ReadFile(d + "/err");
    // The command runs inside the folder, so taking "-" as a file name would create an entry
    // called "-" there; it must be missing.
    EXPECT_EQ(KindOf(c.target == "-" ? d + "/-" : c.target), c.kind_after);
    if (!c.on_stdout.empty()) {
      EXPECT_NE(out.find(c.on_stdout), std::string::npos) << out.substr(0, 200);
    }
    if (c.target == "-") {
      EXPECT_EQ(out.find("produced"), std::string::npos) << "what the command says goes to stderr";
      EXPECT_NE(ReadFile(d + "/err").find("produced"), std::string::npos);
    }
    if (!c.in_file.empty()) {
      // The one row with in_file and no reader is the link to kept.json: the export has to arrive
      // in the file the link points to, while the link itself stays.
      const std::string file = c.reader.empty() ? d + "/kept.json" : c.reader;
      EXPECT_NE(ReadFile(file).find(c.in_file), std::string::npos);
    }
  }
  // Making a device node usually needs privileges, so this part is skipped where mknod failed.
  if (device) {
    int status = -1;
    Shell(qelba + "--pdf " + d + "/null.pdf >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(KindOf(d + "/null.pdf"), "char");
  }

  // Any other kind is refused, naming it, and nothing is written.
  std::filesystem::create_directory(d + "/folder.pdf");
  std::filesystem::create_symlink(d + "/nowhere", d + "/dangling.pdf");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = d + "/sock.json";
  // sun_path is a fixed array, so a long temporary folder name has to stop the test here, before
  // strcpy would write past its end.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  // Binding is what creates the socket's entry in the folder; the entry stays after the descriptor
  // is closed.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::mkfifo((d + "/fifo-stem.wsy").c_str(), 0600);
  struct Refused {
    std::vector<std::string> more;
    std::string says;
  } refused[] = {
      {{"--pdf", d + "/folder.pdf"}, "is a folder"},
      {{"--export", sock_path}, "is a socket"},
      {{"--pdf", d + "/dangling.pdf"}, "is a symbolic link to nothing"},
      {{"--destination", "MetaFile", "--stem", d + "/fifo-stem"}, "fifo-stem.wsy is a FIFO"},
      {{"--destination", "Disco", "--stem", d + "/folder.pdf"}, "is a folder"},
  };
  const std::string listing = Listing();
  for (const Refused& c : refused) {
    std::vector<std::string> more{"--destination", "Impresora", "--preview", "none"};
    // A row that names its own destination starts again without the default Impresora, so that the
    // command line carries one destination only.
    if (c.more[0] == "--destination") more.clear(), more.push_back("--preview"), more.push_back("none");
    more.insert(more.end(), c.more.begin(), c.more.end());
    const Outcome o = Command(Statement(more));
    SCOPED_TRACE(c.more.back());
    EXPECT_EQ(o.code, cli::kExitError) << o.out << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("nothing was written"), std::string::npos) << o.err;
    EXPECT_EQ(Listing(), listing);
  }
  // The listing shows names alone, so an entry replaced by a regular file of the same name would
  // pass the loop. These checks catch that.
  EXPECT_EQ(KindOf(d + "/folder.pdf"), "folder");
  EXPECT_EQ(KindOf(d + "/dangling.pdf"), "link");
  EXPECT_EQ(KindOf(sock_path), "socket");
  EXPECT_EQ(KindOf(d + "/fifo-stem.wsy"), "fifo");
  ::close(sock);
}

// A font the pages cannot be drawn with (--font-size 100000 failed in the
// font library once the page files were out) and a stem that would break
// the index's lines are refused before anything is written.
TEST_F(OutputSafety, FontSettingsAndStemsThatCannotBeWrittenAreRefusedFirst) {
  const std::string d = dir_.path();
  // The refused rows include values just outside a limit, such as size 0, colour -1 and 16777216.
  // The accepted row takes the upper ends, 1000 and 16777215, with a style of 700 + 4096 + 8192 =
  // 12988, so a style may exceed 900 when it is a weight plus such additions.
  struct Case {
    std::vector<std::string> more;
    const char* says;  // nullptr: accepted
  } cases[] = {
      {{"--font-size", "100000"}, "--font-size must be between 1 and 1000"},
      {{"--font-size", "0"}, "--font-size must be between 1 and 1000"},
      {{"--font-size", "-12"}, "--font-size must be between 1 and 1000"},
      {{"--font-color", "-1"}, "--font-color must be between 0 and 16777215"},
      {{"--font-color", "16777216"}, "--font-color must be between 0 and 16777215"},
      {{"--font-style", "99999"}, "--font-style must be a weight of 100 to 900"},
      {{"--font-style", "50"}, "--font-style must be a weight of 100 to 900"},
      {{"--stem", d + "/a\nb"}, "--stem holds a control character"},
      {{"--stem", d + "/a\tb"}, "--stem holds a control character"},
      {{"--stem", d + "/a\rb"}, "--stem holds a control character"},
      {{"--font-size", "1000", "--font-color", "16777215", "--font-style", std::to_string(700 + 4096 + 8192)},
       nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> more{"--destination", "MetaFile", "--preview", "none", "--pdf", d + "/s.pdf"};
    // The rows about the stem bring their own; the others need a valid one, so that the font
    // option is the only reason to refuse.
    if (c.more[0] != "--stem") more.insert(more.end(), {"--stem", d + "/s"});
    more.insert(more.end(), c.more.begin(), c.more.end());
    SCOPED_TRACE(c.more[0] + " " + c.more[1]);
    // Taken anew for each row, because an accepted run adds files to the folder.
    const std::string listing = Listing();
    const Outcome o = Command(Statement(more));
    if (c.says == nullptr) {
      EXPECT_EQ(o.code, cli::kExitOk) << o.err;
      EXPECT_NE(ReadFile(d + "/s.pdf").find("%PDF-"), std::string::npos);
      continue;
    }
    EXPECT_EQ(o.code, cli::kExitError) << o.out << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(Listing(), listing) << "nothing written";
  }
}

TEST_F(OutputSafety, ABlankStemIsRefused) {
  const std::string cwd = std::filesystem::current_path();
  // A blank stem taken as a name would put files in the current folder, so the test moves to where
  // Listing looks. The current folder belongs to the whole process, so it must be restored at the
  // end; the checks between are EXPECTs, which do not return early and skip that.
  std::filesystem::current_path(dir_.path());
  const std::string listing = Listing();
  // Letter case and trailing blanks do not change which destination is meant, and a stem of blanks
  // alone counts as none: all six combinations must ask for --stem.
  for (const auto& destination : {"MetaFile", "MetaFile ", "METAFILE  "}) {
    for (const auto& stem : {"", "   "}) {
      const Outcome o = Command(Statement({"--destination", destination, "--stem", stem}));
      EXPECT_EQ(o.code, cli::kExitError) << "[" << destination << "] [" << stem << "]";
      EXPECT_NE(o.err.find("needs --stem"), std::string::npos) << o.err;
    }
  }
  EXPECT_EQ(Listing(), listing);
  std::filesystem::current_path(cwd);
}

TEST_F(OutputSafety, TheExportNeverWritesThroughAnotherName) {
  // A link where a fixed temporary name used to be: left alone, and the
  // file it points to too.
  const std::string json = dir_.File("s.json");
  const std::string victim = dir_.File("victim");
  {
    std::ofstream(victim) << "keep me";
  }
  std::filesystem::create_symlink(victim, json + ".tmp");
  const Outcome o = Command(Statement({"--destination", "Impresora", "--export", json}));
  ASSERT_EQ(o.code, cli::kExitOk) << o.err;
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(json + ".tmp"));
  EXPECT_NE(ReadFile(json).find("\"rows\""), std::string::npos);
  // Concurrent exports to one file all succeed and leave one whole file.
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  const std::string run = qelba + " statement --db " + db_ +
                          " --employee 1001 --loan P-2026-001 --destination Impresora --export " + json;
  int status = 0;
  // A plain wait returns 0 whatever the jobs did, so each failed run prints a word and the empty
  // output, not the status, shows that all eight succeeded.
  const std::string out = Shell("fails=0; for i in 1 2 3 4 5 6 7 8; do (" + run +
                                    " >/dev/null 2>&1 || echo failed) & done; wait", &status);
  EXPECT_EQ(out, "");
  EXPECT_NE(ReadFile(json).find("\"rows\""), std::string::npos);
  // The pattern needs a character after "s.json", so the finished export is not counted. The one
  // match is the link planted above; a second would be a temporary or lock file left by a run.
  // grep exits with 1 when it counts none, hence the "|| true".
  EXPECT_EQ(Shell("cd " + dir_.path() + " && ls -A | grep -c 's.json.' || true"), "1\n") << "only s.json.tmp";
}

TEST_F(OutputSafety, TwoRunsOnOneStemNeverMixTheirPages) {
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  const std::string stem = dir_.File("same");
  // The tag is given as the company name, which is printed on the pages and so marks which run
  // wrote each one. A failed run prints its tag, since the status of the final wait would not
  // tell.
  auto run = [&](const char* employee, const char* loan, const char* tag) {
    return "(" + qelba + " statement --db " + db_ + " --employee " + employee + " --loan " + loan +
           " --destination MetaFile --stem " + stem + " --company-name " + tag + " >/dev/null 2>&1 || echo " +
           tag + " failed)";
  };
  // Whether the two runs overlap is a matter of timing, so one round could pass by luck; eight
  // give a clash more chances to show.
  for (int round = 0; round < 8; ++round) {
    int status = 0;
    const std::string out =
        Shell(run("1001", "P-2026-001", "RUN-A") + " & " + run("1006", "P-2026-006", "RUN-B") + " & wait", &status);
    ASSERT_EQ(out, "") << "round " << round;
    const std::string index = ReadFile(stem + ".wsy");
    // Both statements have two pages and share the stem, so the index must read the same whichever
    // run finished last.
    ASSERT_EQ(index, std::string(run::kPageIndexHeader) + "\r\n" + stem + "001.wmf\r\n" + stem + "002.wmf\r\n");
    const std::string p1 = ReadFile(stem + "001.wmf");
    const std::string p2 = ReadFile(stem + "002.wmf");
    // Either run may win. The first page decides which one did, and the second page and the loan
    // number must then agree with it.
    const bool a = p1.find("RUN-A") != std::string::npos;
    EXPECT_NE(p1.find(a ? "RUN-A" : "RUN-B"), std::string::npos);
    EXPECT_NE(p2.find(a ? "RUN-A" : "RUN-B"), std::string::npos) << "round " << round << ": pages of two runs";
    EXPECT_NE(p1.find(a ? "P-2026-001" : "P-2026-006"), std::string::npos);
  }
}

TEST_F(OutputSafety, AFullDiskKeepsTheEarlierPagesAndAnnouncesNothingUnwritten) {
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  const std::string stem = dir_.File("full");
  const std::string run = qelba + " statement --db " + db_ +
                          " --employee 1001 --loan P-2026-001 --destination MetaFile --stem " + stem;
  int status = 0;
  // A first run without a limit leaves a complete set of pages and index, whose bytes the limited
  // run must not change.
  Shell(run + " >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0);
  const std::string p1 = ReadFile(stem + "001.wmf"), p2 = ReadFile(stem + "002.wmf"), index = ReadFile(stem + ".wsy");
  // Files of at most 4 KiB (a write past that fails as on a full disk): the
  // first page (about 8 KiB) no longer fits.
  const std::string out = Shell("trap '' XFSZ; ulimit -f 4; " + run + " --company-name OTHER 2>" + dir_.File("err"), &status);
  // The shell ignores XFSZ before starting the command, and an ignored signal stays ignored in the
  // new process. A write past the limit then returns an error the command can report, instead of
  // killing it before it says anything.
  EXPECT_NE(status, 0);
  EXPECT_EQ(out.find("page files written"), std::string::npos) << out;
  EXPECT_EQ(out.find("page index written"), std::string::npos) << out;
  EXPECT_NE(out.find("no page files were written"), std::string::npos) << out;
  const std::string err = ReadFile(dir_.File("err"));
  EXPECT_NE(err.find("not written"), std::string::npos) << err;
  // The second run used another company name, so its pages would differ: equal bytes show that the
  // earlier files were kept and not rewritten alike.
  EXPECT_EQ(ReadFile(stem + "001.wmf"), p1);
  EXPECT_EQ(ReadFile(stem + "002.wmf"), p2);
  EXPECT_EQ(ReadFile(stem + ".wsy"), index);
  // Prints every name other than the pages, the index with its companions, the database and the
  // error file, so a half-written temporary file would appear here.
  EXPECT_EQ(Shell("cd " + dir_.path() + " && ls -A | grep -v -e '^full0..\\.wmf$' -e '^full\\.wsy' -e '^c\\.db$' -e '^err$' || true"), "");
}

TEST_F(OutputSafety, AnInterruptedRunLeavesNoTemporaryFilesBehind) {
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  // TMPDIR points the run here, so its temporary page images can be counted apart from the outputs
  // and from other programs' files.
  const std::string tmp = dir_.File("tmp");
  std::filesystem::create_directory(tmp);
  // The run waits in the preview's question for an answer that never comes
  // (a fifo held open); then it is sent the signal. (A job started in the
  // background of a script ignores SIGINT unless told otherwise; the run
  // leaves an ignored signal ignored.)
  struct Case {
    const char* name;
    // The shell reports a process ended by a signal as 128 plus the signal's number: 130 for INT,
    // 143 for TERM and 129 for HUP.
    int number;
  } cases[] = {{"INT", 2}, {"TERM", 15}, {"HUP", 1}};
  for (const auto& [sig, number] : cases) {
    // Opening the fifo for both reading and writing does not block, and it keeps a writer present,
    // so the run waits for an answer instead of meeting the end of input. env replaces itself with
    // the command, so $! is the run's own process. The loop waits up to 400 times 0.05 s, 20
    // seconds, for the question, so the signal arrives once the images exist.
    const std::string script =
        "cd " + dir_.path() + " && rm -f f && mkfifo f && exec 3<>f; "
        "TMPDIR=" + tmp + " env --default-signal " + qelba + " statement --db " + db_ +
        " --employee 1001 --loan P-2026-001 --destination MetaFile --stem s --pdf s.pdf --preview terminal"
        " <f >out 2>&1 & pid=$!; "
        "for i in $(seq 400); do grep -q 'Imprimir' out 2>/dev/null && break; sleep 0.05; done; "
        "ls " + tmp + " | grep -c qelba-pages; kill -" + sig + " $pid; "
        // Should the signal go unheeded, the test fails instead of hanging.
        "(sleep 30; kill -KILL $pid) >/dev/null 2>&1 & guard=$!; "
        "wait $pid; echo status $?; kill $guard 2>/dev/null";
    int status = 0;
    const std::string out = Shell(script, &status);
    // The leading 1 is the count of qelba-pages entries just before the signal. It shows there was
    // something to remove, without which the empty folder checked next would prove nothing. A run
    // killed by the guard would give status 137 instead.
    EXPECT_EQ(out, "1\nstatus " + std::to_string(128 + number) + "\n")
        << sig << "\n" << ReadFile(dir_.File("out"));
    EXPECT_EQ(Shell("ls -A " + tmp), "") << sig << ": the page images are removed";
    // Finished pages, the index with its companions and the PDF may stay after an interruption;
    // any other name in the folder is a leftover and fails the check.
    EXPECT_EQ(Shell("cd " + dir_.path() + " && ls -A | grep -v -e '^s0..\\.wmf$' -e '^s\\.wsy' -e '^s\\.pdf$' "
                    "-e '^c\\.db$' -e '^out$' -e '^f$' -e '^tmp$' || true"),
              "")
        << sig;
  }
}

}  // namespace
}  // namespace qelba
