// HTML made on the server. Every text that did not come from this file's
// caller as markup (names, codes, messages, the database's values) goes
// through Escape, the one escaping function of the web office.
#pragma once

#include <string>
#include <string_view>

namespace qelba::web {

struct Request;

// Text as HTML text or as a quoted attribute value: & < > " ' escaped.
std::string Escape(std::string_view text);

// A path segment or query value percent-encoded (RFC 3986 unreserved kept).
std::string UrlEncode(std::string_view text);
// Percent-decoding; '+' is a space only when `plus_is_space` (query and
// form values). False when the text holds a malformed escape.
bool UrlDecode(std::string_view text, bool plus_is_space, std::string* out);

// A whole page: the header with the search box, the language switch and the
// signed-in user, then `body` (markup the caller made with Escape). The
// title is text, escaped here. The session's CSRF token is put in a meta
// tag for the page's scripts.
std::string Page(const Request& request, std::string_view title, std::string_view body);

}  // namespace qelba::web
