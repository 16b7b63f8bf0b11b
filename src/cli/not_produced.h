// The reason a statement was not produced, for the command's message.
#pragma once

#include <string>

#include "platform/dict/dictionary.h"

namespace qelba::cli {

// Looks again at what the run checks (loan class, employee, payroll type,
// the output choice) with the thread's database still attached.
std::string WhyNotProduced(dict::ThreadSet& thread, const dict::Globals& globals);

}  // namespace qelba::cli
