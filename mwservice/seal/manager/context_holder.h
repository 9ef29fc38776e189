#pragma once
// One seal context as the seal web API works with it: it remembers the last list of seals,
// finds the seal a page names, lets the user choose one, and fetches the seal before it hands
// a signing request to the context.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/seal/context/seal_context.h"

namespace mw::seal::manager {

// The kinds of seal context, as the seal web API sends and reports them.
enum class SealContextType : int {
  StandAlone = 1,
  Net = 2,
  Cloud = 3,
  Compose = 4,
  Zsp = 5,
  Oes = 6,
  Priority = 7,
};

class SealContextHolder {
 public:
  SealContextHolder(SealContextType type, std::unique_ptr<context::SealContext> context,
                    bool isSystem)
      : ContextType(type), IsSystem(isSystem), context_(std::move(context)) {}

  const SealContextType ContextType;
  const bool IsSystem;  // made from sealConfig.json; never replaced
  context::SealContext& Context() const { return *context_; }

  Result<std::vector<context::SealItem>> ListSeal(const context::ListSealFilter* filter);
  // certId and issuer may be empty; with a certificate id all three must match.
  Result<context::SealItem> GetSealItem(const std::string& sealSn, const std::string& certId,
                                        const std::string& issuer);
  Result<context::SealItem> SelectSeal(const context::ListSealFilter* filter);
  // The list the last successful listing through this holder gave.
  std::vector<context::SealItem> CurrentList() const;

  Result<context::SignSealResult> SignSeal(const context::SealItem& item, asn1::ByteView data,
                                           const context::SignSealParam* param,
                                           const context::VerifyProviders* providers);
  Result<std::vector<context::SignSealResult>> SignSealBatch(
      const context::SealItem& item, const std::vector<asn1::Bytes>& datas,
      const context::SignSealParam* param, const context::BatchParam& batch,
      const context::VerifyProviders* providers);
  Result<std::string> SignSealSignature(const context::SealItem& item, asn1::ByteView data,
                                        const context::SignSealParam* param,
                                        const context::VerifyProviders* providers);
  Result<std::vector<std::string>> SignSealSignatureBatch(
      const context::SealItem& item, const std::vector<asn1::Bytes>& datas,
      const context::SignSealParam* param, const context::BatchParam& batch,
      const context::VerifyProviders* providers);
  // A context whose name ends in "oes" fetches the seal itself and gets an empty seal text.
  Result<std::string> SignSealHash(const context::SealItem& item, asn1::ByteView hash,
                                   const asn1::SignatureExtInfo& ext,
                                   const context::SignSealParam* param,
                                   const context::VerifyProviders* providers);

  Result<std::string> GetSeal(const context::SealItem& item) { return context_->GetSeal(item); }
  Result<std::string> HandSign(const std::string& certSn, const asn1::HandSignPicInfo& pic,
                               asn1::ByteView data, const context::SignSealParam* param,
                               const context::VerifyProviders* providers) {
    return context_->HandSign(certSn, pic, data, param, providers);
  }
  Status VerifyCert(const std::string& cert, context::Time at,
                    const context::VerifyProviders* providers) {
    return context_->VerifyCert(cert, at, providers);
  }
  Status VerifySeal(const std::string& seal, const std::string& cert, context::Time at,
                    const context::VerifyProviders* providers) {
    return context_->VerifySeal(seal, cert, at, providers);
  }
  Status VerifySealBySn(const std::string& sn, context::Time at,
                        const context::VerifyProviders* providers) {
    return context_->VerifySealBySn(sn, at, providers);
  }
  Status VerifySealSignature(const std::string& signature, asn1::ByteView data,
                             const context::VerifyProviders* providers) {
    return context_->VerifySealSignature(signature, data, providers);
  }
  Status VerifySealSignatureHash(const std::string& signature, asn1::ByteView hash,
                                 const context::VerifyProviders* providers) {
    return context_->VerifySealSignatureHash(signature, hash, providers);
  }
  Status VerifySignSeal(const context::SignSealResult& result, asn1::ByteView data,
                        const context::VerifyProviders* providers) {
    return context_->VerifySignSeal(result, data, providers);
  }

  Result<std::unique_ptr<asn1::SealParser>> ParseSeal(const std::string& sealB64) {
    return asn1::ParseSealB64(sealB64);
  }
  Result<std::unique_ptr<asn1::SignatureParser>> ParseSealSignature(
      const std::string& signatureB64) {
    return asn1::ParseSignatureB64(signatureB64);
  }

 private:
  std::unique_ptr<context::SealContext> context_;
  mutable std::mutex mu_;
  std::vector<context::SealItem> current_;
};

}  // namespace mw::seal::manager
