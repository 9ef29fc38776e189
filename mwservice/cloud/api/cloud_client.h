#pragma once
// The client of the cloud crypto service. It exchanges the application's id and key for an
// access token (client credentials), keeps the token until it expires, and sends each request
// with it as a Bearer credential to the base URL or to the servers of an "sp:" pool. One client
// serves any number of tasks; one mutex guards the token.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "mwservice/cloud/api/request/request.h"
#include "mwservice/cloud/api/response/response.h"
#include "mwservice/common/error.h"

namespace mw::cloud::api {

// The longest one exchange may take, within the HTTP client's connect and idle limits.
inline constexpr std::chrono::seconds kCloudExchangeTimeout{30};

class ZavroCloudClient {
 public:
  ZavroCloudClient(std::string serverUrl, std::string appId, std::string appKey);
  ZavroCloudClient(const ZavroCloudClient&) = delete;
  ZavroCloudClient& operator=(const ZavroCloudClient&) = delete;

  // Every exchange logged (the token reply and the credentials never are). Set before use.
  void SetDebug(bool on) { debug_ = on; }
  bool Debug() const { return debug_; }
  const std::string& ServerUrl() const { return serverUrl_; }

  // One authenticated call. A reply that fails its success rule gives its message as the error.
  Status Execute(const request::Request& request, response::Response& response);
  // The cached token, or a fresh one when there is none or it has expired. Concurrent
  // callers wait for the one exchange in progress.
  Result<std::string> GetAccessToken();
  Result<response::AccessTokenResponse> RequestAccessToken();

 private:
  using Headers = request::Headers;
  // The unauthenticated call; the caller judges the reply.
  Status executeRequest(const request::Request& request, response::Response& response);
  // Sends through the base URL or its pool; the body of the exchange that succeeded.
  Result<std::string> send(const request::Request& request, const Headers& headers, bool logReply);
  Result<std::string> httpDo(const std::string& method, const std::string& url,
                             const request::Form* form, const Headers& headers,
                             bool logReply) const;

  const std::string serverUrl_;
  const std::string appId_;
  const std::string appKey_;
  const std::string scope_ = "all";
  bool debug_ = false;

  std::mutex tokenMu_;
  std::string accessToken_;
  std::chrono::steady_clock::time_point accessTokenTimeout_{};
};

// The client as the contexts build it: debug logging off.
inline std::unique_ptr<ZavroCloudClient> NewCloudClient(std::string serverUrl, std::string appId,
                                                        std::string appKey) {
  return std::make_unique<ZavroCloudClient>(std::move(serverUrl), std::move(appId),
                                            std::move(appKey));
}

}  // namespace mw::cloud::api
