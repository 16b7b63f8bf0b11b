// Connection texts as libpq reads them, and the same texts made fit to show.
//
// libpq's own parser decides what a text means; the masking below walks the
// text by the same grammar to find where the secrets stand, and then asks the
// parser again whether the masked text still holds any. When it does (a form
// the walk does not know), the text is shown rebuilt from the parsed options,
// or, in a process title that must keep its length, not at all.
#include <libpq-fe.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/dict/database.h"
#include "platform/messages.h"

namespace qelba::dict {
namespace {

struct OptionsFreer {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using OptionsPtr = std::unique_ptr<PQconninfoOption, OptionsFreer>;

// What libpq makes of a text: its options, or its complaint.
struct Parsed {
  OptionsPtr options;
  std::string error;  // empty when parsed, or when libpq could not be asked
};

Parsed Parse(std::string_view text) {
  Parsed p;
  char* err = nullptr;
  p.options.reset(PQconninfoParse(std::string(text).c_str(), &err));
  if (err != nullptr) {
    p.error = err;
    PQfreemem(err);
  }
  return p;
}

// libpq marks the options it never shows (password, sslpassword) with "*".
bool IsSecretOption(const PQconninfoOption& o) { return o.dispchar != nullptr && o.dispchar[0] == '*'; }
bool IsSecretKeyword(std::string_view k) { return k == "password" || k == "sslpassword"; }

bool IsUri(std::string_view text) { return text.starts_with("postgresql://") || text.starts_with("postgres://"); }

// "postgres:", "postgresql:" in any letter case: meant for a server even
// where libpq does not take it as a URI.
bool HasServerScheme(std::string_view text) {
  auto lower_is = [&](std::string_view word) {
    if (text.size() <= word.size() || text[word.size()] != ':') return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
      if (c != word[i]) return false;
    }
    return true;
  };
  return lower_is("postgres") || lower_is("postgresql");
}

bool LooksLikeConnection(std::string_view text) {
  return text.find('=') != std::string_view::npos || HasServerScheme(text);
}

bool MentionsPassword(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.find("password") != std::string::npos;
}

bool IsRegularFile(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// libpq's isspace() in the C locale.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

using Span = std::pair<std::size_t, std::size_t>;  // [first, last)

// A key=value text, walked as libpq's conninfo_parse does. `keywords` gets
// every word shaped as libpq's keywords are that stands before its "=" (what
// a message may name: a misspelt keyword).
void KeywordSpans(std::string_view t, std::vector<Span>* spans, std::vector<std::string>* keywords) {
  auto keyword_shaped = [](std::string_view k) {
    return !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
  };
  std::size_t i = 0;
  while (i < t.size()) {
    if (Space(t[i])) {
      ++i;
      continue;
    }
    const std::size_t key_start = i;
    while (i < t.size() && t[i] != '=' && !Space(t[i])) ++i;
    const std::string_view key = t.substr(key_start, i - key_start);
    while (i < t.size() && Space(t[i])) ++i;
    if (i >= t.size() || t[i] != '=') return;  // libpq: missing "="
    ++i;
    while (i < t.size() && Space(t[i])) ++i;
    if (keywords != nullptr && keyword_shaped(key)) keywords->emplace_back(key);
    const std::size_t value_start = i;
    if (i < t.size() && t[i] == '\'') {
      for (++i; i < t.size() && t[i] != '\''; ++i) {
        if (t[i] == '\\' && i + 1 < t.size()) ++i;
      }
      if (i < t.size()) ++i;
    } else {
      for (; i < t.size() && !Space(t[i]); ++i) {
        if (t[i] == '\\' && i + 1 < t.size()) ++i;
      }
    }
    if (IsSecretKeyword(key)) spans->emplace_back(value_start, i);
  }
}

// A URI, walked as libpq's conninfo_uri_parse_options does: the user part
// runs to the first "@" before any "/" (so a "?" or "#" inside a password
// belongs to it), the password from its first ":"; then the parameters after
// the first "?", split at "&", their names percent-decoded.
void UriSpans(std::string_view t, std::vector<Span>* spans) {
  const std::size_t start = t.find("://") + 3;
  std::size_t p = start;
  while (p < t.size() && t[p] != '@' && t[p] != '/') ++p;
  std::size_t netloc = start;
  if (p < t.size() && t[p] == '@') {
    const std::size_t colon = t.find(':', start);
    if (colon != std::string_view::npos && colon < p) spans->emplace_back(colon + 1, p);
    netloc = p + 1;
  } else if (const std::size_t at = t.substr(0, t.find('?', start)).rfind('@');
             at != std::string_view::npos && at > start) {
    // A "/" written unencoded in a password (base64 has them) ends libpq's
    // user part early: it reads the rest as host, port and database. What
    // stands between the first ":" and the last "@" is masked all the same.
    const std::size_t colon = t.find(':', start);
    if (colon != std::string_view::npos && colon < at) spans->emplace_back(colon + 1, at);
    netloc = at + 1;
  }
  const std::size_t query = t.find('?', netloc);
  if (query == std::string_view::npos) return;
  for (std::size_t at = query + 1; at <= t.size();) {
    std::size_t end = t.find('&', at);
    if (end == std::string_view::npos) end = t.size();
    const std::string_view param = t.substr(at, end - at);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && IsSecretKeyword(PercentDecoded(param.substr(0, eq)))) {
      spans->emplace_back(at + eq + 1, end);
    }
    at = end + 1;
  }
}

std::vector<Span> SecretSpans(std::string_view text, const PQconninfoOption* options);

// The secrets libpq reads from a text's options. A connection text given as
// the database name (a slip the server then names in "database ... does not
// exist") brings its own secrets, or is one whole when libpq cannot read it.
std::vector<std::string> ParsedSecrets(const PQconninfoOption* options, int depth = 0) {
  std::vector<std::string> secrets;
  for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    if (IsSecretOption(*o)) {
      secrets.emplace_back(o->val);
    } else if (std::string_view(o->keyword) == "dbname" && LooksLikeConnection(o->val)) {
      const Parsed nested = Parse(o->val);
      if (!nested.options || depth >= 2) {
        secrets.emplace_back(o->val);
        continue;
      }
      for (std::string& n : ParsedSecrets(nested.options.get(), depth + 1)) secrets.push_back(std::move(n));
      for (const auto& [first, last] : SecretSpans(o->val, nested.options.get())) {
        secrets.emplace_back(std::string_view(o->val).substr(first, last - first));
      }
    }
  }
  return secrets;
}

// Where the secrets of a text stand: the walk's spans, and every other copy
// of a secret libpq found (a user named like the password, say).
std::vector<Span> SecretSpans(std::string_view text, const PQconninfoOption* options) {
  std::vector<Span> spans;
  if (IsUri(text)) {
    UriSpans(text, &spans);
  } else {
    KeywordSpans(text, &spans, nullptr);
  }
  for (const std::string& v : ParsedSecrets(options)) {
    if (v.size() < 3) continue;  // too short to look for without masking ordinary words
    for (std::size_t at = text.find(v); at != std::string_view::npos; at = text.find(v, at + 1)) {
      spans.emplace_back(at, at + v.size());
    }
  }
  std::sort(spans.begin(), spans.end());
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, s.second);
    } else if (s.second > s.first) {
      merged.push_back(s);
    }
  }
  return merged;
}

std::string Masked(std::string_view text, const std::vector<Span>& spans, bool same_length) {
  std::string out;
  std::size_t at = 0;
  for (const auto& [first, last] : spans) {
    out.append(text.substr(at, first - at));
    out += same_length ? std::string(last - first, '*') : std::string("***");
    at = last;
  }
  out.append(text.substr(at));
  return out;
}

// True when libpq reads no secret out of `masked`: each is absent, or only
// "*".
bool HoldsNoSecret(std::string_view masked) {
  const Parsed p = Parse(masked);
  if (!p.options) return false;
  for (const PQconninfoOption* o = p.options.get(); o->keyword != nullptr; ++o) {
    if (IsSecretOption(*o) && o->val != nullptr &&
        std::string_view(o->val).find_first_not_of('*') != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The parsed options as a key=value text, secrets as "***".
std::string Rebuilt(const PQconninfoOption* options) {
  std::string out;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    std::string value;
    if (IsSecretOption(*o)) {
      value = "***";
    } else {
      value = "'";
      for (const char* c = o->val; *c != '\0'; ++c) {
        if (*c == '\'' || *c == '\\') value += '\\';
        value += *c;
      }
      value += "'";
    }
    out += fmt::format("{}{}={}", out.empty() ? "" : " ", o->keyword, value);
  }
  return out;
}

// libpq's complaint about a text it cannot parse, with every part of the
// text it quotes masked: only punctuation it names ("=", "]") and the
// keywords that stand before their "=" stay.
std::string MaskedComplaint(std::string_view message, std::string_view text) {
  std::string m(message);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  std::vector<std::string> kept = {"\"=\"", "\"]\"", "\":\"", "\"/\""};
  if (!IsUri(text)) {
    std::vector<Span> unused;
    std::vector<std::string> keywords;
    KeywordSpans(text, &unused, &keywords);
    for (const std::string& k : keywords) kept.push_back("\"" + k + "\"");
  }
  // Kept citations are set aside, then everything from the first remaining
  // quote to the last is masked: a quoted part may itself hold quotes.
  std::vector<std::string> aside;
  for (const std::string& k : kept) {
    for (std::size_t at = m.find(k); at != std::string::npos; at = m.find(k, at + 1)) {
      const std::string mark = fmt::format("\x01{}\x02", aside.size());
      aside.push_back(k);
      m.replace(at, k.size(), mark);
    }
  }
  const std::size_t first = m.find('"');
  const std::size_t last = m.rfind('"');
  if (first != std::string::npos) {
    m.replace(first, (last == first ? m.size() : last + 1) - first, "\"***\"");
  }
  for (std::size_t i = 0; i < aside.size(); ++i) {
    const std::string mark = fmt::format("\x01{}\x02", i);
    if (const std::size_t at = m.find(mark); at != std::string::npos) m.replace(at, mark.size(), aside[i]);
  }
  return m;
}

}  // namespace

DatabaseText KindOfDatabaseText(std::string_view text) {
  if (!LooksLikeConnection(text)) return DatabaseText::kFile;
  if (Parse(text).options) return DatabaseText::kServer;
  // An existing file whose name holds "=" stays a file, unless the name
  // reads as holding a password: then it is a connection text gone wrong
  // (and a file of that name, one made by mistake).
  if (!IsUri(text) && !MentionsPassword(text) && IsRegularFile(text)) return DatabaseText::kFile;
  return DatabaseText::kBadServerText;
}

bool IsServerText(std::string_view text) { return KindOfDatabaseText(text) == DatabaseText::kServer; }

std::string RedactConnection(std::string_view text) {
  switch (KindOfDatabaseText(text)) {
    case DatabaseText::kFile:
      return std::string(text);
    case DatabaseText::kBadServerText:
      return _("(connection text not shown)");
    case DatabaseText::kServer:
      break;
  }
  const Parsed p = Parse(text);
  const std::string masked = Masked(text, SecretSpans(text, p.options.get()), false);
  return HoldsNoSecret(masked) ? masked : Rebuilt(p.options.get());
}

void MaskPassword(char* text) {
  if (text == nullptr) return;
  std::string_view t(text);
  const std::size_t skip = t.starts_with("--db=") ? 5 : 0;
  t.remove_prefix(skip);
  std::string masked;
  switch (KindOfDatabaseText(t)) {
    case DatabaseText::kFile:
      return;
    case DatabaseText::kBadServerText:
      // Where its secret stands is not known.
      masked.assign(t.size(), '*');
      break;
    case DatabaseText::kServer: {
      const Parsed p = Parse(t);
      masked = Masked(t, SecretSpans(t, p.options.get()), true);
      if (!HoldsNoSecret(masked)) masked.assign(t.size(), '*');
      break;
    }
  }
  std::copy(masked.begin(), masked.end(), text + skip);
}

std::vector<std::string> SecretsOf(std::string_view text) {
  std::vector<std::string> secrets;
  const Parsed p = Parse(text);
  secrets = ParsedSecrets(p.options.get());
  // The forms in which they are written too (percent-encoded, quoted), and
  // the pieces libpq may take for a port or host when a "/" split one.
  for (const auto& [first, last] : SecretSpans(text, p.options.get())) {
    const std::string_view written = text.substr(first, last - first);
    secrets.emplace_back(written);
    for (std::size_t at = 0; written.find('/') != std::string_view::npos && at < written.size();) {
      const std::size_t end = std::min(written.find('/', at), written.size());
      if (end > at) secrets.emplace_back(written.substr(at, end - at));
      at = end + 1;
    }
  }
  // Longest first: a secret inside another is then masked with it.
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  return secrets;
}

std::string ScrubSecrets(std::string_view message, const std::vector<std::string>& secrets) {
  std::string m(message);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    // A short one only where a message quotes it whole: elsewhere it is as
    // likely a piece of an ordinary word.
    const std::string target = s.size() >= 3 ? s : "\"" + s + "\"";
    const std::string with = s.size() >= 3 ? "***" : "\"***\"";
    for (std::size_t at = m.find(target); at != std::string::npos; at = m.find(target, at + with.size())) {
      m.replace(at, target.size(), with);
    }
  }
  return m;
}

Status RefuseConnectionText(std::string_view text) {
  const Parsed p = Parse(text);
  std::vector<std::string> written;  // the secrets as far as the walk finds them
  for (const auto& [first, last] : SecretSpans(text, nullptr)) written.emplace_back(text.substr(first, last - first));
  const std::string why = p.error.empty()
                              ? std::string(_("PostgreSQL's client library (libpq.so.5) cannot be loaded"))
                              : ScrubSecrets(MaskedComplaint(p.error, text), written);
  return Status::Invalid(fmt::format(
      fmt::runtime(_("database: not a valid PostgreSQL connection text ({}); it is not shown, as it may hold a "
                     "password")),
      why));
}

}  // namespace qelba::dict
