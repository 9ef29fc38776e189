#include "mwservice/ws/handler/mwapi/events.h"

#include <mutex>

#include "mwservice/middleware/device.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/event.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/log.h"
#include "mwservice/ws/service/service.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::EventData;
using middleware::EventType;

std::string DeviceIdOf(const middleware::DevicePtr& d) { return d ? d->GetDeviceId() : ""; }

// Builds the frame and queues it on every open mw page; a frame that cannot be built is
// logged and dropped.
template <class T>
void Push(std::string_view callback, std::string_view frameName, const T& data) {
  auto frame = CreateEventMessage(frameName, data);
  if (!frame) {
    ws::LogError(callback, frame.error());
    return;
  }
  service::MwSessions().Broadcast(*frame);
}

void OnDeviceInsertAndRemove(EventType type, const EventData& data) {
  const auto* d = std::get_if<middleware::EventDataDevice>(&data);
  if (!d) return;
  eventDataDevice out{d->DeviceName, DeviceIdOf(d->Device)};
  const bool insert = type == middleware::EventDeviceInsert;
  ws::LogInfo("[EVENT] DeviceInsertAndRemove", "eventType:", type,
              insert ? "(设备插入),data:" : "(设备拔出),data:", json::ToJson(out));
  Push("[EVENT] DeviceInsertAndRemove", insert ? "insertDevice" : "removeDevice", out);
}

void OnDeviceDataChange(EventType type, const EventData& data) {
  const auto* d = std::get_if<middleware::EventDataDataChange>(&data);
  if (!d) return;
  eventDataDataChange out{d->DeviceName, DeviceIdOf(d->Device), d->ChangeType, d->Object};
  ws::LogInfo("[EVENT] DeviceDataChange", "eventType:", type, ",data:", json::ToJson(out));
  Push("[EVENT] DeviceDataChange", "dataUpdate", out);
}

void OnUser(EventType type, const EventData& data) {
  const auto* d = std::get_if<middleware::EventDataUser>(&data);
  if (!d) return;
  eventDataUser out{DeviceIdOf(d->Device), d->Name, d->Object};
  ws::LogInfo("[EVENT] User", "eventType:", type, ",data:", json::ToJson(out));
  Push("[EVENT] User", "user", out);
}

void OnReload(EventType, const EventData& data) {
  const auto* d = std::get_if<middleware::EventDataReload>(&data);
  if (!d) return;
  Push("[EVENT] Reload", "reload", eventDataReload{d->ReloadDriver, d->CostTime});
}

}  // namespace

void EventManager::WaitDeviceInsertAndRemove() {
  for (EventType t : {middleware::EventDeviceInsert, middleware::EventDeviceRemove}) {
    middleware::OnEvent(t, middleware::EventObject{}, OnDeviceInsertAndRemove);
  }
}
void EventManager::WaitDeviceDataChange() {
  middleware::OnEvent(middleware::EventDataChange, middleware::EventObject{}, OnDeviceDataChange);
}
void EventManager::WaitUser() {
  middleware::OnEvent(middleware::EventUser, middleware::EventObject{}, OnUser);
}
void EventManager::WaitReload() {
  middleware::OnEvent(middleware::EventReload, middleware::EventObject{}, OnReload);
}

void EventManager::Start() {
  static std::once_flag once;
  std::call_once(once, [] {
    WaitDeviceInsertAndRemove();
    WaitDeviceDataChange();
    WaitUser();
    WaitReload();
  });
}

std::string FireEvent(RequestContext& ctx) {
  fireEventRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  middleware::DevicePtr device;
  if (!req.deviceId.empty()) {
    middleware::DeviceIdDeviceSelector byId(req.deviceId);
    auto d = byId.Select(middleware::GetDevices());
    if (!d) return kit::ErrorReply(ctx, Error::Text("指定的设备不存在"));
    device = *d;
  }
  middleware::FireEvent(middleware::EventUser,
                        middleware::EventDataUser{device, req.name, req.object});
  return kit::OkReply();
}

}  // namespace mw::ws::handler::mwapi
