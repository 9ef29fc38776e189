#pragma once
// The p11 methods by which a certificate authority's page formats a key, resets its user PIN
// with the key's own administrator PIN, or unlocks it with a given administrator PIN, each
// between two approvals from an address the page names: the service asks the address before
// the operation and does it only when the answer approves, then asks again and reports
// success only when that answer approves too. An operation stays done when the second
// approval fails.
//
// The approval is the body of the answer to an HTTP GET, read as lines; a line counts when it
// holds exactly one ":" (key and value as they are, nothing trimmed), the last of a key wins:
// "return:1" approves, any other value (or none) refuses with the "message" value as the
// error text, empty without one. http and https only; the body is read up to 64 KiB, within
// the client's configured time limits. No dialog asks the user: who may ask is narrowed by
// the allowed origins of the service and by old-service p11-service onlineAdminServers,
// whose URL prefixes an address must match (scheme, host and port exactly) before anything
// is asked or touched.
//
// After a format the kept certificates are chosen anew (ResetSelectCert). PINs are Secret
// and masked in the frame log.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

// The most of an approval's body the service reads.
inline constexpr uint64_t kMaxApprovalBody = 64 << 10;

// An approval's body read as the answer lines say.
Status ApprovalOf(std::string_view body);
// The address, when it may be asked: an http(s) address that, when servers are configured,
// matches one of them (scheme, host and port equal, and its path begins with the server's;
// a server path not ending in "/" covers itself and what lies below it).
Result<common::HttpUrl> CheckApprovalAddress(const std::optional<std::vector<std::string>>& servers,
                                             const std::string& url);

// adminpin is required and not used: a format gives the key's own administrator PIN.
struct onlineFormatRequest {
  std::string url;
  common::Secret adminpin;
  MW_JSON(onlineFormatRequest, MW_F(url), MW_F(adminpin))
  MW_REQUIRED(onlineFormatRequest, MW_R(url), MW_R(adminpin))
};

struct onlineFormatExRequest {
  std::string url;
  common::Secret adminpin;
  std::string devicelabel;
  std::string appname;
  std::string deviceid;
  MW_JSON(onlineFormatExRequest, MW_F(url), MW_F(adminpin), MW_F(devicelabel), MW_F(appname),
          MW_F(deviceid))
  MW_REQUIRED(onlineFormatExRequest, MW_R(url), MW_R(adminpin))
};

struct onlineResetPinRequest {
  std::string url;
  common::Secret userpin;
  MW_JSON(onlineResetPinRequest, MW_F(url), MW_F(userpin))
  MW_REQUIRED(onlineResetPinRequest, MW_R(url), MW_R(userpin))
};

// An empty adminpin goes to the key as it is.
struct onlineUnlockPinRequest {
  std::string url;
  common::Secret adminpin;
  common::Secret userpin;
  std::string deviceid;
  MW_JSON(onlineUnlockPinRequest, MW_F(url), MW_F(adminpin), MW_F(userpin), MW_F(deviceid))
  MW_REQUIRED(onlineUnlockPinRequest, MW_R(url), MW_R(userpin))
};

struct klOnlineFormatRequest {
  std::string deviceSN;
  std::string url;
  common::Secret adminPIN;
  MW_JSON(klOnlineFormatRequest, MW_F(deviceSN), MW_F(url), MW_F(adminPIN))
  MW_REQUIRED(klOnlineFormatRequest, MW_R(deviceSN), MW_R(url), MW_R(adminPIN))
};

struct klOnlineFormatExRequest {
  std::string deviceSN;
  std::string url;
  common::Secret adminPIN;
  std::string devicelabel;
  std::string appname;
  MW_JSON(klOnlineFormatExRequest, MW_F(deviceSN), MW_F(url), MW_F(adminPIN), MW_F(devicelabel),
          MW_F(appname))
  MW_REQUIRED(klOnlineFormatExRequest, MW_R(deviceSN), MW_R(url), MW_R(adminPIN))
};

struct klOnlineResetPinRequest {
  std::string deviceSN;
  std::string url;
  common::Secret userPIN;
  MW_JSON(klOnlineResetPinRequest, MW_F(deviceSN), MW_F(url), MW_F(userPIN))
  MW_REQUIRED(klOnlineResetPinRequest, MW_R(deviceSN), MW_R(url), MW_R(userPIN))
};

struct klOnlineUnlockPinRequest {
  std::string deviceSN;
  std::string url;
  common::Secret adminPIN;
  common::Secret userPIN;
  MW_JSON(klOnlineUnlockPinRequest, MW_F(deviceSN), MW_F(url), MW_F(adminPIN), MW_F(userPIN))
  MW_REQUIRED(klOnlineUnlockPinRequest, MW_R(deviceSN), MW_R(url), MW_R(userPIN))
};

std::string OnlineFormatByURL(RequestContext& ctx);
std::string OnlineFormatByURLEx(RequestContext& ctx);
std::string OnlineResetPinByURL(RequestContext& ctx);
std::string OnlineUnlockPINByURL(RequestContext& ctx);
std::string KLDeviceOnlineFormatByURL(RequestContext& ctx);
std::string KLDeviceOnlineFormatByURLEx(RequestContext& ctx);
std::string KLDeviceOnlineResetPinByURL(RequestContext& ctx);
std::string KLDeviceOnlineUnlockPINByURL(RequestContext& ctx);

}  // namespace mw::ws::handler::p11
