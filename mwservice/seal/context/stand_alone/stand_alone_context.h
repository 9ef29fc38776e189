#pragma once
// The seal source of the seals stored in the applications of the user's keys: it lists them
// per signing certificate, signs with the certificate whose application holds the seal, and
// verifies with the request's verifiers, the configured ones, or the local ones.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/seal/config/seal_config.h"
#include "mwservice/seal/context/seal_context.h"

namespace mw::seal {

class SealContextStandAlone final : public SealContext {
 public:
  explicit SealContextStandAlone(config::StandAloneConfig c,
                                 provider::CertVerifier* certVerify = nullptr,
                                 provider::SealVerifier* sealVerify = nullptr)
      : Config(std::move(c)), CertVerify(certVerify), SealVerify(sealVerify) {}

  std::string GetName() override { return Config.Name; }
  Result<std::string> GetSeal(const SealItem& item) override;
  Result<std::string> HandSign(const std::string& certSn, const HandSignPicInfo& pic, ByteView data,
                               const SignSealParam* param,
                               const VerifyProviders* providers) override;
  // Never fails: an application without a readable index lists nothing.
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override;
  Result<SignSealResult> SignSeal(const SealItem& item, const std::string& seal, ByteView data,
                                  const SignSealParam* param,
                                  const VerifyProviders* providers) override;
  Result<std::vector<SignSealResult>> SignSealBatch(const SealItem& item, const std::string& seal,
                                                    const std::vector<Bytes>& datas,
                                                    const SignSealParam* param,
                                                    const BatchParam& batch,
                                                    const VerifyProviders* providers) override;
  Result<std::string> SignSealHash(const SealItem& item, const std::string& seal, ByteView hash,
                                   const SignatureExtInfo& ext, const SignSealParam* param,
                                   const VerifyProviders* providers) override;
  Result<std::string> SignSealSignature(const SealItem& item, const std::string& seal,
                                        ByteView data, const SignSealParam* param,
                                        const VerifyProviders* providers) override;
  Result<std::vector<std::string>> SignSealSignatureBatch(
      const SealItem& item, const std::string& seal, const std::vector<Bytes>& datas,
      const SignSealParam* param, const BatchParam& batch,
      const VerifyProviders* providers) override;
  Status VerifyCert(const std::string& cert, Time at, const VerifyProviders* providers) override;
  Status VerifySeal(const std::string& seal, const std::string& cert, Time at,
                    const VerifyProviders* providers) override;
  Status VerifySealBySn(const std::string& sn, Time at, const VerifyProviders* providers) override;
  Status VerifySealSignature(const std::string& signature, ByteView data,
                             const VerifyProviders* providers) override;
  Status VerifySealSignatureHash(const std::string& signature, ByteView hash,
                                 const VerifyProviders* providers) override;
  Status VerifySignSeal(const SignSealResult& result, ByteView data,
                        const VerifyProviders* providers) override;

  const config::StandAloneConfig Config;
  provider::CertVerifier* const CertVerify;  // configured; owned by the seal manager
  provider::SealVerifier* const SealVerify;
  // Whether SignSealHash writes the document property of ext into the signature's property
  // information; sources that only borrow this signing leave it out.
  bool DocPropertyInSignature = true;

 private:
  struct Verifiers;
  struct Prepared;
  Result<Prepared> prepare(const SealItem& item, const std::string& seal,
                           const SignSealParam* param, const VerifyProviders* providers);
  Result<std::string> signOne(const Prepared& p, const std::string& seal, SignatureCreateParam cp,
                              const std::string& formatTag, const SignSealParam* param);
  Status verifySignature(const std::string& signature, std::optional<Bytes> data,
                         std::optional<Bytes> hash, const VerifyProviders* providers);
  Result<SignSealResult> signSealOne(const middleware::CertPtr& cert, const std::string& certB64,
                                     const std::string& seal, common::SignAlg alg, ByteView data,
                                     const SignSealParam* param);
};

}  // namespace mw::seal
