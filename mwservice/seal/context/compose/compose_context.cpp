#include "mwservice/seal/context/compose/compose_context.h"

namespace mw::seal::context::compose {
namespace {

Result<SealContext*> owner(const SealItem& item) {
  if (item.Context == nullptr) return Fail("印章所属的签章环境不存在");
  return item.Context;
}

}  // namespace

Result<std::string> SealContextGroup::GetSeal(const SealItem& item) {
  MW_TRY_ASSIGN(auto&& c, owner(item));
  return c->GetSeal(item);
}

Result<std::string> SealContextGroup::HandSign(const std::string& certSn,
                                               const asn1::HandSignPicInfo& pic,
                                               asn1::ByteView data, const SignSealParam* param,
                                               const VerifyProviders* providers) {
  if (Contextes.empty()) return Fail("签章环境[" + Config.Name + "]没有成员，无法手写签名");
  return Contextes.front()->HandSign(certSn, pic, data, param, providers);
}

Result<SignSealResult> SealContextGroup::SignSeal(const SealItem& item, const std::string& seal,
                                                  asn1::ByteView data, const SignSealParam* param,
                                                  const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& c, owner(item));
  return c->SignSeal(item, seal, data, param, providers);
}

Result<std::vector<SignSealResult>> SealContextGroup::SignSealBatch(
    const SealItem& item, const std::string& seal, const std::vector<asn1::Bytes>& datas,
    const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& c, owner(item));
  return c->SignSealBatch(item, seal, datas, param, batch, providers);
}

Result<std::string> SealContextGroup::SignSealHash(const SealItem& item, const std::string& seal,
                                                   asn1::ByteView hash,
                                                   const asn1::SignatureExtInfo& ext,
                                                   const SignSealParam* param,
                                                   const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& c, owner(item));
  return c->SignSealHash(item, seal, hash, ext, param, providers);
}

Result<std::string> SealContextGroup::SignSealSignature(const SealItem& item,
                                                        const std::string& seal,
                                                        asn1::ByteView data,
                                                        const SignSealParam* param,
                                                        const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& c, owner(item));
  return c->SignSealSignature(item, seal, data, param, providers);
}

Result<std::vector<std::string>> SealContextGroup::SignSealSignatureBatch(
    const SealItem& item, const std::string& seal, const std::vector<asn1::Bytes>& datas,
    const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& c, owner(item));
  return c->SignSealSignatureBatch(item, seal, datas, param, batch, providers);
}

template <class F>
Status SealContextGroup::firstAccepting(const char* failure, F&& verify) {
  const auto& members = VerifyContextes.empty() ? Contextes : VerifyContextes;
  for (SealContext* m : members) {
    if (verify(*m)) return {};
  }
  return Fail(failure);
}

Status SealContextGroup::VerifyCert(const std::string& cert, Time at,
                                    const VerifyProviders* providers) {
  return firstAccepting("证书验证失败", [&](SealContext& m) {
    return m.VerifyCert(cert, at, providers).has_value();
  });
}

Status SealContextGroup::VerifySeal(const std::string& seal, const std::string& cert, Time at,
                                    const VerifyProviders* providers) {
  return firstAccepting("印章验证失败", [&](SealContext& m) {
    return m.VerifySeal(seal, cert, at, providers).has_value();
  });
}

Status SealContextGroup::VerifySealBySn(const std::string& sn, Time at,
                                        const VerifyProviders* providers) {
  return firstAccepting("印章验证失败", [&](SealContext& m) {
    return m.VerifySealBySn(sn, at, providers).has_value();
  });
}

Status SealContextGroup::VerifySealSignature(const std::string& signature, asn1::ByteView data,
                                             const VerifyProviders* providers) {
  return firstAccepting("签章验证失败", [&](SealContext& m) {
    return m.VerifySealSignature(signature, data, providers).has_value();
  });
}

Status SealContextGroup::VerifySealSignatureHash(const std::string& signature, asn1::ByteView hash,
                                                 const VerifyProviders* providers) {
  return firstAccepting("签章验证失败", [&](SealContext& m) {
    return m.VerifySealSignatureHash(signature, hash, providers).has_value();
  });
}

Status SealContextGroup::VerifySignSeal(const SignSealResult& result, asn1::ByteView data,
                                        const VerifyProviders* providers) {
  return firstAccepting("签章验证失败", [&](SealContext& m) {
    return m.VerifySignSeal(result, data, providers).has_value();
  });
}

Result<std::vector<SealItem>> SealContextCompose::ListSeal(const ListSealFilter* filter) {
  std::vector<SealItem> all;
  for (SealContext* m : Contextes) {
    MW_TRY_ASSIGN(auto&& items, m->ListSeal(filter));
    all.insert(all.end(), items.begin(), items.end());
  }
  return all;
}

}  // namespace mw::seal::context::compose
