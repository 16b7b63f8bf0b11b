// qelba verify checks the pages of a statement's PDF, not only the
// fingerprint it carries: tampered and odd files are never a match, and a
// PDF another program rewrote with its pages unchanged still is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "cli/cli.h"
#include "cli/fingerprint.h"
#include "cli/verify_input.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;
using testing::Command;
using testing::Outcome;

// Runs the verify command end to end against a demo database. The fixture fills the database and
// writes one reference PDF, a.pdf; a case then derives a file from it with byte edits, shell tools
// or new statement options, and Verdict gives that file to verify with the same database. The
// derived files share one temporary folder, so shell commands can name them without a path and a
// later step can overwrite an earlier file. The last test needs no PDF: it hands keyword and
// subject texts straight to ParseFingerprint.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every `from` in `text` replaced by `to`; fails the test when there is none.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // The search goes on after the inserted text, so a `to` that contains `from` is not replaced
  // again without end. With no match at all the loop is skipped and the text comes back unchanged,
  // with the failure recorded.
  for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

// The entry "/Key (...)" of a PDF's document information, as written.
std::string InfoEntry(const std::string& pdf, const std::string& key) {
  const std::size_t at = pdf.find("/" + key + " (");
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return {};
  // The entry runs to the first closing parenthesis and includes it, so callers can swap whole
  // entries or count back from the end.
  return pdf.substr(at, pdf.find(')', at) + 1 - at);
}

class Verify : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a test can count on a filled
  // database and a written a.pdf.
  void SetUp() override {
    db_ = dir_.File("demo.db");
    ASSERT_EQ(Command({"init-db", "--demo", db_}).code, cli::kExitOk);
    pdf_ = Statement("1001", "P-2026-001", "a.pdf", {});
  }
  // The PDF of a statement as of a fixed moment.
  std::string Statement(const std::string& employee, const std::string& loan, const std::string& name,
                        const std::vector<std::string>& extra) {
    // The fixed --as-of moment makes two statements of one loan comparable and lets a test expect
    // the date word for word. A name used twice overwrites the earlier PDF.
    std::vector<std::string> args{"statement", "--db", db_, "--employee", employee, "--loan", loan,
                                  "--destination", "Impresora", "--preview", "none", "--as-of",
                                  "2026-06-01 10:00:00", "--pdf", dir_.File(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome o = Command(args);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A failed command
    // still returns the path, and the test goes on with a failure recorded.
    EXPECT_EQ(o.code, cli::kExitOk) << o.err;
    return dir_.File(name);
  }
  // Runs `command` in the test's folder.
  void Run(const std::string& command) {
    // Error output is folded into `out`, so a failing tool shows its own message. The ASSERT below
    // leaves only Run, not its caller.
    int status = 0;
    const std::string out = testing::Shell("cd " + dir_.path() + " && " + command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << ": " << out;
  }
  // `pdf` uncompressed by qpdf, edited by `edit`, and made whole again.
  std::string EditedQdf(const std::string& pdf, const std::string& name,
                        const std::function<std::string(std::string)>& edit) {
    // Uncompressed streams let `edit` find page operators such as "(6,000,000) Tj" as plain text.
    // q.pdf and e.pdf are scratch names that the next call overwrites.
    Run("qpdf --qdf --object-streams=disable " + pdf + " q.pdf");
    Write(dir_.File("e.pdf"), edit(testing::ReadFile(dir_.File("q.pdf"))));
    // An edit may change lengths. fix-qdf rewrites the offsets and stream lengths, so that verify
    // judges the content and does not stop at a file its reader had to repair.
    Run("fix-qdf e.pdf > " + name);
    return dir_.File(name);
  }
  // The exit code is left to the caller, since the tests expect a match, a mismatch or an error in
  // turn.
  Outcome Verdict(const std::string& pdf) { return Command({"verify", pdf, "--db", db_}); }

  testing::TempDir dir_;
  testing::Windows windows_;
  std::string db_, pdf_;
};

TEST_F(Verify, ATamperedOrOddFileIsNeverAMatch) {
  const std::string a = testing::ReadFile(pdf_);
  // The table keeps only a pointer into this string, so it must outlive the loop over the cases.
  const std::string too_large = "bytes, more than the " + std::to_string(cli::kMaxStatementPdfBytes) +
                                " bytes that the PDF of the longest statement can take";
  // Cases that still read as a statement's PDF but differ from it expect kExitMismatch; those that
  // cannot be taken as one expect kExitError. `says` is a part of the output, not the whole of it.
  struct Case {
    const char* name;
    std::function<std::string()> make;  // the file to verify
    int code;
    const char* says;
  } cases[] = {
      {"page text edited",
       [&] {
         return EditedQdf(pdf_, "edited.pdf",
                          [](std::string s) { return Replaced(s, "(6,000,000) Tj", "(9,000,000) Tj"); });
       },
       cli::kExitMismatch,
       "page 1, line 9: expected \"Valor Prestamo : 6,000,000 Fecha : 10.12.2025 Vlr Excento : 6,000,000\", "
       "found \"Valor Prestamo : 6,000,000 Fecha : 10.12.2025 Vlr Excento : 9,000,000\""},
      {"a figure moved",
       [&] {
         return EditedQdf(pdf_, "moved.pdf", [](std::string s) {
           // Only the x operand changes, so the text still agrees and the position has to give it
           // away. One unit is 0.072 points: 6594 gives 474.8 and 6694 gives 482.0.
           return Replaced(s, "6594 2799 Tm (6,000,000)", "6694 2799 Tm (6,000,000)");
         });
       },
       cli::kExitMismatch, "\"6,000,000\" is at 482.0, 194.3 points instead of 474.8, 194.3"},
      {"another loan's PDF with this loan's keywords and subject",
       [&] {
         const std::string b = Statement("1002", "P-2025-020", "b.pdf", {});
         return EditedQdf(b, "swapped.pdf", [&](std::string s) {
           // The pages stay those of employee 1002 while the fingerprint now speaks for 1001. Each
           // entry is looked up in the current `s`, as it was written there, and replaced by the
           // one from a.pdf.
           for (const char* key : {"Keywords", "Subject"}) s = Replaced(s, InfoEntry(s, key), InfoEntry(a, key));
           return s;
         });
       },
       cli::kExitMismatch,
       "page 1, line 4: expected \"Empleado : 1001 García López María Fernanda\", found \"Empleado : 1002 "},
      {"a row hash of the subject changed",
       [&] {
         const std::string subject = InfoEntry(a, "Subject");
         std::string changed = subject;
         // The last character is the closing parenthesis, so size() - 2 is the final digit of the
         // last hash. Swapping it for another hex digit keeps the hash well formed and the file's
         // length and offsets intact.
         char& last = changed[changed.size() - 2];
         last = last == '0' ? '1' : '0';
         Write(dir_.File("rowhash.pdf"), Replaced(a, subject, changed));
         return dir_.File("rowhash.pdf");
       },
       cli::kExitMismatch, "its fingerprint's row hashes are not those of its own content"},
      {"a font program overwritten",
       [&] {
         // The middle of the embedded font's stream: glyph outlines.
         const std::size_t at = a.find("/Length1 ");
         // "/Length1 " is 9 characters long, and stoul stops at the first character after the
         // digits, so the 12 characters taken may run past the number.
         const std::size_t length = std::stoul(a.substr(at + 9, 12));
         std::string damaged = a;
         // "stream\n" is 7 characters, so the damage starts halfway into the data: a length of
         // 50,000 puts it 25,000 bytes in. Forty bytes replace forty, so no offset moves, and the
         // characters of the text stay the same.
         damaged.replace(damaged.find("stream\n", at) + 7 + length / 2, 40, std::string(40, '\0'));
         Write(dir_.File("font.pdf"), damaged);
         return dir_.File("font.pdf");
       },
       cli::kExitMismatch, "page 1: its text is the statement's, but the page is drawn otherwise"},
      {"cut at the end",
       [&] {
         Write(dir_.File("cut.pdf"), a.substr(0, a.size() - 100));
         return dir_.File("cut.pdf");
       },
       cli::kExitError, "cut.pdf is damaged or not a statement's PDF: it does not end with the end-of-file marker"},
      {"only its last 3,000 bytes",
       [&] {
         // The tail keeps the end-of-file marker, so it is the missing header that has to be
         // reported.
         Write(dir_.File("tail.pdf"), a.substr(a.size() - 3000));
         return dir_.File("tail.pdf");
       },
       cli::kExitError, "tail.pdf is damaged or not a statement's PDF: it does not begin with a PDF header"},
      {"zeros, then the PDF",
       [&] {
         // Many PDF readers accept a header within the first 1,024 bytes. This one starts at byte
         // 1,000 and must still be refused.
         Write(dir_.File("zeros.pdf"), std::string(1000, '\0') + a);
         return dir_.File("zeros.pdf");
       },
       cli::kExitError, "it does not begin with a PDF header"},
      {"bytes moved within the file",
       [&] {
         // Header and end marker stay in place, but what follows byte 200 now lies 2 bytes past
         // the offsets the file records for it.
         Write(dir_.File("shifted.pdf"), a.substr(0, 200) + "  " + a.substr(200));
         return dir_.File("shifted.pdf");
       },
       cli::kExitError, "shifted.pdf is damaged or not a statement's PDF: the PDF reader had to repair it"},
      {"a block number past the range of an int",
       [&] {
         // 2147483647 still fits a 32-bit int, so the range of 1 to 100,000 has to refuse it. The
         // blank after the 1 keeps a number such as 10 from being matched.
         Write(dir_.File("block.pdf"), Replaced(a, "block=1 ", "block=2147483647 "));
         return dir_.File("block.pdf");
       },
       cli::kExitError, "its fingerprint's block is not a whole number from 1 to 100,000"},
      {"zeros past the size limit, then the PDF (sparse)",
       [&] {
         // truncate makes a hole that takes almost no disk space. The appended a.pdf then lifts
         // the size above the limit by its own length.
         Run("truncate -s " + std::to_string(cli::kMaxStatementPdfBytes) + " big.pdf && cat a.pdf >> big.pdf");
         return dir_.File("big.pdf");
       },
       cli::kExitError, too_large.c_str()},
      {"a FIFO",
       [&] {
         // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test.
         EXPECT_EQ(mkfifo(dir_.File("fifo.pdf").c_str(), 0600), 0);
         return dir_.File("fifo.pdf");
       },
       cli::kExitError, "fifo.pdf is a FIFO, not a statement's PDF file; nothing was read"},
      {"an endless device", [] { return std::string("/dev/zero"); }, cli::kExitError,
       "/dev/zero is a character device, not a statement's PDF file"},
      {"a folder", [&] { return dir_.path(); }, cli::kExitError, "is a folder, not a statement's PDF file"},
      {"the database", [&] { return db_; }, cli::kExitError, "it does not begin with a PDF header"},
      {"a PDF that is not a statement's",
       [&] {
         Run("qpdf --empty other.pdf");
         return dir_.File("other.pdf");
       },
       cli::kExitError, "other.pdf: it carries no statement fingerprint"},
  };
  for (const Case& c : cases) {
    const std::string file = c.make();
    const Outcome v = Verdict(file);
    EXPECT_EQ(v.code, c.code) << c.name << "\n" << v.out << v.err;
    // Both streams are searched, as the table does not say which one carries the message.
    EXPECT_NE((v.out + v.err).find(c.says), std::string::npos) << c.name << "\n" << v.out << v.err;
    // This bars the word from the whole standard output, so a mismatch report must not use it in
    // any phrase.
    EXPECT_EQ(v.out.find("matches"), std::string::npos) << c.name;
  }
}

TEST_F(Verify, APdfRewrittenWithItsPagesUnchangedStillMatches) {
  struct Case {
    const char* name;
    std::string command;  // makes out.pdf from the statement's PDF
    std::vector<std::string> statement;  // options of the statement itself
    // True when the command is a plain copy. It decides whether the note about another program may
    // appear.
    bool same_bytes;
  } cases[] = {
      {"as written", "cp a.pdf out.pdf", {}, true},
      {"landscape, another font size and weight, a user and company name of their own", "cp a.pdf out.pdf",
       {"--landscape", "--font", "Arial", "--font-size", "9", "--font-style", "700", "--user", "Zoë",
        "--company-name", "Fondo de Empleados Ñandú"},
       true},
      {"object streams", "qpdf --object-streams=generate a.pdf out.pdf", {}, false},
      {"linearised", "qpdf --linearize a.pdf out.pdf", {}, false},
      {"uncompressed", "qpdf --qdf --object-streams=disable a.pdf out.pdf", {}, false},
      {"landscape, with object streams", "qpdf --object-streams=generate a.pdf out.pdf", {"--landscape"}, false},
  };
  for (const Case& c : cases) {
    // a.pdf is made anew with the case's options before the command reads it. A failing command
    // does not end the loop, so the verdict after it may concern the out.pdf of the case before.
    Statement("1001", "P-2026-001", "a.pdf", c.statement);
    Run(c.command);
    const Outcome v = Verdict(dir_.File("out.pdf"));
    EXPECT_EQ(v.code, cli::kExitOk) << c.name << "\n" << v.out << v.err;
    EXPECT_NE(v.out.find("matches: the statement of loan P-2026-001 of employee 1001 as of 2026-06-01 10:00:00"),
              std::string::npos)
        << c.name << "\n" << v.out;
    // Compares two truths: the note is absent exactly when the bytes are the same.
    EXPECT_EQ(v.out.find("another program rewrote it") == std::string::npos, c.same_bytes) << c.name << v.out;
  }
}

TEST_F(Verify, PagesMadeWithOtherSettingsThanTheRecordedOnesDoNotMatch) {
  // A landscape PDF whose keywords no longer say so: made again portrait.
  const std::string pdf = Statement("1001", "P-2026-001", "l.pdf", {"--landscape"});
  const std::string bytes = testing::ReadFile(pdf);
  // The closing parenthesis moves forward and 12 spaces fill the gap, 13 characters for 13, so the
  // offsets hold. The spaces fall outside the string, where PDF ignores them.
  Write(dir_.File("relabelled.pdf"), Replaced(bytes, " landscape=1)", ")" + std::string(12, ' ')));
  const Outcome v = Verdict(dir_.File("relabelled.pdf"));
  EXPECT_EQ(v.code, cli::kExitMismatch) << v.out << v.err;
  EXPECT_NE(v.out.find("page 1: the paper is 792 x 612 points, the statement's 612 x 792"), std::string::npos)
      << v.out;
}

TEST(Fingerprint, ItsFieldsAreReadWithRangeChecks) {
  const std::string keywords =
      "qelba-statement/1 sha256=" + std::string(64, 'a') + " company=EMP employee=1001 loan=L1 "
      "as-of=2026-06-01T10:00:00";
  const std::string subject = "qelba-rows/1 block=1 totals=0123abcd 89abcdef";
  // Most refused cases spoil one field of an otherwise good pair. 99999999999999999999 does not
  // fit in 64 bits, so overflow must be refused as well, and 89ABCDEF shows that hashes are lower
  // case only.
  struct Case {
    std::string keywords, subject;
    const char* error;  // nullptr: read
  } cases[] = {
      {keywords, subject, nullptr},
      {keywords + " company-name=Fondo user=ana font=Arial font-size=9 font-color=255 font-style=700 landscape=1",
       subject, nullptr},
      {keywords, "qelba-rows/1 block=2147483647 totals=0123abcd 89abcdef", "block is not a whole number"},
      {keywords, "qelba-rows/1 block=99999999999999999999 totals=0123abcd", "block is not a whole number"},
      {keywords, "qelba-rows/1 block=0 totals=0123abcd", "block is not a whole number"},
      {keywords, "qelba-rows/1 block=-1 totals=0123abcd", "block is not a whole number"},
      {keywords, "qelba-rows/1 block=1x totals=0123abcd", "block is not a whole number"},
      {keywords, "qelba-rows/1 block=1 totals=0123", "totals hash is malformed"},
      {keywords, "qelba-rows/1 block=1 totals=0123abcd 89ABCDEF", "row hashes are malformed"},
      {keywords + " user=ana font=Arial font-size=99999999999", subject, "font-size is not a number"},
      {keywords + " user=ana landscape=2", subject, "landscape is neither 0 nor 1"},
      {keywords + " user=%4", subject, "user is not encoded"},
      {"qelba-statement/1 sha256=abc employee=1001 loan=L1 as-of=2026-06-01T10:00:00", subject, "incomplete"},
      {"", "", "carries no statement fingerprint"},
      {"qelba-statement/2 sha256=x", subject, "not one this version reads"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto f = cli::ParseFingerprint(c.keywords, c.subject, &error);
    if (c.error == nullptr) {
      EXPECT_TRUE(f.has_value()) << c.keywords << " | " << c.subject << ": " << error;
    } else {
      EXPECT_FALSE(f.has_value()) << c.keywords << " | " << c.subject;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.subject << ": " << error;
    }
  }
  // Without a user, an earlier version's fingerprint: read, with no page
  // settings.
  std::string error;
  const auto earlier = cli::ParseFingerprint(keywords, subject, &error);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_FALSE(earlier->pages.has_value());
  // The user field is what brings page settings: user and landscape are enough, without any font
  // field.
  const auto now = cli::ParseFingerprint(keywords + " user=ana landscape=1", subject, &error);
  ASSERT_TRUE(now.has_value() && now->pages.has_value());
  EXPECT_EQ(now->pages->user, "ana");
  EXPECT_TRUE(now->pages->landscape);
}

}  // namespace
}  // namespace qelba
