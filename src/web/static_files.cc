// The page's own files, served from the copies built into the program: the
// name asked for is looked up in their table and never becomes a path.
#include <array>
#include <map>
#include <string_view>

#include "platform/messages.h"
#include "platform/sha256.h"
#include "web/html.h"
#include "web/pages.h"
#include "web/static_data.h"

namespace qelba::web {

namespace {

// Compares the name's ending with case, so "a.CSS" falls through to the general binary type.
const char* TypeOf(std::string_view name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".css", "text/css; charset=utf-8"},     {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},               {".png", "image/png"},
      {".ico", "image/x-icon"},                {".woff2", "font/woff2"},
      {".json", "application/json"},           {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ending, type] : kTypes) {
    if (name.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

// `bytes` looks into the embedded table and `type` at a string literal; neither is owned, so only
// the tag takes memory of its own.
struct Served {
  std::string_view bytes;
  const char* type;
  std::string etag;
};

// Built at the first call and unchanged afterwards. C++ makes the initialisation of a local static
// wait for one thread, so later lookups need no lock.
const std::map<std::string, Served, std::less<>>& Files() {
  static const std::map<std::string, Served, std::less<>> files = [] {
    std::map<std::string, Served, std::less<>> out;
    for (const StaticData& f : EmbeddedFiles()) {
      const std::string_view bytes(reinterpret_cast<const char*>(f.bytes), f.size);
      Sha256 hash;
      hash.Update(bytes);
      const std::array<std::uint8_t, 32> digest = hash.Finish();
      std::string etag = "\"";
      static constexpr char kHex[] = "0123456789abcdef";
      // Twelve bytes of the digest make 24 hex digits, high half first: 0xaf adds "a", then "f".
      // New content thus gets a new tag.
      for (std::size_t i = 0; i < 12; ++i) {
        etag += kHex[digest[i] >> 4];
        etag += kHex[digest[i] & 15];
      }
      out.emplace(f.name, Served{bytes, TypeOf(f.name), etag + "\""});
    }
    return out;
  }();
  return files;
}

}  // namespace

Response StaticFile(const Request& request) {
  // params[0] may be read only when there is a parameter; without one the answer is the same 404
  // as for an unknown name.
  const auto it = request.params.empty() ? Files().end() : Files().find(request.params[0]);
  if (it == Files().end()) return ErrorPage(request, 404, _("There is no page at this address."));
  Response r;
  r.content_type = it->second.type;
  r.headers.emplace_back("ETag", it->second.etag);
  // "no-cache" lets the browser keep its copy but makes it ask each time; the ETag then turns an
  // unchanged file into a short 304.
  r.headers.emplace_back("Cache-Control", "no-cache");
  // The header may list several tags or put W/ before one, so the tag is searched for within it.
  // Its quotes are part of the search and keep it from matching a piece of a longer tag.
  const auto match = request.headers.find("if-none-match");
  if (match != request.headers.end() && match->second.find(it->second.etag) != std::string::npos) {
    r.status = 304;
    return r;
  }
  r.body = std::string(it->second.bytes);
  return r;
}

}  // namespace qelba::web
