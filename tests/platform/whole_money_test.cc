/*
 * Checks the conversion between real amounts and whole units: a real is rounded first, with halves
 * going away from zero, and refused if the result needs more digits than the caller allows. One
 * case runs a table of edges, one sends units to a real and back, and one checks the default value
 * and equality at compile time.
 */
#include "platform/whole_money.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qelba {
namespace {

TEST(WholeMoney, FromReal) {
  struct Case {
    double real;
    int digits;
    std::optional<std::int64_t> units;  // empty: refused
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The value just below 0.5 catches rounding done by adding 0.5 and truncating: that sum comes
  // out as 1.0 in double arithmetic and would give 1 instead of 0.
  const Case cases[] = {
      {0.0, 11, 0},
      {-0.0, 11, 0},
      {0.5, 11, 1},     // halves away from zero
      {-0.5, 11, -1},
      {1.5, 11, 2},
      {2.5, 11, 3},     // not banker's
      {-2.5, 11, -3},
      {0.49999999999999994, 11, 0},
      {1234.4, 11, 1234},
      {-1234.6, 11, -1235},
      {99999999999.0, 11, 99999999999},
      {99999999999.4, 11, 99999999999},     // fits once rounded
      {99999999999.5, 11, std::nullopt},    // rounds to 12 digits
      {-99999999999.0, 11, -99999999999},
      {100000000000.0, 11, std::nullopt},
      {-100000000000.0, 11, std::nullopt},
      {999999999999999.0, 15, 999999999999999},
      {1e15, 15, std::nullopt},
      {-1e15, 15, std::nullopt},
      {1e300, 15, std::nullopt},
      {nan, 15, std::nullopt},
      {inf, 15, std::nullopt},
      {-inf, 11, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {} digits", c.real, c.digits));
    const std::optional<WholeMoney> m = WholeMoney::FromReal(c.real, c.digits);
    // Stops here on a mismatch, so c.units is dereferenced below only when it holds a value.
    ASSERT_EQ(m.has_value(), c.units.has_value());
    if (m) {
      EXPECT_EQ(m->units(), *c.units);
      EXPECT_EQ(m->ToReal(), static_cast<double>(*c.units));
    }
  }
}

TEST(WholeMoney, UnitsAreExactAsReals) {
  // Every 15-digit amount is below 2^53, so the real it gives is exact and
  // converts back to the same units.
  const std::int64_t units[] = {0, 1, -1, 999999999999999, -999999999999999, 123456789012345};
  for (std::int64_t u : units) {
    const WholeMoney m = WholeMoney::FromUnits(u);
    EXPECT_EQ(m.units(), u);
    // 15 is the widest digit limit used in these tests, so the largest sample, fifteen nines, just
    // fits.
    const std::optional<WholeMoney> back = WholeMoney::FromReal(m.ToReal(), 15);
    ASSERT_TRUE(back.has_value()) << u;
    EXPECT_EQ(*back, m);
  }
}

TEST(WholeMoney, DefaultIsZero) {
  constexpr WholeMoney zero;
  // Evaluated by the compiler: this test stops building if the constructor, units(), FromUnits or
  // the comparison is no longer constexpr.
  static_assert(zero.units() == 0);
  static_assert(WholeMoney::FromUnits(5) == WholeMoney::FromUnits(5));
  static_assert(!(WholeMoney::FromUnits(5) == WholeMoney::FromUnits(-5)));
  EXPECT_EQ(zero.ToReal(), 0.0);
}

}  // namespace
}  // namespace qelba
