#pragma once
// One call as its method sees it, and the frames a method sends besides its reply.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/ws/connection.h"
#include "mwservice/ws/handler/environment.h"

namespace mw::ws::handler {

// The protocol-2 request header.
struct RequestHeader {
  std::string id;
  MW_JSON(RequestHeader, MW_F(id))
};

// How a method treats an empty parameter text; its table says so for each method.
enum class EmptyParam {
  Decode,  // decoded like any other text, so it fails
  Keep,    // not decoded: the request keeps its defaults
  Ignore,  // the method reads no parameter at all
};

struct RequestContext {
  std::shared_ptr<ws::Connection> connection;
  // The process's environment; the service loop sets it for every call.
  std::shared_ptr<Environment> env;
  std::string name;
  std::string param;
  EmptyParam emptyParam = EmptyParam::Decode;  // the table's rule for this method
  int32_t version = 0;
  std::optional<RequestHeader> header;
  // What the reply counts against (a share of a memory budget), kept until it is written.
  std::shared_ptr<void> replyHold;

  // "3|name|header|data" on protocol 2, else "3|name|data".
  Result<std::string> CreateProgressMessage(std::string_view data) const;
  // The data of the page's answer to a progress frame.
  Result<std::string> ReadProgressMessage(std::string_view answer) const;
};

// Wipes the parameter text when it names a secret member ("password", "pin", "key", ...):
// done at the end of every call, however it ends.
void WipeSecretParam(RequestContext& ctx);
// The same, and frees the text: a method whose parameters are decoded does not hold a big
// frame through its work.
void ReleaseParam(RequestContext& ctx);

// "2|name|<data as JSON>".
template <class T>
Result<std::string> CreateEventMessage(std::string_view name, const T& data) {
  MW_TRY_ASSIGN(auto&& text, json::Marshal(data));
  std::string f = "2|";
  f += name;
  f += '|';
  f += text;
  return f;
}
// "2|name", an event without data.
Result<std::string> CreateEventMessage(std::string_view name);

// The two keys of a parameter record that accepts its content in pieces.
struct SubPacketRequest {
  std::string subPacketCnt;
  std::string curPacketIndex;
  MW_JSON(SubPacketRequest, MW_F(subPacketCnt), MW_F(curPacketIndex))
};

struct SubPacket {
  int64_t count = 0;
  int64_t index = 0;
};

// Count and index; both 0 when either text is empty.
Result<SubPacket> GetSubPacket(const SubPacketRequest& req);

// Runs the steps that this piece calls for; true once the request is complete.
template <class First, class Append, class Finish>
Result<bool> DoSubPacket(const SubPacketRequest& req, First&& first, Append&& append,
                         Finish&& finish) {
  MW_TRY_ASSIGN(auto&& sp, GetSubPacket(req));
  if (sp.count <= 0) return Fail("错误的分片数量");
  if (sp.index < 0 || sp.index >= sp.count) return Fail("错误的分片索引");
  auto run = [](auto& step) -> Status { return step(); };
  if (sp.count == 1) {
    MW_TRY(run(first));
    MW_TRY(run(finish));
    return true;
  }
  if (sp.index == 0) {
    MW_TRY(run(first));
    return false;
  }
  MW_TRY(run(append));
  if (sp.index != sp.count - 1) return false;
  MW_TRY(run(finish));
  return true;
}

// Splits at every "|".
std::vector<std::string_view> SplitFields(std::string_view frame);
// The same into out, whose earlier content goes (its memory stays for the next frame).
void SplitFields(std::string_view frame, std::vector<std::string_view>& out);

}  // namespace mw::ws::handler
