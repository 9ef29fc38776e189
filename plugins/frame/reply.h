#pragma once
// Reply JSON as the plug-ins write it: compact, object members in ascending byte order of
// their keys, text bytes copied unchanged (GBK bytes included), one line feed at the end.

#include <json/json.h>

#include <string>

namespace plugins::frame {

std::string WriteReply(const Json::Value& reply);

}  // namespace plugins::frame
