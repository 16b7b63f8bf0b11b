// The codes a command selects records with (employee, loan, company), as
// the host's key fields keep them.
#pragma once

#include <optional>
#include <string>

#include "platform/dict/records.h"

namespace qelba::cli {

// `value` (UTF-8) as `field` keeps it, in code page 1252 without trailing
// spaces. A code the field cannot hold unchanged -- longer than the field,
// or with a character outside code page 1252 -- would be cut or changed into
// a code that can select another record, so it selects nothing: empty, and
// the reason (naming `option`) in *why. Trailing spaces count for nothing,
// as in every comparison of codes.
std::optional<std::string> HostCode(const std::string& value, const dict::Field& field, const char* option,
                                    std::string* why);

}  // namespace qelba::cli
