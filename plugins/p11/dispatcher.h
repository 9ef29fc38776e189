#pragma once
// The P11 plug-in's dispatcher: the request's data read as JSON after its conversion to the
// ANSI code page, the method looked up by its exact name in the ordered list, the reply
// written. Parameters are read in one of three ways (text, integer, integer-or-default); a
// value of the wrong JSON type throws, and the frame then answers its unexpected-failure
// reply.

#include <json/json.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plugins/frame/request.h"

namespace plugins::p11 {

class P11Plugin;

using Params = frame::Params;

// A method fills the reply object: ret, and msg or the outputs.
using MethodEntry = frame::MethodEntry<P11Plugin>;

// The general form of a reply: ret, and on failure msg; true on success, when the caller
// adds the outputs.
bool Answer(Json::Value& reply, int32_t rc, const std::string& msg);
// The form that always holds msg: the empty text on success.
bool AnswerWithMsg(Json::Value& reply, int32_t rc, const std::string& msg);

// The 116 names in the order they are compared.
std::span<const MethodEntry> Methods();

// The reply text for one request; may throw.
std::string Dispatch(P11Plugin& plugin, const std::string& name, const std::string& data);

}  // namespace plugins::p11
