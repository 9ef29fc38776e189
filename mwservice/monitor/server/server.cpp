#include "mwservice/monitor/server/server.h"

#include "mwservice/common/form.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/monitor_log.h"
#include "mwservice/common/sp/server_pool.h"

namespace mw::monitor::server {

namespace {

template <class T>
Result<T> Decode(const Result<std::string>& body) {
  MW_TRY(body);
  T out;
  MW_TRY(json::Unmarshal(*body, out));
  return out;
}

}  // namespace

std::string MonitorServer::getUrl(const std::string& base, const std::string& path) {
  std::string url = base;
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url + path;
}

Result<std::string> MonitorServer::httpPost(const std::string& url,
                                            const std::map<std::string, std::string>& form) {
  const std::string body = common::EncodeForm(form);
  common::monitor::LogDebug("MonitorServer", "Post", url, body);
  auto result = [&]() -> Result<std::string> {
    MW_TRY_ASSIGN(auto&& client, common::GetHttpClientWithUrl(nullptr, url));
    common::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.body = body;
    req.maxBody = common::CurrentHttpLimits().managementAnswer;
    MW_TRY_ASSIGN(auto&& resp, client.Do(req));
    return std::move(resp.body);
  }();
  if (!result) {
    common::monitor::LogDebug("MonitorServer", "Error:", result.error().message);
  } else {
    common::monitor::LogDebug("MonitorServer", "Response:", *result);
  }
  return result;
}

Result<std::string> MonitorServer::post(const std::string& path,
                                        const std::map<std::string, std::string>& form) const {
  std::string body;
  auto st = common::sp::Run(Url, [&](const std::string& base) -> Status {
    MW_TRY_ASSIGN(auto&& r, httpPost(getUrl(base, path), form));
    body = std::move(r);
    return {};
  });
  MW_TRY(st);
  return body;
}

Result<HasActionResponse> MonitorServer::HasAction(const HasActionRequest& req) const {
  return Decode<HasActionResponse>(post("/page/hasAction", {{"certId", req.certId},
                                                            {"startDate", req.startDate},
                                                            {"endDate", req.endDate},
                                                            {"projectCode", req.projectCode}}));
}

Result<GetActionResponse> MonitorServer::GetAction(const GetActionRequest& req) const {
  return Decode<GetActionResponse>(post("/page/getAction", {{"certId", req.certId},
                                                            {"certB64", req.certB64},
                                                            {"signature", req.signature},
                                                            {"projectCode", req.projectCode}}));
}

Status MonitorServer::ActionCallback(const ActionCallbackRequest& req) const {
  MW_TRY_ASSIGN(auto&& resp,
                Decode<Response>(post("/page/actionCallback", {{"id", req.id},
                                                               {"type", std::to_string(req.type)},
                                                               {"ret", std::to_string(req.ret)},
                                                               {"message", req.message}})));
  if (resp.ret != 0) return Fail(resp.message);
  return {};
}

}  // namespace mw::monitor::server
