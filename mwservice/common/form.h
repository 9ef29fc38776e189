#pragma once
// The URL form and query encoding the remote servers read: letters, digits and "-_.~" kept,
// a blank as "+", every other byte as %XX (upper-case hex). Keys of a form come out in
// ascending byte order, joined as k=v&k=v.

#include <map>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"

namespace mw::common {

std::string QueryEscape(std::string_view value);

// Keys and values both escaped; an empty map gives "".
std::string EncodeForm(const std::map<std::string, std::string>& fields);

// A multipart/form-data boundary: 30 bytes of getrandom(2) as 60 lower-case hexadecimal
// digits, so that no part's bytes can be expected to hold it.
Result<std::string> randomBoundary();

}  // namespace mw::common
