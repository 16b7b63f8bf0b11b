// The process-wide globals by name ("GLO:EMPRESA", "SYF:DESTINO", ...), as
// text: numbers in decimal digits. For hosts that reach them by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/dict/dictionary.h"

namespace qelba::dict {

std::optional<std::string> GetGlobal(std::string_view name);
// False for an unknown name or a number that does not read.
bool SetGlobal(std::string_view name, std::string_view value);

}  // namespace qelba::dict
