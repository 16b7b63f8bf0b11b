/*
 * Condenses a statement into hashes, stores them as text in a PDF's document information, and
 * later reads them back for comparison. MakeFingerprint hashes the JSON of the whole, of blocks of
 * rows and of the totals, and PdfMetadataOf lays the result out as space-separated words in the
 * keywords and the subject. ReadFingerprint finds those two strings in the PDF's bytes and passes
 * them to ParseFingerprint, which checks them and rebuilds the Fingerprint. DifferingRows compares
 * two fingerprints hash by hash. The writing and reading halves share tags, key names, word order
 * and encoding, so a change to one needs the same change in the other.
 */
#include "cli/fingerprint.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "cli/export.h"
#include "platform/messages.h"
#include "platform/sha256.h"

namespace qelba::cli {
namespace {

// Each tag is the first word of its text and must match exactly on reading, so changing one makes
// PDFs already written unreadable here.
constexpr const char* kKeywordsTag = "qelba-statement/1";
constexpr const char* kSubjectTag = "qelba-rows/1";
// PDF readers have long kept strings under 32,767 bytes.
constexpr std::size_t kMaxSubject = 30000;
// Eight hex digits are 32 bits of the SHA-256. With the space before it a hash takes 9 bytes, so
// 30000 / 9 = 3333 of them fit the subject.
constexpr std::size_t kRowHash = 8;

// Percent-encodes each byte outside a small plain set. Spaces must go because Words splits on
// them, and '%' because Decode reads it as an escape: "A 1" becomes "A%201".
std::string Encode(const std::string& v) {
  std::string out;
  // The byte is taken as unsigned so that those above 0x7F format as two hex digits and not as a
  // negative number.
  for (const unsigned char c : v) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '/' || c == ':') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Undoes Encode and accepts only what it writes: a cut escape or lower-case hex digits give empty.
// "%41" yields 4 * 16 + 1 = 65, the letter A.
std::optional<std::string> Decode(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it.
    if (i + 2 >= v.size()) return std::nullopt;
    int x = 0;
    for (int k = 1; k <= 2; ++k) {
      const char c = v[i + static_cast<std::size_t>(k)];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      x = x * 16 + d;
    }
    out += static_cast<char>(x);
    i += 2;
  }
  return out;
}

// The literal string after `/Key (` in the PDF, its escapes undone.
std::optional<std::string> InfoString(const std::string& pdf, const std::string& key) {
  const std::string head = "/" + key + " (";
  // The last occurrence is taken, because a PDF updated by appending has its newer objects further
  // on.
  const std::size_t at = pdf.rfind(head);
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  // A PDF string may hold balanced parentheses without escapes, so only the one that brings the
  // depth back to 0 ends it.
  int depth = 1;
  for (std::size_t i = at + head.size(); i < pdf.size(); ++i) {
    const char c = pdf[i];
    if (c == '\\' && i + 1 < pdf.size()) {
      const char n = pdf[++i];
      if (n >= '0' && n <= '7') {
        int v = 0;
        int k = 0;
        // An octal escape has one to three digits: \050 gives 5 * 8 + 0 = 40, an opening
        // parenthesis. The loop stops one past the last digit, and the step back below makes up
        // for the outer loop's own increment.
        for (; k < 3 && i < pdf.size() && pdf[i] >= '0' && pdf[i] <= '7'; ++k, ++i) v = v * 8 + (pdf[i] - '0');
        --i;
        out += static_cast<char>(v);
      } else {
        // Any other escaped character stands for itself, which covers \( \) and the doubled
        // backslash. They skip the depth count.
        out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
      }
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return out;
    out += c;
  }
  // The bytes ran out before the closing parenthesis, so there is no whole string to return.
  return std::nullopt;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string ShortHash(const std::string& bytes) { return Sha256Hex(bytes).substr(0, kRowHash); }

// A whole number written in full, within [low, high].
std::optional<long long> Number(std::string_view text, long long low, long long high) {
  // from_chars takes no leading space or plus sign and reports overflow, and the test of `end`
  // refuses trailing text such as "12x".
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return std::nullopt;
  return v;
}

// Lower case only, so hashes can be compared as plain strings.
bool IsHex(std::string_view text, std::size_t size) {
  return text.size() == size && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The page settings among the keywords' fields; none when the PDF does not
// record them (an earlier version wrote no user).
std::optional<PageSettings> PagesOf(const std::map<std::string, std::string>& kw, std::string* error) {
  // The user key marks that page settings were recorded at all. Its absence returns empty with
  // `error` untouched, which is how the caller tells "not recorded" from "malformed".
  const auto user = kw.find("user");
  if (user == kw.end()) return std::nullopt;
  PageSettings p;
  p.user = user->second;
  if (const auto c = kw.find("company-name"); c != kw.end()) p.company_name = c->second;
  if (const auto f = kw.find("font"); f != kw.end()) {
    p.select_font = true;
    p.typeface = f->second;
    const std::pair<const char*, int*> numbers[] = {
        {"font-size", &p.font_size}, {"font-color", &p.font_color}, {"font-style", &p.font_style}};
    for (const auto& [key, field] : numbers) {
      const auto n = kw.find(key);
      // A missing number keeps the default of PageSettings; only one that is present and
      // unreadable is an error.
      if (n == kw.end()) continue;
      const auto v = Number(n->second, INT32_MIN, INT32_MAX);
      if (!v) {
        *error = fmt::format(fmt::runtime(_("its fingerprint's {} is not a number of the range a font setting takes")), key);
        return std::nullopt;
      }
      *field = static_cast<int>(*v);
    }
  }
  if (const auto l = kw.find("landscape"); l != kw.end()) {
    if (l->second != "0" && l->second != "1") {
      *error = _("its fingerprint's landscape is neither 0 nor 1");
      return std::nullopt;
    }
    p.landscape = l->second == "1";
  }
  return p;
}


}  // namespace

namespace {

// The fingerprint with the digest of the whole already taken.
Fingerprint FingerprintOf(const report::StatementRecord& s, std::string sha256, const std::string& company,
                          const std::string& employee, const std::string& loan, const AsOf& at,
                          const PageSettings& pages) {
  Fingerprint f;
  f.pages = pages;
  f.sha256 = std::move(sha256);
  f.company = company;
  f.employee = employee;
  f.loan = loan;
  f.as_of = AsOfIso(at);
  // One short hash per block of rows, the opening line first, as the rows
  // come: the subject of the PDF stays short however long the statement.
  const std::size_t count = s.rows.size() + (s.opening ? 1 : 0);
  const std::size_t room = kMaxSubject / (kRowHash + 1);
  // Division rounded up, giving the smallest block whose hashes fit: 3333 rows give 1, 3334 give
  // 2, and 10,000 give (10000 + 3332) / 3333 = 4, so 2500 hashes. The max keeps the block at 1 for
  // a statement without rows.
  const std::size_t block = std::max<std::size_t>(1, (count + room - 1) / room);
  f.block = static_cast<int>(block);
  Sha256 part;
  std::size_t in_part = 0;
  // Feeds one row into the running hash and closes the block once it is full. The JSON text and
  // the newline are part of what is hashed, so changing either makes fingerprints already stored
  // differ.
  auto add = [&](const report::RowRecord& r) {
    part.Update(RowJson(r));
    part.Update("\n");
    if (++in_part == block) {
      f.row_hashes.push_back(HexOf(part.Finish()).substr(0, kRowHash));
      // A finished hash cannot take more data, so each block starts a new one.
      part = Sha256();
      in_part = 0;
    }
  };
  if (s.opening) add(*s.opening);
  for (const auto& r : s.rows) add(r);
  // The last block may hold fewer rows than the others; it still gets its hash, or changes in
  // those rows would go unnoticed.
  if (in_part > 0) f.row_hashes.push_back(HexOf(part.Finish()).substr(0, kRowHash));
  f.totals_hash = ShortHash(TotalsJson(s.totals));
  return f;
}

}  // namespace

Fingerprint MakeFingerprint(const report::StatementRecord& s, const std::string& company,
                            const std::string& employee, const std::string& loan, const AsOf& at,
                            const PageSettings& pages) {
  // The JSON is hashed piece by piece, without first being built as one string. The pieces joined
  // must equal the text given to the other overload, or the two would disagree on the same
  // statement.
  Sha256 whole;
  StatementJsonPieces(s, [&whole](std::string_view piece) { whole.Update(piece); });
  return FingerprintOf(s, HexOf(whole.Finish()), company, employee, loan, at, pages);
}

// `json` must come from the same `s`: only the whole digest is taken from it, while the row and
// totals hashes are made from `s`, and nothing here compares the two.
Fingerprint MakeFingerprint(const report::StatementRecord& s, std::string_view json, const std::string& company,
                            const std::string& employee, const std::string& loan, const AsOf& at,
                            const PageSettings& pages) {
  return FingerprintOf(s, Sha256Hex(json), company, employee, loan, at, pages);
}

engine::PdfMetadata PdfMetadataOf(const Fingerprint& f) {
  engine::PdfMetadata m;
  m.creation_date = f.as_of;
  m.title = fmt::format("Impresion de Libranzas {} {}", f.employee, f.loan);
  // The digest and the as-of moment go in unencoded, as hex digits, '-', ':' and 'T' are all
  // characters Encode leaves alone.
  m.keywords = fmt::format("{} sha256={} company={} employee={} loan={} as-of={}", kKeywordsTag, f.sha256,
                           Encode(f.company), Encode(f.employee), Encode(f.loan), f.as_of);
  if (f.pages) {
    const PageSettings& p = *f.pages;
    // The user is written even when empty, since PagesOf takes a missing key to mean that no
    // settings were recorded.
    m.keywords += fmt::format(" company-name={} user={}", Encode(p.company_name), Encode(p.user));
    if (p.select_font) {
      m.keywords += fmt::format(" font={} font-size={} font-color={} font-style={}", Encode(p.typeface),
                                p.font_size, p.font_color, p.font_style);
    }
    if (p.landscape) m.keywords += " landscape=1";
  }
  // Unlike the keywords, the subject is read by position: tag, block, totals, then the row hashes
  // in order.
  m.subject = fmt::format("{} block={} totals={}", kSubjectTag, f.block, f.totals_hash);
  for (const std::string& h : f.row_hashes) m.subject += " " + h;
  return m;
}

std::optional<Fingerprint> ReadFingerprint(const std::string& pdf, std::string* error) {
  const auto keywords = InfoString(pdf, "Keywords");
  const auto subject = InfoString(pdf, "Subject");
  if (!keywords || !subject) {
    *error = _("it carries no statement fingerprint (was it written by qelba statement --pdf?)");
    return std::nullopt;
  }
  return ParseFingerprint(*keywords, *subject, error);
}

std::optional<Fingerprint> ParseFingerprint(const std::string& keywords, const std::string& subject,
                                            std::string* error) {
  const auto kw = Words(keywords);
  const auto sw = Words(subject);
  // Three words are the least a subject can have; a statement without rows has no hashes after
  // them.
  if (kw.empty() || kw[0] != kKeywordsTag || sw.size() < 3 || sw[0] != kSubjectTag) {
    *error = kw.empty() && sw.empty() ? _("it carries no statement fingerprint (was it written by qelba statement --pdf?)")
                                      : _("its fingerprint is not one this version reads");
    return std::nullopt;
  }
  std::map<std::string, std::string> fields;
  for (std::size_t i = 1; i < kw.size(); ++i) {
    const std::size_t eq = kw[i].find('=');
    // Words without '=' are skipped and unknown keys go unused, so extra keywords do no harm. A
    // repeated key keeps its last value.
    if (eq == std::string::npos) continue;
    const auto value = Decode(kw[i].substr(eq + 1));
    if (!value) {
      *error = fmt::format(fmt::runtime(_("its fingerprint's {} is not encoded as this program writes it")),
                           kw[i].substr(0, eq));
      return std::nullopt;
    }
    fields[kw[i].substr(0, eq)] = *value;
  }
  Fingerprint f;
  const std::pair<const char*, std::string*> texts[] = {{"sha256", &f.sha256}, {"company", &f.company},
                                                        {"employee", &f.employee}, {"loan", &f.loan},
                                                        {"as-of", &f.as_of}};
  // A missing key leaves its field empty. The completeness check further down then refuses it,
  // except for the company, which may be empty.
  for (const auto& [key, field] : texts) {
    if (const auto it = fields.find(key); it != fields.end()) *field = it->second;
  }
  // The subject holds at most kMaxSubject bytes of row hashes; with at
  // most 100,000 rows to a hash, every row number stays within an int.
  const std::size_t most = kMaxSubject / (kRowHash + 1) + 1;
  std::optional<long long> block;
  if (sw[1].rfind("block=", 0) == 0) block = Number(std::string_view(sw[1]).substr(6), 1, 100000);
  if (!block) {
    *error = _("its fingerprint's block is not a whole number from 1 to 100,000");
    return std::nullopt;
  }
  f.block = static_cast<int>(*block);
  if (sw[2].rfind("totals=", 0) != 0 || !IsHex(std::string_view(sw[2]).substr(7), kRowHash)) {
    *error = _("its fingerprint's totals hash is malformed");
    return std::nullopt;
  }
  f.totals_hash = sw[2].substr(7);
  f.row_hashes.assign(sw.begin() + 3, sw.end());
  // At most 3334 hashes of at most 100,000 rows each make 333,400,000, well inside an int, so the
  // products in DifferingRows cannot overflow.
  if (f.row_hashes.size() > most ||
      !std::all_of(f.row_hashes.begin(), f.row_hashes.end(), [](const std::string& h) { return IsHex(h, kRowHash); })) {
    *error = _("its fingerprint's row hashes are malformed");
    return std::nullopt;
  }
  if (!IsHex(f.sha256, 64) || f.employee.empty() || f.loan.empty() || !ParseAsOf(f.as_of)) {
    *error = _("its fingerprint is incomplete");
    return std::nullopt;
  }
  std::string problem;
  // An empty result alone does not tell missing settings from malformed ones, so the decision
  // rests on whether `problem` was filled.
  f.pages = PagesOf(fields, &problem);
  if (!problem.empty()) {
    *error = problem;
    return std::nullopt;
  }
  return f;
}

std::vector<RowDifference> DifferingRows(const Fingerprint& then, const Fingerprint& now) {
  std::vector<RowDifference> out;
  // Hashes over blocks of different sizes cannot be paired, so a single range starting at the
  // opening line is reported.
  if (then.block != now.block) {
    out.push_back({0, static_cast<int>(std::max(then.row_hashes.size(), now.row_hashes.size())) * then.block});
    return out;
  }
  const std::size_t n = std::max(then.row_hashes.size(), now.row_hashes.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A hash that only one side has counts as different, so rows added or removed at the end show
    // up too.
    const bool same = i < then.row_hashes.size() && i < now.row_hashes.size() &&
                      then.row_hashes[i] == now.row_hashes[i];
    if (same) continue;
    // Hash i starts at row i * block, with the opening line as row 0: for blocks of 4, hash 2
    // stands for rows 8 to 11. Neighbouring ranges are not merged.
    const int first = static_cast<int>(i) * then.block;
    out.push_back({first, first + then.block - 1});
  }
  return out;
}

}  // namespace qelba::cli
