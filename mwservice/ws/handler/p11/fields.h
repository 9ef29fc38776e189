#pragma once
// One field of a certificate: a subject or issuer name item by number (the key middleware's
// item table, 0 the common name to 19), or an extension's value as text, of the current
// certificate, the kept sign certificate, a certificate the page passes in base64 or a key
// certificate named by its lower-case serial.
//
// An extension's value is read as one DER element: a character string gives its text, an
// OCTET STRING its bytes in capital hexadecimal, anything else (and a missing extension) the
// empty text. The B64 methods answer the base64 of that text's UTF-8 bytes.
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

struct itemRequest {
  int64_t index = 0;
  MW_JSON(itemRequest, MW_F(index))
};

struct itemFromCertB64Request {
  int64_t index = 0;
  std::string certb64;
  MW_JSON(itemFromCertB64Request, MW_F(index), MW_F(certb64))
  MW_REQUIRED(itemFromCertB64Request, MW_R(certb64))
};

struct klCertItemRequest {
  std::string certSN;
  int64_t index = 0;
  MW_JSON(klCertItemRequest, MW_F(certSN), MW_F(index))
  MW_REQUIRED(klCertItemRequest, MW_R(certSN))
};

struct itemResponse : Response {
  std::string content;
  MW_JSON_EXTENDS(itemResponse, Response, MW_F(content))
};

// An empty oid (and for the KLCert pair an empty certSN) answers "缺少oid参数"; the
// FromCertB64 pair needs both keys like any required key.
struct extensionRequest {
  std::string oid;
  MW_JSON(extensionRequest, MW_F(oid))
};

struct extensionFromCertB64Request {
  std::string oid;
  std::string certb64;
  MW_JSON(extensionFromCertB64Request, MW_F(oid), MW_F(certb64))
  MW_REQUIRED(extensionFromCertB64Request, MW_R(oid), MW_R(certb64))
};

struct klCertExtensionRequest {
  std::string certSN;
  std::string oid;
  MW_JSON(klCertExtensionRequest, MW_F(certSN), MW_F(oid))
};

struct extensionResponse : Response {
  std::string certInfo;
  MW_JSON_EXTENDS(extensionResponse, Response, MW_F(certInfo))
};

// The extension's text, "" when it is missing or neither a string nor an OCTET STRING.
std::string ExtensionText(const middleware::Certificate& cert, const std::string& oid);

std::string GetSubjectItem(RequestContext& ctx);
std::string GetIssuerItem(RequestContext& ctx);
std::string GetSubjectItemFromCertB64(RequestContext& ctx);
std::string GetIssuerItemFromCertB64(RequestContext& ctx);
std::string GetCertExtensionByOid(RequestContext& ctx);
std::string GetCertExtensionByOidB64(RequestContext& ctx);
std::string GetCertExtensionByOidFromCertB64(RequestContext& ctx);
std::string GetCertExtensionByOidB64FromCertB64(RequestContext& ctx);
std::string KLCertGetSubjectItem(RequestContext& ctx);
std::string KLCertGetIssuerItem(RequestContext& ctx);
std::string KLCertGetCertExtensionByOid(RequestContext& ctx);
std::string KLCertGetCertExtensionByOidB64(RequestContext& ctx);

}  // namespace mw::ws::handler::p11
