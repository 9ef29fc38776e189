#pragma once
// The p11 queries: which keys and certificates are present, the choice of the kept device and
// certificates, and the kept certificate's serial, content and validity. Serials are written
// in lower case in the lists and in upper case by GetCertSN and KLListDeviceAndCert
// (conventions.h); validity times in the local zone, except in KLListDeviceAndCert, which
// writes them in UTC with the zone named.
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

struct countResponse : Response {
  int64_t count = 0;
  MW_JSON_EXTENDS(countResponse, Response, MW_F(count))
};

// GetDevice, GetSignCert, and GetSignCertNotAfter and GetSignCertNotBefore when given one.
struct indexRequest {
  int64_t index = 0;
  MW_JSON(indexRequest, MW_F(index))
};

struct getDeviceResponse : Response {
  std::string sn;
  std::string name;
  MW_JSON_EXTENDS(getDeviceResponse, Response, MW_F(sn), MW_F(name))
};

struct getDeviceSNRequest {
  std::optional<int64_t> index;  // absent or null: not given
  std::string certsn;
  std::string certb64;
  MW_JSON(getDeviceSNRequest, MW_F(index), MW_F(certsn), MW_F(certb64))
};

struct snResponse : Response {
  std::string sn;
  MW_JSON_EXTENDS(snResponse, Response, MW_F(sn))
};

struct selectSignCertFilterDeviceRequest {
  std::string deviceNames;
  MW_JSON(selectSignCertFilterDeviceRequest, MW_F(deviceNames))
};

struct getCertListResponse : Response {
  std::string certcnlist;
  std::string certsnlist;
  std::string certlist;
  MW_JSON_EXTENDS(getCertListResponse, Response, MW_F(certcnlist), MW_F(certsnlist), MW_F(certlist))
};

struct getEncryptCertListResponse : Response {
  std::string certlist;
  std::string certsnlist;
  std::string certcnlist;
  MW_JSON_EXTENDS(getEncryptCertListResponse, Response, MW_F(certlist), MW_F(certsnlist),
                  MW_F(certcnlist))
};

struct getCertB64Response : Response {
  std::string cert;
  MW_JSON_EXTENDS(getCertB64Response, Response, MW_F(cert))
};

struct getSignCertNotAfterResponse : Response {
  std::string certnotafter;
  MW_JSON_EXTENDS(getSignCertNotAfterResponse, Response, MW_F(certnotafter))
};

struct getSignCertNotBeforeResponse : Response {
  std::string certnotbefore;
  MW_JSON_EXTENDS(getSignCertNotBeforeResponse, Response, MW_F(certnotbefore))
};

struct certInfo {
  std::string certB64;
  std::string certSN;  // upper case
  std::string certCN;
  std::string certG;          // the first given name
  std::string certNotBefore;  // "2024-03-05 08:09:10 +0000 UTC"
  std::string certNotAfter;
  MW_JSON(certInfo, MW_F(certB64), MW_F(certSN), MW_F(certCN), MW_F(certG), MW_F(certNotBefore),
          MW_F(certNotAfter))
};

struct deviceInfo {
  int64_t index = 0;
  std::string deviceSN;  // "" when the device information cannot be read
  std::string deviceName;
  int64_t encryptCertCount = 0;             // 1 when the device holds one or more
  std::optional<certInfo> encryptCertInfo;  // the first
  int64_t signCertCount = 0;
  std::optional<certInfo> signCertInfo;
  MW_JSON(deviceInfo, MW_F(index), MW_F(deviceSN), MW_F(deviceName), MW_F(encryptCertCount),
          MW_F(encryptCertInfo), MW_F(signCertCount), MW_F(signCertInfo))
};

struct kLListDeviceAndCertResponse : Response {
  int64_t deviceCount = 0;
  std::optional<std::vector<deviceInfo>> deviceList;  // null without a device
  MW_JSON_EXTENDS(kLListDeviceAndCertResponse, Response, MW_F(deviceCount), MW_F(deviceList))
};

// Methods that read no parameter.
std::string ReloadDevice(RequestContext& ctx);
std::string GetDeviceCount(RequestContext& ctx);
std::string SelectDevice(RequestContext& ctx);
std::string GetSignCertCount(RequestContext& ctx);
std::string GetCertCount(RequestContext& ctx);
std::string SelectSignCert(RequestContext& ctx);
std::string SelectCryptCert(RequestContext& ctx);
std::string GetCertList(RequestContext& ctx);
std::string GetEncryptCertList(RequestContext& ctx);
std::string GetCertB64(RequestContext& ctx);
std::string GetCertSN(RequestContext& ctx);
std::string KLListDeviceAndCert(RequestContext& ctx);

std::string GetDevice(RequestContext& ctx);
// The serial of the device given by index, else by certificate serial, else by certificate,
// else of the kept device; an empty parameter counts as none given.
std::string GetDeviceSN(RequestContext& ctx);
std::string SelectSignCertFilterDevice(RequestContext& ctx);
std::string GetSignCert(RequestContext& ctx);
// The validity of the sign certificate at index; with an empty parameter that of the kept
// sign certificate, chosen when none is.
std::string GetSignCertNotAfter(RequestContext& ctx);
std::string GetSignCertNotBefore(RequestContext& ctx);

}  // namespace mw::ws::handler::p11
