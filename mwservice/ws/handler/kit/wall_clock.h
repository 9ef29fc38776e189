#pragma once
// Times as the pages write them: "YYYY-MM-DD hh:mm:ss", no zone, no fraction.
#include <cstdint>
#include <string_view>

#include "mwservice/common/error.h"

namespace mw::handler {

// Every field with all its digits, as seconds since 1970 UTC: read in the local time zone, or
// as UTC. A text of another shape or a day that does not exist fails with the parser's
// message (`parsing time "..."...`).
Result<int64_t> ParseLocalTime(std::string_view text);
Result<int64_t> ParseUtcTime(std::string_view text);

}  // namespace mw::handler
