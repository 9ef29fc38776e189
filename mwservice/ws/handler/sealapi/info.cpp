#include "mwservice/ws/handler/sealapi/info.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "mwservice/common/base64.h"
#include "mwservice/common/der/der.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/seal/asn1/signature_formats.h"
#include "mwservice/seal/context/cert_id_policies.h"
#include "mwservice/seal/context/oes/oes_context.h"
#include "mwservice/timestamp/timestamp.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/wall_clock.h"
#include "mwservice/ws/handler/sealapi/conventions.h"

namespace mw::ws::handler::sealapi {

namespace {

constexpr std::string_view kGetSealInfo = "GetSealInfo";
constexpr std::string_view kGetSealSignatureInfo = "GetSealSignatureInfo";

template <class T>
Result<T> Logged(std::string_view label, Result<T> r) {
  if (!r) LogFailure(label, r.error());
  return r;
}

std::string TimeText(int year, int month, int day, int hour, int minute, int second) {
  char buf[80];  // room for any int the fields may hold
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return buf;
}

// "2024-03-05 08:09:10": the clock time as the time carries it.
std::string TimeText(const common::der::Time& t) {
  return TimeText(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// A moment in seconds since 1970 on the local clock; any year a certificate may state.
std::string LocalTimeText(int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&at, &tm);
  return TimeText(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A plug-in's number text; 0 when it is none.
int64_t Decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

std::string SerialText(const middleware::Certificate& cert) {
  const std::string& sn = cert.Parsed().serialDecimal;
  return sn.empty() ? "<nil>" : sn;
}

// The items of a name, each the first text value of its attribute: the common name too, where
// the middleware's item 0 is the last one.
struct DnItem {
  std::string CertDn::*key;
  std::string_view oid;
};
constexpr DnItem kDnItems[] = {
    {&CertDn::cn, "2.5.4.3"},
    {&CertDn::c, "2.5.4.6"},
    {&CertDn::g, "2.5.4.42"},
    {&CertDn::alias, "2.5.4.1"},
    {&CertDn::e, "1.2.840.113549.1.9.1"},
    {&CertDn::l, "2.5.4.7"},
    {&CertDn::o, "2.5.4.10"},
    {&CertDn::ou, "2.5.4.11"},
    {&CertDn::s, "2.5.4.8"},
};

template <class Values>
CertDn DnOf(Values values) {
  CertDn dn;
  for (const auto& item : kDnItems) {
    if (auto v = values(item.oid)) dn.*item.key = v->front();
  }
  return dn;
}

CertDn getSubject(const middleware::Certificate& cert) {
  return DnOf([&](std::string_view oid) { return cert.GetSubjectItemByOid(oid); });
}

CertDn getIssuer(const middleware::Certificate& cert) {
  return DnOf([&](std::string_view oid) { return cert.GetIssuerItemByOid(oid); });
}

Result<CertInfo> GetCertInfo(std::string_view certB64) {
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(certB64));
  CertInfo out;
  out.sn = SerialText(cert);
  out.subject = getSubject(cert);
  out.issuer = getIssuer(cert);
  out.alg = cert.IsSM2() ? "sm2" : "rsa";
  out.notAfter = LocalTimeText(cert.Parsed().notAfter);
  out.notBefore = LocalTimeText(cert.Parsed().notBefore);
  // A key that may encipher is an encryption key, whatever else it may do.
  if (cert.IsSignCert()) out.certType = "sign";
  if (cert.IsCryptCert()) out.certType = "crypt";
  // A certificate no policy names an id for is still described.
  out.certId = cert.GetCertIdMultiCA(*seal::context::GetSealCertIdPolicies()).value_or("");
  return out;
}

Result<TimeStampInfo> GetTimeStampInfo(std::string_view stampB64) {
  MW_TRY_ASSIGN(auto&& resp, timestamp::ParseTimeStampRespB64(stampB64));
  MW_TRY_ASSIGN(auto&& tst, resp.GetTSTInfo());
  MW_TRY_ASSIGN(auto&& cert, resp.GetCert());
  TimeStampInfo out;
  MW_TRY_ASSIGN(out.signCert, GetCertInfo(cert));
  out.time = TimeText(tst.GenTime.ToLocalZone());
  return out;
}

// A seal without the keys of the key certificate that holds it.
Result<SealInfo> GetSealInfoImp(std::string_view sealB64) {
  MW_TRY_ASSIGN(auto&& parsed, seal::asn1::ParseSealB64(sealB64));
  const seal::asn1::SealParser& s = *parsed;
  SealInfo out;
  out.version = s.GetVersion();
  out.sealSn = s.GetSealSn();
  out.sealName = s.GetSealName();
  seal::asn1::PictureInfo pic = s.GetPictureInfo();
  out.pictureInfo = {std::move(pic.Type), common::Base64Encode(pic.Data), pic.Width, pic.Height};
  // A format without maker's certificate or holder list (TX) leaves them null.
  if (auto issuer = s.GetIssuerCert()) {
    MW_TRY_ASSIGN(out.issuerCert, GetCertInfo(*issuer));
    out.issuerCertB64 = std::move(*issuer);
  }
  if (auto users = s.GetUserCerts()) {
    out.userCerts.emplace();
    for (const auto& user : *users) {
      MW_TRY_ASSIGN(auto&& info, GetCertInfo(user));
      out.userCerts->push_back(std::move(info));
    }
    // An empty holder list is written [] beside a null list of texts, as pages know it.
    if (!users->empty()) out.userCertsB64 = std::move(*users);
  }
  out.formatType = s.GetFormatType();
  out.issuerTime = TimeText(s.GetIssuerTime());
  if (auto t = s.GetStartTime()) out.startTime = TimeText(*t);
  if (auto t = s.GetEndTime()) out.endTime = TimeText(*t);
  out.sealType = s.GetSealType();
  out.vid = s.GetVid();
  out.signAlg = s.GetSignAlg();
  if (auto sig = s.GetSignature()) out.signature = common::Base64Encode(*sig);
  return out;
}

// The reply for a seal; a key certificate that holds it adds its four keys.
Result<getSealInfoResponse> GetResult(std::string_view sealB64,
                                      const seal::context::SealItem* keyed) {
  getSealInfoResponse r;
  MW_TRY_ASSIGN(r.sealInfo, Logged(kGetSealInfo, GetSealInfoImp(sealB64)));
  if (keyed && keyed->Cert) {
    middleware::Cert& cert = *keyed->Cert;
    r.sealInfo.certSn = SerialText(cert);
    r.sealInfo.isCertLogined = cert.CheckLogined();
    MW_TRY_ASSIGN(r.sealInfo.certId,
                  cert.GetCertIdMultiCA(*seal::context::GetSealCertIdPolicies()));
    r.sealInfo.ca = cert.GetIssuerItem(0).value_or("");
  }
  return r;
}

// A version-4 plug-in's seal, as the plug-in describes it; its texts are shown as given.
SealInfo GetSealInfoOesImp(const std::string& sealSn, const seal::context::oes::OesSealInfo& info,
                           const seal::plugin::oes::ImageInfo& image) {
  SealInfo out;
  out.sealSn = sealSn;
  out.sealType = Decimal(info.SealType);
  out.version = Decimal(info.Version);
  out.sealName = info.SealName;
  out.signature = common::Base64Encode(info.Signature);
  out.issuerTime = info.SignedDate;
  out.startTime = info.ValidStart;
  out.endTime = info.ValidEnd;
  out.vid = info.Vender;
  out.pictureInfo = {image.ImageType, common::Base64Encode(image.ImageData), image.Width,
                     image.Height};
  return out;
}

// The seal the holder finds by serial. An OES context describes its version-4 items itself;
// such an item reached through another context is read only when the main context holds it,
// and a failed read of it is answered without log line.
Result<getSealInfoResponse> BySerial(seal::manager::SealContextHolder& holder,
                                     const getSealInfoRequest& req) {
  MW_TRY_ASSIGN(auto&& item, FindSeal(holder, req.sealSn, req.certId, req.ca, kGetSealInfo));
  const bool oesv4 = item.PluginInfo && item.PluginInfo->Type == "oesv4";
  if (oesv4) {
    if (auto* oes = dynamic_cast<seal::context::oes::OesContext*>(&holder.Context())) {
      MW_TRY_ASSIGN(auto&& info, Logged(kGetSealInfo, oes->GetSealInfoById(item)));
      MW_TRY_ASSIGN(auto&& image, Logged(kGetSealInfo, oes->GetSealImageById(item)));
      getSealInfoResponse r;
      r.sealInfo = GetSealInfoOesImp(item.SealSn, info, image);
      return r;
    }
    if (item.PluginInfo->Name != seal::context::oes::kMainPlugin) {
      seal::LogError(std::string(kGetSealInfo));
      return Fail(WebError(ErrSealInit));
    }
  }
  auto sealB64 = holder.GetSeal(item);
  if (!sealB64 && !oesv4) LogFailure(kGetSealInfo, sealB64.error());
  MW_TRY(sealB64);
  return GetResult(*sealB64, &item);
}

// A time stamp's time as the stamp states its zone, any other in local time. A GM signature's
// time written as text carries no zone: it stands for UTC.
Result<std::string> SignTimeOf(const seal::asn1::SignatureParser& sig) {
  MW_TRY_ASSIGN(auto&& at, sig.GetSignTime());
  if (const auto* gm = dynamic_cast<const seal::asn1::SesSignature*>(&sig)) {
    const std::string_view text(reinterpret_cast<const char*>(gm->TimeInfo.data()),
                                gm->TimeInfo.size());
    // Neither a stamp nor a DER time reads as the text form.
    if (auto utc = kit::ParseUtcTime(text)) return LocalTimeText(*utc);
  }
  return TimeText(at);
}

Result<SealSignatureInfo> GetSealSignatureInfoImp(std::string_view signatureB64) {
  MW_TRY_ASSIGN(auto&& parsed, seal::asn1::ParseSignatureB64(signatureB64));
  const seal::asn1::SignatureParser& s = *parsed;
  SealSignatureInfo out;
  MW_TRY_ASSIGN(out.signTime, SignTimeOf(s));
  MW_TRY_ASSIGN(out.signCertB64, s.GetSignerCert());
  MW_TRY_ASSIGN(out.signCert, GetCertInfo(out.signCertB64));
  out.version = s.GetVersion();
  out.formatType = s.GetFormatType();
  if (auto hash = s.GetDataHash()) out.dataHash = common::Base64Encode(*hash);
  out.providerInfo = s.GetPropertyInfo();
  out.signAlg = s.GetSignAlg();
  if (auto value = s.GetSignSignature()) out.signature = common::Base64Encode(*value);
  if (auto stamp = s.GetTimeStamp()) {
    MW_TRY_ASSIGN(out.timeStamp, GetTimeStampInfo(*stamp));
  }
  if (auto sealB64 = s.GetSeal()) {
    MW_TRY_ASSIGN(out.seal, GetSealInfoImp(*sealB64));
    out.sealB64 = std::move(*sealB64);
  }
  if (const auto* p7 = dynamic_cast<const seal::asn1::SignatureP7*>(&s)) {
    // The hand-written signature first, else the text annotation; a signature with neither
    // is described without picture.
    auto pic = p7->GetHandSignPic();
    if (!pic) pic = p7->GetTextSignPic();
    if (pic) out.signPic = SignPic{common::Base64Encode(*pic)};
  }
  return out;
}

}  // namespace

std::string GetSealInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getSealInfoResponse> {
    getSealInfoRequest req;
    MW_TRY(Decode(ctx, req, kGetSealInfo));
    MW_TRY_ASSIGN(auto&& holder,
                  FindContext(ctx, req.context, kGetSealInfo, ContextMiss::LoggedInitFailure));
    // A seal given wins over the serial.
    if (!req.seal.empty()) return GetResult(req.seal, nullptr);
    if (!req.sealSn.empty()) return BySerial(*holder, req);
    return Fail(kit::ParamError());
  });
}

std::string GetSealSignatureInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getSealSignatureInfoResponse> {
    getSealSignatureInfoRequest req;
    MW_TRY(Decode(ctx, req, kGetSealSignatureInfo));
    MW_TRY(FindContext(ctx, req.context, kGetSealSignatureInfo, ContextMiss::LoggedInitFailure));
    getSealSignatureInfoResponse r;
    MW_TRY_ASSIGN(r.sealSignatureInfo,
                  Logged(kGetSealSignatureInfo, GetSealSignatureInfoImp(req.sealSignature)));
    return r;
  });
}

}  // namespace mw::ws::handler::sealapi
