// JSON values written straight into a text, byte for byte as nlohmann::json
// dumps them (its string escapes, its shortest round-trip reals), without
// building a document first: the statement's export and the fingerprint
// taken of it are written this way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelba::cli::json_text {

// `v` as a JSON string, in quotes: `"` `\` and the control characters
// escaped (\b \t \n \f \r, the others as \u00xx), everything else, UTF-8
// included, as it stands. A text that is not well-formed UTF-8 throws the
// nlohmann::json::type_error that dumping it would throw.
void AppendString(std::string& out, std::string_view v);

// A whole number, as dumped.
void AppendInteger(std::string& out, std::int64_t v);

// A real, as dumped: the shortest text that reads back as the same double,
// always with a fraction or an exponent ("100.0", "1e+20"); "null" for a
// value that is not finite.
void AppendReal(std::string& out, double v);

}  // namespace qelba::cli::json_text
