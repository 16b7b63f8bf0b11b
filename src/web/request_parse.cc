/*
 * Turns raw request text into values the server can use, with no state shared between the
 * functions. Decoding goes through Decode, which reports a malformed escape or a NUL as false for
 * the caller to pass on. The functions that pick a value do not fail: they fall back to a fixed
 * one, such as "es", "download" or "/".
 */
#include "web/request_parse.h"

#include <charconv>
#include <system_error>
#include <vector>

#include "web/html.h"

namespace qelba::web {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Looks for the NUL after decoding, since "%00" becomes one only then.
bool Decode(std::string_view text, bool plus, std::string* out) {
  return UrlDecode(text, plus, out) && out->find('\0') == std::string::npos;
}

}  // namespace

bool AddEncodedPair(std::string_view name, std::string_view value, std::map<std::string, std::string>* out) {
  std::string n, v;
  if (!Decode(name, false, &n) || !Decode(value, false, &v)) return false;
  if (!n.empty()) out->emplace(std::move(n), std::move(v));
  return true;
}

bool ParseFormText(std::string_view text, std::map<std::string, std::string>* out) {
  // Pairs read before a malformed one stay in `out` when this returns false. An empty pair, as in
  // "a=1&&b", is skipped, and "b" gets an empty value.
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Split before decoding, at the first '=': "a=b=c" has the value "b=c", and an escaped '&' or
    // '=' stays inside its value.
    const auto eq = pair.find('=');
    std::string n, v;
    if (!Decode(pair.substr(0, eq), true, &n)) return false;
    if (eq != std::string_view::npos && !Decode(pair.substr(eq + 1), true, &v)) return false;
    if (!n.empty()) out->emplace(std::move(n), std::move(v));
  }
  return true;
}

bool PathWellFormed(std::string_view path) {
  std::string decoded;
  return Decode(path, false, &decoded);
}

std::string ChooseLanguage(std::string_view asked, std::string_view cookie, std::string_view accept_language) {
  for (const std::string_view s : {asked, cookie}) {
    if (s == "es" || s == "en") return std::string(s);
  }
  std::string best = "es";
  double best_q = 0;
  while (!accept_language.empty()) {
    const auto comma = accept_language.find(',');
    std::string_view item = Trim(accept_language.substr(0, comma));
    accept_language = comma == std::string_view::npos ? std::string_view() : accept_language.substr(comma + 1);
    double q = 1;
    if (const auto semi = item.find(';'); semi != std::string_view::npos) {
      std::string_view param = Trim(item.substr(semi + 1));
      item = Trim(item.substr(0, semi));
      // from_chars, not strtod: the weight's point is a point in every locale.
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=' &&
          std::from_chars(param.data() + 2, param.data() + param.size(), q).ec != std::errc())
        q = 0;
    }
    const std::string tag = Lower(item.substr(0, item.find('-')));
    // Strictly greater, from a start of 0: a weight of 0 is not chosen and equal weights keep the
    // earlier. "fr, en;q=0.8, es;q=0.5" skips fr, takes en at 0.8 and leaves es.
    if ((tag == "es" || tag == "en") && q > best_q) {
      best = tag;
      best_q = q;
    }
  }
  return best;
}

std::string SafeFileName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // Judged byte by byte, so a two-byte UTF-8 letter becomes "__"; "../a" turns into ".._a" and
    // then, without its dots, "_a".
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    out += plain ? c : '_';
  }
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  if (out.size() > 128) out.resize(128);
  return out.empty() ? "download" : out;
}

std::string LocalReturn(std::string_view next) {
  // A browser reads a second '/' or '\' as the start of a host name, which would lead to another
  // site.
  if (next.size() < 2 || next.size() > 2000 || next[0] != '/' || next[1] == '/' || next[1] == '\\') return "/";
  for (const char ch : next) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c == 0x7f || c == '\\') return "/";
  }
  return std::string(next);
}

std::string MediaType(std::string_view content_type) {
  return Lower(Trim(content_type.substr(0, content_type.find(';'))));
}

}  // namespace qelba::web
