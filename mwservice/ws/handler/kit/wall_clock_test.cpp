#include "mwservice/ws/handler/kit/wall_clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/support/test_env.h"

namespace mw::ws::handler::kit {
namespace {

using mw::testing::support::ScopedTz;

TEST(ParseLocalTime, ShapesRangesAndSummerTime) {
  // US Eastern with its summer rule: the offset is that of the day named.
  ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
  struct Case {
    const char* text;
    std::optional<int64_t> utc;
    const char* error;
  };
  const Case cases[] = {
      {"2024-07-01 12:00:00", 1719849600, nullptr},  // EDT, 16:00 UTC
      {"2024-01-15 12:00:00", 1705338000, nullptr},  // EST, 17:00 UTC
      {"2000-02-29 00:00:00", 951800400, nullptr},
      {"1900-02-29 00:00:00", {}, "day out of range"},
      {"2023-02-29 00:00:00", {}, "day out of range"},
      {"2024-04-31 00:00:00", {}, "day out of range"},
      {"2024-00-10 00:00:00", {}, "month out of range"},
      {"2024-13-10 00:00:00", {}, "month out of range"},
      {"2024-01-00 00:00:00", {}, "day out of range"},
      {"2024-01-01 24:00:00", {}, "hour out of range"},
      {"2024-01-01 23:60:00", {}, "minute out of range"},
      {"2024-01-01 23:59:60", {}, "second out of range"},
      {"2024-1-01 00:00:00", {}, R"(cannot parse "1-01 00:00:00" as "MM")"},
      {"2024-01-01 9:00:00", {}, R"(cannot parse "9:00:00" as "HH")"},
      {"24-01-01 00:00:00", {}, R"(cannot parse "24-01-01 00:00:00" as "yyyy")"},
      {"2024-01-01T00:00:00", {}, R"(cannot parse "T00:00:00" as " ")"},
      {"2024-01-01 00:00", {}, R"(cannot parse "" as ":")"},
      {"2024-01-01 00:00:00Z", {}, R"(extra text: "Z")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseLocalTime(c.text);
    if (c.utc) {
      ASSERT_TRUE(t) << t.error();
      EXPECT_EQ(*t, *c.utc);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message.rfind("parsing time \"" + std::string(c.text) + "\"", 0), 0u)
          << t.error().message;
      EXPECT_NE(t.error().message.find(c.error), std::string::npos) << t.error().message;
    }
  }
}

// The same fields as UTC, whatever the zone; a bad text fails as in the local reading.
TEST(ParseUtcTime, IgnoresTheLocalZone) {
  ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
  auto summer = ParseUtcTime("2024-07-01 12:00:00");
  ASSERT_TRUE(summer) << summer.error();
  EXPECT_EQ(*summer, 1719835200);
  auto winter = ParseUtcTime("2024-01-15 12:00:00");
  ASSERT_TRUE(winter) << winter.error();
  EXPECT_EQ(*winter, 1705320000);
  auto bad = ParseUtcTime("2024-13-01 00:00:00");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, R"(parsing time "2024-13-01 00:00:00": month out of range)");
}

// Written back on the zone's clock of that day, or in UTC; years past 2038 included.
TEST(TimeText, LocalClockAndUtc) {
  ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
  const std::pair<int64_t, const char*> local[] = {{1719849600, "2024-07-01 12:00:00"},
                                                   {1705338000, "2024-01-15 12:00:00"},
                                                   {4102462800, "2100-01-01 00:00:00"}};
  for (const auto& [t, text] : local) EXPECT_EQ(LocalTimeText(t), text);
  EXPECT_EQ(UtcTimeText(1719835200), "2024-07-01 12:00:00");
  EXPECT_EQ(UtcTimeText(-1), "1969-12-31 23:59:59");
}

}  // namespace
}  // namespace mw::ws::handler::kit
