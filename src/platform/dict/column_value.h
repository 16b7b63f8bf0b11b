// A column value as a database hands it over, and the one rule by which it
// becomes a record field on every database: a value is read as it is or the
// read stops with a message naming the table, the column and the value. A
// number read as a prefix of a text ("6,000,000" as 6), an infinity or a
// wrapped integer would print a wrong statement without a word.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/dict/record_buffer.h"
#include "platform/status.h"

namespace qelba::dict {

struct ColumnValue {
  enum class Kind { kNull, kInteger, kReal, kText };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;  // kInteger
  double real = 0;           // kReal
  std::string_view text;     // kText: the stored text, or a number as the server writes it

  static ColumnValue Null() { return {}; }
  static ColumnValue Integer(std::int64_t v) { return {Kind::kInteger, v, 0, {}}; }
  static ColumnValue Real(double v) { return {Kind::kReal, 0, v, {}}; }
  static ColumnValue Text(std::string_view t) { return {Kind::kText, 0, 0, t}; }
};

// Loads `v` into field `f` of `buffer`. NULL is the field's empty value (no
// text, 0, no date). A text given for a number must be a number written in
// full, blanks around it aside; a number must be finite, and one for a
// whole-number field must fit that field. Texts arrive in UTF-8 and are
// kept in code page 1252. On error the field is left as it was.
Status LoadColumnValue(const ColumnValue& v, const Field& f, RecordBuffer& buffer);

// Whether `f` holds a text: its load takes any value and cannot fail.
inline bool IsTextField(const Field& f) { return f.type == FieldType::kText || f.type == FieldType::kZText; }

// The number a text stands for when it is one written in full: optional
// blanks, an optional sign, digits with an optional decimal point, an
// optional exponent, optional blanks. Empty for anything else, and for a
// number too large to be finite.
std::optional<double> ParseFullNumber(std::string_view text);

}  // namespace qelba::dict
