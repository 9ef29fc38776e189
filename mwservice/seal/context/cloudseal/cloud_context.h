#pragma once
// The seal source whose seals the cloud crypto service keeps: it lists the seals of the
// certificates on the user's keys, signs with those keys, has the service stamp and check
// what it is asked to, and makes temporary seals.

#include <memory>
#include <string>
#include <vector>

#include "mwservice/cloud/api/cloud_client.h"
#include "mwservice/seal/config/seal_config.h"
#include "mwservice/seal/context/signing/key_signed_context.h"

namespace mw::seal::context::cloudseal {

class CertVerifyCloud final : public common::provider::CertVerifier {
 public:
  explicit CertVerifyCloud(std::shared_ptr<cloud::api::ZavroCloudClient> client)
      : Client(std::move(client)) {}
  Status Verify(std::string_view certB64, common::provider::Time at) override;
  const std::shared_ptr<cloud::api::ZavroCloudClient> Client;
};

class SealVerifyCloud final : public common::provider::SealVerifier {
 public:
  explicit SealVerifyCloud(std::shared_ptr<cloud::api::ZavroCloudClient> client)
      : Client(std::move(client)) {}
  Status Verify(std::string_view sealB64, common::provider::Time at,
                std::string_view signerCert) override;
  // Fetches the seal by its serial, then verifies it.
  Status VerifyBySn(std::string_view sealSn, common::provider::Time at) override;
  const std::shared_ptr<cloud::api::ZavroCloudClient> Client;
};

class TimeStampSignerCloud final : public common::provider::TimeStampSigner {
 public:
  TimeStampSignerCloud(std::shared_ptr<cloud::api::ZavroCloudClient> client, bool hashFirst)
      : Client(std::move(client)), HashFirst(hashFirst) {}
  Result<std::string> Sign(const common::provider::TimeStampRequestData& request) override;
  const std::shared_ptr<cloud::api::ZavroCloudClient> Client;
  const bool HashFirst;
};

class SealContextCloud final : public signing::KeySignedSealContext, public TmpSealContext {
 public:
  // Verifiers are owned by the seal manager.
  SealContextCloud(config::CloudConfig c, std::shared_ptr<cloud::api::ZavroCloudClient> client,
                   common::provider::CertVerifier* certVerify = nullptr,
                   common::provider::SealVerifier* sealVerify = nullptr)
      : KeySignedSealContext(certVerify, sealVerify),
        Config(std::move(c)),
        client(std::move(client)) {}

  std::string GetName() override { return Config.Name; }
  Result<std::string> GetSeal(const SealItem& item) override;
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override;
  // Checked locally when the request brings both verifiers, else by the service.
  Status VerifySealSignature(const std::string& signature, asn1::ByteView data,
                             const VerifyProviders* providers) override;

  Result<std::string> GenTmpSeal(const GenTempSealRequest& request) override;
  Result<bool> IsTmpSeal(const std::string& sealSn) override;

  const config::CloudConfig Config;
  const std::shared_ptr<cloud::api::ZavroCloudClient> client;

 protected:
  std::unique_ptr<common::provider::CertVerifier> defaultCertVerifier() override;
  std::unique_ptr<common::provider::SealVerifier> defaultSealVerifier(
      common::provider::CertVerifier*) override;
  Status setSignTime(asn1::SignatureCreateParam& cp, const std::string& formatType,
                     const SignSealParam* param,
                     std::unique_ptr<common::provider::TimeStampSigner>& signer) override;
  Status stampSignSeal(SignSealResult& r, asn1::ByteView data, const SignSealParam* param) override;
};

}  // namespace mw::seal::context::cloudseal
