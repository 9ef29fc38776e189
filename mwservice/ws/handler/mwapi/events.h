#pragma once
// Key events pushed to every open mw page, and FireEvent, with which a page raises a user
// event itself.
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct eventDataDevice {
  std::string deviceName;
  std::string deviceId;
  MW_JSON(eventDataDevice, MW_F(deviceName), MW_F(deviceId))
};

struct eventDataDataChange {
  std::string deviceName;
  std::string deviceId;
  int32_t changeType = 0;
  std::string object;
  MW_JSON(eventDataDataChange, MW_F(deviceName), MW_F(deviceId), MW_F(changeType), MW_F(object))
};

struct eventDataUser {
  std::string deviceId;
  std::string name;
  std::string object;
  MW_JSON(eventDataUser, MW_F(deviceId), MW_F(name), MW_F(object))
};

struct eventDataReload {
  bool reloadDriver = false;
  double costTime = 0;
  MW_JSON(eventDataReload, MW_F(reloadDriver), MW_F(costTime))
};

// Subscribes once to the key middleware's events; later calls do nothing.
class EventManager {
 public:
  static void Start();
  static void WaitDeviceInsertAndRemove();
  static void WaitDeviceDataChange();
  static void WaitUser();
  static void WaitReload();
};

struct fireEventRequest {
  std::string deviceId;
  std::string name;
  std::string object;
  MW_JSON(fireEventRequest, MW_F(deviceId), MW_F(name), MW_F(object))
  MW_REQUIRED(fireEventRequest, MW_R(name))
};

std::string FireEvent(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
