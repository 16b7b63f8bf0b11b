// Layouts of the host records that the statement reads: packed bytes, each
// field at a fixed offset and width. Columns of the host database map to
// fields by name (the field's name without its prefix).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace qelba::dict {

// The type decides how RecordBuffer reads and writes the bytes. A ztext ends at its zero byte,
// while a text takes its whole width.
enum class FieldType { kZText, kText, kLong, kShort, kByte, kReal, kDate };

// One column's place in the packed record: it covers the bytes from offset up to, but not
// including, offset + width.
struct Field {
  std::string_view name;   // column name, e.g. "EMPLEADO"
  std::size_t offset;
  std::size_t width;
  FieldType type;
};

// The values count from 0 and index the definition table, so a new record needs its row at the
// same position there and a higher kRecordCount.
enum class RecordId { kMSP, kCMP, kEMP, kTNM, kFPF, kMAM, kLIB, kCPR, kPCD, kCPT };
// Too many rows in the table would not compile, but too few would leave empty definitions at its
// end.
inline constexpr std::size_t kRecordCount = 10;

// Owns nothing: the names, fields and key columns are views of arrays that must outlive it.
struct RecordDef {
  RecordId id;
  std::string_view prefix;       // also the table name
  std::size_t size;              // bytes of the buffer
  std::span<const Field> fields;
  std::string_view key_name;     // e.g. "EMPLLAVE"; empty when read by SQL only
  // Names of columns in `fields` that form the key; empty together with key_name.
  std::span<const std::string_view> key_fields;
};

namespace msp {
inline constexpr Field EMPLEADO{"EMPLEADO", 0, 21, FieldType::kZText};
inline constexpr Field N_PRESTAMO{"N_PRESTAMO", 21, 13, FieldType::kZText};
inline constexpr Field DESCRIPCION{"DESCRIPCION", 34, 31, FieldType::kZText};
inline constexpr Field F_PRESTAMO{"F_PRESTAMO", 65, 4, FieldType::kDate};
inline constexpr Field F_APROBADO{"F_APROBADO", 69, 4, FieldType::kDate};
inline constexpr Field CLASE_PRE{"CLASE_PRE", 73, 5, FieldType::kZText};
inline constexpr Field F_INICIO{"F_INICIO", 78, 4, FieldType::kDate};
inline constexpr Field VALOR{"VALOR", 82, 8, FieldType::kReal};
inline constexpr Field SALDO_REF{"SALDO_REF", 90, 8, FieldType::kReal};
inline constexpr Field AJUSTE_REF{"AJUSTE_REF", 98, 8, FieldType::kReal};
inline constexpr Field PLAZO{"PLAZO", 106, 4, FieldType::kLong};
inline constexpr Field AMORTIZACION{"AMORTIZACION", 110, 4, FieldType::kLong};
// AMORTIZACION ends at 114, so bytes 114 to 126 belong to no field here. The offset must still be
// 127, as the record's layout is fixed by the host and not by the fields listed.
inline constexpr Field MOD_INT{"MOD_INT", 127, 2, FieldType::kZText};
// An odd offset: the eight bytes must be copied out, not read through a double pointer, which
// would need alignment.
inline constexpr Field I{"I", 129, 8, FieldType::kReal};
inline constexpr Field VLR_NOEXC{"VLR_NOEXC", 137, 8, FieldType::kReal};
inline constexpr Field DIAS_INT{"DIAS_INT", 145, 4, FieldType::kLong};
// DIAS_INT ends at 149, which leaves 18 bytes without a field before this one.
inline constexpr Field VLR_CUOTA{"VLR_CUOTA", 167, 8, FieldType::kReal};
inline constexpr Field FACTOR{"FACTOR", 175, 8, FieldType::kReal};
inline constexpr Field BASE_ANO{"BASE_ANO", 185, 2, FieldType::kZText};
inline constexpr Field FORMAPAGO{"FORMAPAGO", 187, 17, FieldType::kZText};
// The size must reach the end of the last field: FORMAPAGO ends at 187 + 17 = 204.
inline constexpr std::size_t kSize = 204;
}  // namespace msp

namespace cmp {
inline constexpr Field CLASE{"CLASE", 0, 5, FieldType::kZText};
inline constexpr Field DESCRIPCION{"DESCRIPCION", 5, 31, FieldType::kZText};
// Bytes 36 to 45, after DESCRIPCION, belong to no field here.
inline constexpr Field CPT_INT{"CPT_INT", 46, 23, FieldType::kZText};
inline constexpr Field CPT_SEG{"CPT_SEG", 69, 13, FieldType::kZText};
inline constexpr Field VLR_MINSEG{"VLR_MINSEG", 82, 8, FieldType::kReal};
inline constexpr std::size_t kSize = 90;
}  // namespace cmp

namespace emp {
inline constexpr Field CODIGO{"CODIGO", 0, 21, FieldType::kZText};
inline constexpr Field APELLIDOS{"APELLIDOS", 21, 161, FieldType::kZText};
inline constexpr Field NOMBRES{"NOMBRES", 182, 213, FieldType::kZText};
inline constexpr Field TIPO_NOM{"TIPO_NOM", 395, 5, FieldType::kZText};
// Eleven bytes wide here but five in PCD, so a value that fits this field can be cut when set in
// the other.
inline constexpr Field CLASE_NOM{"CLASE_NOM", 400, 11, FieldType::kZText};
inline constexpr std::size_t kSize = 411;
}  // namespace emp

namespace tnm {
inline constexpr Field TIPO{"TIPO", 0, 5, FieldType::kZText};
// TIPO ends at 5, so the 31 bytes before this field have no name here; Clear sets them to 0.
inline constexpr Field DIVISOR{"DIVISOR", 36, 8, FieldType::kReal};
inline constexpr Field FACTOR1{"FACTOR1", 44, 8, FieldType::kReal};
inline constexpr Field FACTOR2{"FACTOR2", 52, 8, FieldType::kReal};
inline constexpr std::size_t kSize = 60;
}  // namespace tnm

namespace fpf {
inline constexpr Field CODIGO{"CODIGO", 0, 17, FieldType::kZText};
inline constexpr Field DESCRIPCION{"DESCRIPCION", 17, 31, FieldType::kZText};
inline constexpr std::size_t kSize = 48;
}  // namespace fpf

namespace mam {
// CODIGO is the host's key of the company header; the statement shows only
// DESCRIPCION.
inline constexpr Field CODIGO{"CODIGO", 0, 13, FieldType::kZText};
inline constexpr Field DESCRIPCION{"DESCRIPCION", 13, 21, FieldType::kZText};
inline constexpr std::size_t kSize = 34;
}  // namespace mam

namespace lib {
// The first named field starts at 43, so a pointer to the record's start is not a pointer to its
// first field.
inline constexpr Field FECHA{"FECHA", 43, 4, FieldType::kDate};
inline constexpr Field CONCEPTO{"CONCEPTO", 57, 7, FieldType::kZText};
inline constexpr Field VALOR{"VALOR", 64, 8, FieldType::kReal};
inline constexpr Field VLR_PAGADO{"VLR_PAGADO", 72, 8, FieldType::kReal};
inline constexpr Field VAL_POR{"VAL_POR", 80, 2, FieldType::kZText};
inline constexpr Field INDICADOR{"INDICADOR", 82, 2, FieldType::kZText};
inline constexpr Field TIPO{"TIPO", 84, 2, FieldType::kZText};
inline constexpr Field VALOR2{"VALOR2", 86, 8, FieldType::kReal};
inline constexpr std::size_t kSize = 94;
}  // namespace lib

namespace cpr {
inline constexpr Field ANO{"ANO", 10, 5, FieldType::kZText};
inline constexpr Field MES{"MES", 15, 3, FieldType::kZText};
// The width of 185 carries the field up to 203, where F_INICIAL starts. PERIODO in PCD holds three
// bytes, so the two fields are not interchangeable despite the shared name.
inline constexpr Field PERIODO{"PERIODO", 18, 185, FieldType::kZText};
inline constexpr Field F_INICIAL{"F_INICIAL", 203, 4, FieldType::kDate};
inline constexpr Field F_FINAL{"F_FINAL", 207, 4, FieldType::kDate};
inline constexpr std::size_t kSize = 211;
}  // namespace cpr

namespace pcd {
// This field and the next six, up to PERIODO, form the key PCDLLAVE. They are not contiguous:
// N_PRESTAMO ends at 44 and ANO starts at 70, so the key cannot be taken as one run of bytes.
inline constexpr Field TIPO_NOM{"TIPO_NOM", 0, 5, FieldType::kZText};
inline constexpr Field CLASE_NOM{"CLASE_NOM", 5, 5, FieldType::kZText};
inline constexpr Field EMPLEADO{"EMPLEADO", 10, 21, FieldType::kZText};
inline constexpr Field N_PRESTAMO{"N_PRESTAMO", 31, 13, FieldType::kZText};
inline constexpr Field ANO{"ANO", 70, 5, FieldType::kZText};
inline constexpr Field MES{"MES", 75, 3, FieldType::kZText};
inline constexpr Field PERIODO{"PERIODO", 78, 3, FieldType::kZText};
// PERIODO ends at 81, so eight bytes without a field come before the three reals, which then
// follow one another up to 113.
inline constexpr Field VALOR1{"VALOR1", 89, 8, FieldType::kReal};
inline constexpr Field VALOR2{"VALOR2", 97, 8, FieldType::kReal};
inline constexpr Field VALOR3{"VALOR3", 105, 8, FieldType::kReal};
inline constexpr std::size_t kSize = 113;
}  // namespace pcd

namespace cpt {
// Five bytes wide, while CONCEPTO in LIB has seven and CPT_INT in CMP has 23.
inline constexpr Field CODIGO{"CODIGO", 0, 5, FieldType::kZText};
inline constexpr Field DESCRIPCION{"DESCRIPCION", 5, 61, FieldType::kZText};
inline constexpr std::size_t kSize = 66;
}  // namespace cpt

// The definition of a record by id or by prefix (nullptr when unknown).
const RecordDef& Definition(RecordId id);
// Ignores letter case; the result points into the static table, so the caller must not free it.
const RecordDef* FindDefinition(std::string_view prefix);
// In the order of RecordId.
const std::array<RecordDef, kRecordCount>& AllDefinitions();

}  // namespace qelba::dict
