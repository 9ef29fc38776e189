#pragma once
// Header names as they go out on the wire.
#include <string>
#include <string_view>

namespace mw::common {

// "content-TYPE" -> "Content-Type": the first letter and each one after "-" upper case.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace mw::common
