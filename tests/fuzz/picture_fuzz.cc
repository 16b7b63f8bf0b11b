// Pictures from outside (a layout, a host field) and the texts read back
// with them: formatting any value and reading any text never fails, and a
// number read back from its own formatting is the number rounded.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "platform/picture.h"

using qelba::fuzz::Input;
namespace picture = qelba::picture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::string_view text = in.Line();
  const double value = in.Number<double>();
  const std::string_view shown = in.Rest();

  const picture::Picture p = picture::Parse(text);
  if (std::isfinite(value)) {
    const std::string out = picture::Format(p, value);
    FUZZ_CHECK(out == picture::Format(text, value));
    const double back = picture::Deformat(p, out);
    if (p.kind == picture::Kind::kNumber && p.decimals <= 9) {
      const double scale = std::pow(10.0, p.decimals);
      const double rounded = std::round(value * scale);
      if (std::fabs(value) < 9007199254740992.0 && std::fabs(rounded) < 9007199254740992.0) {
        FUZZ_CHECK(back == rounded / scale);
      }
    }
  }
  (void)picture::Deformat(p, shown);
  (void)picture::FormatText(p, shown);
  return 0;
}
