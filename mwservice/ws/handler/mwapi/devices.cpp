#include "mwservice/ws/handler/mwapi/devices.h"

#include <algorithm>

#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/driver.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"

namespace mw::ws::handler::mwapi {

namespace {

struct CapName {
  uint32_t bit;
  const char* name;
};

constexpr CapName kSymCaps[] = {{0x100, "SM1"}, {0x200, "SSF33"}, {0x400, "SM4"}, {0x800, "ZUC"}};
constexpr CapName kAsymCaps[] = {{0x10000, "RSA"}, {0x20000, "SM2"}};
constexpr CapName kHashCaps[] = {{1, "SM3"}, {2, "SHA1"}, {4, "SHA256"}};

template <size_t N>
std::vector<std::string> CapNames(uint32_t caps, const CapName (&table)[N]) {
  std::vector<std::string> out;
  for (const auto& c : table) {
    if (caps & c.bit) out.emplace_back(c.name);
  }
  return out;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

deviceItem ItemOf(const middleware::DevicePtr& d) {
  return {d->GetDeviceId(), d->Driver()->DeviceName};
}

std::string AuthAlgName(uint32_t id) {
  for (const auto& c : kSymCaps) {
    if (c.bit == id) return c.name;
  }
  return "";
}

}  // namespace

Result<deviceInfo> DescribeDevice(const middleware::DevicePtr& device) {
  MW_TRY_ASSIGN(auto&& info, device->GetInfo());
  deviceInfo d;
  d.deviceId = device->GetDeviceId();
  d.deviceName = device->Driver()->DeviceName;
  d.version = info.Version.String();
  d.manufacturer = info.Manufacturer;
  d.issuer = info.Issuer;
  d.label = info.Label;
  d.serialNumber = info.SerialNumber;
  d.hwversion = info.HWVersion.String();
  d.firmwareVersion = info.FirmwareVersion.String();
  d.algSymCap = CapNames(info.AlgSymCap, kSymCaps);
  d.algAsymCap = CapNames(info.AlgAsymCap, kAsymCaps);
  d.algHashCap = CapNames(info.AlgHashCap, kHashCaps);
  d.devAuthAlgId = AuthAlgName(info.DevAuthAlgId);
  d.totalSpace = info.TotalSpace;
  d.freeSpace = info.FreeSpace;
  d.maxECCBufferSize = info.MaxECCBufferSize;
  d.maxBufferSize = info.MaxBufferSize;
  d.reserved = info.Reserved;
  for (const auto& app : device->GetApps()) {
    d.apps.push_back("/" + app->AppName());
    for (const auto& c : app->GetContainers()) {
      d.containers.push_back("/" + app->AppName() + "/" + c->ContainerName());
    }
  }
  return d;
}

std::string GetDevices(RequestContext& ctx) {
  // Kept by each thread, so that its list keeps its room from call to call.
  thread_local getDevicesResponse r;
  const auto devices = middleware::GetDevices();
  r.devices.resize(devices.size());
  for (size_t i = 0; i < devices.size(); ++i) r.devices[i] = ItemOf(devices[i]);
  return kit::Reply(ctx, r);
}

std::string GetDeviceInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getDeviceInfoResponse> {
    getDeviceInfoRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& device, kit::getDeviceByDeviceId(ctx, req.deviceId));
    MW_TRY_ASSIGN(auto&& info, DescribeDevice(device));
    getDeviceInfoResponse r;
    r.deviceInfo = std::move(info);
    return r;
  });
}

std::string GetDriverStatus(RequestContext& ctx) {
  // Kept by each thread, so that the snapshot's strings keep their room from call to call.
  thread_local getDriverStatusResponse r;
  middleware::GetStatus(r.status);
  return kit::Reply(ctx, r);
}

std::string Reload(RequestContext& ctx) {
  reloadRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  // The drivers stay loaded; a key library that blocks the enumeration ends the process.
  middleware::ResetTimeOut(false, middleware::kReloadTimeOut);
  return kit::OkReply();
}

std::string SelectDevice(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<selectDeviceResponse> {
    selectDeviceRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    auto devices = middleware::GetDevices();
    if (!req.filter.empty()) {
      std::vector<middleware::DevicePtr> kept;
      for (const auto& d : devices) {
        if (!Listed(req.filter, d->Driver()->DeviceName)) continue;
        // Each device once, even when two drivers report the same id.
        const auto same = [&](const middleware::DevicePtr& k) {
          return k->GetDeviceId() == d->GetDeviceId();
        };
        if (std::none_of(kept.begin(), kept.end(), same)) kept.push_back(d);
      }
      devices = std::move(kept);
    }
    if (!req.excludeFilter.empty()) {
      std::erase_if(devices, [&](const middleware::DevicePtr& d) {
        return Listed(req.excludeFilter, d->Driver()->DeviceName);
      });
    }
    MW_TRY_ASSIGN(auto&& device, kit::chooseDevice(ctx, devices));
    selectDeviceResponse r;
    r.device = ItemOf(device);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
