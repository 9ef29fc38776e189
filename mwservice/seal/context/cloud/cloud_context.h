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

namespace mw::seal {

class CertVerifyCloud final : public provider::CertVerifier {
 public:
  explicit CertVerifyCloud(std::shared_ptr<cloud::ZavroCloudClient> client)
      : Client(std::move(client)) {}
  Status Verify(std::string_view certB64, provider::Time at) override;
  const std::shared_ptr<cloud::ZavroCloudClient> Client;
};

class SealVerifyCloud final : public provider::SealVerifier {
 public:
  explicit SealVerifyCloud(std::shared_ptr<cloud::ZavroCloudClient> client)
      : Client(std::move(client)) {}
  Status Verify(std::string_view sealB64, provider::Time at, std::string_view signerCert) override;
  // Fetches the seal by its serial, then verifies it.
  Status VerifyBySn(std::string_view sealSn, provider::Time at) override;
  const std::shared_ptr<cloud::ZavroCloudClient> Client;
};

class TimeStampSignerCloud final : public provider::TimeStampSigner {
 public:
  TimeStampSignerCloud(std::shared_ptr<cloud::ZavroCloudClient> client, bool hashFirst)
      : Client(std::move(client)), HashFirst(hashFirst) {}
  Result<std::string> Sign(const provider::TimeStampRequestData& request) override;
  const std::shared_ptr<cloud::ZavroCloudClient> Client;
  const bool HashFirst;
};

class SealContextCloud final : public KeySignedSealContext, public TmpSealContext {
 public:
  // Verifiers are owned by the seal manager.
  SealContextCloud(config::CloudConfig c, std::shared_ptr<cloud::ZavroCloudClient> client,
                   provider::CertVerifier* certVerify = nullptr,
                   provider::SealVerifier* sealVerify = nullptr)
      : KeySignedSealContext(certVerify, sealVerify),
        Config(std::move(c)),
        client(std::move(client)) {}

  std::string GetName() override { return Config.Name; }
  Result<std::string> GetSeal(const SealItem& item) override;
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override;
  // Checked locally when the request brings both verifiers, else by the service.
  Status VerifySealSignature(const std::string& signature, ByteView data,
                             const VerifyProviders* providers) override;

  Result<std::string> GenTmpSeal(const GenTempSealRequest& request) override;
  Result<bool> IsTmpSeal(const std::string& sealSn) override;

  const config::CloudConfig Config;
  const std::shared_ptr<cloud::ZavroCloudClient> client;

 protected:
  std::unique_ptr<provider::CertVerifier> defaultCertVerifier() override;
  std::unique_ptr<provider::SealVerifier> defaultSealVerifier(provider::CertVerifier*) override;
  Status setSignTime(SignatureCreateParam& cp, const std::string& formatType,
                     const SignSealParam* param,
                     std::unique_ptr<provider::TimeStampSigner>& signer) override;
  Status stampSignSeal(SignSealResult& r, ByteView data, const SignSealParam* param) override;
};

}  // namespace mw::seal
