#pragma once
// The p11 PKCS#7 methods: signed messages made with the kept sign certificate (P7SignB64) or
// the certificate given by lower-case hex serial (KLPKCS7SignB64), content included; their
// check (result false for any message that does not verify); envelopes to the certificates
// a page sends, and their opening with the first plugged recipient (UnEnvelopB64) or the
// certificate given by serial (KLPKCS7UnEnvelopB64). Messages are written in the compatible
// PKCS#7 form. A decoding failure is the decoder's own message.
//
// KLPKCS7EnvelopB64's alg: 0 3DES, 1 DES, 2 and 3 SM4 (all CBC, content key made in
// software), 4 SM1-CBC, which only a key has: the content key is made on the key of a signing
// certificate, the only one or the user's choice. The method names no certificate and reads
// no kept selection. EnvelopB64 always uses 3DES-CBC.
#include <cstdint>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/p11/sign.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

// P7SignB64, P7VerifyB64 and UnEnvelopB64: b64data required.
struct p7B64dataRequest : signB64Request {
  MW_JSON_EXTENDS(p7B64dataRequest, signB64Request)
  MW_REQUIRED(p7B64dataRequest, MW_R(b64data))
};

// P7SignB64, EnvelopB64, UnEnvelopB64.
struct b64dataResponse : Response {
  std::string b64data;
  MW_JSON_EXTENDS(b64dataResponse, Response, MW_F(b64data))
};

struct klPkcs7SignB64Response : Response {
  std::string p7Signature;
  MW_JSON_EXTENDS(klPkcs7SignB64Response, Response, MW_F(p7Signature))
};

// The key has an underscore, unlike p7Signature of the signing method's reply.
struct klPkcs7VerifyB64Request {
  std::string p7_signature;
  MW_JSON(klPkcs7VerifyB64Request, MW_F(p7_signature))
  MW_REQUIRED(klPkcs7VerifyB64Request, MW_R(p7_signature))
};

struct p7VerifyResponse : Response {
  bool result = false;
  MW_JSON_EXTENDS(p7VerifyResponse, Response, MW_F(result))
};

// One recipient: a base64 DER certificate.
struct recipientCert {
  std::string cert;
  MW_JSON(recipientCert, MW_F(cert))
};

// certs must hold at least one entry.
struct envelopB64Request {
  std::string b64data;
  std::vector<recipientCert> certs;
  MW_JSON(envelopB64Request, MW_F(b64data), MW_F(certs))
  MW_REQUIRED(envelopB64Request, MW_R(b64data))
};

struct klPkcs7EnvelopB64Request {
  std::string srcDataB64;
  std::vector<recipientCert> certs;
  int64_t alg = 0;
  MW_JSON(klPkcs7EnvelopB64Request, MW_F(srcDataB64), MW_F(certs), MW_F(alg))
  MW_REQUIRED(klPkcs7EnvelopB64Request, MW_R(srcDataB64))
};

struct klPkcs7EnvelopB64Response : Response {
  std::string envelopedDataB64;
  MW_JSON_EXTENDS(klPkcs7EnvelopB64Response, Response, MW_F(envelopedDataB64))
};

struct klPkcs7UnEnvelopB64Request {
  std::string certSN;
  std::string envelopedDataB64;
  MW_JSON(klPkcs7UnEnvelopB64Request, MW_F(certSN), MW_F(envelopedDataB64))
  MW_REQUIRED(klPkcs7UnEnvelopB64Request, MW_R(certSN), MW_R(envelopedDataB64))
};

// The content cipher of a KLPKCS7EnvelopB64 code and whether a key makes its key; any other
// code: "unknown algorithm <code>".
struct EnvelopeAlgorithm {
  uint32_t id;
  bool onDevice;
};
Result<EnvelopeAlgorithm> getEnvelopeAlg(int64_t alg);

std::string P7SignB64(RequestContext& ctx);
std::string P7VerifyB64(RequestContext& ctx);
std::string EnvelopB64(RequestContext& ctx);
std::string UnEnvelopB64(RequestContext& ctx);
std::string KLPKCS7SignB64(RequestContext& ctx);
std::string KLPKCS7VerifyB64(RequestContext& ctx);
std::string KLPKCS7EnvelopB64(RequestContext& ctx);
std::string KLPKCS7UnEnvelopB64(RequestContext& ctx);

}  // namespace mw::ws::handler::p11
