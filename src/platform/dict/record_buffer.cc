/*
 * Turns the packed bytes of one record into typed values and back. Readers and writers locate a
 * field through Span and hand the bytes to a Load or Store function picked by the field's type. A
 * Field passed in must come from the buffer's own definition, since its offset is applied as it
 * stands.
 */
#include "platform/dict/record_buffer.h"

#include <algorithm>

namespace qelba::dict {

// Keeps a pointer to `def`, which must outlive the buffer.
RecordBuffer::RecordBuffer(const RecordDef& def) : def_(&def), bytes_(def.size) { Clear(); }

void RecordBuffer::Clear() {
  std::fill(bytes_.begin(), bytes_.end(), std::byte{0});
  for (const Field& f : def_->fields) {
    // Zero bytes already make a ztext empty, but a text field is filled with spaces.
    if (f.type == FieldType::kText) StoreText(Span(f), "");
  }
}

std::string RecordBuffer::Text(const Field& f) const {
  if (f.type == FieldType::kText) return LoadText(Span(f));
  return LoadZText(Span(f));
}

void RecordBuffer::SetText(const Field& f, std::string_view v) {
  if (f.type == FieldType::kText) {
    StoreText(Span(f), v);
  } else {
    StoreZText(Span(f), v);
  }
}

double RecordBuffer::Real(const Field& f) const { return LoadReal(Span(f)); }
void RecordBuffer::SetReal(const Field& f, double v) { StoreReal(Span(f), v); }

std::int32_t RecordBuffer::Long(const Field& f) const {
  switch (f.type) {
    case FieldType::kShort: return LoadShort(Span(f));
    case FieldType::kByte: return LoadByte(Span(f));
    default: return LoadLong(Span(f));
  }
}

void RecordBuffer::SetLong(const Field& f, std::int32_t v) {
  switch (f.type) {
    case FieldType::kShort: StoreShort(Span(f), static_cast<std::int16_t>(v)); break;
    // The cast keeps the low eight bits: 300 is stored as 44.
    case FieldType::kByte: StoreByte(Span(f), static_cast<std::uint8_t>(v)); break;
    default: StoreLong(Span(f), v); break;
  }
}

DayNumber RecordBuffer::Date(const Field& f) const { return LoadDateField(Span(f)); }
void RecordBuffer::SetDate(const Field& f, DayNumber d) { StoreDateField(Span(f), d); }
void RecordBuffer::SetDate(const Field& f, const CivilDate& c) { StoreDateField(Span(f), c); }

const Field* RecordBuffer::FindField(std::string_view name) const {
  const std::string want = Upper(name);
  for (const Field& f : def_->fields) {
    if (f.name == want) return &f;
  }
  return nullptr;
}

}  // namespace qelba::dict
