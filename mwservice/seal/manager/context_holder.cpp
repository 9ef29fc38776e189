#include "mwservice/seal/manager/context_holder.h"

#include "mwservice/seal/context/cert_id_policies.h"

namespace mw::seal {

Result<std::vector<SealItem>> SealContextHolder::ListSeal(const ListSealFilter* filter) {
  auto items = context_->ListSeal(filter);
  MW_TRY(items);
  std::lock_guard l(mu_);
  current_ = *items;
  return items;
}

std::vector<SealItem> SealContextHolder::CurrentList() const {
  std::lock_guard l(mu_);
  return current_;
}

Result<SealItem> SealContextHolder::GetSealItem(const std::string& sealSn,
                                                const std::string& certId,
                                                const std::string& issuer) {
  std::vector<SealItem> items = CurrentList();
  if (items.empty()) {
    MW_TRY_ASSIGN(auto&& listed, ListSeal(nullptr));
    items = std::move(listed);
  }
  if (!certId.empty()) {
    const auto policies = GetSealCertIdPolicies();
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
  const SealItem* found = nullptr;
  int count = 0;
  for (const auto& item : items) {
    if (item.SealSn != sealSn) continue;
    if (++count == 1) found = &item;
  }
  if (count == 0) return Fail("找不到对应的印章");
  if (count > 1) return Fail("找到多个相同印章，请拔插多余的数字证书设备后重试");
  return *found;
}

Result<SealItem> SealContextHolder::SelectSeal(const ListSealFilter* filter) {
  MW_TRY_ASSIGN(auto&& items, ListSeal(filter));
  if (items.empty()) return Fail("没有找到印章");
  if (items.size() == 1) return items.front();
  auto selector = GetSelector();
  if (!selector) return Fail("没有设置印章选择接口实现");
  return selector->Select(items);
}

Result<SignSealResult> SealContextHolder::SignSeal(const SealItem& item, ByteView data,
                                                   const SignSealParam* param,
                                                   const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& seal, context_->GetSeal(item));
  return context_->SignSeal(item, seal, data, param, providers);
}

Result<std::vector<SignSealResult>> SealContextHolder::SignSealBatch(
    const SealItem& item, const std::vector<Bytes>& datas, const SignSealParam* param,
    const BatchParam& batch, const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& seal, context_->GetSeal(item));
  return context_->SignSealBatch(item, seal, datas, param, batch, providers);
}

Result<std::string> SealContextHolder::SignSealSignature(const SealItem& item, ByteView data,
                                                         const SignSealParam* param,
                                                         const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& seal, context_->GetSeal(item));
  return context_->SignSealSignature(item, seal, data, param, providers);
}

Result<std::vector<std::string>> SealContextHolder::SignSealSignatureBatch(
    const SealItem& item, const std::vector<Bytes>& datas, const SignSealParam* param,
    const BatchParam& batch, const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& seal, context_->GetSeal(item));
  return context_->SignSealSignatureBatch(item, seal, datas, param, batch, providers);
}

Result<std::string> SealContextHolder::SignSealHash(const SealItem& item, ByteView hash,
                                                    const SignatureExtInfo& ext,
                                                    const SignSealParam* param,
                                                    const VerifyProviders* providers) {
  const std::string name = context_->GetName();
  if (name.ends_with("oes")) return context_->SignSealHash(item, "", hash, ext, param, providers);
  MW_TRY_ASSIGN(auto&& seal, context_->GetSeal(item));
  return context_->SignSealHash(item, seal, hash, ext, param, providers);
}

}  // namespace mw::seal
