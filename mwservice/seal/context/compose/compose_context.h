#pragma once
// Seal contexts made of other seal contexts. Compose offers the seals of every member
// together; priority offers the seals of the first member that has any. Both pass each
// per-seal operation to the member that listed the seal and ask their verifying members in
// turn until one accepts.

#include <string>
#include <vector>

#include "mwservice/seal/config/seal_config.h"
#include "mwservice/seal/context/seal_context.h"

namespace mw::seal::context::compose {

// What both composite kinds share; only the listing differs.
class SealContextGroup : public SealContext {
 public:
  // Members and verifying members are owned by the seal manager.
  SealContextGroup(config::ComposeConfig c, std::vector<SealContext*> members,
                   std::vector<SealContext*> verifyMembers)
      : Config(std::move(c)),
        Contextes(std::move(members)),
        VerifyContextes(std::move(verifyMembers)) {}

  std::string GetName() override { return Config.Name; }
  Result<std::string> GetSeal(const SealItem& item) override;
  Result<std::string> HandSign(const std::string& certSn, const asn1::HandSignPicInfo& pic,
                               asn1::ByteView data, const SignSealParam* param,
                               const VerifyProviders* providers) override;
  Result<SignSealResult> SignSeal(const SealItem& item, const std::string& seal,
                                  asn1::ByteView data, const SignSealParam* param,
                                  const VerifyProviders* providers) override;
  Result<std::vector<SignSealResult>> SignSealBatch(const SealItem& item, const std::string& seal,
                                                    const std::vector<asn1::Bytes>& datas,
                                                    const SignSealParam* param,
                                                    const BatchParam& batch,
                                                    const VerifyProviders* providers) override;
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

  const config::ComposeConfig Config;
  const std::vector<SealContext*> Contextes;
  const std::vector<SealContext*> VerifyContextes;

 private:
  template <class F>
  Status firstAccepting(const char* failure, F&& verify);
};

class SealContextCompose final : public SealContextGroup {
 public:
  using SealContextGroup::SealContextGroup;
  // Every member's list joined in member order; the first member's error ends it.
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override;
};

}  // namespace mw::seal::context::compose
