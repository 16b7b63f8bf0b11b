// Column values as a database hands them over, into every kind of field:
// a value is either read as it is (a number read from a text is the whole
// text's number, and finite; a whole number fits its field) or refused
// with the buffer left as it was.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "platform/dict/column_value.h"
#include "platform/dict/record_buffer.h"

using namespace qelba;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto& defs = dict::AllDefinitions();
  const dict::RecordDef& def = defs[in.Byte() % defs.size()];
  dict::RecordBuffer buffer(def);
  while (true) {
    const std::uint8_t op = in.Byte();
    if (op == 0) break;
    const dict::Field& f = def.fields[op % def.fields.size()];
    dict::ColumnValue v;
    std::string text;
    switch (in.Byte() % 4) {
      case 0: v = dict::ColumnValue::Null(); break;
      case 1: v = dict::ColumnValue::Integer(in.Number<std::int64_t>()); break;
      case 2: v = dict::ColumnValue::Real(in.Number<double>()); break;
      default:
        text = std::string(in.Line());
        v = dict::ColumnValue::Text(text);
        break;
    }
    const std::vector<std::byte> before(buffer.data(), buffer.data() + buffer.size());
    const Status st = dict::LoadColumnValue(v, f, buffer);
    if (!st.ok()) {
      FUZZ_CHECK(std::memcmp(before.data(), buffer.data(), buffer.size()) == 0);
      FUZZ_CHECK(st.message().find(std::string(def.prefix) + "." + std::string(f.name)) != std::string::npos);
      continue;
    }
    if (f.type == dict::FieldType::kReal) {
      const double r = buffer.Real(f);
      FUZZ_CHECK(std::isfinite(r));
      if (v.kind == dict::ColumnValue::Kind::kText) {
        // The whole text's number, as the C library reads it.
        FUZZ_CHECK(r == std::strtod(text.c_str(), nullptr));
      }
    }
    if (v.kind == dict::ColumnValue::Kind::kText && f.type != dict::FieldType::kZText &&
        f.type != dict::FieldType::kText && f.type != dict::FieldType::kDate) {
      FUZZ_CHECK(dict::ParseFullNumber(text).has_value());
    }
  }
  return 0;
}
