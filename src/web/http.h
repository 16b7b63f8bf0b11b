// What the web office's pages see of a request and give back. The server
// (server.cc) turns the HTTP exchange into a Request, checks who asks, and
// sends the Response; the pages never touch the connection.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qelba::web {

struct Site;

enum class Role { kNone, kClerk, kAdministrator };

struct Upload {
  std::string field;         // the form field's name
  std::string filename;      // as the browser sent it: never used as a path
  std::string content_type;
  std::string bytes;
};

struct Request {
  std::string method;                        // "GET", "POST", ...
  std::string path;                          // as sent, without the query
  std::vector<std::string> params;           // the route's {...} segments, percent-decoded
  std::map<std::string, std::string> query;  // decoded; a repeated name keeps its first value
  std::map<std::string, std::string> form;   // decoded fields of a POST body
  // Files of a multipart POST body; a body of any type but a form comes
  // whole as one upload whose field and filename are empty.
  std::vector<Upload> uploads;
  std::map<std::string, std::string> headers;  // names in lower case; a repeated name keeps its first value
  std::map<std::string, std::string> cookies;  // of the Cookie header
  std::string client;                          // the asker's address ("127.0.0.1", "::1")

  // Who asks: set by the server once the session is known.
  std::string user;
  Role role = Role::kNone;
  std::string csrf_token;  // the session's, for the forms a page writes
  std::string language;    // "es" or "en": the texts of this request are in it

  const Site* site = nullptr;  // the server's settings and shared state

  // The value of a query or form field, or "" when absent.
  std::string Query(const std::string& name) const;
  std::string Form(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // A response that is sent as it is made (live progress): called again
  // and again on a thread of its own (so a slow stream holds up no other
  // request), it blocks until it has the next piece, and returns none at
  // the end. When set, `body` is sent first. It must not refer to the
  // Request, which is gone once the handler returns; it should end soon
  // after *site->stopping is set, since the server waits for it to stop.
  std::function<std::optional<std::string>()> stream;
  // A download: the file name the browser is offered (Content-Disposition).
  std::string download_name;
};

using Handler = Response (*)(const Request&);

// A plain page for a refusal or a fault: the status and one sentence,
// escaped, in the request's language.
Response ErrorPage(const Request& request, int status, const std::string& text);

}  // namespace qelba::web
