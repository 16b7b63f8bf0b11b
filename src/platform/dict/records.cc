/*
 * Joins the field constants of each record into one table of definitions and finds a definition by
 * id or by prefix. The layouts are checked while compiling, so an overlap or a field past the
 * record's end stops the build. The table holds views of the field and key arrays, which have
 * static storage and so stay valid for the whole run.
 */
#include "platform/dict/records.h"

#include <algorithm>

#include "platform/fields.h"

namespace qelba::dict {
namespace {

// Every field must lie inside its record, and fields must not overlap.
template <std::size_t N>
constexpr bool FitsAndPacked(const std::array<Field, N>& fields, std::size_t size) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].offset + fields[i].width > size) return false;
    // Starting at i + 1 compares each pair once.
    for (std::size_t j = i + 1; j < N; ++j) {
      // A field's end is exclusive, so neighbours may touch: in MSP, EMPLEADO covers 0 to 20 and
      // N_PRESTAMO starts at 21. Gaps between fields pass too.
      const bool apart = fields[i].offset + fields[i].width <= fields[j].offset ||
                         fields[j].offset + fields[j].width <= fields[i].offset;
      if (!apart) return false;
    }
  }
  return true;
}

// A field constant missing from its array escapes the checks below, and FindField does not see it.
constexpr std::array kMsp{msp::EMPLEADO, msp::N_PRESTAMO, msp::DESCRIPCION, msp::F_PRESTAMO,
                          msp::F_APROBADO, msp::CLASE_PRE, msp::F_INICIO, msp::VALOR,
                          msp::SALDO_REF, msp::AJUSTE_REF, msp::PLAZO, msp::AMORTIZACION,
                          msp::MOD_INT, msp::I, msp::VLR_NOEXC, msp::DIAS_INT,
                          msp::VLR_CUOTA, msp::FACTOR, msp::BASE_ANO, msp::FORMAPAGO};
constexpr std::array kCmp{cmp::CLASE, cmp::DESCRIPCION, cmp::CPT_INT, cmp::CPT_SEG,
                          cmp::VLR_MINSEG};
constexpr std::array kEmp{emp::CODIGO, emp::APELLIDOS, emp::NOMBRES, emp::TIPO_NOM,
                          emp::CLASE_NOM};
constexpr std::array kTnm{tnm::TIPO, tnm::DIVISOR, tnm::FACTOR1, tnm::FACTOR2};
constexpr std::array kFpf{fpf::CODIGO, fpf::DESCRIPCION};
constexpr std::array kMam{mam::CODIGO, mam::DESCRIPCION};
constexpr std::array kLib{lib::FECHA, lib::CONCEPTO, lib::VALOR, lib::VLR_PAGADO,
                          lib::VAL_POR, lib::INDICADOR, lib::TIPO, lib::VALOR2};
constexpr std::array kCpr{cpr::ANO, cpr::MES, cpr::PERIODO, cpr::F_INICIAL, cpr::F_FINAL};
constexpr std::array kPcd{pcd::TIPO_NOM, pcd::CLASE_NOM, pcd::EMPLEADO, pcd::N_PRESTAMO,
                          pcd::ANO, pcd::MES, pcd::PERIODO, pcd::VALOR1, pcd::VALOR2,
                          pcd::VALOR3};
constexpr std::array kCpt{cpt::CODIGO, cpt::DESCRIPCION};

static_assert(FitsAndPacked(kMsp, msp::kSize));
static_assert(FitsAndPacked(kCmp, cmp::kSize));
static_assert(FitsAndPacked(kEmp, emp::kSize));
static_assert(FitsAndPacked(kTnm, tnm::kSize));
static_assert(FitsAndPacked(kFpf, fpf::kSize));
static_assert(FitsAndPacked(kMam, mam::kSize));
static_assert(FitsAndPacked(kLib, lib::kSize));
static_assert(FitsAndPacked(kCpr, cpr::kSize));
static_assert(FitsAndPacked(kPcd, pcd::kSize));
static_assert(FitsAndPacked(kCpt, cpt::kSize));
// Offsets the host's records fix; reals stand at odd offsets.
static_assert(msp::I.offset == 129 && msp::FORMAPAGO.offset == 187);
static_assert(cpr::F_INICIAL.offset == 203 && pcd::VALOR1.offset == 89);

// Keys name columns as strings, so renaming a field in the header means changing its name here
// too.
constexpr std::array<std::string_view, 2> kMspKey{"EMPLEADO", "N_PRESTAMO"};
constexpr std::array<std::string_view, 1> kCmpKey{"CLASE"};
// Shared by EMP, FPF, MAM and CPT.
constexpr std::array<std::string_view, 1> kCodigoKey{"CODIGO"};
constexpr std::array<std::string_view, 1> kTnmKey{"TIPO"};
constexpr std::array<std::string_view, 7> kPcdKey{"TIPO_NOM", "CLASE_NOM", "EMPLEADO",
                                                  "N_PRESTAMO", "ANO", "MES", "PERIODO"};

// Rows must stand in the order of RecordId, because Definition uses the id as an index: kTNM is 3
// and picks the fourth row. LIB and CPR have no key, so both their key name and key fields are
// empty.
const std::array<RecordDef, kRecordCount> kDefinitions{{
    {RecordId::kMSP, "MSP", msp::kSize, kMsp, "MSPLLAVE", kMspKey},
    {RecordId::kCMP, "CMP", cmp::kSize, kCmp, "CMPLLAVE", kCmpKey},
    {RecordId::kEMP, "EMP", emp::kSize, kEmp, "EMPLLAVE", kCodigoKey},
    {RecordId::kTNM, "TNM", tnm::kSize, kTnm, "TNMLLAVE", kTnmKey},
    {RecordId::kFPF, "FPF", fpf::kSize, kFpf, "FPFLLAVE", kCodigoKey},
    {RecordId::kMAM, "MAM", mam::kSize, kMam, "MAMLLAVE", kCodigoKey},
    {RecordId::kLIB, "LIB", lib::kSize, kLib, "", {}},
    {RecordId::kCPR, "CPR", cpr::kSize, kCpr, "", {}},
    {RecordId::kPCD, "PCD", pcd::kSize, kPcd, "PCDLLAVE", kPcdKey},
    {RecordId::kCPT, "CPT", cpt::kSize, kCpt, "CPTLLAVE", kCodigoKey},
}};

}  // namespace

// The index is not checked, so `id` must be one of the enumerators.
const RecordDef& Definition(RecordId id) { return kDefinitions[static_cast<std::size_t>(id)]; }

const RecordDef* FindDefinition(std::string_view prefix) {
  // Stored prefixes are in capitals, so raising only the argument makes the search ignore letter
  // case: "msp" finds "MSP".
  const std::string want = Upper(prefix);
  for (const RecordDef& d : kDefinitions) {
    if (d.prefix == want) return &d;
  }
  return nullptr;
}

const std::array<RecordDef, kRecordCount>& AllDefinitions() { return kDefinitions; }

}  // namespace qelba::dict
