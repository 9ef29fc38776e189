#include "mwservice/seal/manager/context_holder.h"

#include "mwservice/seal/context/cert_id_policies.h"

namespace mw::seal::manager {

Result<std::vector<context::SealItem>> SealContextHolder::ListSeal(
    const context::ListSealFilter* filter) {
  auto items = context_->ListSeal(filter);
  MW_TRY(items);
  std::lock_guard l(mu_);
  current_ = *items;
  return items;
}

std::vector<context::SealItem> SealContextHolder::CurrentList() const {
  std::lock_guard l(mu_);
  return current_;
}

Result<context::SealItem> SealContextHolder::GetSealItem(const std::string& sealSn,
                                                         const std::string& certId,
                                                         const std::string& issuer) {
  std::vector<context::SealItem> items = CurrentList();
  if (items.empty()) {
    MW_TRY_ASSIGN(auto&& listed, ListSeal(nullptr));
    items = std::move(listed);
  }
  if (!certId.empty()) {
    const auto policies = context::GetSealCertIdPolicies();
    for (const auto& item : items) {
      // A plug-in seal has no key certificate and so no id: it never matches.
      if (!item.Cert) continue;
      MW_TRY_ASSIGN(auto&& id, item.Cert->GetCertIdMultiCA(*policies));
      if (item.SealSn == sealSn && id == certId &&
          item.Cert->GetIssuerItem(0).value_or("") == issuer) {
        return item;
      }
    }
    return Fail("找不到对应的印章");
  }
  const context::SealItem* found = nullptr;
  int count = 0;
  for (const auto& item : items) {
    if (item.SealSn != sealSn) continue;
    if (++count == 1) found = &item;
  }
  if (count == 0) return Fail("找不到对应的印章");
  if (count > 1) return Fail("找到多个相同印章，请拔插多余的数字证书设备后重试");
  return *found;
}

Result<context::SealItem> SealContextHolder::SelectSeal(const context::ListSealFilter* filter) {
  MW_TRY_ASSIGN(auto&& items, ListSeal(filter));
  if (items.empty()) return Fail("没有找到印章");
  if (items.size() == 1) return items.front();
  auto selector = context::GetSelector();
  if (!selector) return Fail("没有设置印章选择接口实现");
  return selector->Select(items);
}

Result<context::SignSealResult> SealContextHolder::SignSeal(
    const context::SealItem& item, asn1::ByteView data, const context::SignSealParam* param,
    const context::VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& seal, context_->GetSeal(item));
  return context_->SignSeal(item, seal, data, param, providers);
}

Result<std::vector<context::SignSealResult>> SealContextHolder::SignSealBatch(
    const context::SealItem& item, const std::vector<asn1::Bytes>& datas,
    const context::SignSealParam* param, const context::BatchParam& batch,
    const context::VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& seal, context_->GetSeal(item));
  return context_->SignSealBatch(item, seal, datas, param, batch, providers);
}

Result<std::string> SealContextHolder::SignSealSignature(
    const context::SealItem& item, asn1::ByteView data, const context::SignSealParam* param,
    const context::VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& seal, context_->GetSeal(item));
  return context_->SignSealSignature(item, seal, data, param, providers);
}

Result<std::vector<std::string>> SealContextHolder::SignSealSignatureBatch(
    const context::SealItem& item, const std::vector<asn1::Bytes>& datas,
    const context::SignSealParam* param, const context::BatchParam& batch,
    const context::VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& seal, context_->GetSeal(item));
  return context_->SignSealSignatureBatch(item, seal, datas, param, batch, providers);
}

Result<std::string> SealContextHolder::SignSealHash(const context::SealItem& item,
                                                    asn1::ByteView hash,
                                                    const asn1::SignatureExtInfo& ext,
                                                    const context::SignSealParam* param,
                                                    const context::VerifyProviders* providers) {
  const std::string name = context_->GetName();
  if (name.ends_with("oes")) return context_->SignSealHash(item, "", hash, ext, param, providers);
  MW_TRY_ASSIGN(auto&& seal, context_->GetSeal(item));
  return context_->SignSealHash(item, seal, hash, ext, param, providers);
}

}  // namespace mw::seal::manager
