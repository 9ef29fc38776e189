#pragma once
// The device methods: the list of inserted keys, the description of one, the user's choice
// of one, the driver-load record and the reload of every key.
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/statistics.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct deviceItem {
  std::string deviceId;
  std::string deviceName;
  MW_JSON(deviceItem, MW_F(deviceId), MW_F(deviceName))
};

struct getDevicesResponse : Response {
  std::vector<deviceItem> devices;
  MW_JSON_EXTENDS(getDevicesResponse, Response, MW_F(devices))
};

struct deviceInfo {
  std::string deviceId;
  std::string deviceName;
  std::string version;
  std::string manufacturer;
  std::string issuer;
  std::string label;
  std::string serialNumber;
  std::string hwversion;
  std::string firmwareVersion;
  std::vector<std::string> algSymCap;
  std::vector<std::string> algAsymCap;
  std::vector<std::string> algHashCap;
  std::string devAuthAlgId;
  uint32_t totalSpace = 0;
  uint32_t freeSpace = 0;
  uint32_t maxECCBufferSize = 0;
  uint32_t maxBufferSize = 0;
  std::string reserved;
  std::vector<std::string> apps;
  std::vector<std::string> containers;
  MW_JSON(deviceInfo, MW_F(deviceId), MW_F(deviceName), MW_F(version), MW_F(manufacturer),
          MW_F(issuer), MW_F(label), MW_F(serialNumber), MW_F(hwversion), MW_F(firmwareVersion),
          MW_F(algSymCap), MW_F(algAsymCap), MW_F(algHashCap), MW_F(devAuthAlgId), MW_F(totalSpace),
          MW_F(freeSpace), MW_F(maxECCBufferSize), MW_F(maxBufferSize), MW_F(reserved), MW_F(apps),
          MW_F(containers))
};

struct getDeviceInfoRequest {
  std::string deviceId;
  MW_JSON(getDeviceInfoRequest, MW_F(deviceId))
};

struct getDeviceInfoResponse : Response {
  struct deviceInfo deviceInfo;
  MW_JSON_EXTENDS(getDeviceInfoResponse, Response, MW_F(deviceInfo))
};

struct getDriverStatusResponse : Response {
  middleware::DriverStatus status;
  MW_JSON_EXTENDS(getDriverStatusResponse, Response, MW_F(status))
};

// Any JSON object; its keys are not read.
struct reloadRequest {
  MW_JSON(reloadRequest)
};

struct selectDeviceRequest {
  std::vector<std::string> filter;
  std::vector<std::string> excludeFilter;
  MW_JSON(selectDeviceRequest, MW_F(filter), MW_F(excludeFilter))
};

struct selectDeviceResponse : Response {
  deviceItem device;
  MW_JSON_EXTENDS(selectDeviceResponse, Response, MW_F(device))
};

// The description of one key from its device information and its tree.
Result<deviceInfo> DescribeDevice(const middleware::DevicePtr& device);

std::string GetDevices(RequestContext& ctx);
std::string GetDeviceInfo(RequestContext& ctx);
std::string GetDriverStatus(RequestContext& ctx);
std::string Reload(RequestContext& ctx);
std::string SelectDevice(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
