#include "mwservice/cloud/api/cloud_client.h"

#include <algorithm>

#include "mwservice/common/form.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/http_header.h"
#include "mwservice/common/log.h"
#include "mwservice/common/sp/server_pool.h"

namespace mw::cloud::api {

namespace {

// "HTTP/1.1 404 Not Found" → "404 Not Found".
std::string StatusText(const common::HttpResponse& r) {
  auto sp = r.statusLine.find(' ');
  if (sp == std::string::npos) return std::to_string(r.status);
  return r.statusLine.substr(sp + 1);
}

long long MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

ZavroCloudClient::ZavroCloudClient(std::string serverUrl, std::string appId, std::string appKey)
    : serverUrl_(std::move(serverUrl)), appId_(std::move(appId)), appKey_(std::move(appKey)) {}

Result<std::string> ZavroCloudClient::httpDo(const std::string& method, const std::string& url,
                                             const request::Form* form,
                                             const request::Headers& headers, bool logReply) const {
  MW_TRY_ASSIGN(auto&& client, common::GetHttpClientWithUrl(nullptr, url));
  client.SetTimeout(kCloudExchangeTimeout);
  common::HttpRequest req;
  req.method = method;
  req.url = url;
  req.maxBody = common::CurrentHttpLimits().cloudAnswer;
  for (const auto& [name, value] : headers)
    req.headers.emplace_back(common::CanonicalHeaderName(name), value);
  std::string encoded;
  if (form) {
    encoded = common::EncodeForm(*form);
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.body = encoded;
  }
  auto start = std::chrono::steady_clock::now();
  if (debug_) {
    if (form) {
      log::Line("REQUEST " + method, url, log::MaskCut(encoded));
    } else {
      log::Line("REQUEST " + method, url);
    }
  }
  auto resp = client.Do(req);
  if (!resp) {
    if (debug_) log::Line("REQUEST " + method + " ERROR:", resp.error().What());
    return Fail(resp.error());
  }
  if (resp->status < 200 || resp->status > 399) {
    return Fail("密码云返回HTTP错误：" + StatusText(*resp));
  }
  if (debug_) {
    // The token reply carries the access token: never written.
    if (logReply) log::Line("RESPONSE " + method, log::MaskCut(resp->body));
    log::Line("COST " + std::to_string(MillisSince(start)) + "ms");
  }
  return std::move(resp->body);
}

Result<std::string> ZavroCloudClient::send(const request::Request& request,
                                           const request::Headers& headers, bool logReply) {
  const std::string method = request.GetRequestMethod();
  std::string body;
  auto st = common::sp::Run(serverUrl_, [&](const std::string& base) -> Status {
    const std::string url = base + request.GetUrl();
    Result<std::string> r;
    if (method == "GET") {
      r = httpDo(method, url, nullptr, headers, logReply);
    } else if (method == "POST") {
      request::Form form = request.GetForm();
      r = httpDo(method, url, &form, headers, logReply);
    } else {
      return Fail("不支持的HTTP动作：" + method);
    }
    MW_TRY(r);
    body = std::move(*r);
    return {};
  });
  MW_TRY(st);
  return body;
}

Status ZavroCloudClient::executeRequest(const request::Request& request,
                                        response::Response& response) {
  MW_TRY_ASSIGN(auto&& body, send(request, request.GetHeaders().value_or(Headers{}), false));
  return response.Decode(body);
}

Result<response::AccessTokenResponse> ZavroCloudClient::RequestAccessToken() {
  request::AccessTokenRequest req;
  req.ClientId = appId_;
  req.ClientSecret = appKey_;
  req.Scope = scope_;
  response::AccessTokenResponse resp;
  MW_TRY(executeRequest(req, resp));
  if (resp.access_token.empty()) return Fail("密码云认证失败");
  return resp;
}

Result<std::string> ZavroCloudClient::GetAccessToken() {
  std::lock_guard lk(tokenMu_);
  const auto now = std::chrono::steady_clock::now();
  if (!accessToken_.empty() && now <= accessTokenTimeout_) return accessToken_;
  MW_TRY_ASSIGN(auto&& resp, RequestAccessToken());
  accessToken_ = resp.access_token;
  // Bounded so that a far expiry cannot overflow the clock.
  constexpr int64_t kLongest = int64_t(100) * 365 * 24 * 3600;
  accessTokenTimeout_ = now + std::chrono::seconds(std::min(resp.expires_in, kLongest));
  return accessToken_;
}

Status ZavroCloudClient::Execute(const request::Request& request, response::Response& response) {
  MW_TRY_ASSIGN(auto&& token, GetAccessToken());
  Headers headers = request.GetHeaders().value_or(Headers{});
  // The request's own value of any letter case gives way to the Bearer credential.
  std::erase_if(headers, [](const auto& h) {
    return common::CanonicalHeaderName(h.first) == "Authorization";
  });
  headers["Authorization"] = "Bearer " + token;
  MW_TRY_ASSIGN(auto&& body, send(request, headers, true));
  MW_TRY(response.Decode(body));
  if (!response.IsSuccess()) return Fail(response.GetMessage());
  return {};
}

}  // namespace mw::cloud::api
