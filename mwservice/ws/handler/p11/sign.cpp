#include "mwservice/ws/handler/p11/sign.h"

#include <limits>
#include <utility>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/p11/conventions.h"
#include "mwservice/ws/handler/p11/key_apps.h"
#include "mwservice/ws/handler/p11/p11_env.h"
#include "mwservice/ws/handler/p11/selections.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::Bytes;
using middleware::Certificate;
using middleware::CertPtr;

common::SignAlg SignAlgOf(const Certificate& cert) {
  return cert.IsSM2() ? common::kSignSM3_SM2 : common::kSignSHA1_RSA;
}

// The data of a signing method: its own error for text that is no base64.
Result<std::string> SigningData(std::string_view b64) {
  auto data = common::Base64Decode(b64);
  if (!data) return Fail(middleware::MError(middleware::ErrBase64Decode));
  return data;
}

// The certificate is found first, then the data obtained: a request with both faults answers
// the certificate's.
Result<signatureResponse> Signed(const Result<CertPtr>& cert,
                                 Result<std::string> (*obtain)(std::string_view),
                                 std::string_view data) {
  MW_TRY(cert);
  MW_TRY_ASSIGN(auto&& bytes, obtain(data));
  MW_TRY_ASSIGN(auto&& sig, (*cert)->Sign(crypto::AsBytes(bytes), SignAlgOf(**cert)));
  signatureResponse r;
  r.signature = common::Base64Encode(sig);
  return r;
}

Result<std::string> GbkOf(std::string_view text) { return common::getGBKData(text); }

template <class Request, class Body>
std::string AnswerSigned(RequestContext& ctx, Body&& body) {
  return kit::Answer(ctx, [&]() -> Result<signatureResponse> {
    Request req;
    MW_TRY(kit::DecodeParam(ctx, req));
    return body(req);
  });
}

// The data bytes are obtained before the signature is decoded.
Status Verified(const Certificate& cert, const Result<std::string>& data,
                std::string_view signatureB64) {
  MW_TRY(data);
  MW_TRY_ASSIGN(auto&& sig, common::Base64Decode(signatureB64));
  return cert.VerifySign(crypto::AsBytes(*data), crypto::AsBytes(sig), SignAlgOf(cert));
}

// SignLargeDataB64's reading of the piece numbers; none of them is held against another.
bool IsFirstPiece(const signLargeDataB64Request& req) {
  return req.packNum == 0 || req.curIndex == 0;
}
bool IsLastPiece(const signLargeDataB64Request& req) {
  if (req.packNum == 0) return true;
  if (req.curIndex == 0) return req.packNum == 1;
  // curIndex >= packNum - 1, without the overflow of the smallest packNum.
  return req.curIndex >= req.packNum ||
         (req.packNum != std::numeric_limits<int64_t>::min() && req.curIndex == req.packNum - 1);
}

Result<signLargeDataB64Response> SignPiece(RequestContext& ctx, PendingPieces& pieces) {
  signLargeDataB64Request req;
  MW_TRY(kit::DecodeParam(ctx, req));
  signLargeDataB64Response r;
  r.packNum = req.packNum;
  r.curIndex = req.curIndex;
  const bool first = IsFirstPiece(req), last = IsLastPiece(req);
  MW_TRY_ASSIGN(auto&& joined, pieces.Add(std::move(req.dataB64), first, last));
  if (!joined) return r;
  MW_TRY_ASSIGN(auto&& signed_, Signed(assertSelectSignCert(ctx), SigningData, *joined));
  r.signature = std::move(signed_.signature);
  return r;
}

}  // namespace

std::string SignText(RequestContext& ctx) {
  return AnswerSigned<signTextRequest>(ctx, [&](const signTextRequest& req) {
    return Signed(assertSelectSignCert(ctx), GbkOf, req.signText);
  });
}

std::string SignB64(RequestContext& ctx) {
  return AnswerSigned<signB64Request>(ctx, [&](const signB64Request& req) {
    return Signed(assertSelectSignCert(ctx), SigningData, req.b64data);
  });
}

std::string UnUISign(RequestContext& ctx) {
  return AnswerSigned<unUISignRequest>(ctx, [](const unUISignRequest& req) {
    return Signed(getCertBySnHex(req.certSN), SigningData, req.b64data);
  });
}

std::string KLCertSignText(RequestContext& ctx) {
  return AnswerSigned<klCertSignTextRequest>(ctx, [](const klCertSignTextRequest& req) {
    return Signed(getCertBySn(req.certSN), GbkOf, req.dataText);
  });
}

std::string KLCertSignB64(RequestContext& ctx) {
  return AnswerSigned<klCertSrcB64Request>(ctx, [](const klCertSrcB64Request& req) {
    return Signed(getCertBySn(req.certSN), SigningData, req.srcB64);
  });
}

std::string SignLargeDataB64(RequestContext& ctx) {
  PendingPieces& pieces = P11(ctx).pieces;
  auto r = SignPiece(ctx, pieces);
  if (!r) {
    pieces.Clear();
    return kit::ErrorReply(ctx, r.error());
  }
  return kit::Reply(ctx, *r);
}

std::string VerifySignatureB64(RequestContext& ctx) {
  return AnswerRet<verifySignatureB64Request>(
      ctx, [&](const verifySignatureB64Request& req) -> Status {
        MW_TRY_ASSIGN(auto&& cert, assertSelectSignCert(ctx));
        return Verified(*cert, common::Base64Decode(req.b64data), req.signature);
      });
}

std::string VerifySignatureB64FromCertB64(RequestContext& ctx) {
  return AnswerRet<verifySignatureFromCertRequest>(
      ctx, [](const verifySignatureFromCertRequest& req) -> Status {
        MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(req.certb64));
        return Verified(cert, common::Base64Decode(req.b64data), req.signature);
      });
}

std::string KLCertVerifySignatureText(RequestContext& ctx) {
  return AnswerRet<klCertVerifyTextRequest>(ctx, [](const klCertVerifyTextRequest& req) -> Status {
    MW_TRY_ASSIGN(auto&& cert, getCertBySn(req.certSN));
    return Verified(*cert, common::getGBKData(req.data), req.signature);
  });
}

std::string KLCertVerifySignatureB64(RequestContext& ctx) {
  return AnswerRet<klCertVerifyB64Request>(ctx, [](const klCertVerifyB64Request& req) -> Status {
    MW_TRY_ASSIGN(auto&& cert, getCertBySn(req.certSN));
    return Verified(*cert, common::Base64Decode(req.srcB64), req.signature);
  });
}

std::string Digest(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<digestResponse> {
    digestRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    std::string name = req.digestalg;
    if (!req.certSn.empty()) {
      for (const auto& cert : middleware::GetCerts(middleware::CertKindSign)) {
        if (CertSnLower(*cert) != req.certSn) continue;
        name = cert->IsSM2() ? "SM3" : "SHA1";
        break;
      }
    }
    MW_TRY_ASSIGN(auto&& alg, common::GetDigestAlg(name));
    MW_TRY_ASSIGN(auto&& data, common::Base64Decode(req.b64data));
    MW_TRY_ASSIGN(auto&& digest, middleware::Digest(alg, crypto::AsBytes(data)));
    digestResponse r;
    r.digest = common::Base64Encode(digest);
    r.digestalg = std::move(name);
    return r;
  });
}

}  // namespace mw::ws::handler::p11
