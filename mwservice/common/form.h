#pragma once
// The URL form and query encoding the remote servers read: letters, digits and "-_.~" kept,
// a blank as "+", every other byte as %XX (upper-case hex). Keys of a form come out in
// ascending byte order, joined as k=v&k=v.

#include <map>
#include <string>
#include <string_view>

namespace mw::common {

std::string QueryEscape(std::string_view value);

// Keys and values both escaped; an empty map gives "".
std::string EncodeForm(const std::map<std::string, std::string>& fields);

}  // namespace mw::common
