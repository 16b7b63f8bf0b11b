// Whole-unit money: a fixed-point decimal with 0 decimal places, held as a
// 64-bit count of units. Row amounts have 11 digits, working totals 15.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace qelba {

// How a real becomes whole units. Only one rule is used by the statement.
enum class Rounding { kHalfAwayFromZero };

class WholeMoney {
 public:
  constexpr WholeMoney() = default;
  static constexpr WholeMoney FromUnits(std::int64_t u) { return WholeMoney(u); }

  // The real rounded to whole units (std::round: halves away from zero).
  // Empty when the real is not finite or the result needs more than
  // `digits` digits.
  static std::optional<WholeMoney> FromReal(double v, int digits,
                                            Rounding r = Rounding::kHalfAwayFromZero) {
    (void)r;
    if (!std::isfinite(v)) return std::nullopt;
    const double rounded = std::round(v);
    const double limit = std::pow(10.0, digits);
    if (!(std::fabs(rounded) < limit)) return std::nullopt;
    return WholeMoney(static_cast<std::int64_t>(rounded));
  }

  constexpr std::int64_t units() const { return units_; }
  constexpr double ToReal() const { return static_cast<double>(units_); }
  constexpr bool operator==(const WholeMoney&) const = default;

 private:
  constexpr explicit WholeMoney(std::int64_t u) : units_(u) {}
  std::int64_t units_ = 0;
};

}  // namespace qelba
