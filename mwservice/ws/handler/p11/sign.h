#pragma once
// The p11 raw signatures, their checks and the digest.
//   - SignText, SignB64, VerifySignatureB64 and SignLargeDataB64 use the kept sign
//     certificate (selections.h); UnUISign and the KLCert methods the certificate given by
//     lower-case hex serial; VerifySignatureB64FromCertB64 a certificate the page sends.
//   - The algorithm follows the certificate: SM3 with SM2 for an SM2 key, SHA-1 with RSA for
//     any other. Texts are signed and checked as their GBK bytes.
//   - Data the signing methods cannot decode is 0xE00B1011 "Base64解码失败"; elsewhere a
//     decoding failure is the decoder's own message.
//   - The certificate is found before the data is decoded.
//   - SignLargeDataB64 joins base64 pieces sent over several calls (p11_env.h keeps them, one
//     text for the service) and signs the decoded join at the last piece: packNum 0 is a
//     single piece; curIndex 0 starts a sequence (and ends it when packNum is 1); any other
//     index below packNum - 1 is a middle piece, the rest the last. A failed call leaves
//     nothing kept.
//   - Digest: the digest named by digestalg, unless certSn names a signing certificate, whose
//     key decides (SM3 for SM2, else SHA1).
#include <cstdint>
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

struct signTextRequest {
  std::string signText;
  MW_JSON(signTextRequest, MW_F(signText))
};

// SignB64; also the request of the PKCS#7 methods that take b64data alone.
struct signB64Request {
  std::string b64data;
  MW_JSON(signB64Request, MW_F(b64data))
};

struct unUISignRequest {
  std::string certSN;
  std::string b64data;
  MW_JSON(unUISignRequest, MW_F(certSN), MW_F(b64data))
};

struct klCertSignTextRequest {
  std::string certSN;
  std::string dataText;
  MW_JSON(klCertSignTextRequest, MW_F(certSN), MW_F(dataText))
  MW_REQUIRED(klCertSignTextRequest, MW_R(certSN), MW_R(dataText))
};

// KLCertSignB64 and KLPKCS7SignB64.
struct klCertSrcB64Request {
  std::string certSN;
  std::string srcB64;
  MW_JSON(klCertSrcB64Request, MW_F(certSN), MW_F(srcB64))
  MW_REQUIRED(klCertSrcB64Request, MW_R(certSN), MW_R(srcB64))
};

struct signatureResponse : Response {
  std::string signature;
  MW_JSON_EXTENDS(signatureResponse, Response, MW_F(signature))
};

struct verifySignatureB64Request {
  std::string b64data;
  std::string signature;
  MW_JSON(verifySignatureB64Request, MW_F(b64data), MW_F(signature))
  MW_REQUIRED(verifySignatureB64Request, MW_R(b64data), MW_R(signature))
};

struct verifySignatureFromCertRequest {
  std::string certb64;
  std::string b64data;
  std::string signature;
  MW_JSON(verifySignatureFromCertRequest, MW_F(certb64), MW_F(b64data), MW_F(signature))
  MW_REQUIRED(verifySignatureFromCertRequest, MW_R(b64data), MW_R(signature), MW_R(certb64))
};

struct klCertVerifyTextRequest {
  std::string certSN;
  std::string data;
  std::string signature;
  MW_JSON(klCertVerifyTextRequest, MW_F(certSN), MW_F(data), MW_F(signature))
  MW_REQUIRED(klCertVerifyTextRequest, MW_R(certSN), MW_R(data), MW_R(signature))
};

struct klCertVerifyB64Request {
  std::string certSN;
  std::string srcB64;
  std::string signature;
  MW_JSON(klCertVerifyB64Request, MW_F(certSN), MW_F(srcB64), MW_F(signature))
  MW_REQUIRED(klCertVerifyB64Request, MW_R(certSN), MW_R(srcB64), MW_R(signature))
};

struct signLargeDataB64Request {
  std::string dataB64;
  int64_t packNum = 0;
  int64_t curIndex = 0;
  MW_JSON(signLargeDataB64Request, MW_F(dataB64), MW_F(packNum), MW_F(curIndex))
  MW_REQUIRED(signLargeDataB64Request, MW_R(dataB64))
};

struct signLargeDataB64Response : Response {
  int64_t packNum = 0;
  int64_t curIndex = 0;
  std::string signature;  // empty until the last piece
  MW_JSON_EXTENDS(signLargeDataB64Response, Response, MW_F(packNum), MW_F(curIndex),
                  MW_F(signature))
};

struct digestRequest {
  std::string certSn;
  std::string b64data;
  std::string digestalg;
  MW_JSON(digestRequest, MW_F(certSn), MW_F(b64data), MW_F(digestalg))
  MW_REQUIRED(digestRequest, MW_R(b64data))
};

struct digestResponse : Response {
  std::string digest;
  std::string digestalg;  // the name used
  MW_JSON_EXTENDS(digestResponse, Response, MW_F(digest), MW_F(digestalg))
};

std::string SignText(RequestContext& ctx);
std::string SignB64(RequestContext& ctx);
std::string UnUISign(RequestContext& ctx);
std::string SignLargeDataB64(RequestContext& ctx);
std::string VerifySignatureB64(RequestContext& ctx);
std::string VerifySignatureB64FromCertB64(RequestContext& ctx);
std::string Digest(RequestContext& ctx);
std::string KLCertSignText(RequestContext& ctx);
std::string KLCertVerifySignatureText(RequestContext& ctx);
std::string KLCertSignB64(RequestContext& ctx);
std::string KLCertVerifySignatureB64(RequestContext& ctx);

}  // namespace mw::ws::handler::p11
