#pragma once
// Certificate requests (PKCS#10) for a key pair generated on the key, with the subject given
// as text such as "CN=Name,O=Org,C=CN".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct genCertReqRequest {
  std::string deviceId;
  std::string alg;
  int64_t bitLen = 0;
  std::string app;
  std::string container;
  common::Secret password;
  std::string subject;
  std::string caVid;
  std::string signAlg;
  MW_JSON(genCertReqRequest, MW_F(deviceId), MW_F(alg), MW_F(bitLen), MW_F(app), MW_F(container),
          MW_F(password), MW_F(subject), MW_F(caVid), MW_F(signAlg))
  MW_REQUIRED(genCertReqRequest, MW_R(subject))
};

struct genCertReqResponse : Response {
  std::string certRequest;
  MW_JSON_EXTENDS(genCertReqResponse, Response, MW_F(certRequest))
};

// A subject as read from its text: the named attributes (several values of one attribute
// share one relative name; the last common name and serial number win) and the items given
// by object identifier, in the text's order.
struct Subject {
  std::vector<std::string> country, province, locality, street, postalCode, organization,
      organizationalUnit;
  std::optional<std::string> commonName, serialNumber;
  struct Extra {
    std::string oid;  // dotted
    std::string value;
  };
  std::vector<Extra> extra;
};

// Items split at "," and each at "="; a piece without exactly one "=" is skipped. Keys in any
// letter case; any other key must be an object identifier.
Result<Subject> ParseSubject(std::string_view text);
// At least two components, each a decimal integer with an optional sign; fewer:
// "不支持的主题项: " and the text.
Result<std::vector<int64_t>> parseObjectIdentifier(std::string_view text);
// The Name in a fixed order of its named attributes, then the items by object identifier; an
// item by identifier replaces the named items of its type.
Result<middleware::Bytes> EncodeSubject(const Subject& s);

std::string GenCertReq(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
