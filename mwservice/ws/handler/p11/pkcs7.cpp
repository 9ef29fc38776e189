#include "mwservice/ws/handler/p11/pkcs7.h"

#include <utility>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/envelope.h"
#include "mwservice/middleware/pkcs7.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/p11/conventions.h"
#include "mwservice/ws/handler/p11/selections.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::Bytes;
using middleware::CertPtr;

constexpr uint32_t kSm1Cbc = 0x102;

// The signed message of the data, content included; the certificate is found first.
Result<std::string> SignedMessage(const Result<CertPtr>& cert, std::string_view dataB64) {
  MW_TRY(cert);
  MW_TRY_ASSIGN(auto&& data, common::Base64Decode(dataB64));
  MW_TRY_ASSIGN(auto&& der, middleware::Pkcs7SignCompat(crypto::AsBytes(data), **cert, false));
  return common::Base64Encode(der);
}

// Only text that is no base64 is an error; any message that does not verify is false.
Result<p7VerifyResponse> Checked(std::string_view messageB64) {
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(messageB64));
  p7VerifyResponse r;
  r.result = middleware::Pkcs7Verify(crypto::AsBytes(der)).has_value();
  return r;
}

Result<std::string> Enveloped(const std::string& data, const std::vector<recipientCert>& certs,
                              uint32_t alg, middleware::KeyCert* onKey) {
  std::vector<std::string> recipients;
  recipients.reserve(certs.size());
  for (const auto& c : certs) recipients.push_back(c.cert);
  MW_TRY_ASSIGN(auto&& der, middleware::Pkcs7EnvelopCompat(crypto::AsBytes(data), recipients, alg,
                                                           onKey != nullptr, false, onKey));
  return common::Base64Encode(der);
}

// The content of an envelope; without a certificate, the first plugged recipient opens it.
Result<b64dataResponse> Opened(const Bytes& envelope, const CertPtr& cert) {
  MW_TRY_ASSIGN(auto&& content, middleware::Pkcs7UnEvelop(envelope, cert.get(), false));
  b64dataResponse r;
  r.b64data = common::Base64Encode(content);
  return r;
}

Result<Bytes> DecodeMessage(std::string_view b64) {
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(b64));
  return Bytes(der.begin(), der.end());
}

}  // namespace

Result<EnvelopeAlgorithm> getEnvelopeAlg(int64_t alg) {
  switch (alg) {
    case 0:
      return EnvelopeAlgorithm{middleware::kAlgTdesCbc, false};
    case 1:
      return EnvelopeAlgorithm{middleware::kAlgDesCbc, false};
    case 2:
    case 3:
      // Code 3 names no certificate whose key could make the content key: SM4 has it in
      // software as well.
      return EnvelopeAlgorithm{middleware::kAlgSm4Cbc, false};
    case 4:
      return EnvelopeAlgorithm{kSm1Cbc, true};
    default:
      return Fail("unknown algorithm " + std::to_string(alg));
  }
}

std::string P7SignB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<b64dataResponse> {
    p7B64dataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& message, SignedMessage(assertSelectSignCert(ctx), req.b64data));
    b64dataResponse r;
    r.b64data = std::move(message);
    return r;
  });
}

std::string KLPKCS7SignB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<klPkcs7SignB64Response> {
    klCertSrcB64Request req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& message, SignedMessage(getCertBySn(req.certSN), req.srcB64));
    klPkcs7SignB64Response r;
    r.p7Signature = std::move(message);
    return r;
  });
}

std::string P7VerifyB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<p7VerifyResponse> {
    p7B64dataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    return Checked(req.b64data);
  });
}

std::string KLPKCS7VerifyB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<p7VerifyResponse> {
    klPkcs7VerifyB64Request req;
    MW_TRY(kit::DecodeParam(ctx, req));
    return Checked(req.p7_signature);
  });
}

std::string EnvelopB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<b64dataResponse> {
    envelopB64Request req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (req.certs.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& data, common::Base64Decode(req.b64data));
    MW_TRY_ASSIGN(auto&& message, Enveloped(data, req.certs, middleware::kAlgTdesCbc, nullptr));
    b64dataResponse r;
    r.b64data = std::move(message);
    return r;
  });
}

std::string KLPKCS7EnvelopB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<klPkcs7EnvelopB64Response> {
    klPkcs7EnvelopB64Request req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (req.certs.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& data, common::Base64Decode(req.srcDataB64));
    MW_TRY_ASSIGN(auto&& alg, getEnvelopeAlg(req.alg));
    // The key that makes an SM1 content key: a signing certificate's, as a choice among them
    // gives it, never a kept one.
    CertPtr onKey;
    if (alg.onDevice) {
      MW_TRY_ASSIGN(auto&& cert,
                    kit::chooseCert(ctx, middleware::GetCerts(middleware::CertKindSign),
                                    Error::Text("没有找到证书")));
      onKey = cert;
    }
    MW_TRY_ASSIGN(auto&& message, Enveloped(data, req.certs, alg.id, onKey.get()));
    klPkcs7EnvelopB64Response r;
    r.envelopedDataB64 = std::move(message);
    return r;
  });
}

std::string UnEnvelopB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<b64dataResponse> {
    p7B64dataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& der, DecodeMessage(req.b64data));
    return Opened(der, nullptr);
  });
}

std::string KLPKCS7UnEnvelopB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<b64dataResponse> {
    klPkcs7UnEnvelopB64Request req;
    MW_TRY(kit::DecodeParam(ctx, req));
    // This one method decodes before it looks for its certificate.
    MW_TRY_ASSIGN(auto&& der, DecodeMessage(req.envelopedDataB64));
    MW_TRY_ASSIGN(auto&& cert, getCertBySn(req.certSN));
    return Opened(der, cert);
  });
}

}  // namespace mw::ws::handler::p11
