// The moment a statement is made "as of": the run's date and time
// (GLO:FECHA, GLO:HORA) and the PDF's timestamps. Fixing it makes the same
// database and options give byte-identical files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/calendar.h"

namespace qelba::cli {

struct AsOf {
  DayNumber day = 0;
  ClockTime time = 0;  // whole seconds
};

// "YYYY-MM-DD HH:MM:SS" (or with "T" between date and time); empty when the
// text is not such a moment of 1801..9999.
std::optional<AsOf> ParseAsOf(std::string_view text);
// SOURCE_DATE_EPOCH: whole seconds since 1970-01-01 00:00:00 UTC, taken as
// UTC (as the convention has it); empty when not a whole number of a date
// of 1801..9999.
std::optional<AsOf> AsOfFromEpoch(std::string_view seconds);

// The moment of the option when given, else of SOURCE_DATE_EPOCH when set;
// empty (the real clock) when neither. `error` gets a message when one of
// them is set but malformed (then the answer is empty too).
std::optional<AsOf> ChooseAsOf(const std::string& option, std::string* error);

// "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DDTHH:MM:SS".
std::string AsOfText(const AsOf& at);
std::string AsOfIso(const AsOf& at);
// The run's date and time as a moment (from GLO:FECHA and GLO:HORA).
AsOf RunMoment();

}  // namespace qelba::cli
