// Date fields (4 bytes a host leaves in a record), date texts from the
// database, date keys of the statement rows and clock times.
#include <cstdio>
#include <cstdlib>

#include <array>

#include "fuzz_input.h"
#include "platform/calendar.h"
#include "platform/fields.h"
#include "platform/picture.h"

using namespace qelba;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // A date field as a host may leave it: any four bytes.
  std::array<std::byte, 4> field{};
  for (auto& b : field) b = static_cast<std::byte>(in.Byte());
  const DayNumber d = LoadDateField(field);
  if (d >= 1) {
    const CivilDate c = CivilDateOf(d);
    FUZZ_CHECK(DayNumberOf(c.month, c.day, c.year) == d);
    FUZZ_CHECK(DaysInMonthOf(d) >= 28 && DaysInMonthOf(d) <= 31);
  }
  FUZZ_CHECK(DateTextToNumber(DateText(d)) == d);
  (void)picture::Format("d6.", d);

  // Day numbers and triples of any size.
  const auto month = in.Number<std::int32_t>();
  const auto day = in.Number<std::int32_t>();
  const auto year = in.Number<std::int16_t>();
  (void)DayNumberOf(month, day, year);
  const auto h = in.Number<std::int32_t>();
  const auto m = in.Number<std::int32_t>();
  const auto s = in.Number<std::int32_t>();
  const auto hs = in.Number<std::int32_t>();
  const ClockTime t = ClockTimeOf(h, m, s, hs);
  (void)picture::Format("t4.", t);

  // A date text from a database: when it is a date, its ISO text is the
  // same date and stores into a field that reads back the same.
  const std::string_view text = in.Line();
  const DayNumber p = ParseIsoDate(text);
  FUZZ_CHECK(p >= -1);
  if (p > 0) {
    FUZZ_CHECK(p <= LastDayNumber());
    FUZZ_CHECK(ParseIsoDate(IsoDateText(p)) == p);
    StoreDateField(field, p);
    FUZZ_CHECK(LoadDateField(field) == p);
  }
  // A date text key read back as a number never fails.
  (void)DateTextToNumber(in.Rest());
  (void)picture::Deformat("d6.", text);
  (void)picture::Deformat("t4.", text);
  return 0;
}
