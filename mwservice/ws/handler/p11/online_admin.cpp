#include "mwservice/ws/handler/p11/online_admin.h"

#include <charconv>

#include "mwservice/common/http_client.h"
#include "mwservice/middleware/device_admin.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/p11/conventions.h"
#include "mwservice/ws/handler/p11/key_apps.h"
#include "mwservice/ws/handler/p11/p11_env.h"
#include "mwservice/ws/handler/p11/reset_select.h"
#include "mwservice/ws/handler/p11/selections.h"
#include "mwservice/ws/log.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::AppPtr;
using middleware::DevicePtr;

constexpr uint32_t kUserRetries = 10;

bool WholeNumberOne(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && n == 1;
}

bool PathCovers(std::string_view prefix, std::string_view path) {
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || prefix.ends_with('/') || path[prefix.size()] == '/';
}

// One GET of the address; its answer's lines decide. When the address was checked against
// the allowed servers, a redirect is not followed: it would hand the decision elsewhere.
Status onlineRequest(const std::string& url, bool checked) {
  MW_TRY_ASSIGN(auto&& client, common::GetHttpClientWithUrl(nullptr, url));
  common::HttpRequest get;
  get.url = url;
  get.maxBody = kMaxApprovalBody;
  get.followRedirects = !checked;
  MW_TRY_ASSIGN(auto&& answer, client.Do(get));
  return ApprovalOf(answer.body);
}

// The frame of every method: the address is checked before anything else, the target found
// before the first approval, and the second approval asked only when the operation is done.
template <class Find, class Operation>
Status Approved(const RequestContext& ctx, const std::string& url, Find&& find,
                Operation&& operation) {
  const auto& servers = P11(ctx).onlineAdminServers;
  const bool restricted = servers.has_value();
  MW_TRY_ASSIGN(auto&& address, CheckApprovalAddress(servers, url));
  if (!restricted) {
    ws::LogInfo(ctx.name, "approval asked of " + address.host + ", onlineAdminServers not set");
  }
  MW_TRY_ASSIGN(auto&& target, find());
  MW_TRY(onlineRequest(url, restricted));
  MW_TRY(operation(target));
  if (auto st = onlineRequest(url, restricted); !st) {
    ws::LogInfo(ctx.name, "done on the key, but the second approval failed: " + st.error().message);
    return st;
  }
  return {};
}

std::string UserPinOf(const RequestContext& ctx) { return kit::KeyEnv(ctx).defaultUserPin.Get(); }

// A format that gives the key's own administrator PIN (the request's is not used).
Status FormatDefaultAdmin(const RequestContext& ctx, const DevicePtr& device) {
  MW_TRY(middleware::Format(*device, kEccAppName, UserPinOf(ctx), kUserRetries));
  ResetSelectCert();
  return {};
}

// A format with the request's administrator PIN, the named application and, when given, a
// new label; a refused label leaves the key formatted and the kept certificates as they were.
Status FormatWithAdmin(const RequestContext& ctx, const DevicePtr& device,
                       const common::Secret& adminPin, const std::string& appName,
                       const std::string& label) {
  MW_TRY(middleware::FormatWithAdminPin(*device, appName.empty() ? kEccAppName : appName,
                                        std::string(adminPin.view()), UserPinOf(ctx),
                                        kUserRetries));
  if (!label.empty()) {
    MW_TRY(device->Driver()->SetLabel(device->HDev(), label));
  }
  ResetSelectCert();
  return {};
}

Result<AppPtr> CurrentCertApp(const RequestContext& ctx) {
  MW_TRY_ASSIGN(auto&& cert, assertSelectCert(ctx));
  return AppOfCert(cert);
}

// The device by serial when one is given, else the kept device.
Result<DevicePtr> DeviceByIdOrKept(const RequestContext& ctx, const std::string& deviceid) {
  return deviceid.empty() ? assertSelectDevice(ctx) : getDeviceBySN(deviceid);
}

Result<AppPtr> EccAppByIdOrKept(const RequestContext& ctx, const std::string& deviceid) {
  MW_TRY_ASSIGN(auto&& device, DeviceByIdOrKept(ctx, deviceid));
  return EccAppOf(device);
}

}  // namespace

Status ApprovalOf(std::string_view body) {
  std::optional<std::string_view> ret;
  std::string_view message;
  while (!body.empty()) {
    const size_t end = body.find('\n');
    const std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos) {
      continue;
    }
    const std::string_view key = line.substr(0, colon);
    if (key == "return") ret = line.substr(colon + 1);
    if (key == "message") message = line.substr(colon + 1);
  }
  if (ret && WholeNumberOne(*ret)) return {};
  return Fail(std::string(message));
}

Result<common::HttpUrl> CheckApprovalAddress(const std::optional<std::vector<std::string>>& servers,
                                             const std::string& url) {
  MW_TRY_ASSIGN(auto&& address, common::ParseHttpUrl(url));
  if (!servers) return address;
  for (const auto& server : *servers) {
    auto allowed = common::ParseHttpUrl(server);
    if (allowed && allowed->scheme == address.scheme && allowed->host == address.host &&
        allowed->port == address.port && PathCovers(allowed->path, address.path)) {
      return address;
    }
  }
  return Fail("审批地址不在允许的范围内: " + address.scheme + "://" + address.host + ":" +
              std::to_string(address.port) + address.path);
}

std::string OnlineFormatByURL(RequestContext& ctx) {
  return AnswerRet<onlineFormatRequest>(ctx, [&](const onlineFormatRequest& req) {
    return Approved(
        ctx, req.url,
        [&]() -> Result<DevicePtr> {
          if (auto cert = assertSelectCert(ctx)) {
            if (auto device = (*cert)->GetDevice()) return device;
          }
          return ChooseDevice(ctx);
        },
        [&](const DevicePtr& device) { return FormatDefaultAdmin(ctx, device); });
  });
}

std::string OnlineFormatByURLEx(RequestContext& ctx) {
  return AnswerRet<onlineFormatExRequest>(ctx, [&](const onlineFormatExRequest& req) {
    return Approved(
        ctx, req.url, [&] { return DeviceByIdOrKept(ctx, req.deviceid); },
        [&](const DevicePtr& device) {
          return FormatWithAdmin(ctx, device, req.adminpin, req.appname, req.devicelabel);
        });
  });
}

std::string OnlineResetPinByURL(RequestContext& ctx) {
  return AnswerRet<onlineResetPinRequest>(ctx, [&](const onlineResetPinRequest& req) {
    return Approved(
        ctx, req.url, [&] { return CurrentCertApp(ctx); },
        [&](const AppPtr& app) {
          return middleware::UnlockPinDefaultAdmin(*app, req.userpin.view());
        });
  });
}

std::string OnlineUnlockPINByURL(RequestContext& ctx) {
  return AnswerRet<onlineUnlockPinRequest>(ctx, [&](const onlineUnlockPinRequest& req) {
    return Approved(
        ctx, req.url, [&] { return EccAppByIdOrKept(ctx, req.deviceid); },
        [&](const AppPtr& app) {
          return middleware::UnlockPin(*app, req.adminpin.view(), req.userpin.view());
        });
  });
}

std::string KLDeviceOnlineFormatByURL(RequestContext& ctx) {
  return AnswerRet<klOnlineFormatRequest>(ctx, [&](const klOnlineFormatRequest& req) {
    return Approved(
        ctx, req.url, [&] { return getDeviceBySN(req.deviceSN); },
        [&](const DevicePtr& device) { return FormatDefaultAdmin(ctx, device); });
  });
}

std::string KLDeviceOnlineFormatByURLEx(RequestContext& ctx) {
  return AnswerRet<klOnlineFormatExRequest>(ctx, [&](const klOnlineFormatExRequest& req) {
    return Approved(
        ctx, req.url, [&] { return getDeviceBySN(req.deviceSN); },
        [&](const DevicePtr& device) {
          return FormatWithAdmin(ctx, device, req.adminPIN, req.appname, req.devicelabel);
        });
  });
}

std::string KLDeviceOnlineResetPinByURL(RequestContext& ctx) {
  return AnswerRet<klOnlineResetPinRequest>(ctx, [&](const klOnlineResetPinRequest& req) {
    return Approved(
        ctx, req.url, [&] { return EccAppBySN(req.deviceSN); },
        [&](const AppPtr& app) {
          return middleware::UnlockPinDefaultAdmin(*app, req.userPIN.view());
        });
  });
}

std::string KLDeviceOnlineUnlockPINByURL(RequestContext& ctx) {
  return AnswerRet<klOnlineUnlockPinRequest>(ctx, [&](const klOnlineUnlockPinRequest& req) {
    return Approved(
        ctx, req.url, [&] { return EccAppBySN(req.deviceSN); },
        [&](const AppPtr& app) {
          return middleware::UnlockPin(*app, req.adminPIN.view(), req.userPIN.view());
        });
  });
}

}  // namespace mw::ws::handler::p11
