#pragma once
// The certificate methods: list the keys' certificates, describe one, let the user pick one,
// and convert serial numbers between decimal and hexadecimal.
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/mwapi/cert_item.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct getCertsRequest {
  std::string certType = "sign";
  std::vector<std::string> subjectOids;
  std::vector<std::string> extOids;
  std::string pubKeyFormat;
  MW_JSON(getCertsRequest, MW_F(certType), MW_F(subjectOids), MW_F(extOids), MW_F(pubKeyFormat))
};

struct getCertsResponse : Response {
  std::vector<certResponseItem> certs;
  MW_JSON_EXTENDS(getCertsResponse, Response, MW_F(certs))
};

struct getCertInfoRequest {
  std::string sn;
  std::string cert;
  std::vector<std::string> subjectOids;
  std::vector<std::string> extOids;
  std::string pubKeyFormat;
  MW_JSON(getCertInfoRequest, MW_F(sn), MW_F(cert), MW_F(subjectOids), MW_F(extOids),
          MW_F(pubKeyFormat))
};

struct certResponse : Response {
  certResponseItem cert;
  MW_JSON_EXTENDS(certResponse, Response, MW_F(cert))
};

// A list that is absent differs from an empty one: an empty list is a filter that lets
// nothing through.
struct CertFilter {
  std::optional<std::vector<std::string>> issuer;
  std::optional<std::vector<std::string>> deviceName;
  std::optional<std::vector<std::string>> sn;
  MW_JSON(CertFilter, MW_F(issuer), MW_F(deviceName), MW_F(sn))
};

struct selectCertRequest {
  std::string certType = "sign";
  std::optional<CertFilter> filter;
  std::optional<CertFilter> excludeFilter;
  MW_JSON(selectCertRequest, MW_F(certType), MW_F(filter), MW_F(excludeFilter))
};

struct convertSnRequest {
  std::string sn;
  int32_t from = 10;
  int32_t to = 16;
  MW_JSON(convertSnRequest, MW_F(sn), MW_F(from), MW_F(to))
  MW_REQUIRED(convertSnRequest, MW_R(sn))
};

struct convertSnResponse : Response {
  std::string sn;
  MW_JSON_EXTENDS(convertSnResponse, Response, MW_F(sn))
};

// The include filter (when one of its lists is given) and then the exclude filter.
std::vector<middleware::CertPtr> filterCerts(std::vector<middleware::CertPtr> certs,
                                             const std::optional<CertFilter>& filter,
                                             const std::optional<CertFilter>& excludeFilter);

// An integer of any size, optionally signed, from base 10 or 16 into base 10 or 16 (upper
// case); "解析SN错误" when the text is no such integer.
Result<std::string> ConvertBase(std::string_view text, int from, int to);

std::string GetCerts(RequestContext& ctx);
std::string GetCertInfo(RequestContext& ctx);
std::string SelectCert(RequestContext& ctx);
std::string ConvertSn(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
