#include "cli/fingerprint.h"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "cli/export.h"
#include "platform/messages.h"
#include "platform/sha256.h"

namespace qelba::cli {
namespace {

constexpr const char* kKeywordsTag = "qelba-statement/1";
constexpr const char* kSubjectTag = "qelba-rows/1";
// PDF readers have long kept strings under 32,767 bytes.
constexpr std::size_t kMaxSubject = 30000;
constexpr std::size_t kRowHash = 8;

std::string Encode(const std::string& v) {
  std::string out;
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

std::optional<std::string> Decode(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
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
  const std::size_t at = pdf.rfind(head);
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  int depth = 1;
  for (std::size_t i = at + head.size(); i < pdf.size(); ++i) {
    const char c = pdf[i];
    if (c == '\\' && i + 1 < pdf.size()) {
      const char n = pdf[++i];
      if (n >= '0' && n <= '7') {
        int v = 0;
        int k = 0;
        for (; k < 3 && i < pdf.size() && pdf[i] >= '0' && pdf[i] <= '7'; ++k, ++i) v = v * 8 + (pdf[i] - '0');
        --i;
        out += static_cast<char>(v);
      } else {
        out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
      }
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return out;
    out += c;
  }
  return std::nullopt;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string ShortHash(const std::string& bytes) { return Sha256Hex(bytes).substr(0, kRowHash); }


}  // namespace

Fingerprint MakeFingerprint(const report::StatementRecord& s, const std::string& company,
                            const std::string& employee, const std::string& loan, const AsOf& at) {
  Fingerprint f;
  Sha256 whole;
  StatementJsonPieces(s, [&whole](std::string_view piece) { whole.Update(piece); });
  f.sha256 = HexOf(whole.Finish());
  f.company = company;
  f.employee = employee;
  f.loan = loan;
  f.as_of = AsOfIso(at);
  // One short hash per block of rows, the opening line first, as the rows
  // come: the subject of the PDF stays short however long the statement.
  const std::size_t count = s.rows.size() + (s.opening ? 1 : 0);
  const std::size_t room = kMaxSubject / (kRowHash + 1);
  const std::size_t block = std::max<std::size_t>(1, (count + room - 1) / room);
  f.block = static_cast<int>(block);
  Sha256 part;
  std::size_t in_part = 0;
  auto add = [&](const report::RowRecord& r) {
    part.Update(RowJson(r));
    part.Update("\n");
    if (++in_part == block) {
      f.row_hashes.push_back(HexOf(part.Finish()).substr(0, kRowHash));
      part = Sha256();
      in_part = 0;
    }
  };
  if (s.opening) add(*s.opening);
  for (const auto& r : s.rows) add(r);
  if (in_part > 0) f.row_hashes.push_back(HexOf(part.Finish()).substr(0, kRowHash));
  f.totals_hash = ShortHash(TotalsJson(s.totals));
  return f;
}

engine::PdfMetadata PdfMetadataOf(const Fingerprint& f) {
  engine::PdfMetadata m;
  m.creation_date = f.as_of;
  m.title = fmt::format("Impresion de Libranzas {} {}", f.employee, f.loan);
  m.keywords = fmt::format("{} sha256={} company={} employee={} loan={} as-of={}", kKeywordsTag, f.sha256,
                           Encode(f.company), Encode(f.employee), Encode(f.loan), f.as_of);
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
  const auto kw = Words(*keywords);
  const auto sw = Words(*subject);
  if (kw.empty() || kw[0] != kKeywordsTag || sw.size() < 3 || sw[0] != kSubjectTag) {
    *error = _("its fingerprint is not one this version reads");
    return std::nullopt;
  }
  Fingerprint f;
  for (std::size_t i = 1; i < kw.size(); ++i) {
    const std::size_t eq = kw[i].find('=');
    if (eq == std::string::npos) continue;
    const std::string key = kw[i].substr(0, eq);
    const auto value = Decode(kw[i].substr(eq + 1));
    if (!value) continue;
    if (key == "sha256") f.sha256 = *value;
    if (key == "company") f.company = *value;
    if (key == "employee") f.employee = *value;
    if (key == "loan") f.loan = *value;
    if (key == "as-of") f.as_of = *value;
  }
  if (sw[1].rfind("block=", 0) == 0) f.block = std::max(1, std::atoi(sw[1].c_str() + 6));
  if (sw[2].rfind("totals=", 0) == 0) f.totals_hash = sw[2].substr(7);
  f.row_hashes.assign(sw.begin() + 3, sw.end());
  if (f.sha256.size() != 64 || f.employee.empty() || f.loan.empty() || !ParseAsOf(f.as_of)) {
    *error = _("its fingerprint is incomplete");
    return std::nullopt;
  }
  return f;
}

std::vector<RowDifference> DifferingRows(const Fingerprint& then, const Fingerprint& now) {
  std::vector<RowDifference> out;
  if (then.block != now.block) {
    out.push_back({0, static_cast<int>(std::max(then.row_hashes.size(), now.row_hashes.size())) * then.block});
    return out;
  }
  const std::size_t n = std::max(then.row_hashes.size(), now.row_hashes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool same = i < then.row_hashes.size() && i < now.row_hashes.size() &&
                      then.row_hashes[i] == now.row_hashes[i];
    if (same) continue;
    const int first = static_cast<int>(i) * then.block;
    out.push_back({first, first + then.block - 1});
  }
  return out;
}

}  // namespace qelba::cli
