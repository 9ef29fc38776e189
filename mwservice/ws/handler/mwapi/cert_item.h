#pragma once
// The certificate item: how every mw method that answers with a certificate describes it,
// and the builders of its parts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/certificate.h"

namespace mw::ws::handler::mwapi {

// First values of a name; each key left out when empty.
struct certDn {
  std::string cn;
  std::string g;
  std::string o;
  std::string ou;
  std::string c;
  std::string s;
  std::string l;
  std::string e;
  std::string alias;
  MW_JSON(certDn, MW_FO("cn", cn), MW_FO("g", g), MW_FO("o", o), MW_FO("ou", ou), MW_FO("c", c),
          MW_FO("s", s), MW_FO("l", l), MW_FO("e", e), MW_FO("alias", alias))
};

// Every value of each attribute; cn is always the one common name, empty or not.
struct certDnEx {
  std::vector<std::string> cn;
  std::vector<std::string> g;
  std::vector<std::string> o;
  std::vector<std::string> ou;
  std::vector<std::string> c;
  std::vector<std::string> s;
  std::vector<std::string> l;
  std::vector<std::string> e;
  std::vector<std::string> alias;
  MW_JSON(certDnEx, MW_F(cn), MW_FO("g", g), MW_FO("o", o), MW_FO("ou", ou), MW_FO("c", c),
          MW_FO("s", s), MW_FO("l", l), MW_FO("e", e), MW_FO("alias", alias))
};

struct subjectItem {
  std::string oid;
  std::optional<std::vector<std::string>> values;  // null: no attribute of that OID
  MW_JSON(subjectItem, MW_F(oid), MW_F(values))
};

struct extItem {
  std::string oid;
  std::string value;  // the extension's value bytes as text; empty when it is absent
  MW_JSON(extItem, MW_F(oid), MW_F(value))
};

struct certResponseItem {
  std::string sn;
  certDn subject;
  certDn issuer;
  certDnEx subjectEx;
  certDnEx issuerEx;
  std::string notBefore;
  std::string notAfter;
  std::string alg;
  std::string certType;
  std::string containerCertType;
  std::string certId;
  std::string cert;
  std::string pubKey;
  std::string deviceId;
  bool isAppLogined = false;
  std::string deviceName;
  std::string path;
  std::string app;
  std::string container;
  std::vector<subjectItem> subjectOids;
  std::vector<extItem> extOids;
  MW_JSON(certResponseItem, MW_F(sn), MW_F(subject), MW_F(issuer), MW_F(subjectEx), MW_F(issuerEx),
          MW_F(notBefore), MW_F(notAfter), MW_F(alg), MW_F(certType), MW_F(containerCertType),
          MW_F(certId), MW_F(cert), MW_F(pubKey), MW_F(deviceId), MW_F(isAppLogined),
          MW_F(deviceName), MW_F(path), MW_F(app), MW_F(container),
          MW_FO("subjectOids", subjectOids), MW_FO("extOids", extOids))
};

// certId is made with the issuer common name → certificate-id policy map of wsConfig.json.
// A certificate on a key, with the way to its device, application and container.
certResponseItem certToResponseItem(const middleware::CertIdPolicies& policies,
                                    const middleware::CertPtr& cert,
                                    const std::vector<std::string>& subjectOids,
                                    const std::vector<std::string>& extOids,
                                    std::string_view pubKeyFormat);
// A certificate outside any key: the device keys stay empty.
certResponseItem certificateToResponseItem(const middleware::CertIdPolicies& policies,
                                           const middleware::Certificate& cert,
                                           const std::vector<std::string>& subjectOids,
                                           const std::vector<std::string>& extOids,
                                           std::string_view pubKeyFormat);

certDn getSubject(const middleware::Certificate& cert);
certDn getIssuer(const middleware::Certificate& cert);
certDnEx getSubjectEx(const middleware::Certificate& cert);
certDnEx getIssuerEx(const middleware::Certificate& cert);

// Per entry: "*" lists every subject attribute under its short name; a dotted OID lists its
// values.
std::vector<subjectItem> getSubjectOids(const middleware::Certificate& cert,
                                        const std::vector<std::string>& oids);
std::vector<extItem> getExtOids(const middleware::Certificate& cert,
                                const std::vector<std::string>& oids);

// SM2: "" or "skf" (the 132-byte SKF record), "gm" (04 ‖ X ‖ Y); RSA: "" or "der"
// (SubjectPublicKeyInfo), "skf" (the SKF RSA record with the modulus unpadded). Base64.
// Anything else: "不支持的公钥格式".
Result<std::string> getCertPubKeyString(const middleware::Certificate& cert,
                                        std::string_view format);

// "sign,crypt", "sign" or "crypt" from the key-usage bits.
std::string CertTypeOf(const middleware::Certificate& cert);

}  // namespace mw::ws::handler::mwapi
