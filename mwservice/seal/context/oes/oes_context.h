#pragma once
// The seal source of the OES seal plug-ins (version 2 and 4): their seals bound to the signing
// certificates of the inserted keys, and optionally the seals of a main context. It signs
// digests only; the plug-in (or the main context) makes the seal signature.

#include <memory>
#include <string>
#include <vector>

#include "mwservice/middleware/certificate.h"
#include "mwservice/seal/config/seal_config.h"
#include "mwservice/seal/context/seal_context.h"
#include "mwservice/seal/context/stand_alone/stand_alone_context.h"
#include "mwservice/seal/plugin/oes/oes_plugin.h"
#include "mwservice/seal/plugin/oes/oes_v4.h"

namespace mw::seal::context::oes {

// A seal's information as the seal web API shows it.
struct OesSealInfo {
  std::string SealId, Version, Vender, SealType, SealName, CertList, SignedDate, ValidStart,
      ValidEnd;
  asn1::Bytes SignerName;
  std::string SignMethod;
  asn1::Bytes Signature;  // empty for a version-2 plug-in
};

struct OesSignInfo {
  plugin::oes::SignInfo Info;
  plugin::oes::ImageInfo Image;
};

// What the OES sources offer beside SealContext; the web API asks a context for it.
class OesContext {
 public:
  virtual ~OesContext() = default;
  virtual Result<plugin::oes::ProviderInfo> GetProviderInfo(const std::string& plugin) = 0;
  virtual Result<plugin::oes::ImageInfo> GetSealImageById(const SealItem& item) = 0;
  virtual Result<OesSealInfo> GetSealInfoById(const SealItem& item) = 0;
  virtual Result<SealItem> GetSealItem(const std::string& sealSn, const std::string& certId,
                                       const std::string& issuerCn) = 0;
  virtual Result<OesSignInfo> GetSignInfo(const std::string& plugin,
                                          const asn1::Bytes& signedValue) = 0;
  virtual Status LoginSeal(const SealItem& item, const std::string& password) = 0;
  virtual Status Verify(const std::string& plugin, const asn1::Bytes& digest,
                        const asn1::Bytes& signedValue, bool online) = 0;
};

// The plug-in name that stands for the main context.
inline constexpr const char* kMainPlugin = "main";

class SealContextOes final : public SealContext, public OesContext {
 public:
  // The plug-ins are those of the manager that holds the context; they outlive it.
  SealContextOes(config::OesConfig c, const plugin::oes::OesPlugins& plugins,
                 common::provider::CertVerifier* certVerify = nullptr,
                 common::provider::SealVerifier* sealVerify = nullptr,
                 SealContext* mainContext = nullptr);

  std::string GetName() override { return Config.Name; }
  Result<std::string> GetSeal(const SealItem& item) override;
  Result<std::string> HandSign(const std::string& certSn, const asn1::HandSignPicInfo& pic,
                               asn1::ByteView data, const SignSealParam* param,
                               const VerifyProviders* providers) override;
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override;
  Result<SignSealResult> SignSeal(const SealItem& item, const std::string& seal,
                                  asn1::ByteView data, const SignSealParam* param,
                                  const VerifyProviders* providers) override;
  Result<std::vector<SignSealResult>> SignSealBatch(const SealItem& item, const std::string& seal,
                                                    const std::vector<asn1::Bytes>& datas,
                                                    const SignSealParam* param,
                                                    const BatchParam& batch,
                                                    const VerifyProviders* providers) override;
  // The seal signature of the digest, base64; on the plug-in paths the seal text, the
  // parameters and the providers are not used.
  Result<std::string> SignSealHash(const SealItem& item, const std::string& seal,
                                   asn1::ByteView hash, const asn1::SignatureExtInfo& ext,
                                   const SignSealParam* param,
                                   const VerifyProviders* providers) override;
  Result<std::string> SignSealSignature(const SealItem& item, const std::string& seal,
                                        asn1::ByteView data, const SignSealParam* param,
                                        const VerifyProviders* providers) override;
  Result<std::vector<std::string>> SignSealSignatureBatch(
      const SealItem& item, const std::string& seal, const std::vector<asn1::Bytes>& datas,
      const SignSealParam* param, const BatchParam& batch,
      const VerifyProviders* providers) override;
  // The request's verifiers, else the configured ones, else the local ones.
  Status VerifyCert(const std::string& cert, Time at, const VerifyProviders* providers) override;
  Status VerifySeal(const std::string& seal, const std::string& cert, Time at,
                    const VerifyProviders* providers) override;
  Status VerifySealBySn(const std::string& sn, Time at, const VerifyProviders* providers) override;
  Status VerifySealSignature(const std::string& signature, asn1::ByteView data,
                             const VerifyProviders* providers) override;
  Status VerifySealSignatureHash(const std::string& signature, asn1::ByteView hash,
                                 const VerifyProviders* providers) override;
  Status VerifySignSeal(const SignSealResult& result, asn1::ByteView data,
                        const VerifyProviders* providers) override;

  Result<plugin::oes::ProviderInfo> GetProviderInfo(const std::string& plugin) override;
  Result<plugin::oes::ImageInfo> GetSealImageById(const SealItem& item) override;
  Result<OesSealInfo> GetSealInfoById(const SealItem& item) override;
  Result<SealItem> GetSealItem(const std::string& sealSn, const std::string& certId,
                               const std::string& issuerCn) override;
  Result<OesSignInfo> GetSignInfo(const std::string& plugin,
                                  const asn1::Bytes& signedValue) override;
  // Nothing calls it; the plug-in seals need no login of their own.
  Status LoginSeal(const SealItem& item, const std::string& password) override;
  Status Verify(const std::string& plugin, const asn1::Bytes& digest,
                const asn1::Bytes& signedValue, bool online) override;

  const config::OesConfig Config;
  common::provider::CertVerifier* const CertVerify;  // configured; owned by the seal manager
  common::provider::SealVerifier* const SealVerify;
  SealContext* const MainContext;  // owned by the seal manager; may be null

 private:
  // Checks certificates and seals as the stand-alone source does.
  stand_alone::SealContextStandAlone verifying_;
  const plugin::oes::OesPlugins& plugins_;
};

}  // namespace mw::seal::context::oes
