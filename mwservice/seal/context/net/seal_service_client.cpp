#include "mwservice/seal/context/net/seal_service_client.h"

#include <charconv>
#include <chrono>
#include <limits>
#include <map>

#include "mwservice/common/form.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/sp/server_pool.h"

namespace mw::seal::context::net {

namespace {

constexpr const char* kPrefix = "连接签章服务器错误：";

std::string UnixSeconds(common::provider::Time at) {
  return std::to_string(std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count());
}

struct commonResp {
  std::string errorMessage;
  MW_JSON(commonResp, MW_F(errorMessage))
};
struct GetSealResp {
  std::string sealInfo;
  MW_JSON(GetSealResp, MW_F(sealInfo))
};
struct GetTimeResp {
  int64_t serverTime = 0;
  MW_JSON(GetTimeResp, MW_F(serverTime))
};
struct GetSealStatusResp {
  int32_t status = 0;
  MW_JSON(GetSealStatusResp, MW_F(status))
};
struct VerifyResp {
  int32_t code = 0;
  std::string msg;
  MW_JSON(VerifyResp, MW_F(code), MW_F(msg))
};

// A Result-Code as a signed 32-bit decimal with an optional sign.
std::optional<int32_t> ParseCode(const std::string& text) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+') return std::nullopt;
  int32_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

Result<std::string> checkResp(common::HttpResponse& resp) {
  if (resp.status < 200 || resp.status > 299)
    return Fail(std::string(kPrefix) + "HTTP" + std::to_string(resp.status));
  const std::string header = resp.Get("Result-Code");
  if (header.empty()) return Fail(std::string(kPrefix) + "Result-Code为空");
  auto code = ParseCode(header);
  if (!code) return Fail(std::string(kPrefix) + "Result-Code为" + header);
  if (*code == 0) return std::move(resp.body);
  commonResp common;
  if (json::Unmarshal(resp.body, common) && !common.errorMessage.empty())
    return Fail(std::string(kPrefix) + common.errorMessage);
  return Fail(std::string(kPrefix) + "Result-Code为" + std::to_string(*code));
}

// One exchange through the server-pool runner; the checked body of the call that succeeded.
Result<std::string> Exchange(const std::string& serverUrl,
                             const std::function<common::HttpRequest(const std::string&)>& make) {
  std::string body;
  auto st = common::sp::Run(serverUrl, [&](const std::string& base) -> Status {
    common::HttpRequest req = make(base);
    req.maxBody = common::CurrentHttpLimits().sealServerAnswer;
    MW_TRY_ASSIGN(auto&& client, common::GetHttpClientWithUrl(nullptr, req.url));
    MW_TRY_ASSIGN(auto&& resp, client.Do(req));
    MW_TRY_ASSIGN(auto&& checked, checkResp(resp));
    body = std::move(checked);
    return {};
  });
  MW_TRY(st);
  return body;
}

template <class T>
Result<T> Decode(const Result<std::string>& body) {
  MW_TRY(body);
  T out;
  MW_TRY(json::Unmarshal(*body, out));
  return out;
}

Status Judge(const Result<VerifyResp>& r) {
  MW_TRY(r);
  if (r->code != 0) return Fail(r->msg);
  return {};
}

}  // namespace

std::string getUrl(const std::string& base, const std::string& path,
                   const std::vector<ParamItem>& params) {
  std::string url = base;
  if (!url.empty() && url.back() == '/') url.pop_back();
  url += path;
  for (size_t i = 0; i < params.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += params[i].Name + "=" + common::QueryEscape(params[i].Value);
  }
  return url;
}

Result<std::string> SealServiceClient::get(const std::string& path,
                                           const std::vector<ParamItem>& params) const {
  return Exchange(ServerUrl, [&](const std::string& base) {
    common::HttpRequest req;
    req.url = getUrl(base, path, params);
    return req;
  });
}

Result<std::string> SealServiceClient::post(const std::string& path,
                                            const std::vector<ParamItem>& form) const {
  std::map<std::string, std::string> fields;
  for (const auto& p : form) fields[p.Name] = p.Value;
  const std::string body = common::EncodeForm(fields);
  return Exchange(ServerUrl, [&](const std::string& base) {
    common::HttpRequest req;
    req.method = "POST";
    req.url = getUrl(base, path, {});
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.body = body;
    return req;
  });
}

Result<json::Value> SealServiceClient::GetAllConfig() const {
  MW_TRY_ASSIGN(auto&& body, get("/interface/getConfig.do", {}));
  auto v = json::Parse(body);
  MW_TRY(v);
  if (!v->is_object()) return Fail("签章服务器配置不是JSON对象");
  return v;
}

Result<std::vector<SealItemInfo>> SealServiceClient::GetSealList(const std::string& certId,
                                                                 const std::string& certB64) const {
  std::vector<ParamItem> params;
  if (!certId.empty()) params.push_back({"certId", certId});
  if (!certB64.empty()) params.push_back({"certB64", certB64});
  MW_TRY_ASSIGN(auto&& body, get("/interface/getSealList.do", params));
  MW_TRY_ASSIGN(auto&& v, json::Parse(body));
  std::vector<SealItemInfo> items;
  if (v.is_null()) return items;
  MW_TRY(json::FromValue(v, items));
  return items;
}

Result<std::string> SealServiceClient::GetSeal(const std::string& sealSn) const {
  MW_TRY_ASSIGN(auto&& r, Decode<GetSealResp>(get("/interface/getSeal.do", {{"sn", sealSn}})));
  return r.sealInfo;
}

Result<common::provider::Time> SealServiceClient::GetTime() const {
  MW_TRY_ASSIGN(auto&& r, Decode<GetTimeResp>(get("/interface/getTime.do", {})));
  return common::provider::Time(std::chrono::seconds(r.serverTime));
}

Result<int32_t> SealServiceClient::GetSealStatus(const std::string& sealSn,
                                                 common::provider::Time at) const {
  MW_TRY_ASSIGN(auto&& r,
                Decode<GetSealStatusResp>(get("/interface/getSealStatus.do",
                                              {{"sn", sealSn}, {"time", UnixSeconds(at)}})));
  return r.status;
}

Status SealServiceClient::VerifySeal(const std::string& sealB64, common::provider::Time at,
                                     const std::string& formatType) const {
  std::string type;
  if (formatType == "TX") {
    type = "0";
  } else if (formatType == "GM") {
    type = "1";
  } else if (formatType == "GB") {
    type = "2";
  } else {
    return Fail("不支持的印章格式");
  }
  return Judge(Decode<VerifyResp>(post(
      "/interface/verifySeal.do", {{"seal", sealB64}, {"time", UnixSeconds(at)}, {"type", type}})));
}

Status SealServiceClient::VerifyCert(const std::string& certB64, common::provider::Time at) const {
  return Judge(Decode<VerifyResp>(
      post("/interface/verifyCert.do", {{"cert", certB64}, {"time", UnixSeconds(at)}})));
}

}  // namespace mw::seal::context::net
