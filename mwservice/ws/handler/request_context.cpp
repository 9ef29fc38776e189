#include "mwservice/ws/handler/request_context.h"

#include <charconv>

#include "mwservice/common/log.h"
#include "mwservice/common/secret.h"

namespace mw::ws::handler {

void WipeSecretParam(RequestContext& ctx) {
  if (log::CarriesSecret(ctx.param)) common::WipeString(ctx.param);
}

void ReleaseParam(RequestContext& ctx) {
  WipeSecretParam(ctx);
  std::string().swap(ctx.param);
}

std::vector<std::string_view> SplitFields(std::string_view frame) {
  std::vector<std::string_view> out;
  out.reserve(4);  // a call has three or four fields
  SplitFields(frame, out);
  return out;
}

void SplitFields(std::string_view frame, std::vector<std::string_view>& out) {
  out.clear();
  size_t pos = 0;
  for (;;) {
    size_t bar = frame.find('|', pos);
    if (bar == std::string_view::npos) {
      out.push_back(frame.substr(pos));
      return;
    }
    out.push_back(frame.substr(pos, bar - pos));
    pos = bar + 1;
  }
}

Result<std::string> RequestContext::CreateProgressMessage(std::string_view data) const {
  std::string f = "3|" + name + "|";
  if (header && version == 2) {
    MW_TRY_ASSIGN(auto&& h, json::Marshal(*header));
    f += h;
    f += '|';
  }
  f += data;
  return f;
}

Result<std::string> RequestContext::ReadProgressMessage(std::string_view answer) const {
  auto fields = SplitFields(answer);
  size_t want = version == 2 ? 4 : 3;
  // Either the kind or the method name identifies the answer.
  if (fields.size() != want || (fields[0] != "3" && fields[1] != name)) {
    return Fail("进度回应数据格式不正确");
  }
  if (version == 2) {
    RequestHeader h;
    MW_TRY(json::Unmarshal(fields[2], h));
    if (!header || h.id != header->id) return Fail("进度回应数据中Id头不正确");
    return std::string(fields[3]);
  }
  return std::string(fields[2]);
}

Result<std::string> CreateEventMessage(std::string_view name) { return "2|" + std::string(name); }

namespace {

Result<int64_t> Atoi(const std::string& s) {
  std::string_view v = s;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int64_t n = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || r.ec == std::errc::invalid_argument || r.ptr != v.data() + v.size() ||
      (v[0] == '-' && v.size() > 1 && v[1] == '+')) {
    return Fail("invalid decimal number \"" + s + "\"");
  }
  if (r.ec == std::errc::result_out_of_range) {
    return Fail("decimal number out of range \"" + s + "\"");
  }
  return n;
}

}  // namespace

Result<SubPacket> GetSubPacket(const SubPacketRequest& req) {
  if (req.subPacketCnt.empty() || req.curPacketIndex.empty()) return SubPacket{};
  MW_TRY_ASSIGN(auto&& count, Atoi(req.subPacketCnt));
  MW_TRY_ASSIGN(auto&& index, Atoi(req.curPacketIndex));
  return SubPacket{count, index};
}

}  // namespace mw::ws::handler
