// The layouts of the public header agree with the dictionary's own: a host
// that fills a buffer by the header writes where the statement reads.
#include <gtest/gtest.h>

#include <qelba.h>

#include <type_traits>

#include "platform/dict/dictionary.h"
#include "platform/dict/records.h"

namespace qelba {
namespace {

// Turns a dictionary type into the header's constant at compile time, so that static_assert can
// compare the two. There is no default label, which lets a compiler warn about an enumerator
// without a case.
constexpr int TypeOf(dict::FieldType t) {
  switch (t) {
    case dict::FieldType::kZText: return QELBA_ZTEXT;
    case dict::FieldType::kText: return QELBA_TEXT;
    case dict::FieldType::kLong: return QELBA_LONG;
    case dict::FieldType::kShort: return QELBA_SHORT;
    case dict::FieldType::kByte: return QELBA_BYTE;
    case dict::FieldType::kReal: return QELBA_REAL;
    case dict::FieldType::kDate: return QELBA_DATE;
  }
  return -1;
}

// Expands once for each entry of a header list, so a mismatch stops the build with record and
// field in the message. rec picks the namespace alias: MSP leads to MSP_ns. The o, w and t of the
// entry are ignored; the named constants are compared.
#define QELBA_SAME_FIELD(rec, name, o, w, t)                                                       \
  static_assert(QELBA_##rec##_##name == rec##_ns::name.offset, #rec ":" #name " offset");            \
  static_assert(QELBA_##rec##_##name##_WIDTH == rec##_ns::name.width, #rec ":" #name " width");      \
  static_assert(QELBA_##rec##_##name##_TYPE == TypeOf(rec##_ns::name.type), #rec ":" #name " type");

namespace MSP_ns = ::qelba::dict::msp;
namespace MAM_ns = ::qelba::dict::mam;

// The size checks after the lists catch what fields can't show, such as extra bytes at the end of
// a record.
QELBA_MSP_FIELDS(QELBA_SAME_FIELD)
QELBA_MAM_FIELDS(QELBA_SAME_FIELD)
static_assert(QELBA_MSP_SIZE == dict::msp::kSize);
static_assert(QELBA_MAM_SIZE == dict::mam::kSize);

// Texts: the capacity of the global; numbers: the size of its value.
template <typename G>
constexpr std::size_t SizeOf() {
  // A static capacity() marks a text. The branch not taken is discarded, so G needs only the
  // member its own branch uses.
  if constexpr (requires { G::capacity(); }) {
    return G::capacity();
  } else {
    return sizeof(typename G::value_type);
  }
}
// Numbers are told apart by size alone: one byte, two bytes, and QELBA_LONG for the rest. padded
// matters for texts only.
template <typename G>
constexpr int GlobalType(bool padded) {
  if constexpr (requires { G::capacity(); }) {
    return padded ? QELBA_TEXT : QELBA_ZTEXT;
  } else if constexpr (sizeof(typename G::value_type) == 1) {
    return QELBA_BYTE;
  } else if constexpr (sizeof(typename G::value_type) == 2) {
    return QELBA_SHORT;
  } else {
    return QELBA_LONG;
  }
}
template <typename G>
constexpr bool Padded() {
  if constexpr (requires { G::capacity(); }) {
    // Another text class of equal capacity gives false here and so counts as QELBA_ZTEXT.
    return std::is_same_v<G, dict::TextGlobal<G::capacity()>>;
  } else {
    return false;
  }
}


// The dictionary's member of each global, under the header's name.
namespace {
struct Names {
// EMPRESA_t becomes the declared type of dict::Globals::empresa. A name in the header's list
// without a line here fails to compile in the checks below.
#define QELBA_MEMBER_(upper, lower) using upper##_t = decltype(dict::Globals::lower);
  QELBA_MEMBER_(EMPRESA, empresa)
  QELBA_MEMBER_(USUARIO, usuario)
  QELBA_MEMBER_(PROCESO, proceso)
  QELBA_MEMBER_(DESTINO, destino)
  QELBA_MEMBER_(GENPRINT, genprint)
  QELBA_MEMBER_(SAVPRINTER, savprinter)
  QELBA_MEMBER_(TMPFILE, tmpfile)
  QELBA_MEMBER_(NCOPIAS, ncopias)
  QELBA_MEMBER_(SLCFONT, slcfont)
  QELBA_MEMBER_(TYPEFACE, typeface)
  QELBA_MEMBER_(FONTSIZE, fontsize)
  QELBA_MEMBER_(FONTCOLOR, fontcolor)
  QELBA_MEMBER_(FONTSTYLE, fontstyle)
  QELBA_MEMBER_(LANDSCAPE, landscape)
#undef QELBA_MEMBER_
};
}  // namespace

#define QELBA_SAME_GLOBAL_T(group, name, s, t)                                                     \
  static_assert(QELBA_##group##_##name##_SIZE == SizeOf<Names::name##_t>(), #group ":" #name " size");  \
  static_assert(QELBA_##group##_##name##_TYPE == GlobalType<Names::name##_t>(Padded<Names::name##_t>()), \
                #group ":" #name " type");
QELBA_HOST_GLOBALS(QELBA_SAME_GLOBAL_T)

TEST(PublicLayout, EveryFieldOfTheHeaderIsTheDictionarysField) {
  // The static_asserts above do the work; this checks the lists are whole.
  int msp = 0, mam = 0, globals = 0;
#define QELBA_COUNT_(counter) ++counter;
// The static_asserts walk the header's lists only, so a field missing from the header would pass
// them; the count finds it.
#define QELBA_COUNT_MSP_(rec, name, o, w, t) QELBA_COUNT_(msp)
#define QELBA_COUNT_MAM_(rec, name, o, w, t) QELBA_COUNT_(mam)
#define QELBA_COUNT_GLOBAL_(g, name, s, t) QELBA_COUNT_(globals)
  QELBA_MSP_FIELDS(QELBA_COUNT_MSP_)
  QELBA_MAM_FIELDS(QELBA_COUNT_MAM_)
  QELBA_HOST_GLOBALS(QELBA_COUNT_GLOBAL_)
  EXPECT_EQ(msp, static_cast<int>(dict::Definition(dict::RecordId::kMSP).fields.size()));
  EXPECT_EQ(mam, static_cast<int>(dict::Definition(dict::RecordId::kMAM).fields.size()));
  // One for each line in Names; a global added to the header needs a line there and a higher
  // number here.
  EXPECT_EQ(globals, 14);
}

}  // namespace
}  // namespace qelba
