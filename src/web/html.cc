/*
 * Turns text into markup and addresses, and builds the frame around each page. Page escapes the
 * title, user, token and query it inserts, but adds the body as it stands, so callers must escape
 * the values inside it. UrlEncode and UrlDecode work byte by byte on percent escapes. ErrorPage
 * wraps one sentence in the same frame, and the Request lookups give pages their query and form
 * values.
 */
#include "web/html.h"

#include <cstdio>

#include "platform/messages.h"
#include "web/http.h"

namespace qelba::web {

// One pass, so the ampersands it writes are not escaped again. Calling it twice does change the
// text: "<" becomes "&lt;", then "&amp;lt;".
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Encodes "/", "?" and "&" as well, so it is for single parts and not whole paths.
std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // A byte above 127 may be negative as a char and would index before kHex. As unsigned, the
    // UTF-8 bytes of "ñ" give %C3%B1.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Clears out first, so out must not hold the text being read. After a false return it keeps what
// was decoded before the bad escape.
bool UrlDecode(std::string_view text, bool plus_is_space, std::string* out) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must be there: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return false;
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      *out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      *out += ' ';
    } else {
      *out += c;
    }
  }
  return true;
}

std::string Page(const Request& request, std::string_view title, std::string_view body) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"" + Escape(request.language.empty() ? "es" : request.language) +
                     "\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                     "<meta name=\"csrf-token\" content=\"" + Escape(request.csrf_token) + "\">\n"
                     "<title>" + Escape(title) + "</title>\n"
                     "<link rel=\"stylesheet\" href=\"/static/office.css\">\n"
                     "<script src=\"/static/office.js\" defer></script>\n</head>\n<body>\n<header>\n"
                     "<a class=\"home\" href=\"/\">qelba</a>\n"
                     "<form class=\"search\" action=\"/loans\" method=\"get\"><input name=\"q\" type=\"search\" value=\"" +
                     Escape(request.Query("q")) + "\" aria-label=\"" + Escape(_("Search")) + "\" placeholder=\"" +
                     Escape(_("Search")) + "\"></form>\n";
  // The switch keeps the page the clerk is on, its query and all.
  const std::string other = request.language == "en" ? "es" : "en";
  // A path of another form ("//host/...") would lead off the site.
  const bool own = request.path.size() >= 1 && request.path[0] == '/' && request.path.rfind("//", 0) != 0 &&
                   request.path.find('\\') == std::string::npos;
  std::string here = own ? request.path : "/";
  char joint = '?';
  // The old lang is left out so that the new one is the only one: /loans?q=ana&lang=en on an
  // English page becomes /loans?q=ana&lang=es.
  for (const auto& [name, value] : request.query) {
    if (name == "lang") continue;
    here += joint + UrlEncode(name) + "=" + UrlEncode(value);
    joint = '&';
  }
  here += joint + std::string("lang=") + other;
  page += "<a class=\"language\" href=\"" + Escape(here) + "\" hreflang=\"" + other + "\">" +
          (other == "en" ? "English" : "Español") + "</a>\n";
  // Signing out is a POST, so its form carries the session's token.
  if (!request.user.empty()) {
    page += "<span class=\"user\">" + Escape(request.user) + "</span>\n";
    page += "<form class=\"logout\" method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"csrf\" value=\"" +
            Escape(request.csrf_token) + "\"><button id=\"logout\" type=\"submit\">" + Escape(_("Sign out")) +
            "</button></form>\n";
  }
  page += "</header>\n<main>\n<h1>" + Escape(title) + "</h1>\n";
  page += body;
  page += "\n</main>\n</body>\n</html>\n";
  return page;
}

// An absent name and an empty value look the same here; a caller that must tell them apart
// searches the map itself.
std::string Request::Query(const std::string& name) const {
  const auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

std::string Request::Form(const std::string& name) const {
  const auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

// The status number serves as title and heading.
Response ErrorPage(const Request& request, int status, const std::string& text) {
  Response r;
  r.status = status;
  r.body = Page(request, std::to_string(status), "<p class=\"error\">" + Escape(text) + "</p>");
  return r;
}

}  // namespace qelba::web
