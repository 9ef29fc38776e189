#pragma once
// The steps every plug-in's dispatcher takes for one request: the data converted from UTF-8
// to the ANSI code page and parsed as JSON (a parse failure answers ret -1 with the reader's
// report, whatever the name), the method looked up by its exact name in the plug-in's ordered
// table ("消息错误" for a name not in it), the reply object written. Parameters are read in
// one of three ways (text, integer, integer-or-default); a value of the wrong JSON type
// throws, and the frame then answers its unexpected-failure reply.

#include <json/json.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plugins/frame/reply.h"

namespace plugins::frame {

class Params {
 public:
  explicit Params(const Json::Value& request) : request_(request) {}
  // Absent or null: ""; a string as it is; true and false as "true" and "false".
  std::string Text(const char* key) const;
  // Absent or null: 0; true and false as 1 and 0; a number with its fraction cut off.
  int32_t Integer(const char* key) const;
  // Absent: the default; present (null too) as Integer.
  int32_t IntegerOr(const char* key, int32_t def) const;
  const Json::Value& Raw(const char* key) const { return request_[key]; }
  // Present, with any value, null too.
  bool Has(const char* key) const { return request_.isMember(key); }

 private:
  const Json::Value& request_;
};

// Parses the request's data into `request` (null when the data is empty); false with the
// parse-failure reply in `reply`. Data that is no object throws.
bool ReadRequest(const std::string& data, Json::Value& request, Json::Value& reply);

// ret -1 and "消息错误".
void UnknownName(Json::Value& reply);

template <class P>
struct MethodEntry {
  std::string_view name;
  void (*run)(P& plugin, const Params& params, Json::Value& reply);
};

// The method of the name, compared byte for byte in the table's order; null when none.
template <class P>
const MethodEntry<P>* FindMethod(std::span<const MethodEntry<P>> methods, std::string_view name) {
  for (const auto& m : methods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// The reply text for one request; may throw.
template <class P>
std::string DispatchTable(P& plugin, std::span<const MethodEntry<P>> methods,
                          const std::string& name, const std::string& data) {
  Json::Value reply(Json::objectValue);
  Json::Value request;
  if (ReadRequest(data, request, reply)) {
    if (const MethodEntry<P>* m = FindMethod(methods, name)) {
      m->run(plugin, Params(request), reply);
    } else {
      UnknownName(reply);
    }
  }
  return WriteReply(reply);
}

}  // namespace plugins::frame
