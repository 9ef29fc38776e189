#include "mwservice/seal/context/oes/oes_context.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/seal/context/cert_id_policies.h"
#include "mwservice/seal/log.h"

namespace mw::seal::context::oes {

namespace {

const char* kUnsupported = "OES插件不支持此功能";
const char* kVerifyUnsupported = "OES插件不支持验证此功能";

std::string B64(asn1::ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Result<asn1::Bytes> Unbase64(const std::string& text) {
  MW_TRY_ASSIGN(auto&& s, common::Base64Decode(text));
  return asn1::Bytes(s.begin(), s.end());
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Fourteen digits and "Z", in the time's own zone.
std::string TimeText(const common::der::Time& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

Error UnknownPlugin(const std::string& name) { return Error::Text("签章插件" + name + "不存在"); }

Result<const plugin::oes::OesPlugin*> Lookup(const plugin::oes::OesPlugins& plugins,
                                             const std::string& name) {
  const plugin::oes::OesPlugin* p = plugins.FindOesPlugin(name);
  if (!p) return Fail(UnknownPlugin(name));
  return p;
}

bool IsDefault(const plugin::oes::OesPlugin& p) {
  return p.Version == "v4" ? p.V4 && p.V4->VerifyDefault : p.V2 && p.V2->VerifyDefault;
}

const plugin::oes::OesPlugin* DefaultPlugin(const plugin::oes::OesPlugins& plugins) {
  for (const auto& p : plugins.LoadedOesPlugins()) {
    if (IsDefault(*p)) return p.get();
  }
  return nullptr;
}

// Who serves an item: the main context, or the plug-in named by the item through its
// version-4 binding for "oesv4", else its version-2 one. A plug-in without that binding cannot
// serve it. `text` is the operation's own error for items nobody can serve.
struct Route {
  bool main = false;
  const plugin::oes::OESV4SealPlugin* v4 = nullptr;
  const plugin::oes::OESSealPlugin* v2 = nullptr;
};

Result<Route> RouteOf(const plugin::oes::OesPlugins& plugins, const SealItem& item, bool hasMain,
                      const char* text) {
  if (!item.PluginInfo) return Fail(text);
  const SealPluginInfo& info = *item.PluginInfo;
  if (info.Name == kMainPlugin) {
    if (!hasMain) return Fail(text);
    return Route{true};
  }
  MW_TRY_ASSIGN(auto&& p, Lookup(plugins, info.Name));
  Route r;
  if (info.Type == "oesv4") {
    if (p->V4) r.v4 = &*p->V4;
  } else if (p->V2) {
    r.v2 = &*p->V2;
  }
  if (!r.v4 && !r.v2) return Fail(UnknownPlugin(info.Name));
  return r;
}

// The main context's seal of the item, parsed.
Result<std::unique_ptr<asn1::SealParser>> MainSeal(SealContext& main, const SealItem& item) {
  MW_TRY_ASSIGN(auto&& seal, main.GetSeal(item));
  return asn1::ParseSealB64(seal);
}

// The seal inside a seal signature, base64.
Result<std::string> SealOfSignature(asn1::ByteView signedValue) {
  MW_TRY_ASSIGN(auto&& sig, asn1::ParseSignature(signedValue));
  return sig->GetSeal();
}

Result<std::string> TimeOf(const Result<common::der::Time>& t) {
  MW_TRY(t);
  return TimeText(*t);
}

Result<asn1::Bytes> DerOf(const Result<std::string>& b64) {
  MW_TRY(b64);
  return Unbase64(*b64);
}

// Moves each readable value into its field and keeps the first error; later values are not
// taken once one failed.
struct Take {
  std::optional<Error> error;
  template <class T, class U>
  void operator()(Result<T> r, U& into) {
    if (error) return;
    if (!r) {
      error = r.error();
      return;
    }
    into = std::move(*r);
  }
};

Result<OesSignInfo> SignInfoHere(const asn1::Bytes& signedValue) {
  MW_TRY_ASSIGN(auto&& sig, asn1::ParseSignature(signedValue));
  MW_TRY_ASSIGN(auto&& sealB64, sig->GetSeal());
  MW_TRY_ASSIGN(auto&& parsed, asn1::ParseSealB64(sealB64));
  const asn1::SealParser& seal = *parsed;
  const asn1::SignatureParser& s = *sig;
  OesSignInfo out;
  plugin::oes::SignInfo& i = out.Info;
  i.SignVersion = std::to_string(s.GetVersion());
  i.SealId = seal.GetSealSn();
  i.SealVersion = std::to_string(seal.GetVersion());
  i.VenderId = seal.GetVid();
  i.SealType = std::to_string(seal.GetSealType());
  i.SealName = seal.GetSealName();
  if (auto users = seal.GetUserCerts(); users && !users->empty()) {
    if (auto c = Unbase64(users->front())) i.CertInfo = std::move(*c);
  }
  // The values that must be readable; the first that is not ends the operation.
  Take take;
  take(TimeOf(seal.GetStartTime()), i.ValidStart);
  take(TimeOf(seal.GetEndTime()), i.ValidEnd);
  i.SignedDate = TimeText(seal.GetIssuerTime());
  take(DerOf(seal.GetIssuerCert()), i.SignerName);
  i.SealSignMethod = seal.GetSignAlg();
  take(seal.GetSignature(), i.SealSignature);
  take(TimeOf(s.GetSignTime()), i.TimeInfo);
  take(s.GetDataHash(), i.DataHash);
  i.PropertyInfo = s.GetPropertyInfo();
  take(DerOf(s.GetSignerCert()), i.Cert);
  i.SignMethod = s.GetSignAlg();
  take(s.GetSignSignature(), i.Signature);
  if (take.error) return Fail(*take.error);
  asn1::PictureInfo pic = seal.GetPictureInfo();
  out.Image =
      plugin::oes::ImageInfo{std::move(pic.Data), std::move(pic.Type), pic.Width, pic.Height};
  return out;
}

}  // namespace

SealContextOes::SealContextOes(config::OesConfig c, const plugin::oes::OesPlugins& plugins,
                               common::provider::CertVerifier* certVerify,
                               common::provider::SealVerifier* sealVerify, SealContext* mainContext)
    : Config(std::move(c)),
      CertVerify(certVerify),
      SealVerify(sealVerify),
      MainContext(mainContext),
      verifying_(
          [this] {
            config::StandAloneConfig v;
            v.Name = Config.Name;
            return v;
          }(),
          certVerify, sealVerify),
      plugins_(plugins) {}

Result<std::vector<SealItem>> SealContextOes::ListSeal(const ListSealFilter* filter) {
  std::vector<SealItem> out;
  if (MainContext) {
    MW_TRY_ASSIGN(auto&& mine, MainContext->ListSeal(filter));
    for (auto& item : mine) {
      item.PluginInfo = SealPluginInfo{"oesv4", kMainPlugin};
      out.push_back(std::move(item));
    }
  }
  const auto certs = middleware::GetCerts(middleware::CertKindSign);
  const auto seals = plugins_.GetSealList();
  for (const auto& cert : certs) {
    if (filter && !filter->CertSn.empty()) {
      const std::string& sn = cert->Parsed().serialDecimal;
      if ((sn.empty() ? std::string("<nil>") : sn) != filter->CertSn) continue;
    }
    const std::string certB64 = Lower(B64(cert->Der()));
    for (const auto& s : seals) {
      if (Lower(s.Cert).find(certB64) == std::string::npos) continue;
      SealItem item;
      item.SealSn = s.SealId;
      item.SealName = s.SealName;
      item.Cert = cert;
      item.Context = this;
      item.PluginInfo = s.Version == "v4" ? SealPluginInfo{"oesv4", s.V4->Name}
                                          : SealPluginInfo{"oes", s.V2->Name};
      out.push_back(std::move(item));
    }
  }
  return out;
}

Result<std::string> SealContextOes::GetSeal(const SealItem& item) {
  MW_TRY_ASSIGN(auto&& served, RouteOf(plugins_, item, MainContext, "无法获取印章"));
  if (served.main) return MainContext->GetSeal(item);
  if (served.v4) {
    MW_TRY_ASSIGN(auto&& session, plugin::oes::ScopedSession::Open(*served.v4));
    // A version-4 plug-in hands out no seal: a throw-away signature carries it.
    MW_TRY_ASSIGN(auto&& signedValue, session->Sign(item.SealSn, "tempSign", asn1::Bytes(32, 0)));
    return SealOfSignature(signedValue);
  }
  MW_TRY_ASSIGN(auto&& seal, served.v2->GetSeal(item.SealSn));
  return B64(seal);
}

Result<std::string> SealContextOes::SignSealHash(const SealItem& item, const std::string& seal,
                                                 asn1::ByteView hash,
                                                 const asn1::SignatureExtInfo& ext,
                                                 const SignSealParam* param,
                                                 const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& served, RouteOf(plugins_, item, MainContext, "无法执行盖章"));
  if (served.main) {
    std::string sealText = seal;
    if (sealText.empty()) {
      MW_TRY_ASSIGN(auto&& got, MainContext->GetSeal(item));
      sealText = std::move(got);
    }
    return MainContext->SignSealHash(item, sealText, hash, ext, param, providers);
  }
  const asn1::Bytes digest(hash.begin(), hash.end());
  if (served.v4) {
    MW_TRY_ASSIGN(auto&& session, plugin::oes::ScopedSession::Open(*served.v4));
    MW_TRY_ASSIGN(auto&& signedValue, session->Sign(item.SealSn, ext.DocProperty, digest));
    return B64(signedValue);
  }
  MW_TRY_ASSIGN(auto&& method, served.v2->GetSignMethod());
  MW_TRY_ASSIGN(auto&& when, served.v2->GetSignDateTime());
  MW_TRY_ASSIGN(auto&& signedValue,
                served.v2->Sign(item.SealSn, ext.DocProperty, digest, method, when));
  return B64(signedValue);
}

Result<plugin::oes::ImageInfo> SealContextOes::GetSealImageById(const SealItem& item) {
  MW_TRY_ASSIGN(auto&& served, RouteOf(plugins_, item, MainContext, "无法获取印章信息"));
  if (served.main) {
    MW_TRY_ASSIGN(auto&& parsed, MainSeal(*MainContext, item));
    asn1::PictureInfo pic = parsed->GetPictureInfo();
    return plugin::oes::ImageInfo{std::move(pic.Data), std::move(pic.Type), pic.Width, pic.Height};
  }
  if (served.v4) {
    MW_TRY_ASSIGN(auto&& session, plugin::oes::ScopedSession::Open(*served.v4));
    return session->GetSealImageById(item.SealSn);
  }
  MW_TRY_ASSIGN(auto&& seal, served.v2->GetSeal(item.SealSn));
  MW_TRY_ASSIGN(auto&& image, served.v2->GetSealImage(seal, 0));
  return plugin::oes::ImageInfo{std::move(image.Image), "", image.SealWidth, image.SealHeight};
}

Result<OesSealInfo> SealContextOes::GetSealInfoById(const SealItem& item) {
  MW_TRY_ASSIGN(auto&& served, RouteOf(plugins_, item, MainContext, "无法获取印章信息"));
  OesSealInfo out;
  out.SealId = item.SealSn;
  if (served.main) {
    MW_TRY_ASSIGN(auto&& parsed, MainSeal(*MainContext, item));
    // Past the parse, what cannot be read stays empty.
    const asn1::SealParser& s = *parsed;
    out.Version = std::to_string(s.GetVersion());
    out.Vender = s.GetVid();
    out.SealType = std::to_string(s.GetSealType());
    out.SealName = s.GetSealName();
    if (auto users = s.GetUserCerts(); users && !users->empty()) out.CertList = users->front();
    out.SignedDate = TimeText(s.GetIssuerTime());
    if (auto t = s.GetStartTime()) out.ValidStart = TimeText(*t);
    if (auto t = s.GetEndTime()) out.ValidEnd = TimeText(*t);
    if (auto issuer = s.GetIssuerCert()) {
      if (auto der = Unbase64(*issuer)) out.SignerName = std::move(*der);
    }
    out.SignMethod = s.GetSignAlg();
    if (auto sig = s.GetSignature()) out.Signature = std::move(*sig);
    return out;
  }
  if (served.v4) {
    MW_TRY_ASSIGN(auto&& session, plugin::oes::ScopedSession::Open(*served.v4));
    MW_TRY_ASSIGN(auto&& info, session->GetSealInfoById(item.SealSn));
    out.Version = std::move(info.Version);
    out.Vender = std::move(info.Vender);
    out.SealType = std::move(info.SealType);
    out.SealName = std::move(info.SealName);
    out.CertList = std::move(info.CertList);
    out.SignedDate = std::move(info.SignedDate);
    out.ValidStart = std::move(info.ValidStart);
    out.ValidEnd = std::move(info.ValidEnd);
    out.SignerName = std::move(info.SignerName);
    out.SignMethod = std::move(info.SignMethod);
    out.Signature = std::move(info.Signature);
    return out;
  }
  MW_TRY_ASSIGN(auto&& seal, served.v2->GetSeal(item.SealSn));
  MW_TRY_ASSIGN(auto&& info, served.v2->GetSealInfo(seal));
  out.Version = std::move(info.Version);
  out.Vender = std::move(info.VenderId);
  out.SealType = std::move(info.SealType);
  out.SealName = std::move(info.SealName);
  out.CertList = std::move(info.CertInfo);
  out.SignedDate = std::move(info.SignedDate);
  out.ValidStart = std::move(info.ValidStart);
  out.ValidEnd = std::move(info.ValidEnd);
  out.SignerName = std::move(info.SignerName);
  out.SignMethod = std::move(info.SignMethod);
  return out;
}

Result<plugin::oes::ProviderInfo> SealContextOes::GetProviderInfo(const std::string& plugin) {
  if (plugin == kMainPlugin) return plugin::oes::ProviderInfo{kMainPlugin, "Zavro", "1.0", ""};
  MW_TRY_ASSIGN(auto&& p, Lookup(plugins_, plugin));
  if (p->Version == "v4" && p->V4) return p->V4->GetProviderInfo();
  if (p->V2) return p->V2->GetProviderInfo();
  return Fail(UnknownPlugin(plugin));
}

Result<SealItem> SealContextOes::GetSealItem(const std::string& sealSn, const std::string& certId,
                                             const std::string& issuerCn) {
  MW_TRY_ASSIGN(auto&& items, ListSeal(nullptr));
  const char* none = "找不到对应的印章";
  if (certId.empty()) {
    const SealItem* found = nullptr;
    for (const auto& item : items) {
      if (item.SealSn != sealSn) continue;
      if (found) return Fail("找到多个相同印章，请拔插多余的数字证书设备后重试");
      found = &item;
    }
    if (!found) return Fail(none);
    return *found;
  }
  const auto policies = GetSealCertIdPolicies();
  for (const auto& item : items) {
    if (!item.Cert) continue;
    MW_TRY_ASSIGN(auto&& id, item.Cert->GetCertIdMultiCA(*policies));
    if (item.SealSn == sealSn && id == certId &&
        item.Cert->GetIssuerItem(0).value_or("") == issuerCn) {
      return item;
    }
  }
  return Fail(none);
}

Result<OesSignInfo> SealContextOes::GetSignInfo(const std::string& plugin,
                                                const asn1::Bytes& signedValue) {
  if (plugin == kMainPlugin) {
    if (!MainContext) return Fail("无法获取签章信息");
    return SignInfoHere(signedValue);
  }
  const plugin::oes::OesPlugin* p = plugins_.FindOesPlugin(plugin);
  if (!p) {
    if (MainContext) {
      LogInfo("GetSignInfo", "找不到OES插件" + plugin + ",使用主环境解析签章结果");
      return SignInfoHere(signedValue);
    }
    p = DefaultPlugin(plugins_);
    if (!p) return Fail("没有可用的OES插件");
    LogInfo("GetSignInfo", "找不到OES插件" + plugin + ",使用默认插件" + p->Name + "解析签章结果");
  }
  if (p->Version != "v4" || !p->V4) return SignInfoHere(signedValue);
  MW_TRY_ASSIGN(auto&& session, plugin::oes::ScopedSession::Open(*p->V4));
  OesSignInfo out;
  MW_TRY_ASSIGN(auto&& info, session->GetSignInfo(signedValue));
  out.Info = std::move(info);
  MW_TRY_ASSIGN(auto&& image, session->GetSignImage(signedValue, "0"));
  out.Image = std::move(image);
  return out;
}

Status SealContextOes::Verify(const std::string& plugin, const asn1::Bytes& digest,
                              const asn1::Bytes& signedValue, bool online) {
  auto byMain = [&]() -> Status {
    return MainContext->VerifySealSignatureHash(B64(signedValue), digest, nullptr);
  };
  if (plugin == kMainPlugin) {
    if (!MainContext) return Fail("无法执行验证");
    return byMain();
  }
  const plugin::oes::OesPlugin* p = plugins_.FindOesPlugin(plugin);
  if (!p) {
    if (MainContext) {
      LogInfo("Verify", "找不到OES插件" + plugin + ",使用主环境验证");
      return byMain();
    }
    p = DefaultPlugin(plugins_);
    if (!p) return Fail(UnknownPlugin(plugin));
    LogInfo("Verify", "找不到OES插件" + plugin + ",使用默认的OES插件" + p->Name + "验证");
  }
  if (p->Version == "v4" && p->V4) {
    MW_TRY_ASSIGN(auto&& session, plugin::oes::ScopedSession::Open(*p->V4));
    return session->Verify(digest, signedValue, online);
  }
  if (!p->V2) return Fail(UnknownPlugin(p->Name));
  MW_TRY_ASSIGN(auto&& sealB64, SealOfSignature(signedValue));
  MW_TRY_ASSIGN(auto&& seal, Unbase64(sealB64));
  return p->V2->Verify(seal, "", digest, "", "", signedValue, online);
}

Status SealContextOes::LoginSeal(const SealItem&, const std::string&) { return Fail(kUnsupported); }

Result<std::string> SealContextOes::HandSign(const std::string&, const asn1::HandSignPicInfo&,
                                             asn1::ByteView, const SignSealParam*,
                                             const VerifyProviders*) {
  return Fail(kUnsupported);
}

Result<SignSealResult> SealContextOes::SignSeal(const SealItem&, const std::string&, asn1::ByteView,
                                                const SignSealParam*, const VerifyProviders*) {
  return Fail(kUnsupported);
}

Result<std::vector<SignSealResult>> SealContextOes::SignSealBatch(
    const SealItem&, const std::string&, const std::vector<asn1::Bytes>&, const SignSealParam*,
    const BatchParam&, const VerifyProviders*) {
  return Fail(kUnsupported);
}

Result<std::string> SealContextOes::SignSealSignature(const SealItem&, const std::string&,
                                                      asn1::ByteView, const SignSealParam*,
                                                      const VerifyProviders*) {
  return Fail(kUnsupported);
}

Result<std::vector<std::string>> SealContextOes::SignSealSignatureBatch(
    const SealItem&, const std::string&, const std::vector<asn1::Bytes>&, const SignSealParam*,
    const BatchParam&, const VerifyProviders*) {
  return Fail(kUnsupported);
}

Status SealContextOes::VerifySignSeal(const SignSealResult&, asn1::ByteView,
                                      const VerifyProviders*) {
  return Fail(kUnsupported);
}

Status SealContextOes::VerifySealSignature(const std::string&, asn1::ByteView,
                                           const VerifyProviders*) {
  return Fail(kVerifyUnsupported);
}

Status SealContextOes::VerifySealSignatureHash(const std::string&, asn1::ByteView,
                                               const VerifyProviders*) {
  return Fail(kVerifyUnsupported);
}

Status SealContextOes::VerifyCert(const std::string& cert, Time at,
                                  const VerifyProviders* providers) {
  return verifying_.VerifyCert(cert, at, providers);
}

Status SealContextOes::VerifySeal(const std::string& seal, const std::string& cert, Time at,
                                  const VerifyProviders* providers) {
  return verifying_.VerifySeal(seal, cert, at, providers);
}

Status SealContextOes::VerifySealBySn(const std::string& sn, Time at,
                                      const VerifyProviders* providers) {
  return verifying_.VerifySealBySn(sn, at, providers);
}

}  // namespace mw::seal::context::oes
