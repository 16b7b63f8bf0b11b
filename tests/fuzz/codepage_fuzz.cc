// Code-page conversion and fitting of outside texts: the database's UTF-8,
// the host's code page 1252, texts cut to fields and to printed widths.
#include <cstdio>
#include <cstdlib>

#include <vector>

#include "fuzz_input.h"
#include "platform/encoding.h"
#include "platform/fields.h"

using namespace qelba;

namespace {
// Characters of a UTF-8 text as FitUtf8 counts them.
std::size_t Characters(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    i += len;
  }
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t width = in.Byte();
  const std::string_view text = in.Rest();

  // The host's code page to UTF-8 and back keeps every assigned byte.
  const std::string utf8 = Cp1252ToUtf8(text);
  const std::string back = Utf8ToCp1252(utf8);
  FUZZ_CHECK(back.size() == text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool unassigned = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    FUZZ_CHECK(back[i] == (unassigned ? '?' : text[i]));
  }
  // Any bytes as UTF-8: never longer in code page 1252 than in UTF-8.
  const std::string cp = Utf8ToCp1252(text);
  FUZZ_CHECK(cp.size() <= text.size());
  (void)Cp1252ToUtf8(cp);
  if (const auto exact = Utf8ToCp1252Exact(text)) {
    FUZZ_CHECK(Cp1252ToUtf8(*exact) == text);
    FUZZ_CHECK(*exact == cp);
  }

  // Fitting: exactly `width` characters, the text's own first ones.
  const std::string fit = FitUtf8(text, width);
  FUZZ_CHECK(Characters(fit) == width);
  if (Characters(text) >= width) {
    FUZZ_CHECK(text.substr(0, fit.size()) == fit);
  } else {
    FUZZ_CHECK(fit == std::string(text) + std::string(width - Characters(text), ' '));
  }
  const std::string t = FitText(text, width);
  FUZZ_CHECK(t.size() == width);
  if (width > 0) FUZZ_CHECK(FitZText(text, width).size() == std::min(text.size(), width - 1));

  // Into field bytes and back.
  std::vector<std::byte> field(width);
  StoreText(field, text);
  FUZZ_CHECK(LoadText(field) == t);
  StoreZText(field, text);
  const std::string z = LoadZText(field);
  FUZZ_CHECK(z.size() < std::max<std::size_t>(width, 1));
  FUZZ_CHECK(text.substr(0, z.size()) == z);
  FUZZ_CHECK(TextEquals(TrimRight(text), text));
  FUZZ_CHECK(IsBlank(text) == TrimRight(text).empty());
  return 0;
}
