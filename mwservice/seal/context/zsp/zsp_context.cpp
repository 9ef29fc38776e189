#include "mwservice/seal/context/zsp/zsp_context.h"

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/seal/plugin/zsp/zavro_seal_plugin.h"

namespace mw::seal {

SealContextZsp::SealContextZsp(config::ZspConfig c, provider::CertVerifier* certVerify,
                               provider::SealVerifier* sealVerify)
    : Config(c),
      CertVerify(certVerify),
      SealVerify(sealVerify),
      signing_(std::move(c), certVerify, sealVerify) {
  signing_.DocPropertyInSignature = false;
}

Result<std::vector<SealItem>> SealContextZsp::ListSeal(const ListSealFilter* filter) {
  std::vector<SealItem> out;
  for (const auto& entry : zsp::GetSealList()) {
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
  const zsp::ZavroSealPlugin* plugin = nullptr;
  for (const auto& p : zsp::LoadedPlugins()) {
    if (p->Name == item.PluginInfo->Name) {
      plugin = p.get();
      break;
    }
  }
  if (!plugin) return Fail("签章插件" + item.PluginInfo->Name + "不存在");
  auto seal = plugin->GetSeal(item.SealSn);
  if (!seal) return Fail(seal.error());
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(seal->data()), seal->size()));
}

Result<std::string> SealContextZsp::HandSign(const std::string& certSn, const HandSignPicInfo& pic,
                                             ByteView data, const SignSealParam* param,
                                             const VerifyProviders* providers) {
  return signing_.HandSign(certSn, pic, data, param, providers);
}

Result<SignSealResult> SealContextZsp::SignSeal(const SealItem& item, const std::string& seal,
                                                ByteView data, const SignSealParam* param,
                                                const VerifyProviders* providers) {
  return signing_.SignSeal(item, seal, data, param, providers);
}

Result<std::vector<SignSealResult>> SealContextZsp::SignSealBatch(
    const SealItem& item, const std::string& seal, const std::vector<Bytes>& datas,
    const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) {
  return signing_.SignSealBatch(item, seal, datas, param, batch, providers);
}

Result<std::string> SealContextZsp::SignSealHash(const SealItem& item, const std::string& seal,
                                                 ByteView hash, const SignatureExtInfo& ext,
                                                 const SignSealParam* param,
                                                 const VerifyProviders* providers) {
  return signing_.SignSealHash(item, seal, hash, ext, param, providers);
}

Result<std::string> SealContextZsp::SignSealSignature(const SealItem& item, const std::string& seal,
                                                      ByteView data, const SignSealParam* param,
                                                      const VerifyProviders* providers) {
  return signing_.SignSealSignature(item, seal, data, param, providers);
}

Result<std::vector<std::string>> SealContextZsp::SignSealSignatureBatch(
    const SealItem& item, const std::string& seal, const std::vector<Bytes>& datas,
    const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) {
  return signing_.SignSealSignatureBatch(item, seal, datas, param, batch, providers);
}

Status SealContextZsp::VerifyCert(const std::string& cert, Time at,
                                  const VerifyProviders* providers) {
  return signing_.VerifyCert(cert, at, providers);
}

Status SealContextZsp::VerifySeal(const std::string& seal, const std::string& cert, Time at,
                                  const VerifyProviders* providers) {
  return signing_.VerifySeal(seal, cert, at, providers);
}

Status SealContextZsp::VerifySealBySn(const std::string& sn, Time at,
                                      const VerifyProviders* providers) {
  return signing_.VerifySealBySn(sn, at, providers);
}

Status SealContextZsp::VerifySealSignature(const std::string& signature, ByteView data,
                                           const VerifyProviders* providers) {
  return signing_.VerifySealSignature(signature, data, providers);
}

Status SealContextZsp::VerifySealSignatureHash(const std::string& signature, ByteView hash,
                                               const VerifyProviders* providers) {
  return signing_.VerifySealSignatureHash(signature, hash, providers);
}

Status SealContextZsp::VerifySignSeal(const SignSealResult& result, ByteView data,
                                      const VerifyProviders* providers) {
  return signing_.VerifySignSeal(result, data, providers);
}

}  // namespace mw::seal
