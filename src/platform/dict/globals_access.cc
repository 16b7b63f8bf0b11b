/*
 * Reaches the process-wide globals through a table that maps each name to a pair of closures, one
 * reading the value as text and one storing it from text. GetGlobal and SetGlobal look the name up
 * in upper case and call the matching closure, and numbers pass through ParseNumber before
 * anything is stored.
 */
#include "platform/dict/globals_access.h"

#include <charconv>
#include <functional>
#include <limits>
#include <map>

namespace qelba::dict {
namespace {

struct Access {
  std::function<std::string()> get;
  std::function<bool(std::string_view)> set;
};

// A number that does not fit the field is refused, not wrapped: 65536
// copies once became 0.
template <class T>
bool ParseNumber(std::string_view v, T* out) {
  // Parsed wide first, so that the range check below sees the true value: 40000 for an int16_t
  // field arrives whole and is refused, as its limit is 32767.
  long long n = 0;
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars stops at the first character it cannot use, so "12a" gives 12 with the pointer
  // short of the end; an empty or blank text fails with an error code.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return false;
  if (n < static_cast<long long>(std::numeric_limits<T>::min()) ||
      n > static_cast<long long>(std::numeric_limits<T>::max())) {
    return false;
  }
  *out = static_cast<T>(n);
  return true;
}

template <class G>
Access TextAccess(G& g) {
  // Storing a text always succeeds; one too long is cut by Set.
  return {[&g] { return g.Get(); }, [&g](std::string_view v) {
            g.Set(v);
            return true;
          }};
}

template <class T>
Access NumberAccess(T& n) {
  return {[&n] { return std::to_string(n); }, [&n](std::string_view v) { return ParseNumber(v, &n); }};
}

template <class T>
Access NumberAccess(std::atomic<T>& n) {
  return {[&n] { return std::to_string(n.load()); }, [&n](std::string_view v) {
            T parsed{};
            // The atomic is written only after a full parse, so a refused text leaves the old
            // value.
            if (!ParseNumber(v, &parsed)) return false;
            n = parsed;
            return true;
          }};
}

const std::map<std::string, Access, std::less<>>& Table() {
  // Built once, on the first lookup, and only read afterwards, so lookups need no lock; the
  // closures refer to the globals themselves, which are static too.
  static const std::map<std::string, Access, std::less<>> table = [] {
    Globals& g = SharedGlobals();
    return std::map<std::string, Access, std::less<>>{
        {"GLO:EMPRESA", TextAccess(g.empresa)},     {"GLO:USUARIO", TextAccess(g.usuario)},
        {"GLO:FECHA", NumberAccess(g.fecha)},       {"GLO:HORA", NumberAccess(g.hora)},
        {"SYF:PROCESO", TextAccess(g.proceso)},     {"SYF:DESTINO", TextAccess(g.destino)},
        {"SYF:GENPRINT", TextAccess(g.genprint)},   {"SYF:SAVPRINTER", TextAccess(g.savprinter)},
        {"SYF:TMPFILE", TextAccess(g.tmpfile)},     {"SYF:NCOPIAS", NumberAccess(g.ncopias)},
        {"SYF:SLCFONT", NumberAccess(g.slcfont)},   {"SYF:TYPEFACE", TextAccess(g.typeface)},
        {"SYF:FONTSIZE", NumberAccess(g.fontsize)}, {"SYF:FONTCOLOR", NumberAccess(g.fontcolor)},
        {"SYF:FONTSTYLE", NumberAccess(g.fontstyle)}, {"SYF:LANDSCAPE", NumberAccess(g.landscape)},
    };
  }();
  return table;
}

}  // namespace

std::optional<std::string> GetGlobal(std::string_view name) {
  // The keys are in upper case, so "glo:fecha" finds GLO:FECHA; a key added in lower case would
  // never match.
  const auto it = Table().find(Upper(name));
  if (it == Table().end()) return std::nullopt;
  return it->second.get();
}

bool SetGlobal(std::string_view name, std::string_view value) {
  const auto it = Table().find(Upper(name));
  return it != Table().end() && it->second.set(value);
}

}  // namespace qelba::dict
