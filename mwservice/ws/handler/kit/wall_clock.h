#pragma once
// Times as the pages write them: "YYYY-MM-DD hh:mm:ss", no zone, no fraction.
#include <cstdint>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"

namespace mw::ws::handler::kit {

// Every field with all its digits, as seconds since 1970 UTC: read in the local time zone, or
// as UTC. A text of another shape or a day that does not exist fails with the parser's
// message (`parsing time "..."...`).
Result<int64_t> ParseLocalTime(std::string_view text);
Result<int64_t> ParseUtcTime(std::string_view text);

// Seconds since 1970 UTC written in that shape: on the local clock, or in UTC.
std::string LocalTimeText(int64_t unixSeconds);
std::string UtcTimeText(int64_t unixSeconds);

}  // namespace mw::ws::handler::kit
