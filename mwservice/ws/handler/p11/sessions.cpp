#include "mwservice/ws/handler/p11/sessions.h"

#include <string>

#include "mwservice/middleware/device.h"
#include "mwservice/ws/handler/p11/selections.h"
#include "mwservice/ws/log.h"
#include "mwservice/ws/service/service.h"

namespace mw::ws::handler::p11 {
namespace {

// The event's data as the log shows it: the driver's device name and the key.
std::string Printed(const middleware::EventData& data) {
  const auto* d = std::get_if<middleware::EventDataDevice>(&data);
  if (!d) return "{}";
  return "{" + d->DeviceName + " " + (d->Device ? d->Device->String() : "<nil>") + "}";
}

}  // namespace

void OnDeviceInsertAndRemove(middleware::EventType type, const middleware::EventData& data) {
  const bool insert = type == middleware::EventDeviceInsert;
  ws::LogInfo("[EVENT] DeviceInsertAndRemove", "eventType:", type,
              insert ? "(设备插入),data:" : "(设备拔出),data:", Printed(data));
  service::P11Sessions().Broadcast(std::string(kDeviceChangeFrame));
}

void EventManager::WaitDeviceInsertAndRemove() {
  for (auto type : kKeyEvents) {
    middleware::RemoveEvent(type, OnDeviceInsertAndRemove);
    middleware::OnEvent(type, std::nullopt, OnDeviceInsertAndRemove);
  }
}

void EventManager::Start() {
  StartCleanCertCache();
  WaitDeviceInsertAndRemove();
}

void EventManager::Stop() {
  for (auto type : kKeyEvents) middleware::RemoveEvent(type, OnDeviceInsertAndRemove);
  StopCleanCertCache();
}

}  // namespace mw::ws::handler::p11
