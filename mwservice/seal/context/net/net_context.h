#pragma once
// The seal source whose seals a seal server keeps: it lists the seals of the certificates on
// the user's keys, signs with those keys, and takes the signing time from the server or a
// time-stamp authority as the server's configuration says.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/seal/config/seal_config.h"
#include "mwservice/seal/context/net/seal_service_client.h"
#include "mwservice/seal/context/signing/key_signed_context.h"

namespace mw::seal::context::net {

class CertVerifyNet final : public common::provider::CertVerifier {
 public:
  explicit CertVerifyNet(SealServiceClient client) : Client(std::move(client)) {}
  Status Verify(std::string_view certB64, common::provider::Time at) override;
  const SealServiceClient Client;
};

class SealVerifyNet final : public common::provider::SealVerifier {
 public:
  explicit SealVerifyNet(SealServiceClient client) : Client(std::move(client)) {}
  // Sent with the seal's format type; a text that is not a seal is refused unsent.
  Status Verify(std::string_view sealB64, common::provider::Time at,
                std::string_view signerCert) override;
  // By the server's status of the seal: only 1 (valid) passes.
  Status VerifyBySn(std::string_view sealSn, common::provider::Time at) override;
  const SealServiceClient Client;
};

// RFC 3161 stamps from an authority's URL or a server-pool address.
class TimeStampSignerNet final : public common::provider::TimeStampSigner {
 public:
  TimeStampSignerNet(std::string serverUrl, bool hashFirst)
      : ServerUrl(std::move(serverUrl)), HashFirst(hashFirst) {}
  Result<std::string> Sign(const common::provider::TimeStampRequestData& request) override;
  const std::string ServerUrl;
  const bool HashFirst;  // digest the data once before the request digests it again
};

class SealContextNet final : public signing::KeySignedSealContext {
 public:
  SealContextNet(config::NetConfig c, common::provider::CertVerifier* certVerify = nullptr,
                 common::provider::SealVerifier* sealVerify = nullptr)
      : KeySignedSealContext(certVerify, sealVerify),
        Config(std::move(c)),
        client(Config.ServerUrl) {}

  std::string GetName() override { return Config.Name; }
  Result<std::string> GetSeal(const SealItem& item) override;
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override;

  const config::NetConfig Config;
  const SealServiceClient client;

 protected:
  std::unique_ptr<common::provider::CertVerifier> defaultCertVerifier() override;
  std::unique_ptr<common::provider::SealVerifier> defaultSealVerifier(
      common::provider::CertVerifier*) override;
  Status setSignTime(asn1::SignatureCreateParam& cp, const std::string& formatType,
                     const SignSealParam* param,
                     std::unique_ptr<common::provider::TimeStampSigner>& signer) override;
  Status stampSignSeal(SignSealResult& r, asn1::ByteView data, const SignSealParam* param) override;

 private:
  // A value of the server's configuration; fetched once after the first success.
  Result<std::string> getServerConfig(const std::string& name, const std::string& fallback);
  Result<bool> timeStamped(const SignSealParam* param);

  std::mutex configMu_;
  std::optional<json::Value> serviceConfig_;  // guarded by configMu_
};

}  // namespace mw::seal::context::net
