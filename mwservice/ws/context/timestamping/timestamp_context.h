#pragma once
// Time-stamps from an RFC 3161 authority: `url` is its address, or "sp:" and the name of a
// server pool whose servers are tried by the pool's policy. A new signer per call; nothing
// changes after construction.
#include <string>

#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/context/context.h"

namespace mw::ws::context::timestamping {

// The digest code of a configured name in any letter case ("MD5", "SM3", "SHA1", "SHA256");
// other names fail with "不支持的算法：" and the name in capitals.
Result<int> GetDigestAlgByName(std::string_view name);

class TsTimeStampContext : public TimeStampContext {
 public:
  TsTimeStampContext(std::string name, config::TsConfig c)
      : name_(std::move(name)), c_(std::move(c)) {}

  // The configured hashAlg, SM3 when it names no digest.
  int GetDefaultHashAlg() const override;
  std::string GetName() const override { return name_; }
  std::string GetProvider() const override { return "ts"; }
  Result<std::string> SignTimeStamp(ByteView data, int digestAlg, bool hasCert) override;
  Result<std::string> SignTimeStampHash(ByteView hash, int digestAlg, bool hasCert) override;
  // The token's signature and its imprint over the data under the token's own digest; the
  // digest argument plays no part and the authority's certificate is taken as it is.
  Status VerifySignTimeStamp(std::string_view timeStamp, ByteView data, std::string_view cert,
                             int digestAlg) override;
  // The token's digest must be digestAlg and its imprint the hash.
  Status VerifySignTimeStampHash(std::string_view timeStamp, ByteView hash, std::string_view cert,
                                 int digestAlg) override;

 private:
  std::string name_;
  config::TsConfig c_;
};

}  // namespace mw::ws::context::timestamping
