#include "mwservice/ws/handler/p11/fields.h"

#include <limits>
#include <memory>

#include "mwservice/common/base64.h"
#include "mwservice/common/der/reader.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/p11/conventions.h"
#include "mwservice/ws/handler/p11/selections.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::Certificate;
using CertRef = std::shared_ptr<const Certificate>;

constexpr char kNoOid[] = "缺少oid参数";

Result<CertRef> Held(Result<middleware::CertPtr> cert) {
  if (!cert) return Fail(cert.error());
  return CertRef(*std::move(cert));
}

Result<CertRef> Given(const std::string& certb64) {
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(certb64));
  return std::make_shared<const Certificate>(std::move(cert));
}

// The certificate each request names.
Result<CertRef> CertOf(const RequestContext& ctx, const itemRequest&) {
  return Held(assertSelectCert(ctx));
}
Result<CertRef> CertOf(const RequestContext&, const itemFromCertB64Request& req) {
  return Given(req.certb64);
}
Result<CertRef> CertOf(const RequestContext&, const klCertItemRequest& req) {
  return Held(getCertBySn(req.certSN));
}
Result<CertRef> CertOf(const RequestContext& ctx, const extensionRequest&) {
  return Held(assertSelectSignCert(ctx));
}
Result<CertRef> CertOf(const RequestContext&, const extensionFromCertB64Request& req) {
  return Given(req.certb64);
}
Result<CertRef> CertOf(const RequestContext&, const klCertExtensionRequest& req) {
  return Held(getCertBySn(req.certSN));
}

// Checked before the certificate is looked for.
Status CheckOid(const extensionRequest& req) {
  if (req.oid.empty()) return Fail(kNoOid);
  return {};
}
Status CheckOid(const extensionFromCertB64Request&) { return {}; }
Status CheckOid(const klCertExtensionRequest& req) {
  if (req.oid.empty() || req.certSN.empty()) return Fail(kNoOid);
  return {};
}

std::string ItemText(const Certificate& cert, bool issuer, int64_t index) {
  if (index < 0 || index > std::numeric_limits<int>::max()) return "";
  const int item = static_cast<int>(index);
  return (issuer ? cert.GetIssuerItem(item) : cert.GetSubjectItem(item)).value_or("");
}

template <class Req>
std::string ItemMethod(RequestContext& ctx, bool issuer) {
  return kit::Answer(ctx, [&]() -> Result<itemResponse> {
    Req req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cert, CertOf(ctx, req));
    itemResponse r;
    r.content = ItemText(*cert, issuer, req.index);
    return r;
  });
}

template <class Req>
std::string ExtensionMethod(RequestContext& ctx, bool b64) {
  return kit::Answer(ctx, [&]() -> Result<extensionResponse> {
    Req req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY(CheckOid(req));
    MW_TRY_ASSIGN(auto&& cert, CertOf(ctx, req));
    extensionResponse r;
    r.certInfo = ExtensionText(*cert, req.oid);
    if (b64) r.certInfo = common::Base64Encode(r.certInfo);
    return r;
  });
}

bool IsStringType(uint32_t universal) {
  switch (universal) {
    case common::der::kUtf8String:
    case common::der::kPrintableString:
    case common::der::kIa5String:
    case common::der::kNumericString:
    case common::der::kT61String:
    case common::der::kGeneralString:
    case common::der::kBmpString:
      return true;
    default:
      return false;
  }
}

std::string HexUpper(common::der::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace

std::string ExtensionText(const Certificate& cert, const std::string& oid) {
  auto ext = cert.GetExtension(oid);
  if (!ext) return "";
  // The first element; what follows it does not count.
  common::der::Reader reader(ext->value);
  auto e = reader.Next();
  if (!e || e->tag.cls != common::der::TagClass::Universal || e->tag.constructed) return "";
  if (IsStringType(e->tag.number)) {
    if (auto text = common::der::DecodeText(e->tag.number, e->content, e->offset)) return *text;
  }
  if (e->tag.number == common::der::kOctetString) return HexUpper(e->content);
  return "";
}

std::string GetSubjectItem(RequestContext& ctx) { return ItemMethod<itemRequest>(ctx, false); }
std::string GetIssuerItem(RequestContext& ctx) { return ItemMethod<itemRequest>(ctx, true); }
std::string GetSubjectItemFromCertB64(RequestContext& ctx) {
  return ItemMethod<itemFromCertB64Request>(ctx, false);
}
std::string GetIssuerItemFromCertB64(RequestContext& ctx) {
  return ItemMethod<itemFromCertB64Request>(ctx, true);
}
std::string KLCertGetSubjectItem(RequestContext& ctx) {
  return ItemMethod<klCertItemRequest>(ctx, false);
}
std::string KLCertGetIssuerItem(RequestContext& ctx) {
  return ItemMethod<klCertItemRequest>(ctx, true);
}

std::string GetCertExtensionByOid(RequestContext& ctx) {
  return ExtensionMethod<extensionRequest>(ctx, false);
}
std::string GetCertExtensionByOidB64(RequestContext& ctx) {
  return ExtensionMethod<extensionRequest>(ctx, true);
}
std::string GetCertExtensionByOidFromCertB64(RequestContext& ctx) {
  return ExtensionMethod<extensionFromCertB64Request>(ctx, false);
}
std::string GetCertExtensionByOidB64FromCertB64(RequestContext& ctx) {
  return ExtensionMethod<extensionFromCertB64Request>(ctx, true);
}
std::string KLCertGetCertExtensionByOid(RequestContext& ctx) {
  return ExtensionMethod<klCertExtensionRequest>(ctx, false);
}
std::string KLCertGetCertExtensionByOidB64(RequestContext& ctx) {
  return ExtensionMethod<klCertExtensionRequest>(ctx, true);
}

}  // namespace mw::ws::handler::p11
