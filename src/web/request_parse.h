// The parts of an HTTP request the server reads itself, as plain functions
// of text, so each can be tested without a connection.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qelba::web {

// Adds the decoded name=value pairs of a query string or of an
// application/x-www-form-urlencoded body to `out`; a name already there
// keeps its first value. False when a name or value holds a malformed
// escape or a NUL.
bool ParseFormText(std::string_view text, std::map<std::string, std::string>* out);

// Adds one pair whose name and value are still percent-encoded (the
// query's, as the HTTP library splits it, '+' already a space).
bool AddEncodedPair(std::string_view name, std::string_view value, std::map<std::string, std::string>* out);

// Whether a path as sent decodes cleanly (no malformed escape, no NUL).
bool PathWellFormed(std::string_view path);

// The language of a request's texts, "es" or "en": `asked` (?lang=) when it
// is one of them, else `cookie`, else the first of them in Accept-Language
// by its weights, else "es".
std::string ChooseLanguage(std::string_view asked, std::string_view cookie, std::string_view accept_language);

// A file name a browser may be offered: letters, digits, '.', '-', '_'
// kept, anything else '_', no leading dot; "download" when nothing is left.
std::string SafeFileName(std::string_view name);

// Where a sign-in may send the browser back to: `next` when it is a path
// of this server ("/loans/1001/P-1?as-of=..."), else "/". Another site's
// address ("//evil.example", "https://...", "/\\evil") never passes.
std::string LocalReturn(std::string_view next);

// The media type of a body, lower case, without its parameters.
std::string MediaType(std::string_view content_type);

}  // namespace qelba::web
