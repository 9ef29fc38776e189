#include "mwservice/seal/context/zsp/zsp_context.h"

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/selector.h"

namespace mw::seal::context::zsp {

Result<std::vector<SealItem>> SealContextZsp::ListSeal(const ListSealFilter* filter) {
  std::vector<SealItem> out;
  for (const auto& entry : plugins_.GetSealList()) {
    if (filter && !filter->CertSn.empty() && entry.CertSn != filter->CertSn) continue;
    middleware::SnCertSelector bySn(entry.CertSn);
    auto cert = middleware::SelectCertBySelector(middleware::CertKindSign, bySn);
    if (!cert) continue;
    SealItem item;
    item.SealSn = entry.SealSn;
    item.SealName = entry.SealName;
    item.Cert = *cert;
    item.Context = this;
    item.PluginInfo = SealPluginInfo{"zsp", entry.Plugin->Name};
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::string> SealContextZsp::GetSeal(const SealItem& item) {
  if (!item.PluginInfo || item.PluginInfo->Type != "zsp") return Fail("无法获取印章");
  const plugin::zsp::ZavroSealPlugin* plugin = plugins_.Find(item.PluginInfo->Name);
  if (!plugin) return Fail("签章插件" + item.PluginInfo->Name + "不存在");
  MW_TRY_ASSIGN(auto&& seal, plugin->GetSeal(item.SealSn));
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(seal.data()), seal.size()));
}

}  // namespace mw::seal::context::zsp
