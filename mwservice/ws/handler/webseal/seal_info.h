#pragma once
// The information names of GetSealInfo and GetCurrentSealInfo, evaluated on a parsed seal,
// and their reply: ret and the name, keys in byte order.
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/seal/asn1/seal.h"

namespace mw::ws::handler::webseal {

// "sn", "name", "type", "beginDate", "endDate", "issueTime", "pic.data", "pic.type",
// "pic.width", "pic.height", then "issuer." and "user." followed by a DN item; any other
// name fails with "不支持的名称".
Result<json::Value> SealInfoValue(const seal::asn1::SealParser& seal, std::string_view name);

// {"ret":0,<name>:<value>}: an object value, whose two keys are written in byte order.
json::Value SealInfoReply(std::string_view name, json::Value value);

}  // namespace mw::ws::handler::webseal
