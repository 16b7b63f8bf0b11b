// A host record buffer: the packed bytes of one record with typed access to
// its fields. The buffer is the same for the whole run and for the host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar.h"
#include "platform/dict/records.h"
#include "platform/fields.h"

namespace qelba::dict {

class RecordBuffer {
 public:
  explicit RecordBuffer(const RecordDef& def);

  const RecordDef& definition() const { return *def_; }
  std::byte* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

  // Every number and date field 0, every ztext empty, every text spaces;
  // bytes outside the known fields become 0.
  void Clear();

  // Texts: ztext fields are read up to their zero byte, text fields whole.
  std::string Text(const Field& f) const;
  void SetText(const Field& f, std::string_view v);  // cuts what does not fit
  double Real(const Field& f) const;
  void SetReal(const Field& f, double v);
  std::int32_t Long(const Field& f) const;
  void SetLong(const Field& f, std::int32_t v);
  DayNumber Date(const Field& f) const;
  void SetDate(const Field& f, DayNumber d);
  void SetDate(const Field& f, const CivilDate& c);  // a valid date, as written

  // The field of this record named `name` (letter case ignored), or nullptr.
  const Field* FindField(std::string_view name) const;

 private:
  Bytes Span(const Field& f) { return Bytes(bytes_.data() + f.offset, f.width); }
  ConstBytes Span(const Field& f) const { return ConstBytes(bytes_.data() + f.offset, f.width); }

  const RecordDef* def_;
  std::vector<std::byte> bytes_;
};

}  // namespace qelba::dict
