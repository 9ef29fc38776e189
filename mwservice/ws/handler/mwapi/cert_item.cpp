#include "mwservice/ws/handler/mwapi/cert_item.h"

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <variant>

#include "mwservice/common/base64.h"
#include "mwservice/ws/handler/kit/wall_clock.h"
#include "mwservice/ws/handler/mwapi/b64.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::Bytes;
using middleware::Certificate;

// Name items of the key middleware by number.
enum NameItem { kCn = 0, kC = 1, kO = 2, kOu = 3, kS = 4, kL = 5, kE = 6, kG = 7, kAlias = 8 };

const std::map<std::string, std::string, std::less<>>& SubjectShortNames() {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"2.5.4.6", "C"},           {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},         {"2.5.4.3", "CN"},
      {"2.5.4.5", "SN"},          {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},          {"2.5.4.9", "StreetAddress"},
      {"2.5.4.17", "PostalCode"}, {"2.5.4.42", "G"},
  };
  return names;
}

template <class Item>
certDn dnOf(Item item) {
  auto v = [&](int n) { return item(n).value_or(""); };
  return {v(kCn), v(kG), v(kO), v(kOu), v(kC), v(kS), v(kL), v(kE), v(kAlias)};
}

template <class Items>
certDnEx dnExOf(Items items) {
  auto v = [&](int n) { return items(n).value_or(std::vector<std::string>{}); };
  certDnEx d{v(kCn), v(kG), v(kO), v(kOu), v(kC), v(kS), v(kL), v(kE), v(kAlias)};
  if (d.cn.empty()) d.cn.emplace_back();
  return d;
}

void PutLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// v right-aligned in a field of n bytes.
void PutPadded(Bytes& out, const Bytes& v, size_t n) {
  out.insert(out.end(), n - v.size(), 0);
  out.insert(out.end(), v.begin(), v.end());
}

Bytes Unpadded(const Bytes& b) {
  size_t i = 0;
  while (i < b.size() && b[i] == 0) ++i;
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
}

Result<Bytes> Sm2Form(const crypto::Sm2Point& p, std::string_view format) {
  Bytes out;
  if (format.empty() || format == "skf") {
    PutLE32(out, 256);
    PutPadded(out, Bytes(p.x.begin(), p.x.end()), 64);
    PutPadded(out, Bytes(p.y.begin(), p.y.end()), 64);
    return out;
  }
  if (format == "gm") {
    out.push_back(0x04);
    out.insert(out.end(), p.x.begin(), p.x.end());
    out.insert(out.end(), p.y.begin(), p.y.end());
    return out;
  }
  return Fail("不支持的公钥格式");
}

Result<Bytes> RsaForm(const Certificate& cert, const crypto::RsaPublicKey& k,
                      std::string_view format) {
  if (format.empty() || format == "der") {
    if (cert.Parsed().publicKeyInfo.empty()) return Fail("不支持的公钥格式");
    return cert.Parsed().publicKeyInfo;
  }
  if (format != "skf") return Fail("不支持的公钥格式");
  Bytes modulus = Unpadded(k.modulus), exponent = Unpadded(k.exponent);
  // The record holds the exponent in four bytes.
  if (exponent.size() > 4) return Fail("不支持的公钥格式");
  Bytes out;
  PutLE32(out, 0x00010000);
  PutLE32(out, crypto::RsaBits(k));
  out.insert(out.end(), modulus.begin(), modulus.end());
  PutPadded(out, exponent, 4);
  return out;
}

// The parts every item has, on a key or not.
certResponseItem baseItem(const middleware::CertIdPolicies& policies, const Certificate& cert,
                          const std::vector<std::string>& subjectOids,
                          const std::vector<std::string>& extOids, std::string_view pubKeyFormat) {
  certResponseItem r;
  r.sn = cert.Parsed().serialDecimal;
  r.subject = getSubject(cert);
  r.issuer = getIssuer(cert);
  r.subjectEx = getSubjectEx(cert);
  r.issuerEx = getIssuerEx(cert);
  r.notBefore = kit::LocalTimeText(cert.Parsed().notBefore);
  r.notAfter = kit::LocalTimeText(cert.Parsed().notAfter);
  r.alg = cert.IsSM2() ? "sm2" : "rsa";
  r.certType = CertTypeOf(cert);
  if (auto id = cert.GetCertIdMultiCA(policies)) r.certId = *id;
  r.cert = cert.GetCertB64();
  if (auto key = getCertPubKeyString(cert, pubKeyFormat)) r.pubKey = *key;
  r.subjectOids = getSubjectOids(cert, subjectOids);
  r.extOids = getExtOids(cert, extOids);
  return r;
}

}  // namespace

certDn getSubject(const Certificate& cert) {
  return dnOf([&](int n) { return cert.GetSubjectItem(n); });
}
certDn getIssuer(const Certificate& cert) {
  return dnOf([&](int n) { return cert.GetIssuerItem(n); });
}
certDnEx getSubjectEx(const Certificate& cert) {
  return dnExOf([&](int n) { return cert.GetSubjectItemEx(n); });
}
certDnEx getIssuerEx(const Certificate& cert) {
  return dnExOf([&](int n) { return cert.GetIssuerItemEx(n); });
}

std::vector<subjectItem> getSubjectOids(const Certificate& cert,
                                        const std::vector<std::string>& oids) {
  std::vector<subjectItem> out;
  for (const auto& want : oids) {
    if (want != "*") {
      out.push_back({want, cert.GetSubjectItemByOid(want)});
      continue;
    }
    for (const auto& a : cert.Parsed().subject.attributes) {
      // A value that is not text has nothing to show; the key middleware skips it too.
      if (!a.isText) continue;
      auto name = SubjectShortNames().find(a.oid);
      out.push_back({name == SubjectShortNames().end() ? a.oid : name->second,
                     std::vector<std::string>{a.value}});
    }
  }
  return out;
}

std::vector<extItem> getExtOids(const Certificate& cert, const std::vector<std::string>& oids) {
  std::vector<extItem> out;
  for (const auto& oid : oids) {
    auto ext = cert.GetExtension(oid);
    out.push_back({oid, ext ? std::string(ext->value.begin(), ext->value.end()) : ""});
  }
  return out;
}

Result<std::string> getCertPubKeyString(const Certificate& cert, std::string_view format) {
  MW_TRY_ASSIGN(auto&& key, cert.GetPublicKey());
  Result<Bytes> bytes = std::visit(
      [&](const auto& k) -> Result<Bytes> {
        if constexpr (std::is_same_v<std::decay_t<decltype(k)>, crypto::Sm2Point>) {
          return Sm2Form(k, format);
        } else {
          return RsaForm(cert, k, format);
        }
      },
      key);
  MW_TRY(bytes);
  return B64(*bytes);
}

std::string CertTypeOf(const Certificate& cert) {
  if (cert.IsSignCert() && cert.IsCryptCert()) return "sign,crypt";
  if (cert.IsSignCert()) return "sign";
  return "crypt";
}

certResponseItem certificateToResponseItem(const middleware::CertIdPolicies& policies,
                                           const Certificate& cert,
                                           const std::vector<std::string>& subjectOids,
                                           const std::vector<std::string>& extOids,
                                           std::string_view pubKeyFormat) {
  return baseItem(policies, cert, subjectOids, extOids, pubKeyFormat);
}

certResponseItem certToResponseItem(const middleware::CertIdPolicies& policies,
                                    const middleware::CertPtr& cert,
                                    const std::vector<std::string>& subjectOids,
                                    const std::vector<std::string>& extOids,
                                    std::string_view pubKeyFormat) {
  certResponseItem r = baseItem(policies, *cert, subjectOids, extOids, pubKeyFormat);
  r.containerCertType = cert->IsSign ? "sign" : "crypt";
  r.isAppLogined = cert->CheckLogined();
  auto device = cert->GetDevice();
  auto app = cert->GetApp();
  auto container = cert->GetContainer();
  if (device) {
    r.deviceId = device->GetDeviceId();
    r.deviceName = device->Driver()->DeviceName;
  }
  if (app) r.app = app->AppName();
  if (container) r.container = container->ContainerName();
  r.path = "/" + r.deviceId + "/" + r.app + "/" + r.container;
  return r;
}

}  // namespace mw::ws::handler::mwapi
