// Record buffers as a host fills them: any bytes in any record, read field
// by field as the statement reads them, then fields set from outside texts
// and numbers and read back.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "platform/calendar.h"
#include "platform/dict/record_buffer.h"
#include "platform/fields.h"
#include "platform/picture.h"

using namespace qelba;

// Input hands out zeros once its bytes run out, so a short test case still fills the whole buffer
// and then ends the loop of stores at once. The reads come first, on bytes no setter has shaped;
// the second half compares what the setters stored with what the getters return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto& defs = dict::AllDefinitions();
  const dict::RecordDef& def = defs[in.Byte() % defs.size()];
  dict::RecordBuffer buffer(def);
  // The host's bytes.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = static_cast<std::byte>(in.Byte());
  for (const dict::Field& f : def.fields) {
    switch (f.type) {
      case dict::FieldType::kText:
      case dict::FieldType::kZText: {
        const std::string t = buffer.Text(f);
        FUZZ_CHECK(t.size() <= f.width);
        (void)FitText(t, 4);
        break;
      }
      case dict::FieldType::kReal: {
        const double v = buffer.Real(f);
        // Raw bytes can spell NaN or infinity; only finite values go on to the picture formatter.
        if (std::isfinite(v)) (void)picture::Format("n-15.2", v);
        break;
      }
      case dict::FieldType::kLong:
      case dict::FieldType::kShort:
      case dict::FieldType::kByte:
        (void)picture::Format("n11", buffer.Long(f));
        break;
      case dict::FieldType::kDate: {
        const DayNumber d = buffer.Date(f);
        (void)DateText(d);
        (void)picture::Format("d6.", d);
        break;
      }
    }
  }
  // Outside values into the fields.
  while (true) {
    // Zero ends the loop, which also covers exhausted input. Other values wrap round the field
    // list: with 5 fields, 1 picks index 1 and 5 picks index 0.
    const std::uint8_t op = in.Byte();
    if (op == 0) break;
    const dict::Field& f = def.fields[op % def.fields.size()];
    const std::string_view v = in.Line();
    switch (f.type) {
      case dict::FieldType::kText:
        buffer.SetText(f, v);
        FUZZ_CHECK(buffer.Text(f) == FitText(v, f.width));
        break;
      case dict::FieldType::kZText: {
        buffer.SetText(f, v);
        // At most width - 1 bytes are kept, and reading stops at the first NUL: for width 5, the
        // bytes a b NUL c d e are cut to a b NUL c and read back as ab.
        const std::string cut(v.substr(0, std::min(v.size(), f.width - 1)));
        FUZZ_CHECK(buffer.Text(f) == cut.substr(0, cut.find('\0')));
        break;
      }
      case dict::FieldType::kReal: {
        double x = 0;
        std::memcpy(&x, v.data(), std::min(v.size(), sizeof x));
        buffer.SetReal(f, x);
        // NaN is unequal even to itself, so it needs its own test.
        FUZZ_CHECK(std::isnan(x) ? std::isnan(buffer.Real(f)) : buffer.Real(f) == x);
        break;
      }
      case dict::FieldType::kLong:
      case dict::FieldType::kShort:
      case dict::FieldType::kByte: {
        std::int32_t x = 0;
        std::memcpy(&x, v.data(), std::min(v.size(), sizeof x));
        buffer.SetLong(f, x);
        // A 32-bit value may not fit the narrower kinds, so only kLong must return it unchanged.
        if (f.type == dict::FieldType::kLong) FUZZ_CHECK(buffer.Long(f) == x);
        break;
      }
      case dict::FieldType::kDate: {
        std::int32_t x = 0;
        std::memcpy(&x, v.data(), std::min(v.size(), sizeof x));
        buffer.SetDate(f, x);
        // Numbers outside 1 to LastDayNumber() are stored too, but need not come back the same.
        if (x > 0 && x <= LastDayNumber()) FUZZ_CHECK(buffer.Date(f) == x);
        break;
      }
    }
  }
  const dict::Field* found = buffer.FindField(in.Rest());
  if (found != nullptr) (void)buffer.Text(*found);
  buffer.Clear();
  return 0;
}
