#pragma once
// Time-stamps by the cloud crypto service, which names digests by text: SM3 and SHA1 only.
#include <memory>
#include <string>

#include "mwservice/cloud/api/cloud_client.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/context/context.h"

namespace mw::ws::context::timestamping {

class CloudTimeStampContext : public TimeStampContext {
 public:
  CloudTimeStampContext(std::string name, config::CloudConfig c);

  // The configured hashAlg, SM3 when it names no digest.
  int GetDefaultHashAlg() const override;
  std::string GetName() const override { return name_; }
  std::string GetProvider() const override { return "cloud"; }
  // Any digest but SM3 and SHA1 fails with "不支持的时间戳摘要算法" before a request.
  Result<std::string> SignTimeStamp(ByteView data, int digestAlg, bool hasCert) override;
  Result<std::string> SignTimeStampHash(ByteView hash, int digestAlg, bool hasCert) override;
  Status VerifySignTimeStamp(std::string_view timeStamp, ByteView data, std::string_view cert,
                             int digestAlg) override;
  Status VerifySignTimeStampHash(std::string_view timeStamp, ByteView hash, std::string_view cert,
                                 int digestAlg) override;

 private:
  std::string name_;
  config::CloudConfig c_;
  std::unique_ptr<cloud::api::ZavroCloudClient> client_;
};

}  // namespace mw::ws::context::timestamping
