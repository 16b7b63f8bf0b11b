// Which backend a database text names, and connection texts made fit to
// show (no password).
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/dict/database.h"
#include "platform/messages.h"

namespace qelba::dict {
namespace {

struct OptionsFreer {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using OptionsPtr = std::unique_ptr<PQconninfoOption, OptionsFreer>;

// Redacts the value of `password` in a key=value text.
std::string RedactKeywords(std::string_view text, bool same_length) {
  std::string out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) out += text[i++];
    const std::size_t key_start = i;
    while (i < text.size() && !space(text[i]) && text[i] != '=') ++i;
    const std::string_view key = text.substr(key_start, i - key_start);
    out.append(key);
    while (i < text.size() && space(text[i])) out += text[i++];
    if (i >= text.size() || text[i] != '=') continue;
    out += text[i++];
    while (i < text.size() && space(text[i])) out += text[i++];
    const std::size_t value_start = i;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i < text.size()) ++i;
    } else {
      for (; i < text.size() && !space(text[i]); ++i) {
        if (text[i] == '\\') ++i;
      }
    }
    i = std::min(i, text.size());
    if (key == "password") {
      out += same_length ? std::string(i - value_start, '*') : std::string("***");
    } else {
      out.append(text.substr(value_start, i - value_start));
    }
  }
  return out;
}

// Redacts the password of a URI: "user:secret@" and "password=..." among its
// parameters.
std::string RedactUri(std::string_view text, bool same_length) {
  std::string out(text);
  const std::size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    std::size_t end = out.find_first_of("/?", start);
    if (end == std::string::npos) end = out.size();
    const std::size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) {
        const std::size_t n = at - colon - 1;
        out.replace(colon + 1, n, same_length ? std::string(n, '*') : std::string("***"));
      }
    }
  }
  const std::size_t query = out.find('?');
  if (query != std::string::npos) {
    for (std::size_t p = out.find("password=", query); p != std::string::npos; p = out.find("password=", p + 1)) {
      if (out[p - 1] != '?' && out[p - 1] != '&') continue;
      const std::size_t v = p + 9;
      const std::size_t e = std::min(out.find('&', v), out.size());
      out.replace(v, e - v, same_length ? std::string(e - v, '*') : std::string("***"));
    }
  }
  return out;
}

bool IsUri(std::string_view text) {
  return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

}  // namespace

bool IsServerText(std::string_view text) {
  if (IsUri(text)) return true;
  if (text.find('=') == std::string_view::npos) return false;
  char* err = nullptr;
  OptionsPtr opts(PQconninfoParse(std::string(text).c_str(), &err));
  if (err != nullptr) PQfreemem(err);
  return opts != nullptr;
}

std::string RedactConnection(std::string_view text) {
  return IsUri(text) ? RedactUri(text, false) : RedactKeywords(text, false);
}

void MaskPassword(char* text) {
  if (text == nullptr) return;
  std::string_view t(text);
  std::size_t skip = 0;
  if (t.starts_with("--db=")) skip = 5;
  t.remove_prefix(skip);
  if (!IsServerText(t)) return;
  const std::string masked = IsUri(t) ? RedactUri(t, true) : RedactKeywords(t, true);
  if (masked.size() == t.size()) std::copy(masked.begin(), masked.end(), text + skip);
}


Status OpenDatabase(const std::string& text, OpenMode mode, std::unique_ptr<Database>* out) {
  std::string where = text;
  if (where.empty()) {
    if (const char* env = std::getenv("QELBA_DB"); env != nullptr) where = env;
  }
  if (where.empty()) {
    return Status::Invalid(_("no database: give --db (an SQLite file or a PostgreSQL connection) or set QELBA_DB"));
  }
  if (IsServerText(where)) return OpenPostgres(where, mode, out);
  // SQLite would answer "disk I/O error" for a folder.
  if (std::error_code ec; std::filesystem::is_directory(where, ec)) {
    return Status::Invalid(fmt::format(fmt::runtime(_("{} is a folder, not a database file")), where));
  }
  return OpenSqlite(where, mode, out);
}

}  // namespace qelba::dict
