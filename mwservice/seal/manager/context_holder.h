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

namespace mw::seal {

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
  SealContextHolder(SealContextType type, std::unique_ptr<SealContext> context, bool isSystem)
      : ContextType(type), IsSystem(isSystem), context_(std::move(context)) {}

  const SealContextType ContextType;
  const bool IsSystem;  // made from sealConfig.json; never replaced
  SealContext& Context() const { return *context_; }

  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter);
  // certId and issuer may be empty; with a certificate id all three must match.
  Result<SealItem> GetSealItem(const std::string& sealSn, const std::string& certId,
                               const std::string& issuer);
  Result<SealItem> SelectSeal(const ListSealFilter* filter);
  // The list the last successful listing through this holder gave.
  std::vector<SealItem> CurrentList() const;

  Result<SignSealResult> SignSeal(const SealItem& item, ByteView data, const SignSealParam* param,
                                  const VerifyProviders* providers);
  Result<std::vector<SignSealResult>> SignSealBatch(const SealItem& item,
                                                    const std::vector<Bytes>& datas,
                                                    const SignSealParam* param,
                                                    const BatchParam& batch,
                                                    const VerifyProviders* providers);
  Result<std::string> SignSealSignature(const SealItem& item, ByteView data,
                                        const SignSealParam* param,
                                        const VerifyProviders* providers);
  Result<std::vector<std::string>> SignSealSignatureBatch(const SealItem& item,
                                                          const std::vector<Bytes>& datas,
                                                          const SignSealParam* param,
                                                          const BatchParam& batch,
                                                          const VerifyProviders* providers);
  // A context whose name ends in "oes" fetches the seal itself and gets an empty seal text.
  Result<std::string> SignSealHash(const SealItem& item, ByteView hash, const SignatureExtInfo& ext,
                                   const SignSealParam* param, const VerifyProviders* providers);

  Result<std::string> GetSeal(const SealItem& item) { return context_->GetSeal(item); }
  Result<std::string> HandSign(const std::string& certSn, const HandSignPicInfo& pic, ByteView data,
                               const SignSealParam* param, const VerifyProviders* providers) {
    return context_->HandSign(certSn, pic, data, param, providers);
  }
  Status VerifyCert(const std::string& cert, Time at, const VerifyProviders* providers) {
    return context_->VerifyCert(cert, at, providers);
  }
  Status VerifySeal(const std::string& seal, const std::string& cert, Time at,
                    const VerifyProviders* providers) {
    return context_->VerifySeal(seal, cert, at, providers);
  }
  Status VerifySealBySn(const std::string& sn, Time at, const VerifyProviders* providers) {
    return context_->VerifySealBySn(sn, at, providers);
  }
  Status VerifySealSignature(const std::string& signature, ByteView data,
                             const VerifyProviders* providers) {
    return context_->VerifySealSignature(signature, data, providers);
  }
  Status VerifySealSignatureHash(const std::string& signature, ByteView hash,
                                 const VerifyProviders* providers) {
    return context_->VerifySealSignatureHash(signature, hash, providers);
  }
  Status VerifySignSeal(const SignSealResult& result, ByteView data,
                        const VerifyProviders* providers) {
    return context_->VerifySignSeal(result, data, providers);
  }

  Result<std::unique_ptr<SealParser>> ParseSeal(const std::string& sealB64) {
    return ParseSealB64(sealB64);
  }
  Result<std::unique_ptr<SignatureParser>> ParseSealSignature(const std::string& signatureB64) {
    return ParseSignatureB64(signatureB64);
  }

 private:
  std::unique_ptr<SealContext> context_;
  mutable std::mutex mu_;
  std::vector<SealItem> current_;
};

}  // namespace mw::seal
