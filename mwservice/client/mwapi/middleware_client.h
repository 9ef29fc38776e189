#pragma once
// The mw methods that the service calls on itself (the self-test's digest).

#include <chrono>
#include <memory>
#include <string>

#include "mwservice/client/websocket_client.h"

namespace mw::client::mwapi {

struct DigestRequest {
  std::string alg;
  std::string data;
  std::string dataFormat;
  std::string charset;
  MW_JSON(DigestRequest, MW_F(alg), MW_F(data), MW_F(dataFormat), MW_F(charset))
};

struct DigestResponse {
  int32_t ret = 0;
  std::string msg;
  std::string digest;
  MW_JSON(DigestResponse, MW_F(ret), MW_F(msg), MW_F(digest))
};

class MiddlewareClient {
 public:
  explicit MiddlewareClient(WebSocketClientHelper& helper) : helper_(helper) {}
  // A reply with ret other than 0 fails with its msg.
  Result<DigestResponse> Digest(const DigestRequest& request);

 private:
  WebSocketClientHelper& helper_;
};

// The self-test of /get_mw_status: a digest of "test data" through the mw service at `url`,
// each step waiting at most `wait`. The failed step goes to the debug log.
Status DigestSelfTest(const std::string& url, std::chrono::milliseconds wait);

}  // namespace mw::client::mwapi
