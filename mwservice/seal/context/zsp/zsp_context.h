#pragma once
// The seal source of the zsp seal plug-ins: the plug-ins list the seals and hand out their
// data, bound to key certificates by serial; every signature, time-stamp and check is made as
// the stand-alone source makes it, with the certificate of the key the seal is bound to.

#include <string>
#include <vector>

#include "mwservice/seal/config/seal_config.h"
#include "mwservice/seal/context/seal_context.h"
#include "mwservice/seal/context/stand_alone/stand_alone_context.h"

namespace mw::seal {

class SealContextZsp final : public SealContext {
 public:
  explicit SealContextZsp(config::ZspConfig c, provider::CertVerifier* certVerify = nullptr,
                          provider::SealVerifier* sealVerify = nullptr);

  std::string GetName() override { return Config.Name; }
  // The seal data of the plug-in that listed the item, base64.
  Result<std::string> GetSeal(const SealItem& item) override;
  Result<std::string> HandSign(const std::string& certSn, const HandSignPicInfo& pic, ByteView data,
                               const SignSealParam* param,
                               const VerifyProviders* providers) override;
  // Never fails: seals of certificates that no inserted key holds are left out.
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override;
  Result<SignSealResult> SignSeal(const SealItem& item, const std::string& seal, ByteView data,
                                  const SignSealParam* param,
                                  const VerifyProviders* providers) override;
  Result<std::vector<SignSealResult>> SignSealBatch(const SealItem& item, const std::string& seal,
                                                    const std::vector<Bytes>& datas,
                                                    const SignSealParam* param,
                                                    const BatchParam& batch,
                                                    const VerifyProviders* providers) override;
  // The document property of ext is not written into the signature.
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

  const config::ZspConfig Config;
  provider::CertVerifier* const CertVerify;  // configured; owned by the seal manager
  provider::SealVerifier* const SealVerify;

 private:
  // Signs and verifies for this source, with the same configuration and verifiers.
  SealContextStandAlone signing_;
};

}  // namespace mw::seal
