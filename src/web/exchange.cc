// One request, from the library's first callback to the answer: the checks
// of who asks and what for, the body, the page.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "platform/messages.h"
#include "web/exchange.h"
#include "web/html.h"
#include "web/request_parse.h"

namespace qelba::web {

namespace {

// Ties the processor to the exchange, so a request dropped halfway frees it too. The result of the
// destroy call is lost here; Answer therefore releases the pointer and destroys it by hand when it
// needs that result.
struct PostProcessorDeleter {
  void operator()(MHD_PostProcessor* p) const { MHD_destroy_post_processor(p); }
};

}  // namespace

// What one request gathers between callbacks. BeginExchange allocates it, Answer fills it and
// EndExchange deletes it. The multipart processor holds its address, so it must stay where it is
// while the body is read.
struct Exchange {
  Request request;
  const Route* route = nullptr;
  std::string host;
  bool head = false;
  enum class Body { kNone, kForm, kMultipart, kOther } body_kind = Body::kNone;
  std::string body;  // an urlencoded body until it is parsed, or one of another type
  std::string media;
  // Counts the bytes that are thrown away too, since both limits in Answer are measured against
  // it.
  std::size_t received = 0;
  bool too_large = false;
  // Also set by a malformed query, before any body has come.
  bool bad_body = false;
  std::unique_ptr<MHD_PostProcessor, PostProcessorDeleter> multipart;
  std::string last_field;  // the multipart field whose data came last
  // Settled at a field's first piece and valid for its later ones; false for a repeated plain
  // field, whose data is then dropped.
  bool last_field_kept = false;
};

namespace {

// Takes headers and cookies alike, so names of both must be looked up in lower case. emplace
// leaves an existing entry alone, which keeps the first value of a repeated name.
MHD_Result CollectFirst(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* out = static_cast<std::map<std::string, std::string>*>(cls);
  std::string name = key == nullptr ? "" : key;
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  out->emplace(std::move(name), value == nullptr ? "" : value);
  return MHD_YES;
}

struct QueryCollector {
  std::map<std::string, std::string>* out;
  bool ok = true;
};

// A malformed pair clears ok for good, but the walk goes on; BeginExchange looks at ok once it is
// over.
MHD_Result CollectQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* q = static_cast<QueryCollector*>(cls);
  if (!AddEncodedPair(key == nullptr ? "" : key, value == nullptr ? "" : value, q->out)) q->ok = false;
  return MHD_YES;
}

// The address without its port, or "-" when the library has none or the family is neither IPv4 nor
// IPv6.
std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return "-";
  char text[INET6_ADDRSTRLEN] = "-";
  const sockaddr* a = info->client_addr;
  if (a->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  } else if (a->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Called by the post processor with a part's data in pieces, where off is the piece's place in the
// part. A part with a filename becomes an upload, any other a form field. Two files under one name
// give two uploads; two plain fields a=1 and a=2 leave a=1.
MHD_Result KeepMultipart(void* cls, MHD_ValueKind, const char* key, const char* filename, const char* content_type,
                         const char*, const char* data, uint64_t off, size_t size) {
  auto* x = static_cast<Exchange*>(cls);
  const std::string name = key == nullptr ? "" : key;
  if (off == 0) {
    x->last_field = name;
    if (filename != nullptr) {
      x->request.uploads.push_back(Upload{name, filename, content_type == nullptr ? "" : content_type, {}});
      x->last_field_kept = true;
    } else {
      x->last_field_kept = x->request.form.emplace(name, std::string()).second;
    }
  }
  // The entry is made above, before the size is looked at, so an empty field or file still shows
  // up in the request.
  if (!x->last_field_kept || size == 0) return MHD_YES;
  if (filename != nullptr) {
    // The pieces of a part come one after another, so the upload opened at offset 0 is still the
    // last.
    x->request.uploads.back().bytes.append(data, size);
  } else {
    x->request.form[name].append(data, size);
  }
  return MHD_YES;
}

// The most a request's body may hold. Before a sign-in only the sign-in
// form is taken, a few fields: nobody signed in may make the server hold
// an upload's worth of memory on each of its connections.
constexpr std::size_t kMostBodyUnsigned = 64 * 1024;
// The smaller value wins before sign-in: an upload limit of 32 KiB stays 32 KiB, one of 10 MiB
// becomes 64 KiB.
std::size_t BodyLimit(const Server::Core& core, const Request& r) {
  return r.role == Role::kNone ? std::min(kMostBodyUnsigned, core.settings.upload_limit) : core.settings.upload_limit;
}

// Must give an answer even when the page cannot be made: if setting the language or ErrorPage
// throws, the same sentence goes out as plain text, where it needs no escaping.
Response Refusal(const Request& request, int status, const std::string& text) {
  try {
    messages::ThreadLanguage language(request.language.empty() ? "es" : request.language);
    return ErrorPage(request, status, text);
  } catch (...) {
    Response r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = text + "\n";
    return r;
  }
}

// A 303 has the browser fetch the new address with GET. The address goes into the header as it
// stands, so the caller must have percent-encoded it.
Response RedirectTo(const std::string& where) {
  Response r;
  r.status = 303;
  r.headers.emplace_back("Location", where);
  r.body = "<!DOCTYPE html>\n<p><a href=\"" + Escape(where) + "\">" + Escape(where) + "</a></p>\n";
  return r;
}

// The checks made as soon as the headers are in: an answer when the request
// goes no further.
std::optional<Response> Admit(Server::Core& core, Exchange& x) {
  Request& r = x.request;
  if (core.stopping()) return Refusal(r, 503, _("The office is closing; try again in a moment."));
  if (!core.access->HostAllowed(x.host))
    return Refusal(r, 421, _("This server does not answer to that address."));
  if (!PathWellFormed(r.path)) return Refusal(r, 400, _("The address holds a malformed escape."));
  bool known = false;
  // Fills params for the handler and sets known when the path exists under another method, which
  // parts the 405 below from the 404. Later calls of Answer rely on the route stored here.
  x.route = FindRoute(r.method, r.path, &r.params, &known, *core.routes);
  if (x.route == nullptr) {
    if (known) {
      Response refused = Refusal(r, 405, _("That address does not take this method."));
      std::string allow;
      // A 405 has to name the methods that do work, so each is tried on the same path with
      // throwaway params; a path with both gives "GET, POST".
      for (const char* m : {"GET", "POST"}) {
        std::vector<std::string> unused;
        bool also = false;
        if (FindRoute(m, r.path, &unused, &also, *core.routes) != nullptr) allow += allow.empty() ? m : std::string(", ") + m;
      }
      refused.headers.emplace_back("Allow", allow);
      return refused;
    }
    return Refusal(r, 404, _("There is no page at this address."));
  }
  // Only a read is sent to the sign-in, since a redirect would lose a POST's body; other methods
  // get the 401.
  if (x.route->least != Role::kNone && r.role == Role::kNone) {
    if (r.method == "GET" || r.method == "HEAD") {
      // The page asked for comes back after the sign-in (a bookmark, a
      // sent address).
      std::string back = r.path;
      char sep = '?';
      for (const auto& [k, v] : r.query) {
        back += sep + UrlEncode(k) + "=" + UrlEncode(v);
        sep = '&';
      }
      // Encoded a second time as a whole, so the address stays one value: /loans?q=ana becomes
      // /login?next=%2Floans%3Fq%3Dana.
      return RedirectTo(back == "/" ? "/login" : "/login?next=" + UrlEncode(back));
    }
    return Refusal(r, 401, _("Sign in first."));
  }
  // Relies on the order of the Role values, from none through clerk to administrator.
  if (r.role < x.route->least) return Refusal(r, 403, _("Your role may not use this page."));
  // Refuses on the declared length alone, before any body is read. A missing or non-numeric length
  // passes here, and Answer counts the bytes as they come.
  const auto length = r.headers.find("content-length");
  if (length != r.headers.end() && std::strtoull(length->second.c_str(), nullptr, 10) > BodyLimit(core, r))
    return Refusal(r, 413, _("The upload is larger than the server takes."));
  return std::nullopt;
}

}  // namespace

// Only gathers; the refusals wait for Answer. Headers, cookies and query are collected first
// because the choice of language and the session lookup work from them. The caller owns the result
// and must hand it to EndExchange.
Exchange* BeginExchange(Server::Core& core, MHD_Connection* connection, const char* url, const char* method) {
  auto x = std::make_unique<Exchange>();
  Request& r = x->request;
  r.method = method;
  r.path = url;
  r.site = core.site;
  r.client = ClientAddress(connection);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectFirst, &r.headers);
  MHD_get_connection_values(connection, MHD_COOKIE_KIND, &CollectFirst, &r.cookies);
  QueryCollector q{&r.query};
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectQuery, &q);
  // Kept until the first call of Answer, which turns it into a 400.
  x->bad_body = !q.ok;
  const auto host = r.headers.find("host");
  x->host = host == r.headers.end() ? "" : host->second;
  const auto cookie = r.cookies.find(kLanguageCookie);
  const auto accept = r.headers.find("accept-language");
  r.language = ChooseLanguage(r.Query("lang"), cookie == r.cookies.end() ? "" : cookie->second,
                              accept == r.headers.end() ? "" : accept->second);
  // Without a session the role stays kNone, which sends Admit to the sign-in and BodyLimit to the
  // smaller limit.
  if (const auto s = core.access->SessionOf(r)) {
    r.user = s->user;
    r.role = s->role;
    r.csrf_token = s->csrf;
  }
  const auto type = r.headers.find("content-type");
  const std::string media = type == r.headers.end() ? "" : MediaType(type->second);
  if (media == "application/x-www-form-urlencoded") x->body_kind = Exchange::Body::kForm;
  if (media == "multipart/form-data") x->body_kind = Exchange::Body::kMultipart;
  // Any other type, or none at all, is kept whole for methods that carry a body. A GET or HEAD
  // body of such a type is counted but not stored.
  if (x->body_kind == Exchange::Body::kNone && r.method != "GET" && r.method != "HEAD") x->body_kind = Exchange::Body::kOther;
  x->media = media;
  return x.release();
}

void EndExchange(Exchange* exchange) { delete exchange; }

// The first call checks the request and either refuses it or returns MHD_YES to let the body come.
// Each piece is then stored or dropped, and the call with no data finishes the body, checks the
// form token and runs the handler. A GET without a body goes from the first step to the last.
MHD_Result Answer(Server::Core& core, MHD_Connection* connection, Exchange& x, bool first, const char* data,
                  std::size_t* size) {
  Request& r = x.request;
  // The refusals' texts too are in the asker's language: they are made
  // here, before any page runs.
  const messages::ThreadLanguage language(r.language.empty() ? "es" : r.language);
  // A refusal before the body is read closes the connection, so the body
  // left unread is never taken for the next request.
  const bool body_pending = first && r.method != "GET" && r.method != "HEAD";
  if (first) {
    if (x.bad_body)
      return Send(core, connection, r.path, Refusal(r, 400, _("The address holds a malformed escape.")), body_pending);
    if (std::optional<Response> refusal = Admit(core, x))
      return Send(core, connection, r.path, std::move(*refusal), body_pending);
    if (x.body_kind == Exchange::Body::kMultipart) {
      // The third argument is the processor's buffer size, not a limit on the body. A null result,
      // as when the header names no boundary, is refused at once.
      x.multipart.reset(MHD_create_post_processor(connection, 64 * 1024, &KeepMultipart, &x));
      if (!x.multipart) return Send(core, connection, r.path, Refusal(r, 400, _("The form's body cannot be read.")), true);
    }
    return MHD_YES;
  }
  if (*size > 0) {
    x.received += *size;
    // A body past the limit is read to its end and thrown away, so the
    // client, still sending, gets the 413 rather than a reset connection;
    // one that goes on far past it is cut off.
    if (x.received > BodyLimit(core, r)) x.too_large = true;
    // Dividing the count avoids overflow in multiplying the limit. With a limit of 65536 bytes,
    // storing stops at 65537 and the connection is cut at 262148.
    if (x.received / 4 > BodyLimit(core, r)) return MHD_NO;
    if (!x.too_large && !x.bad_body) {
      if (x.body_kind == Exchange::Body::kForm || x.body_kind == Exchange::Body::kOther) x.body.append(data, *size);
      if (x.body_kind == Exchange::Body::kMultipart && MHD_post_process(x.multipart.get(), data, *size) != MHD_YES)
        x.bad_body = true;
    }
    *size = 0;
    return MHD_YES;
  }
  // Comes before any parsing, since a body past the limit was stored only in part.
  if (x.too_large) return Send(core, connection, r.path, Refusal(r, 413, _("The upload is larger than the server takes.")), true);
  if (x.body_kind == Exchange::Body::kForm && !ParseFormText(x.body, &r.form)) x.bad_body = true;
  if (x.body_kind == Exchange::Body::kOther && x.received > 0)
    r.uploads.push_back(Upload{"", "", x.media, std::move(x.body)});
  // The processor hands over what it still holds when it ends; a body cut
  // short before its closing boundary is refused.
  if (x.multipart && MHD_destroy_post_processor(x.multipart.release()) != MHD_YES) x.bad_body = true;
  // The text has been parsed or moved into an upload by now, so the handler runs without a second
  // copy.
  x.body.clear();
  if (x.bad_body) return Send(core, connection, r.path, Refusal(r, 400, _("The form's body cannot be read.")), true);
  // Has to wait for the whole body, because the token may be a form field. The header, when
  // present, wins over the field, even if it is empty.
  if (x.route->changes_state) {
    const auto header = r.headers.find("x-csrf-token");
    const std::string given = header != r.headers.end() ? header->second : r.Form("csrf");
    if (!SameSecret(given, r.csrf_token))
      return Send(core, connection, r.path, Refusal(r, 403, _("The form is stale or not from this office; reload the page.")), false);
  }
  Response response;
  try {
    response = x.route->handler(r);
  } catch (const std::exception& e) {
    // The exception's text goes to the server's log only; the client gets a general sentence.
    std::cerr << "qelba serve: " << r.method << " " << r.path << ": " << e.what() << "\n";
    response = Refusal(r, 500, _("Something went wrong on the server; the page could not be made."));
  } catch (...) {
    response = Refusal(r, 500, _("Something went wrong on the server; the page could not be made."));
  }
  // Remembers a language picked by the page's switch for 365 days (31536000 seconds). Other values
  // set nothing, and the refusals returned above carry no cookie.
  const auto asked = r.query.find("lang");
  if (asked != r.query.end() && (asked->second == "es" || asked->second == "en")) {
    response.headers.emplace_back("Set-Cookie", std::string(kLanguageCookie) + "=" + asked->second +
                                                    "; Path=/; SameSite=Strict; Max-Age=31536000" +
                                                    (core.tls ? "; Secure" : ""));
  }
  return Send(core, connection, r.path, std::move(response), false);
}

}  // namespace qelba::web
