/*
 * Converts a code given on the command line into the bytes a host key field holds, or refuses it
 * with a reason.
 */
#include "cli/host_code.h"

#include <fmt/format.h>

#include "platform/encoding.h"
#include "platform/fields.h"

namespace qelba::cli {

std::optional<std::string> HostCode(const std::string& value, const dict::Field& field, const char* option,
                                    std::string* why) {
  const auto cp1252 = Utf8ToCp1252Exact(value);
  if (!cp1252) {
    *why = fmt::format("{} {} holds a character that the host's code page (1252) cannot hold", option, value);
    return std::nullopt;
  }
  // A kZText field holds one character less than its width: width 9 leaves 8. Length is measured
  // after conversion and trimming, so trailing blanks cannot make a code too long.
  const std::size_t capacity = field.type == dict::FieldType::kZText ? field.width - 1 : field.width;
  const std::string_view code = TrimRight(*cp1252);
  if (code.size() > capacity) {
    *why = fmt::format("{} {} is longer than the {} characters the host keeps for it", option, value, capacity);
    return std::nullopt;
  }
  return std::string(code);
}

}  // namespace qelba::cli
